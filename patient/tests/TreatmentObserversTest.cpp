// The treatment filler and the treatment grid observer on a real course (the tests'
// stored container of courses) priced from a fee scale through a fake fee-scales
// manager, with the staff list and fee-type names of a fake mediator.

#include "model/FeeScales2.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/testsupport/CoursePricingTest.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/TestCourses.h"
#include "patient/TreatmentObservers.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "ui/StringGrid.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TS = TTreatmentState;
using TC = TTreatmentChange;
using Col = TTreatmentGridObserver::Column;

// Priced from the fee scale, not the calculator.
const TDateTime CourseDay = EncodeDate(2018, 6, 30);

// Records the change bits of every item notification (kind, bits).
class ChangeRecorder : public ITreatmentObserver {
public:
  std::vector<std::pair<int, uint32_t>> calls;
  void TreatmentChanged(ITreatmentCourse&, TTreatment&, uint8_t kind, TTreatmentChanges changes) override {
    calls.emplace_back(kind, changes.Bits());
  }
  void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
};

class TreatmentObserversTest : public testsupport::TCoursePricingTest {
protected:
  void SetUp() override {
    TCoursePricingTest::SetUp();
    RegisterTestCourses();
    auto scale = std::make_shared<TFeeScale2>();
    scale->LoadFromLines(TStringList(QStringList{
                             "1/4/2018,384.30,5000", "", "",
                             "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00",
                             "Fillings,FILL,Amalgam filling,1401,45.20,36.16,60.00,60.00",
                         }),
                         false);
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    m_previousScales = FeeScalesManager();
    FeeScalesManager() = scales;
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = 7;
    dentist->Name = QStringLiteral("Morag Bell");
    auto* nameless = mediator->staff->NewHygienist();
    nameless->ID = 8;
    m_previousMediator = SetMediator(mediator);

    course = container->NewCourse(1);
    course->SetDate(CourseDay);
    grid.SetRowCount(2);
  }
  void TearDown() override {
    if (course) {
      course->RemoveObserver(gridObserver);
      course->RemoveObserver(filler);
    }
    SetMediator(m_previousMediator);
    FeeScalesManager() = m_previousScales;
    TCoursePricingTest::TearDown();
  }

  // A new item through the course, then its fee type, code and further status.
  std::shared_ptr<TTreatment> item(int32_t feeType, const QString& code, TTreatmentStatus status = {TS::tsEstimate}) {
    auto i = course->NewTreatment();
    i->BeginUpdate();
    i->SetFeeType(feeType);
    i->SetStatus(status);
    i->SetText(code);
    i->EndUpdate();
    return i;
  }
  std::vector<QString> row(int r) const {
    std::vector<QString> cells;
    for (int c = 0; c < grid.ColCount(); ++c) cells.push_back(grid.Cell(c, r));
    return cells;
  }

  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<TTestCourses> container = std::make_shared<TTestCourses>();
  TTreatmentCourse* course = nullptr;
  TStringGrid grid{TTreatmentGridObserver::ColumnCount, 2};
  std::shared_ptr<TTreatmentGridObserver> gridObserver = std::make_shared<TTreatmentGridObserver>(grid);
  std::shared_ptr<TTreatmentFiller> filler = std::make_shared<TTreatmentFiller>();

private:
  std::shared_ptr<IFeeScalesManager> m_previousScales;
  std::shared_ptr<IMediator> m_previousMediator;
};

// ---------------------------------------------------------------------------------
// The filler

