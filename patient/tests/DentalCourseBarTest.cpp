// The dental patient window's course bar, driven offscreen over a real practice data
// file with a fixed clock, a stored legacy fee scale and a spy course page: new and
// complete course, the recall dates, switching courses, the bar's texts.

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/PatientFormBridge.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A course page that records what the window does to it, into a shared call list.
class TSpyCoursePage : public TTreatmentTabForm {
public:
  using TTreatmentTabForm::TTreatmentTabForm;
  // Static because the tab registry's maker builds the pages, so a test cannot hand the list to
  // their constructor. SetUp points it at the fixture's list; while it is null nothing is
  // recorded.
  static inline std::vector<QString>* calls = nullptr;
  // Recorded before the base class acts, so the list shows the order in which the window told the
  // pages, whatever the base then does.
  void DetachCourse() override {
    record(QStringLiteral("detach"));
    TTreatmentTabForm::DetachCourse();
  }
  // This hook and ChangesSaved only record and do not call the base, unlike DetachCourse and
  // CourseChanged, which pass the call on so that the page really changes course.
  void StoreChanges() override { record(QStringLiteral("store")); }
  void ChangesSaved() override { record(QStringLiteral("saved")); }
  // Item changes are counted apart from the call list, so that an exact comparison of the list is
  // not upset by how often an item reports itself.
  int itemChanges = 0;

protected:
  // Course() already gives the new course here, so the entry carries its ID, or 0 when the page is
  // left without one.
  void CourseChanged() override {
    record(QStringLiteral("course %1").arg(Course() ? Course()->GetID() : 0));
    TTreatmentTabForm::CourseChanged();
  }
  void TreatmentItemChanged(TTreatmentObserver&, TTreatment&, uint8_t, TTreatmentChanges) override { ++itemChanges; }

private:
  // The tab's caption goes in front because both spy pages write to one list; that is how tests
  // can see the order between pages as well as within one.
  void record(const QString& what) {
    if (calls) calls->push_back(TabInfo()->Caption + QStringLiteral(": ") + what);
  }
};

// Raises when told that the recall date changed.
class TRaisingPatientObserver : public IDentalPatientObserver {
public:
  // Kind 0 alone raises, so other news about the patient passes quietly and the failure comes
  // exactly at the recall date step.
  void PatientChanged(const std::shared_ptr<IDentalPatient>&, std::uint8_t kind) override {
    if (kind == 0) throw EArvaleError(QStringLiteral("recall list is locked"));
  }
};

// A whole date without a time. Results such as a completion date are compared with it exactly,
// although the fixture's clock stands later in the day.
const TDateTime Today = EncodeDate(2018, 6, 12);

