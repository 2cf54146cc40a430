// The claim's lists of item codes with their teeth, and of charting by tooth.

#include "model/EdiTreatments.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the claim's treatment and charting lists by turning small tables into lists and comparing
// what comes out. Item is one row of input, fill builds a list from the rows and describe writes
// the list back as one string, so that counts, teeth and order are compared together after a
// merge. The remaining tests cover the sorted views, the index bounds and the mapping of special
// fillings to chart codes.
struct Item {
  const char* code;
  int32_t count;
  std::vector<int32_t> teeth;
};

// "code:count[teeth]" of each item in list order.
std::string describe(const TEdiTreatments& list) {
  // Each item ends with a blank, the last one too, which is why the expected strings end in one.
  // Surfaces are not written.
  std::string out;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TEdiTreatmentItem& item = list.GetItem(i);
    out += item.Code.toStdString() + ":" + std::to_string(item.Count) + "[";
    for (int32_t t = 0; t < item.ToothCount(); ++t) out += (t ? "," : "") + std::to_string(item.GetTooth(t).Tooth);
    out += "] ";
  }
  return out;
}

// A new item starts with a count of 0, so AddCount leaves exactly the given number. The reference
// is used only until the next Add.
void fill(TEdiTreatments& list, const std::vector<Item>& items) {
  for (const Item& from : items) {
    TEdiTreatmentItem& item = list.Add();
    item.Code = QString::fromLatin1(from.code);
    item.AddCount(from.count);
    for (int32_t tooth : from.teeth) item.AddTooth(tooth, TSurfaces{sfOcclusal});
  }
}

// The first item of a code survives with its own spelling and place, and takes over the counts and
// teeth of the later ones. In the case of three, code 2000 stands at 0, 2 and 3: its counts make 3
// and its teeth follow as 14, then 21 and 22, then 31.
TEST(EdiTreatmentsTest, MergeDuplicatesKeepsTheFirstOfEachCodeAndTheTeethInListOrder) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    const char* merged;
  } cases[] = {
      {"one code twice", {{"1411", 1, {}}, {"1411", 2, {}}, {"1412", 1, {}}}, "1411:3[] 1412:1[] "},
      {"letter case", {{"14a", 1, {11}}, {"14A", 1, {12}}}, "14a:2[11,12] "},
      {"teeth to a survivor without", {{"1411", 1, {}}, {"1411", 1, {36, 37}}}, "1411:2[36,37] "},
      {"three of a code, teeth in order",
       {{"2000", 1, {14}}, {"1000", 1, {}}, {"2000", 1, {21, 22}}, {"2000", 1, {31}}},
       "2000:3[14,21,22,31] 1000:1[] "},
      {"survivors keep their places", {{"b", 1, {}}, {"a", 1, {}}, {"b", 1, {}}, {"a", 1, {}}}, "b:2[] a:2[] "},
      {"one item", {{"0101", 1, {}}}, "0101:1[] "},
      {"no item", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEdiTreatments list;
    fill(list, c.items);
    list.MergeDuplicates();
    EXPECT_EQ(describe(list), c.merged);
  }
}

// The counts serve as labels for the items. Comparing with case would put C before a and give 2,
// 4, 3, 1; the expected 2, 3 also shows that A stays before a, as added.
TEST(EdiTreatmentsTest, SortedListOrdersByCodeIgnoringCaseKeepingEqualCodesInOrder) {
  TEdiTreatments list;
  fill(list, {{"b", 1, {}}, {"A", 2, {}}, {"a", 3, {}}, {"C", 4, {}}});
  std::vector<int32_t> counts;
  for (const TEdiTreatmentItem* item : list.SortedList()) counts.push_back(item->Count);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 3, 1, 4}));
}

TEST(EdiTreatmentsTest, ToothAndItemIndexes) {
  TEdiTreatments list;
  TEdiTreatmentItem& item = list.Add();
  EXPECT_EQ(item.Count, 0);
  EXPECT_EQ(item.ToothCount(), 0);
  try {
    item.GetTooth(0);
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Tooth index 0 out of bounds (there are no items)"));
  }
  // Counting and adding teeth are separate: the count of 1 comes from IncCount, and AddTooth does
  // not raise it.
  item.IncCount();
  item.AddTooth(16, TSurfaces{sfBuccal});
  EXPECT_EQ(item.Count, 1);
  EXPECT_EQ(item.GetTooth(0).Surfaces, TSurfaces{sfBuccal});
  EXPECT_THROW(item.GetTooth(1), EListError);
  EXPECT_THROW(item.GetTooth(-1), EListError);
  EXPECT_THROW(list.GetItem(1), EListError);
}

TEST(EdiTreatmentsTest, ChartingIsListedByTooth) {
  TEdiCharting charting;
  charting.Add(36, 9, 1, {});
  charting.Add(14, 10, 0, {});
  charting.Add(21, 9, 3, TSurfaces{sfMedial});
  std::vector<int32_t> teeth;
  for (const TEdiChartingItem* item : charting.SortedList()) teeth.push_back(item->Tooth);
  EXPECT_EQ(teeth, (std::vector<int32_t>{14, 21, 36}));
  // The sorted view leaves the list itself alone: index 2 is still tooth 21, added last, although
  // it is second by tooth.
  EXPECT_EQ(charting.GetItem(2).Material, 3);
  EXPECT_THROW(charting.GetItem(3), EListError);
}

// ChartingOf returns whether the kind is charted and hands back the chart code and material
// through its arguments. The three fillings share code 9 and differ by material; the gold inlay
// has code 10 and material 0.
TEST(EdiTreatmentsTest, ChartCodesOfSpecialFillingsAndInlays) {
  struct Case {
    TSpecialFillingInlay kind;
    bool charted;
    uint8_t chartCode, material;
  } cases[] = {
      {sfNone, false, 0, 0},   {sfAmalgam, true, 9, 1},    {sfResin, true, 9, 2},
      {sfGlass, true, 9, 3},   {sfGoldInlay, true, 10, 0},
  };
  for (const Case& c : cases) {
    uint8_t chartCode = 0, material = 0;
    EXPECT_EQ(TEdiCharting::ChartingOf(c.kind, chartCode, material), c.charted) << int(c.kind);
    EXPECT_EQ(chartCode, c.chartCode) << int(c.kind);
    EXPECT_EQ(material, c.material) << int(c.kind);
  }
}

}  // namespace
