// The eDental preparation window on a real data file: the claimable courses of the
// chosen dentists in the range, what a row shows (never drawing an EDI reference), the
// export read back by Python's csv, the close query, and claiming each ticked course
// on its own through the eDental services (a recording fake): transmission records,
// claim states and times to live, per-course failures in the error log, a refusal
// marking its course failed, and the accreditation file of the testing mode.

#include "claims/Edi.h"
#include "claims/ScheduleListView.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalPreparationFrm.h"
#include "claims/eDentalServices.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/EdiExceptions.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/NeighbourServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QProcess>
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <set>
#include <ostream>

// GoogleTest finds PrintTo through the argument's own namespace, and QString is global, so this
// overload must stay outside the unnamed namespace below. With it a failed comparison shows the
// text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Both numbers begin with 010190, the birth date 1 January 1990 that storePatient gives its
// patients, and the ninth digit carries the sex: 4 is even for the woman, 3 is odd for the man.
// The last digit is a check digit, so a number can't be altered freely.
const QString FemaleChi = QStringLiteral("0101901240");
const QString MaleChi = QStringLiteral("0101901232");
// Wednesday 20 March 2024.
const TDateTime Today = EncodeDate(2024, 3, 20);
// The fixed clock stands at this moment, so sent dates, expiry times and the accreditation lines
// can be compared exactly.
const TDateTime Now930 = Today + EncodeTime(9, 30, 0, 0);
const TDateTime From = EncodeDate(2024, 3, 1);
// Midnight at the start of the 15th, yet the day itself belongs to the range: the list test
// completes a course at To plus 17 hours and expects it in the list.
const TDateTime To = EncodeDate(2024, 3, 15);
// What a completed course that was never claimed holds.
constexpr TEdiStatus Unclaimed = esReadyToSend;
constexpr int32_t Reid = 3;  // dentists
constexpr int32_t Lee = 4;
constexpr int32_t Kerr = 5;     // no digit in the NHS number
constexpr int32_t Moss = 6;     // no EDI PIN
constexpr int32_t Nobody = 9;   // on no staff list

// Holds IDs instead of pointers, so a test can still find the course after the data file is closed
// and opened again. A course is found in two steps: the courses object by coursesID, then the
// course inside it by courseID.
struct CourseRef {
  int32_t coursesID = 0;
  int32_t courseID = 0;
  int32_t patientID = 0;
};

// Services that keep each claim text sent, refusing the claims whose numbers (1 for
// the first claim sent) are listed.
class ClaimServices : public testsupport::TStubeDentalServices {
public:
  QStringList claims;
  QList<int> refuse;
  void SendClaim(const QString& text) override {
    // Counted before the text is added, so the first claim is number 1. The text is kept before
    // the refusal is thrown, so a refused claim still counts: with refuse = {2} the list holds two
    // texts when the error leaves.
    const int number = int(claims.size()) + 1;
    claims << text;
    if (refuse.contains(number)) throw EArvaleError(QStringLiteral("The eDental service is not answering"));
  }
  // The claims of each request.
  QList<QJsonArray> requests() const {
    QList<QJsonArray> found;
    // A text that is not a JSON array becomes an empty array here, which the tests notice through
    // their check that each request holds one claim.
    for (const QString& text : claims) found << QJsonDocument::fromJson(text.toUtf8()).array();
    return found;
  }
};