// The window reads its fee scales, rules, staff, tabs and data server from process-wide places.
// SetUp puts test objects there and keeps the earlier ones in the previous... members, and
// TearDown puts those back, so a global that is newly replaced here needs both halves.
class DentalCourseBarTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    RegisterPatientFormMaker();

    // The scale starts on 1 April 2018: a course of 20 April finds it, one of 5 March finds none,
    // and the tests for a refused course rest on that. Both item rows cost 23.80, so 17 of either
    // code come to 404.60, and a different result for the two codes cannot come from the price.
    auto scale = std::make_shared<TFeeScale2>();
    // Header: the date, the patient's maximum charge, the prior-approval limit.
    scale->LoadFromLines(TStringList(QStringList{"1/4/2018,384.30,390.00", "", "",
                                                 "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00",
                                                 "Periodontal,SCAL,Scale and polish,1001,23.80,19.04,30.00,30.00"}),
                         false);
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    // The exchange installs the fake and keeps the earlier manager in one step; the rules observer
    // below is handled the same way.
    previousScales = std::exchange(FeeScalesManager(), scales);
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    previousRules = std::exchange(NhsRulesObserver(), rules);
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = 7;
    dentist->Name = QStringLiteral("Morag Bell");
    // This dentist is the one storePatient gives to the patient. Being second in the list, it
    // cannot be mistaken for a combo that merely selected its first entry.
    auto* partner = mediator->staff->NewDentist();
    partner->ID = 9;
    partner->Name = QStringLiteral("Ewan Grant");
    auto* hygienist = mediator->staff->NewHygienist();
    hygienist->ID = 8;
    hygienist->Name = QStringLiteral("Iain Reid");
    previousMediator = SetMediator(mediator);

    // Two spy pages take a course, and the plain page under Notes does not, which gives the tests
    // a sheet where the course bar has to hide. The order of registration is also the order in
    // which the call lists name the pages.
    auto tabs = std::make_shared<TPatientTabs>();
    tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyCoursePage>(), QStringLiteral("TTreatmentForm"),
                      QStringLiteral("Treatment"));
    tabs->RegisterTab(TPatientTabForm::MakerOf<TSpyCoursePage>(), QStringLiteral("TChartingForm"),
                      QStringLiteral("Charting"));
    tabs->RegisterTab(TPatientTabForm::MakerOf<TDentalPatientTabForm>(), QStringLiteral("TNotesForm"),
                      QStringLiteral("Notes"));
    previousTabs = SetPatientTabs(tabs);
    TSpyCoursePage::calls = &calls;
  }
  // The window goes first, while the tabs, mediator, scales and server it was built on are still
  // installed and the call list can still be written to. The base class comes last, mirroring
  // SetUp, where it runs first.
  void TearDown() override {
    bridge.reset();
    TSpyCoursePage::calls = nullptr;
    SetPatientTabs(previousTabs);
    SetMediator(previousMediator);
    FeeScalesManager() = previousScales;
    NhsRulesObserver() = previousRules;
    TDentalFactory::SetPatientFormMaker({});
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // A stored patient (dentist 9, recalls of 6 and 3 months) with courses of the dates
  // given, the last one current.
  int32_t storePatient(const std::vector<TDateTime>& courseDates, TDateTime recall = 0, TDateTime hygienist = 0) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(QStringLiteral("Ross"));
    patient->SetDentist(9);
    patient->SetDentistRecall(6);
    patient->SetHygienistRecall(3);
    patient->SetRecallDate(recall);
    patient->SetHygienistRecallDate(hygienist);
    // Patient and courses refer to each other by ID. So the patient is saved before its ID goes
    // into the courses, and again below once the ID of the courses is known.
    server->Save(patient, false);
    if (!courseDates.empty()) {
      auto courses = std::make_shared<TCourses>();
      courses->SetPatientID(patient->GetID());
      for (TDateTime date : courseDates) {
        auto course = courses->AddCourse();
        course->SetDate(date);
        // Each course is made current as it is added, so the last date in the list wins.
        courses->SetCurrentCourse(course);
      }
      server->Save(courses, false);
      patient->SetCoursesID(courses->GetID());
      server->Save(patient, false);
    }
    return patient->GetID();
  }
  // The form is reached through the bridge member, which the next call replaces; a reference from
  // an earlier call must not be used after that. The reference cast throws if the maker registered
  // in SetUp did not produce a dental window.
  TDentalPatientForm& open(int32_t id) {
    bridge = DentalFactory()->NewPatientForm(nullptr);
    auto& form = dynamic_cast<TDentalPatientForm&>(*std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
    bridge->SetPatientID(id);
    return form;
  }
  // Builds the course pages as showing their sheets would.
  static void buildPages(TDentalPatientForm& form) {
    // Both course pages have to exist before a test looks at the call list, since a page not yet
    // built records nothing. Treatment is shown last and so is the sheet left on top.
    form.ShowTab(QStringLiteral("Charting"));
    form.show();
    form.ShowTab(QStringLiteral("Treatment"));
  }
  // The bytes that would be stored serve as a snapshot: comparing two of them catches a change in
  // any streamed field without naming the fields.
  static QByteArray streamOf(ICourses& courses) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    dynamic_cast<IDataObject&>(courses).SaveToStream(buffer);
    return buffer.data();
  }
  // A dialog runner that sets the start date and presses OK, or cancels.
  static std::function<int(QDialog&)> claimDialog(bool ok, QDate start = QDate(2018, 6, 12)) {
    // Both values are captured by copy, as the runner outlives this call. The cast is unchecked,
    // so it may be set only where the claim options are the dialog that will run.
    return [ok, start](QDialog& dialog) {
      if (!ok) return int(QDialog::Rejected);
      auto& form = static_cast<TNHSClaimOptionsForm&>(dialog);
      form.StartDatePicker()->setDate(start);
      form.OKButtonClick();
      // The dialog's own result is returned rather than a fixed Accepted, so the window sees what
      // pressing OK really led to.
      return form.result();
    };
  }

  // A TDateTime counts days, so 0.4 is 09:36 in the morning. Code that compares or stores "today"
  // has to drop that fraction to satisfy the checks against Today.
  testsupport::FixedClock clock{Today + 0.4};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IFeeScalesManager> previousScales;
  std::shared_ptr<ITreatmentObserver2> previousRules;
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IPatientTabs> previousTabs;
  std::shared_ptr<IPatientForm> bridge;
  // Declared in the fixture and reached by the pages through the static pointer, which TearDown
  // clears before this vector is destroyed.
  std::vector<QString> calls;
  // Answers are queued here before a question is asked, and the messages shown are kept in order
  // for the test to read.
  testsupport::ScopedUserInteraction ui;
};

// Without a course the bar falls back on the patient: the staff list shows the patient's own
// dentist, and Complete is disabled as there is nothing to complete.
TEST_F(DentalCourseBarTest, APatientWithoutCoursesShowsTheDentistAndBaseline) {
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS"}));
  TDentalPatientForm& form = open(storePatient({}));
  EXPECT_EQ(form.CurrentCourse(), nullptr);
  EXPECT_EQ(form.CourseCombo()->count(), 0);
  EXPECT_TRUE(form.NewButton()->isEnabled());
  EXPECT_FALSE(form.CompleteButton()->isEnabled());
  EXPECT_EQ(form.FeeScalesCombo()->currentText(), "Baseline");
  EXPECT_EQ(form.StaffCombo()->currentText(), "Ewan Grant");
  EXPECT_EQ(form.ExemptionPanel()->text(), "");
  EXPECT_TRUE(form.PriorApprovalPanel()->isHidden());
}

TEST_F(DentalCourseBarTest, StoredValuesBeyondTheListsSelectNothing) {
  const int32_t id = storePatient({EncodeDate(2018, 5, 1)});
  {
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
    auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(patient->GetCoursesID()));
    auto course = courses->GetCourse(0);
    // Neither value exists in the lists: the fake preferences name two fee scales, and the staff
    // IDs are 7, 8 and 9. They are written through the server before the window opens, so that
    // loading has to cope with them.
    course->SetDefaultFeeType(9);
    course->SetDefaultStaffID(99);
    server->Save(std::dynamic_pointer_cast<IDataObject>(courses), false);
  }
  TDentalPatientForm& form = open(id);
  ASSERT_TRUE(form.CurrentCourse());
  // An index of -1 is Qt's "nothing selected". The stored value is thus shown as unknown instead
  // of being replaced by a neighbouring entry.
  EXPECT_EQ(form.FeeScalesCombo()->currentIndex(), -1);
  EXPECT_EQ(form.StaffCombo()->currentIndex(), -1);
  // A number without an exemption behind it has to give an empty panel, not a wrong name.
  form.CurrentCourse()->SetExemption(TExemptionType(40));
  form.UpdateExemptionPanel();
  EXPECT_EQ(form.ExemptionPanel()->text(), "");
  // An ID the patient lacks leaves the window without a course, and no error.
  form.SetCourseID(77);
  EXPECT_EQ(form.CurrentCourse(), nullptr);
  EXPECT_EQ(form.FeeScalesCombo()->currentText(), "Baseline");
}

