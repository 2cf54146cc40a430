#pragma once
// What a course's claim lists: per item code, how often it is claimed and on which
// teeth (TEdiTreatments), and the charting of special fillings and inlays by tooth
// (TEdiCharting). Filled by the NHS rules engine, read by the claim builder; these
// lists live in memory only. An index outside a list raises the list error.

#include "model/Treatments.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TEdiToothItem {
  int32_t Tooth = 0;  // FDI number
  TSurfaces Surfaces;
};

class TEdiTreatmentItem {
public:
  QString Code;
  int32_t Count = 0;

  void IncCount() { ++Count; }
  void AddCount(int32_t n) { Count += n; }
  // Appends a tooth (the item's teeth exist from the first one on).
  void AddTooth(int32_t tooth, TSurfaces surfaces);
  int32_t ToothCount() const { return m_teeth ? int32_t(m_teeth->size()) : 0; }
  // EArvaleError "Tooth index %d out of bounds (there are no items)" while the item
  // has no teeth; the list error for another index outside them.
  const TEdiToothItem& GetTooth(int32_t index) const;
  bool HasTeeth() const { return m_teeth != nullptr; }

private:
  friend class TEdiTreatments;
  std::unique_ptr<std::vector<TEdiToothItem>> m_teeth;
};

class TEdiTreatments {
public:
  // A new item at the end: count 0, no teeth.
  TEdiTreatmentItem& Add();
  int32_t Count() const { return int32_t(m_items.size()); }
  TEdiTreatmentItem& GetItem(int32_t index) const;
  // Every item, sorted by code ignoring case; items of equal codes keep their order.
  std::vector<TEdiTreatmentItem*> SortedList() const;
  // Merges the items of one code (ignoring case) into the first of them in the list's
  // order: the others' counts are added, their teeth appended in the list's order
  // (each item's teeth in their own order), and they leave the list. The survivors
  // keep their places.
  void MergeDuplicates();

private:
  std::vector<std::unique_ptr<TEdiTreatmentItem>> m_items;
};

// Chart code 9 with material 1 to 3: a special filling of amalgam, resin or glass;
// chart code 10 with material 0: a gold inlay.
struct TEdiChartingItem {
  int32_t Tooth = 0;
  uint8_t ChartCode = 0;
  uint8_t Material = 0;
  TSurfaces Surfaces;
};

class TEdiCharting {
public:
  static constexpr uint8_t SpecialFillingChartCode = 9;
  static constexpr uint8_t GoldInlayChartCode = 10;

  TEdiChartingItem& Add(int32_t tooth, uint8_t chartCode, uint8_t material, TSurfaces surfaces);
  int32_t Count() const { return int32_t(m_items.size()); }
  TEdiChartingItem& GetItem(int32_t index) const;
  // Every item, by tooth ascending (items of one tooth keep their order).
  std::vector<TEdiChartingItem*> SortedList() const;

  // The chart code and material of a special filling or inlay; false for sfNone.
  static bool ChartingOf(TSpecialFillingInlay kind, uint8_t& chartCode, uint8_t& material);

private:
  std::vector<std::unique_ptr<TEdiChartingItem>> m_items;
};
