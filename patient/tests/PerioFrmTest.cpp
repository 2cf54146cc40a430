// The "Perio" page over real courses in a real practice data file: scores typed into
// the chart stored in the course, what the course holds shown and kept across course
// switches, the chart locked for a complete course; the page built in a patient
// window through the registry; and Florida Probe started for real as a stub script
// that writes down the arguments it was given.

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/TreatmentObserver.h"
#include "patient/PatientFrm.h"
#include "patient/PerioFrm.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test stores a patient with three courses in a new data file, opens the page on them and
// drives its chart or Florida Probe button directly. The page follows whichever course switchTo
// hands it, and the tests check both what the chart shows and what the course then holds. The
// probe's path is kept apart from the registry, so a changed setting counts only after
// ReadFloridaProbePath runs again, which writeAppPath sees to. The page goes before its bundle and
// the bundle before the server when a test ends.
class PerioPageTest : public testsupport::TempFolders {
public:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // Takes up the probe path as this test finds it, so that no path read for an earlier test is
    // still in force.
    ReadFloridaProbePath();
  }
  void TearDown() override {
    page.reset();
    bundle.reset();
    server.reset();
    SetDataServer(nullptr);
    ReadFloridaProbePath();
    TempFolders::TearDown();
  }
  // A patient with three courses: the first scored (CPITN 11 in sextant 5), the
  // second unscored, the third complete. Answers the patient's ID.
  int32_t storePatient(const QString& forename, const QString& surname) {
    // The patient is saved before the courses are built because they refer to it by its ID. The
    // link is made from the courses' side only: the patient is not given the ID of its courses.
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetCode(1234);
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    auto first = courses->AddCourse();
    first->SetCpitn(5, 11);
    first->SetBrushing(1, 2);
    first->SetPocketText(17, QStringLiteral("4"));
    courses->AddCourse();
    // A completion date is what makes a course complete; the first two courses have none and so
    // stay open for scoring.
    courses->AddCourse()->SetCompletionDate(EncodeDate(2026, 11, 2));
    server->Save(courses, false);
    return patient->GetID();
  }
  void openPage(const QString& forename = QStringLiteral("Mary"), const QString& surname = QStringLiteral("O'Neil")) {
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(storePatient(forename, surname));
    page.reset(TPatientTabForm::CreateTabForm<TPerioForm>(nullptr, &sheet));
    page->SetBundle(bundle);
    // The indexes follow the order of storing: 0 scored, 1 unscored, 2 complete.
    for (int i = 0; i < 3; ++i) course[i] = bundle->GetCourses()->GetCourse(i);
  }
  void switchTo(const std::shared_ptr<ITreatmentCourse>& to) {
    // The page lets go of the old course before it is given the next; a null course leaves it with
    // none.
    page->DetachCourse();
    page->SetCourse(to);
  }
  TPerioChart& chart() const { return *page->PerioChart(); }
  // Types into a cell as the user would: opened, its text selected, then the keys.
  void type(int col, int row, const QString& text) {
    chart().OpenCell(col, row);
    // The keys are sent straight to the editor widget, so a test can type without showing the
    // sheet.
    QTest::keyClicks(chart().Editor(), text);
  }
  void writeAppPath(const QString& value) {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // A failed ASSERT here leaves only this helper, not the test that called it, and the path is
    // then not read again.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\FloridaProbe"), true));
    registry.WriteString(QStringLiteral("AppPath"), value);
    ReadFloridaProbePath();
  }
  // A program that writes its arguments, one a line, to `out` once it has them all.
  QString writeStub(const QString& name, const QString& out) {
    const QString file = path(name);
    QFile stub(file);
    EXPECT_TRUE(stub.open(QIODevice::WriteOnly));
    // The lines go to a .tmp file that is renamed when finished, because waitForLines reads as
    // soon as the final name exists and could otherwise meet half the arguments. The output path
    // stands in single quotes in the script, so it may hold blanks but no single quote.
    stub.write(QStringLiteral("#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                              "mv '%1.tmp' '%1'\n")
                   .arg(out)
                   .toUtf8());
    // Closed before it is run: the text must be written out, and Linux refuses to execute a file
    // still open for writing.
    stub.close();
    stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner);
    return file;
  }
  static QStringList waitForLines(const QString& file) {
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(file) && !deadline.hasExpired()) QTest::qWait(20);
    QFile f(file);
    // A program that never wrote gives a list of this one marker, so the caller's comparison fails
    // with a readable text.
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<no output>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // Only the empty piece after the last line break is dropped. An empty argument inside the list
    // must stay: with no forename the text holds "/first", an empty line, then "/last", and still
    // counts seven.
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::shared_ptr<ITreatmentCourse> course[3];
  QWidget sheet;
  // Declared after the sheet that holds it, so it is destroyed first; a Qt parent deletes its
  // children, and the page would otherwise be deleted twice.
  std::unique_ptr<TPerioForm> page;
  testsupport::ScopedUserInteraction ui;
};

