// The appointment history page over a real practice data file: rows newest first
// with their texts and status images, rows that fail on their own, each row read
// once, and Goto taking the main window to the appointment and closing the patient
// window as OK does.

#include "PatientPagesTestSupport.h"

#include "model/Appointments.h"
#include "patient/ApptHistoryFrm.h"
#include "patient/DentalPatientFrm.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

using pagestest::PracticeTest;

// The mediator's appointment text, recording whether sensitive categories were asked for.
class TTextMediator : public testsupport::TFakeMediator {
public:
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment, bool showSensitive) override {
    sensitiveAsked << showSensitive;
    if (appointment->CategoryCount() == 0) return appointment->GetNotes().trimmed();
    return Format(u"%s (category %d)", {appointment->GetNotes().trimmed(), int(appointment->GetCategory(0))});
  }
  QList<bool> sensitiveAsked;
};

class ApptHistoryPageTest : public PracticeTest {
protected:
  void SetUp() override {
    auto text = std::make_shared<TTextMediator>();
    textMediator = text.get();
    mediator = text;
    PracticeTest::SetUp();
  }
  int32_t storeAppointment(int32_t patientID, TDateTime when, int32_t staffID, const QString& notes = {},
                           int status = 0, uint8_t category = 0) {
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetPatientID(patientID);
    appointment->SetDateTime(when);
    appointment->SetDuration(EncodeTime(0, 15, 0, 0));
    appointment->SetStaffID(uint8_t(staffID));
    appointment->SetNotes(notes);
    appointment->SetStatus(TAppointmentStatus(status));
    if (category) appointment->AddCategory(category);
    server->Save(appointment, false);
    return appointment->GetID();
  }
  std::unique_ptr<TApptHistoryForm> pageOver(const std::shared_ptr<IPatientBundle>& bundle) {
    std::unique_ptr<TApptHistoryForm> page(TPatientTabForm::CreateTabForm<TApptHistoryForm>(nullptr, nullptr));
    page->SetBundle(bundle);
    return page;
  }
  static QStringList texts(const TApptHistoryRow& row) { return QStringList{row.Caption} + row.SubItems; }

  // Four appointments over two years for "Stewart": one with a member who left, one
  // checked out with notes and a category, one deleted once the list was read.
  void storeFour() {
    patientID = storePatient(QStringLiteral("Stewart"));
    first = storeAppointment(patientID, EncodeDate(2023, 2, 6) + EncodeTime(9, 0, 0, 0), 1);
    departed = storeAppointment(patientID, EncodeDate(2023, 11, 20) + EncodeTime(14, 15, 0, 0), DepartedID,
                                QStringLiteral("  Scale  "), int(TAppointmentStatus::asFailed));
    noted = storeAppointment(patientID, EncodeDate(2024, 3, 1) + EncodeTime(16, 45, 0, 0), 2,
                             QStringLiteral("Check filling"), int(TAppointmentStatus::asCheckedOut), 5);
    deleted = storeAppointment(patientID, EncodeDate(2024, 9, 12) + EncodeTime(8, 30, 0, 0), 4);
    storeAppointment(storePatient(QStringLiteral("Other")), EncodeDate(2024, 1, 1), 1);  // not theirs
  }

  TTextMediator* textMediator = nullptr;
  int32_t patientID = 0, first = 0, departed = 0, noted = 0, deleted = 0;
};

TEST_F(ApptHistoryPageTest, RowsRunNewestFirstWithTheirTextsAndEachRowFailsOnItsOwn) {
  storeFour();
  auto page = pageOver(bundleOf(patientID));
  server->Delete(deleted);  // after the list was read

  TApptHistoryModel& rows = page->Rows();
  ASSERT_EQ(rows.rowCount(), 4);
  EXPECT_EQ(rows.headerData(0, Qt::Horizontal, Qt::DisplayRole), "Date");
  EXPECT_EQ(rows.headerData(3, Qt::Horizontal, Qt::DisplayRole), "Notes");
  const struct {
    QStringList texts;
    int image;
  } expected[] = {
      {{QStringLiteral("Appt %1 not found").arg(deleted)}, -1},
      {{"01-Mar-2024", "04:45 pm", "Hugh Gene", "Check filling (category 5)"}, int(TAppointmentStatus::asCheckedOut)},
      {{"20-Nov-2023", "02:15 pm", "No staff #9", "Scale"}, int(TAppointmentStatus::asFailed)},
      {{"06-Feb-2023", "09:00 am", "Alice Dent", ""}, int(TAppointmentStatus::asNormal)},
  };
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(texts(page->ApptHistoryListViewData(row)), expected[row].texts) << row;
    EXPECT_EQ(page->ApptHistoryListViewData(row).ImageIndex, expected[row].image) << row;
    EXPECT_EQ(rows.data(rows.index(row, 0), Qt::DisplayRole).toString(), expected[row].texts[0]) << row;
    EXPECT_EQ(rows.data(rows.index(row, 0), Qt::DecorationRole).isNull(), expected[row].image < 0) << row;
  }
  EXPECT_EQ(textMediator->sensitiveAsked, (QList<bool>{true, true, true}));
  EXPECT_EQ(TApptHistoryModel::ApptImages().size(), 5);
  // Shown again: nothing read again.
  EXPECT_EQ(rows.RowsRead(), 4);
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) rows.data(rows.index(row, column), Qt::DisplayRole);
  EXPECT_EQ(rows.RowsRead(), 4);
}

