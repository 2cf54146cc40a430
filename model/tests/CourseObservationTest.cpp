// How a course tells its observers of changes, keeps its four totals, caps the
// patient's charge and chooses, attaches and detaches its pricing engine. The engines
// here are recording fakes: the legacy one leaves fake pricings on the course, the
// calculator one hands the course fixed totals.

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/tests/ModelTestSupport.h"
#include "model/testsupport/CoursePricingTest.h"
#include "model/testsupport/TestCourses.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using TS = TTreatmentState;
using Log = std::vector<std::string>;

// The two days on either side of the change of engine: up to this one the legacy engine prices a
// course whatever the flags say.
const TDateTime LastLegacyDay = EncodeDate(2018, 6, 30);
const TDateTime CutOver = EncodeDate(2018, 7, 1);
const QString OverrideLine = QStringLiteral(
    "Overriding .Net fee calculator and using legacy fee calculator. See earlier warning at app startup.");
const QString SwitchLine = QStringLiteral("UseLegacyFeeCalculator set in Arvale registry debugging section.");

// An observer that writes each call into a log ("name:Attached", "name:Item 1 0x20",
// "name:Course 0x4") and then runs the action given for it, if any.
class RecordingObserver : public ITreatmentObserver2 {
public:
  using Action = std::function<void(ITreatmentCourse& course, const std::string& call)>;
  // Observers of one test can share a log, so it also shows the order in which they were told.
  RecordingObserver(Log& log, std::string name, Action action = {})
      : m_log(log), m_name(std::move(name)), m_action(std::move(action)) {}

  void TreatmentChanged(ITreatmentCourse& course, TTreatment&, uint8_t kind, TTreatmentChanges changes) override {
    record(course, "Item " + std::to_string(kind) + " " + hex(changes.Bits()));
  }
  void CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) override {
    record(course, "Course " + std::to_string(kind) + " " + hex(changes.Bits()));
  }
  void Attached(ITreatmentCourse& course) override { record(course, "Attached"); }
  void Detached(ITreatmentCourse& course) override { record(course, "Detached"); }

private:
  static std::string hex(uint32_t bits) {
    // Sixteen characters are enough: "0x", at most eight digits and the closing NUL.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bits);
    return text;
  }
  // The call is logged before the action runs. Calls that the action sets off therefore come after
  // it in the log, and a call whose action raises is logged all the same.
  void record(ITreatmentCourse& course, const std::string& call) {
    m_log.push_back(m_name + ":" + call);
    if (m_action) m_action(course, call);
  }
  Log& m_log;
  std::string m_name;
  Action m_action;
};

// A legacy pricing with fixed totals: its engine share leaves out an adjustment line
// that its whole totals hold, as the engine's pricings do.
class FakePricing : public ICoursePricing {
public:
  FakePricing(TEngineShare share, double adjustmentFee, double adjustmentCharge)
      : m_share(share), m_adjustmentFee(adjustmentFee), m_adjustmentCharge(adjustmentCharge) {}
  // Counts how often the course fetched the share, which tells whether it worked out its totals
  // again or used the ones it kept.
  int ShareReads = 0;

  int32_t ItemCount() override { return 0; }
  TPricingItem* GetItem(int32_t) override { return nullptr; }
  TPricingItem* AddItem(const QString&, int32_t, const QString&, double, double, int32_t,
                        const std::shared_ptr<IToothList>&, bool) override {
    return nullptr;
  }
  void CountCategory(int32_t, const QString&) override {}
  const TStringList* GetCategoryList(int32_t) override { return nullptr; }
  const TStringList* GetWarnings() override { return nullptr; }
  // With a share of 30 and an adjustment of 3 this gives 33. A course that added this whole total
  // to its own adjustment item would count the 3 twice.
  double GetTotalFee() override { return m_share.Fee + m_adjustmentFee; }
  double GetTotalPatientCharge() override { return m_share.PatientCharge + m_adjustmentCharge; }
  double GetPatientChargeCap() override { return TTreatmentCourse::NoChargeCap; }
  bool NeedsPriorApproval() override { return true; }
  void SetPatientChargeCap(double) override {}
  void BuildBreakdown(QString&) override {}
  void GetEdiPricing(std::shared_ptr<IEdiPricing>&) override {}
  TEngineShare GetEngineShare() override {
    ++ShareReads;
    return m_share;
  }

private:
  TEngineShare m_share;
  double m_adjustmentFee, m_adjustmentCharge;
};

