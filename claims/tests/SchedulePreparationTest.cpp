// The schedule windows on a real data file: the staff-and-date chooser, the
// reconciliation list and its storing, the adjustment dialog, and the EDI preparation
// window's list and build (the claim file checked by the independent splitter,
// claims/tests/edifact_split.py), read back after reopening the data file.

#include "claims/Edi.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/EdiUtils.h"
#include "claims/ScheduleAdjustmentFrm.h"
#include "claims/ScheduleListView.h"
#include "claims/SchedulePrefsFrm.h"
#include "claims/ScheduleReconciliationFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/NeighbourServices.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QImage>
#include <QFile>
#include <QAction>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <ostream>

// GoogleTest finds PrintTo through argument-dependent lookup, and QString is a global type, so
// this overload has to stay outside the anonymous namespace below. Moved inside, it would not be
// found, and a failed comparison would show a QString in GoogleTest's generic form instead of as
// quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A CHI number opens with the birth date as day, month and year, so both of these fit the 1
// January 1990 that storePatient sets. The ninth digit is even for a woman (4 here) and odd for a
// man (3), and the tenth is a modulus 11 check digit. A changed digit needs a new check digit, and
// a changed birth date needs both numbers changed.
const QString FemaleChi = QStringLiteral("0101901240");
const QString MaleChi = QStringLiteral("0101901232");
// Wednesday 20 March 2024.
const TDateTime Today = EncodeDate(2024, 3, 20);
// The range is inclusive at both ends: storePractice puts courses on From and on To that must be
// listed, and others on From - 1 and To + 1 that must not.
const TDateTime From = EncodeDate(2024, 3, 1);
const TDateTime To = EncodeDate(2024, 3, 15);
// Upper bound of the serial number queries, which ask for 0 to MaxInt to get whatever
// transmissions are stored.
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
// These IDs serve as the staff record's dentist ID, the patient's dentist and the course's default
// staff ID. The patient takes it as a uint8_t, so an ID used here has to fit in one byte. ID 9 is
// left free for tests that need a dentist missing from the staff list.
constexpr int32_t Reid = 3;  // dentists
constexpr int32_t Lee = 4;

// Identifies a stored course by numbers rather than by pointer, because reopen() replaces the
// server and the tests must then read the objects afresh. A course is found through its container:
// coursesID names the stored container and courseID the course inside it.
struct CourseRef {
  int32_t coursesID = 0;
  int32_t courseID = 0;
  int32_t patientID = 0;
};

// Fixture with a practice data file in a temporary folder, two dentists, a two-item NHS fee scale
// and a fixed clock. The tests store patients and courses with the helpers, drive a window or its
// row list, then call reopen() and read the result back through course(). SetUp replaces several
// program-wide hooks, and TearDown puts them back or clears them, so that one test's state does
// not reach the next.
class ScheduleTest : public testsupport::TempFolders {
protected:
  // The order matters: the server's classes are registered and its folder made before the data
  // file is opened, and the data file is open before the fee scale and staff are saved into it.
  // The mediator is installed once it holds the staff, before EDI support is registered.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    factory = DentalFactory();
    QDir().mkpath(path("Server"));
    open();
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(EncodeDate(2018, 4, 1));
    scale->SetMaxPatientCharge(384);
    scale->SetPriorApproval(390);
    // The examination carries the same 10.00 and 8.00 that storeCourse sets on its item, so the
    // amounts expected in the lists, totals and claim files all come from this one pair.
    scale->GetFees().Add(QStringLiteral("Diagnosis,EXAM,Examination,0101,10.00,8.00,35.00,35.00"));
    scale->GetFees().Add(QStringLiteral("Periodontal,SCAL,Scale and polish,1001,12.00,9.60,45.00,45.00"));
    server->Save(scale, false);
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    // The exchange installs the new rules and hands back the old observer in one step, which
    // TearDown restores.
    previousRules = std::exchange(NhsRulesObserver(), rules);

