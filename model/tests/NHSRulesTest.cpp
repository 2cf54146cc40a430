// The legacy NHS rules engine attached to real courses: which changes re-price, the
// guard against nested re-prices, errors, the EDI view and bad stored input. The
// priced amounts of whole courses are the golden cases of tools/pricer.

#include "model/NHSRules.h"

#include "model/FeeScales2.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using TS = TTreatmentState;

// Knows one scale from its date on; can run a hook while a pricing asks for it.
class OneScale : public IFeeScalesManager {
public:
  std::shared_ptr<IFeeScale2> scale;
  // Counts look-ups by date only; the other getters leave it alone. The tests set it to 0 and read
  // it afterwards to tell whether a pricing took place.
  int asked = 0;
  std::function<void()> onAsk;
  int32_t Count() override { return 1; }
  std::shared_ptr<IFeeScale2> FeeScaleAtDate(TDateTime date) override {
    ++asked;
    // The hook is taken out of onAsk before it runs, so it fires once. Were it left in place, a
    // look-up made from inside the hook would call it again without end.
    if (onAsk) std::exchange(onAsk, nullptr)();
    // A date before the scale's own finds nothing. The courses here are dated 1 May 2012, after
    // the scale's date in 2010, so their look-ups succeed.
    return scale->GetDate() <= date ? scale : nullptr;
  }
  std::shared_ptr<IFeeScale2> GetFeeScale(int32_t) override { return nullptr; }
  std::shared_ptr<IFeeScale2> GetByIndex(int32_t) override { return scale; }
  const std::vector<int32_t>& GetIDs() override { return ids; }
  void Remove(int32_t) override {}
  std::vector<int32_t> ids;
};

class NHSRulesTest : public ::testing::Test {
protected:
  // Both accessors return references to shared globals, which are saved here and put back in
  // TearDown so that other tests do not see this scale or engine. The rule table is built before
  // the engine is installed.
  void SetUp() override {
    savedManager = FeeScalesManager();
    savedEngine = NhsRulesObserver();
    auto scale = std::make_shared<TFeeScale2>();
    // The first line carries the date, and the fee lines start after two blank ones: category,
    // code, description, NHS code, fee, patient's fee. XRAYS has its NHS code left empty on
    // purpose: the error tests depend on it.
    scale->LoadFromLines(TStringList(QStringList{
                             "1/4/2010,300,250", "", "",
                             "Diagnosis,0101,Examination,0101,10.00,8.00",
                             "Fillings,1401,One surface filling,1401,10.00,8.00",
                             "Fillings,1421,Resin one,1421,12.00,9.60",
                             "Fillings,1422,Inlay one,1422,10.00,8.00",
                             "Fillings,1423,Inlay part,1423,5.00,4.00",
                             "Fillings,1424,Inlay two or more,1424,20.00,16.00",
                             "Inlays,1701,Gold inlay,1701,50.00,40.00",
                             "Practice,XRAYS,Practice x-rays,,9.00,7.20",
                         }),
                         false);
    manager = std::make_shared<OneScale>();
    manager->scale = scale;
    FeeScalesManager() = manager;
    engine = std::make_shared<TNHSRules>();
    engine->BuildRuleTable();
    NhsRulesObserver() = engine;
    course = std::make_shared<TTreatmentCourse>();
    course->SetDate(EncodeDate(2012, 5, 1));
  }
  void TearDown() override {
    // The course is detached while the test's engine and manager are still installed; the globals
    // are restored only after that.
    course->DetachLegacyPricing();
    FeeScalesManager() = savedManager;
    NhsRulesObserver() = savedEngine;
  }

  // On an attached course the setters re-price as they go, so an item added then is priced in
  // half-built states, for example with its code but not yet its tooth. Tests that count look-ups
  // therefore reset the counter after adding.
  std::shared_ptr<TTreatment> add(const QString& code, int tooth = 0, TSurfaces surfaces = {},
                                  TTreatmentStatus status = {TS::tsEstimate}) {
    auto item = course->NewTreatment();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(code);
    item->SetTooth(tooth);
    item->SetSurfaces(surfaces);
    item->SetStatus(status);
    return item;
  }
  // The caller gets a plain pointer and no share in the ownership. A re-price puts another object
  // in its place, so ask again after each change and do not keep the result.
  ICoursePricing* estimate() { return course->GetEstimatePricing().get(); }
  std::shared_ptr<IEdiPricing> edi() {
    std::shared_ptr<IEdiPricing> result;
    estimate()->GetEdiPricing(result);
    return result;
  }