// Each test gets its own temporary folders, data file, staff and recording services. SetUp puts
// these into program-wide hooks (mediator, fee rules, schedules folder, EDI support) and TearDown
// takes them out again, so anything new that SetUp installs needs its counterpart there.
class eDentalPreparationTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    factory = DentalFactory();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // A known starting value lets the list test prove that showing rows draws no reference: the
    // counter must still read 700 afterwards.
    server->SetCounterValue(ctEdiRef, 700);
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(EncodeDate(2018, 4, 1));
    scale->SetMaxPatientCharge(384);
    scale->SetPriorApproval(390);
    // The code 0101 and the fees 10.00 and 8.00 agree with the treatment item that storeCourse
    // writes.
    scale->GetFees().Add(QStringLiteral("Diagnosis,EXAM,Examination,0101,10.00,8.00,35.00,35.00"));
    server->Save(scale, false);
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    // The exchange installs the new rules and keeps the ones that were there, for TearDown to put
    // back.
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
    // Reid's and Lee's numbers mix digits with letters, a space or a dash and their claims still
    // go out, whereas Kerr's holds no digit at all and is refused as an invalid list number.
    add(Reid, QStringLiteral("Anna Reid"), QStringLiteral("AR"), QStringLiteral("L 401"), 501);
    add(Lee, QStringLiteral("Bo Lee"), QStringLiteral("BL"), QStringLiteral("GDC 12-345"), 502);
    add(Kerr, QStringLiteral("Cal Kerr"), QStringLiteral("CK"), QStringLiteral("none"), 503);
    // A PIN of 0 counts as having none: claiming for this dentist gives the "valid EDI PIN" error.
    add(Moss, QStringLiteral("Di Moss"), QStringLiteral("DM"), QStringLiteral("77"), 0);
    server->Save(staff, false);
    mediator->testingMode = false;
    // The staff list is loaded back from the data file instead of handing over the object built
    // above, so the mediator works with what was stored.
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
    // The mediator and the fixture share this object, which is how the tests see what claiming
    // sent.
    mediator->eDentalServices = services;
    previousMediator = SetMediator(mediator);
    RegisterEdiSupport();
    SetSchedulesFolder(path("Documents/Schedules"));
    auto preferences = TEdiHelper::GetOrCreateEdiPreferences();
    preferences->SetEdiTransport(TEdiTransport::etEDental);
    server->SaveDirect(preferences, true);
    // Cleared here and again in TearDown, so a time to live chosen by one test can't reach the
    // next; with no value the default applies.
    setClaimSttl({});
  }
  void TearDown() override {
    setClaimSttl({});
    SetSchedulesFolder(QString());
    SetEdiSupport(nullptr);
    // The counters' observer is let go before the server is reset, the same order that reopen()
    // keeps.
    TCountersHelper::ReleaseObserver();
    NhsRulesObserver() = previousRules;
    SetMediator(previousMediator);
    SetDentalFactory(factory);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Writes "ClaimSTTL" as an integer, or as text when it is not a number; removes it
  // when empty.
  static void setClaimSttl(const QString& value) {
    TRegistry settings;
    settings.SetRootKey(HKEY_CURRENT_USER);
    // An ASSERT only leaves this function, not the test that called it, and it compiles here
    // because the function returns nothing.
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true));
    bool number = false;
    // For "three days" the conversion leaves number false and the text is stored as it is; "0" and
    // "-5" convert and are stored as integers. An empty text also fails to convert, which is why
    // emptiness is tested first.
    const int integer = value.toInt(&number);
    if (value.isEmpty())
      settings.DeleteValue(QStringLiteral("ClaimSTTL"));
    else if (number)
      settings.WriteInteger(QStringLiteral("ClaimSTTL"), integer);
    else
      settings.WriteString(QStringLiteral("ClaimSTTL"), value);
  }

  // A patient of the dentist, claimable (CHI number, address, postcode).
  int32_t storePatient(int32_t code, const QString& forename, const QString& surname, int32_t dentist,
                       TSex sex = sexFemale, const QString& chi = QString("default")) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(code);
    patient->SetTitle(sex == sexFemale ? QStringLiteral("Mrs") : QStringLiteral("Mr"));
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetSex(sex);
    // The word "default" selects the number that fits the sex. An empty string therefore stays
    // free to mean a patient with no CHI number, which one of the failure cases needs.
    patient->SetChiNumber(chi == QLatin1String("default") ? (sex == sexFemale ? FemaleChi : MaleChi) : chi);
    patient->SetDOB(EncodeDate(1990, 1, 1));
    patient->SetAddress(QStringLiteral("1 High Street\r\nArvale"));
    patient->SetPostcode(QStringLiteral("EH1 1AB"));
    patient->SetDentist(uint8_t(dentist));
    // In testing mode these notes are what the accreditation file shows for the claim, for example
    // "Use case 11" for patient 11.
    patient->SetNotes(QStringLiteral("Use case %1").arg(code));
    server->Save(patient, false);
    // This is the ID of the stored object, used with server->Get; it is not the patient number
    // passed in as code, which the rows show.
    return patient->GetID();
  }
  // A complete NHS course of the patient by the dentist: an examination (10.00, 8.00
  // of it the patient's), priced by the legacy engine, completed on the day.
  CourseRef storeCourse(int32_t patientID, int32_t dentist, TDateTime completed) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(patientID));
    std::shared_ptr<TCourses> courses;
    // A patient has one courses object. If it already exists the new course is added to it;
    // otherwise one is created and linked to the patient below.
    if (patient->GetCoursesID() != 0) courses = std::dynamic_pointer_cast<TCourses>(server->Get(patient->GetCoursesID()));
    if (!courses) {
      courses = std::make_shared<TCourses>();
      courses->SetPatientID(patientID);
    }
    const auto course = courses->AddCourse();
    // The start lies ten days before completion, so the list must go by the completion date. A
    // course completed on 1 March began on 20 February, outside the range, and is listed; one
    // completed on 16 March began on 6 March, inside it, and is not.
    course->SetDate(completed - 10);
    course->SetDefaultStaffID(dentist);
    course->SetUseLegacyFeeCalculator(true);
    course->SetPatientSignedOnAcceptance(true);
    course->SetPatientSignedOnCompletion(true);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("0101"));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetDate(completed - 10);
    // The two amounts come back in the list and the export as the authorised fee "10.00" and the
    // patient's charge "8.00".
    item->SetFees(10.00, 8.00);
    item->EndUpdate();
    course->SetCompletionDate(completed);
    // The courses are saved first because the patient must hold their ID; the patient is then
    // saved a second time to store that link.
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    return {courses->GetID(), course->GetID(), patientID};
  }
  // Asks the server on each call, so a test sees the present state and not a copy taken before
  // claiming. It gives null when the courses object is gone, and the callers that dereference the
  // result rely on the course being there.
  std::shared_ptr<ITreatmentCourse> course(const CourseRef& ref) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(ref.coursesID));
    return courses ? courses->FindCourse(ref.courseID) : nullptr;
  }
  // Loads, changes and saves in one go, as another user of the data file might. The course must
  // exist, since neither lookup is checked.
  void changeCourse(const CourseRef& ref, const std::function<void(ITreatmentCourse&)>& change) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(ref.coursesID));
    change(*courses->FindCourse(ref.courseID));
    server->Save(courses, false);
  }
  // The claiming's progress window.
  const testsupport::RecordedProgress* claimProgress() const {
    // Windows are told apart by the start of their caption, and the first match is returned. The
    // pointer belongs to ui, so it is only good while the fixture lives; null means that claiming
    // opened no such window.
    for (const auto& progress : ui->progressWindows)
      if (progress->caption.startsWith("Building EDI Transmission for ")) return progress.get();
    return nullptr;
  }
  // Closes and opens the data file, so that what follows reads what was stored.
  void reopen() {
    // The observer goes before the server, as in TearDown. The old server is then released before
    // the same file is opened again, and later calls to course() and transmissions() use the new
    // one.
    TCountersHelper::ReleaseObserver();
    server.reset();
    server = testsupport::OpenPracticeDataFile();
  }
  void fill(TeDentalPreparation& preparation, std::vector<int32_t> dentists = {Reid, Lee}) {
    // Catches the error lines in errorLog instead of opening a log window. Only the latest list is
    // kept, and a test that claims twice clears it in between.
    preparation.ShowErrorLog = [this](const QStringList& lines, const QString&) { errorLog = lines; };
    preparation.SetDentists(dentists);
    preparation.SetFromDate(From);
    // The setters read the rows themselves: the tests use the list straight after this call
    // without a Refresh.
    preparation.SetToDate(To);
  }
  static std::vector<int32_t> codes(TScheduleRows& rows) {
    std::vector<int32_t> result;
    for (auto& row : rows.Rows()) result.push_back(row->Patient()->GetCode());
    return result;
  }
  std::vector<std::shared_ptr<IEdiTransmission>> transmissions() {
    std::vector<std::shared_ptr<IEdiTransmission>> found;
    // The query covers serial numbers from 0 to the largest integer, and the tests rely on the
    // result being in serial order: the first record belongs to the first course claimed.
    const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {MaxInt()}, -1, 0);
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      // The position has to be set first, because GetObjectID answers for the current row.
      rows->SetPosition(row);
      found.push_back(std::dynamic_pointer_cast<IEdiTransmission>(server->Get(rows->GetObjectID())));
    }
    return found;
  }
  static int32_t MaxInt() { return std::numeric_limits<int32_t>::max(); }
  static QString pythonCsv(const QString& file) {
    QProcess python;
    // A CSV reader that shares no code with the export judges the file. Opening with newline=''
    // keeps a CR LF inside a quoted field as it was written, and the JSON output puts the whole
    // table on one line that can be compared as text.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                                 "newline='', encoding='cp1252')))))"),
                  file});
    // EXPECT is used because ASSERT can't return from a function that gives back a QString. A run
    // that fails or takes over two minutes is reported here, and the caller's comparison then
    // fails too.
    EXPECT_TRUE(python.waitForFinished(120000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
  }

  // Members are built before SetUp runs, so the fixed clock, the recorded messages and the
  // recorded shell calls are in place before the data file is opened.
  testsupport::FixedClock clock{Now930};
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedShellOpen shell;
  std::shared_ptr<IDentalFactory> factory;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<ITreatmentObserver2> previousRules;
  std::shared_ptr<ClaimServices> services = std::make_shared<ClaimServices>();
  QStringList errorLog;
};

}  // namespace

