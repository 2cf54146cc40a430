// Treatment items: the change kinds their setters report, updates that collect them,
// deletion reports, the NHS code and the fee scale of the item's course.

#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Change = TTreatmentChange;

// A copy of one call to the change handler, taken while the handler runs, because the previous
// tooth and the collection read from the item can differ once the call has returned. The item
// pointer serves only for identity, and the defaulted equality lets a test check all fields at
// once.
struct Report {
  TTreatment* item;
  uint8_t kind;
  uint32_t changes;
  int32_t previousTooth;  // as the item tells it while reporting
  bool inCollection;
  friend bool operator==(const Report&, const Report&) = default;
};

class TreatmentsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs again before each test in the same process, so the registration has to bear being
    // repeated.
    RegisterModelClasses();
    items.SetOnChange([this](TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
      reports.push_back({&item, kind, changes.Bits(), item.GetPreviousTooth(), item.GetCollection() == &items});
    });
  }
  // The pointer does not own the item: it stays valid while the collection, or a shared pointer
  // taken with ItemPtr, holds it.
  TTreatment* add() { return static_cast<TTreatment*>(items.Add()); }
  static uint32_t bits(std::initializer_list<Change> kinds) { return TTreatmentChanges(kinds).Bits(); }

  // Declared before reports and so destroyed after it. That order relies on a collection reporting
  // nothing while it is destroyed, since its handler writes to reports.
  TTreatmentCollection items;
  std::vector<Report> reports;
};

TEST_F(TreatmentsTest, EachSetterReportsItsKindOnlyWhenTheValueDiffers) {
  const TSurfaces surfaces{sfBuccal};
  // Each value must differ from what a new item holds, otherwise the setter reports nothing and
  // the case fails.
  struct Case {
    const char* name;
    Change kind;
    std::function<void(TTreatment&)> set;
  } cases[] = {
      {"FeeType", Change::FeeType, [](TTreatment& t) { t.SetFeeType(3); }},
      {"Date", Change::Date, [](TTreatment& t) { t.SetDate(45000.25); }},
      {"Status", Change::Status,
       [](TTreatment& t) { t.SetStatus({TTreatmentState::tsEstimate, TTreatmentState::tsComplete}); }},
      {"Text", Change::Text, [](TTreatment& t) { t.SetText(QStringLiteral("0101 exam")); }},
      {"Fee", Change::Fee, [](TTreatment& t) { t.SetFee(12.5); }},
      {"PatientFee", Change::PatientFee, [](TTreatment& t) { t.SetPatientFee(10); }},
      {"Visit", Change::Visit, [](TTreatment& t) { t.SetVisit(2); }},
      {"IconID", Change::IconID, [](TTreatment& t) { t.SetIconID(4); }},
      {"Tooth", Change::Tooth, [](TTreatment& t) { t.SetTooth(16); }},
      {"StaffID", Change::StaffID, [](TTreatment& t) { t.SetStaffID(7); }},
      {"Surfaces", Change::Surfaces, [&](TTreatment& t) { t.SetSurfaces(surfaces); }},
      {"SpecialFillingInlay", Change::SpecialFillingInlay, [](TTreatment& t) { t.SetSpecialFillingInlay(sfResin); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before the item is added, so the count of one below also shows that adding an item
    // makes no report.
    reports.clear();
    TTreatment* item = add();
    c.set(*item);
    // ASSERT rather than EXPECT, because the next lines index reports[0] and must not run on an
    // empty vector.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].item, item);
    EXPECT_EQ(reports[0].kind, TTreatmentCollection::KindChanged);
    EXPECT_EQ(reports[0].changes, bits({c.kind}));
    c.set(*item);  // the same value again
    EXPECT_EQ(reports.size(), 1u);
  }
}

TEST_F(TreatmentsTest, ValuesAreComparedExactly) {
  TTreatment* item = add();
  // In binary floating point this sum is 0.30000000000000004, so it is a different value from the
  // 0.3 set next.
  item->SetFee(0.1 + 0.2);
  item->SetFee(0.3);  // differs in the last bit
  item->SetText(QStringLiteral("abc"));
  item->SetText(QStringLiteral("ABC"));
  // Two fee reports and two text reports. A comparison with a tolerance, or one that ignores case,
  // would swallow one of them.
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(TreatmentsTest, NestedUpdatesReportOnceWhenTheOutermostEnds) {
  TTreatment* item = add();
  item->SetTooth(11);
  reports.clear();
  item->BeginUpdate();
  item->SetFee(20);
  item->BeginUpdate();
  item->SetPatientFee(16);
  item->SetTooth(12);
  // Ends only the inner level. The changes gathered so far stay pending until the outer EndUpdate.
  item->EndUpdate();
  EXPECT_TRUE(reports.empty());
  item->EndUpdate();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].changes, bits({Change::Fee, Change::PatientFee, Change::Tooth}));
  // A collected report already sees the new tooth as the previous one.
  EXPECT_EQ(reports[0].previousTooth, 12);

  // An immediate report still sees the old one.
  reports.clear();
  item->SetTooth(13);
  ASSERT_EQ(reports.size(), 1u);
  // With no update open, the report goes out before the previous tooth moves on: the handler saw
  // 12, and the item answers 13 once SetTooth has returned.
  EXPECT_EQ(reports[0].previousTooth, 12);
  EXPECT_EQ(item->GetPreviousTooth(), 13);

  // An update with no change, and SetFees, which reports both fees at once.
  reports.clear();
  item->BeginUpdate();
  // The fee is already 20 from the update above, so nothing is collected and the closing EndUpdate
  // has nothing to report.
  item->SetFee(20);
  item->EndUpdate();
  EXPECT_TRUE(reports.empty());
  item->SetFees(1, 2);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].changes, bits({Change::Fee, Change::PatientFee}));
}