    auto staff = std::make_shared<TStaff>();
    const auto add = [&](int32_t id, const QString& name, const QString& initials, const QString& nhsNumber,
                         int32_t pin) {
      TDentist* dentist = staff->NewDentist();
      dentist->ID = id;
      dentist->Name = name;
      dentist->NHSNumber = nhsNumber;
      dentist->EdiPin = pin;
      dentist->SetInitials(initials);
      dentist->Visible = true;
    };
    // The letters, space and dash in the two NHS numbers are intended: claims must still build
    // from them. The test of missing dentist numbers uses "none", which has no digit, as its
    // refused value. A PIN of 0 likewise stops a dentist's claims, so both PINs are non-zero.
    add(Reid, QStringLiteral("Anna Reid"), QStringLiteral("AR"), QStringLiteral("L 401"), 501);
    add(Lee, QStringLiteral("Bo Lee"), QStringLiteral("BL"), QStringLiteral("GDC 12-345"), 502);
    server->Save(staff, false);
    mediator = std::make_shared<testsupport::TFakeMediator>();
    mediator->testingMode = false;
    // The staff are loaded back from the server instead of reusing the object just saved, so the
    // windows under test work with what the data file returns. A test that changes the staff must
    // save it and also set it here, as the mediator keeps its own pointer.
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
    previousMediator = SetMediator(mediator);
    RegisterEdiSupport();
    SetSchedulesFolder(path("Documents/Schedules"));
  }
  // Undoes SetUp with the users of the data file first: EDI support, the counters observer, the
  // rules and the mediator go before the server is released. The temporary folders are removed
  // last, when the data file in them is closed.
  void TearDown() override {
    SetSchedulesFolder(QString());
    SetEdiSupport(nullptr);
    TCountersHelper::ReleaseObserver();
    NhsRulesObserver() = previousRules;
    SetMediator(previousMediator);
    SetDentalFactory(factory);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  void open() {
    server = testsupport::OpenPracticeDataFile();
  }
  // Closes and opens the data file, so that what follows reads what was stored.
  void reopen() {
    // The counters observer is released before the server, the order TearDown and the killed-build
    // test also keep.
    TCountersHelper::ReleaseObserver();
    server.reset();
    open();
  }

  // A patient of the dentist, claimable (CHI number, address, postcode).
  int32_t storePatient(int32_t code, const QString& forename, const QString& surname, int32_t dentist,
                       TSex sex = sexFemale) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(code);
    patient->SetTitle(sex == sexFemale ? QStringLiteral("Mrs") : QStringLiteral("Mr"));
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetSex(sex);
    // The number has to agree with the sex and with the birth date set on the next line. Patients
    // of one sex share the same number, so a test must tell them apart by their code and not by
    // this.
    patient->SetChiNumber(sex == sexFemale ? FemaleChi : MaleChi);
    patient->SetDOB(EncodeDate(1990, 1, 1));
    patient->SetAddress(QStringLiteral("1 High Street\r\nArvale"));
    patient->SetPostcode(QStringLiteral("EH1 1AB"));
    patient->SetDentist(uint8_t(dentist));
    server->Save(patient, false);
    return patient->GetID();
  }
  // A complete NHS course of the patient by the dentist: an examination (10.00, 8.00
  // of it the patient's), priced by the legacy engine, completed on the day.
  CourseRef storeCourse(int32_t patientID, int32_t dentist, TDateTime completed) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(patientID));
    std::shared_ptr<TCourses> courses;
    // A patient has one courses container, so a second call for the same patient adds to the first
    // call's container. The two references then share a coursesID and differ in courseID. Only a
    // patient without a container gets a new one.
    if (patient->GetCoursesID() != 0) courses = std::dynamic_pointer_cast<TCourses>(server->Get(patient->GetCoursesID()));
    if (!courses) {
      courses = std::make_shared<TCourses>();
      courses->SetPatientID(patientID);
    }
    const auto course = courses->AddCourse();
    // Start and treatment fall ten days before completion, so a course completed on 5 March 2024
    // starts on 24 February. A course can thus start before a test's range and still be listed,
    // since the range is applied to the completion date.
    course->SetDate(completed - 10);
    course->SetDefaultStaffID(dentist);
    // Keeps pricing independent of an installed fee calculator.
    // ACourseThatCannotBePricedIsListedSayingWhy clears this flag on one course to get the error
    // that appears when the calculator is needed and absent.
    course->SetUseLegacyFeeCalculator(true);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("0101"));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetDate(completed - 10);
    item->SetFees(10.00, 8.00);
    item->EndUpdate();
    course->SetCompletionDate(completed);
    // The container is saved before the patient because a new container's ID is read after its
    // save, and the patient is the object that stores the link. Saving in the other order would
    // leave the patient with no courses to find.
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    return {courses->GetID(), course->GetID(), patientID};
  }
  // Asks the server on every call, so it shows the stored course as it is now. Returns null when
  // the container is gone or no longer holds the course, which the tests of deleted courses rely
  // on; other callers use the result directly and need an existing course.
  std::shared_ptr<ITreatmentCourse> course(const CourseRef& ref) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(ref.coursesID));
    return courses ? courses->FindCourse(ref.courseID) : nullptr;
  }
  // Schedule adjustments are recognised by the item's text. A count of 1 after storing shows that
  // a difference was added once, a count of 0 that none was made.
  static int adjustmentItems(ITreatmentCourse& course) {
    int n = 0;
    for (int32_t i = 0; i < course.TreatmentCount(); ++i)
      if (course.GetTreatment(i)->GetText() == QLatin1String("Schedule Adjustment")) ++n;
    return n;
  }
  // The codes of the rows, in list order.
  static std::vector<int32_t> codes(TScheduleRows& rows) {
    std::vector<int32_t> result;
    for (auto& row : rows.Rows()) result.push_back(row->Patient()->GetCode());
    return result;
  }
  // Hidden files are included so that an unfinished or temporary file cannot go unnoticed, and the
  // names are sorted so that a test can compare the whole list.
  QStringList outboxFiles() {
    return QDir(path("EDI/Outbox")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
  // Reads the export with Python's csv module, so the quoting is judged by a parser other than the
  // program's own. The file is opened as cp1252 with newline='', which leaves line breaks to the
  // csv module, and comes back as one line of JSON: a list of rows, each a list of strings.
  static QString pythonCsv(const QString& file) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                                 "newline='', encoding='cp1252')))))"),
                  file});
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
  }
  // The interchange's segments from the independent splitter, after its checks.
  static QJsonArray split(const QString& file) {
    // The script runs twice: with --check, where a non-zero exit fails the test, then without it
    // to get the segments as JSON. Output that is not a JSON array gives an empty array here, and
    // the callers' message counts then fail. In the result, segment[0][0] is the tag and
    // segment[n][0] the first component of element n.
    const QString script = QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/edifact_split.py");
    QProcess check;
    check.start(QStringLiteral("python3"), {script, QStringLiteral("--check"), file});
    EXPECT_TRUE(check.waitForFinished(120000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    QProcess read;
    read.start(QStringLiteral("python3"), {script, file});
    EXPECT_TRUE(read.waitForFinished(120000));
    return QJsonDocument::fromJson(read.readAllStandardOutput()).array();
  }

  // A time of 09:30 is used instead of midnight so that code which forgets to drop the time of day
  // gives a value different from Today and fails the comparison.
  testsupport::FixedClock clock{Today + EncodeTime(9, 30, 0, 0)};
  testsupport::ScopedUserInteraction ui;
  // Stands in for opening a file in another program: it records the paths in opened, and its
  // result can be set to false to play a computer with no program for the file.
  testsupport::ScopedShellOpen shell;
  std::shared_ptr<IDentalFactory> factory;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<ITreatmentObserver2> previousRules;
};

// ---------------------------------------------------------------------------------
// The adjustment dialog and the chooser

TEST(ScheduleAdjustment, OnlyNumbersWithPointDecimalsAreAmounts) {
  // An empty optional marks a text that must be refused. The refused ones include forms a general
  // number parser may accept: "1e2" for its exponent, "1e400", which is beyond a double, and
  // "inf". Spaces around a number and a missing leading zero are allowed, so " -1.5 " gives -1.5
  // and ".25" gives 0.25.
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {{"10", 10.0}, {"8.50", 8.5}, {" -1.5 ", -1.5}, {".25", 0.25}, {"1,50", std::nullopt},
                        {"", std::nullopt}, {"abc", std::nullopt}, {"1e400", std::nullopt}, {"1e2", std::nullopt},
                        {"inf", std::nullopt}, {"1.2.3", std::nullopt}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    // Starts at a number none of the cases expects, so a parser that reports success without
    // setting the value fails the comparison below.
    double value = -99;
    EXPECT_EQ(ParseScheduleAmount(QString::fromLatin1(test.text), value), test.value.has_value());
    if (test.value) EXPECT_DOUBLE_EQ(value, *test.value);
  }
  TScheduleAdjustmentForm form;
  // The first value appears in the panel and the third in the edit box, both with two decimals:
  // 8.5 shows as "8.50" and 9.5 as "9.50".
  form.SetValues(8.5, 2, 9.5, 2);
  EXPECT_EQ(form.AuthorisedPanel()->text(), "8.50");
  EXPECT_EQ(form.AuthorisedEdit()->text(), "9.50");
  EXPECT_TRUE(form.OKButton()->isEnabled());
  // One unusable amount is enough to disable OK, although the authorised amount beside it is still
  // good. The valid "3" afterwards checks that the button comes back.
  for (const char* bad : {"1,50", "", "abc", "1e400"}) {
    form.PatientEdit()->setText(QString::fromLatin1(bad));
    EXPECT_FALSE(form.OKButton()->isEnabled()) << bad;
  }
  form.PatientEdit()->setText(QStringLiteral("3"));
  EXPECT_TRUE(form.OKButton()->isEnabled());
}

TEST_F(ScheduleTest, ChooserListsVisibleDentistsUntickedAndEnablesOKWhileOneIsTicked) {
  TSchedulePrefsForm form;
  form.setWindowTitle(QStringLiteral("EDI Transmission"));
  // Nothing is ticked at first, so OK starts disabled. All, None and a single tick must each
  // update the button, and the selection is returned in list order.
  ASSERT_EQ(form.DentistList()->count(), 2);
  EXPECT_EQ(form.DentistList()->item(0)->text(), "Anna Reid");
  EXPECT_FALSE(form.OKButton()->isEnabled());
  EXPECT_EQ(form.GetFromDate(), EncodeDate(2003, 1, 1));
  EXPECT_EQ(form.GetToDate(), Today);  // without the clock's time of day
  form.AllButton()->click();
  EXPECT_TRUE(form.OKButton()->isEnabled());
  EXPECT_EQ(form.GetSelectedStaff(), (std::vector<int32_t>{Reid, Lee}));
  form.NoneButton()->click();
  EXPECT_FALSE(form.OKButton()->isEnabled());
  form.DentistList()->item(1)->setCheckState(Qt::Checked);
  EXPECT_TRUE(form.OKButton()->isEnabled());
  EXPECT_EQ(form.GetSelectedStaff(), std::vector<int32_t>{Lee});
}

// ---------------------------------------------------------------------------------
// Reconciliation

TEST_F(ScheduleTest, ReconciliationListsByNameIgnoringCaseThenCompletionDay) {
  // The surnames "smith" and "Smith" have to count as equal, so the forename decides between
  // patients 1 and 2. Patient 2's later course is stored first, so its two rows come out by day
  // only if the list sorts them.
  const int32_t bob = storePatient(1, QStringLiteral("Bob"), QStringLiteral("smith"), Reid, sexMale);
  const int32_t anne = storePatient(2, QStringLiteral("Anne"), QStringLiteral("Smith"), Reid);
  const int32_t cara = storePatient(3, QStringLiteral("Cara"), QStringLiteral("Adams"), Lee);
  storeCourse(bob, Reid, EncodeDate(2024, 3, 2));
  storeCourse(anne, Reid, EncodeDate(2024, 3, 9));
  storeCourse(anne, Reid, EncodeDate(2024, 3, 3));
  storeCourse(cara, Lee, EncodeDate(2024, 3, 4));
  storeCourse(cara, Lee, EncodeDate(2024, 3, 16));  // the day after the range

  TScheduleReconciliation list;
  int refreshes = 0;
  list.OnRefreshed = [&] { ++refreshes; };
  // Without the bracket each setter could refresh the list by itself. Inside it the three changes
  // are held back: the count stays 0 until EndUpdate, which refreshes once.
  list.BeginUpdate();
  list.SetStaff({Lee, Reid});
  list.SetFromDate(From);
  list.SetToDate(To);
  EXPECT_EQ(refreshes, 0);
  list.EndUpdate();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(codes(list), (std::vector<int32_t>{3, 2, 2, 1}));
  EXPECT_EQ(list.Row(1).CompletionDate, EncodeDate(2024, 3, 3));
  EXPECT_EQ(list.ColumnTexts(list.Row(0)),
            QStringList({"BL", "Adams", "Cara", "3", "Female", "01-Jan-1990", "10.00", "8.00", "04-Mar-2024"}));
  list.SetToDate(To);
  EXPECT_EQ(refreshes, 1);  // unchanged: no refresh

  // A dentist no longer on the staff list shows as its ID.
  const int32_t gone = storePatient(4, QStringLiteral("Dora"), QStringLiteral("Gone"), 9);
  // This course's staff ID is 9, which the staff list does not hold. The row must still be listed,
  // with "9" where the initials would be, so that work of a dentist who left can be reconciled.
  storeCourse(gone, 9, EncodeDate(2024, 3, 6));
  list.SetStaff({9});
  ASSERT_EQ(list.RowCount(), 1);
  EXPECT_EQ(list.ColumnTexts(list.Row(0))[0], "9");

  // A range that ends before it starts gives an empty list and no error.
  list.SetFromDate(To + 1);  // from after to
  EXPECT_EQ(list.RowCount(), 0);
}

// Whether the list paints anything but its background right of the row's tick.
static bool rowPainted(TScheduleListView& view, int row) {
  // Draws the viewport into an image and looks for one pixel that differs from the palette's base
  // colour. The first 20 pixels are skipped because the tick box is drawn even when the row's text
  // is not. The view must be shown and the row must lie within the visible part, as the vertical
  // range is not clipped to the image.
  const QImage image = view.List()->viewport()->grab().toImage();
  const QRect rect = view.List()->visualRect(view.List()->model()->index(row, 0)).adjusted(20, 0, 0, 0);
  const QRgb base = view.List()->palette().base().color().rgb();
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= std::min(rect.right(), image.width() - 1); ++x)
      if (image.pixel(x, y) != base) return true;
  return false;
}

