/*
 * Implements the fee-scale tree: making nodes, finding versions by date and items by code, and
 * walking it with visitors. A date leads from a named scale to a proxy's stored ID; the proxy
 * fetches or creates the scale behind that ID once and then keeps it. Changes to a loaded scale
 * stay in memory until the tree is saved, when a visitor saves each loaded scale. Named scales
 * draw their numbers from a counter on the root, which is corrected after reading.
 */
#include "model/FeeScaleTree.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <climits>

ARVALE_DEFINE_CLASS(TFeeScaleAbs)

ARVALE_DEFINE_CLASS(TFeeItem,
  prop<&TFeeItem::Code>("Code"),
  prop<&TFeeItem::Description>("Description"),
  prop<&TFeeItem::Price>("Price"))

ARVALE_DEFINE_CLASS(TFeeScaleFolder,
  prop<&TFeeScaleFolder::FolderName>("FolderName"))

ARVALE_DEFINE_CLASS(TFeeFolder)

ARVALE_DEFINE_CLASS(TNamedFeeScale,
  prop<&TNamedFeeScale::ID>("ID"))

ARVALE_DEFINE_CLASS(TFeeScaleProxy,
  prop<&TFeeScaleProxy::GetFeeScaleID, &TFeeScaleProxy::SetFeeScaleID>("FeeScaleID"),
  prop<&TFeeScaleProxy::GetDate, &TFeeScaleProxy::SetDate>("Date").AsDateTime())

ARVALE_DEFINE_CLASS(TFeeScale,
  prop<&TFeeScale::GetDate, &TFeeScale::SetDate>("Date").AsDateTime())

ARVALE_DEFINE_CLASS(TFeeScales,
  prop<&TFeeScales::GetDefaultID, &TFeeScales::SetDefaultID>("DefaultID"),
  prop<&TFeeScales::GetLastID, &TFeeScales::SetLastID>("LastID"))