// ---------------------------------------------------------------------------------
// The list

TEST_F(eDentalPreparationTest, ListsTheRangeByDentistInOrderThenPatientNumber) {
  // Reid: 30 on the first day, 10 on the last, 20 the day after; Lee: 5.
  const CourseRef lastDay = storeCourse(storePatient(10, "Ann", "Last", Reid), Reid, To + EncodeTime(17, 0, 0, 0));
  storeCourse(storePatient(30, "Cy", "First", Reid, sexMale), Reid, From);
  storeCourse(storePatient(20, "Bea", "After", Reid), Reid, To + 1);
  storeCourse(storePatient(5, "Dee", "Lee's", Lee), Lee, EncodeDate(2024, 3, 8));
  // A course already claimed keeps its reference and is not claimable.
  const CourseRef claimed = storeCourse(storePatient(40, "Ed", "Claimed", Reid), Reid, From);
  // The list leaves this course out because of its state, not its reference: further down, a
  // course given only a reference is still listed.
  changeCourse(claimed, [](ITreatmentCourse& stored) {
    stored.SetEDIRef(650);
    stored.SetEdiStatus(esSent);
  });

  TeDentalPreparation preparation;
  // Lee is named first and so comes first, although her ID is the higher one; other tests pass
  // Reid first and get Reid's rows first.
  fill(preparation, {Lee, Reid});
  // Patient 5 is Lee's; 10 and 30 are Reid's, by patient number and not by completion date.
  // Patient 20 falls out because 16 March is past the range, and 40 because the course was already
  // claimed.
  EXPECT_EQ(codes(preparation), (std::vector<int32_t>{5, 10, 30}));
  EXPECT_EQ(preparation.DisplayTexts(preparation.Row(1)),
            QStringList({"AR", "Last", "Ann", "10", "Female", "01-Jan-1990", "10.00", "8.00", "15-Mar-2024", ""}));
  for (auto& row : preparation.Rows()) EXPECT_TRUE(row->Ticked);

  // Refreshing and painting every row draw no reference from the counter.
  TeDentalPreparationForm form;
  // The form owns a preparation of its own, so the handler has to be passed on to it as well.
  form.Preparation().ShowErrorLog = preparation.ShowErrorLog;
  form.SetDentists({Lee, Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  form.resize(820, 300);
  form.show();
  // Grabbing the picture makes the list paint, which is where drawing a reference by mere display
  // would show up in the two checks that follow.
  const QImage picture = form.grab().toImage();
  EXPECT_FALSE(picture.isNull());
  EXPECT_EQ(server->GetCounterValue(ctEdiRef), 700);
  EXPECT_FALSE(course(lastDay)->GetHasEdiRef());
  EXPECT_EQ(form.ListView()->Header()->count(), 10);
  EXPECT_EQ(form.ListView()->Header()->model()->headerData(9, Qt::Horizontal).toString(), "EdiRef");

  // A course with a reference shows it.
  changeCourse(lastDay, [](ITreatmentCourse& stored) { stored.SetEDIRef(654); });
  // The row shows the new reference only after the list is read again. The course stays at index
  // 1, since its state is still that of an unclaimed course.
  preparation.Refresh();
  EXPECT_EQ(preparation.DisplayTexts(preparation.Row(1)).constLast(), "654");

  // Setting a date to the value it has reads nothing again; a reversed range is empty.
  preparation.Row(0).Ticked = false;
  preparation.SetToDate(To);
  // The cleared tick is the evidence: reading the rows again would have ticked this one, because
  // rows start ticked outside the testing mode.
  EXPECT_FALSE(preparation.Row(0).Ticked);
  // One day before From is 29 February, so the range ends before it begins and the list is empty
  // instead of raising an error.
  preparation.SetToDate(From - 1);
  EXPECT_EQ(preparation.RowCount(), 0);
  form.hide();
}

TEST_F(eDentalPreparationTest, TestingModeStartsRowsUntickedAndUnloadableRowsAreLeftOut) {
  storeCourse(storePatient(10, "Ann", "Kept", Reid), Reid, From);
  const CourseRef gone = storeCourse(storePatient(11, "Bo", "Gone", Reid), Reid, From);
  const CourseRef orphan = storeCourse(storePatient(12, "Cy", "Orphan", Reid), Reid, From);
  // One course loses its own courses object and the other its patient. Either loss leaves a row
  // that can't be loaded, and both must drop out without disturbing patient 10.
  server->Delete(gone.coursesID);
  server->Delete(orphan.patientID);
  // Set before the preparation reads its rows, because the starting tick is taken from the mode at
  // that time.
  mediator->testingMode = true;
  TeDentalPreparation preparation;
  fill(preparation);
  EXPECT_EQ(codes(preparation), std::vector<int32_t>{10});
  EXPECT_FALSE(preparation.Row(0).Ticked);
}

// ---------------------------------------------------------------------------------
// Export

TEST_F(eDentalPreparationTest, ExportsNineQuotedColumnsUnderTheRangesName) {
  // The two patients bring in what CSV must quote or double: quotation marks, a comma, an
  // apostrophe and a line break inside a field.
  storeCourse(storePatient(7, "Mary \"May\"", "O'Neil, Jr", Reid), Reid, EncodeDate(2024, 3, 5));
  storeCourse(storePatient(8, "Line\r\nBreak", "Plain", Lee, sexMale), Lee, EncodeDate(2024, 3, 6));
  TeDentalPreparation preparation;
  fill(preparation);
  preparation.Row(1).Ticked = false;  // every row is exported, ticked or not
  const QString first = preparation.Export();
  // Exporting the same range again must not overwrite the first file; the name gets " (2)" before
  // its extension.
  const QString second = preparation.Export();
  EXPECT_EQ(QFileInfo(first).fileName(), "Proposed EDI transmissions from 01-Mar-2024 to 15-Mar-2024.csv");
  EXPECT_EQ(QFileInfo(second).fileName(), "Proposed EDI transmissions from 01-Mar-2024 to 15-Mar-2024 (2).csv");
  EXPECT_EQ(QFileInfo(first).path(), path("Documents/Schedules"));
  EXPECT_EQ(shell->opened, QStringList({first, second}));
  EXPECT_TRUE(ui->messages.empty());
  // The export has nine columns where the list has ten, as the EDI reference is left out. The
  // second row is there although its tick was cleared.
  EXPECT_EQ(pythonCsv(first),
            "[[\"Dentist\", \"Surname\", \"Forename\", \"Code\", \"Sex\", \"DOB\", \"Authorised\", \"Patient\", "
            "\"Completed on\"], [\"AR\", \"O'Neil, Jr\", \"Mary \\\"May\\\"\", \"7\", \"Female\", \"01-Jan-1990\", "
            "\"10.00\", \"8.00\", \"05-Mar-2024\"], [\"BL\", \"Plain\", \"Line\\r\\nBreak\", \"8\", \"Male\", "
            "\"01-Jan-1990\", \"10.00\", \"8.00\", \"06-Mar-2024\"]]");

  // No program for the file: the box says where it is, and the file is there.
  shell->result = false;
  // The file is saved before the attempt to open it, so a failed opening costs nothing but a
  // message that names the path.
  const QString third = preparation.Export();
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_TRUE(ui->messages[0].text.endsWith(".\r\rThe file has been saved to " + third));
  EXPECT_TRUE(QFileInfo(third).isFile());
}

// ---------------------------------------------------------------------------------
// Close query

TEST_F(eDentalPreparationTest, TheCloseQueryAsksOnlyWithTicksAndClaimsOnYes) {
  const CourseRef ref = storeCourse(storePatient(2, "Anne", "Smith", Reid), Reid, EncodeDate(2024, 3, 5));
  TeDentalPreparationForm form;
  form.Preparation().ShowErrorLog = [this](const QStringList& lines, const QString&) { errorLog = lines; };
  form.SetDentists({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);

  // With nothing ticked there is nothing to lose, so closing is allowed without a question.
  form.ListView()->SetAllTicked(false);
  EXPECT_TRUE(form.CloseQuery());
  EXPECT_TRUE(ui->messages.empty());
  form.ListView()->SetAllTicked(true);

  // The answers are given in the order the boxes appear. Cancel at the first question keeps the
  // window open.
  ui->answers = {MessageButton::Cancel};
  EXPECT_FALSE(form.CloseQuery());
  EXPECT_EQ(ui->messages.back().text, "Save changes to 1 course?");
  // The first No declines to claim and the second answers "Are you sure?", so this pair also keeps
  // the window open. Only the confirmation's text is checked here, because it is the last message.
  ui->answers = {MessageButton::No, MessageButton::No};
  EXPECT_FALSE(form.CloseQuery());
  EXPECT_EQ(ui->messages.back().text,
            "You are about to lose all changes you have just made to 1 courses.\r\n\r\nAre you sure?");
  EXPECT_TRUE(services->claims.isEmpty());
  EXPECT_EQ(course(ref)->GetEdiStatus(), Unclaimed);

  ui->answers = {MessageButton::Yes};
  // Yes claims the course within the query itself; the window may close afterwards because
  // claiming has succeeded.
  EXPECT_TRUE(form.CloseQuery());
  EXPECT_EQ(services->claims.size(), 1);
  EXPECT_EQ(ui->messages.back().text, "No errors reported");
  EXPECT_EQ(course(ref)->GetEdiStatus(), esWaitingInOutbox);
}

TEST_F(eDentalPreparationTest, KeyboardMovesTicksAndEscapeAsks) {
  storeCourse(storePatient(2, "Anne", "Smith", Reid), Reid, EncodeDate(2024, 3, 5));
  storeCourse(storePatient(3, "Bert", "Smith", Reid), Reid, EncodeDate(2024, 3, 6));
  TeDentalPreparationForm form;
  form.SetDentists({Reid});
  form.SetFromDate(From);
  form.SetToDate(To);
  form.show();
  QListView* list = form.ListView()->List();
  list->setFocus();
  form.ListView()->SelectRow(0);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(form.ListView()->SelectedRow(), 1);
  // Space turns the tick of the selected row, so row 1 loses its tick and row 0 keeps its own.
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(form.Preparation().Row(1).Ticked);
  EXPECT_TRUE(form.Preparation().Row(0).Ticked);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);  // no adjustment in this window
  // Return is pressed on row 0 after moving back up, and the fee adjustment must stay at zero.
  EXPECT_EQ(form.Preparation().Row(0).FeeAdjustment, 0);
  ui->answers = {MessageButton::Cancel};
  QTest::keyClick(&form, Qt::Key_Escape);
  // The text says one course because Space left a single tick. The Cancel answer then keeps the
  // form on screen.
  EXPECT_EQ(ui->messages.back().text, "Save changes to 1 course?");
  EXPECT_TRUE(form.isVisible());
  form.hide();
}

// ---------------------------------------------------------------------------------
// Claiming

TEST_F(eDentalPreparationTest, EachTickedCourseIsOneTransmissionAndOneClaimSentAtOnce) {
  const CourseRef a = storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  const CourseRef b = storeCourse(storePatient(12, "Bo", "Two", Reid, sexMale), Reid, EncodeDate(2024, 3, 5));
  const CourseRef c = storeCourse(storePatient(13, "Cy", "Three", Lee), Lee, EncodeDate(2024, 3, 6));
  const CourseRef unticked = storeCourse(storePatient(14, "Di", "Four", Lee), Lee, EncodeDate(2024, 3, 7));
  setClaimSttl("3600");
  TeDentalPreparation preparation;
  fill(preparation);
  // Row 3 is patient 14, since Reid's two rows come before Lee's two.
  preparation.Row(3).Ticked = false;
  // Asking for a number uses it up, so the claims begin one higher: if this call returns 1, the
  // three transmissions are numbered 2, 3 and 4.
  const int32_t firstSerial = TCountersHelper::NextEdiTransmissionSerialNo() + 1;
  preparation.Claim();

  EXPECT_EQ(errorLog, QStringList());
  EXPECT_EQ(ui->messageTexts(), QStringList{"No errors reported"});
  ASSERT_TRUE(claimProgress());
  const auto& progress = *claimProgress();
  EXPECT_EQ(progress.caption, "Building EDI Transmission for 3 Courses");
  // The maximum is the index of the last course, not their number: three courses run through
  // positions 0, 1 and 2.
  EXPECT_EQ(progress.max, 2);
  EXPECT_EQ(progress.positions, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(progress.closed);

  // One request per course, each holding that course's one claim.
  const QList<QJsonArray> requests = services->requests();
  ASSERT_EQ(requests.size(), 3);
  for (const QJsonArray& claims : requests) EXPECT_EQ(claims.size(), 1);
  EXPECT_TRUE(services->claims.at(0).contains("0101901240"));

  // From here on the checks read what reached the file, not objects still held in memory by the
  // first server.
  reopen();
  const auto stored = transmissions();
  ASSERT_EQ(stored.size(), 3u);
  int serial = firstSerial;
  int place = 0;
  for (const CourseRef& ref : {a, b, c}) {
    SCOPED_TRACE(place);
    // place is raised here, so the matching request further down is found at place - 1.
    const auto& transmission = stored[size_t(place++)];
    EXPECT_EQ(transmission->GetSerialNo(), serial);
    EXPECT_EQ(transmission->GetCourseCount(), 1);
    EXPECT_EQ(transmission->GetStatus(), TTransmissionStatus::tsPrepared);
    const auto claimed = course(ref);
    EXPECT_EQ(claimed->GetEdiStatus(), esWaitingInOutbox);
    // Despite its name, the course's transmission ID holds the serial number of the transmission,
    // which is how the two records are linked.
    EXPECT_EQ(claimed->GetEdiTransmissionID(), serial);
    EXPECT_EQ(claimed->GetEdiSentDate(), Now930);
    EXPECT_EQ(claimed->GetSttl(), 3600);
    // Dates count in days, so 3600 seconds is 3600 / 86400, or one twenty-fourth of a day, and the
    // claim expires at 10:30. The tolerance of 1e-6 day is under a tenth of a second.
    EXPECT_NEAR(claimed->GetSttlExpiry(), Now930 + 3600 / 86400.0, 1e-6);
    EXPECT_TRUE(claimed->GetHasEdiRef());
    // The reference stored is the one claimed.
    const QJsonObject reference = requests[place - 1][0].toObject()["reference"].toObject();
    // The reference is sent as six digits with leading zeros, so 701 would appear as "000701".
    EXPECT_EQ(reference["claimReference"].toString(), QString("%1").arg(claimed->GetEDIRef(), 6, 10, QChar('0')));
    EXPECT_EQ(requests[place - 1][0].toObject()["header"].toObject()["transactionId"].toString(),
              claimed->GetTransactionIdText());
    ++serial;
  }
  EXPECT_EQ(course(unticked)->GetEdiStatus(), Unclaimed);
  // Nothing was written into the Outbox.
  EXPECT_TRUE(QDir(path("EDI/Outbox")).entryList(QDir::Files).isEmpty());
}

TEST_F(eDentalPreparationTest, TheClaimTimeToLiveFallsBackToItsDefault) {
  // Four ways of having no usable time: no value at all, zero, a negative number, and text that is
  // not a number.
  for (const char* value : {"", "0", "-5", "three days"}) {
    SCOPED_TRACE(value);
    // Each pass sends exactly one claim, so the patients get the numbers 100, 101, 102 and 103 and
    // don't collide.
    const int32_t code = 100 + int32_t(services->claims.size());
    const CourseRef ref = storeCourse(storePatient(code, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
    setClaimSttl(QString::fromLatin1(value));
    TeDentalPreparation preparation;
    fill(preparation);
    for (auto& row : preparation.Rows()) row->Ticked = row->CourseID == ref.courseID && row->CoursesID == ref.coursesID;
    preparation.Claim();
    // 259200 seconds is three days.
    EXPECT_EQ(course(ref)->GetSttl(), 259200);
  }
}

TEST_F(eDentalPreparationTest, ACourseThatCannotBeClaimedIsLoggedAndTheOthersGoOn) {
  struct Case {
    const char* name;
    int32_t dentist;
    QString chi;
    // Left empty for the case without a CHI number, where only the number of error lines is
    // checked and not their wording.
    QString logged;  // the start of its error line
  };
  const Case cases[] = {
      {"no CHI number", Reid, QString(), ""},
      {"no list number", Kerr, "default", "Dentist Cal Kerr (5) does not have a valid NHS list number"},
      {"no PIN", Moss, "default", "Dentist Di Moss (6) does not have a valid EDI PIN"},
      {"no such dentist", Nobody, "default", "There is no dentist with ID 9."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services->claims.clear();
    errorLog.clear();
    // Taking the index from the address works only because c is a reference into the array. The
    // bases are 200, 210, 220 and 230, so patient numbers never overlap between the cases.
    const int32_t base = int32_t(200 + 10 * (&c - cases));
    const CourseRef before = storeCourse(storePatient(base + 1, "Ann", "Good", Reid), Reid, EncodeDate(2024, 3, 4));
    // Two courses of the failing patient's dentist: each fails on its own.
    const CourseRef bad = storeCourse(storePatient(base + 2, "Bad", "Case", c.dentist, sexFemale, c.chi), c.dentist,
                                      EncodeDate(2024, 3, 5));
    const CourseRef bad2 = storeCourse(storePatient(base + 3, "Bad", "Again", c.dentist, sexFemale, c.chi), c.dentist,
                                       EncodeDate(2024, 3, 5));
    const CourseRef after = storeCourse(storePatient(base + 4, "Cy", "Good", Reid), Reid, EncodeDate(2024, 3, 6));
    // Records of earlier cases stay in the file, so this case's own begin at this index.
    const size_t transmissionsBefore = transmissions().size();
    TeDentalPreparation preparation;
    preparation.ShowErrorLog = [this](const QStringList& lines, const QString&) { errorLog = lines; };
    // A dentist named twice lists its courses once.
    preparation.SetDentists({Reid, c.dentist, Reid});
    preparation.SetFromDate(From);
    preparation.SetToDate(To);
    // Failed courses from earlier cases remain unclaimed and are listed again under Reid. Ticking
    // only this case's four patients keeps them from adding error lines of their own.
    for (auto& row : preparation.Rows())
      row->Ticked = row->Patient()->GetCode() > base && row->Patient()->GetCode() <= base + 4;
    preparation.Claim();

    // The two good courses go out, including the one completed after the failing ones, so a course
    // that can't be claimed does not stop the run.
    EXPECT_EQ(services->claims.size(), 2);
    ASSERT_EQ(errorLog.size(), 2) << errorLog.join("\n").toStdString();
    if (!c.logged.isEmpty()) {
      for (const QString& line : errorLog) EXPECT_TRUE(line.contains(c.logged)) << line.toStdString();
    }
    EXPECT_EQ(course(before)->GetEdiStatus(), esWaitingInOutbox);
    EXPECT_EQ(course(after)->GetEdiStatus(), esWaitingInOutbox);
    // The failure leaves the course as it was, with no link to the transmission that was prepared
    // for it, so it can be listed again once the cause is put right.
    for (const CourseRef& ref : {bad, bad2}) {
      EXPECT_EQ(course(ref)->GetEdiStatus(), Unclaimed);
      EXPECT_EQ(course(ref)->GetEdiTransmissionID(), 0);
    }
    // Every ticked course has its record; the failed ones count no course.
    const auto stored = transmissions();
    ASSERT_EQ(stored.size(), transmissionsBefore + 4);
    std::multiset<int32_t> counts;
    for (size_t i = transmissionsBefore; i < stored.size(); ++i) counts.insert(stored[i]->GetCourseCount());
    // A multiset makes the check independent of the order of the rows: two records carry one
    // course each and the two failed ones carry none.
    EXPECT_EQ(counts, (std::multiset<int32_t>{0, 0, 1, 1}));
  }
}

TEST_F(eDentalPreparationTest, ACourseGoneSinceTheListWasReadIsLoggedAndTheOthersClaimed) {
  const CourseRef a = storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  const CourseRef gone = storeCourse(storePatient(12, "Bo", "Gone", Reid), Reid, EncodeDate(2024, 3, 5));
  const CourseRef c = storeCourse(storePatient(13, "Cy", "Three", Reid), Reid, EncodeDate(2024, 3, 6));
  TeDentalPreparation preparation;
  fill(preparation);
  // Deleted after the list was read, so the row is still there and ticked when claiming starts.
  server->Delete(gone.patientID);
  server->Delete(gone.coursesID);
  preparation.Claim();
  EXPECT_EQ(errorLog.size(), 1);
  EXPECT_EQ(services->claims.size(), 2);
  EXPECT_EQ(course(a)->GetEdiStatus(), esWaitingInOutbox);
  EXPECT_EQ(course(c)->GetEdiStatus(), esWaitingInOutbox);
  // A vanished course uses up no transmission, unlike a course that is present but can't be
  // claimed, which leaves a record counting no course.
  EXPECT_EQ(transmissions().size(), 2u);
}

// Two windows over the same courses (another desk's, or the accreditation driver's in
// the testing mode): the one opened earlier lists them all; the other claims them, and
// the answers come (one rejected with its error, the others accepted; one a Regulation
// 9 claim, listed whatever its state). The earlier window's claiming sends nothing,
// draws no transmission, notes no accreditation claim, and logs each course saying why;
// the courses keep the other window's claims and their answers, the rejection
// uncorrected.
TEST_F(eDentalPreparationTest, ACourseClaimedSinceTheListWasReadIsNotClaimedAgain) {
  for (const bool testing : {false, true}) {
    SCOPED_TRACE(testing ? "testing mode" : "live");
    mediator->testingMode = testing;
    services->claims.clear();
    errorLog.clear();
    ui->messages.clear();
    // The passes share one data file, so each takes patient numbers of its own: 21 to 23, then 41
    // to 43.
    const int32_t base = testing ? 40 : 20;
    const CourseRef rejected = storeCourse(storePatient(base + 1, "Ann", "Rejected", Reid), Reid, EncodeDate(2024, 3, 4));
    const CourseRef accepted = storeCourse(storePatient(base + 2, "Bo", "Accepted", Reid), Reid, EncodeDate(2024, 3, 5));
    const CourseRef regulation9 = storeCourse(storePatient(base + 3, "Cy", "Nine", Reid), Reid, EncodeDate(2024, 3, 6));
    changeCourse(regulation9, [](ITreatmentCourse& c) { c.SetRegulation9(true); });
    // Ticks are set explicitly for two reasons: rows start unticked in the testing mode, and the
    // Regulation 9 course of the first pass is still listed in the second.
    const auto tickOurs = [&](TeDentalPreparation& preparation) {
      for (auto& row : preparation.Rows())
        row->Ticked = row->Patient()->GetCode() > base && row->Patient()->GetCode() <= base + 3;
    };
    TeDentalPreparation earlier;
    // This window must read its rows before the other one claims, since the test is about a list
    // that has gone stale.
    fill(earlier);
    tickOurs(earlier);
    ASSERT_EQ(earlier.ChangedCount(), 3);
    const size_t transmissionsBefore = transmissions().size();

    TeDentalPreparation other;
    fill(other);
    tickOurs(other);
    other.Claim();
    ASSERT_EQ(services->claims.size(), 3);
    ASSERT_TRUE(errorLog.isEmpty()) << errorLog.join(u'\n').toStdString();
    // The answers are written straight into the courses, as no real service replies here. The
    // final false is expected back from GetErrorsCorrected at the end.
    changeCourse(rejected, [](ITreatmentCourse& c) {
      c.SetEdiResult(esRejectedByBoard, QStringLiteral("E000123. Not allowed"), false);
    });
    for (const CourseRef& ref : {accepted, regulation9})
      changeCourse(ref, [](ITreatmentCourse& c) { c.SetEdiStatus(esAcknowledged); });
    // Gathers the values that a second claim would disturb, such as the transmission, the
    // reference and the submission count, so that one comparison covers them.
    const auto claimed = [&](const CourseRef& ref) {
      const auto c = course(ref);
      return std::make_tuple(c->GetEdiStatus(), c->GetEdiTransmissionID(), c->GetEDIRef(), c->GetSubmissionCount(),
                             c->GetTransactionIdText(), c->GetErrorsCorrected());
    };
    const auto before = std::make_tuple(claimed(rejected), claimed(accepted), claimed(regulation9));
    // The other window has already reported "No errors reported"; left in place, that message
    // would spoil the check after the second claiming.
    ui->messages.clear();

    earlier.Claim();
    // Still the three claims of the other window, so the earlier one sent nothing.
    EXPECT_EQ(services->claims.size(), 3);
    EXPECT_FALSE(ui->messageTexts().contains("No errors reported"));
    ASSERT_EQ(errorLog.size(), 3) << errorLog.join(u'\n').toStdString();
    const QString again = QStringLiteral(" - Not claimed again: the course was claimed after the list was read (%1)");
    // The patient number in brackets picks out the error line, so the check does not depend on the
    // order of the log. The line must end with the state the course has now, not the one it had
    // when the list was read.
    EXPECT_TRUE(errorLog.filter(QStringLiteral("(%1)").arg(base + 1))[0].endsWith(again.arg("Rejected")));
    for (int32_t code : {base + 2, base + 3})
      EXPECT_TRUE(errorLog.filter(QStringLiteral("(%1)").arg(code))[0].endsWith(again.arg("Accepted for payment")));
    // The three added records belong to the other window; the earlier window drew none before
    // giving up on its courses.
    EXPECT_EQ(transmissions().size(), transmissionsBefore + 3);
    EXPECT_EQ(std::make_tuple(claimed(rejected), claimed(accepted), claimed(regulation9)), before);
    EXPECT_EQ(course(rejected)->GetEdiStatus(), esRejectedByBoard);
    EXPECT_FALSE(course(rejected)->GetErrorsCorrected());
    QFile accreditation(path("EDI/eDental Accreditation Transaction IDs.csv"));
    // In the live pass there is no file to open, which counts as 0 lines. In the testing pass the
    // other window wrote three lines and the earlier one added nothing.
    EXPECT_EQ(accreditation.open(QIODevice::ReadOnly) ? accreditation.readAll().count('\n') : 0, testing ? 3 : 0);
  }
}

TEST_F(eDentalPreparationTest, ARefusedClaimMarksItsCourseFailedAndEndsTheClaiming) {
  const CourseRef a = storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  const CourseRef b = storeCourse(storePatient(12, "Bo", "Two", Reid), Reid, EncodeDate(2024, 3, 5));
  const CourseRef c = storeCourse(storePatient(13, "Cy", "Three", Reid), Reid, EncodeDate(2024, 3, 6));
  // Claims are counted from 1, so this refuses course b while a has already gone out.
  services->refuse = {2};
  TeDentalPreparation preparation;
  fill(preparation);
  // An error from the services leaves Claim as an exception, unlike a course that can't be
  // claimed, which is only logged.
  EXPECT_EQ(testsupport::messageOf([&] { preparation.Claim(); }), "EArvaleError: The eDental service is not answering");
  ASSERT_TRUE(claimProgress());
  // The progress window has to close even when an exception ends the claiming.
  EXPECT_TRUE(claimProgress()->closed);
  // The refused claim counts as sent, and the third was never tried.
  EXPECT_EQ(services->claims.size(), 2);

  // Reading from the reopened file shows that the failure was stored before the exception left
  // Claim.
  reopen();
  EXPECT_EQ(course(a)->GetEdiStatus(), esWaitingInOutbox);
  const auto refused = course(b);
  EXPECT_EQ(refused->GetEdiStatus(), esDeliveryFailed);
  EXPECT_TRUE(refused->GetEdiErrorString().contains("The eDental service is not answering"));
  // A refused claim has failed outright; it must not pass for one whose time to live ran out.
  EXPECT_FALSE(refused->GetSttlExpired());
  EXPECT_EQ(course(c)->GetEdiStatus(), Unclaimed);
  const auto stored = transmissions();
  ASSERT_EQ(stored.size(), 2u);
  // The refused claim's transmission keeps its course and the course keeps its serial number, so
  // the failure can be traced. Only two records exist, as course c never got one.
  EXPECT_EQ(stored[1]->GetCourseCount(), 1);
  EXPECT_EQ(refused->GetEdiTransmissionID(), stored[1]->GetSerialNo());
}

TEST_F(eDentalPreparationTest, TestingModeNotesEachClaimOnOneLineOfTheAccreditationFile) {
  const int32_t first = storePatient(11, "Ann", "One", Reid);
  const int32_t second = storePatient(12, "Bo", "Two", Reid);
  {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(second));
    // A quotation mark, a comma and a line break together, to test that the notes still fit on one
    // line of the file.
    patient->SetNotes(QStringLiteral("Case \"B\", part 2\r\nsecond line"));
    server->Save(patient, false);
  }
  const CourseRef a = storeCourse(first, Reid, EncodeDate(2024, 3, 4));
  const CourseRef b = storeCourse(second, Reid, EncodeDate(2024, 3, 5));
  mediator->testingMode = true;
  TeDentalPreparation preparation;
  fill(preparation);
  // Needed because rows start unticked in the testing mode.
  for (auto& row : preparation.Rows()) row->Ticked = true;
  preparation.Claim();
  QFile file(path("EDI/eDental Accreditation Transaction IDs.csv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(file.readAll());
  // The plain notes stay unquoted, while the second ones are quoted with their inner quotes
  // doubled. Their line break becomes a single space, which keeps each claim on one line.
  EXPECT_EQ(text, "Wed 20-Mar-2024 09:30:00,Use case 11," + course(a)->GetTransactionIdText() + "\r\n" +
                      "Wed 20-Mar-2024 09:30:00,\"Case \"\"B\"\", part 2 second line\"," +
                      course(b)->GetTransactionIdText() + "\r\n");
}

TEST_F(eDentalPreparationTest, TheEntryOpensTheWindowOverTheChosenRange) {
  storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  RegistereDentalPreparationWindow();
  ASSERT_TRUE(bool(ClaimsServices().OpenEDentalPreparation));
  // Stays at -1 if the window is never found open, so that case can't be mistaken for an empty
  // list.
  int shownRows = -1;
  // Queued before the window is opened, because opening it does not return until it is closed: the
  // timer fires while the window is up, counts its rows and closes it.
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* form = qobject_cast<TeDentalPreparationForm*>(widget); form && form->isVisible()) {
        shownRows = form->Preparation().RowCount();
        // Without ticks Escape closes the window at once; with one it would ask a question first.
        form->ListView()->SetAllTicked(false);
        QTest::keyClick(form, Qt::Key_Escape);
      }
    }
  });
  ClaimsServices().OpenEDentalPreparation({Reid}, From, To);
  EXPECT_EQ(shownRows, 1);
  // The entry is program-wide, so it is emptied again for the tests that follow.
  ClaimsServices().OpenEDentalPreparation = {};
}

// ---------------------------------------------------------------------------------
// Claiming through the program's own eDental services, over the fake eDental program
// run as the adapter's child process: what the program is given (its record) and what
// its answers leave in the store.

namespace {

// The program's services, with a step run before each claim goes out (the test uses
// it to change the fake program's answer between two claims).
class ServicesWithHook : public TeDentalServices {
public:
  using TeDentalServices::TeDentalServices;
  std::function<void(int claimNumber)> beforeClaim;
  int claimsSent = 0;
  void SendClaim(const QString& claimText) override {
    // Counted before the hook and the sending, so a claim that the program refuses is included.
    ++claimsSent;
    if (beforeClaim) beforeClaim(claimsSent);
    TeDentalServices::SendClaim(claimText);
  }
};

class eDentalPreparationThroughTheProgramTest : public eDentalPreparationTest {
protected:
  // The base SetUp has to run first, as it creates the server and the mediator used here. The
  // recording services it installed are then replaced by the program's own.
  void SetUp() override {
    eDentalPreparationTest::SetUp();
    auto practice = std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs);
    practice->SetPracticeName(QStringLiteral("Brae Dental"));
    server->Save(practice, false);
    auto preferences = TEdiHelper::GetOrCreateEdiPreferences();
    preferences->SetSiteNumber(QStringLiteral("42"));
    server->SaveDirect(preferences, true);
    // Installing an empty maker returns the one that was there, which TearDown puts back.
    previousSearch = SeteDentalPatientSearchServiceMaker({});
    // The services receive a function that starts the child process, not a running one. The folder
    // passed as its argument is where the fake program leaves its record and finds its control
    // files.
    program = std::make_shared<ServicesWithHook>(practice, preferences, [this] {
      return std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{folder()});
    });
    mediator->eDentalServices = program;
  }
  void TearDown() override {
    // The mediator lets go of the program's services first, so that the reset below can release
    // them while the data file is still open; the base TearDown closes it afterwards.
    mediator->eDentalServices = services;
    program.reset();
    SeteDentalPatientSearchServiceMaker(previousSearch);
    eDentalPreparationTest::TearDown();
  }
  QString folder() const { return path(QStringLiteral("edental")); }
  // Tells the fake program how to answer the named kind of request. The file is closed, and so
  // fully written, when this function returns.
  void control(const char* request, const char* text) {
    QDir().mkpath(folder() + QStringLiteral("/control"));
    QFile file(folder() + QStringLiteral("/control/%1.json").arg(QLatin1String(request)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // The requests the program was given, in order, as Qt's JSON reads them.
  QList<QJsonObject> recordedSends() const {
    QList<QJsonObject> found;
    const QDir dir(folder());
    // The order of the requests comes from sorting the file names, so it is right only as long as
    // the names sort in the order of sending.
    for (const QString& name : dir.entryList({QStringLiteral("*-send.json")}, QDir::Files, QDir::Name)) {
      QFile file(dir.filePath(name));
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      found << QJsonDocument::fromJson(file.readAll()).object();
    }
    return found;
  }
  // Runs the main thread's events until the condition holds (the program's answers
  // reach the handlers through posted events).
  static bool until(const std::function<bool()>& condition) {
    // Gives up after a minute and returns false instead of failing, so the caller can report which
    // state it was waiting in. The short pause keeps the loop from using the processor while it
    // waits.
    QDeadlineTimer deadline(60000);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }

  TeDentalPatientSearchServiceMaker previousSearch;
  std::shared_ptr<ServicesWithHook> program;
};

}  // namespace

TEST_F(eDentalPreparationThroughTheProgramTest, EachTickedCourseIsOneBatchClaimsRequestAndItsAnswersAcknowledgeIt) {
  const CourseRef a = storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  const CourseRef b = storeCourse(storePatient(12, "Bo", "Two", Reid, sexMale), Reid, EncodeDate(2024, 3, 5));
  const CourseRef c = storeCourse(storePatient(13, "Cy", "Three", Lee), Lee, EncodeDate(2024, 3, 6));
  const CourseRef unticked = storeCourse(storePatient(14, "Di", "Four", Lee), Lee, EncodeDate(2024, 3, 7));
  setClaimSttl("3600");
  TeDentalPreparation preparation;
  fill(preparation);
  preparation.Row(3).Ticked = false;
  // The claims go to the child process, but its answers are not handled until events are
  // processed, which the checks directly below rely on.
  preparation.Claim();
  EXPECT_EQ(errorLog, QStringList());
  EXPECT_EQ(ui->messageTexts(), QStringList{"No errors reported"});

  // The program was given one "batchClaims" request per course, each with its claim.
  const QList<QJsonObject> sends = recordedSends();
  ASSERT_EQ(sends.size(), 3);
  int place = 0;
  for (const CourseRef& ref : {a, b, c}) {
    SCOPED_TRACE(place);
    const QJsonObject& request = sends[place++];
    EXPECT_EQ(request["request"].toString(), "batchClaims");
    const QJsonArray claims = request["params"].toArray();
    ASSERT_EQ(claims.size(), 1);
    const auto claimed = course(ref);
    // Must be checked before the loop with until(): once events run, the answers move the course
    // on to acknowledged.
    EXPECT_EQ(claimed->GetEdiStatus(), esWaitingInOutbox);
    EXPECT_EQ(claims[0].toObject()["reference"].toObject()["claimReference"].toString(),
              QString("%1").arg(claimed->GetEDIRef(), 6, 10, QChar('0')));
    // The time to live set in the registry travels in the header of the claim, in seconds.
    EXPECT_EQ(claims[0].toObject()["header"].toObject()["sttl"].toInt(), 3600);
  }

  // The program's answers ("claimSent", then "claim") acknowledge each course.
  for (const CourseRef& ref : {a, b, c})
    EXPECT_TRUE(until([&] { return course(ref)->GetEdiStatus() == esAcknowledged; }))
        << int(course(ref)->GetEdiStatus());
  EXPECT_EQ(course(unticked)->GetEdiStatus(), Unclaimed);
  EXPECT_EQ(transmissions().size(), 3u);
}

TEST_F(eDentalPreparationThroughTheProgramTest, TheProgramRefusingTheSecondClaimFailsThatCourseAndStopsThere) {
  const CourseRef a = storeCourse(storePatient(11, "Ann", "One", Reid), Reid, EncodeDate(2024, 3, 4));
  const CourseRef b = storeCourse(storePatient(12, "Bo", "Two", Reid), Reid, EncodeDate(2024, 3, 5));
  const CourseRef c = storeCourse(storePatient(13, "Cy", "Three", Reid), Reid, EncodeDate(2024, 3, 6));
  // The control file is written just before the second claim leaves, so the first is answered
  // normally and only the second is refused.
  program->beforeClaim = [this](int number) {
    if (number == 2) control("batchClaims", R"({"mode": "refuse", "reason": "Claim queue full", "once": true})");
  };
  TeDentalPreparation preparation;
  fill(preparation);
  // The reason given by the program becomes the text of the exception.
  EXPECT_EQ(testsupport::messageOf([&] { preparation.Claim(); }), "EArvaleError: Claim queue full");
  ASSERT_TRUE(claimProgress());
  EXPECT_TRUE(claimProgress()->closed);
  EXPECT_EQ(program->claimsSent, 2);
  // The refused request reached the program and is in its record; the third was never sent.
  EXPECT_EQ(recordedSends().size(), 2);

  // The first claim's answer is still handled after claiming broke off, so stopping at the second
  // does not harm what had already gone out.
  EXPECT_TRUE(until([&] { return course(a)->GetEdiStatus() == esAcknowledged; })) << int(course(a)->GetEdiStatus());
  const auto refused = course(b);
  EXPECT_EQ(refused->GetEdiStatus(), esDeliveryFailed);
  EXPECT_TRUE(refused->GetEdiErrorString().contains("Claim queue full")) << refused->GetEdiErrorString().toStdString();
  EXPECT_FALSE(refused->GetSttlExpired());
  EXPECT_EQ(course(c)->GetEdiStatus(), Unclaimed);
  // No transmission was drawn for the third course, so it remains an ordinary unclaimed course
  // that can be claimed later.
  EXPECT_EQ(course(c)->GetEdiTransmissionID(), 0);
  // The control file said "once": the program takes the next claim again.
  EXPECT_FALSE(QFileInfo::exists(folder() + "/control/batchClaims.json"));
}