TEST_F(DentalCourseBarTest, NewCourseCancelledOkAndWithoutFeeScale) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20)});
  TDentalPatientForm& form = open(id);
  buildPages(form);
  const auto courses = form.DentalBundle()->GetCourses();
  const auto first = courses->GetCourse(0);
  // Complete the first so that a new one may start.
  courses->SetCurrentCourse(nullptr);
  // The current course was cleared directly on the container, not through the window, so the
  // buttons are brought up to date by hand. The window goes on showing the first course.
  form.UpdateCourseButtons();
  const QByteArray before = streamOf(*courses);

  // Cancelling is compared byte for byte: a course added and then taken out again must leave no
  // trace in the container.
  form.RunDialog = claimDialog(false);
  form.NewCourseClick();
  EXPECT_EQ(streamOf(*courses), before);
  EXPECT_EQ(form.CurrentCourse(), first);

  // No fee scale at the date chosen in the dialog: that date in the message.
  form.RunDialog = claimDialog(true, QDate(2018, 3, 5));
  try {
    form.NewCourseClick();
    ADD_FAILURE() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date 05-Mar-2018: fee scales are kept in Manage > Old NHS / private fee scales...");
  }
  // The refusal is raised out of the click, yet the course is gone again and the window is still
  // on the first one.
  EXPECT_EQ(courses->CourseCount(), 1);
  EXPECT_EQ(form.CurrentCourse(), first);

  form.RunDialog = claimDialog(true);
  // Emptied here so that the comparison at the end holds only what starting the course did, not
  // the building of the pages.
  calls.clear();
  form.NewCourseClick();
  ASSERT_EQ(courses->CourseCount(), 2);
  const auto added = courses->GetCourse(1);
  EXPECT_EQ(form.CurrentCourse(), added);
  EXPECT_EQ(courses->GetCurrentCourse(), added);
  EXPECT_EQ(form.CourseCombo()->currentIndex(), 1);
  EXPECT_EQ(form.CourseCombo()->itemText(1), "12-Jun-2018 (Current)");
  // Only the first 14 characters are compared: "2. " is 3 and the date 11. The combo's own text
  // has no number but marks the current course.
  EXPECT_EQ(form.CourseItemText(1).left(14), "2. 12-Jun-2018");
  EXPECT_FALSE(form.NewButton()->isEnabled());
  EXPECT_TRUE(form.CompleteButton()->isEnabled());
  const auto patient = form.DentalBundle()->GetDentalPatient();
  // Both recalls were unset, so both are worked out from the start date of 12 June: six months on
  // is 12 December, taken back to 1 December, and three months on is 12 September, taken back to 1
  // September.
  EXPECT_EQ(patient->GetRecallDate(), EncodeDate(2018, 12, 1));
  EXPECT_EQ(patient->GetHygienistRecallDate(), EncodeDate(2018, 9, 1));
  // Every page lets go of the old course before the first page gets the new one, so no two pages
  // are on different courses in between.
  EXPECT_EQ(calls, (std::vector<QString>{"Treatment: detach", "Charting: detach",
                                         QStringLiteral("Treatment: course %1").arg(added->GetID()),
                                         QStringLiteral("Charting: course %1").arg(added->GetID())}));
}

// A new course that is cancelled, or refused for want of a fee scale, leaves nothing
// to save: Escape closes the window without asking, whether the patient had courses
// or none (the container made for the new course goes with it).
TEST_F(DentalCourseBarTest, ANewCourseNotStartedLeavesNothingToSave) {
  // With ok set, the dialog is accepted with a date that has no fee scale and the click raises;
  // without it the dialog is cancelled and the click returns. The two ways out are each tried with
  // and without an existing container.
  const struct {
    const char* name;
    std::vector<TDateTime> courses;
    bool ok;
  } cases[] = {
      {"no courses, no fee scale", {}, true},
      {"no courses, cancelled", {}, false},
      {"a complete course, no fee scale", {EncodeDate(2018, 4, 20)}, true},
      {"a complete course, cancelled", {EncodeDate(2018, 4, 20)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t id = storePatient(c.courses);
    if (!c.courses.empty()) {
      // The course complete, as stored.
      const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
      auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(patient->GetCoursesID()));
      // Complete as stored takes both steps: a completion date on the course and no current course
      // in the container. The window then opens without a course, which the check after the click
      // relies on.
      courses->GetCourse(0)->SetCompletionDate(EncodeDate(2018, 5, 1));
      courses->SetCurrentCourse(nullptr);
      server->Save(std::dynamic_pointer_cast<IDataObject>(courses), false);
    }
    TDentalPatientForm& shown = open(id);
    buildPages(shown);
    // Taken before the click, so that a change found afterwards can only come from the attempt.
    ASSERT_FALSE(shown.HasChanges());
    shown.RunDialog = claimDialog(c.ok, QDate(2018, 3, 5));
    try {
      shown.NewCourseClick();
      // Reached only when the click did not raise, which is right for the cancelled cases alone.
      EXPECT_FALSE(c.ok) << "started";
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(), "No fee scale available for date 05-Mar-2018: fee scales are kept in Manage > Old NHS / private fee scales...");
    }
    EXPECT_EQ(shown.CurrentCourse(), nullptr);
    EXPECT_TRUE(shown.NewButton()->isEnabled());
    EXPECT_FALSE(shown.HasChanges());
    ui->messages.clear();
    // QDialog calls reject for the Escape key. With no changes it has to close at once; a question
    // would appear in the message list, which was emptied just before.
    shown.reject();
    EXPECT_EQ(ui->messageTexts(), QStringList{});
    EXPECT_FALSE(shown.isVisible());
    // Nothing was stored for the new course either.
    const auto stored = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
    // The courses ID must be non-zero exactly for the patients who had courses before, so a
    // container made for the attempt was not stored.
    EXPECT_EQ(stored->GetCoursesID() != 0, !c.courses.empty());
    // Closes this patient's window before the next case stores and opens another.
    bridge.reset();
  }
}