TEST_F(PerioPageTest, TypedScoresAreStoredInTheCourse) {
  openPage();
  switchTo(course[0]);
  ASSERT_TRUE(chart().isEnabled());
  // Row 6 holds the lower sextants from right to left, 6, 5, 4 in columns 1 to 3, so sextant 5 is
  // column 2. A stored 11 shows as "X".
  EXPECT_EQ(chart().Cells(2, 6), "X");
  EXPECT_EQ(chart().Cells(1, 1), "2");
  EXPECT_EQ(chart().PocketText(17), "4");

  int perioReports = 0;
  auto observer = std::make_shared<TTreatmentObserver>(
      [&](TTreatmentObserver&, ITreatmentCourse&, uint8_t, TCourseChanges what) {
        if (what.Contains(ccPerio)) ++perioReports;
      },
      nullptr);
  // Added after the page has taken the course, so the count starts with the typing. The callback
  // refers to a local counter and must be removed before the test returns, since the fixture keeps
  // the course longer.
  course[0]->AddObserver(observer);
  type(3, 6, QStringLiteral("3"));
  EXPECT_EQ(course[0]->GetCpitn(4), 3);
  // One key typed makes exactly one report of a perio change.
  EXPECT_EQ(perioReports, 1);

  const struct {
    int col, row;
    const char* typed;
    std::function<int()> stored;
    int value;
  } cases[] = {
      {1, 6, "X", [&] { return course[0]->GetCpitn(6); }, 11},  // as shown for 11
      {1, 2, "-1", [&] { return course[0]->GetCpitn(1); }, 0},  // no byte: 0, not 255
      {3, 2, "*", [&] { return course[0]->GetCpitn(3); }, 11},
      {2, 7, "0", [&] { return course[0]->GetBrushing(5); }, 10},
      {3, 0, "4", [&] { return course[0]->GetInterdental(3); }, 4},
      {5, 3, "56", [&] { return course[0]->GetPocketText(5).toInt(); }, 56},
      {1, 5, "7", [&] { return course[0]->GetPocketText(32).toInt(); }, 7},
  };
  // The cases share one course and run through each kind of score. Upper sextants run left to
  // right, so column 3 of row 2 is sextant 3, while column 1 of row 5 is tooth 32. "X" and "*"
  // both store 11, and a brushing "0" is stored as 10, which keeps it apart from an unset 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.col, c.row, QString::fromLatin1(c.typed));
    EXPECT_EQ(c.stored(), c.value);
  }
  course[0]->RemoveObserver(observer);
}

// The editor's cell echoes what each course holds back into it on a switch: what is
// stored survives that, whatever it shows as.
TEST_F(PerioPageTest, StoredScoresSurviveACourseSwitchWithTheEditorOnThem) {
  openPage();
  // Set before the observers are added, so that this change is not counted among the reports.
  course[1]->SetBrushing(3, 200);                  // beyond the scores: shown "-"
  int perioReports = 0;
  auto observer = std::make_shared<TTreatmentObserver>(
      [&](TTreatmentObserver&, ITreatmentCourse&, uint8_t, TCourseChanges what) {
        if (what.Contains(ccPerio)) ++perioReports;
      },
      nullptr);
  for (const auto& each : course) each->AddObserver(observer);
  const struct {
    const char* name;
    int col, row;
    std::function<void()> check;
    const char* shown;
  } cases[] = {
      {"a stored 11", 2, 6, [&] { EXPECT_EQ(course[0]->GetCpitn(5), 11); }, "X"},
      {"a stored 200", 3, 1, [&] { EXPECT_EQ(course[1]->GetBrushing(3), 200); }, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "X" case belongs to course 0 and the "-" case to course 1. Comparing with a std::string
    // compares the characters, not the pointers.
    const int holder = c.shown == std::string("X") ? 0 : 1;
    switchTo(course[holder]);
    chart().OpenCell(c.col, c.row);
    // The other course has nothing in this cell, so the open editor must go empty without clearing
    // the score of the course just left.
    switchTo(course[1 - holder]);
    EXPECT_EQ(chart().Editor()->text(), "");
    switchTo(course[holder]);
    EXPECT_EQ(chart().Editor()->text(), c.shown);
    EXPECT_EQ(chart().Cells(c.col, c.row), c.shown);
    c.check();
    // Filling the editor from a course must not count as typing. Written back, a "-" could not
    // restore the 200 it was shown for.
    EXPECT_EQ(perioReports, 0);
  }
  for (const auto& each : course) each->RemoveObserver(observer);
}

TEST_F(PerioPageTest, TheChartIsEditableOnlyForACourseNotComplete) {
  openPage();
  const struct {
    const char* step;
    std::function<void()> act;
    bool enabled;
  } steps[] = {
      {"no course", [] {}, false},
      {"a course", [&] { switchTo(course[1]); }, true},
      {"a course already complete", [&] { switchTo(course[2]); }, false},
      {"back to an open course", [&] { switchTo(course[0]); }, true},
      {"completing the course", [&] { course[0]->SetCompletionDate(EncodeDate(2026, 12, 1)); }, false},
      {"reopening it", [&] { course[0]->SetCompletionDate(0); }, true},
      {"no course again", [&] { switchTo(nullptr); }, false},
  };
  // The steps build on each other: completing and reopening act on course 0 while it is on the
  // page, so the chart must follow the course's own change without a switch.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.act();
    EXPECT_EQ(chart().isEnabled(), s.enabled);
  }
}