TEST_F(ScheduleTest, ACourseThatCannotBePricedIsListedSayingWhy) {
  // Between two courses priced by the legacy engine, an NHS course of the fee
  // calculator's years, with no calculator to price it (none installed).
  storeCourse(storePatient(1, QStringLiteral("Cara"), QStringLiteral("Adams"), Reid), Reid, EncodeDate(2024, 3, 4));
  // The middle row is chosen to fail so that the test also shows that the rows before and after it
  // are still priced and painted.
  const CourseRef bell = storeCourse(storePatient(2, QStringLiteral("Anne"), QStringLiteral("Bell"), Reid),
                                     Reid, EncodeDate(2024, 3, 5));
  storeCourse(storePatient(3, QStringLiteral("Ian"), QStringLiteral("Craig"), Reid, sexMale), Reid,
              EncodeDate(2024, 3, 6));
  const auto courses = std::dynamic_pointer_cast<TCourses>(server->Get(bell.coursesID));
  courses->FindCourse(bell.courseID)->SetUseLegacyFeeCalculator(false);
  // Saved and reopened so that the list reads the cleared flag from the data file and not from an
  // object already in memory.
  server->Save(courses, false);
  reopen();
  // The fee calculator's observer in use, as the program has it, until the test ends.
  struct CalculatorInUse {
    // The member previous is initialised before this body runs, so the calculator observer is
    // already swapped when the forced legacy engine is switched off. A local object does this
    // because a failed ASSERT leaves the test early, and the destructor still puts both settings
    // back.
    CalculatorInUse() { SetForceLegacyFeeCalculator(false); }
    ~CalculatorInUse() {
      CalculatorObserver() = previous;
      ForgetForceLegacyFeeCalculator();
    }
    std::shared_ptr<ITreatmentObserver2> previous =
        std::exchange(CalculatorObserver(), std::make_shared<TDotNetCalculator>());
  } calculator;
  // Takes away the services the calculator needs, which leads to the error text expected in the
  // second row.
  mediator->pricingServices = nullptr;

  TScheduleReconciliationForm form;
  form.SetStaff({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  TScheduleReconciliation& list = form.Reconciliation();
  ASSERT_EQ(codes(list), (std::vector<int32_t>{1, 2, 3}));
  // The reason replaces both amounts, while the name, dates and other columns of the row stay
  // readable. DisplayTexts must return this text and not throw.
  const QString error = QStringLiteral("Error: The NHS fee calculator's pricing services are not available");
  const QStringList expected[] = {
      {"AR", "Adams", "Cara", "1", "Female", "01-Jan-1990", "10.00", "8.00", "04-Mar-2024"},
      {"AR", "Bell", "Anne", "2", "Female", "01-Jan-1990", error, error, "05-Mar-2024"},
      {"AR", "Craig", "Ian", "3", "Male", "01-Jan-1990", "10.00", "8.00", "06-Mar-2024"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QStringList texts;
    EXPECT_NO_THROW(texts = list.DisplayTexts(list.Row(i)));
    EXPECT_EQ(texts, expected[i]);
  }
  // The export lists it likewise.
  EXPECT_EQ(list.ExportLines().value(2), TScheduleRows::CsvLine(QStringList{QString()} + expected[1]));

  // Every row is painted.
  form.resize(760, 300);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rowPainted(*form.ListView(), i)) << "row " << i;
  // The amounts' column is narrow: the row's tooltip gives the reason in full.
  const QAbstractItemModel& model = *form.ListView()->List()->model();
  // The first row was priced and has no tooltip, so a tooltip marks a row with something to
  // explain.
  EXPECT_EQ(model.data(model.index(1, 0), Qt::ToolTipRole).toString(), error);
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
  form.hide();
}

// A row whose texts cannot be made at all says so in the list.
TEST_F(ScheduleTest, ARowThatCannotBeDrawnSaysWhy) {
  // The smallest row source the view accepts, with a DisplayTexts that fails. The view has to
  // catch the exception while painting and show its message, because an exception must not leave a
  // Qt paint event.
  struct FailingRows : TScheduleRows {
    bool Changed(TScheduleRow&) const override { return false; }
    QStringList DisplayTexts(TScheduleRow&) const override { throw EArvaleError(QStringLiteral("broken")); }
    bool LessThan(TScheduleRow&, TScheduleRow&) const override { return false; }
  } rows;
  // The row is left without patient or course, since the failing DisplayTexts does not look at it.
  rows.Rows().push_back(std::make_unique<TScheduleRow>());
  TScheduleListView view(rows);
  view.Reload();
  view.resize(760, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(rowPainted(view, 0));
  const QAbstractItemModel& model = *view.List()->model();
  EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), "This row cannot be shown: broken");
}

TEST_F(ScheduleTest, ReconciliationStoresTicksAndAdjustmentsAndTheBalance) {
  const int32_t anne = storePatient(2, QStringLiteral("Anne"), QStringLiteral("Smith"), Reid);
  const int32_t bob = storePatient(1, QStringLiteral("Bob"), QStringLiteral("Jones"), Reid, sexMale);
  const CourseRef adjusted = storeCourse(anne, Reid, EncodeDate(2024, 3, 5));
  const CourseRef other = storeCourse(bob, Reid, EncodeDate(2024, 3, 6));
  // Kept to show that reconciling a course leaves its claim state alone.
  const TEdiStatus status = course(adjusted)->GetEdiStatus();

  TScheduleReconciliationForm form;
  form.BeginUpdate();
  form.SetStaff({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  form.EndUpdate();
  TScheduleReconciliation& list = form.Reconciliation();
  ASSERT_EQ(list.RowCount(), 2);
  EXPECT_FALSE(form.AdjustAction()->isEnabled());

  // Tick then untick: unchanged, closing asks nothing.
  form.ListView()->ToggleTick(0);
  form.ListView()->ToggleTick(0);
  EXPECT_TRUE(form.CloseQuery());
  EXPECT_TRUE(ui->messages.empty());

  // Anne (row 1): 10 where 10.00 is expected for the fee is no change; 9.50 for an
  // 8.00 charge is an adjustment of 1.50.
  form.ListView()->SelectRow(1);
  // The adjustment acts on the selected row, so its action is disabled until a row is selected.
  // The rows are in surname order, which puts patient 2 in row 1, after patient 1.
  EXPECT_TRUE(form.AdjustAction()->isEnabled());
  // Takes the place of running the dialog modally, which would wait for a user. It may check and
  // edit the dialog's fields; the returned 1 is the value of QDialog::Accepted, so the amounts are
  // taken over.
  form.ListView()->RunAdjustmentDialog = [](TScheduleAdjustmentForm& dialog) {
    EXPECT_EQ(dialog.AuthorisedPanel()->text(), "10.00");
    EXPECT_EQ(dialog.PatientPanel()->text(), "8.00");
    dialog.PatientEdit()->setText(QStringLiteral("9.50"));
    return 1;
  };
  form.AdjustAction()->trigger();
  // The row keeps the difference, not the new amount: 9.50 entered less 8.00 expected is 1.50. The
  // column shows the sum again, 9.50.
  EXPECT_DOUBLE_EQ(list.Row(1).ChargeAdjustment, 1.5);
  EXPECT_EQ(list.ColumnTexts(list.Row(1))[7], "9.50");
  form.ListView()->ToggleTick(1);

  ui->answers = {MessageButton::Yes};
  EXPECT_TRUE(form.CloseQuery());
  ASSERT_EQ(ui->messages.size(), 1u);
  // The first row was ticked and unticked, so it does not count as changed and the question speaks
  // of one course.
  EXPECT_EQ(ui->messages[0].text, "Save changes to 1 course?");

  reopen();
  const auto stored = course(adjusted);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->GetReconciled());
  EXPECT_EQ(adjustmentItems(*stored), 1);
  // The patient's part is now 8.00 plus the 1.50 adjustment, and the outstanding balance below
  // must follow it to 9.50. The other patient's course was in the list but unchanged, and has to
  // stay unreconciled.
  EXPECT_NEAR(stored->GetTotal(1, 1), 9.5, 1e-9);
  EXPECT_EQ(stored->GetEdiStatus(), status);
  EXPECT_FALSE(course(other)->GetReconciled());
  auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(anne));
  EXPECT_NEAR(patient->GetOutstandingBalance(), 9.5, 1e-9);
}

// A payment schedule reconciled one listed course on another computer while the window
// was open: storing leaves that course as the schedule left it (its difference is not
// added twice) and says so; the other row is stored, its patient and container saved
// in one update bracket, the patient first.
TEST_F(ScheduleTest, ACourseReconciledElsewhereSinceItWasListedIsLeftAsItIs) {
  const int32_t anne = storePatient(2, QStringLiteral("Anne"), QStringLiteral("Smith"), Reid);
  const int32_t bob = storePatient(1, QStringLiteral("Bob"), QStringLiteral("Jones"), Reid, sexMale);
  const CourseRef meanwhile = storeCourse(anne, Reid, EncodeDate(2024, 3, 5));
  const CourseRef stored = storeCourse(bob, Reid, EncodeDate(2024, 3, 6));
  TScheduleReconciliation list;
  list.SetStaff({Reid});
  list.SetFromDate(From);
  list.SetToDate(To);
  ASSERT_EQ(list.RowCount(), 2);
  // Both rows ask for the same change. One course is then reconciled behind the list's back, so
  // the test can compare a row that must be skipped with one that must be stored.
  for (auto& row : list.Rows()) {
    row->Ticked = true;
    row->ChargeAdjustment = 1;
  }

  // The schedule on the EDI computer: the course paid 1.00 more, reconciled.
  auto containers = std::dynamic_pointer_cast<ICourses>(server->Get(meanwhile.coursesID));
  containers->FindCourse(meanwhile.courseID)->AddScheduleAdjustment(0, 1);
  containers->FindCourse(meanwhile.courseID)->SetReconciled(true);
  server->Save(containers, true);

  std::vector<std::pair<int32_t, int>> saves;  // object, update depth
  // Set after the simulated schedule has been saved, so that it records what Store() saves and
  // nothing else. It is removed straight afterwards because it refers to local variables of this
  // test.
  server->SetOnObjectChanged([&](IDataServer*, int32_t id, uint8_t) { saves.push_back({id, server->GetUpdateDepth()}); });
  list.Store();
  server->SetOnObjectChanged({});
  // Patient first and container second, both at update depth 1, meaning inside one bracket.
  // Patient 2 and the container of the skipped course do not appear at all, so they were not even
  // saved unchanged.
  EXPECT_EQ(saves, (std::vector<std::pair<int32_t, int>>{{bob, 1}, {stored.coursesID, 1}}));
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text,
            "These courses were reconciled on another computer after the list was read, and were not changed:\r\n\r\n"
            "Mrs Anne Smith (2), completed on 05-Mar-2024");

  reopen();
  const auto left = course(meanwhile);
  EXPECT_TRUE(left->GetReconciled());
  EXPECT_EQ(adjustmentItems(*left), 1);
  // 8.00 plus the 1.00 from the schedule. A second adjustment from the list would have made it
  // 10.00.
  EXPECT_NEAR(left->GetTotal(1, 1), 9.0, 1e-9);
  const auto changed = course(stored);
  EXPECT_TRUE(changed->GetReconciled());
  EXPECT_EQ(adjustmentItems(*changed), 1);
  EXPECT_NEAR(std::dynamic_pointer_cast<IDentalPatient>(server->Get(bob))->GetOutstandingBalance(), 9.0, 1e-9);
}

