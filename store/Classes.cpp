/*
 * Implements the persistent object base: assignment between objects, components that own other
 * components, collections of items, string lists, and a registry that finds a class by name.
 * Owners and collections hold their members through shared pointers, while a member points back
 * with a plain pointer that is cleared when it is removed or its holder dies. Collection changes
 * pass through Notify for the single item and Changed for the whole, and Changed is held back
 * between BeginUpdate and EndUpdate. The registry is guarded by a mutex, with a small cache per
 * thread in front of it that a generation counter invalidates.
 */
#include "store/Classes.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "store/ComponentStream.h"

#include <QFile>

#include <QHash>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

TFiler::~TFiler() = default;

// ---------------------------------------------------------------------------
// TPersistent

TPersistent::TPersistent() = default;
TPersistent::~TPersistent() = default;

// The class info is allocated once and never freed, so references to it stay valid even while
// other statics are being destroyed at exit.
const TClassInfo& TPersistent::StaticClass() {
  static const TClassInfo& info = *new TClassInfo("TPersistent", nullptr, nullptr, {});
  return info;
}

// Last stop for an Assign override that does not know its source: the source gets its turn through
// AssignTo, and the base AssignTo raises. Assigning a TCollection to a TStringList goes
// TStrings::Assign, this method, TCollection's inherited AssignTo, then AssignError on the string
// list. A null source raises too, reported as "nil".
void TPersistent::Assign(const TPersistent* source) {
  if (source) source->AssignTo(this);
  else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

// Called on the destination, so ClassName() here is the class being assigned to and source is the
// one assigned from.
void TPersistent::AssignError(const TPersistent* source) const {
  const QString from = source ? QString::fromLatin1(source->ClassName()) : QStringLiteral("nil");
  throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2").arg(from, QString::fromLatin1(ClassName())));
}

void TPersistent::DefineProperties(TFiler&) {}

// Throws on every call; the index checks in this file rely on that and go on to use the index
// without a branch of their own.
void ListIndexError(int index) {
  throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// ---------------------------------------------------------------------------
// TComponent

ARVALE_DEFINE_CLASS(TComponent,
  prop<&TComponent::GetName, &TComponent::SetName>("Name").NotStored(),
  prop<&TComponent::GetTag, &TComponent::SetTag>("Tag").Default(0))

TComponent::TComponent() = default;

TComponent::~TComponent() {
  // Owned components still held from outside live on without an owner.
  for (auto& c : m_components) c->m_owner = nullptr;
}

// The caller gets a plain pointer that does not keep the component alive; ComponentPtr shares
// ownership.
TComponent* TComponent::Components(int index) const { return ComponentPtr(index).get(); }

std::shared_ptr<TComponent> TComponent::ComponentPtr(int index) const {
  if (index < 0 || index >= ComponentCount()) ListIndexError(index);
  return m_components[static_cast<size_t>(index)];
}

// Takes shared ownership of the component, moving it from its present owner if it has one. Null,
// and a component already owned by this one, are ignored, so the list holds no duplicates.
void TComponent::InsertComponent(const std::shared_ptr<TComponent>& component) {
  if (!component) return;
  // The walk begins at this component and climbs the owners. A loop would make shared pointers
  // keep each other alive and would leave this very walk without an end. It runs before anything
  // changes, so a refused component keeps its old owner.
  for (const TComponent* c = this; c; c = c->m_owner)
    if (c == component.get())
      throw EInvalidOperation(QStringLiteral("A component cannot own itself or one of its owners"));
  if (component->m_owner == this) return;
  // Keep the component alive while it moves from one owner to the other.
  std::shared_ptr<TComponent> keep = component;
  if (component->m_owner) component->m_owner->RemoveComponent(component.get());
  m_components.push_back(keep);
  keep->m_owner = this;
}

// Gives up this owner's share; the component is destroyed on return if nobody else holds it. A
// component that is not in the list is ignored.
void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find_if(m_components.begin(), m_components.end(),
                         [component](const auto& c) { return c.get() == component; });
  if (it == m_components.end()) return;
  std::shared_ptr<TComponent> keep = *it;  // released after the list is consistent
  m_components.erase(it);
  keep->m_owner = nullptr;
}

int TComponent::IndexOfComponent(const TComponent* component) const {
  for (size_t i = 0; i < m_components.size(); ++i)
    if (m_components[i].get() == component) return static_cast<int>(i);
  return -1;
}

void TComponent::GetChildren(const std::function<void(TComponent&)>&) const {}

// Here the parent simply becomes the owner. A null parent leaves the present owner in place. The
// component must already be held by a shared pointer, or shared_from_this throws.
void TComponent::SetParentComponent(TComponent* parent) {
  if (!parent) return;
  auto self = std::static_pointer_cast<TComponent>(shared_from_this());
  parent->InsertComponent(self);
}

// ---------------------------------------------------------------------------
// TCollectionItem, TCollection

ARVALE_DEFINE_CLASS(TCollectionItem)

TCollectionItem::TCollectionItem() = default;
TCollectionItem::~TCollectionItem() = default;

// The index is not stored but searched for, so it stays right after inserts and moves at a cost
// that grows with the collection. An item outside a collection gives -1.
int TCollectionItem::GetIndex() const {
  if (!m_collection) return -1;
  for (int i = 0; i < m_collection->Count(); ++i)
    if (m_collection->Items(i) == this) return i;
  return -1;
}

// Copies properties when the source's class is, or descends from, this item's class.
// Self-assignment does nothing; null and unrelated sources go to the inherited path, where the
// source may still offer an AssignTo.
void TCollectionItem::Assign(const TPersistent* source) {
  if (source && source != this && source->InheritsFrom(ClassType())) {
    CopyProperties(*source, *this);
    return;
  }
  if (source == this) return;
  TPersistent::Assign(source);
}

ARVALE_DEFINE_CLASS(TCollection)

TCollection::TCollection(const TClassInfo& itemClass) : m_itemClass(&itemClass) {}

TCollection::~TCollection() {
  // Items still held from outside live on, no longer in a collection.
  for (auto& item : m_items) item->m_collection = nullptr;
}

void TCollection::checkIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
}

