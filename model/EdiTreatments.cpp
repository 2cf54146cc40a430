/*
 * Keeps the claim's item and charting lists, from the first Add to the sorted and merged views.
 * Each item has its own heap allocation, so references from Add and GetItem and pointers from
 * SortedList stay valid while the list grows; MergeDuplicates ends that for the items it removes.
 * Sorting and merging share one comparison, so both agree on which codes are equal.
 */
#include "model/EdiTreatments.h"

#include "platform/Exceptions.h"
#include "store/Classes.h"

#include <algorithm>

namespace {

template <class T>
T& itemAt(const std::vector<std::unique_ptr<T>>& items, int32_t index) {
  // The negative test comes before the cast to size_t, which would turn -1 into a huge index.
  if (index < 0 || index >= int32_t(items.size())) ListIndexError(index);
  return *items[std::size_t(index)];
}

bool codeLess(const TEdiTreatmentItem* a, const TEdiTreatmentItem* b) {
  return a->Code.compare(b->Code, Qt::CaseInsensitive) < 0;
}

}  // namespace

void TEdiTreatmentItem::AddTooth(int32_t tooth, TSurfaces surfaces) {
  if (!m_teeth) m_teeth = std::make_unique<std::vector<TEdiToothItem>>();
  m_teeth->push_back({tooth, surfaces});
}

const TEdiToothItem& TEdiTreatmentItem::GetTooth(int32_t index) const {
  if (!m_teeth)
    throw EArvaleError(QStringLiteral("Tooth index %1 out of bounds (there are no items)").arg(index));
  if (index < 0 || index >= int32_t(m_teeth->size())) ListIndexError(index);
  return (*m_teeth)[std::size_t(index)];
}

TEdiTreatmentItem& TEdiTreatments::Add() {
  m_items.push_back(std::make_unique<TEdiTreatmentItem>());
  return *m_items.back();
}

TEdiTreatmentItem& TEdiTreatments::GetItem(int32_t index) const { return itemAt(m_items, index); }

std::vector<TEdiTreatmentItem*> TEdiTreatments::SortedList() const {
  std::vector<TEdiTreatmentItem*> list;
  list.reserve(m_items.size());
  for (const auto& item : m_items) list.push_back(item.get());
  // A stable sort is needed because MergeDuplicates takes the first of equal codes as the
  // survivor: "b", "A", "B" becomes "A", "b", "B".
  std::stable_sort(list.begin(), list.end(), codeLess);
  return list;
}

// Works on runs of equal codes in the sorted view. With "1a" count 2, "1b" count 1 and "1A" count
// 3, the sorted order is 1a, 1A, 1b; "1a" ends with count 5 and the list keeps "1a" and "1b".
void TEdiTreatments::MergeDuplicates() {
  if (m_items.size() < 2) return;
  const std::vector<TEdiTreatmentItem*> sorted = SortedList();
  std::vector<const TEdiTreatmentItem*> merged;
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t end = first + 1;
    while (end < sorted.size() && !codeLess(sorted[first], sorted[end])) ++end;
    TEdiTreatmentItem& survivor = *sorted[first];
    for (std::size_t i = first + 1; i < end; ++i) {
      TEdiTreatmentItem& other = *sorted[i];
      survivor.Count += other.Count;
      if (other.m_teeth)
        for (const TEdiToothItem& tooth : *other.m_teeth) survivor.AddTooth(tooth.Tooth, tooth.Surfaces);
      // Only noted here, since the sorted view still points at the item; the removal waits until
      // every run is done.
      merged.push_back(&other);
    }
    first = end;
  }
  // This destroys the merged items, so references to them that callers hold end here. Erasing from
  // the original list, not the sorted one, keeps the survivors in place.
  std::erase_if(m_items, [&](const std::unique_ptr<TEdiTreatmentItem>& item) {
    return std::find(merged.begin(), merged.end(), item.get()) != merged.end();
  });
}

TEdiChartingItem& TEdiCharting::Add(int32_t tooth, uint8_t chartCode, uint8_t material, TSurfaces surfaces) {
  m_items.push_back(std::make_unique<TEdiChartingItem>(TEdiChartingItem{tooth, chartCode, material, surfaces}));
  return *m_items.back();
}

TEdiChartingItem& TEdiCharting::GetItem(int32_t index) const { return itemAt(m_items, index); }

std::vector<TEdiChartingItem*> TEdiCharting::SortedList() const {
  std::vector<TEdiChartingItem*> list;
  list.reserve(m_items.size());
  for (const auto& item : m_items) list.push_back(item.get());
  std::stable_sort(list.begin(), list.end(),
                   [](const TEdiChartingItem* a, const TEdiChartingItem* b) { return a->Tooth < b->Tooth; });
  return list;
}

// When the answer is false, both outputs keep the values the caller passed in.
bool TEdiCharting::ChartingOf(TSpecialFillingInlay kind, uint8_t& chartCode, uint8_t& material) {
  switch (kind) {
    case sfAmalgam:
    case sfResin:
    case sfGlass:
      chartCode = SpecialFillingChartCode;
      material = static_cast<uint8_t>(kind);  // 1 to 3
      return true;
    case sfGoldInlay:
      chartCode = GoldInlayChartCode;
      material = 0;
      return true;
    default:
      return false;
  }
}