// A new course that fails after it became current leaves everything on the course
// that was current before, with the recall dates as they were, and is deleted.
TEST_F(DentalCourseBarTest, ANewCourseFailingAfterTheSwitchIsUndone) {
  // Both recall dates lie before today, so the new course has to move them. That brings on the
  // notification at which the observer raises, after the course has been added and made current.
  const TDateTime recall = EncodeDate(2018, 1, 10);
  const int32_t id = storePatient({EncodeDate(2018, 4, 20)}, recall, EncodeDate(2018, 2, 1));
  TDentalPatientForm& form = open(id);
  buildPages(form);
  const auto courses = form.DentalBundle()->GetCourses();
  const auto first = courses->GetCourse(0);
  const QByteArray before = streamOf(*courses);
  const auto patient = form.DentalBundle()->GetDentalPatient();
  auto raising = std::make_shared<TRaisingPatientObserver>();
  patient->AddObserver(raising);

  // The default start of 12 June has a fee scale, so the click gets past the refusal tested above
  // and fails only at the recall dates.
  form.RunDialog = claimDialog(true);
  EXPECT_THROW(form.NewCourseClick(), EArvaleError);
  // Taken off before the checks, so that nothing done to the patient later in the test raises
  // again.
  patient->RemoveObserver(raising);

  EXPECT_EQ(courses->CourseCount(), 1);
  EXPECT_EQ(streamOf(*courses), before);
  EXPECT_EQ(courses->GetCurrentCourse(), first);
  // The observer was told of a change, so the recall date had been altered by then; seeing the old
  // value here shows that it was put back.
  EXPECT_EQ(patient->GetRecallDate(), recall);
  EXPECT_EQ(patient->GetHygienistRecallDate(), EncodeDate(2018, 2, 1));
  EXPECT_EQ(form.CurrentCourse(), first);
  EXPECT_EQ(form.CourseCombo()->count(), 1);
  // Attached to the first course only: its item changes reach the window and pages.
  auto* page = dynamic_cast<TSpyCoursePage*>(form.TabFormOf(QStringLiteral("Treatment")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Course(), first);
  first->NewTreatment()->SetText(QStringLiteral("0101"));
  EXPECT_GT(page->itemChanges, 0);
}

// A recall date that is unset, past or today moves to the first of the month in which the interval
// from the course date ends; a later one stays. Here 5 June gives 1 December for six months and 1
// September for three.
TEST_F(DentalCourseBarTest, RecallDatesThatHaveComeMoveToTheMonthAfterTheInterval) {
  const TDateTime courseDate = EncodeDate(2018, 6, 5);
  const struct {
    const char* name;
    TDateTime recall, hygienist;
    TDateTime newRecall, newHygienist;
  } cases[] = {
      {"passed and future", EncodeDate(2018, 5, 1), EncodeDate(2018, 7, 1), EncodeDate(2018, 12, 1),
       EncodeDate(2018, 7, 1)},
      {"today and unset", Today, 0, EncodeDate(2018, 12, 1), EncodeDate(2018, 9, 1)},
      {"future and passed", EncodeDate(2018, 6, 13), EncodeDate(2017, 1, 1), EncodeDate(2018, 6, 13),
       EncodeDate(2018, 9, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDentalPatientForm& form = open(storePatient({}, c.recall, c.hygienist));
    const auto patient = form.DentalBundle()->GetDentalPatient();
    // The log grows over the whole run, so its length before the call marks where this case's
    // lines begin.
    const QString logBefore = testsupport::AppLogText();
    form.UpdateRecallDates(courseDate);
    EXPECT_EQ(patient->GetRecallDate(), c.newRecall);
    EXPECT_EQ(patient->GetHygienistRecallDate(), c.newHygienist);
    const QString log = testsupport::AppLogText().mid(logBefore.size());
    const QString code = QString::number(patient->GetCode());
    // The log line must appear exactly when the date moved, so a recall left alone also leaves no
    // entry. Its dates are day first: 05/06/2018 is 5 June.
    EXPECT_EQ(log.contains("Updating dentist recall date for Ann Ross (" + code +
                           ") to 01/12/2018 (6 months from 05/06/2018)"),
              c.newRecall != c.recall);
    EXPECT_EQ(log.contains("Updating hygienist recall date for Ann Ross (" + code +
                           ") to 01/09/2018 (3 months from 05/06/2018)"),
              c.newHygienist != c.hygienist);
  }
}

TEST_F(DentalCourseBarTest, SwitchingLeavesNothingOnTheOldCourse) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20), EncodeDate(2018, 5, 2)});
  TDentalPatientForm& form = open(id);
  buildPages(form);
  const auto courses = form.DentalBundle()->GetCourses();
  const auto older = courses->GetCourse(0);
  const auto newer = courses->GetCourse(1);
  ASSERT_EQ(form.CurrentCourse(), newer);
  EXPECT_TRUE(form.Filler()->HasService());

  calls.clear();
  // Setting the index from code does not send Qt's activated signal, so the handler is called by
  // hand, as if the user had picked the entry.
  form.CourseCombo()->setCurrentIndex(0);
  form.CourseComboClick();
  EXPECT_EQ(form.CurrentCourse(), older);
  EXPECT_EQ(calls, (std::vector<QString>{"Treatment: detach", "Charting: detach",
                                         QStringLiteral("Treatment: course %1").arg(older->GetID()),
                                         QStringLiteral("Charting: course %1").arg(older->GetID())}));
  // The newer course has no window observer, filler, page or engine left: its item
  // reaches nobody and is not priced.
  auto* page = dynamic_cast<TSpyCoursePage*>(form.TabFormOf(QStringLiteral("Treatment")));
  // The switch itself may have counted changes; from here on the count belongs to the items made
  // below.
  page->itemChanges = 0;
  const auto item = newer->NewTreatment();
  item->SetFeeType(1);
  item->SetText(QStringLiteral("0101"));
  EXPECT_EQ(page->itemChanges, 0);
  // The code is on the scale at 23.80, so a fee of 0 means that no engine heard of the item.
  EXPECT_EQ(item->GetFee(), 0);
  // The shown course prices the same item.
  const auto shownItem = older->NewTreatment();
  shownItem->SetFeeType(1);
  shownItem->SetText(QStringLiteral("0101"));
  EXPECT_GT(page->itemChanges, 0);
  // Fee type and code match the item above; the sole difference is that this course is shown and
  // so has an engine attached.
  EXPECT_DOUBLE_EQ(shownItem->GetFee(), 23.80);

  // Painting the list hands out no claim reference.
  const bool modified = courses->IsModified();
  for (int i = 0; i < form.CourseCombo()->count(); ++i)
    EXPECT_EQ(form.CourseItemText(i), QStringLiteral("%1. %2").arg(i + 1).arg(i ? "02-May-2018" : "20-Apr-2018"));
  // Grabbing the widget makes it paint offscreen, so the drawing code runs as well as the text
  // function.
  form.CourseCombo()->grab();
  EXPECT_FALSE(older->GetHasEdiRef());
  EXPECT_FALSE(newer->GetHasEdiRef());
  EXPECT_EQ(courses->IsModified(), modified);
  older->SetEDIRef(42);
  // The claim reference is added in brackets once the course has one; the loop above showed the
  // bare text without it.
  EXPECT_EQ(form.CourseItemText(0), "1. 20-Apr-2018 (42)");
}

