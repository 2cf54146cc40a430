// The automation commands on a real data file: the test data file switch, the
// practice, staff and patients they set up (and what a bad element leaves alone), the
// default dentist, and the accreditation claims PrepareClaim stores.

#include "claims/AutomationCommands.h"
#include "claims/AutomationUnit.h"
#include "claims/eDentalResponses.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiHelper.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"
#include "store/CountersUnit.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Sends JSON commands through TAutomationController and checks three things: the text of the
// answer, the records in the data file and the objects the mediator holds. The fixture opens a
// real data file in a temporary folder and installs a fake mediator and a fake fee calculator as
// globals, which TearDown takes away again. Most claim tests follow one path: setUpUsers, then
// setUpAccreditationPatient, then PrepareClaim, and storedCourses to read back what was saved. The
// calculators price a course by its number of items, so the expected charges can be worked out by
// hand.
const QString Ok = QString::fromLatin1(Automation::OkResponse);

// A mediator whose test data file switch opens a copy of the given file in place of
// the live one, as the real one does.
class TestFileMediator : public testsupport::TFakeMediator {
public:
  // Has to be set before a UseTestFile command arrives, because calling an empty std::function
  // throws. SetUp fills it.
  std::function<void(const QString&)> useTestFile;
  void UseTestFile(const QString& path) override { useTestFile(path); }
};

// The fee calculator as the tests need it: each item costs 10.00, 8.00 of it the
// patient's.
class TenPerItem : public testsupport::FakePricingServices {
public:
  // Works from the item count alone, so codes and teeth make no difference: three items cost
  // 30.00, of which the patient pays 24.00.
  void RepriceCourse(ITreatmentCourse& course) override {
    const double count = course.TreatmentCount();
    course.ApplyCalculatedTotals(false, 0, 0, 10 * count, 8 * count);
  }
};

// The open data file is held both by the member server and by the global data server. Closing it
// takes two steps, server.reset() and SetDataServer(nullptr), and tests that copy or reopen the
// file do both.
class AutomationCommandsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    mediator->pricingServices = pricing;
    mediator->useTestFile = [this](const QString& testFile) {
      // Tested before anything is closed or removed, so a missing test file leaves the live data
      // as it was.
      if (!QFile::exists(testFile)) throw EAutomationError(QStringLiteral("Test file \"%1\" does not exist.").arg(testFile));
      server.reset();
      SetDataServer(nullptr);
      const QString live = TTarvisLocalServer::DataFileName();
      QFile::remove(live);
      // The key file has the data file's base name and belongs to the old data, so it goes too and
      // does not stay beside the copied file.
      QFile::remove(QFileInfo(live).path() + u'/' + QFileInfo(live).completeBaseName() + QStringLiteral(".key"));
      // QFile::copy does not overwrite an existing file, which is why the live one has to be
      // removed first.
      QFile::copy(testFile, live);
      server = testsupport::OpenPracticeDataFile();
      // The staff list held so far came from the file just replaced, so it is loaded again from
      // the new one.
      mediator->staff = loadStaff();
    };
    previousMediator = SetMediator(mediator);
    // The default dentist is kept outside the controller and outlives a test, so it is cleared
    // here and again in TearDown. Otherwise a patient could be given a dentist from an earlier
    // test's data.
    Automation::ForgetDefaultDentist();
    // New courses are priced by the fee calculator, here the fake one.
    SetForceLegacyFeeCalculator(false);
    CalculatorObserver() = std::make_shared<TDotNetCalculator>();
  }
  // Undoes SetUp: the observer and the forced choice first, then the mediator, and the data file
  // last, before its temporary folder is dealt with.
  void TearDown() override {
    CalculatorObserver().reset();
    ForgetForceLegacyFeeCalculator();
    Automation::ForgetDefaultDentist();
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<IStaff> storedStaff() {
    return std::dynamic_pointer_cast<IStaff>(TarvisServer()->Load(TStaff::FixedID));
  }
  // Gives an empty list when the file holds no staff, so the mediator has a staff object after a
  // switch.
  static std::shared_ptr<IStaff> loadStaff() {
    const auto stored = storedStaff();
    return stored ? stored : std::make_shared<TStaff>();
  }
  // The data goes into the request as raw JSON, so a string has to bring its own quotes. Both
  // values are filled in by one arg call, so a percent sign and digit inside the data is not taken
  // for a placeholder.
  QString run(const char* command, const std::string& data) {
    return controller.ExecuteCommand(QStringLiteral(R"({"command": "%1", "data": %2})")
                                         .arg(QString::fromLatin1(command), QString::fromStdString(data)));
  }
  static QString error(const char* className, const QString& message) {
    return Automation::ErrorResponse(QString::fromLatin1(className), message);
  }
  // Gives null when no patient has the code, which the tests use to show that nothing was stored.
  std::shared_ptr<IDentalPatient> patient(int32_t code) {
    return std::dynamic_pointer_cast<IDentalPatient>(TarvisServer()->FindPatientByCode(code));
  }
  // Dentist "Ann Dent" with list number 123 and PIN 4567.
  void setUpUsers() {
    // The second user's list number is a single blank, which counts as none: Rita Desk joins the
    // other staff and not the dentists.
    ASSERT_EQ(run("SetUpUsers", R"([{"listNo": "123", "pin": "4567", "forename": "Ann", "surname": "Dent"},
                                    {"listNo": " ", "forename": "Rita", "surname": "Desk"}])"),
              Ok);
  }
  // The placeholder for the code occurs twice, so code 601 also gives the search reference REF601.
  // A failed ASSERT_EQ in a helper leaves only the helper; the test that called it runs on.
  void setUpAccreditationPatient(int32_t code, const char* useCase) {
    ASSERT_EQ(run("SetUpAccreditationPatient", QStringLiteral(R"({"code": %1, "useCase": "%2", "surname": "Case",
                  "searchRef": "REF%1", "dob": 30000, "searchDate": 45000})").arg(code).arg(QString::fromLatin1(useCase)).toStdString()),
              Ok);
  }

  // With the time held still, Date() in an expectation is the day the command worked with, even if
  // the test runs over midnight.
  testsupport::FixedClock clock{EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0)};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TestFileMediator> mediator = std::make_shared<TestFileMediator>();
  std::shared_ptr<testsupport::FakePricingServices> pricing = std::make_shared<TenPerItem>();
  std::shared_ptr<IMediator> previousMediator;
  TAutomationController controller;
};