// Another desk moves one of the listed appointments: told of it, the page reads its
// list afresh; a change of an object it does not list reads nothing.
TEST_F(ApptHistoryPageTest, AListedAppointmentChangedElsewhereIsReadAfresh) {
  patientID = storePatient(QStringLiteral("Stewart"));
  const int32_t id = storeAppointment(patientID, EncodeDate(2024, 3, 1) + EncodeTime(9, 0, 0, 0), 1);
  auto page = pageOver(bundleOf(patientID));
  ASSERT_EQ(page->Rows().rowCount(), 1);
  EXPECT_EQ(texts(page->ApptHistoryListViewData(0)).value(1), "09:00 am");

  auto moved = std::dynamic_pointer_cast<TAppointment>(server->Get(id));
  moved->SetDateTime(EncodeDate(2024, 3, 1) + EncodeTime(14, 30, 0, 0));
  server->Save(moved, false);
  page->StoredObjectChanged(id + 1000);
  EXPECT_EQ(page->Rows().RowsRead(), 1);
  EXPECT_EQ(texts(page->ApptHistoryListViewData(0)).value(1), "09:00 am");
  page->StoredObjectChanged(id);
  EXPECT_EQ(texts(page->ApptHistoryListViewData(0)).value(1), "02:30 pm");
}

TEST_F(ApptHistoryPageTest, AnObjectOfAnotherClassAtAnIDAndAnAppointmentWithoutStaffShowInTheirRow) {
  patientID = storePatient(QStringLiteral("Stewart"));
  const int32_t noStaff = storeAppointment(patientID, EncodeDate(2024, 5, 2) + EncodeTime(10, 0, 0, 0), 0, {},
                                           int(TAppointmentStatus::asCancelled));
  const int32_t other = storePatient(QStringLiteral("Not an appointment"));
  TApptHistoryModel rows;
  rows.SetIDs({other, noStaff});
  // Row 0 is the last ID.
  EXPECT_EQ(texts(rows.Row(0)), (QStringList{"02-May-2024", "10:00 am", "No staff #0", ""}));
  EXPECT_EQ(rows.Row(0).ImageIndex, int(TAppointmentStatus::asCancelled));
  EXPECT_EQ(texts(rows.Row(1)), QStringList{"Interface not supported"});
  EXPECT_TRUE(rows.data(rows.index(1, 0), Qt::DecorationRole).isNull());
}

TEST_F(ApptHistoryPageTest, ANewPatientOrNoPatientShowsAnEmptyList) {
  storeFour();
  auto page = pageOver(bundleOf(patientID));
  ASSERT_EQ(page->Rows().rowCount(), 4);
  for (const int32_t id : {0, -1}) {
    auto bundle = std::make_shared<TDentalPatientBundle>();
    if (id == 0) bundle->LoadPatient(0);
    page->SetBundle(bundle);
    EXPECT_EQ(page->Rows().rowCount(), 0) << id;
  }
}