namespace {

template <class T>
std::shared_ptr<T> created(TComponent* owner) {
  // With an owner the node joins its children at once; without one the returned pointer is the
  // only thing keeping the node alive.
  auto node = std::make_shared<T>();
  if (owner) owner->InsertComponent(node);
  return node;
}

QString upper(const QString& code) { return code.toUpper(); }

IFeeScaleVisitor& visitorOf(const std::shared_ptr<IInterface>& visitor) {
  // A null visitor also fails the cast and so raises the same error as one of the wrong type.
  auto* feeVisitor = dynamic_cast<IFeeScaleVisitor*>(visitor.get());
  if (!feeVisitor) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return *feeVisitor;
}

// The named scale with the number, depth first in child order; named scales only.
TNamedFeeScale* findNamedScale(const TComponent& node, int32_t id) {
  for (int i = 0; i < node.ComponentCount(); ++i) {
    TComponent* child = node.Components(i);
    // A node is tested before its own children, so of two scales with the same number the one met
    // first in tree order wins.
    if (auto* named = dynamic_cast<TNamedFeeScale*>(child); named && named->ID == id) return named;
    if (TNamedFeeScale* found = findNamedScale(*child, id)) return found;
  }
  return nullptr;
}

int32_t highestNamedScaleID(const TComponent& node) {
  // The lowest possible value stands for "no named scale", so taking the maximum with it in Loaded
  // leaves LastID unchanged.
  int32_t highest = INT32_MIN;
  for (int i = 0; i < node.ComponentCount(); ++i) {
    TComponent* child = node.Components(i);
    if (auto* named = dynamic_cast<TNamedFeeScale*>(child)) highest = std::max(highest, named->ID);
    highest = std::max(highest, highestNamedScaleID(*child));
  }
  return highest;
}

// The index holds weak pointers so that it does not keep a deleted item alive. The upper-cased
// code is a copy taken now, which is why FindItem compares it with the item's present code.
void collectItems(const TComponent& node,
                  std::vector<std::pair<QString, std::weak_ptr<TFeeItem>>>& items) {
  for (int i = 0; i < node.ComponentCount(); ++i) {
    std::shared_ptr<TComponent> child = node.ComponentPtr(i);
    if (auto item = std::dynamic_pointer_cast<TFeeItem>(child)) items.emplace_back(upper(item->Code), item);
    collectItems(*child, items);
  }
}

// Climbs the chain of owners, so it costs the item's depth rather than the size of the scale. A
// node does not count as below itself.
bool isBelow(const TComponent& node, const TComponent& ancestor) {
  for (const TComponent* owner = node.GetOwner(); owner; owner = owner->GetOwner())
    if (owner == &ancestor) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

std::shared_ptr<TFeeItem> TFeeItem::Create(TComponent* owner) { return created<TFeeItem>(owner); }

std::shared_ptr<TFeeScaleFolder> TFeeScaleFolder::Create(TComponent* owner) {
  return created<TFeeScaleFolder>(owner);
}

std::shared_ptr<TFeeFolder> TFeeFolder::Create(TComponent* owner) { return created<TFeeFolder>(owner); }

std::shared_ptr<TNamedFeeScale> TNamedFeeScale::Create(TComponent* owner) {
  auto scale = created<TNamedFeeScale>(owner);
  // The climb stops at the first tree found. With LastID 4 the new scale gets 5 and LastID becomes
  // 5; without a tree above it the scale keeps ID 0.
  for (TComponent* node = owner; node; node = node->GetOwner()) {
    if (auto* tree = dynamic_cast<TFeeScales*>(node)) {
      tree->SetLastID(tree->GetLastID() + 1);
      scale->ID = tree->GetLastID();
      break;
    }
  }
  return scale;
}

std::shared_ptr<TFeeScaleProxy> TFeeScaleProxy::Create(TComponent* owner) {
  auto proxy = created<TFeeScaleProxy>(owner);
  // A proxy starts in the reading state, which Loaded ends for one from a stream. No stream calls
  // Loaded here, so the state is ended by hand; otherwise SetDate would never pass a date on to
  // the fee scale.
  proxy->m_reading = false;
  return proxy;
}

void TFeeScaleProxy::SetDate(TDateTime date) {
  if (date == m_date) return;
  // While reading, the ID may already be set when the date arrives, and without the m_reading test
  // each proxy read would load its fee scale. With no ID there is nothing to date yet: GetFeeScale
  // gives the new scale the proxy's date.
  if (m_feeScaleID != 0 && !m_reading) {
    // Loaded first: a scale that cannot be loaded leaves the proxy as it was.
    const std::shared_ptr<IFeeScale> scale = GetFeeScale();
    scale->SetDate(date);
  }
  m_date = date;
}

void TFeeScaleProxy::Loaded() {
  TFeeScaleAbs::Loaded();
  m_reading = false;
}

std::shared_ptr<IFeeScale> TFeeScaleProxy::CreateFeeScale() { return std::make_shared<TFeeScale>(); }

// The member is set only after the load or save has succeeded, so a failure caches nothing and the
// next call tries again.
std::shared_ptr<IFeeScale> TFeeScaleProxy::GetFeeScale() {
  if (m_feeScale) return m_feeScale;
  const std::shared_ptr<IDataServer> server = ConnectedDataServer();
  if (m_feeScaleID != 0) {
    const std::shared_ptr<IDataObject> object = server->Get(m_feeScaleID);
    auto scale = std::dynamic_pointer_cast<IFeeScale>(object);
    if (!scale)
      throw EInvalidCast(QStringLiteral("Object %1 is a %2, not a fee scale")
                             .arg(m_feeScaleID)
                             .arg(object->GetClassName()));
    m_feeScale = std::move(scale);
  } else {
    std::shared_ptr<IFeeScale> scale = CreateFeeScale();
    scale->SetDate(m_date);
    server->Save(scale, true);
    // The ID is read after the save, so the proxy does not take one for a scale that failed to be
    // stored.
    m_feeScaleID = scale->GetID();
    m_feeScale = std::move(scale);
  }
  // Runs once per load, not on later calls that find the scale kept. The member is already set, so
  // a handler that calls GetFeeScale gets the same scale without another load.
  if (m_onLoaded) m_onLoaded(*this);
  return m_feeScale;
}

// ---------------------------------------------------------------------------
// TFeeScale

void TFeeScale::buildIndex() {
  m_index.clear();
  collectItems(*this, m_index);
  // Stability keeps items of equal code in tree order, so the look-up, which lands on the first of
  // them, answers the earliest in the tree.
  std::stable_sort(m_index.begin(), m_index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  m_indexed = true;
}

std::shared_ptr<TFeeItem> TFeeScale::FindItem(const QString& code) {
  const QString key = upper(code);
  // The second attempt follows a rebuild. If the item indexed as "A1" is now coded "B2", looking
  // for "a1" finds the stale entry, rebuilds, and then answers null or another item that has the
  // code "A1".
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!m_indexed) buildIndex();
    const auto it = std::lower_bound(m_index.begin(), m_index.end(), key,
                                     [](const auto& entry, const QString& k) { return entry.first < k; });
    if (it == m_index.end() || it->first != key) return nullptr;
    // An item that has left the scale, or whose code changed, is never answered: the
    // index is then built again.
    std::shared_ptr<TFeeItem> item = it->second.lock();
    // The weak pointer alone is not enough: an item taken out of the scale may still be held
    // elsewhere, hence the check of its owners.
    if (item && isBelow(*item, *this) && upper(item->Code) == key) return item;
    m_indexed = false;
  }
  return nullptr;
}

void TFeeScale::Accept(const std::shared_ptr<IInterface>& visitor) {
  visitorOf(visitor).VisitFeeScale(std::dynamic_pointer_cast<IFeeScale>(shared_from_this()));
}

// ---------------------------------------------------------------------------
// TFeeScales

TFeeScales::TFeeScales() { SetID(FixedID); }

// Looks only at the named scale's direct children. For versions dated 100, 200 and 200 and a date
// of 250, the differences are 150, 50 and 50, and "less or equal" lets the third win. A winning
// version that has no stored scale yet also gives 0.
int32_t TFeeScales::GetFeeScaleIDForDate(int32_t namedScaleID, TDateTime date) {
  const TNamedFeeScale* named = findNamedScale(*this, namedScaleID);
  if (!named) return 0;
  double best = 2147483647.0;
  int32_t result = 0;
  for (int i = 0; i < named->ComponentCount(); ++i) {
    const auto* proxy = dynamic_cast<const TFeeScaleProxy*>(named->Components(i));
    if (!proxy || proxy->GetDate() > date) continue;
    const double difference = date - proxy->GetDate();
    if (difference <= best) {
      best = difference;
      result = proxy->GetFeeScaleID();
    }
  }
  return result;
}

void TFeeScales::ListNamedFeeScales(TNamedFeeScaleList& list) {
  list.clear();
  TGetNamedFeeScalesVisitor visitor(list);
  visitor.VisitFeeScales(std::dynamic_pointer_cast<IFeeScales>(shared_from_this()));
}

void TFeeScales::Accept(const std::shared_ptr<IInterface>& visitor) {
  visitorOf(visitor).VisitFeeScales(std::dynamic_pointer_cast<IFeeScales>(shared_from_this()));
}

// Only scales already loaded are saved, so saving the tree does not pull in the other versions.
// This is also where a date that a proxy passed to its scale gets stored.
void TFeeScales::BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) {
  TDataObject::BeforeSave(server);
  TUpdateVisitor visitor(server);
  visitor.VisitFeeScales(std::dynamic_pointer_cast<IFeeScales>(shared_from_this()));
}