TEST_F(AutomationCommandsTest, SetsUpThePracticeWithTheAddressLinesGiven) {
  // The second address line is only blanks and has to be left out. The stored address then has
  // three lines, the postcode being the last.
  EXPECT_EQ(run("SetUpPractice", R"({"siteId": "S123", "name": "Brae Dental", "address1": "1 High St",
                                     "address2": "  ", "address3": "Perth", "postcode": "PH1 1AA"})"),
            Ok);
  const auto prefs =
      std::dynamic_pointer_cast<IPracticePreferences>(TarvisServer()->Load(TPracticePreferences::FixedID));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->GetPracticeName(), QStringLiteral("Brae Dental"));
  EXPECT_EQ(prefs->GetPracticeAddress().ToStringList(),
            QStringList({QStringLiteral("1 High St"), QStringLiteral("Perth"), QStringLiteral("PH1 1AA")}));
  const auto edi = TEdiHelper::GetOrCreateEdiPreferences();
  EXPECT_EQ(edi->GetEdiTransport(), TEdiTransport::etEDental);
  EXPECT_EQ(edi->GetSiteNumber(), QStringLiteral("S123"));
  // The site number must be a JSON string; the number 5 is answered with the typecast error.
  EXPECT_EQ(run("SetUpPractice", R"({"siteId": 5})"), error("EInvalidCast", QStringLiteral("Invalid class typecast")));
}

TEST_F(AutomationCommandsTest, SetsUpUsersHidingTheOldStaffOrChangesNothing) {
  // A dentist is stored beforehand, so the test can tell hiding from deleting, and the revision
  // noted below shows whether a refused command wrote to the store.
  mediator->staff->NewDentist()->Name = QStringLiteral("Old Dentist");
  TarvisServer()->SaveDirect(mediator->staff, true);
  const int32_t revision = storedStaff()->GetRevision();
  // A second user whose PIN is no number: neither the mediator's list nor the store changes.
  testsupport::DebugLogCapture log;
  // The first user is valid and the second is not. Nothing may change, so the command has to read
  // the whole list before it touches the staff.
  const QString refused = run("SetUpUsers", R"([{"listNo": "1", "pin": "11", "forename": "A", "surname": "B"},
                                                {"listNo": "2", "pin": "98x7", "forename": "C", "surname": "D"}])");
  EXPECT_EQ(refused, error("EConvertError", QStringLiteral("The pin of user 2 is not a valid integer value")));
  EXPECT_EQ(mediator->staff->DentistCount(), 1);
  EXPECT_TRUE(mediator->staff->GetDentist(0)->Visible);
  EXPECT_EQ(storedStaff()->GetRevision(), revision);
  // The refusal names the user by position, and the PIN text it could not read must not turn up in
  // the debug log either.
  for (const auto& [kind, text] : log.messages()) EXPECT_FALSE(text.contains(QStringLiteral("98x7"))) << text.toStdString();

  setUpUsers();
  const auto stored = storedStaff();
  ASSERT_EQ(stored->DentistCount(), 2);
  // The old dentist keeps index 0 but is no longer visible, and the new one follows at index 1.
  EXPECT_FALSE(stored->GetDentist(0)->Visible);
  EXPECT_EQ(stored->GetDentist(1)->Name, QStringLiteral("Ann Dent"));
  EXPECT_EQ(stored->GetDentist(1)->EdiPin, 4567);
  EXPECT_EQ(stored->GetDentist(1)->NHSNumber, QStringLiteral("123"));
  ASSERT_EQ(stored->StaffMemberCount(), 1);
  EXPECT_EQ(stored->GetOtherStaffMember(0)->Name, QStringLiteral("Rita Desk"));
  EXPECT_EQ(mediator->staff->DentistCount(), 2);
}