// Unlike SetStatus, which reports Change::Status, these two setters edit the status set silently,
// so a listener does not learn of the change from them.
TEST_F(TreatmentsTest, CompleteAndEstimateChangeTheStatusWithoutAReport) {
  TTreatment* item = add();
  item->SetComplete(true);
  item->SetEstimate(false);
  EXPECT_EQ(item->GetStatus(), TTreatmentStatus{TTreatmentState::tsComplete});
  EXPECT_TRUE(reports.empty());
}

TEST_F(TreatmentsTest, AFreedItemIsTakenOutFirstThenReportedDeleted) {
  TTreatment* first = add();
  add();
  // Shared ownership keeps the freed item alive, so the address in first still belongs to it when
  // the report is compared.
  const std::shared_ptr<TCollectionItem> kept = items.ItemPtr(0);
  items.FreeItem(0);
  ASSERT_EQ(reports.size(), 1u);
  // A deletion carries no change bits. The tooth is 0 because none was set, and the last field is
  // false because the item had already left the collection when the handler ran.
  EXPECT_EQ(reports[0], (Report{first, TTreatmentCollection::KindDeleted, 0, 0, false}));
  EXPECT_EQ(items.Count(), 1);
  // One item is left, so index 0 is the only valid one and 1 lies just past the end.
  EXPECT_THROW(items.FreeItem(1), EListError);
}

TEST_F(TreatmentsTest, FreeingTheCollectionReportsNothing) {
  // Declared outside the block, as the handler holds a reference to it and must still find it if
  // called while the collection is being destroyed.
  std::vector<Report> heard;
  std::shared_ptr<TCollectionItem> outside;
  {
    TTreatmentCollection doomed;
    doomed.SetOnChange([&](TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
      heard.push_back({&item, kind, changes.Bits(), 0, false});
    });
    doomed.Add();
    doomed.Add();
    outside = doomed.ItemPtr(0);
  }
  EXPECT_TRUE(heard.empty());
  // An item held from outside outlives its collection, in none.
  EXPECT_EQ(outside->GetCollection(), nullptr);
  static_cast<TTreatment&>(*outside).SetFee(5);  // reports nowhere
  EXPECT_TRUE(heard.empty());
}

TEST_F(TreatmentsTest, DatesBefore1950MoveACenturyOn) {
  TTreatment* item = add();
  item->SetDate(EncodeDate(1935, 6, 1));
  EXPECT_EQ(item->GetDate(), EncodeDate(2035, 6, 1));
  // The first day that is left alone; the shift applies only to dates before it.
  item->SetDate(EncodeDate(1950, 1, 1));
  EXPECT_EQ(item->GetDate(), EncodeDate(1950, 1, 1));
  // Zero is kept as it is, although as a day number it too lies before 1950.
  item->SetDate(0);
  EXPECT_EQ(item->GetDate(), 0);
}