TEST_F(ScheduleTest, ClosingQuestions) {
  const int32_t anne = storePatient(2, QStringLiteral("Anne"), QStringLiteral("Smith"), Reid);
  const CourseRef ref = storeCourse(anne, Reid, EncodeDate(2024, 3, 5));
  TScheduleReconciliationForm form;
  form.SetStaff({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  form.ListView()->SetAllTicked(true);

  // The first No declines saving and the second No declines losing the changes, so the window
  // stays open with its ticks kept. Cancel at the first question also keeps it open. No followed
  // by Yes closes it and stores nothing.
  ui->answers = {MessageButton::No, MessageButton::No};
  EXPECT_FALSE(form.CloseQuery());
  EXPECT_TRUE(form.Reconciliation().Row(0).Ticked);
  ASSERT_EQ(ui->messages.size(), 2u);
  EXPECT_EQ(ui->messages[1].text,
            "You are about to lose all changes you have just made to 1 courses.\r\n\r\nAre you sure?");
  ui->answers = {MessageButton::Cancel};
  EXPECT_FALSE(form.CloseQuery());
  ui->answers = {MessageButton::No, MessageButton::Yes};
  EXPECT_TRUE(form.CloseQuery());
  reopen();
  EXPECT_FALSE(course(ref)->GetReconciled());
}

TEST_F(ScheduleTest, ExportsQuoteTheirValuesAndNeverReplaceAFile) {
  // The quotes, comma and apostrophe would break a plainly joined CSV line. The comma has to stay
  // inside one field, and each quote has to be doubled in the file to be read back as one.
  const int32_t patient = storePatient(7, QStringLiteral("Mary \"May\""), QStringLiteral("O'Neil, Jr"), Reid);
  storeCourse(patient, Reid, EncodeDate(2024, 1, 31));
  TScheduleReconciliation list;
  list.SetStaff({Reid});
  list.SetFromDate(EncodeDate(2024, 1, 1));
  list.SetToDate(EncodeDate(2024, 1, 31));
  ASSERT_EQ(list.RowCount(), 1);
  // Two exports of the same range want the same file name. The second gets " (2)" so that the
  // first, which may be open in another program, is left as it is.
  const QString first = list.Export();
  const QString second = list.Export();
  EXPECT_EQ(QFileInfo(first).fileName(), "Schedule to 31-Jan-2024.csv");
  EXPECT_EQ(QFileInfo(second).fileName(), "Schedule to 31-Jan-2024 (2).csv");
  EXPECT_EQ(shell->opened, QStringList({first, second}));
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_EQ(pythonCsv(second),
            "[[\"Disputed\", \"Dentist\", \"Surname\", \"Forename\", \"Code\", \"Sex\", \"DOB\", \"Authorised\", "
            "\"Patient\", \"Completed on\"], [\"\", \"AR\", \"O'Neil, Jr\", \"Mary \\\"May\\\"\", \"7\", \"Female\", "
            "\"01-Jan-1990\", \"10.00\", \"8.00\", \"31-Jan-2024\"]]");

  // No program for the file: the box says where it is.
  shell->result = false;
  const QString third = list.Export();
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_TRUE(ui->messages[0].text.endsWith(".\r\rThe file has been saved to " + third));

  // A folder that cannot be made: an error, no file.
  SetSchedulesFolder(path("Documents/file/Schedules"));
  // A plain file is placed where the path needs a folder, so the folder cannot be created. The
  // file itself can be created here because the exports above already made the Documents folder.
  QFile blocker(path("Documents/file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(list.Export(), Exception);
}

// ---------------------------------------------------------------------------------
// EDI preparation

class EdiPreparationTest : public ScheduleTest {
protected:
  // Two dentists, six courses in the range (one on its last day) and two outside it
  // (one the day after). Answers the courses in the range by patient number.
  std::vector<CourseRef> storePractice() {
    // The courses are stored out of order and the map sorts them by code, so refs[i] belongs to
    // patient 11 + i: refs[0] is 11 and refs[5] is 16. The other tests depend on this. Patients
    // 11, 13 and 14 are the first dentist's, and 12, 15 and 16 the second's.
    std::vector<CourseRef> refs;
    const int32_t codes[] = {14, 11, 13, 12, 16, 15};
    const TDateTime days[] = {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 5), To, EncodeDate(2024, 3, 7),
                              EncodeDate(2024, 3, 8), EncodeDate(2024, 3, 9)};
    std::map<int32_t, CourseRef> byCode;
    for (int i = 0; i < 6; ++i) {
      const int32_t dentist = i < 3 ? Reid : Lee;
      const int32_t patient = storePatient(codes[i], QStringLiteral("Pat"), QStringLiteral("Name%1").arg(codes[i]),
                                           dentist, i % 2 ? sexMale : sexFemale);
      byCode[codes[i]] = storeCourse(patient, dentist, days[i]);
    }
    // Patient 10 would come first in the list if either of the two courses were let in, so a wrong
    // range shows at once in the order of codes.
    const int32_t late = storePatient(10, QStringLiteral("Late"), QStringLiteral("Later"), Reid);
    storeCourse(late, Reid, To + 1);
    storeCourse(late, Reid, From - 1);
    for (const auto& [code, ref] : byCode) refs.push_back(ref);
    return refs;
  }
  void fill(TEdiPreparation& preparation) {
    // Replaces the error log window, which would need a user, and keeps its lines in errorLog. A
    // later log overwrites an earlier one, also when two preparations in one test are both set up
    // through here.
    preparation.ShowErrorLog = [this](const QStringList& lines, const QString&) { errorLog = lines; };
    preparation.SetStaff({Reid, Lee});
    preparation.SetFromDate(From);
    preparation.SetToDate(To);
  }
  // Returns -1 for a patient who is not listed. The callers pass the result on as a row number, so
  // they first check the number of rows.
  int rowOfCode(TEdiPreparation& preparation, int32_t code) {
    for (int i = 0; i < preparation.RowCount(); ++i)
      if (preparation.Row(i).Patient()->GetCode() == code) return i;
    return -1;
  }
  std::shared_ptr<IEdiTransmission> transmission(int32_t id) {
    return std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id));
  }
  QStringList errorLog;
};

TEST_F(EdiPreparationTest, ListsTheRangeByDentistThenPatientNumber) {
  storePractice();
  TEdiPreparation preparation;
  fill(preparation);
  // The day after the range is not listed.
  EXPECT_EQ(codes(preparation), (std::vector<int32_t>{11, 13, 14, 12, 15, 16}));
  // Rows start ticked here, unlike the reconciliation list, so closing this window untouched still
  // asks whether to build.
  for (auto& row : preparation.Rows()) EXPECT_TRUE(row->Ticked);
  EXPECT_EQ(preparation.ColumnTexts(preparation.Row(1))[8], "15-Mar-2024");
}

TEST_F(EdiPreparationTest, BuildsTheTickedCoursesIntoOneOutboxFile) {
  const std::vector<CourseRef> refs = storePractice();  // codes 11 to 16
  TEdiPreparationForm form;
  fill(form.Preparation());
  TEdiPreparation& preparation = form.Preparation();
  ASSERT_EQ(preparation.RowCount(), 6);
  // Two rows are singled out: patient 12 is unticked and must stay unclaimed, and patient 15 has
  // its fee raised from 10.00 to 11.50. Both are found by code because the rows are grouped by
  // dentist.
  const int unticked = rowOfCode(preparation, 12);
  const int adjusted = rowOfCode(preparation, 15);
  form.ListView()->ToggleTick(unticked);
  form.ListView()->SelectRow(adjusted);
  form.ListView()->RunAdjustmentDialog = [](TScheduleAdjustmentForm& dialog) {
    dialog.AuthorisedEdit()->setText(QStringLiteral("11.50"));
    return 1;
  };
  form.AdjustAction()->trigger();
  EXPECT_EQ(preparation.ColumnTexts(preparation.Row(adjusted))[6], "11.50");

  // The Yes answers the question about saving, and the Ok closes the "No errors reported" box that
  // follows the build.
  ui->answers = {MessageButton::Yes, MessageButton::Ok};
  ASSERT_TRUE(form.CloseQuery());
  EXPECT_EQ(ui->messages[0].text, "Save changes to 5 courses?");
  EXPECT_TRUE(errorLog.isEmpty()) << errorLog.join(u'\n').toStdString();
  EXPECT_EQ(ui->messages.back().text, "No errors reported");

  reopen();
  // Looks the transmission up in the data file instead of asking the window for it, and so also
  // proves that just one record was made.
  const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {MaxInt}, -1, 0);
  ASSERT_EQ(rows->GetCount(), 1);
  rows->SetPosition(0);
  const auto sent = transmission(rows->GetObjectID());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->GetStatus(), TTransmissionStatus::tsPrepared);
  EXPECT_EQ(sent->GetCourseCount(), 5);
  EXPECT_EQ(sent->GetSerialNo(), 1);
  const QString file = TEdi::EdifactFileName(sent->GetFileNumber());
  // The claim file is the only one in the folder, so the working files that a build keeps beside
  // it are gone once it ends.
  EXPECT_EQ(outboxFiles(), QStringList{file});

  const QJsonArray segments = split(path("EDI/Outbox/" + file));
  int messages = 0;
  std::vector<int> fees;
  for (const QJsonValue& segment : segments) {
    const QJsonArray elements = segment.toArray();
    const QString tag = elements[0].toArray()[0].toString();
    // UNH is the EDIFACT message header, so counting it counts the messages, one for each course
    // built. The fees read from CHX are in pence, which makes 10.00 appear as 1000 and the
    // adjusted 11.50 as 1150.
    if (tag == u"UNH") ++messages;
    if (tag == u"CHX") fees.push_back(elements[2].toArray()[0].toString().toInt());
  }
  EXPECT_EQ(messages, 5);
  // By patient number without 12: the fifteenth's fee 150 pence more.
  EXPECT_EQ(fees, (std::vector<int>{1000, 1000, 1000, 1150, 1000}));

  QStringList expectedRefs;
  for (size_t i = 0; i < refs.size(); ++i) {
    const auto stored = course(refs[i]);
    ASSERT_TRUE(stored);
    // An unticked course is passed over completely: it remains ready to send, with no
    // transmission, and can be built another time.
    if (i == 1) {  // code 12, unticked
      EXPECT_EQ(stored->GetEdiStatus(), esReadyToSend);
      EXPECT_EQ(stored->GetEdiTransmissionID(), 0);
      continue;
    }
    EXPECT_EQ(stored->GetEdiStatus(), esWaitingInOutbox);
    EXPECT_EQ(stored->GetEdiTransmissionID(), sent->GetID());
    EXPECT_EQ(stored->GetEdiSentDate(), Today);
    EXPECT_EQ(adjustmentItems(*stored), i == 4 ? 1 : 0);
  }
  // Each built course has one line without a heading: container ID, course ID and claim reference.
  // The container is looked up with the first two, and the patient ID can be 0 because course()
  // does not use it.
  const QString csv = pythonCsv(path("CourseEdiRefs.csv"));
  const QJsonArray lines = QJsonDocument::fromJson(csv.toUtf8()).array();
  ASSERT_EQ(lines.size(), 5) << csv.toStdString();
  for (const QJsonValue& line : lines) {
    const QJsonArray fields = line.toArray();
    ASSERT_EQ(fields.size(), 3);
    const auto stored = course({fields[0].toString().toInt(), fields[1].toString().toInt(), 0});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetEDIRef(), fields[2].toString().toInt());
    EXPECT_EQ(stored->GetEdiStatus(), esWaitingInOutbox);
  }
}