TEST_F(AutomationCommandsTest, SetsUpPatientsWithTheFirstVisibleDentist) {
  // Only other staff: no dentist to give the patients.
  ASSERT_EQ(run("SetUpUsers", R"([{"forename": "Rita", "surname": "Desk"}])"), Ok);
  const std::string patients = R"([{"code": 501, "forename": "Zoë", "surname": "Muir", "sex": " female ",
      "dob": "02/03/2001", "chi": "0203011234", "address1": "1 Low Rd", "address2": "", "address3": "Crieff",
      "postcode": "PH7 1AA"}, {"code": 502, "forename": "Tam", "surname": "Muir", "sex": "M"}])";
  EXPECT_EQ(run("SetUpPatients", patients), error("EAutomationError", QStringLiteral("No visible dentists found.")));
  setUpUsers();
  EXPECT_EQ(run("SetUpPatients", patients), Ok);
  const auto zoe = patient(501);
  ASSERT_TRUE(zoe);
  EXPECT_EQ(zoe->GetForename(), QStringLiteral("Zoë"));
  EXPECT_EQ(zoe->GetSex(), sexFemale);
  // No title is sent in the request. It follows from the sex, which is read despite blanks and
  // capitals: " female " gives Miss and "M" gives Mr.
  EXPECT_EQ(zoe->GetTitle(), QStringLiteral("Miss"));
  EXPECT_EQ(zoe->GetDOB(), TextToDate(QStringLiteral("02/03/2001")));
  // The empty second line is skipped, and here the postcode is not part of the address.
  EXPECT_EQ(zoe->GetAddress(), QStringLiteral("1 Low Rd\r\nCrieff"));
  EXPECT_EQ(zoe->GetChiNumber(), QStringLiteral("0203011234"));
  EXPECT_EQ(zoe->GetDentist(), mediator->staff->GetDentist(0)->ID);
  EXPECT_EQ(zoe->GetAcceptanceDate(), Date());
  EXPECT_EQ(patient(502)->GetTitle(), QStringLiteral("Mr"));
  // Bad elements: each is an error response; those before it stay stored.
  const struct {
    std::string data;
    QString response;
  } bad[] = {
      {R"([{"code": 0}])", error("EAutomationError", QStringLiteral("0 is not a valid patient code."))},
      {R"([{"code": -4}])", error("EAutomationError", QStringLiteral("-4 is not a valid patient code."))},
      {R"([{"code": "7"}])", error("EInvalidCast", QStringLiteral("Invalid class typecast"))},
      {R"({"code": 7})", error("EInvalidCast", QStringLiteral("Invalid class typecast"))},
      {R"([{"code": 503}, {"code": 504, "dob": "31/02/2001"}])", QString()},
  };
  for (const auto& c : bad) {
    const QString response = run("SetUpPatients", c.data);
    // An empty response in the table means that just the error's class is checked and its full
    // text is left open.
    if (c.response.isEmpty())
      EXPECT_TRUE(response.contains(QStringLiteral("EConvertError"))) << response.toStdString();
    else
      EXPECT_EQ(response, c.response) << c.data;
  }
  // Patients are stored one at a time: 503 was saved before the impossible date of 504, the 31st
  // of February, stopped the command.
  EXPECT_TRUE(patient(503));
  EXPECT_FALSE(patient(504));
}

TEST_F(AutomationCommandsTest, SetsUpAnAccreditationPatientOnce) {
  setUpUsers();
  setUpAccreditationPatient(601, "UC01");
  // The same command a second time must be answered with Ok and must not add another patient,
  // which the count by surname at the end confirms.
  setUpAccreditationPatient(601, "UC01");
  const auto found = patient(601);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetNotes(), QStringLiteral("UC01"));
  EXPECT_EQ(found->GetChiSearchRef(), QStringLiteral("REF601"));
  EXPECT_EQ(found->GetChiSearchDate(), 45000);
  EXPECT_EQ(found->GetDOB(), 30000);
  EXPECT_EQ(found->GetSex(), sexFemale);
  EXPECT_TRUE(found->GetAddress().startsWith(QStringLiteral("UC01")));
  EXPECT_EQ(TarvisServer()->ListPatientsBySurname(QChar(0), QStringLiteral("Case")).size(), 1u);
}

TEST_F(AutomationCommandsTest, RefusesAnAccreditationPatientWithAMemberOfTheWrongKind) {
  setUpUsers();
  const QString typecast = error("EInvalidCast", QStringLiteral("Invalid class typecast"));
  // The rows put a value of the wrong JSON type into one member after another, then send an array
  // in place of the object and a code of 0.
  const struct {
    std::string data;
    QString response;
  } cases[] = {
      {R"({"code": 602, "useCase": 7, "surname": "Case"})", typecast},
      {R"({"code": 602, "useCase": ["UC02"], "surname": "Case"})", typecast},
      {R"({"code": 602, "useCase": "UC02", "surname": false})", typecast},
      {R"({"code": 602, "useCase": "UC02", "searchRef": 12})", typecast},
      {R"({"code": 602, "useCase": "UC02", "dob": "01/01/1990"})", typecast},
      {R"({"code": 602, "useCase": "UC02", "searchDate": {}})", typecast},
      {R"({"code": "602", "useCase": "UC02"})", typecast},
      {R"(["UC02"])", typecast},
      {R"({"code": 0, "useCase": "UC02"})", error("EAutomationError", QStringLiteral("0 is not a valid patient code."))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("SetUpAccreditationPatient", c.data), c.response) << c.data;
    // Checked after every row, so a bad member has to be noticed before the patient is saved, even
    // when it comes last in the object.
    EXPECT_FALSE(patient(602)) << c.data;
  }
}