TEST_F(DentalCourseBarTest, CompleteCompletesThePatientsCurrentCourseNotTheShownOne) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20), EncodeDate(2018, 5, 2)});
  TDentalPatientForm& form = open(id);
  const auto courses = form.DentalBundle()->GetCourses();
  const auto older = courses->GetCourse(0);
  const auto newer = courses->GetCourse(1);
  form.SetCourseID(older->GetID());
  // The image follows the current course, not completion: the older course has no completion date
  // and still gets 1. The newer one changes from 0 to 1 below, when it stops being current.
  EXPECT_EQ(form.CourseItemImage(1), 0);
  EXPECT_EQ(form.CourseItemImage(0), 1);

  // The question is asked on both clicks. The first answer must leave the course open, and the two
  // messages counted afterwards show that nothing else was shown.
  ui->answers.push_back(MessageButton::No);
  form.CompleteCourseClick();
  EXPECT_FALSE(newer->IsComplete());
  ui->answers.push_back(MessageButton::Yes);
  form.CompleteCourseClick();
  ASSERT_EQ(ui->messages.size(), 2u);
  EXPECT_EQ(ui->messages[1].text, "Are you sure you want to complete the course of treatment?");
  // The clock stands at 09:36, so equality with Today means that the time was dropped.
  EXPECT_EQ(newer->GetCompletionDate(), Today);
  EXPECT_FALSE(older->IsComplete());
  EXPECT_EQ(courses->GetCurrentCourse(), nullptr);
  // Completing does not move the window: it stays on the older course. New is enabled again as no
  // course is current, although the older one is still open.
  EXPECT_EQ(form.CurrentCourse(), older);
  EXPECT_TRUE(form.NewButton()->isEnabled());
  EXPECT_FALSE(form.CompleteButton()->isEnabled());
  EXPECT_EQ(form.CourseItemImage(1), 1);
}

TEST_F(DentalCourseBarTest, PriorApprovalFlashesOnlyForOpenCoursesNeedingIt) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20), EncodeDate(2018, 5, 2)});
  TDentalPatientForm& form = open(id);
  const auto courses = form.DentalBundle()->GetCourses();
  const auto course = courses->GetCourse(1);
  // The legacy engine reports the need: 17 scale-and-polish items of 23.80 (404.60) pass
  // the limit of 390.00; 16 do not, and examinations never count towards it.
  struct TCase {
    const char* name;
    const char* code;
    int count;
    bool needs;
  };
  // Sixteen items at 23.80 make 380.80, below the limit of 390.00. The case that needs approval
  // has to stay last, since the checks after the loop work on the items it leaves.
  for (const TCase& c : {TCase{"16 scale and polish", "1001", 16, false}, TCase{"17 examinations", "0101", 17, false},
                         TCase{"17 scale and polish", "1001", 17, true}}) {
    SCOPED_TRACE(c.name);
    while (course->TreatmentCount() > 0) course->DeleteTreatment(0);
    for (int i = 0; i < c.count; ++i) {
      const auto item = course->NewTreatment();
      item->BeginUpdate();
      item->SetFeeType(1);
      item->SetText(QString::fromLatin1(c.code));
      item->SetStatus({TTreatmentState::tsEstimate});
      item->EndUpdate();
    }
    EXPECT_EQ(course->GetNeedsPriorApproval(), c.needs);
    // No refresh is called here, so the panel has to follow the course's own notification as the
    // items are added and deleted.
    EXPECT_EQ(form.PriorApprovalPanel()->isHidden(), !c.needs);
  }
  ASSERT_TRUE(course->GetNeedsPriorApproval());
  EXPECT_FALSE(form.PriorApprovalPanel()->isHidden());
  EXPECT_TRUE(form.PriorApprovalTimer()->isActive());
  EXPECT_EQ(form.PriorApprovalTimer()->interval(), 1000);
  EXPECT_EQ(form.PriorApprovalFontColor(), 0xFFFFFFu);
  // The timer's handler is called directly, so the test need not wait out the interval of 1000 ms.
  // Two calls bring the colour back to where it began.
  form.PriorApprovalTimerTimer();
  EXPECT_EQ(form.PriorApprovalFontColor(), 128u);
  form.PriorApprovalTimerTimer();
  EXPECT_EQ(form.PriorApprovalFontColor(), 0xFFFFFFu);

  // The other course has no items and needs no approval, so leaving has to stop the timer too, and
  // coming back has to start it again from the course's state.
  form.SetCourseID(courses->GetCourse(0)->GetID());
  EXPECT_TRUE(form.PriorApprovalPanel()->isHidden());
  EXPECT_FALSE(form.PriorApprovalTimer()->isActive());
  form.SetCourseID(course->GetID());
  EXPECT_TRUE(form.PriorApprovalTimer()->isActive());
  ui->answers.push_back(MessageButton::Yes);
  form.CompleteCourseClick();
  // The items are still there and still above the limit; completing the course alone is enough to
  // end the flashing.
  EXPECT_TRUE(form.PriorApprovalPanel()->isHidden());
  EXPECT_FALSE(form.PriorApprovalTimer()->isActive());
}