TCollectionItem* TCollection::Items(int index) const {
  checkIndex(index);
  return m_items[static_cast<size_t>(index)].get();
}

std::shared_ptr<TCollectionItem> TCollection::ItemPtr(int index) const {
  checkIndex(index);
  return m_items[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

// Appends an existing item, first taking it out of the collection it is in. That may be this same
// collection, in which case the item moves to the end. The class check comes first, so a rejected
// item stays where it was.
void TCollection::AddItem(const std::shared_ptr<TCollectionItem>& item) {
  if (!item || !item->InheritsFrom(*m_itemClass))
    throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  if (item->m_collection) {
    TCollection* old = item->m_collection;
    auto it = std::find(old->m_items.begin(), old->m_items.end(), item);
    if (it != old->m_items.end()) {
      // Sent while the item is still in the old list, so a handler can still ask for its index.
      old->Notify(item.get(), TCollectionNotification::Extracting);
      old->m_items.erase(it);
      old->Changed();
    }
  }
  m_items.push_back(item);
  item->m_collection = this;
  Notify(item.get(), TCollectionNotification::Added);
  Changed();
}

// Creates the item through the collection's item class; index = Count() appends. The item is made
// and its type checked before the list is touched, so a failure there leaves the collection
// unchanged.
TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) ListIndexError(index);
  std::shared_ptr<TPersistent> made = m_itemClass->Create();
  auto item = std::dynamic_pointer_cast<TCollectionItem>(made);
  if (!item) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  m_items.insert(m_items.begin() + index, item);
  item->m_collection = this;
  Notify(item.get(), TCollectionNotification::Added);
  Changed();
  return item.get();
}

void TCollection::Delete(int index) {
  checkIndex(index);
  // This extra reference keeps the item alive past the erase, so that its back pointer can be
  // cleared.
  std::shared_ptr<TCollectionItem> item = m_items[static_cast<size_t>(index)];
  Notify(item.get(), TCollectionNotification::Deleting);
  m_items.erase(m_items.begin() + index);
  item->m_collection = nullptr;
  Changed();
}

// Empties from the back, which shifts no other items, and notifies for each item while it is still
// listed. The update bracket folds the removals into one Changed; an empty collection reports
// nothing.
void TCollection::Clear() {
  if (m_items.empty()) return;
  BeginUpdate();
  while (!m_items.empty()) {
    std::shared_ptr<TCollectionItem> item = m_items.back();
    Notify(item.get(), TCollectionNotification::Deleting);
    m_items.pop_back();
    item->m_collection = nullptr;
  }
  EndUpdate();
}

// The target is the item's index after the move. With A, B, C, D, Move(0, 2) erases A to leave B,
// C, D and inserts at 2, giving B, C, A, D. Since the item never leaves the collection, Notify is
// not called.
void TCollection::Move(int from, int to) {
  checkIndex(from);
  checkIndex(to);
  if (from == to) return;
  auto item = m_items[static_cast<size_t>(from)];
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + to, item);
  Changed();
}