TEST_F(AutomationCommandsTest, UseTestFileStartsTheReferencesAt100AndForgetsTheDentist) {
  setUpUsers();
  ASSERT_EQ(run("SetUpPatients", R"([{"code": 1, "forename": "A", "surname": "B"}])"), Ok);
  // Noted now, because the switch replaces the mediator's staff list and with it the old number.
  const int32_t firstDentist = mediator->staff->GetDentist(0)->ID;
  // A test file whose only visible dentist has another number.
  const QString testFile = path(QStringLiteral("test.dat"));
  {
    auto staff = std::make_shared<TStaff>();
    TDentist* first = staff->NewDentist();
    first->Name = QStringLiteral("Hidden");
    first->Visible = false;
    staff->NewDentist()->Name = QStringLiteral("Other");
    // Replaces the staff in the live file, which is then copied as the test file. The mediator
    // still holds the old list, just as a running program would.
    TarvisServer()->SaveDirect(staff, false);
  }
  // The data file is closed before it is copied, so the copy holds everything written to it.
  server.reset();
  SetDataServer(nullptr);
  ASSERT_TRUE(QFile::copy(TTarvisLocalServer::DataFileName(), testFile));
  server = testsupport::OpenPracticeDataFile();

  EXPECT_EQ(run("UseTestFile", QStringLiteral("\"%1\"").arg(testFile).toStdString()), Ok);
  // The next reference after 100 is 101, so the switch must have set the counter in the newly
  // opened file.
  EXPECT_EQ(TarvisServer()->NextCounterValue(ctEdiRef), 101);
  ASSERT_EQ(run("SetUpPatients", R"([{"code": 2, "forename": "C", "surname": "D"}])"), Ok);
  // The patient before the switch fixed a default dentist. Had that choice been remembered, this
  // patient would have got the old number and not that of the visible dentist at index 1.
  EXPECT_NE(patient(2)->GetDentist(), firstDentist);
  EXPECT_EQ(patient(2)->GetDentist(), mediator->staff->GetDentist(1)->ID);
  // A missing file: an error, the data file unchanged.
  EXPECT_TRUE(run("UseTestFile", "\"/nowhere/test.dat\"").contains(QStringLiteral("does not exist")));
  // Patient 2 was added after the first switch, so finding it shows that the failed one did not
  // replace the data file again.
  EXPECT_TRUE(patient(2));
  EXPECT_EQ(run("UseTestFile", "5"), error("EInvalidCast", QStringLiteral("Invalid class typecast")));
}

// A driver's text of any length (a mebibyte here) goes into a command's own lines in
// the debug log and the memo as requests do: on one line, at most MaxShownText
// characters of it, the bytes left out named.
TEST_F(AutomationCommandsTest, TheCommandsOwnLinesAreCutAsRequestsAre) {
  setUpUsers();
  // The PrepareClaim row needs an existing patient, and this is the one it names. The other rows
  // bring their own data.
  setUpAccreditationPatient(801, "long");
  const QString huge(1 << 20, u'x');
  const QString quoted = u'"' + huge + u'"';
  QStringList memo;
  Automation::SetMemoSink([&](const QString& line) { memo << line; });
  // Clears the sink on every way out, also when an ASSERT ends the test early. The sink refers to
  // the local memo, and this object is destroyed before memo because it is declared after it.
  const struct ForgetSink {
    ~ForgetSink() { Automation::SetMemoSink({}); }
  } forgetSink;
  const struct {
    const char* command;
    QString data;
    // The text up to where the long value begins. It picks the command's own line out of the log,
    // where other lines may stand as well.
    QString line;  // how the command's own line starts
  } cases[] = {
      {"UseTestFile", quoted, QStringLiteral("Using data from source path \"x")},
      {"SetUpPractice", QStringLiteral(R"({"siteId": "S1", "name": %1})").arg(quoted),
       QStringLiteral("Setting up practice to S1, x")},
      {"SetUpPatients", QStringLiteral(R"([{"code": 1, "forename": %1, "surname": "B"}])").arg(quoted),
       QStringLiteral("Adding patient 1, x")},
      {"SetUpAccreditationPatient", QStringLiteral(R"({"code": 802, "useCase": %1, "surname": "Case"})").arg(quoted),
       QStringLiteral("Adding accreditation patient for x")},
      {"PrepareClaim",
       QStringLiteral(R"({"useCase": %1, "patientCode": 801, "exemption": "None",
                         "treatments": [{"Code": "1420", "Tooth": "36"}]})").arg(quoted),
       QStringLiteral("Preparing claim for use case x")},
  };
  // A line's own words, and the cut text.
  const qsizetype longest = Automation::MaxShownText + 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    memo.clear();
    testsupport::DebugLogCapture log;
    // The answer is not looked at, because some rows are meant to fail: the huge path, for one,
    // names no file. The command's own line has to be in the log all the same.
    run(c.command, c.data.toStdString());
    const QStringList own = log.startingWith(c.line);
    ASSERT_EQ(own.size(), 1);
    EXPECT_TRUE(own[0].contains(QStringLiteral(" bytes left out)"))) << own[0].left(80).toStdString();
    for (const auto& [kind, text] : log.messages()) EXPECT_LE(text.size(), longest) << text.left(80).toStdString();
    for (const QString& line : memo) EXPECT_LE(line.size(), longest) << line.left(80).toStdString();
  }
  // The claim's dropped item is said in the memo, cut.
  ASSERT_EQ(memo.size(), 1);
  EXPECT_TRUE(memo[0].startsWith(QStringLiteral("xxx"))) << memo[0].left(80).toStdString();
  EXPECT_TRUE(memo[0].contains(QStringLiteral(" bytes left out)"))) << memo[0].left(80).toStdString();
}