TEST_F(EdiPreparationTest, ACourseWithoutItsDentistsNumbersFailsAloneIntoTheLog) {
  const std::vector<CourseRef> refs = storePractice();
  // Reid's list number has no digit; patient 16 (Lee's) has no dentist, patient 15 one
  // who left the staff list.
  auto staff = std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID));
  // The staff object is changed, saved and then given to the mediator, because a build that still
  // saw the old staff would find a valid number.
  dynamic_cast<TDentist*>(staff->FindByID(Reid))->NHSNumber = QStringLiteral("none");
  server->Save(staff, false);
  mediator->staff = staff;
  // The patients' dentists are changed but not the staff IDs on their courses. The list goes by
  // the course, so it still has six rows, and the missing dentist comes to light when the claim is
  // built.
  for (const auto& [code, dentist] : {std::pair{16, 0}, std::pair{15, 9}}) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(refs[size_t(code - 11)].patientID));
    patient->SetDentist(uint8_t(dentist));
    server->Save(patient, false);
  }
  TEdiPreparation preparation;
  fill(preparation);
  ASSERT_EQ(preparation.RowCount(), 6);
  // Here CloseQuery only answers what is to be done, and the test calls Build itself. The form's
  // CloseQuery does both.
  ui->answers = {MessageButton::Yes};
  ASSERT_EQ(preparation.CloseQuery(), TScheduleCloseAnswer::Store);
  const int32_t id = preparation.Build();
  const QString noList = QStringLiteral(
      "Dentist Anna Reid (3) does not have a valid NHS list number - please set this using the File | Preferences "
      "menu option");
  // Patients 11, 13 and 14 fail on the list number, 15 on the unknown dentist and 16 on having
  // none. That makes five lines and leaves patient 12 as the one course built.
  ASSERT_EQ(errorLog.size(), 5) << errorLog.join(u'\n').toStdString();
  int listErrors = 0;
  for (const QString& line : errorLog) listErrors += line.endsWith(" - " + noList) ? 1 : 0;
  EXPECT_EQ(listErrors, 3);
  EXPECT_TRUE(errorLog.filter(" - Dentist 9 is not on the staff list").size() == 1) << errorLog.join(u'\n').toStdString();
  EXPECT_TRUE(errorLog.filter(" - The patient has no dentist").size() == 1);
  reopen();
  EXPECT_EQ(transmission(id)->GetCourseCount(), 1);
  EXPECT_EQ(course(refs[1])->GetEdiStatus(), esWaitingInOutbox);  // code 12, Lee's
  for (size_t i : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(course(refs[i])->GetEdiStatus(), esReadyToSend) << i;
}

TEST_F(EdiPreparationTest, NothingBuiltWritesNoFileButKeepsTheRecord) {
  const std::vector<CourseRef> refs = storePractice();
  auto staff = std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID));
  // Without a PIN on either dentist each of the six claims fails, which gives a build that starts
  // and ends with nothing to send.
  for (int32_t id : {Reid, Lee}) dynamic_cast<TDentist*>(staff->FindByID(id))->EdiPin = 0;
  server->Save(staff, false);
  mediator->staff = staff;
  TEdiPreparation preparation;
  fill(preparation);
  const int32_t id = preparation.Build();
  EXPECT_EQ(errorLog.size(), 6);
  reopen();
  // The record and its serial number have been used by the time the claims fail, so the
  // transmission stays stored with a count of 0, while the Outbox gets no file.
  EXPECT_EQ(transmission(id)->GetCourseCount(), 0);
  EXPECT_TRUE(outboxFiles().isEmpty());
  for (const CourseRef& ref : refs) EXPECT_EQ(course(ref)->GetEdiStatus(), esReadyToSend);
}