  std::shared_ptr<IFeeScalesManager> savedManager;
  std::shared_ptr<ITreatmentObserver2> savedEngine;
  std::shared_ptr<OneScale> manager;
  std::shared_ptr<TNHSRules> engine;
  std::shared_ptr<TTreatmentCourse> course;
};

TEST_F(NHSRulesTest, OnlyChangesThatAffectThePriceReprice) {
  auto item = add("0101", 11);
  course->AttachLegacyPricing();
  ASSERT_NE(estimate(), nullptr);
  const struct {
    const char* what;
    std::function<void()> change;
    bool reprices;
  } cases[] = {
      {"fee", [&] { item->SetFee(3); }, false},
      {"patient fee", [&] { item->SetPatientFee(3); }, false},
      {"staff", [&] { item->SetStaffID(2); }, false},
      {"date", [&] { item->SetDate(EncodeDate(2012, 5, 3)); }, false},
      {"tooth", [&] { item->SetTooth(12); }, true},
      {"surfaces", [&] { item->SetSurfaces({sfOcclusal}); }, true},
      {"fee type", [&] { item->SetFeeType(2); }, true},
      {"status", [&] { item->SetStatus({TS::tsEstimate, TS::tsComplete}); }, true},
      {"exemption", [&] { course->SetExemption(etUnder18); }, true},
      {"deletion", [&] { course->FreeTreatment(add("1401", 21).get()); }, true},
  };
  // The cases run in order on the same item and their changes pile up: the status case, for
  // instance, works on an item whose fee type is already 2. The earlier pricing is only compared
  // by address, never read, as it may be gone by then.
  for (const auto& c : cases) {
    const ICoursePricing* before = estimate();
    manager->asked = 0;
    c.change();
    EXPECT_EQ(manager->asked > 0, c.reprices) << c.what;
    EXPECT_EQ(estimate() != before, c.reprices) << c.what;
  }
  // A changed item without a code does not re-price.
  auto blank = add("");
  // Reset after add, so that only the change of tooth is counted.
  manager->asked = 0;
  blank->SetTooth(14);
  EXPECT_EQ(manager->asked, 0);
}

TEST_F(NHSRulesTest, ARepricePricesOnceWhenAskedAgainWhilePricing) {
  add("0101");
  course->AttachLegacyPricing();
  manager->asked = 0;
  // The hook runs during the first look-up of the outer call, when pricing is under way. If the
  // nested call priced too, it would add two look-ups of its own and the count would be 4.
  manager->onAsk = [&] { engine->Reprice(*course); };
  engine->Reprice(*course);
  // One look-up for the estimate and one for the completed items: the nested call
  // returned at once.
  EXPECT_EQ(manager->asked, 2);
}

TEST_F(NHSRulesTest, AnErrorEndsTheRepriceAndTheNextChangePricesAgain) {
  auto item = add("0101");
  course->AttachLegacyPricing();
  try {
    // The setter stores the new code before the re-price raises, so the item is left holding
    // "XRAYS".
    item->SetText("XRAYS");
    ADD_FAILURE() << "no error";
  } catch (const EFeeCodeError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("\"XRAYS\" is not, or does not have, a valid NHS code in the fee scale"));
  }
  // Changing the tooth raises again because the bad code is still there. It also shows that the
  // error released the guard against nested re-prices: had it stayed set, this call would have
  // returned without pricing.
  EXPECT_THROW(item->SetTooth(16), EFeeCodeError);
  // A filling code without four leading digits, on a tooth and without surfaces.
  try {
    item->SetText("141A");
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("\"141A\" is not a valid NHS code"));
  }
  item->SetText("1401");
  item->SetSurfaces({sfOcclusal});
  // Once the code is valid again, the same item on the same course is priced as one line, with
  // nothing left over from the failures.
  ASSERT_EQ(estimate()->ItemCount(), 1);
  EXPECT_EQ(estimate()->GetItem(0)->Code, "1401");
}