// Without a data server (a switch whose restart failed too) every command that needs
// one answers an error, and the program goes on.
TEST_F(AutomationCommandsTest, EveryCommandAnswersAnErrorWithoutADataServer) {
  setUpUsers();
  // Echo needs no data server, so it must answer the same before and after the connection is gone.
  ASSERT_EQ(run("Echo", "1"), QStringLiteral(R"({"response":"result","params":1})"));
  server.reset();
  SetDataServer(nullptr);
  const QString none = error("EArvaleError", QStringLiteral("No data server is connected"));
  const struct {
    const char* command;
    std::string data;
  } cases[] = {
      {"SetUpPractice", R"({"siteId": "S1", "name": "Brae Dental"})"},
      {"SetUpUsers", R"([{"listNo": "123", "pin": "4567", "forename": "Ann", "surname": "Dent"}])"},
      {"SetUpPatients", R"([{"code": 1, "forename": "A", "surname": "B"}])"},
      {"SetUpAccreditationPatient", R"({"code": 601, "useCase": "UC01", "surname": "Case"})"},
      {"PrepareClaim", R"({"useCase": "UC01", "patientCode": 601, "treatments": []})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.data), none) << c.command;
    // ... also when the mediator holds no staff list any more.
    const std::shared_ptr<IStaff> staff = std::exchange(mediator->staff, nullptr);
    EXPECT_EQ(run(c.command, c.data), none) << c.command << " without a staff list";
    mediator->staff = staff;
  }
  EXPECT_EQ(run("Echo", "1"), QStringLiteral(R"({"response":"result","params":1})"));
}

// The practice and the EDI preferences change in the program only once both are
// stored: a save that fails at any write leaves the objects the program holds as
// they were.
TEST_F(AutomationCommandsTest, SetUpPracticeChangesTheProgramsRecordsOnlyWhenBothAreStored) {
  FaultInjectionEnv env;
  // Opens the same data file again through the layer that can make writes fail. The old server is
  // let go first, so the file is not open twice.
  const auto reopen = [&] {
    server.reset();
    SetDataServer(nullptr);
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    options.FileLayer = &env;
    server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
  };
  const std::string practice = R"({"siteId": "S123", "name": "Brae Dental", "address1": "1 High St"})";
  // Known old values in the mediator's object, so that a change made too early would show after a
  // failed save.
  mediator->prefs->SetPracticeName(QStringLiteral("Old Name"));
  mediator->prefs->GetPracticeAddress().Add(QStringLiteral("Old Street"));
  const auto storedName = [] {
    const auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(TarvisServer()->Load(TPracticePreferences::FixedID));
    return prefs ? prefs->GetPracticeName() : QString();
  };
  int failures = 0, failuresAfterThePracticeWasStored = 0;
  bool stored = false;
  // Each round lets a later write fail. With a small k the command stops early; as k grows the
  // fault moves through both saves, until the command gets by with fewer than k writes and answers
  // Ok. The limit of 200 ends the loop if that does not happen.
  for (int k = 1; k <= 200 && !stored; ++k) {
    SCOPED_TRACE(k);
    reopen();
    // Set after the file is open, so that it is the command and not the opening that meets the
    // fault.
    env.failWriteAt(k);
    const QString response = run("SetUpPractice", practice);
    env.clearFaults();
    if (response == Ok) {
      stored = true;
      EXPECT_EQ(mediator->prefs->GetPracticeName(), QStringLiteral("Brae Dental"));
      EXPECT_EQ(mediator->prefs->GetPracticeAddress().ToStringList(), QStringList{QStringLiteral("1 High St")});
      break;
    }
    ++failures;
    EXPECT_TRUE(response.startsWith(QStringLiteral(R"({"response":"error")"))) << response.toStdString();
    EXPECT_EQ(mediator->prefs->GetPracticeName(), QStringLiteral("Old Name"));
    EXPECT_EQ(mediator->prefs->GetPracticeAddress().ToStringList(), QStringList{QStringLiteral("Old Street")});
    // Opens the file afresh so that the name checked next is what reached the file, not what the
    // failed server still held in memory.
    reopen();
    if (storedName() == QStringLiteral("Brae Dental")) ++failuresAfterThePracticeWasStored;
  }
  EXPECT_TRUE(stored);
  // Without this a command that succeeded in the first round would pass the test with no failure
  // tried.
  EXPECT_GT(failures, 0);
  EXPECT_GT(failuresAfterThePracticeWasStored, 0);  // the EDI preferences' save failed
  reopen();
  const auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(TarvisServer()->Load(TPracticePreferences::FixedID));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->GetPracticeName(), QStringLiteral("Brae Dental"));
  EXPECT_EQ(TEdiHelper::GetOrCreateEdiPreferences()->GetSiteNumber(), QStringLiteral("S123"));
  // The server writes through env, a local of this test. It is closed here and replaced by an
  // ordinary one, so nothing refers to env after the test body ends.
  server.reset();
  SetDataServer(nullptr);
  server = testsupport::OpenPracticeDataFile();
}

// The stored courses of the patient with the code, read back from the store.
std::shared_ptr<ICourses> storedCourses(int32_t code) {
  auto bundle = std::make_shared<TDentalPatientBundle>();
  // The patient must exist, as the result of the search is used at once. A new bundle for each
  // call keeps the answer independent of objects the command worked on.
  bundle->LoadPatient(TarvisServer()->FindPatientByCode(code)->GetID());
  return bundle->GetCourses();
}