TEST_F(EdiPreparationTest, AFailedWriteMarksNoCourse) {
  const std::vector<CourseRef> refs = storePractice();
  FaultInjectionEnv env;
  // The first write fails, so the build breaks before a claim file exists. The courses may be
  // marked only after the file has been written; otherwise they would count as claimed with
  // nothing to send. The env is declared before the preparation that uses it and so outlives it.
  env.failWriteAt(1);
  TEdiPreparation preparation;
  fill(preparation);
  preparation.SetFileLayer(&env);
  EXPECT_THROW(preparation.Build(), Exception);
  reopen();
  for (const CourseRef& ref : refs) EXPECT_EQ(course(ref)->GetEdiStatus(), esReadyToSend);
  EXPECT_TRUE(outboxFiles().isEmpty()) << outboxFiles().join(u' ').toStdString();
}

TEST_F(EdiPreparationTest, SerialNumbersCarryAMachinesLastNumberOnOnce) {
  struct Case {
    const char* name;
    // Writes the old registry value for a case. The larger of that value and the counter decides:
    // 120 over 57 continues at 121, while 20 under 57 continues at 58. A value that is not a
    // number is ignored.
    std::function<void(TRegistry&)> legacy;  // nullptr: no value
    int32_t counter;
    std::vector<int32_t> serials;
  };
  const std::vector<Case> cases = {
      {"none", nullptr, 0, {1, 2}},
      {"120 over 57", [](TRegistry& r) { r.WriteInteger(QStringLiteral("LastSerialNo"), 120); }, 57, {121, 122}},
      {"counter above", [](TRegistry& r) { r.WriteInteger(QStringLiteral("LastSerialNo"), 20); }, 57, {58, 59}},
      {"not a number", [](TRegistry& r) { r.WriteString(QStringLiteral("LastSerialNo"), QStringLiteral("abc")); }, 57,
       {58, 59}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TCountersHelper::SetEdiTransmissionSerialNo(test.counter);
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\EDI"), true));
    // Removes what an earlier case may have left, as the cases share one registry.
    registry.DeleteValue(QStringLiteral("LastSerialNo"));
    if (test.legacy) test.legacy(registry);
    // The second number shows that the old value is used once: after 121 comes 122 from the
    // counter, not 121 again. The value must also be gone from the registry afterwards.
    for (const int32_t serial : test.serials) EXPECT_EQ(TEdiPreparation::NextSerialNumber(), serial);
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("LastSerialNo")));
  }
}

TEST_F(EdiPreparationTest, ClosingWithoutRowsAsksNothingAndExportsNameTheRange) {
  TEdiPreparation empty;
  fill(empty);
  EXPECT_EQ(empty.CloseQuery(), TScheduleCloseAnswer::Close);
  EXPECT_TRUE(ui->messages.empty());

  storePractice();
  TEdiPreparation preparation;
  fill(preparation);
  // No and No keeps the window and its rows; No and Yes closes it without building. The final
  // query confirms that neither the questions nor the exports stored a transmission.
  ui->answers = {MessageButton::No, MessageButton::No};
  EXPECT_EQ(preparation.CloseQuery(), TScheduleCloseAnswer::Stay);
  EXPECT_EQ(preparation.RowCount(), 6);
  ui->answers = {MessageButton::No, MessageButton::Yes};
  EXPECT_EQ(preparation.CloseQuery(), TScheduleCloseAnswer::Close);
  const QString first = preparation.Export();
  const QString second = preparation.Export();
  EXPECT_EQ(QFileInfo(first).fileName(), "Proposed EDI transmissions from 01-Mar-2024 to 15-Mar-2024.csv");
  EXPECT_EQ(QFileInfo(second).fileName(), "Proposed EDI transmissions from 01-Mar-2024 to 15-Mar-2024 (2).csv");
  const QJsonArray lines = QJsonDocument::fromJson(pythonCsv(second).toUtf8()).array();
  // A heading and six rows. This export has nine columns because it lacks the Disputed column of
  // the reconciliation export, so the dentist's initials come first.
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[0].toArray().size(), 9);
  EXPECT_EQ(lines[1].toArray()[0].toString(), "AR");
  reopen();
  EXPECT_EQ(server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {MaxInt}, -1, 0)->GetCount(), 0);
}

// A build killed before, during or after marking its courses, then finished as the
// programs do at start-up: every built course marked once and one claim file in the
// Outbox, or no course marked and no file.
TEST_F(EdiPreparationTest, ABuildKilledAnywhereIsFinishedOrLeftUndone) {
  const std::vector<CourseRef> refs = storePractice();
  // The child uses these IDs to tell which kind of object a save notification is about.
  std::set<int32_t> containers, patients;
  for (const CourseRef& ref : refs) {
    containers.insert(ref.coursesID);
    patients.insert(ref.patientID);
  }
  // The containers' saves with notification: 6 as the courses are built, 6 as they are
  // marked; then the transmission's count (0: kill at that save).
  const int killPoints[] = {6, 7, 9, 12, 0};
  const QString copy = path("saved");
  QDir().mkpath(copy);
  // Reopened and then closed, so that what has been stored is in the files before they are copied.
  // The copy gives each kill point the same starting state.
  reopen();
  server.reset();
  SetDataServer(nullptr);
  for (const QString& name : QDir(path("Server")).entryList(QDir::Files)) QFile::copy(path("Server/" + name), copy + "/" + name);

  for (const int killAt : killPoints) {
    SCOPED_TRACE(killAt);
    // The server is closed at this point of each round, so its files can be replaced. The EDI
    // folder goes too, since a file left by the last round would be counted or finished in this
    // one.
    QDir(path("EDI")).removeRecursively();
    for (const QString& name : QDir(path("Server")).entryList(QDir::Files)) QFile::remove(path("Server/" + name));
    for (const QString& name : QDir(copy).entryList(QDir::Files)) QFile::copy(copy + "/" + name, path("Server/" + name));
    // Forked while no data file is open, so parent and child do not share an open one. The child
    // opens its own and is killed in the middle of the build, which runs no destructors and
    // flushes nothing, as in a real crash.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        open();
        int saves = 0;
        server->SetOnObjectChanged([&](IDataServer*, int32_t id, uint8_t) {
          if (containers.count(id)) ++saves;
          // After the twelfth container save, an object that is neither a container nor a patient
          // is taken to be the transmission, whose course count is saved last.
          const bool transmissionSaved = saves >= 12 && !containers.count(id) && !patients.count(id);
          if ((killAt > 0 && saves == killAt && containers.count(id)) || (killAt == 0 && transmissionSaved))
            ::kill(::getpid(), SIGKILL);
        });
        TEdiPreparation preparation;
        preparation.ShowErrorLog = [](const QStringList&, const QString&) {};
        preparation.SetStaff({Reid, Lee});
        preparation.SetFromDate(From);
        preparation.SetToDate(To);
        preparation.Build();
      } catch (...) {
      }
      // Reached when the kill point did not occur or the build threw. _exit ends the child without
      // running the test framework's own ending a second time, and the parent then fails the round
      // because it expects death by SIGKILL.
      _exit(3);  // not killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The parent does what a program does at its next start: opens the data file left by the
    // killed process and finishes pending builds. It reopens once more so that the checks read
    // stored data.
    open();
    FinishPendingEdiBuilds();
    reopen();
    const QStringList files = outboxFiles();
    int marked = 0;
    std::set<int32_t> transmissions;
    for (const CourseRef& ref : refs) {
      const auto stored = course(ref);
      if (stored->GetEdiStatus() != esWaitingInOutbox) continue;
      ++marked;
      transmissions.insert(stored->GetEdiTransmissionID());
    }
    if (killAt == 6) {
      EXPECT_EQ(marked, 0);
      EXPECT_TRUE(files.isEmpty()) << files.join(u' ').toStdString();
    } else {
      EXPECT_EQ(marked, 6);
      // One transmission ID across the marked courses shows that finishing continued the stopped
      // build and did not start another. The single .snd file shows that the working files were
      // removed or renamed.
      ASSERT_EQ(transmissions.size(), 1u);
      EXPECT_EQ(transmission(*transmissions.begin())->GetCourseCount(), 6);
      ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
      EXPECT_TRUE(files[0].endsWith(".snd"));
    }
    // Closes the data file so that the next round can replace it. After the last round the file is
    // opened again, so TearDown finds the fixture as SetUp left it.
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
  }
  open();
}