// An item whose fee line has no NHS code fails the pricing. The totals read after
// that, with the engine attached, must not be those of no pricing (0) nor of the
// items as they were before the change: they raise again until the fee line is mended.
TEST_F(NHSRulesTest, TotalsAfterAFailedPricingRaiseUntilTheFeeLineIsMended) {
  const struct {
    const char* what;
    bool pricedBefore;  // the course was priced before the failing change
  } cases[] = {{"never priced", false}, {"priced before", true}};
  // A reference to the scale's own lines, so Put changes the fees in place without the course or
  // the engine being told.
  TStrings& fees = manager->scale->GetFees();
  const int line = manager->scale->IndexOfCode("XRAYS");
  ASSERT_GE(line, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case ends with the line mended, so the empty NHS code has to be put back first.
    fees.Put(line, "Practice,XRAYS,Practice x-rays,,9.00,7.20");
    // TearDown detaches only the course held last, so each earlier one is detached here before it
    // is replaced.
    course->DetachLegacyPricing();
    course = std::make_shared<TTreatmentCourse>();
    course->SetDate(EncodeDate(2012, 5, 1));
    add("0101");
    auto xrays = add(c.pricedBefore ? "0101" : "XRAYS");
    if (c.pricedBefore) {
      // Two examinations at 10.00 each make 20.0. AttachLegacyPricing is not called in this test:
      // reading the total does the pricing, and from then on SetText re-prices and can raise.
      EXPECT_EQ(course->GetTotal(0, 0), 20.0);
      EXPECT_THROW(xrays->SetText("XRAYS"), EFeeCodeError);
    } else {
      EXPECT_THROW(course->GetTotal(0, 0), EFeeCodeError);
    }
    EXPECT_THROW(course->GetTotal(0, 0), EFeeCodeError);
    EXPECT_THROW(course->GetTotal(1, 0), EFeeCodeError);
    EXPECT_THROW(course->GetEstimatePricing(), EFeeCodeError);

    // The fee line given an NHS code: the examination alone is priced.
    fees.Put(line, "Practice,XRAYS,Practice x-rays,0201,9.00,7.20");
    // Nothing on the course has changed since the failure; reading the total is enough to try the
    // pricing again. The first argument chooses the amount: 0 gives the fee of 10.00, 1 the
    // patient's 8.00.
    EXPECT_EQ(course->GetTotal(0, 0), 10.0);
    EXPECT_EQ(course->GetTotal(1, 0), 8.0);
  }
}

TEST_F(NHSRulesTest, TheEdiViewChartsSpecialFillingsGoldInlaysAndFreeReplacements) {
  auto resin = add("1421", 21, {sfMedial});
  resin->SetSpecialFillingInlay(sfResin);
  add("1701", 26, {sfMedial, sfOcclusal});
  add("1401", 16, {sfOcclusal}, {TS::tsEstimate, TS::tsFreeReplacement});
  course->AttachLegacyPricing();
  const auto view = edi();
  ASSERT_TRUE(view->HasCharting());
  struct Chart {
    int tooth, chartCode, material;
    TSurfaces surfaces;
  } charts[] = {{16, 9, 1, {sfOcclusal}}, {21, 9, 2, {sfMedial}}, {26, 10, 0, {sfMedial, sfOcclusal}}};
  // The items were added for teeth 21, 26 and 16, but the sorted list gives them by tooth, which
  // is the order of the table above.
  const auto sorted = view->GetCharting().SortedList();
  // The sizes must agree before the loop, which uses the list's index on the table as well.
  ASSERT_EQ(sorted.size(), std::size(charts));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(sorted[i]->Tooth, charts[i].tooth) << i;
    EXPECT_EQ(sorted[i]->ChartCode, charts[i].chartCode) << i;
    EXPECT_EQ(sorted[i]->Material, charts[i].material) << i;
    EXPECT_EQ(sorted[i]->Surfaces, charts[i].surfaces) << i;
  }
  // The free replacement is claimed in category 1, with its tooth.
  ASSERT_TRUE(view->HasCategory(1));
  TEdiTreatments& free = view->GetCategory(1);
  ASSERT_EQ(free.Count(), 1);
  EXPECT_EQ(free.GetItem(0).Code, "1401");
  EXPECT_EQ(free.GetItem(0).Count, 1);
  ASSERT_EQ(free.GetItem(0).ToothCount(), 1);
  EXPECT_EQ(free.GetItem(0).GetTooth(0).Tooth, 16);
  QStringList paid;
  // Category 0 has only the two paid codes: the free replacement must not be claimed a second time
  // here.
  for (const TEdiTreatmentItem* item : view->GetCategory(0).SortedList()) paid << item->Code;
  EXPECT_EQ(paid, (QStringList{"1421", "1701"}));
}