TEST_F(DentalCourseBarTest, TheExemptionShowsItsNameAndTheAG3Charge) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20)});
  TDentalPatientForm& form = open(id);
  const auto course = form.CurrentCourse();
  ASSERT_TRUE(course);
  course->SetExemption(etAG3);
  course->SetAG3Amount(12.5);
  form.UpdateExemptionPanel();
  // The amount is written with two decimals, so 12.5 reads 12.50.
  EXPECT_EQ(form.ExemptionPanel()->text(), "Partial Exemption (HC3), £12.50");
  // The amount of 12.5 stays on the course, so the plain text below shows that the charge is tied
  // to the kind of exemption and not to an amount being present.
  course->SetExemption(etAG2);
  form.UpdateExemptionPanel();
  EXPECT_EQ(form.ExemptionPanel()->text(), "Full Exemption (HC2)");
}

TEST_F(DentalCourseBarTest, OKSetsErrorsCorrectedStoresThePagesAndSavesTheCourses) {
  const int32_t id = storePatient({EncodeDate(2018, 4, 20)});
  TDentalPatientForm& form = open(id);
  buildPages(form);
  const auto courses = form.DentalBundle()->GetCourses();
  // This gives the save a value that can be read back from the server, and the flag set to false
  // below gives it something to correct.
  courses->GetCourse(0)->SetDefaultFeeType(2);
  courses->GetCourse(0)->SetErrorsCorrected(false);
  // The bar shows only under a course page.
  EXPECT_FALSE(form.CoursePanel()->isHidden());
  form.ShowTab(QStringLiteral("Notes"));
  EXPECT_TRUE(form.CoursePanel()->isHidden());
  EXPECT_TRUE(form.CoursePanel2()->isHidden());
  // The window is now on Notes, so the entries recorded from here show that the save reaches
  // course pages which are not on top.
  calls.clear();
  std::vector<std::pair<int, QString>> debugLines;
  {
    // The capture lasts for this block only, so its lines are copied out before it ends.
    testsupport::DebugLogCapture debug;
    form.Save();
    debugLines = debug.messages();
  }
  EXPECT_TRUE(courses->GetCourse(0)->GetErrorsCorrected());
  EXPECT_NE(std::find_if(debugLines.begin(), debugLines.end(),
                         [&](const auto& line) {
                           // The line names the course by its place in the list, counted from 0,
                           // and then by its ID.
                           return line.second == QStringLiteral("Setting errors corrected to true for course 0 (%1)")
                                                     .arg(courses->GetCourse(0)->GetID());
                         }),
            debugLines.end());
  // All pages store before any is told that the save is done, so no page takes its changes for
  // saved while another still holds some back.
  EXPECT_EQ(calls, (std::vector<QString>{"Treatment: store", "Charting: store", "Treatment: saved", "Charting: saved"}));
  // Read through the server by ID instead of from the window's object, to check what was stored;
  // the link ID must lead back to the patient.
  auto stored = std::dynamic_pointer_cast<ICourses>(server->Get(dynamic_cast<IDataObject&>(*courses).GetID()));
  EXPECT_EQ(stored->GetCourse(0)->GetDefaultFeeType(), 2);
  EXPECT_EQ(stored->GetLinkID(), id);
}

TEST_F(DentalCourseBarTest, PrintCommandsWithoutTheirWindowSaySo) {
  TDentalPatientForm& form = open(storePatient({EncodeDate(2018, 4, 20)}));
  form.PrintGP17Click();
  form.InvoiceClick();
  int opened = 0;
  const TCourseOpener previous =
      RegisterCourseOpener(QStringLiteral("Estimate"), [&](TDentalPatientForm& f) { opened += &f == &form; });
  form.PrintEstimateClick();
  // The openers are registered for the whole process, so the earlier one is put back; the lambda
  // refers to locals that end with the test.
  RegisterCourseOpener(QStringLiteral("Estimate"), previous);
  EXPECT_EQ(opened, 1);
  // Two messages for three commands: the one with an opener registered shows none.
  ASSERT_EQ(ui->messages.size(), 2u);
  EXPECT_EQ(ui->messages[0].text, "GP17 is not available in this version of Arvale.");
  EXPECT_EQ(ui->messages[1].text, "Invoice is not available in this version of Arvale.");
}


// Records what a course does with its calculator.
class TSpyCalculator : public ITreatmentObserver2 {
public:
  void TreatmentChanged(ITreatmentCourse&, TTreatment&, uint8_t, TTreatmentChanges) override {}
  void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
  // Attaching and detaching are counted separately, so a test can tell a course that was handed
  // over to another engine from one that was merely attached again.
  void Attached(ITreatmentCourse&) override { ++attached; }
  void Detached(ITreatmentCourse&) override { ++detached; }
  int attached = 0;
  int detached = 0;
};


