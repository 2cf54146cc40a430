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

void MergeNumberedLists(const TCollection& asRead, const TCollection& held, TCollection& stored, int32_t& lastID,
                        const TItemNumbering& numbering) {
  QSet<int32_t> ambiguous;
  for (const TCollection* list : {&asRead, &held, static_cast<const TCollection*>(&stored)})
    addRepeatedNumbers(*list, numbering, ambiguous);
  const TKeyedList read(asRead, ambiguous, numbering);
  const TKeyedList mine(held, ambiguous, numbering);
  const TKeyedList theirs(stored, ambiguous, numbering);

  // The items of the merge, each with where its values come from; `renumber` for the
  // held copy's new items.
  struct TPick {
    const TCollectionItem* source;
    bool renumber;
  };
  std::vector<TPick> picks;
  for (int i = 0; i < theirs.Count(); ++i) {
    const QByteArray& key = theirs.KeyAt(i);
    const TCollectionItem* storedItem = stored.Items(i);
    if (!read.Contains(key)) {  // added at the other desk
      picks.push_back({storedItem, false});
      continue;
    }
    const QByteArray asReadValues = read.ValuesOf(key);
    const int heldIndex = mine.IndexOf(key);
    if (heldIndex >= 0) {
      const bool heldChanged = mine.ValuesOf(key) != asReadValues;
      picks.push_back({heldChanged ? held.Items(heldIndex) : storedItem, false});
    } else if (theirs.ValuesOf(key) != asReadValues) {  // deleted here, changed there
      picks.push_back({storedItem, false});
    }
  }
  for (int i = 0; i < mine.Count(); ++i) {
    const QByteArray& key = mine.KeyAt(i);
    if (!read.Contains(key)) {  // added at this desk
      picks.push_back({held.Items(i), true});
    } else if (!theirs.Contains(key) && mine.ValuesOf(key) != read.ValuesOf(key)) {  // changed here, deleted there
      picks.push_back({held.Items(i), false});
    }
  }

  for (const TPick& pick : picks)
    if (!pick.renumber) lastID = std::max(lastID, numbering.idOf(*pick.source));
  TCollection merged(stored.ItemClass());
  for (const TPick& pick : picks) {
    TCollectionItem* item = merged.Add();
    item->Assign(pick.source);
    if (pick.renumber) numbering.setID(*item, ++lastID);
  }
  stored.Assign(&merged);
}