void TFeeScales::Loaded() {
  TDataObject::Loaded();
  // Keeps the next number from repeating one in use: with a stored LastID of 3 and a highest scale
  // number of 7, LastID becomes 7 and the next new scale gets 8.
  m_lastID = std::max(m_lastID, highestNamedScaleID(*this));
}

// ---------------------------------------------------------------------------
// Visitors

void TFeeScaleVisitor::VisitChildren(TComponent& node) {
  // The children as they are now, kept alive while the walk goes on.
  std::vector<std::shared_ptr<TComponent>> children;
  children.reserve(std::size_t(node.ComponentCount()));
  for (int i = 0; i < node.ComponentCount(); ++i) children.push_back(node.ComponentPtr(i));
  for (const auto& child : children)
    if (auto* feeNode = dynamic_cast<TFeeScaleAbs*>(child.get())) feeNode->Accept(*this);
}

void TFeeScaleVisitor::VisitFeeScale(const std::shared_ptr<IFeeScale>& feeScale) {
  if (feeScale) VisitChildren(*feeScale->GetObject());
}

void TFeeScaleVisitor::VisitFeeScales(const std::shared_ptr<IFeeScales>& feeScales) {
  if (feeScales) VisitChildren(*feeScales->GetObject());
}

void TUpdateVisitor::VisitFeeScaleProxy(TFeeScaleProxy& node) {
  // Asks for the loaded scale rather than calling GetFeeScale, which would load, or even create,
  // the scale of each version visited.
  if (node.LoadedFeeScale()) m_server->Save(node.LoadedFeeScale(), true);
}

void TGetNamedFeeScalesVisitor::VisitNamedFeeScale(TNamedFeeScale& node) {
  m_list.push_back({node.FolderName, node.ID});
  // Going on into the children also lists named scales nested in this one, after their parent, in
  // the order findNamedScale searches.
  TFeeScaleVisitor::VisitNamedFeeScale(node);
}
