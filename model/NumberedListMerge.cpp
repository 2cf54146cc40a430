#include "model/NumberedListMerge.h"

#include "store/ComponentStream.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

QByteArray valuesOf(const TCollectionItem& item) {
  QByteArray bytes;
  TWriter writer(bytes);
  writer.WriteProperties(item);
  return bytes;
}

// Each item of a list under its key: its number where that tells it apart, else its
// values with their occurrence in the list.
class TKeyedList {
public:
  TKeyedList(const TCollection& items, const QSet<int32_t>& ambiguous, const TItemNumbering& numbering) {
    QHash<QByteArray, int> seen;
    for (int i = 0; i < items.Count(); ++i) {
      const TCollectionItem& item = *items.Items(i);
      const QByteArray values = valuesOf(item);
      const int32_t id = numbering.idOf(item);
      QByteArray key;
      if (id >= 1 && !ambiguous.contains(id)) {
        key = QByteArrayLiteral("#") + QByteArray::number(id);
      } else {
        key = QByteArrayLiteral("=") + QByteArray::number(seen[values]++) + QByteArrayLiteral(":") + values;
      }
      m_keys.push_back(key);
      m_index.insert(key, i);
      m_values.insert(key, values);
    }
  }
  int Count() const { return static_cast<int>(m_keys.size()); }
  const QByteArray& KeyAt(int i) const { return m_keys[static_cast<size_t>(i)]; }
  bool Contains(const QByteArray& key) const { return m_index.contains(key); }
  int IndexOf(const QByteArray& key) const { return m_index.value(key, -1); }
  QByteArray ValuesOf(const QByteArray& key) const { return m_values.value(key); }

private:
  std::vector<QByteArray> m_keys;
  QHash<QByteArray, int> m_index;
  QHash<QByteArray, QByteArray> m_values;
};

// The numbers used more than once in any of the lists.
void addRepeatedNumbers(const TCollection& items, const TItemNumbering& numbering, QSet<int32_t>& repeated) {
  QSet<int32_t> seen;
  for (int i = 0; i < items.Count(); ++i) {
    const int32_t id = numbering.idOf(*items.Items(i));
    if (seen.contains(id)) repeated.insert(id);
    seen.insert(id);
  }
}

}  // namespace

void MergeNumberedLists(const TCollection& asRead, TCollection& held, const TCollection& stored, int32_t& lastID,
                        const TItemNumbering& numbering) {
  QSet<int32_t> ambiguous;
  for (const TCollection* list : {&asRead, static_cast<const TCollection*>(&held), &stored})
    addRepeatedNumbers(*list, numbering, ambiguous);
  const TKeyedList read(asRead, ambiguous, numbering);
  const TKeyedList mine(held, ambiguous, numbering);
  const TKeyedList theirs(stored, ambiguous, numbering);

  // The items of the merge: where its values come from, the held item it is (null
  // for one the held list lacks), and `renumber` for the held list's new items.
  struct TPick {
    const TCollectionItem* source;
    std::shared_ptr<TCollectionItem> heldItem;
    bool renumber;
  };
  std::vector<TPick> picks;
  for (int i = 0; i < theirs.Count(); ++i) {
    const QByteArray& key = theirs.KeyAt(i);
    const TCollectionItem* storedItem = stored.Items(i);
    if (!read.Contains(key)) {  // added at the other desk
      picks.push_back({storedItem, nullptr, false});
      continue;
    }
    const QByteArray asReadValues = read.ValuesOf(key);
    const int heldIndex = mine.IndexOf(key);
    if (heldIndex >= 0) {
      const bool heldChanged = mine.ValuesOf(key) != asReadValues;
      picks.push_back({heldChanged ? held.Items(heldIndex) : storedItem, held.ItemPtr(heldIndex), false});
    } else if (theirs.ValuesOf(key) != asReadValues) {  // deleted here, changed there
      picks.push_back({storedItem, nullptr, false});
    }
  }
  for (int i = 0; i < mine.Count(); ++i) {
    const QByteArray& key = mine.KeyAt(i);
    if (!read.Contains(key)) {  // added at this desk
      picks.push_back({held.Items(i), held.ItemPtr(i), true});
    } else if (!theirs.Contains(key) && mine.ValuesOf(key) != read.ValuesOf(key)) {  // changed here, deleted there
      picks.push_back({held.Items(i), held.ItemPtr(i), false});
    }
  }

  for (const TPick& pick : picks)
    if (!pick.renumber) lastID = std::max(lastID, numbering.idOf(*pick.source));
  // The merged items, the held ones kept as the same objects (whoever holds one goes
  // on changing the item of the list) and given their values before any is moved.
  std::vector<std::shared_ptr<TCollectionItem>> merged;
  TCollection fresh(held.ItemClass());
  for (const TPick& pick : picks) {
    std::shared_ptr<TCollectionItem> item = pick.heldItem;
    if (!item) {
      fresh.Add();
      item = fresh.ItemPtr(fresh.Count() - 1);
    }
    if (item.get() != pick.source) item->Assign(pick.source);
    if (pick.renumber) numbering.setID(*item, ++lastID);
    merged.push_back(std::move(item));
  }
  for (int i = held.Count() - 1; i >= 0; --i)
    if (std::find(merged.begin(), merged.end(), held.ItemPtr(i)) == merged.end()) held.Delete(i);
  for (int i = 0; i < static_cast<int>(merged.size()); ++i) {
    const std::shared_ptr<TCollectionItem>& item = merged[static_cast<size_t>(i)];
    if (item->GetCollection() != &held) held.AddItem(item);
    held.Move(item->GetIndex(), i);
  }
}