// The page registered as "Perio" is built in a patient window, and once shown with a
// course it hands the chart the focus, which opens the first cell.
class TDentalWindow : public TPatientForm {
public:
  using TPatientForm::TPatientForm;

protected:
  // The test casts the window's bundle to the dental interface to reach the courses, so the window
  // has to make a dental one.
  std::shared_ptr<IPatientBundle> CreateBundle() override { return std::make_shared<TDentalPatientBundle>(); }
};

TEST_F(PerioPageTest, ThePageIsRegisteredAsPerioAndFocusesItsChartWhenShown) {
  auto tabs = std::make_shared<TPatientTabs>();
  RegisterPerioTab(*tabs);
  // The tabs are replaced for the whole process. The window lives in the inner block, so it is
  // gone before the previous tabs return.
  auto previous = SetPatientTabs(tabs);
  {
    std::unique_ptr<TDentalWindow> window(TPatientForm::Create<TDentalWindow>());
    window->SetPatientID(storePatient(QStringLiteral("Ann"), QStringLiteral("Reid")));
    ASSERT_EQ(window->PageControl()->count(), 1);
    EXPECT_EQ(window->PageControl()->tabText(0), "Perio");
    window->show();
    QApplication::setActiveWindow(window.get());
    // A widget gains the keyboard focus only in an active window, and the focus is what is checked
    // below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* perio = dynamic_cast<TPerioForm*>(window->TabFormOf(QStringLiteral("Perio")));
    ASSERT_NE(perio, nullptr);
    EXPECT_FALSE(perio->PerioChart()->isEnabled());
    // The chart keeps the same margin on both sides: the page's width less twice the chart's left
    // edge.
    EXPECT_EQ(perio->PerioChart()->width(), perio->width() - 2 * perio->PerioChart()->x());

    // Hidden first, so that the course is already set when the page is shown again and the chart
    // can open a cell.
    perio->hide();
    auto courses = std::dynamic_pointer_cast<IDentalPatientBundle>(window->Bundle())->GetCourses();
    perio->SetCourse(courses->GetCourse(0));
    perio->show();
    QDeadlineTimer deadline(60000);
    // There may be no editor until a cell has been opened, so the pointer is tested before its
    // focus.
    while (!(perio->PerioChart()->Editor() && perio->PerioChart()->Editor()->hasFocus()) && !deadline.hasExpired())
      QTest::qWait(20);
    ASSERT_TRUE(perio->PerioChart()->Editor());
    EXPECT_TRUE(perio->PerioChart()->Editor()->hasFocus());
    EXPECT_EQ(perio->PerioChart()->CurrentRow(), 0);
    EXPECT_EQ(perio->PerioChart()->CurrentCol(), 1);
    perio->DetachCourse();
  }
  SetPatientTabs(previous);
}