// Ticking "Use legacy fee calculator" in the claim options prices the course with
// the legacy engine at once.
TEST_F(DentalCourseBarTest, ClaimOptionsChangingTheEngineReattachesIt) {
  auto calculator = std::make_shared<TSpyCalculator>();
  // The fixture does not replace the calculator, so this test swaps it in and restores it itself
  // at the end.
  const auto previousCalculator = std::exchange(CalculatorObserver(), calculator);
  // A July date, later than the courses of the other tests, gives a course that uses the
  // calculator, as asserted below.
  const TDateTime courseDate = EncodeDate(2018, 7, 10);
  TDentalPatientForm& form = open(storePatient({courseDate}));
  const auto course = form.CurrentCourse();
  ASSERT_TRUE(course && course->UsesCalculator());
  EXPECT_EQ(calculator->attached, 1);
  EXPECT_FALSE(course->GetEstimatePricing());

  form.RunDialog = [](QDialog& dialog) {
    auto& claim = static_cast<TNHSClaimOptionsForm&>(dialog);
    // The start date is left as the dialog offers it, so the ticked box is the change under test.
    claim.LegacyCheckBox()->setChecked(true);
    claim.OKButtonClick();
    return claim.result();
  };
  form.ExemptionButtonClick();
  EXPECT_TRUE(course->GetUseLegacyFeeCalculator());
  // One detach from the calculator together with the estimate pricing now on shows a change of
  // engine, without closing or switching the course.
  EXPECT_EQ(calculator->detached, 1);
  EXPECT_TRUE(course->GetEstimatePricing());
  // Leaves the course while the spy is still installed, so that the detaching does not meet the
  // calculator restored on the next line.
  form.SetCourseID(0);
  CalculatorObserver() = previousCalculator;
}

// The estimate setting: the current user's value when it is there, else the
// machine's; a value of another type reads false; no key is made by reading.
TEST_F(DentalCourseBarTest, UseWordForEstimatesReadsTheUserThenTheMachine) {
  const QString key = QStringLiteral("Software\\Arvale\\Preferences");
  const QString name = QStringLiteral("UseWordForEstimates");
  // None means that the key does not exist, KeyOnly that it exists without the value, and Text
  // that the value is there as a string.
  enum Value { None, KeyOnly, False, True, Text };
  const struct {
    Value user, machine;
    bool expected;
  } cases[] = {
      {None, None, false}, {None, True, true},  {KeyOnly, True, true}, {False, True, false},
      {True, False, true}, {Text, True, false}, {None, Text, false},
  };
  const auto write = [&](HKEY root, Value value) {
    TMyRegistry registry;
    registry.SetRootKey(root);
    // Deleting the key first keeps a value from the case before out of this one. The assertion
    // below leaves only this lambda when it fails, not the test.
    registry.DeleteKey(key);
    if (value == None) return;
    ASSERT_TRUE(registry.OpenKey(key, true));
    if (value == False || value == True) registry.WriteBool(name, value == True);
    if (value == Text) registry.WriteString(name, QStringLiteral("yes"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.user << " " << c.machine);
    write(HKEY_CURRENT_USER, c.user);
    write(HKEY_LOCAL_MACHINE, c.machine);
    EXPECT_EQ(ReadUseWordForEstimates(), c.expected);
    TMyRegistry registry;
    // No root key is set, so the check relies on the registry object starting at the current user.
    // The key may exist only if this case wrote it, which shows that reading did not create it.
    EXPECT_EQ(registry.KeyExists(key), c.user != None);
  }
  // Start-up reads it once, and the estimate command follows it.
  write(HKEY_CURRENT_USER, True);
  RegisterDentalPatientTabs();
  EXPECT_TRUE(UseWordForEstimates());
  int word = 0;
  const TCourseOpener previous = RegisterCourseOpener(QStringLiteral("WordEstimate"), [&](TDentalPatientForm&) { ++word; });
  TDentalPatientForm& form = open(storePatient({}));
  // With the setting on, the estimate command goes to the opener for Word instead of the ordinary
  // one.
  form.PrintEstimateClick();
  EXPECT_EQ(word, 1);
  RegisterCourseOpener(QStringLiteral("WordEstimate"), previous);
  write(HKEY_CURRENT_USER, None);
  // The last case left a text value under the machine key. With the user's key gone the reading
  // falls to it, and a value of another type gives false.
  RegisterDentalPatientTabs();
  EXPECT_FALSE(UseWordForEstimates());
}

// The pages are registered in their order, the x-ray page through the hook that the
// integrations set; nothing when no hook is set.
TEST_F(DentalCourseBarTest, TheXRayPageIsRegisteredThroughItsHook) {
  const auto captions = [](const IPatientTabs& tabs) {
    QStringList list;
    for (int i = 0; i < tabs.Count(); ++i) list << tabs.Items(i).Caption;
    return list;
  };
  auto tabs = std::make_shared<TPatientTabs>();
  // The result is not kept, as SetUp has already saved the registry from before the test and
  // TearDown restores that one.
  SetPatientTabs(tabs);
  RegisterDentalPatientTabs();
  const QStringList without = captions(*tabs);
  // The pages built so far, in the window's order.
  EXPECT_EQ(without, (QStringList{"Personal Details", "Treatment", "Charting", "Perio", "Appointments", "Payments",
                               "Notes"}));
  // A second, empty registry, since registering again into the first would add to the pages
  // already there.
  tabs = std::make_shared<TPatientTabs>();
  SetPatientTabs(tabs);
  const TXRayTabRegistration previous = SetXRayTabRegistration([](IPatientTabs& registry) {
    registry.RegisterTab(TPatientTabForm::MakerOf<TSpyCoursePage>(), QStringLiteral("TXRayForm"),
                         QStringLiteral("Intra-oral/X-Ray"));
  });
  RegisterDentalPatientTabs();
  // The hook is put back before the checks, so a failing one does not leave it set.
  SetXRayTabRegistration(previous);
  // The x-ray page comes after the course pages and before the appointments.
  QStringList expected = without;
  // The expected list is the earlier one with a single entry put before Appointments, so the other
  // pages must keep their order exactly.
  expected.insert(without.indexOf(QStringLiteral("Appointments")), QStringLiteral("Intra-oral/X-Ray"));
  EXPECT_EQ(captions(*tabs), expected);
}

// Tab walks the course bar's lists and buttons in order; the print button opens its
// menu from the keyboard.
TEST_F(DentalCourseBarTest, TheKeyboardReachesTheBarAndOpensThePrintMenu) {
  TDentalPatientForm& form = open(storePatient({EncodeDate(2018, 4, 20)}));
  form.show();
  form.ShowTab(QStringLiteral("Treatment"));
  form.activateWindow();
  // Qt gives keyboard focus only within an active window, so the test waits for that. The 60
  // seconds are an upper limit for a slow machine; the wait ends as soon as the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
  ASSERT_FALSE(form.CoursePanel()->isHidden());
  form.CourseCombo()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.CourseCombo()->hasFocus(); }, 60000));
  std::vector<QWidget*> reached;
  for (int i = 0; i < 6; ++i) {
    // Each key goes to whichever widget has the focus at that moment, so the six presses walk the
    // chain; the sixth leaves the bar for OK.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  // The patient has a current course: New is disabled and Tab passes it by.
  EXPECT_EQ(reached, (std::vector<QWidget*>{form.CompleteButton(), form.PrintBtn(), form.FeeScalesCombo(),
                                            form.StaffCombo(), form.ExemptionButton(), form.OKButton()}));
  form.PrintBtn()->setFocus();
  bool opened = false;
  // An open menu can run its own event loop and hold up the key press until it is closed. Queued
  // beforehand, this check runs inside that loop, notes that the menu is visible and closes it.
  QTimer::singleShot(0, &form, [&] {
    opened = QTest::qWaitFor([&] { return form.PrintPopupMenu()->isVisible(); }, 60000);
    form.PrintPopupMenu()->close();
  });
  QTest::keyClick(form.PrintBtn(), Qt::Key_Space);
  EXPECT_TRUE(opened);
  form.hide();
}