TEST_F(AutomationCommandsTest, PreparesEachUseCasesClaim) {
  setUpUsers();
  using TCheck = std::function<void(ITreatmentCourse& course, IDentalPatient& patient)>;
  const std::string item = R"({"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": false})";
  // Each row has its own check, which gets the stored course and patient. The exemption, the
  // additional options and the treatments are JSON or text put into the request as they stand.
  const struct {
    const char* useCase;
    std::string exemption, additional, treatments;
    TCheck check;
  } cases[] = {
      {"under 18", "under 18", "{}", "[" + item + "]",
       [](ITreatmentCourse& c, IDentalPatient& p) {
         // The birth date is derived from the exemption and replaces the 30000 the patient was set
         // up with. 5840 days is 16 times 365, an age of about sixteen.
         EXPECT_EQ(p.GetDOB(), Date() - 5840);
         EXPECT_EQ(c.GetExemption(), etUnder18);
         EXPECT_EQ(c.GetCompletionDate(), Date());
       }},
      {"student", "18 in FT Education", R"({"Certificate": "C-77"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient& p) {
         // 6670 days is 18 times 365 plus 100, so the patient is past eighteen and not yet
         // nineteen.
         EXPECT_EQ(p.GetDOB(), Date() - 6670);
         EXPECT_EQ(p.GetNumber(), QStringLiteral("C-77"));
         EXPECT_EQ(c.GetExemption(), etStudent18);
       }},
      {"arrangements", "None", R"({"Special needs": "TRUE", "External trauma": "false"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient&) {
         // The values are strings, and their case does not matter: "TRUE" sets the arrangement,
         // while "false" leaves the other one out.
         EXPECT_TRUE(c.GetArrangements().Contains(taSpecialNeeds));
         EXPECT_FALSE(c.GetArrangements().Contains(taTrauma));
       }},
      {"approval", "None", R"({"Prior approval": " 12/01/2024 "})", "[]",
       [](ITreatmentCourse& c, IDentalPatient&) { EXPECT_EQ(c.GetApprovalDate(), EncodeDate(2024, 1, 12)); }},
      {"recipient of two", "HC2", R"({"Recipient": "Jo Ann Smith, 01/02/1980"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient&) {
         // The first blank divides the name, so "Jo Ann Smith" gives Jo and Ann Smith. The date is
         // read day first, 01/02/1980 being the 1st of February.
         EXPECT_EQ(c.GetRecipientForename(), QStringLiteral("Jo"));
         EXPECT_EQ(c.GetRecipientSurname(), QStringLiteral("Ann Smith"));
         EXPECT_EQ(c.GetRecipientDOB(), EncodeDate(1980, 2, 1));
         EXPECT_EQ(c.GetRecipientNINo(), QString());
       }},
      {"recipient of three", "Universal Credit", R"({"Recipient": "Jo Smith,01/02/1980, AB 12 34 56 C"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient&) { EXPECT_EQ(c.GetRecipientNINo(), QStringLiteral("AB 12 34 56 C")); }},
      {"representative", "None", R"({"Signed by representative": "Mary Ann Bell", "To exemption": "Under 18"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient& p) {
         EXPECT_FALSE(c.GetPatientSignedOnAcceptance());
         EXPECT_EQ(c.GetAcceptanceRepSurname(), QStringLiteral("Ann Bell"));
         // The later exemption is kept beside the first as the completion type, and like a first
         // one it moves the birth date.
         EXPECT_TRUE(c.GetExemptionStatusChanged());
         EXPECT_EQ(c.GetCompletionExType(), etUnder18);
         EXPECT_EQ(p.GetDOB(), Date() - 5840);
       }},
      {"referral", "None", R"({"Referral": "expertise"})", "[]",
       [](ITreatmentCourse& c, IDentalPatient&) {
         EXPECT_EQ(c.GetTypeOfClaim(), tcReferred);
         EXPECT_EQ(c.GetReferralReason(), rrExpertise);
       }},
      {"incomplete", "None", R"({"Incomplete": ""})", "[" + item + "]",
       [](ITreatmentCourse& c, IDentalPatient&) { EXPECT_EQ(c.GetCompletionDate(), 0); }},
      // A failing item is dropped and the others stay.
      {"failing item", "None", "{}", "[" + item + R"(, {"Code": "1420", "Tooth": "36"}, )" + item + "]",
       [](ITreatmentCourse& c, IDentalPatient&) { EXPECT_EQ(c.TreatmentCount(), 2); }},
  };
  int32_t code = 700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.useCase);
    // Each case gets a patient of its own, from code 701 on, so the course count of 1 below holds
    // for every case.
    setUpAccreditationPatient(++code, c.useCase);
    testsupport::DebugLogCapture log;
    const QString response = run("PrepareClaim", QStringLiteral(R"({"useCase": "%1", "patientCode": %2, "exemption": "%3",
        "additional": %4, "treatments": %5})")
                                                     .arg(QString::fromLatin1(c.useCase))
                                                     .arg(code)
                                                     .arg(QString::fromStdString(c.exemption),
                                                          QString::fromStdString(c.additional),
                                                          QString::fromStdString(c.treatments))
                                                     .toStdString());
    const TJsonValue answer = TJsonValue::parse(response.toStdString());
    ASSERT_EQ(answer["response"], "result") << response.toStdString();
    const auto courses = storedCourses(code);
    ASSERT_EQ(courses->CourseCount(), 1);
    const auto course = courses->GetCourse(0);
    c.check(*course, *patient(code));
    // The charges answered are the stored course's, priced by the calculator.
    EXPECT_EQ(answer["params"]["charge"].get<double>(), 10.0 * course->TreatmentCount());
    // The answer has to agree with the stored pricing as well as with the count. In the failing
    // item case two items are left, so both come to 20.00.
    EXPECT_EQ(answer["params"]["charge"].get<double>(), course->GetPricing()->GetCompletedFee());
    EXPECT_EQ(answer["params"]["patientCharge"].get<double>(), course->GetPricing()->GetCompletedPatientCharge());
    if (std::string(c.useCase) == "failing item")
      EXPECT_EQ(log.startingWith(QStringLiteral("failing item: dropped treatment 1 (1420): Invalid class typecast")).size(), 1);
  }
}