TEST_F(TreatmentObserversTest, TheFillerPricesCodeFeeTypeAndStatusChangesOnlyWhileAttached) {
  auto exam = item(1, "0101");
  EXPECT_EQ(exam->GetFee(), 0);  // not attached yet
  course->AddObserver(filler);
  EXPECT_TRUE(filler->HasService());
  auto recorder = std::make_shared<ChangeRecorder>();
  course->AddObserver(recorder);

  // A code: the filler's one notification, both fees in it, reaches the observers
  // listed after the filler before the code's own does; nothing after them.
  exam->SetText(QStringLiteral("1401"));
  EXPECT_DOUBLE_EQ(exam->GetFee(), 45.20);
  EXPECT_DOUBLE_EQ(exam->GetPatientFee(), 36.16);
  const uint32_t fees = (1u << int(TC::Fee)) | (1u << int(TC::PatientFee));
  EXPECT_EQ(recorder->calls, (std::vector<std::pair<int, uint32_t>>{{1, fees}, {1, 1u << int(TC::Text)}}));

  // The fee type and the status price too, the fee type's own fees.
  exam->SetFeeType(2);
  EXPECT_DOUBLE_EQ(exam->GetFee(), 60.00);
  exam->SetFees(1, 1);
  exam->SetStatus({TS::tsEstimate, TS::tsComplete});
  EXPECT_DOUBLE_EQ(exam->GetFee(), 60.00);

  // Fees set by hand are kept: SetFees carries neither code, fee type nor status.
  exam->SetFees(5, 4);
  EXPECT_DOUBLE_EQ(exam->GetFee(), 5);
  EXPECT_DOUBLE_EQ(exam->GetPatientFee(), 4);

  // Free text is never priced, whatever changes.
  auto note = item(1, "Sensitive to cold", {TS::tsFreeText});
  for (auto change : {+[](TTreatment& i) { i.SetText(QStringLiteral("0101")); },
                      +[](TTreatment& i) { i.SetFeeType(2); },
                      +[](TTreatment& i) { i.SetStatus({TS::tsFreeText, TS::tsComplete}); }}) {
    change(*note);
    EXPECT_EQ(note->GetFee(), 0);
  }

  // Detached, it prices nothing more.
  course->RemoveObserver(filler);
  EXPECT_FALSE(filler->HasService());
  exam->SetText(QStringLiteral("0101"));
  EXPECT_DOUBLE_EQ(exam->GetFee(), 5);
  course->RemoveObserver(recorder);
}

// ---------------------------------------------------------------------------------
// The grid observer: rows

TEST_F(TreatmentObserversTest, BaselineItemsGetARowOnlyWhenAllItemsAreShownOrOnceTheyArePriced) {
  course->AddObserver(filler);
  course->AddObserver(gridObserver);
  EXPECT_FALSE(gridObserver->GetShowAllItems());

  // A new item of a course whose default fee type is 0: its one notice makes no row.
  course->SetDefaultFeeType(0);
  auto baseline = course->NewTreatment();
  EXPECT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Object(1), nullptr);
  baseline->SetText(QStringLiteral("0101"));
  EXPECT_EQ(grid.Object(1), nullptr);

  // Given a fee type it gets a row, written by the updaters of what changed.
  // The filler prices it first: the row is made by the fees' notice.
  baseline->SetFeeType(1);
  EXPECT_EQ(grid.Object(1), baseline.get());
  EXPECT_EQ(grid.Cell(Col::ColFeeType, 1), "NHS");
  EXPECT_EQ(grid.Cell(Col::ColFee, 1), "23.80");
  EXPECT_EQ(grid.Cell(Col::ColPatientFee, 1), "19.04");
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "");
  baseline->SetText(QStringLiteral("1401"));
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "1401");
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "Amalgam filling");
  EXPECT_EQ(grid.Cell(Col::ColFee, 1), "45.20");

  // Showing all items: the next baseline item has a row at once, named "Baseline" by
  // the updater, though its cell text is empty.
  gridObserver->SetShowAllItems(true);
  course->SetDefaultStaffID(7);
  auto shown = course->NewTreatment();
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.Object(2), shown.get());
  EXPECT_EQ(grid.Cell(Col::ColFeeType, 2), "Baseline");
  EXPECT_EQ(grid.Cell(Col::ColStaff, 2), "Morag Bell");
  QString text;
  gridObserver->GetCellText(*shown, Col::ColFeeType, text);
  EXPECT_EQ(text, "");
}

