/*
 * Stores the bulletins and the table of message codes, and finds a code's lines by binary search.
 * The table keeps two structures in step: the collection, which holds the items in the order they
 * were added, and a sorted index of upper-case codes that points into it. Look-ups go through
 * index(), which rebuilds the index when a change of the collection has marked it stale. SetCode
 * holds that mark back while it adds an item and then inserts the index entry itself.
 */
#include "model/claims/DpdResponse.h"

#include <algorithm>

ARVALE_DEFINE_CLASS(TDpdRMUItem,
  prop<&TDpdRMUItem::m_code>("Code"),
  prop<&TDpdRMUItem::m_strings>("Strings"))

ARVALE_DEFINE_CLASS(TDpdDataObject,
  prop<&TDpdDataObject::GetInterchangeID, &TDpdDataObject::SetInterchangeID>("InterchangeID"),
  prop<&TDpdDataObject::GetTransmissionTime, &TDpdDataObject::SetTransmissionTime>("TransmissionTime").AsDateTime(),
  prop<&TDpdDataObject::GetSegment, &TDpdDataObject::SetSegment>("Segment"),
  prop<&TDpdDataObject::GetFileNameOnly, &TDpdDataObject::SetFileNameOnly>("FileNameOnly"))

ARVALE_DEFINE_CLASS(TDpdBulletin,
  prop<&TDpdBulletin::m_lines>("Lines"))

ARVALE_DEFINE_CLASS(TDpdRMUItems)

ARVALE_DEFINE_CLASS(TDpdRMUTable,
  prop<&TDpdRMUTable::m_items>("Items"))

namespace {

// Without leading and trailing blanks and control characters.
QString trimBlanks(const QString& text) {
  // Cuts characters up to U+0020, so control characters go but a no-break space (U+00A0) stays,
  // unlike with QString::trimmed. In blank text begin meets end and the result is empty.
  qsizetype begin = 0, end = text.size();
  while (begin < end && text.at(begin).unicode() <= u' ') ++begin;
  while (end > begin && text.at(end - 1).unicode() <= u' ') --end;
  return text.mid(begin, end - begin);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDpdBulletin

void TDpdBulletin::GetSummary(QString& summary) const {
  summary.clear();
  const int count = m_lines.Count();
  for (int i = 0; i < count; ++i) {
    const QString line = trimBlanks(m_lines.Get(i));
    if (line.isEmpty()) continue;
    // Only the position counts, not what follows: the lines "", " Hello ", "" give "Hello..."
    // although the last one is blank.
    summary = i < count - 1 ? line + QStringLiteral("...") : line;
    return;
  }
}

// ---------------------------------------------------------------------------
// TDpdRMUTable

void TDpdRMUItems::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  if (m_changed) m_changed();
}

// Only marks the index stale; the sort waits for the next look-up, so adding many items in a row
// does not sort once per item.
TDpdRMUTable::TDpdRMUTable() : m_items([this] {
  if (!m_keepIndex) m_indexBuilt = false;
}) {}

const std::vector<TDpdRMUTable::IndexEntry>& TDpdRMUTable::index() {
  if (!m_indexBuilt) {
    m_index.clear();
    m_index.reserve(static_cast<size_t>(m_items.Count()));
    for (int i = 0; i < m_items.Count(); ++i) {
      auto* item = m_items.ItemAs<TDpdRMUItem>(i);
      // Keys compare as text, so "10" comes before "9". The pointer does not own its item, so the
      // index must not be used after an item is removed until it is rebuilt.
      m_index.emplace_back(item->GetCode().toUpper(), item);
    }
    // Stable: of two items stored with one code, the first stays the one found.
    std::stable_sort(m_index.begin(), m_index.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.first < b.first; });
    m_indexBuilt = true;
  }
  return m_index;
}

std::vector<TDpdRMUTable::IndexEntry>::iterator TDpdRMUTable::lowerBound(const QString& upperCode) {
  index();
  return std::lower_bound(m_index.begin(), m_index.end(), upperCode,
                          [](const IndexEntry& e, const QString& code) { return e.first < code; });
}

TDpdRMUItem& TDpdRMUTable::itemAt(int32_t position) {
  const auto& entries = index();
  // The position counts in the sorted index: with items added as "B" then "A", position 0 is "A".
  if (position < 0 || position >= static_cast<int32_t>(entries.size())) ListIndexError(position);
  return *entries[static_cast<size_t>(position)].second;
}

void TDpdRMUTable::GetCode(int32_t position, QString& code) { code = itemAt(position).GetCode(); }

const TStrings& TDpdRMUTable::GetLinesAt(int32_t position) { return itemAt(position).GetStrings(); }

const TStrings& TDpdRMUTable::Find(const QString& code) {
  const QString upper = code.toUpper();
  const auto it = lowerBound(upper);
  if (it != m_index.end() && it->first == upper) return it->second->GetStrings();
  return m_empty;
}

void TDpdRMUTable::SetCode(const QString& code, const TStrings& lines) {
  const QString upper = code.toUpper();
  const auto it = lowerBound(upper);
  if (it != m_index.end() && it->first == upper) {
    it->second->SetStrings(lines);
    return;
  }
  // lowerBound has just brought the index up to date. Without this flag the notification from Add
  // would mark it stale, and the next look-up would sort everything again.
  m_keepIndex = true;
  TDpdRMUItem* item = nullptr;
  try {
    item = static_cast<TDpdRMUItem*>(m_items.Add());
    item->SetCode(code);
    item->SetStrings(lines);
  } catch (...) {
    m_keepIndex = false;
    // The new item may already be in the collection, so the index is made again from what is
    // there.
    m_indexBuilt = false;
    throw;
  }
  m_keepIndex = false;
  // After its equals, as the look-up finds the first.
  const auto at = std::upper_bound(m_index.begin(), m_index.end(), upper,
                                   [](const QString& c, const IndexEntry& e) { return c < e.first; });
  // With "A1" and "C3" present, "b2" gets the key "B2" and goes in at position 1, while its item
  // keeps the spelling "b2".
  m_index.emplace(at, upper, item);
}

std::shared_ptr<IDpdRMUTable> AsDpdRMUTable(const std::shared_ptr<IDataObject>& object) {
  auto table = std::dynamic_pointer_cast<IDpdRMUTable>(object);
  if (!table) throw EInvalidCast(QStringLiteral("Interface not supported"));
  return table;
}
