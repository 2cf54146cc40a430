// The dental patient window with every page the program registers, driven offscreen
// over a real practice data file with a fixed clock, as a user meets it: closing
// without OK asks about saving only after a real change.

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/DentalPatientFrm.h"
#include "patient/PatientFormBridge.h"
#include "patient/TreatmentFrm.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

// Opens dental patient windows on a stored patient, sends them keys and page changes, and compares
// the prompts and positions that follow. SetUp replaces the program-wide fee scales, NHS rules,
// mediator and page registry and keeps the previous ones, which TearDown puts back once the window
// is gone. A test calls storePatient first, then open with its id for each case, and drops the
// bridge before the next case. GoogleTest finds the two PrintTo functions by argument-dependent
// lookup, so they stand in the global namespace like QString and QRect.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// A button out of place prints as position and size: QRect(10, 20, 80, 25) gives 10,20 80x25.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace {

const TDateTime Today = EncodeDate(2018, 6, 12);

class DentalPatientWindowTest : public testsupport::TempFolders {
protected:
  // The scales, rules, preferences and staff are filled before each is made current, and the pages
  // are registered only after the new registry has taken the old one's place. Whatever is replaced
  // here has to be restored in TearDown, or later tests in the same program would run with these
  // fakes.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    RegisterPatientFormMaker();
    auto scale = std::make_shared<TFeeScale2>();
    // The first line dates the scale. Code 0101, used by storePatient and by the "item added"
    // case, is the examination, with the pair 23.80 and 19.04 for the first fee type and 30.00
    // twice for the second.
    scale->LoadFromLines(TStringList(QStringList{"1/4/2018,384.30,390.00", "", "",
                                                 "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00"}),
                         false);
    // The key repeats the 1/4/2018 of the scale's first line. The stored course is dated 2 May
    // 2018, so this scale covers it; a date before 1 April would have none.
    scales->scales[EncodeDate(2018, 4, 1)] = scale;
    previousScales = std::exchange(FeeScalesManager(), scales);
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    previousRules = std::exchange(NhsRulesObserver(), rules);
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
    auto* dentist = mediator->staff->NewDentist();
    // storePatient uses the same 7 for the patient's dentist and the course's default staff, so
    // the three must change together.
    dentist->ID = 7;
    dentist->Name = QStringLiteral("Morag Bell");
    previousMediator = SetMediator(mediator);
    previousTabs = SetPatientTabs(std::make_shared<TPatientTabs>());
    RegisterDentalPatientTabs();
  }
  void TearDown() override {
    // An ASSERT that fails in mid-test leaves the window open, so it is released here first, while
    // the registry, mediator and data server it was opened with are still in place.
    bridge.reset();
    SetPatientTabs(previousTabs);
    SetMediator(previousMediator);
    FeeScalesManager() = previousScales;
    NhsRulesObserver() = previousRules;
    TDentalFactory::SetPatientFormMaker({});
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // A stored patient of dentist 7 with a current course of one item.
  int32_t storePatient() {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(QStringLiteral("Ross"));
    patient->SetDentist(7);
    patient->SetDOB(EncodeDate(1970, 5, 1));
    // Patient and courses refer to each other by ID, and an ID is there only after a save. So the
    // patient is saved first, the courses are saved with the patient's ID, and the patient is
    // saved again with the ID of the courses.
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    auto course = courses->AddCourse();
    course->SetDate(EncodeDate(2018, 5, 2));
    course->SetDefaultFeeType(TTreatment::NhsFeeType);
    course->SetDefaultStaffID(7);
    course->NewTreatment()->SetText(QStringLiteral("0101"));
    courses->SetCurrentCourse(course);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    return patient->GetID();
  }
  // The patient is set before the window shows, and the pending events are run so that sizes read
  // afterwards are settled. The window is shown without a modal loop, so a test can send keys
  // directly. The returned reference lasts only as long as the bridge holds the window.
  TDentalPatientForm& open(int32_t id) {
    bridge = DentalFactory()->NewPatientForm(nullptr);
    window = &dynamic_cast<TDentalPatientForm&>(*std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
    bridge->SetPatientID(id);
    window->show();
    QApplication::processEvents();
    return *window;
  }
  // Reads the window left by open, which must have run before.
  QStringList captions() const {
    QStringList list;
    for (int i = 0; i < window->PageControl()->count(); ++i) list << window->PageControl()->tabText(i);
    return list;
  }

  // The fraction is a part of the day: 0.4 of 24 hours is 09:36.
  testsupport::FixedClock clock{Today + 0.4};
  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::FakeFeeScales> scales = std::make_shared<testsupport::FakeFeeScales>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IFeeScalesManager> previousScales;
  std::shared_ptr<ITreatmentObserver2> previousRules;
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IPatientTabs> previousTabs;
  std::shared_ptr<IPatientForm> bridge;
  // Not owned: the bridge keeps the window alive, and after bridge.reset() this pointer dangles
  // until open sets it again.
  TDentalPatientForm* window = nullptr;
};

// Escape asks "Do you want to save any changes?" only after a change: looking at pages
// or opening the course box is none; a typed field or a new item is one.
TEST_F(DentalPatientWindowTest, EscapeAsksAboutSavingOnlyAfterAChange) {
  // One patient serves all the cases. This works because each prompt is answered No, so a case's
  // edits are not stored and the next one starts from the same data.
  const int32_t id = storePatient();
  const struct {
    const char* name;
    std::function<void(TDentalPatientForm&)> act;
    bool asks;
  } cases[] = {
      {"nothing done", [](TDentalPatientForm&) {}, false},
      {"pages looked at",
       [](TDentalPatientForm& w) {
         for (const char* page : {"Treatment", "Charting", "Perio", "Appointments", "Payments", "Notes",
                                  "Personal Details"})
           w.ShowTab(QString::fromLatin1(page));
       },
       false},
      {"course box opened",
       [](TDentalPatientForm& w) {
         w.ShowTab(QStringLiteral("Treatment"));
         w.CourseCombo()->showPopup();
         // Lets the opened list handle its events before it is hidden again.
         QApplication::processEvents();
         w.CourseCombo()->hidePopup();
       },
       false},
      {"surname typed",
       [](TDentalPatientForm& w) {
         auto* page = dynamic_cast<TPatientDetailsForm*>(w.TabFormOf(QStringLiteral("Personal Details")));
         // A failed ASSERT in a lambda leaves only the lambda; the loop still goes on to press
         // Escape.
         ASSERT_TRUE(page);
         QTest::keyClicks(page->SurnameEdit, QStringLiteral("x"));
       },
       true},
      {"surname typed and taken back",
       [](TDentalPatientForm& w) {
         auto* page = dynamic_cast<TPatientDetailsForm*>(w.TabFormOf(QStringLiteral("Personal Details")));
         ASSERT_TRUE(page);
         // Both keys act at the same cursor position, so the field ends with the text it began
         // with. No prompt is expected, which means that the value counts and not the typing.
         QTest::keyClicks(page->SurnameEdit, QStringLiteral("x"));
         QTest::keyClick(page->SurnameEdit, Qt::Key_Backspace);
       },
       false},
      {"item added",
       [](TDentalPatientForm& w) { w.CurrentCourse()->NewTreatment()->SetText(QStringLiteral("0101")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDentalPatientForm& w = open(id);
    ASSERT_EQ(captions().first(), "Personal Details");
    // Cleared after opening, so that only messages from the action and from Escape count.
    // Assigning the answers also drops a No left unused by a case that did not ask.
    ui->messages.clear();
    ui->answers = {MessageButton::No};
    c.act(w);
    QTest::keyClick(&w, Qt::Key_Escape);
    // Only the save prompt is counted; other messages appear in the failure text.
    const QStringList asked = ui->messageTexts().filter(QStringLiteral("save any changes"));
    EXPECT_EQ(asked.size(), c.asks ? 1 : 0) << ui->messageTexts().join(u'|').toStdString();
    EXPECT_FALSE(w.isVisible());
    bridge.reset();
  }
}

// Going from page to page leaves the window's width and its OK and Cancel buttons
// where they were when it opened, whichever page is visited first; the pages are
// built only when first shown, the course pages show the course bar and the Charting
// page has controls at fixed places. The window never shrinks by itself.
TEST_F(DentalPatientWindowTest, GoingFromPageToPageKeepsTheWidthAndTheButtons) {
  const int32_t id = storePatient();
  const struct {
    const char* name;
    bool backwards;
  } cases[] = {{"first to last", false}, {"last to first", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDentalPatientForm& w = open(id);
    // Measured from the window's own corner and not from the button's parent, so that a shift of
    // any layout in between shows as well.
    const auto place = [&w](const QWidget* button) {
      return QRect(button->mapTo(&w, QPoint(0, 0)), button->size());
    };
    const QSize opened = w.size();
    const QRect ok = place(w.OKButton());
    const QRect cancel = place(w.CancelButton());
    const int count = w.PageControl()->count();
    // The first round visits pages that may still have to be built, the second goes over them once
    // they all exist.
    for (int round = 0; round < 2; ++round)
      for (int n = 0; n < count; ++n) {
        // With 7 pages, going backwards turns n = 0 into page 6 and n = 6 into page 0.
        const int page = c.backwards ? count - 1 - n : n;
        w.PageControl()->setCurrentIndex(page);
        // Layout requests posted by the page change have to run before anything is measured.
        QApplication::processEvents();
        SCOPED_TRACE(w.PageControl()->tabText(page).toStdString());
        EXPECT_EQ(w.width(), opened.width());
        // A page may make the window taller, but the buttons must keep their exact rectangles even
        // then.
        EXPECT_GE(w.height(), opened.height());
        EXPECT_EQ(place(w.OKButton()), ok);
        EXPECT_EQ(place(w.CancelButton()), cancel);
      }
    // The next case needs a new window, since in this one every page has already been visited.
    bridge.reset();
  }
}

}  // namespace