TEST_F(TreatmentObserversTest, RowsAreFoundAfterSkippedBaselineRowsAndDeletedRowsMoveUp) {
  course->SetDefaultFeeType(0);
  auto skipped = item(0, "0101");
  course->AddObserver(gridObserver);
  auto exam = item(1, "0101");
  auto filling = item(1, "1401");
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.Object(1), exam.get());  // index 1, row 1: the slow search finds it
  EXPECT_EQ(grid.Object(2), filling.get());

  exam->SetTooth(16);
  filling->SetTooth(26);
  EXPECT_EQ(grid.Cell(Col::ColTooth, 1), "UR6");
  EXPECT_EQ(grid.Cell(Col::ColTooth, 2), "UL6");

  // The rows below a deleted one move up with their objects; the last row goes.
  QSignalSpy rowsGone(&grid, &TStringGrid::RowCountChanged);
  course->DeleteTreatment(1);
  ASSERT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Object(1), filling.get());
  EXPECT_EQ(grid.Cell(Col::ColTooth, 1), "UL6");
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "1401");
  EXPECT_EQ(rowsGone.count(), 1);

  // A deleted item without a row leaves the grid alone.
  course->DeleteTreatment(0);
  EXPECT_EQ(grid.Object(1), filling.get());

  // The only item deleted: the header and one empty row stay.
  course->DeleteTreatment(0);
  ASSERT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Object(1), nullptr);
  EXPECT_EQ(row(1), std::vector<QString>(12));
}

TEST_F(TreatmentObserversTest, AStatusChangeRewritesTheTextColumnsAndRepaintsTheMarks) {
  course->AddObserver(gridObserver);
  auto exam = item(1, "0101");
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "0101");
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "Examination");

  QSignalSpy invalidated(&grid, &TStringGrid::CellInvalidated);
  exam->SetStatus({TS::tsEstimate, TS::tsFreeText});
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "");
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "0101");
  ASSERT_EQ(invalidated.count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(invalidated[i][0].toInt(), Col::ColBaseline + i);
    EXPECT_EQ(invalidated[i][1].toInt(), 1);
  }

  // A free replacement's description is marked.
  exam->SetStatus({TS::tsEstimate, TS::tsFreeReplacement});
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "0101");
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "*FR: Examination");
}

TEST_F(TreatmentObserversTest, TheCellBeingEditedIsNeverWritten) {
  course->AddObserver(gridObserver);
  auto exam = item(1, "0101");
  grid.SetCurrentCell(Col::ColCode, 1);
  grid.SetEditorMode(true);
  exam->SetText(QStringLiteral("1401"));
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "0101");
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "Amalgam filling");
  grid.SetEditorMode(false);
  exam->SetText(QStringLiteral("0101"));
  EXPECT_EQ(grid.Cell(Col::ColCode, 1), "0101");
}

// ---------------------------------------------------------------------------------
// The grid observer: cells

TEST_F(TreatmentObserversTest, AnUnknownStaffMemberShowsItsNumberAndTheFillGoesOn) {
  course->AddObserver(gridObserver);
  const struct {
    int32_t staffID;
    const char* shown;
  } cases[] = {
      {7, "Morag Bell"},  // a named member
      {8, "8"},           // a member without a name
      {99, "*99"},        // imported items, replaced staff lists
      {0, "???"},
  };
  std::vector<std::shared_ptr<TTreatment>> items;
  for (const auto& c : cases) {
    auto i = item(1, "0101");
    i->SetStaffID(1234);
    i->SetStaffID(c.staffID);
    items.push_back(i);
  }
  ASSERT_EQ(grid.RowCount(), 5);
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].staffID);
    EXPECT_EQ(grid.Cell(Col::ColStaff, int(n) + 1), cases[n].shown);
    QString text;
    gridObserver->GetCellText(*items[n], Col::ColStaff, text);
    EXPECT_EQ(text, cases[n].shown);
    EXPECT_EQ(grid.Cell(Col::ColDescription, int(n) + 1), "Examination");
  }
}