// Space ticks the selected row, Enter opens the adjustment, the arrows move; a press
// on the tick box ticks, and a double click right after it adjusts nothing.
TEST_F(ScheduleTest, KeyboardAndMouseOnTheList) {
  for (int i = 0; i < 3; ++i)
    storeCourse(storePatient(20 + i, QStringLiteral("Pat"), QStringLiteral("Name%1").arg(i), Reid),
                Reid, EncodeDate(2024, 3, 5));
  TScheduleReconciliationForm form;
  form.SetStaff({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  form.resize(760, 300);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TScheduleListView& view = *form.ListView();
  TScheduleReconciliation& list = form.Reconciliation();
  int dialogs = 0;
  // Counts how often the adjustment would open and leaves the amounts alone.
  view.RunAdjustmentDialog = [&](TScheduleAdjustmentForm&) {
    ++dialogs;
    return 2;
  };
  view.List()->setFocus();
  view.SelectRow(0);
  QTest::keyClick(view.List(), Qt::Key_Down);
  EXPECT_EQ(view.SelectedRow(), 1);
  QTest::keyClick(view.List(), Qt::Key_Space);
  EXPECT_TRUE(list.Row(1).Ticked);
  QTest::keyClick(view.List(), Qt::Key_Return);
  EXPECT_EQ(dialogs, 1);

  const QRect row2 = view.List()->visualRect(view.List()->model()->index(2, 0));
  // At x = 5 the press lands on the tick box, at x = 200 on the row's text. The double click on
  // the box leaves the count at 1, because two quick ticks must not open the dialog; the one on
  // the text raises it to 2.
  QTest::mouseClick(view.List()->viewport(), Qt::LeftButton, {}, QPoint(5, row2.center().y()));
  EXPECT_TRUE(list.Row(2).Ticked);
  QTest::mouseDClick(view.List()->viewport(), Qt::LeftButton, {}, QPoint(5, row2.center().y()));
  EXPECT_EQ(dialogs, 1);
  QTest::mouseClick(view.List()->viewport(), Qt::LeftButton, {}, QPoint(200, row2.center().y()));
  QTest::mouseDClick(view.List()->viewport(), Qt::LeftButton, {}, QPoint(200, row2.center().y()));
  EXPECT_EQ(dialogs, 2);
  form.ListView()->SetAllTicked(false);
  form.hide();
}

TEST_F(ScheduleTest, TheChoosersAcceleratorsReachTheirControls) {
  TSchedulePrefsForm form;
  form.show();
  form.activateWindow();
  // Shortcuts are handled by the active window, so being merely visible would not be enough here.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.DentistList()->setFocus();
  QApplication::processEvents();
  // A button's accelerator clicks it a moment later, as a press shown on the screen.
  QTest::keyClick(&form, Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.OKButton()->isEnabled(); }, 60000));
  QTest::keyClick(&form, Qt::Key_N, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.OKButton()->isEnabled(); }, 60000));
  // T, F and D move the focus at once and are checked directly, unlike the two buttons above,
  // whose effect is waited for.
  QTest::keyClick(&form, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(form.ToDatePicker()->hasFocus());
  QTest::keyClick(&form, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(form.FromDatePicker()->hasFocus());
  QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(form.DentistList()->hasFocus());
}

// The main window's entries open the windows modally; closed at once, nothing changes.
TEST_F(ScheduleTest, TheEntriesOpenTheWindows) {
  storeCourse(storePatient(2, QStringLiteral("Anne"), QStringLiteral("Smith"), Reid), Reid, EncodeDate(2024, 3, 5));
  const TClaimsServices saved = ClaimsServices();
  RegisterScheduleWindows();
  QStringList seen;
  // Has to be called before the window is opened, as opening blocks until the window closes. The
  // timer then fires inside the modal window's own event loop, notes the title and closes it. With
  // no modal window it does nothing.
  const auto closeModal = [&] {
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      seen << modal->windowTitle();
      if (auto* chooser = qobject_cast<TSchedulePrefsForm*>(modal)) {
        chooser->AllButton()->click();
        chooser->OKButton()->click();
        return;
      }
      // The one listed course starts ticked, and closing would ask to save it. Unticking it lets
      // the window close without a question, which the empty message list below confirms.
      if (auto* preparation = qobject_cast<TEdiPreparationForm*>(modal)) preparation->Preparation().Row(0).Ticked = false;
      modal->close();
    });
  };
  std::vector<int32_t> staff;
  TDateTime from = 0, to = 0;
  closeModal();
  EXPECT_TRUE(ClaimsServices().ChooseScheduleRange(QStringLiteral("EDI Transmission"), staff, from, to));
  EXPECT_EQ(staff, (std::vector<int32_t>{Reid, Lee}));
  EXPECT_EQ(from, EncodeDate(2003, 1, 1));
  EXPECT_EQ(to, Today);
  closeModal();
  ClaimsServices().OpenScheduleReconciliation({Reid}, From, To);
  closeModal();
  ClaimsServices().OpenEdiPreparation({Reid}, From, To);
  EXPECT_EQ(seen, QStringList({"EDI Transmission", "Schedule Reconciliation", "Prepare EDI Transmission"}));
  EXPECT_TRUE(ui->messages.empty());
  ClaimsServices() = saved;
}

// A window opened earlier builds only what is still ready to claim when its claim is
// built: courses another build claimed since (one a Regulation 9 claim, listed whatever
// its state), one marked not to be claimed, one rejected and not corrected, one no
// longer complete each go into the error log saying why and keep what they hold; the
// one course still ready is built.
TEST_F(EdiPreparationTest, ACourseNoLongerReadyWhenItsClaimIsBuiltIsPassedOverSayingWhy) {
  const std::vector<CourseRef> refs = storePractice();  // codes 11 to 16
  // Changes a stored course behind the open window, as another computer would: fetches the
  // container, alters the course and saves.
  const auto change = [&](const CourseRef& ref, const std::function<void(ITreatmentCourse&)>& how) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(ref.coursesID));
    how(*courses->FindCourse(ref.courseID));
    server->Save(courses, false);
  };
  change(refs[1], [](ITreatmentCourse& c) { c.SetRegulation9(true); });
  // The list is read here, before the changes below, so it still shows six ticked rows when it is
  // built. Build therefore has to look at each course's stored state again.
  TEdiPreparation earlier;
  fill(earlier);
  ASSERT_EQ(earlier.RowCount(), 6);

  TEdiPreparation other;
  fill(other);
  // Patients 11 and 12 are claimed by the other window. Of the rest, 13 is marked not to be
  // claimed, 14 rejected, 15 no longer complete, and 16 left as it was.
  for (auto& row : other.Rows()) row->Ticked = row->Patient()->GetCode() <= 12;
  const int32_t otherID = other.Build();
  ASSERT_TRUE(errorLog.isEmpty()) << errorLog.join(u'\n').toStdString();
  change(refs[2], [](ITreatmentCourse& c) { c.SetSendGP17(false); });
  change(refs[3], [](ITreatmentCourse& c) { c.SetEdiResult(esRejectedByBoard, QStringLiteral("E1. Wrong code"), false); });
  change(refs[4], [](ITreatmentCourse& c) { c.SetCompletionDate(0); });

  const int32_t id = earlier.Build();
  const std::map<int32_t, QString> why = {
      {11, "Not claimed again: the course was claimed after the list was read (Waiting in outbox)"},
      {12, "Not claimed again: the course was claimed after the list was read (Waiting in outbox)"},
      {13, "Not claimed: the course is marked not to be claimed"},
      {14, "Not claimed: the course's claim was rejected and its errors have not been corrected"},
      {15, "Not claimed: the course is no longer complete"},
  };
  ASSERT_EQ(errorLog.size(), int(why.size())) << errorLog.join(u'\n').toStdString();
  for (const auto& [code, reason] : why) {
    // Both %1 are replaced by the one arg call, so patient 13 gives "Name13 (13) course ". Each
    // reason must stand on its own patient's line, not just somewhere in the log.
    const QString named = QStringLiteral("Name%1 (%1) course ").arg(code);
    EXPECT_EQ(errorLog.filter(named).size(), 1) << code;
    for (const QString& line : errorLog.filter(named)) EXPECT_TRUE(line.endsWith(" - " + reason)) << line.toStdString();
  }

  reopen();
  EXPECT_EQ(transmission(otherID)->GetCourseCount(), 2);
  EXPECT_EQ(transmission(id)->GetCourseCount(), 1);
  EXPECT_EQ(outboxFiles(), QStringList({TEdi::EdifactFileName(transmission(otherID)->GetFileNumber()),
                                        TEdi::EdifactFileName(transmission(id)->GetFileNumber())}));
  int messages = 0;
  for (const QJsonValue& segment : split(path("EDI/Outbox/" + TEdi::EdifactFileName(transmission(id)->GetFileNumber()))))
    if (segment.toArray()[0].toArray()[0].toString() == u"UNH") ++messages;
  EXPECT_EQ(messages, 1);
  // These two keep the other build's transmission ID. Taking the later one would have sent the
  // same claim twice.
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(course(refs[i])->GetEdiStatus(), esWaitingInOutbox) << i;
    EXPECT_EQ(course(refs[i])->GetEdiTransmissionID(), otherID) << i;
  }
  EXPECT_EQ(course(refs[2])->GetEdiTransmissionID(), 0);
  EXPECT_EQ(course(refs[3])->GetEdiStatus(), esRejectedByBoard);
  EXPECT_FALSE(course(refs[3])->GetErrorsCorrected());
  EXPECT_EQ(course(refs[4])->GetEdiTransmissionID(), 0);
  EXPECT_EQ(course(refs[5])->GetEdiStatus(), esWaitingInOutbox);
  EXPECT_EQ(course(refs[5])->GetEdiTransmissionID(), id);
}