TEST_F(PerioPageTest, FloridaProbeGetsThePatientAsSevenArguments) {
  const struct {
    const char* forename;
    const char* surname;
  } names[] = {{"Mary", "O'Neil"}, {"Mary Ann", "Mac \"Og\" Bain"}, {"", "\"'; echo x"}};
  int run = 0;
  for (const auto& n : names) {
    SCOPED_TRACE(n.surname);
    // Each run has its own output file; one left by the run before would end the wait at once with
    // the old names.
    const QString out = path(QStringLiteral("args%1.txt").arg(++run));
    writeAppPath(writeStub(QStringLiteral("probe %1.sh").arg(run), out));  // a blank in the path
    openPage(QString::fromUtf8(n.forename), QString::fromUtf8(n.surname));
    ASSERT_TRUE(page->FloridaProbeButton()->isEnabled());
    page->FloridaProbeButtonClick();
    EXPECT_EQ(page->FloridaProbeLabel()->text(), "");
    // Blanks, quotes and a semicolon in a name must arrive inside one argument, and an empty
    // forename still takes its place.
    EXPECT_EQ(waitForLines(out), (QStringList{"/search", "/chart", "1234", "/first", QString::fromUtf8(n.forename),
                                              "/last", QString::fromUtf8(n.surname)}));
  }
}

TEST_F(PerioPageTest, FloridaProbeSettingsAndFailures) {
  const QString stub = writeStub(QStringLiteral("probe.sh"), path(QStringLiteral("out.txt")));
  const struct {
    const char* name;
    std::function<void(PerioPageTest&)> setting;
    bool enabled;
  } settings[] = {
      {"no value", [](PerioPageTest&) {}, false},
      {"blanks only", [](PerioPageTest& t) { t.writeAppPath(QStringLiteral("   ")); }, false},
      {"quotes only", [](PerioPageTest& t) { t.writeAppPath(QStringLiteral("\"\"")); }, false},
      {"quoted with blanks", [&](PerioPageTest& t) { t.writeAppPath(QStringLiteral(" \"%1\" ").arg(stub)); }, true},
  };
  // The order matters: "no value" must come before anything is written, and the last setting
  // leaves the valid path that the rest of the test starts. Each form is built after its setting.
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    s.setting(*this);
    std::unique_ptr<TPerioForm> probe(TPatientTabForm::CreateTabForm<TPerioForm>(nullptr, &sheet));
    EXPECT_EQ(probe->FloridaProbeButton()->isEnabled(), s.enabled);
  }
  // The blanks around the quoted path and the quotes themselves are taken off.
  EXPECT_EQ(FloridaProbePath(), stub);

  // While the program starts, the label says so.
  openPage();
  QString labelWhileStarting;
  QStringList launched;
  // This launcher starts nothing. It runs inside the click, the only moment at which the label's
  // waiting text can be read.
  auto previous = ProgramLaunch::SetLauncher([&](const QString& program, const QStringList&) {
    labelWhileStarting = page->FloridaProbeLabel()->text();
    launched << program;
    return true;
  });
  page->FloridaProbeButtonClick();
  EXPECT_EQ(labelWhileStarting, "Loading Florida Probe - please wait...");
  EXPECT_EQ(launched, QStringList{stub});
  EXPECT_EQ(page->FloridaProbeLabel()->text(), "");
  // A bundle without a patient is given one.
  {
    auto empty = std::make_shared<TDentalPatientBundle>();
    std::unique_ptr<TPerioForm> other(TPatientTabForm::CreateTabForm<TPerioForm>(nullptr, nullptr));
    other->SetBundle(empty);
    other->FloridaProbeButtonClick();
    EXPECT_NE(empty->GetPatient(), nullptr);
    EXPECT_EQ(launched.size(), 2);
    // Back to one launch, so that the wait below for a second one ends only when Alt+F has worked.
    launched.removeLast();
  }
  // Alt+F does the same from the keyboard.
  sheet.resize(560, 380);
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  // The shortcut is matched only in an active window, so the key must not be sent earlier.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  QTest::keyClick(&sheet, Qt::Key_F, Qt::AltModifier);  // the button clicks itself a moment later
  QDeadlineTimer deadline(60000);
  while (launched.size() < 2 && !deadline.hasExpired()) QTest::qWait(20);
  // The real launcher has to be back before the missing path is tried, since the error comes from
  // a real attempt to start it.
  ProgramLaunch::SetLauncher(previous);
  EXPECT_EQ(launched, (QStringList{stub, stub}));

  // A path naming no file: the error, the label empty again.
  const QString missing = path(QStringLiteral("no such probe.exe"));
  // The page is already open, so this also shows that a click uses the path in force at that
  // moment, not the one at building.
  writeAppPath(missing);
  try {
    page->FloridaProbeButtonClick();
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.message(), missing + " could not be started: The system cannot find the file specified.");
  }
  // The label must be cleared on the way out of the error too, not just after a successful start.
  EXPECT_EQ(page->FloridaProbeLabel()->text(), "");
}

}  // namespace