// Items on one tooth are taken together: two of 1422 become a single 1424, a second 1423 adds no
// line, and 1423 comes after the 1422 or 1424 whatever order the items were added in.
TEST_F(NHSRulesTest, InlayItemsOfOneToothGiveTheirLinesInOrder) {
  const struct {
    std::vector<const char*> codes;
    QStringList lines;
  } cases[] = {
      {{"1422"}, {"1422"}},
      {{"1424"}, {"1424"}},
      {{"1422", "1422"}, {"1424"}},
      {{"1423", "1422"}, {"1422", "1423"}},
      {{"1423", "1423", "1424"}, {"1424", "1423"}},
      {{"1423"}, {"1423"}},
  };
  for (const auto& c : cases) {
    course = std::make_shared<TTreatmentCourse>();
    course->SetDate(EncodeDate(2012, 5, 1));
    for (const char* code : c.codes) add(code, 36, {sfOcclusal});
    course->AttachLegacyPricing();
    QStringList lines;
    for (int i = 0; i < estimate()->ItemCount(); ++i) {
      lines << estimate()->GetItem(i)->Code;
      EXPECT_EQ(estimate()->GetItem(i)->GetCount(), 1);
    }
    EXPECT_EQ(lines, c.lines) << c.codes.size();
    // TearDown detaches the last of these courses once more, so detaching has to bear repetition.
    course->DetachLegacyPricing();
  }
}

// The counts sit on both sides of a band's edge: 2101 is still band d at 9 and becomes e at 10,
// and 6202 is plain at 3 and b at 4. For 2744 the bands run out: 1002 gives 2744b, while 1003
// falls back to plain 2744.
TEST_F(NHSRulesTest, BandsAccumulateAndEndAtTheStartCode) {
  const struct {
    const char* code;
    int count;
    const char* band;
  } cases[] = {{"2101", 1, "2101"},   {"2101", 2, "2101b"},  {"2101", 4, "2101c"},  {"2101", 5, "2101d"},
               {"2101", 9, "2101d"},  {"2101", 10, "2101e"}, {"2101", 16, "2101e"}, {"2101", 17, "2101f"},
               {"6202", 3, "6202"},   {"6202", 4, "6202b"},  {"6202", 8, "6202b"},  {"6202", 9, "6202c"},
               {"1021", 4, "1021"},   {"1021", 5, "1021b"},  {"1021", 10, "1021c"}, {"1021", 17, "1021d"},
               {"2744", 3, "2744"},   {"2744", 1002, "2744b"}, {"2744", 1003, "2744"}, {"3611", 2, "3611b"},
               {"6254", 9, "6254c"}};
  for (const auto& c : cases) {
    // An item on its own, with no course: the rule is found from its code.
    TTreatment item;
    item.SetText(c.code);
    EXPECT_EQ(engine->FindRule(item).CodeForCount(c.count), QString::fromLatin1(c.band)) << c.code << " " << c.count;
  }
}

TEST_F(NHSRulesTest, StoredTeethOutsideTheTablesIndexNothing) {
  // Numbers above the tooth range, one below zero, and the largest 32-bit integer, which would
  // overflow if anything were added to it before the range check.
  for (int tooth : {99, 200, 300, -5, 2147483647}) {
    add("0101", tooth);
    add("1401", tooth, {sfOcclusal});
  }
  course->AttachLegacyPricing();
  // The items are still priced; only their record by tooth position is left out.
  EXPECT_GT(estimate()->ItemCount(), 0);
  // A position with nothing recorded gives null, so a list at any of the 32 means that a bad tooth
  // number was turned into an index.
  for (int position = 1; position <= 32; ++position) {
    if (const TStringList* list = estimate()->GetCategoryList(position)) {
      ADD_FAILURE() << "recorded at " << position << ": " << list->Count();
    }
  }
}

}  // namespace