class ApptHistoryGotoTest : public ApptHistoryPageTest {
protected:
  void SetUp() override {
    ApptHistoryPageTest::SetUp();
    RegisterApptHistoryTab(*tabs);
    storeFour();
  }
  // A patient window on the history page, the main window at 1 Jan 2020 with member
  // 99; selects the row once the window is up and runs `go` there. Answers the
  // window's result (a window left open is closed without OK).
  int gotoRow(int row, const std::function<void(TApptHistoryForm&)>& go) {
    state->date = EncodeDate(2020, 1, 1);
    state->staffID = 99;
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetApplicationState(state);
    form->SetPatientID(patientID);
    form->ShowTab(TApptHistoryForm::Caption);
    return showAnd(*form, [&] {
      auto* page = dynamic_cast<TApptHistoryForm*>(form->TabFormOf(TApptHistoryForm::Caption));
      ASSERT_NE(page, nullptr);
      form->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
      QTreeView* list = page->ApptHistoryListView();
      EXPECT_FALSE(page->GotoAction()->isEnabled());
      EXPECT_FALSE(page->GotoButton()->isEnabled());
      list->setFocus();
      list->setCurrentIndex(page->Rows().index(row, 0));
      EXPECT_TRUE(page->GotoAction()->isEnabled());
      EXPECT_TRUE(page->GotoButton()->isEnabled());
      go(*page);
    });
  }
  int32_t revision(int32_t id) { return server->Get(id)->GetRevision(); }

  std::shared_ptr<pagestest::TTestApplicationState> state = std::make_shared<pagestest::TTestApplicationState>();
};

TEST_F(ApptHistoryGotoTest, GotoMovesTheBookToTheAppointmentAndItsMemberAndClosesTheWindowAsOK) {
  ASSERT_EQ(tabs->Items(0).Caption, "Appointments");
  storeAppointment(patientID, EncodeDate(2025, 1, 7) + EncodeTime(11, 0, 0, 0), 0);  // row 0, no member
  const auto clickButton = [](TApptHistoryForm& page) { page.GotoButton()->click(); };
  const auto pressEnter = [](TApptHistoryForm& page) {
    // Down then Up: the arrows move the selection.
    QTest::keyClick(page.ApptHistoryListView(), Qt::Key_Down);
    QTest::keyClick(page.ApptHistoryListView(), Qt::Key_Up);
    QTest::keyClick(page.ApptHistoryListView(), Qt::Key_Return);
  };
  const auto doubleClick = [](TApptHistoryForm& page) {
    QTreeView* list = page.ApptHistoryListView();
    list->scrollTo(list->currentIndex());
    const QPoint cell = list->visualRect(list->currentIndex()).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
  };
  const auto accelerator = [](TApptHistoryForm& page) {
    QWidget* window = page.window();
    QTest::keyClick(window, Qt::Key_G, Qt::AltModifier);
    // A mnemonic presses the button as a click does, a moment later.
    EXPECT_TRUE(QTest::qWaitFor([window] { return !window->isVisible(); }, 60000));
  };
  const struct {
    const char* how;
    int row;
    std::function<void(TApptHistoryForm&)> go;
    TDateTime date;
    int32_t staffID;
  } cases[] = {
      {"button", 2, clickButton, EncodeDate(2024, 3, 1) + EncodeTime(16, 45, 0, 0), 2},
      {"enter", 0, pressEnter, EncodeDate(2025, 1, 7) + EncodeTime(11, 0, 0, 0), 99},
      {"double click", 4, doubleClick, EncodeDate(2023, 2, 6) + EncodeTime(9, 0, 0, 0), 1},
      {"Alt+G", 3, accelerator, EncodeDate(2023, 11, 20) + EncodeTime(14, 15, 0, 0), DepartedID},
  };
  for (const auto& c : cases) {
    const int32_t before = revision(patientID);
    EXPECT_EQ(gotoRow(c.row, c.go), TPatientForm::mrOk) << c.how;
    EXPECT_EQ(state->date, c.date) << c.how;
    EXPECT_EQ(state->staffID, c.staffID) << c.how;
    EXPECT_EQ(revision(patientID), before + 1) << c.how;  // the window saved, once
  }
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

TEST_F(ApptHistoryGotoTest, GotoOnAnAppointmentDeletedSinceTheListWasReadChangesNothing) {
  const int32_t before = revision(patientID);
  const int result = gotoRow(0, [&](TApptHistoryForm& page) {
    // The row was read when the list showed it, and is kept.
    EXPECT_EQ(page.ApptHistoryListViewData(0).Caption, "12-Sep-2024");
    server->Delete(deleted);
    page.GotoAction()->trigger();
  });
  EXPECT_NE(result, TPatientForm::mrOk);
  EXPECT_EQ(handled, QStringList{QStringLiteral("Object %1 does not exist").arg(deleted)});
  EXPECT_EQ(state->date, EncodeDate(2020, 1, 1));
  EXPECT_EQ(state->staffID, 99);
  EXPECT_EQ(revision(patientID), before);
}

}  // namespace