// Replaces the contents with new items of this collection's own item class, each filled by its
// Assign. A source that is not a collection takes the inherited path.
void TCollection::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TCollection*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  BeginUpdate();
  // If an item cannot be assigned, the update count must still come down, or Changed would stay
  // suppressed for good. The items copied so far remain.
  try {
    Clear();
    for (const auto& from : other->m_items) {
      TCollectionItem* to = Add();
      to->Assign(from.get());
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Only the outermost call reports, so nested updates give one Changed. A call without a matching
// begin is ignored and cannot take the count below zero.
void TCollection::EndUpdate() {
  if (m_updateCount > 0 && --m_updateCount == 0) Changed();
}

void TCollection::Changed() {
  if (m_updateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}
void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

// ---------------------------------------------------------------------------
// TStrings, TStringList

ARVALE_DEFINE_CLASS(TStrings)

int TStrings::Add(const QString& text) {
  // Taken before the insert, because Count() has grown by one afterwards.
  const int index = Count();
  Insert(index, text);
  return index;
}

QStringList TStrings::ToStringList() const {
  QStringList out;
  out.reserve(Count());
  for (int i = 0; i < Count(); ++i) out.append(Get(i));
  return out;
}

// The last line gets a line break too. That lets SetText tell an empty list, which gives no text,
// from a list of one empty line, which gives a lone break.
QString TStrings::GetText() const {
  QString text;
  for (int i = 0; i < Count(); ++i) {
    text += Get(i);
    text += QLatin1String("\r\n");
  }
  return text;
}

// Accepts CR LF, a lone CR or a lone LF as a line end. "a\r\nb\n\nc" gives a, b, an empty line and
// c. A break at the very end adds no extra line, so text from GetText comes back with the same
// count.
void TStrings::SetText(QStringView text) {
  QStringList lines;
  const qsizetype n = text.size();
  qsizetype start = 0;
  for (qsizetype p = 0; p < n; ++p) {
    const char16_t c = text[p].unicode();
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, p - start).toString());
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (c == u'\r' && p + 1 < n && text[p + 1] == u'\n') ++p;
    start = p + 1;
  }
  if (start < n) lines.append(text.mid(start).toString());
  // Cleared only after the lines have been copied out, since the view may point into text that
  // this list holds.
  Clear();
  for (const QString& line : lines) Add(line);
}

QByteArray TStrings::GetTextBytes() const { return Windows1252::encode(GetText()); }

void TStrings::SetTextBytes(QByteArrayView bytes) { SetText(Windows1252::decode(bytes)); }

void TStrings::LoadFromFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  const QByteArray bytes = file.readAll();
  // readAll returns what it got even when reading fails, so the error is checked before the list
  // is replaced; a failed load leaves the old lines.
  if (file.error() != QFileDevice::NoError)
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
  SetTextBytes(bytes);
}

void TStrings::SaveToFile(const QString& fileName) const { AtomicFile::write(fileName, GetTextBytes()); }

void TStrings::Assign(const TPersistent* source) {
  auto* other = dynamic_cast<const TStrings*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  // The source is read out in full before this list is cleared.
  const QStringList lines = other->ToStringList();
  Clear();
  for (const QString& line : lines) Add(line);
}

// Streams the lines as a list under the name "Strings". Reader and writer must keep the same
// shape: list begin, the strings, list end. Reading replaces the present lines, and the last
// argument is false when there is nothing to write.
void TStrings::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Strings",
      [this](TReader& reader) {
        Clear();
        reader.ReadListBegin();
        while (!reader.EndOfList()) Add(reader.ReadString());
        reader.ReadListEnd();
      },
      [this](TWriter& writer) {
        writer.WriteListBegin();
        for (int i = 0; i < Count(); ++i) writer.WriteString(Get(i));
        writer.WriteListEnd();
      },
      Count() > 0);
}

ARVALE_DEFINE_CLASS(TStringList)

void TStringList::checkIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
}

QString TStringList::Get(int index) const {
  checkIndex(index);
  return m_lines[index];
}

void TStringList::Put(int index, const QString& text) {
  checkIndex(index);
  m_lines[index] = text;
}

void TStringList::Insert(int index, const QString& text) {
  // Unlike checkIndex this admits index = Count(), which appends and which Add depends on.
  if (index < 0 || index > Count()) ListIndexError(index);
  m_lines.insert(index, text);
}

void TStringList::Delete(int index) {
  checkIndex(index);
  m_lines.removeAt(index);
}

// ---------------------------------------------------------------------------
// Class registry