// The calculator as a course above the approval limit meets it: two items or more
// need prior approval.
class ApprovalFromTwoItems : public TenPerItem {
public:
  // Priced like the base class, but the first argument turns true at two items: one item gives
  // false and 10.00, two give true and 20.00.
  void RepriceCourse(ITreatmentCourse& course) override {
    const double count = course.TreatmentCount();
    course.ApplyCalculatedTotals(count >= 2, 0, 0, 10 * count, 8 * count);
  }
};

// What the calculator says of the course while its items go in is stored with it:
// the course is priced before it is saved, not only when its charges are answered.
TEST_F(AutomationCommandsTest, AClaimIsStoredAsItsCalculatorPricedIt) {
  mediator->pricingServices = std::make_shared<ApprovalFromTwoItems>();
  setUpUsers();
  const std::string item = R"({"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": false})";
  const struct {
    int32_t code;
    std::string treatments;
    // Two patients with one and two items stand on either side of the limit, so a flag that was
    // fixed at one value would fail in one of the rows.
    bool needsApproval;
  } cases[] = {{901, "[" + item + "]", false}, {902, "[" + item + "," + item + "]", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    setUpAccreditationPatient(c.code, "approval");
    const QString response = run("PrepareClaim", QStringLiteral(R"({"useCase": "approval", "patientCode": %1,
        "exemption": "None", "treatments": %2})").arg(c.code).arg(QString::fromStdString(c.treatments)).toStdString());
    const TJsonValue answer = TJsonValue::parse(response.toStdString());
    ASSERT_EQ(answer["response"], "result") << response.toStdString();
    const auto course = storedCourses(c.code)->GetCourse(0);
    // Read from the store, not from the answer, so it fails if the course was saved before it was
    // priced.
    EXPECT_EQ(course->GetNeedsPriorApproval(), c.needsApproval);
    EXPECT_EQ(answer["params"]["charge"].get<double>(), course->GetPricing()->GetCompletedFee());
    EXPECT_EQ(answer["params"]["patientCharge"].get<double>(), course->GetPricing()->GetCompletedPatientCharge());
  }
}

// The calculator with a step run the first time it prices a course.
class PricingWithStep : public TenPerItem {
public:
  std::function<void()> step;
  void RepriceCourse(ITreatmentCourse& course) override {
    // The step is taken out of the member before it runs, so it runs once even if it leads to
    // pricing again. An empty member then tells the test that it has run.
    if (auto once = std::exchange(step, nullptr)) once();
    TenPerItem::RepriceCourse(course);
  }
};

// The driver prepares a second use case's claim for a patient while the answer to the
// first's claim is applied (here while the new course is priced, between the command's
// reading of the patient's courses and its save; at another desk or by the network
// data server it may come at any time): the stored answer stays with the first course.
TEST_F(AutomationCommandsTest, AClaimPreparedWhileAnAnswerIsAppliedKeepsTheAnswer) {
  auto pricingWithStep = std::make_shared<PricingWithStep>();
  mediator->pricingServices = pricingWithStep;
  setUpUsers();
  setUpAccreditationPatient(910, "UC1");
  const std::string item = R"({"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": false})";
  // The lambda returns nothing, because ASSERT_EQ leaves with a plain return and would not compile
  // in one that returns a value.
  const auto prepare = [&](const char* useCase) {
    const QString response = run("PrepareClaim", QStringLiteral(R"({"useCase": "%1", "patientCode": 910,
        "exemption": "None", "treatments": [%2]})").arg(QString::fromLatin1(useCase), QString::fromStdString(item)).toStdString());
    ASSERT_EQ(TJsonValue::parse(response.toStdString())["response"], "result") << response.toStdString();
  };
  prepare("UC1");
  {
    // The first claim sent, as the preparation window leaves it.
    const auto courses = storedCourses(910);
    const auto first = courses->GetCourse(0);
    // The answer further down names this reference, 501, and that is how it finds its course.
    first->SetEDIRef(501);
    first->NewTransactionId();
    first->SetEdiStatus(esSent);
    server->Save(std::dynamic_pointer_cast<IDataObject>(courses), false);
  }
  TeDentalResponseHandlerFactory answers(nullptr, {}, {});
  // Set after the first claim is prepared. Set earlier, it would run while that claim was being
  // priced, before there was a sent course to answer.
  pricingWithStep->step = [&] {
    answers.GetHandler("claim").Handle(TJsonValue::parse(
        R"({"courseReference": 501, "valid": false, "errors": [{"code": "E000123", "description": "Not allowed"}]})"));
  };
  prepare("UC2");
  // If the step had not run, the answer would not have come in between and the checks below would
  // not test what they are meant to.
  EXPECT_FALSE(pricingWithStep->step);

  const auto courses = storedCourses(910);
  ASSERT_EQ(courses->CourseCount(), 2);
  const auto first = courses->GetCourse(0);
  // A save of the courses as the command first read them would put esSent back here and lose the
  // error. Both changes have to survive: the rejection on the first course and the new second
  // course.
  EXPECT_EQ(first->GetEdiStatus(), esRejectedByBoard);
  EXPECT_FALSE(first->GetErrorsCorrected());
  EXPECT_TRUE(first->GetEdiErrorString().contains("E000123")) << first->GetEdiErrorString().toStdString();
  EXPECT_EQ(courses->GetCourse(1)->TreatmentCount(), 1);
}

// The calculator's totals are sums of doubles: 10.10 three times is 30.299999999999997,
// 0.10 three times 0.30000000000000004.
class TenTenPerItem : public TenPerItem {
public:
  void RepriceCourse(ITreatmentCourse& course) override {
    double fee = 0, charge = 0;
    // Adds item by item where the base class multiplies, since it is the repeated adding that
    // gathers the error in the last digits.
    for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
      fee += 10.10;
      charge += 0.10;
    }
    course.ApplyCalculatedTotals(false, 0, 0, fee, charge);
  }
};