TEST_F(TreatmentsTest, NhsCodes) {
  using TS = TTreatmentState;
  // The cases fix the rule: after leading blanks, the text must start with a run of exactly four
  // or six digits. "1411a" gives "1411", but "12345" is refused rather than cut to four. Fee type
  // 2 and free text are refused even with a good code, while an NHS adjustment is accepted with
  // fee type 2.
  struct Case {
    int32_t feeType;
    TTreatmentStatus status;
    const char* text;
    const char* code;  // nullptr: the error
  } cases[] = {
      {1, {TS::tsEstimate}, "0101 Examination", "0101"},
      {1, {TS::tsEstimate}, " 0101", "0101"},
      {1, {TS::tsEstimate}, "0101", "0101"},
      {1, {TS::tsEstimate}, "141101 ", "141101"},
      {1, {TS::tsEstimate}, "1411a", "1411"},
      {1, {TS::tsEstimate}, "12345", nullptr},
      {1, {TS::tsEstimate}, "1234567", nullptr},
      {1, {TS::tsEstimate}, "", nullptr},
      {1, {TS::tsEstimate}, "Exam 0101", nullptr},
      {1, {TS::tsFreeText}, "0101", nullptr},
      {2, {TS::tsEstimate}, "0101", nullptr},
      {2, {TS::tsNHSAdjustment}, "0101", "0101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TTreatment* item = add();
    item->SetFeeType(c.feeType);
    item->SetStatus(c.status);
    item->SetText(QString::fromLatin1(c.text));
    if (c.code) {
      EXPECT_EQ(item->GetNhsCode(), QString::fromLatin1(c.code));
      continue;
    }
    try {
      item->GetNhsCode();
      // Records a failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EArvaleError& e) {
      // The message quotes the whole text and is the same whether the digits, the fee type or the
      // free text state caused the refusal.
      EXPECT_EQ(e.message(), QStringLiteral("\"%1\" is not a valid NHS fee code").arg(QString::fromLatin1(c.text)));
    }
  }
}

TEST_F(TreatmentsTest, ItemTests) {
  using TS = TTreatmentState;
  TTreatment* item = add();
  EXPECT_TRUE(item->HasNoFeeType());
  EXPECT_TRUE(item->GetIsCoded());
  item->SetFeeType(1);
  item->SetStatus({TS::tsComplete});
  item->SetText(QStringLiteral("0111"));
  EXPECT_TRUE(item->IsNhsItem());
  EXPECT_TRUE(item->IsCompleted0101Or0111());
  EXPECT_FALSE(item->InPart(0));
  EXPECT_TRUE(item->InPart(1));
  // The text is compared whole here: a trailing blank is enough to fail, whereas GetNhsCode
  // accepts "141101 ".
  item->SetText(QStringLiteral("0111 "));
  EXPECT_FALSE(item->IsCompleted0101Or0111());
  item->SetStatus({TS::tsComplete, TS::tsFreeText});
  EXPECT_FALSE(item->IsNhsItem());
  EXPECT_FALSE(item->GetIsCoded());
  // The adjustment state outweighs free text, which alone made the item non-NHS just above.
  item->SetStatus({TS::tsComplete, TS::tsFreeText, TS::tsNHSAdjustment});
  EXPECT_TRUE(item->IsNhsItem());
  EXPECT_TRUE(item->IsNhsAdjustment());
}

TEST_F(TreatmentsTest, TheFeeScaleIsTheOneInForceAtTheCoursesDate) {
  // A copy of the shared pointer, not a reference, so it still holds the earlier manager after the
  // global one is replaced.
  auto saved = FeeScalesManager();
  auto fake = std::make_shared<testsupport::FakeFeeScales>();
  auto april = std::make_shared<TFeeScale2>();
  fake->scales[EncodeDate(2024, 4, 1)] = april;
  FeeScalesManager() = fake;

  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2024, 5, 2));
  const std::shared_ptr<TTreatment> item = course->NewTreatment();
  item->SetDate(EncodeDate(2023, 1, 1));  // the item's own date does not count
  EXPECT_EQ(item->GetFeeScale(), april);
  // Exactly one lookup was made, with the course's date. The scale starting on 1 April 2024 is the
  // one in force on 2 May.
  EXPECT_EQ(fake->asked, std::vector<TDateTime>{EncodeDate(2024, 5, 2)});

  // One day before the only scale starts, so none is in force and the lookup ends in an error
  // naming this date.
  course->SetDate(EncodeDate(2024, 3, 31));
  try {
    item->GetFeeScale();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("No fee scale available for date 31-Mar-2024: fee scales are kept in Manage > Old NHS / private fee scales..."));
  }
  // The manager is shared by the whole process, so it is put back for later tests. The checks
  // above record a mismatch and carry on, so they still reach this line.
  FeeScalesManager() = saved;
}

}  // namespace