// A course or patient gone since the list was read: reconciliation leaves it alone, a
// build logs it with what is known.
TEST_F(EdiPreparationTest, ACourseGoneSinceTheListWasReadIsLoggedAndLeftAlone) {
  const std::vector<CourseRef> refs = storePractice();
  TEdiPreparation preparation;
  fill(preparation);
  TScheduleReconciliation reconciliation;
  reconciliation.SetStaff({Reid, Lee});
  reconciliation.SetFromDate(From);
  reconciliation.SetToDate(To);
  // Both lists are read before anything is deleted, so each holds rows for a course and a patient
  // that will be gone when it stores.
  ASSERT_EQ(reconciliation.RowCount(), 6);
  for (auto& row : reconciliation.Rows()) row->Ticked = true;

  auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(refs[0].coursesID));
  courses->DeleteCourse(refs[0].courseID);
  server->Save(courses, false);
  server->Delete(refs[1].patientID);

  reconciliation.Store();
  preparation.Build();
  ASSERT_EQ(errorLog.size(), 2) << errorLog.join(u'\n').toStdString();
  // The course was deleted, so its number shows as 0 and its start date as an empty text, while
  // the patient's name and code are still known.
  EXPECT_TRUE(errorLog[0].startsWith("Mr Pat Name11 (11) course 0 started on  - ")) << errorLog[0].toStdString();
  reopen();
  EXPECT_EQ(course(refs[0]), nullptr);
  // The remaining four are both reconciled and claimed, so reconciling a course does not stop its
  // claim from being built.
  for (size_t i = 2; i < refs.size(); ++i) {
    EXPECT_TRUE(course(refs[i])->GetReconciled());
    EXPECT_EQ(course(refs[i])->GetEdiStatus(), esWaitingInOutbox);
  }
  // Patient 12 was deleted but the courses container was not. The course is still there and must
  // not be marked as claimed.
  EXPECT_EQ(course(refs[1])->GetEdiStatus(), esReadyToSend);
}

// The client program builds EDIFACT claims only on the practice's EDI computer: off it
// the entry and the build refuse before a serial number is drawn, a file written or a
// course stored; on it (and in the full program, every other test here) they build.
TEST_F(EdiPreparationTest, OffTheEdiComputerTheClientProgramDrawsAndStoresNothing) {
  const std::vector<CourseRef> refs = storePractice();
  const TEdiUtils::THooks savedHooks = TEdiUtils::Hooks();
  const TClaimsServices savedServices = ClaimsServices();
  TEdiUtils::Hooks().IsClientProgram = [] { return true; };
  TEdiUtils::Hooks().EdiTransport = [] { return TEdiTransport::etN3; };
  TEdiUtils::Hooks().ServerAddress = [] { return QStringLiteral("192.168.1.20"); };
  QString local = QStringLiteral("192.168.1.21");
  // Captures the variable by reference, so assigning local further down turns this same desk into
  // the EDI computer without installing the hook again.
  TEdiUtils::Hooks().LocalIPAddress = [&local] { return local; };
  RegisterScheduleWindows();
  QStringList shown;
  const auto closeModal = [&] {
    QTimer::singleShot(0, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shown << modal->windowTitle();
        modal->close();
      }
    });
  };
  const QString refusal = "EArvaleError: EDI files are sent and received on the practice's EDI computer only.";

  EXPECT_EQ(testsupport::messageOf([] { ClaimsServices().EnsureEdiComputer(); }), refusal);
  // Prepared in case the window opens after all: it would then be closed and its title recorded,
  // and the test would fail instead of hanging. Processing events afterwards lets the timer run
  // out with nothing to close.
  closeModal();
  EXPECT_EQ(testsupport::messageOf([] { ClaimsServices().OpenEdiPreparation({Reid, Lee}, From, To); }), refusal);
  QApplication::processEvents();
  EXPECT_TRUE(shown.isEmpty()) << shown.join(u' ').toStdString();
  TEdiPreparation preparation;
  fill(preparation);
  // Listing the courses is allowed on any desk; the refusal comes with Build.
  ASSERT_EQ(preparation.RowCount(), 6);
  EXPECT_EQ(testsupport::messageOf([&] { preparation.Build(); }), refusal);
  reopen();
  EXPECT_EQ(server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {MaxInt}, -1, 0)->GetCount(), 0);
  EXPECT_TRUE(outboxFiles().isEmpty()) << outboxFiles().join(u' ').toStdString();
  for (const CourseRef& ref : refs) EXPECT_EQ(course(ref)->GetEdiStatus(), esReadyToSend);

  // The same desk made the EDI computer: the first serial number, every course built.
  local = QStringLiteral("192.168.1.20");
  EXPECT_NO_THROW(ClaimsServices().EnsureEdiComputer());
  TEdiPreparation onTheEdiComputer;
  fill(onTheEdiComputer);
  const int32_t id = onTheEdiComputer.Build();
  reopen();
  // A serial number of 1 proves that the refused attempts above did not use one up.
  EXPECT_EQ(transmission(id)->GetSerialNo(), 1);
  EXPECT_EQ(outboxFiles().size(), 1);
  for (const CourseRef& ref : refs) EXPECT_EQ(course(ref)->GetEdiStatus(), esWaitingInOutbox);
  ClaimsServices() = savedServices;
  TEdiUtils::Hooks() = savedHooks;
}

// A stopped build whose pending list names a courses container deleted since, and a
// course deleted from its container: both are passed over and logged, the rest of the
// list is finished, and the next build goes on.
TEST_F(EdiPreparationTest, AStoppedBuildNamingCoursesGoneSinceIsFinishedWithoutThem) {
  const std::vector<CourseRef> refs = storePractice();
  // Sets up by hand what a build stopped between writing its file and marking its courses leaves
  // behind: a stored transmission, the claim file under a .part name and a .pending list. The
  // variable hides the fixture's method of the same name, hence this->transmission below.
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->Prepare(41, 41, path("EDI/Outbox/A0DPD041.snd"));
  server->Save(transmission, false);
  QDir().mkpath(path("EDI/Outbox"));
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(path("EDI/Outbox/" + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write("A0DPD041.snd.part", "UNB+UNOA:1'");
  const auto line = [](const CourseRef& ref, int32_t ediRef) {
    return QStringLiteral("%1,%2,%3\r\n").arg(ref.coursesID).arg(ref.courseID).arg(ediRef).toLatin1();
  };
  // The first line is the transmission's ID. Each further line names a container, a course in it
  // and the claim reference to store on that course, so refs[2] is to receive 902.
  write("A0DPD041.snd.pending", QByteArray::number(transmission->GetID()) + "\r\n" + line(refs[0], 900) +
                                    line(refs[1], 901) + line(refs[2], 902));
  server->Delete(refs[0].coursesID);
  auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(refs[1].coursesID));
  courses->DeleteCourse(refs[1].courseID);
  server->Save(courses, false);

  testsupport::DebugLogCapture debugLog;
  EXPECT_NO_THROW(FinishPendingEdiBuilds());  // as the programs do once the data file is open
  TEdiPreparation preparation;
  fill(preparation);
  // Patients 11 and 12 have no course any more, and 13 was marked by finishing the old build. That
  // leaves 14, 15 and 16 for the new one.
  ASSERT_EQ(preparation.RowCount(), 3);
  const int32_t next = preparation.Build();
  const QStringList warnings = debugLog.startingWith(QStringLiteral("Finishing the claim build of A0DPD041.snd: "));
  // Counted after the new build as well, so two warnings also mean that the old list was not gone
  // through a second time.
  ASSERT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();
  EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("course %1 of courses container %2 gone meanwhile")
                                       .arg(refs[0].courseID)
                                       .arg(refs[0].coursesID)));
  EXPECT_TRUE(warnings[1].endsWith("gone meanwhile"));
  reopen();
  EXPECT_EQ(course(refs[2])->GetEdiStatus(), esWaitingInOutbox);
  EXPECT_EQ(course(refs[2])->GetEdiTransmissionID(), transmission->GetID());
  EXPECT_EQ(course(refs[2])->GetEDIRef(), 902);
  // The count follows the three lines of the pending list, not the one course that could still be
  // marked.
  EXPECT_EQ(this->transmission(transmission->GetID())->GetCourseCount(), 3);
  const QStringList files = outboxFiles();
  EXPECT_TRUE(files.contains("A0DPD041.snd")) << files.join(u' ').toStdString();
  EXPECT_EQ(files.size(), 2) << files.join(u' ').toStdString();
  // The ".p" matches both the .part and the .pending name, so neither working file is left beside
  // the two finished claim files.
  EXPECT_EQ(files.filter(".p").size(), 0) << files.join(u' ').toStdString();
  EXPECT_EQ(this->transmission(next)->GetCourseCount(), 3);
}

}  // namespace