class CourseObservationTest : public testsupport::TCoursePricingTest {
protected:
  // Fills a new item between BeginUpdate and EndUpdate, which must stay paired. The item belongs
  // to the course; the returned pointer shares it so that a test can change it later.
  static std::shared_ptr<TTreatment> addItem(TTreatmentCourse& c, int32_t feeType, TTreatmentStatus status,
                                             double fee, double patientFee, const QString& text = QStringLiteral("1401")) {
    auto item = c.NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(feeType);
    item->SetStatus(status);
    item->SetText(text);
    item->SetFees(fee, patientFee);
    item->EndUpdate();
    return item;
  }
  // The first index picks fee (0) or patient charge (1), the second estimate (0) or completed (1).
  // The order is thus estimate fee, completed fee, estimate charge, completed charge, which
  // differs from the order of ApplyCalculatedTotals.
  static std::array<double, 4> totals(ITreatmentCourse& c) {
    return {c.GetTotal(0, 0), c.GetTotal(0, 1), c.GetTotal(1, 0), c.GetTotal(1, 1)};
  }
  // A legacy engine that leaves these pricings on every course it prices.
  void useLegacyEngine(Log& log, std::shared_ptr<FakePricing> estimate, std::shared_ptr<FakePricing> completed) {
    // Prices when the course reports a change and not on being attached, so a test needs some
    // change before these pricings are on the course. Either pricing may be null, which leaves
    // that part without an engine share.
    NhsRulesObserver() = std::make_shared<RecordingObserver>(
        log, "rules", [estimate, completed](ITreatmentCourse& c, const std::string& call) {
          if (call == "Attached" || call == "Detached") return;
          c.SetEstimatePricing(estimate);
          c.SetCompletedPricing(completed);
        });
  }
  // A calculator that hands every course these totals when it is attached or told
  // of a change; `failing` makes it raise instead.
  void useCalculator(Log& log, std::array<double, 4> given, bool* failing = nullptr) {
    // The flag is read through the pointer at each call, so a test can switch the failure on and
    // off while the calculator stays attached. The four values go in as estimate fee, estimate
    // charge, completed fee, completed charge.
    CalculatorObserver() = std::make_shared<RecordingObserver>(
        log, "calculator", [given, failing](ITreatmentCourse& c, const std::string& call) {
          if (call == "Detached") return;
          if (failing && *failing) throw EArvaleError(QStringLiteral("calculator unavailable"));
          c.ApplyCalculatedTotals(false, given[0], given[1], given[2], given[3]);
        });
  }
};

TEST_F(CourseObservationTest, EngineChoiceByDateCourseFlagAndSettings) {
  struct Row {
    TDateTime date;
    bool courseFlag, settingsFlag, calculator;
  };
  // The calculator is chosen in one row of the eight: from the cut-over date on, with neither flag
  // set.
  const Row rows[] = {
      {LastLegacyDay, false, false, false}, {LastLegacyDay, true, false, false},
      {LastLegacyDay, false, true, false},  {LastLegacyDay, true, true, false},
      {CutOver, false, false, true},        {CutOver, true, false, false},
      {CutOver, false, true, false},        {CutOver, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "date " << row.date << " course flag " << row.courseFlag
                                    << " settings flag " << row.settingsFlag);
    {
      // The block ends the registry object, and with it the open key, before the course reads the
      // switch.
      TRegistry settings;
      settings.SetRootKey(HKEY_CURRENT_USER);
      ASSERT_TRUE(settings.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true));
      settings.WriteBool(QStringLiteral("UseLegacyFeeCalculator"), row.settingsFlag);
    }
    // The switch is kept after its first read, so without this a row would see the value of the
    // row before.
    ForgetForceLegacyFeeCalculator();
    testsupport::DebugLogCapture capture;
    auto c = course(row.date);
    c->SetUseLegacyFeeCalculator(row.courseFlag);
    EXPECT_EQ(c->UsesCalculator(), row.calculator);
    // Asked twice on purpose: the second call must repeat the override warning but not the one
    // about the switch.
    EXPECT_EQ(c->UsesCalculator(), row.calculator);
    // The switch is read once, on first use; the override is told on every call.
    const bool overridden = row.settingsFlag && row.date >= CutOver && !row.courseFlag;
    // With the settings flag set, a date from the cut-over on and no course flag, the log holds
    // the switch line once and then the override line twice. In the other rows it stays empty,
    // even with the settings flag set, because the date or the course flag has already decided.
    std::vector<std::pair<int, QString>> expected;
    if (row.settingsFlag && (row.date >= CutOver && !row.courseFlag)) expected.emplace_back(csmWarning, SwitchLine);
    if (overridden) expected.insert(expected.end(), 2, {csmWarning, OverrideLine});
    EXPECT_EQ(capture.messages(), expected);
  }
}