namespace {

// A class appears in the map once for its name and once more per alias. The map is used under the
// lock; the generation is atomic so that GetClass can read it without locking.
struct Registry {
  std::mutex lock;
  QHash<QByteArray, const TClassInfo*> byName;  // lower-case name or alias
  std::atomic<uint64_t> generation{0};          // raised by every change
};

// The last names each thread looked up, as they were spelt, with what they named:
// a stream names the same few classes over and over.
struct RecentClasses {
  static constexpr int Size = 8;
  struct Entry {
    uint8_t length = 0;
    char name[255];
    const TClassInfo* cls = nullptr;
  };
  // Differs from the registry's starting value of 0, so a fresh cache misses and the first
  // remember sets it up.
  uint64_t generation = ~uint64_t(0);
  Entry entries[Size];
  int next = 0;

  const TClassInfo* find(QByteArrayView name, uint64_t current) {
    // One comparison drops all entries at once, so a class unregistered in the meantime is not
    // returned from here.
    if (generation != current) return nullptr;
    for (const Entry& e : entries)
      if (e.cls && e.length == name.size() && std::memcmp(e.name, name.data(), e.length) == 0) return e.cls;
    return nullptr;
  }
  void remember(QByteArrayView name, const TClassInfo* cls, uint64_t current) {
    // Unknown names are not kept, so they go to the registry again each time. The length is stored
    // in one byte, hence the limit of 255.
    if (!cls || name.size() > 255) return;
    if (generation != current) {
      *this = RecentClasses();
      generation = current;
    }
    Entry& e = entries[next];
    // Slots are reused in turn: after slot 7 comes slot 0, replacing the oldest entry.
    next = (next + 1) % Size;
    e.length = static_cast<uint8_t>(name.size());
    std::memcpy(e.name, name.data(), e.length);
    e.cls = cls;
  }
};

Registry& registry() {
  static Registry& r = *new Registry;  // never destroyed, as the classes it holds
  return r;
}

// The caller must hold the registry's lock. Names are compared in lower case. Registering the same
// class again under a name is harmless and leaves the caches valid; a different class under a
// taken name raises.
void add(Registry& r, const QByteArray& name, const TClassInfo& cls) {
  const QByteArray key = name.toLower();
  auto it = r.byName.constFind(key);
  if (it != r.byName.constEnd()) {
    if (it.value() == &cls) return;
    throw EFilerError(QStringLiteral("A class named %1 already exists").arg(QString::fromLatin1(name)));
  }
  r.byName.insert(key, &cls);
  ++r.generation;
}

}  // namespace

void RegisterClass(const TClassInfo& cls) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  add(r, cls.Name(), cls);
}

// Each class is registered under its own lock, so if one raises, those before it stay registered.
void RegisterClasses(std::initializer_list<const TClassInfo*> classes) {
  for (const TClassInfo* c : classes) RegisterClass(*c);
}

void RegisterClassAlias(const TClassInfo& cls, const char* alias) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  add(r, QByteArray(alias), cls);
}

// Removes the class under its name and all its aliases, found by pointer and not by name.
void UnRegisterClass(const TClassInfo& cls) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (auto it = r.byName.begin(); it != r.byName.end();) {
    if (it.value() == &cls) it = r.byName.erase(it);
    else ++it;
  }
  ++r.generation;
}

// Looks a name up without regard to case, first in this thread's cache by exact spelling, then in
// the registry. Returns null for an unknown name, where FindClass raises.
const TClassInfo* GetClass(QByteArrayView name) {
  Registry& r = registry();
  thread_local RecentClasses recent;
  // Must be read before the lookup. If the registry changes from 7 to 8 meanwhile, the result is
  // remembered under 7 and the next call, seeing 8, discards it; read afterwards, an outdated
  // result could pass as current.
  const uint64_t generation = r.generation.load(std::memory_order_acquire);
  if (const TClassInfo* cls = recent.find(name, generation)) return cls;
  const QByteArray key = name.toByteArray().toLower();
  const TClassInfo* cls = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    cls = r.byName.value(key, nullptr);
  }
  recent.remember(name, cls, generation);
  return cls;
}

const TClassInfo& FindClass(QByteArrayView name) {
  const TClassInfo* cls = GetClass(name);
  if (!cls)
    throw EClassNotFound(QStringLiteral("Class %1 not found").arg(QString::fromLatin1(name)));
  return *cls;
}

std::vector<const TClassInfo*> RegisteredClasses() {
  Registry& r = registry();
  std::vector<const TClassInfo*> classes;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    for (const TClassInfo* cls : r.byName) classes.push_back(cls);
  }
  // A class with aliases was collected once per name. Sorting by class name brings its copies
  // together, which unique needs, as it removes only neighbours.
  std::sort(classes.begin(), classes.end(),
            [](const TClassInfo* a, const TClassInfo* b) { return a->Name() < b->Name(); });
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return classes;
}