TEST_F(TreatmentObserversTest, CellTextsOfStoredItemsIncludingOddOnes) {
  course->AddObserver(gridObserver);
  auto i = item(1, "1401", {TS::tsEstimate, TS::tsFreeReplacement});
  i->SetDate(EncodeDate(2024, 3, 5));
  i->SetFees(45.2, 36.16);
  i->SetTooth(36);
  i->SetSurfaces(TSurfaces{sfMedial, sfOcclusal});
  const struct {
    int column;
    const char* text;
  } cases[] = {
      {Col::ColDate, "05/03/2024"}, {Col::ColStaff, "???"}, {Col::ColBaseline, ""}, {Col::ColEstimate, ""},
      {Col::ColComplete, ""}, {Col::ColFeeType, "NHS"}, {Col::ColCode, "1401"}, {Col::ColTooth, "LL6"},
      {Col::ColSurfaces, ""}, {Col::ColDescription, "*FR: Amalgam filling"}, {Col::ColFee, "45.20"},
      {Col::ColPatientFee, "36.16"}, {12, ""}, {-1, ""},
  };
  for (const auto& c : cases) {
    QString text = QStringLiteral("stale");
    gridObserver->GetCellText(*i, c.column, text);
    EXPECT_EQ(text, c.text) << "column " << c.column;
  }
  EXPECT_EQ(grid.Cell(Col::ColSurfaces, 1), "MO");
  EXPECT_EQ(grid.Cell(Col::ColDate, 1), "05/03/2024");

  // Stored values no list knows: a fee type beyond the names, teeth 0 and invalid.
  const struct {
    int32_t feeType, tooth;
    const char* feeTypeText;
    const char* toothText;
  } odd[] = {{9, 0, "Baseline", ""}, {-3, 99, "Baseline", ""}, {2, 19, "Private", "UR9"}};
  for (const auto& o : odd) {
    i->SetFeeType(o.feeType);
    i->SetTooth(o.tooth);
    EXPECT_EQ(grid.Cell(Col::ColFeeType, 1), o.feeTypeText) << o.feeType;
    EXPECT_EQ(grid.Cell(Col::ColTooth, 1), o.toothText) << o.tooth;
    QString text;
    gridObserver->GetCellText(*i, Col::ColTooth, text);
    EXPECT_EQ(text, o.toothText);
  }
  // No date: empty, not the first day of the calendar.
  i->SetDate(0);
  EXPECT_EQ(grid.Cell(Col::ColDate, 1), "");
}