TEST_F(CourseObservationTest, TheSwitchIsOnlyReadAndAnythingButABooleanReadsFalse) {
  ForgetForceLegacyFeeCalculator();
  // No key exists yet: the answer is false, and the KeyExists check below shows that asking did
  // not create one.
  EXPECT_FALSE(ForceLegacyFeeCalculator());
  {
    TRegistry settings;
    settings.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(settings.KeyExists(QStringLiteral("Software\\Arvale\\Debugging")));
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true));
    // A string where a boolean belongs. It must read as false without raising, even though it says
    // "True".
    settings.WriteString(QStringLiteral("UseLegacyFeeCalculator"), QStringLiteral("True"));
  }
  ForgetForceLegacyFeeCalculator();
  EXPECT_FALSE(ForceLegacyFeeCalculator());
  TRegistry settings;
  settings.SetRootKey(HKEY_CURRENT_USER);
  // The stored text must still be there, since reading the switch may not replace a value it
  // cannot use.
  ASSERT_TRUE(settings.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Debugging")));
  EXPECT_EQ(settings.ReadString(QStringLiteral("UseLegacyFeeCalculator")), QStringLiteral("True"));
}

TEST_F(CourseObservationTest, TheCalculatorsChargesAreCappedByTheEffectiveExemption) {
  struct Row {
    const char* name;
    TExemptionType exemption;
    double ag3;
    bool statusChanged;
    TExemptionType completionType;
    double completionAG3;
    double estimateCharge, completedCharge;
  };
  // The charge handed in is cut to the limit of the exemption, each part for itself: with 20.00,
  // an estimate of 55 becomes 20 and a completed charge of 15 stays. Once the status is marked as
  // changed, the completion exemption counts instead, so 10.00 cuts both parts to 10, and a change
  // to none lifts the limit of income support.
  const Row rows[] = {
      {"AG3 of 20.00", etAG3, 20.0, false, etNone, 0, 20.0, 15.0},
      {"income support", etIncomeSupport, 0, false, etNone, 0, 0, 0},
      {"no exemption", etNone, 0, false, etNone, 0, 55.0, 15.0},
      {"changed to AG3 of 10.00", etNone, 0, true, etAG3, 10.0, 10.0, 10.0},
      {"changed to none", etIncomeSupport, 0, true, etNone, 0, 55.0, 15.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Log log;
    auto c = course(CutOver);
    c->SetExemption(row.exemption);
    c->SetAG3Amount(row.ag3);
    c->SetExemptionStatusChanged(row.statusChanged);
    c->SetCompletionExType(row.completionType);
    c->SetCompletionAG3(row.completionAG3);
    // A private item, in both parts: added uncapped.
    addItem(*c, 2, {TS::tsEstimate, TS::tsComplete}, 40, 40);
    // Added after the item is in place and cleared of its Attached line, so anything in the log
    // later comes from ApplyCalculatedTotals.
    c->AddObserver(std::make_shared<RecordingObserver>(log, "grid"));
    log.clear();
    c->ApplyCalculatedTotals(true, 100.0, 55.0, 80.0, 15.0);
    // The private item adds 40 to each of the four after the cut: the fees are 100 + 40 and 80 +
    // 40, and the first row's estimate charge is 20 + 40. Fees are not limited.
    EXPECT_EQ(totals(*c), (std::array<double, 4>{140.0, 120.0, 40.0 + row.estimateCharge, 40.0 + row.completedCharge}));
    EXPECT_TRUE(c->GetNeedsPriorApproval());
    // Taking over totals must not be reported, as a calculator does it while it is itself being
    // told of a change. The text after << is evaluated on failure alone, so front() is not called
    // on an empty log.
    EXPECT_TRUE(log.empty()) << "told " << log.front();
  }
}

TEST_F(CourseObservationTest, ItemsPricedOutsideTheEnginesAddTheirOwnValues) {
  struct Row {
    const char* name;
    int32_t feeType;
    TTreatmentStatus status;
    std::array<double, 4> expected;
  };
  // Expected values are in the order of totals(). A coded NHS item adds nothing itself, as the
  // engine's share covers it, while free text and adjustments bring their own 40 and 30. A free
  // replacement keeps its fee but charges the patient nothing, and an item in neither part adds
  // nothing.
  const Row rows[] = {
      {"private, both parts", 2, {TS::tsEstimate, TS::tsComplete}, {40, 40, 30, 30}},
      {"NHS coded, an engine's", 1, {TS::tsEstimate, TS::tsComplete}, {0, 0, 0, 0}},
      {"NHS free text, completed", 1, {TS::tsFreeText, TS::tsComplete}, {0, 40, 0, 30}},
      {"NHS adjustment, completed", 1, {TS::tsFreeText, TS::tsComplete, TS::tsNHSAdjustment}, {0, 40, 0, 30}},
      {"free replacement, estimate", 2, {TS::tsEstimate, TS::tsFreeReplacement}, {40, 0, 0, 0}},
      {"no fee type, neither part", 0, {TS::tsBaseline}, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = course(LastLegacyDay);
    addItem(*c, row.feeType, row.status, 40, 30);
    EXPECT_EQ(totals(*c), row.expected);
    // The same through the calculator's path, which adds its own share on top.
    auto calculated = course(CutOver);
    addItem(*calculated, row.feeType, row.status, 40, 30);
    // An all-zero share leaves just the items' own values in the totals, so both paths can be held
    // against the same row.
    calculated->ApplyCalculatedTotals(false, 0, 0, 0, 0);
    EXPECT_EQ(totals(*calculated), row.expected);
  }
}

TEST_F(CourseObservationTest, PriceRelevantChangesMakeTheTotalsStaleAndOthersDoNot) {
  struct Row {
    const char* name;
    std::function<void(TTreatmentCourse&, TTreatment&)> change;
    bool stale;
    std::string told;
  };
  // "told" is the one report the change must cause, and "stale" says whether the next read has to
  // fetch the engine's share again. Exemption and trauma send the same report, yet only the
  // exemption makes the totals stale, so the reported bits do not decide it.
  const Row rows[] = {
      {"text", [](auto&, TTreatment& i) { i.SetText(QStringLiteral("1402")); }, false, "Item 1 0x10"},
      {"staff member", [](auto&, TTreatment& i) { i.SetStaffID(4); }, false, "Item 1 0x2"},
      {"status", [](auto&, TTreatment& i) { i.SetStatus({TS::tsComplete}); }, false, "Item 1 0x8"},
      {"date", [](auto&, TTreatment& i) { i.SetDate(CutOver); }, false, "Item 1 0x1"},
      {"fee", [](auto&, TTreatment& i) { i.SetFee(12); }, true, "Item 1 0x20"},
      {"patient fee", [](auto&, TTreatment& i) { i.SetPatientFee(12); }, true, "Item 1 0x40"},
      {"fee type", [](auto&, TTreatment& i) { i.SetFeeType(2); }, true, "Item 1 0x4"},
      {"tooth", [](auto&, TTreatment& i) { i.SetTooth(16); }, true, "Item 1 0x100"},
      {"surfaces", [](auto&, TTreatment& i) { i.SetSurfaces({sfOcclusal}); }, true, "Item 1 0x400"},
      {"deletion", [](TTreatmentCourse& c, auto&) { c.DeleteTreatment(0); }, true, "Item 2 0x0"},
      {"exemption", [](TTreatmentCourse& c, auto&) { c.SetExemption(etUnder18); }, true, "Course 1 0x4"},
      {"trauma", [](TTreatmentCourse& c, auto&) { c.SetTrauma(true); }, false, "Course 1 0x4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Log log;
    auto estimate = std::make_shared<FakePricing>(TEngineShare{30, 10, false}, 0, 0);
    auto c = course(LastLegacyDay);
    auto item = addItem(*c, 1, {TS::tsEstimate}, 0, 0);
    // Set by hand, with no engine involved, so the pricing stays the same and its counter shows
    // nothing but the course's own reads.
    c->SetEstimatePricing(estimate);
    c->AddObserver(std::make_shared<RecordingObserver>(log, "chart"));
    // This first read fetches the share once and leaves the totals up to date; the change below
    // starts from there.
    EXPECT_EQ(c->GetTotal(0, 0), 30.0);
    log.clear();
    row.change(*c, *item);
    EXPECT_EQ(log, Log{"chart:" + row.told});
    c->GetTotal(0, 0);
    // Two reads of the share mean the change made the totals stale; one means the second GetTotal
    // used the kept values.
    EXPECT_EQ(estimate->ShareReads, row.stale ? 2 : 1);
  }
}

TEST_F(CourseObservationTest, AnUnobservedItemChangeMakesTheCourseModifiedAndItsTotalsStale) {
  RegisterTestCourses();
  auto stored = std::make_shared<TTestCourses>();
  addItem(*stored->NewCourse(1), 2, {TS::tsEstimate}, 40, 40);
  // Read from a stream: nothing reported, not modified.
  auto container = modeltest::read<TTestCourses>(ComponentToBytes(*stored));
  ASSERT_TRUE(container);
  TTreatmentCourse& c = *container->GetCourse(0);
  EXPECT_FALSE(c.GetModified());
  EXPECT_EQ(c.GetTotal(0, 0), 40.0);
  // No observer: the change is still the course's, saved and priced.
  c.GetTreatment(0)->SetFee(25);
  EXPECT_TRUE(c.GetModified());
  EXPECT_EQ(c.GetTotal(0, 0), 25.0);
}

TEST_F(CourseObservationTest, ObserversAreListedAsOftenAsAddedAndToldWhenTheyLeave) {
  Log log;
  auto c = course(LastLegacyDay);
  auto grid = std::make_shared<RecordingObserver>(log, "grid");
  auto chart = std::make_shared<RecordingObserver>(log, "chart");
  // No list yet: leaving tells nobody.
  c->RemoveObserver(chart);
  // A null observer is ignored, and so is not told of anything.
  c->AddObserver(nullptr);
  EXPECT_TRUE(log.empty());
  c->AddObserver(grid);
  c->AddObserver(grid);
  // The grid is listed twice and is told twice of this one change.
  c->SetTrauma(true);
  // While a list exists, an observer never added is still told it leaves.
  c->RemoveObserver(chart);
  // Takes out one of the two entries, so the next change reaches the grid once; after the second
  // removal the last change reaches nobody.
  c->RemoveObserver(grid);
  c->SetTrauma(false);
  c->RemoveObserver(grid);
  c->SetTrauma(true);
  EXPECT_EQ(log, (Log{"grid:Attached", "grid:Attached", "grid:Course 1 0x4", "grid:Course 1 0x4", "chart:Detached",
                      "grid:Detached", "grid:Course 1 0x4", "grid:Detached"}));
}

TEST_F(CourseObservationTest, ObserversChangedDuringANotificationNeverMakeItReadPastTheList) {
  Log log;
  auto c = course(LastLegacyDay);
  std::shared_ptr<RecordingObserver> second, third, late;
  late = std::make_shared<RecordingObserver>(log, "late");
  // The first takes itself and the third out and adds another, while it is told.
  std::shared_ptr<ITreatmentObserver> first;
  // The action needs its own observer to remove it, so the pointer is declared first and captured
  // by reference, which also keeps the observer from owning itself.
  first = std::make_shared<RecordingObserver>(log, "first", [&](ITreatmentCourse& course, const std::string& call) {
    // Being removed calls Detached on this same observer and so runs the action again; without
    // this test it would start removing once more.
    if (call.rfind("Course", 0) != 0) return;
    course.RemoveObserver(first);
    course.RemoveObserver(third);
    course.AddObserver(late);
  });
  second = std::make_shared<RecordingObserver>(log, "second");
  third = std::make_shared<RecordingObserver>(log, "third");
  c->AddObserver(first);
  c->AddObserver(second);
  c->AddObserver(third);
  log.clear();
  c->SetTrauma(true);
  // The list goes from first, second, third to second, late while the first is being told. The
  // second must still get its call although it has moved up, the removed third gets none, and the
  // late one waits for the next change.
  EXPECT_EQ(log, (Log{"first:Course 1 0x4", "first:Detached", "third:Detached", "late:Attached",
                      "second:Course 1 0x4"}));
  log.clear();
  c->SetTrauma(false);
  EXPECT_EQ(log, (Log{"second:Course 1 0x4", "late:Course 1 0x4"}));
}

TEST_F(CourseObservationTest, AttachingOneEngineDetachesTheOther) {
  Log log;
  auto estimate = std::make_shared<FakePricing>(TEngineShare{30, 10, false}, 0, 0);
  useLegacyEngine(log, estimate, nullptr);
  useCalculator(log, {50, 10, 0, 0});
  auto c = course(CutOver);
  // The calculator's 50 and not the legacy 30, as the course is dated on the cut-over.
  EXPECT_EQ(c->GetTotal(0, 0), 50.0);
  // Re-dated before the cut-over: nothing changes until the next choice, which
  // attaches the legacy engine alone.
  c->SetDate(EncodeDate(2017, 5, 2));
  log.clear();
  c->SetTrauma(true);
  // The date alone does not swap engines: the calculator is still the one being told.
  EXPECT_EQ(log, (Log{"calculator:Course 1 0x4"}));
  c->SetTrauma(false);
  c->AttachPricingEngine();
  log.clear();
  c->SetTrauma(true);
  // The legacy engine alone is told now. This change also makes it leave its pricing on the
  // course, so the total below is 30 with nothing left of the calculator's 50.
  EXPECT_EQ(log, (Log{"rules:Course 1 0x4"}));
  EXPECT_EQ(c->GetTotal(0, 0), 30.0);
  log.clear();
  // Letting go of the course destroys it, and the engine still attached is told that it leaves.
  c.reset();
  EXPECT_EQ(log, (Log{"rules:Detached"}));
}

TEST_F(CourseObservationTest, AnAttachedCalculatorIsAskedAgainAndAFailureLeavesTheTotalsStale) {
  Log log;
  bool failing = false;
  useCalculator(log, {50, 10, 0, 0}, &failing);
  auto c = course(CutOver);
  addItem(*c, 2, {TS::tsEstimate}, 40, 40);
  // 50 from the calculator and 40 from the private item.
  EXPECT_EQ(c->GetTotal(0, 0), 90.0);
  // A re-price that fails leaves the totals stale with the calculator attached; the
  // next read asks it again instead of leaving its share out.
  failing = true;
  // The observer's error comes out through the setter, so the caller learns that pricing failed.
  EXPECT_THROW(c->SetExemption(etUnder18), EArvaleError);
  failing = false;
  EXPECT_EQ(c->GetTotal(0, 0), 90.0);
  failing = true;
  EXPECT_THROW(c->SetExemption(etNone), EArvaleError);
  // The totals are still stale, so the read asks the calculator and passes its error on instead of
  // answering 40 from the item alone.
  EXPECT_THROW(c->GetTotal(0, 0), EArvaleError);
  failing = false;
  EXPECT_EQ(c->GetTotal(0, 0), 90.0);
  // Matches the four reads of the total, the failing one included, as the call is logged before
  // the action raises. The failing exemption changes reach the calculator as course changes and
  // are not counted.
  EXPECT_EQ(std::count(log.begin(), log.end(), "calculator:Attached"), 4);
}

TEST_F(CourseObservationTest, AnEngineThatReadsTheTotalsWhilePricingIsNotAskedAgain) {
  Log log;
  // Starts at a value no total here has, to show that the calculator did read one.
  double seen = -1;
  CalculatorObserver() = std::make_shared<RecordingObserver>(log, "calculator", [&](ITreatmentCourse& c, const std::string& call) {
    if (call != "Attached") return;
    // A read from inside the pricing must answer with what the course has so far, the item's 40.
    // If it asked the calculator again, the two would call each other without end.
    seen = c.GetTotal(0, 0);
    c.ApplyCalculatedTotals(false, 50, 10, 0, 0);
  });
  auto c = course(CutOver);
  addItem(*c, 2, {TS::tsEstimate}, 40, 40);
  EXPECT_EQ(c->GetTotal(0, 0), 90.0);
  EXPECT_EQ(seen, 40.0);
  c->SetExemption(etUnder18);  // not a change this calculator prices
  EXPECT_EQ(c->GetTotal(0, 0), 90.0);
  // The exemption makes the totals stale, but this calculator acts on Attached alone, so the
  // second read has to attach it again: two reads, two calls.
  EXPECT_EQ(std::count(log.begin(), log.end(), "calculator:Attached"), 2);
}

TEST_F(CourseObservationTest, AnAdjustmentLineCountsOnceInTheLegacyTotals) {
  Log log;
  // The engine's pricings hold the adjustment line (fee 3, charge 1) in their whole
  // totals, in both parts; their shares leave it out.
  auto estimate = std::make_shared<FakePricing>(TEngineShare{30, 10, true}, 3, 1);
  auto completed = std::make_shared<FakePricing>(TEngineShare{20, 5, false}, 3, 1);
  useLegacyEngine(log, estimate, completed);
  auto c = course(LastLegacyDay);
  // An item with no values of its own: its change sets the legacy engine going without adding to
  // the sums.
  addItem(*c, 1, {TS::tsEstimate}, 0, 0);
  c->AddScheduleAdjustment(3, 1);
  // The adjustment is a completed item, so it counts in the completed part alone: 20 + 3 is 23 and
  // 5 + 1 is 6, while the estimate keeps 30 and 10. Whole totals in place of shares would give 33
  // and 26 for the fees.
  EXPECT_EQ(totals(*c), (std::array<double, 4>{30, 23, 10, 6}));
  EXPECT_TRUE(c->GetNeedsPriorApproval());
}

TEST_F(CourseObservationTest, AScheduleAdjustmentIsOneItemAndNoneWhenItCannotBeMade) {
  auto c = course(LastLegacyDay);
  // Both amounts are below half a penny, so no item is made. One real amount is enough, as 0 and
  // 1.5 show next.
  c->AddScheduleAdjustment(0.004, -0.001);
  EXPECT_EQ(c->TreatmentCount(), 0);
  c->AddScheduleAdjustment(0, 1.5);
  ASSERT_EQ(c->TreatmentCount(), 1);
  const auto item = c->GetTreatment(0);
  EXPECT_EQ(item->GetFeeType(), 1);
  EXPECT_EQ(item->GetStatus(), (TTreatmentStatus{TS::tsFreeText, TS::tsComplete, TS::tsNHSAdjustment}));
  EXPECT_EQ(item->GetText(), QStringLiteral("Schedule Adjustment"));
  EXPECT_EQ(item->GetFee(), 0.0);
  EXPECT_EQ(item->GetPatientFee(), 1.5);
  EXPECT_EQ(item->GetDate(), DateOf(Now()));

  // An observer that refuses the new item's values: the item goes again.
  Log log;
  int reports = 0;
  // The new item's own report passes; the one with the adjustment's values fails.
  c->AddObserver(std::make_shared<RecordingObserver>(log, "grid", [&](ITreatmentCourse&, const std::string& call) {
    // Kind 1 is a change, so the removal of the item, told as "Item 2", is not counted here and
    // does not raise again.
    if (call.rfind("Item 1", 0) == 0 && ++reports == 2) throw EArvaleError(QStringLiteral("refused"));
  }));
  EXPECT_THROW(c->AddScheduleAdjustment(2, 0), EArvaleError);
  // The one left is the adjustment of 1.5 from above; the refused item has been taken out before
  // the error reaches the caller.
  EXPECT_EQ(c->TreatmentCount(), 1);
}

}  // namespace