// The charges answered are in whole pence, as the claim sends them.
TEST_F(AutomationCommandsTest, TheChargesAnsweredAreWholePence) {
  mediator->pricingServices = std::make_shared<TenTenPerItem>();
  setUpUsers();
  setUpAccreditationPatient(903, "pence");
  const std::string item = R"({"Code": "0101", "Tooth": 0, "Surfaces": "", "IsSupernumerary": false})";
  const QString response = run("PrepareClaim", QStringLiteral(R"({"useCase": "pence", "patientCode": 903,
      "exemption": "None", "treatments": [%1, %1, %1]})").arg(QString::fromStdString(item)).toStdString());
  const TJsonValue answer = TJsonValue::parse(response.toStdString());
  ASSERT_EQ(answer["response"], "result") << response.toStdString();
  // Compared exactly: an unrounded 30.299999999999997 is a different double from 30.3 and would
  // fail.
  EXPECT_EQ(answer["params"]["charge"].get<double>(), 30.3);
  EXPECT_EQ(answer["params"]["patientCharge"].get<double>(), 0.3);
}

TEST_F(AutomationCommandsTest, AClaimThatFailsStoresNothing) {
  setUpUsers();
  setUpAccreditationPatient(801, "UC9");
  // The revision is kept so that a save of the patient by one of the refused commands would show,
  // even one that left the fields alike.
  const int32_t revision = patient(801)->GetRevision();
  // The rows fail at different points: the patient code, the exemption, the name of an option and
  // the value of an option. An empty response again asks for the error's class alone.
  const struct {
    std::string request;
    QString response;
  } cases[] = {
      {R"({"patientCode": 0})", error("EAutomationError", QStringLiteral("0 is not a valid patient code."))},
      {R"({"patientCode": 999, "exemption": "None"})", error("EAutomationError", QStringLiteral("No patient has the code 999."))},
      {R"({"patientCode": 801, "exemption": "Pension"})", error("EAutomationError", QStringLiteral("Unknown exemption type \"Pension\""))},
      {R"({"patientCode": 801, "exemption": "None", "additional": {"Colour": "blue"}})",
       error("EAutomationError", QStringLiteral("No handler has been added for option \"Colour\"."))},
      {R"({"patientCode": 801, "exemption": "None", "additional": {"Referral": "distance"}})",
       error("EAutomationError", QStringLiteral("\"distance\" is not a valid referral reason"))},
      {R"({"patientCode": 801, "exemption": "None", "additional": {"Prior approval": "12 01 2024"}})",
       error("EAutomationError", QStringLiteral("Prior approval invalid: \"12 01 2024\". It must have the date only."))},
      {R"({"patientCode": 801, "exemption": "None", "additional": {"Recipient": "Jo Smith"}})",
       error("EAutomationError", QStringLiteral("Recipient invalid: \"Jo Smith\". Must have at least name and DOB."))},
      {R"({"patientCode": 801, "exemption": "under 18", "additional": {"PFTR": true}})",
       error("EInvalidCast", QStringLiteral("Invalid class typecast"))},
      {R"({"patientCode": 801, "exemption": "None", "additional": {"Prior approval": "31/02/2024"}})", QString()},
  };
  for (const auto& c : cases) {
    const QString response = run("PrepareClaim", c.request);
    if (c.response.isEmpty())
      EXPECT_TRUE(response.contains(QStringLiteral("EConvertError"))) << response.toStdString();
    else
      EXPECT_EQ(response.toStdString(), c.response.toStdString()) << c.request;
  }
  EXPECT_EQ(patient(801)->GetRevision(), revision);
  // One refused request had the exemption under 18, which in a claim that succeeds moves the birth
  // date to 5840 days ago. The value 30000 shows that no such change was saved.
  EXPECT_EQ(patient(801)->GetDOB(), 30000);
  const auto courses = storedCourses(801);
  // A patient without a course may have no courses object at all or an empty one, and both count
  // as nothing stored.
  EXPECT_TRUE(!courses || courses->CourseCount() == 0);
}

}  // namespace