TEST_F(TreatmentObserversTest, TypedTextIsReadIntoTheItemOrRefusedLeavingItUnchanged) {
  course->AddObserver(gridObserver);
  auto i = item(1, "0101");
  i->SetFees(3, 2);
  const TDateTime day = EncodeDate(2024, 3, 5);
  const struct {
    int column;
    const char* text;
    std::function<bool(const TTreatment&)> check;
  } cases[] = {
      {Col::ColDate, "5/3/2024", [=](const TTreatment& t) { return t.GetDate() == day; }},
      {Col::ColDate, " ", [](const TTreatment& t) { return t.GetDate() == 0; }},
      {Col::ColFeeType, "private", [](const TTreatment& t) { return t.GetFeeType() == 2; }},
      {Col::ColTooth, "ur6", [](const TTreatment& t) { return t.GetTooth() == 16; }},
      {Col::ColTooth, "UX9", [](const TTreatment& t) { return t.GetTooth() == 0; }},
      {Col::ColSurfaces, "mod",
       [](const TTreatment& t) {
         return t.GetSurfaces() == TSurfaces{sfMedial, sfOcclusal, sfDistal};
       }},
      {Col::ColFee, "12.5", [](const TTreatment& t) { return t.GetFee() == 12.5; }},
      {Col::ColPatientFee, "", [](const TTreatment& t) { return t.GetPatientFee() == 0; }},
      {Col::ColDescription, "Sensitive",
       [](const TTreatment& t) { return t.GetText() == "Sensitive" && t.GetStatus().Contains(TS::tsFreeText); }},
      {Col::ColStaff, "Morag Bell", [](const TTreatment& t) { return t.GetStaffID() == 0; }},
  };
  for (const auto& c : cases) {
    gridObserver->SetCellText(*i, c.column, c.text, 1);
    EXPECT_TRUE(c.check(*i)) << "column " << c.column << " \"" << c.text << '"';
  }

  // Dates and numbers that do not read raise the conversion error; nothing changes.
  i->SetDate(day);
  i->SetFees(3, 2);
  const struct {
    int column;
    const char* text;
  } bad[] = {{Col::ColDate, "31/02/2024"}, {Col::ColDate, "tomorrow"}, {Col::ColFee, "1,5"},
             {Col::ColFee, "nan"}, {Col::ColPatientFee, "inf"}, {Col::ColPatientFee, "£3"}};
  for (const auto& b : bad) {
    EXPECT_THROW(gridObserver->SetCellText(*i, b.column, b.text, 1), EConvertError) << b.text;
    EXPECT_EQ(i->GetDate(), day);
    EXPECT_EQ(i->GetFee(), 3);
    EXPECT_EQ(i->GetPatientFee(), 2);
  }
}

TEST_F(TreatmentObserversTest, ACodeTypedIntoColumn6PricesTheRowFeeThenPatientFee) {
  course->AddObserver(gridObserver);
  auto note = item(1, "Sensitive", {TS::tsFreeText, TS::tsEstimate});
  auto recorder = std::make_shared<ChangeRecorder>();
  course->AddObserver(recorder);
  testsupport::DebugLogCapture log;

  grid.SetCurrentCell(Col::ColCode, 1);
  grid.SetEditorMode(true);
  gridObserver->SetCellText(*note, Col::ColCode, QStringLiteral("1401"), 1);
  EXPECT_FALSE(note->GetStatus().Contains(TS::tsFreeText));
  EXPECT_EQ(note->GetText(), "1401");
  EXPECT_DOUBLE_EQ(note->GetFee(), 45.20);
  EXPECT_DOUBLE_EQ(note->GetPatientFee(), 36.16);
  EXPECT_EQ(grid.Cell(Col::ColDescription, 1), "Amalgam filling");
  EXPECT_EQ(grid.Cell(Col::ColFee, 1), "45.20");

  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, csmPricing);
  EXPECT_EQ(lines[0].second, "Setting prices for row 1 to dentist 45.20, patient 36.16");
  const uint32_t fee = 1u << int(TC::Fee), patientFee = 1u << int(TC::PatientFee);
  ASSERT_GE(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[recorder->calls.size() - 2].second, fee);
  EXPECT_EQ(recorder->calls.back().second, patientFee);
  course->RemoveObserver(recorder);
}

// A code typed over free text while the pricing raises (no fee scale for the course's
// date): the item ends as the code, unpriced; never a coded item whose code is the old
// free text.
TEST_F(TreatmentObserversTest, ACodeTypedOverFreeTextWhilePricingFailsReplacesTheText) {
  auto note = item(1, "Sensitive", {TS::tsFreeText, TS::tsEstimate});
  course->SetDate(EncodeDate(2017, 1, 1));
  course->AddObserver(filler);
  course->AddObserver(gridObserver);
  grid.SetObject(1, note.get());

  EXPECT_THROW(gridObserver->SetCellText(*note, Col::ColCode, QStringLiteral("1401"), 1), EArvaleError);
  EXPECT_FALSE(note->GetStatus().Contains(TS::tsFreeText));
  EXPECT_EQ(note->GetText(), "1401");
  EXPECT_EQ(note->GetFee(), 0);
  EXPECT_EQ(note->GetPatientFee(), 0);
}

}  // namespace