// The balance follows the shown course's changes that move money; the others leave it.
TEST_F(DentalCourseBarTest, TheBalanceFollowsTheChangesThatMoveMoney) {
  TDentalPatientForm& form = open(storePatient({EncodeDate(2018, 4, 20)}));
  const auto course = form.CurrentCourse();
  const auto patient = form.DentalBundle()->GetDentalPatient();
  const auto item = course->NewTreatment();
  // Impossible totals are put on the patient before each case; if they are still there afterwards,
  // nothing was recalculated.
  const TPatientTotals sentinel = {-1, -1, -1, -1};
  // The order of the cases matters: the deletion removes the item that the new item case has just
  // added, so the one captured above stays valid, and completion comes last because it changes the
  // course itself.
  const struct {
    const char* name;
    std::function<void()> change;
    bool recalculated;
  } cases[] = {
      {"staff", [&] { item->SetStaffID(8); }, false},
      {"icon", [&] { item->SetIconID(1200); }, false},
      {"tooth", [&] { item->SetTooth(16); }, true},
      {"fee", [&] { item->SetFee(12); }, true},
      {"date", [&] { item->SetDate(Today); }, true},
      {"new item (its fee type alone is announced)", [&] { course->NewTreatment(); }, false},
      {"deleted item", [&] { course->DeleteTreatment(course->TreatmentCount() - 1); }, true},
      {"default fee type", [&] { course->SetDefaultFeeType(2); }, false},
      {"completion", [&] { course->SetCompletionDate(Today); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, as a recalculation in the case before has overwritten the values.
    patient->SetTotals(sentinel, 0);
    c.change();
    EXPECT_EQ(patient->GetTotalsData() != sentinel, c.recalculated);
  }
}

// An engine that cannot be attached is a warning; the switch goes on.
TEST_F(DentalCourseBarTest, AnEngineErrorIsAWarningAndTheSwitchGoesOn) {
  class TRaisingEngine : public ITreatmentObserver2 {
  public:
    void TreatmentChanged(ITreatmentCourse&, TTreatment&, uint8_t, TTreatmentChanges) override {}
    void CourseChanged(ITreatmentCourse&, uint8_t, TCourseChanges) override {}
    // Raising on attach alone puts the failure in the middle of a switch, with steps still to come
    // after it.
    void Attached(ITreatmentCourse&) override { throw EArvaleError(QStringLiteral("rules table damaged")); }
    void Detached(ITreatmentCourse&) override {}
  };
  // Installed after SetUp has kept the earlier observer, so TearDown restores that one and not
  // this engine. It has to be in place before the window opens and attaches its course.
  NhsRulesObserver() = std::make_shared<TRaisingEngine>();
  const int32_t id = storePatient({EncodeDate(2018, 4, 20), EncodeDate(2018, 5, 2)});
  TDentalPatientForm& form = open(id);
  buildPages(form);
  const auto older = form.DentalBundle()->GetCourses()->GetCourse(0);
  // Opening the window attaches the current course and so gives the first warning already; the
  // switch below adds the second.
  ASSERT_GE(ui->messages.size(), 1u);
  form.SetCourseID(older->GetID());
  EXPECT_EQ(form.CurrentCourse(), older);
  EXPECT_EQ(dynamic_cast<TTreatmentTabForm*>(form.TabFormOf(QStringLiteral("Charting")))->Course(), older);
  ASSERT_EQ(ui->messages.size(), 2u);
  EXPECT_EQ(ui->messages[1].text, "rules table damaged");
  EXPECT_EQ(ui->messages[1].kind, MessageKind::Warning);
  // The page has the new course and the filler has its service, so the steps besides the engine
  // were carried out despite the warning.
  EXPECT_TRUE(form.Filler()->HasService());
}

}  // namespace
