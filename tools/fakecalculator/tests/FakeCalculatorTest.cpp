// The pricing services through the component binding against the fake calculator
// program: the requests it records, read by Python's json, against what each request
// must hold; the fake's answers; and the binding's failures (not installed, refused
// settings, an exit, a stall, garbage) with the recovery after each.

#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/fakecalculator/FakeCalculator.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using TS = TTreatmentState;
namespace Setup = FakeCalculatorSetup;

// The first day of the July sample scale, so a course accepted on it gets the full fees, while 30
// June still gets the 90% scale.
const TDateTime CutOver = EncodeDate(2018, 7, 1);
const QString Program = QStringLiteral(ARVALE_FAKE_CALCULATOR);

// Reads Linux's /proc, where an ended process stays listed until its parent has waited for it;
// "not alive" therefore also means that it was reaped. The 0 that pid() gives for no process
// counts as not alive.
bool processAlive(qint64 pid) { return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

// Runs each test against the registered program, with sample scales in the test's own
// application-data folder. The services are created at the first call of services(), so a test can
// still change the registration, the control file or the creator before the program starts.
class FakeCalculatorProgram : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    // Settles the choice of calculator for the test; TearDown forgets it again.
    SetForceLegacyFeeCalculator(false);
    appData = CommonAppDataFolder();
    Setup::WriteSampleFeeScales(appData);
    Setup::Register(Program);
    saved = JsonInteropCreator();
    // Creates the usual binding but also notes it, so that tests can reach its process id and its
    // time limit. The lambda holds this fixture, so TearDown must put the saved creator back
    // before the fixture goes.
    JsonInteropCreator() = [this] {
      std::shared_ptr<IJsonInterop> interop = CoJsonInterop::Create();
      binding = std::dynamic_pointer_cast<TJsonInteropProcess>(interop);
      return interop;
    };
  }
  void TearDown() override {
    // The services go first, while the folders that the calculator reads and records in are still
    // there.
    pricing.reset();
    JsonInteropCreator() = saved;
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }
  // Later calls share the same services, and so the same binding, until a test resets pricing.
  TPricingServices& services() {
    if (!pricing) pricing = std::make_shared<TPricingServices>(CreateJsonServices());
    return *pricing;
  }
  // 0 when the binding has been released, when it is not a process binding, or when its process
  // has ended.
  qint64 pid() const {
    const auto process = binding.lock();
    return process ? process->ProcessId() : 0;
  }
  static std::shared_ptr<TTreatmentCourse> course() {
    auto c = std::make_shared<TTreatmentCourse>();
    c->SetNewCourseValues();
    c->SetDate(CutOver);
    return c;
  }
  // Fee type 1 is what the calculator prices; another type lets a test show that an item stays out
  // of the request. Tooth 0 and no surfaces stand for an item that is not tied to a tooth.
  static void add(TTreatmentCourse& c, int32_t feeType, TTreatmentStatus status, const QString& text, int32_t tooth = 0,
                  TSurfaces surfaces = {}) {
    auto item = c.NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(feeType);
    item->SetStatus(status);
    item->SetText(text);
    item->SetTooth(tooth);
    item->SetSurfaces(surfaces);
    item->EndUpdate();
  }

  QString appData;
  TJsonInteropCreator saved;
  // Weak, so that noting the binding does not keep it alive: expired() then shows that the
  // services have let go of it.
  std::weak_ptr<TJsonInteropProcess> binding;
  std::shared_ptr<TPricingServices> pricing;
};

}  // namespace

// Makes one call for each row and compares the single request it records with the expected text,
// so an extra, missing or misplaced member fails the row.
TEST_F(FakeCalculatorProgram, EachRequestHoldsExactlyItsMembersInOrder) {
  const TTreatmentStatus estimate{TS::tsEstimate}, completed{TS::tsComplete}, both{TS::tsEstimate, TS::tsComplete};
  // A course of every case: blank text, a free replacement on 36 MO, fee type 2, a
  // free-text line, an adjustment line, items of one part only.
  const auto c = course();
  // Of these items the estimate request holds 0101 and 1401, and the completed one 1402, 1401 and
  // the adjustment. The blank text, the fee type 2 item and the free-text line go in neither. The
  // spaces around 1401 are sent as they stand.
  add(*c, 1, estimate, QStringLiteral("0101"));
  add(*c, 1, both, QStringLiteral("   "));
  add(*c, 1, TTreatmentStatus{TS::tsComplete, TS::tsFreeReplacement}, QStringLiteral("1402"), 36,
      TSurfaces{TSurface::sfMedial, TSurface::sfOcclusal});
  add(*c, 2, both, QStringLiteral("2701"), 11);
  add(*c, 1, TTreatmentStatus{TS::tsEstimate, TS::tsFreeText}, QStringLiteral("A note"));
  add(*c, 1, both, QStringLiteral(" 1401 "), 16, TSurfaces{TSurface::sfOcclusal});
  // Appears only among the completed treatments, as the code "Schedule Adjustment" with tooth 0
  // and no surfaces.
  c->AddScheduleAdjustment(5, 4);
  const auto blank = course();
  add(*blank, 1, both, QStringLiteral(" "));

  using P = TPricingOption;
  struct Row {
    const char* name;
    std::function<void(TPricingServices&)> call;
    const char* expected;  // as Python's json writes it back
  };
  // Receive the results of the calls below; only missingScales is looked at, after the loop.
  QString description;
  double fee = 0, charge = 0;
  QStringList missingScales, missingInformation;
  const Row rows[] = {
      {"blank text only", [&](TPricingServices& s) { s.PriceCourse(*blank, ckEstimate, {}); },
       R"({"service": "pricing", "parameters": {"acceptanceDate": "2018-07-01", "treatments": []}})"},
      {"estimate, totals only", [&](TPricingServices& s) { s.PriceCourse(*c, ckEstimate, {P::poTotalsOnly}); },
       R"({"service": "pricing", "parameters": {"acceptanceDate": "2018-07-01", "totalOnly": true, "treatments": [)"
       R"({"code": "0101", "tooth": 0, "surfaces": ""}, {"code": " 1401 ", "tooth": 16, "surfaces": "O"}]}})"},
      {"completed, no charting", [&](TPricingServices& s) { s.PriceCourse(*c, ckCompleted, {P::poNoCharting}); },
       R"({"service": "pricing", "parameters": {"acceptanceDate": "2018-07-01", "options": "NoCharting", "treatments": [)"
       R"({"code": "1402", "tooth": 36, "surfaces": "MO", "freeReplacement": true}, )"
       R"({"code": " 1401 ", "tooth": 16, "surfaces": "O"}, {"code": "Schedule Adjustment", "tooth": 0, "surfaces": ""}]}})"},
      {"both options in their order",
       [&](TPricingServices& s) {
         // Passed with poNoCharting first, yet the request names IncludeDescriptions first.
         // poTotalsOnly becomes the member "totalOnly" and not one of the options.
         s.PriceCourse(*blank, ckCompleted, {P::poNoCharting, P::poIncludeDescriptions, P::poTotalsOnly});
       },
       R"({"service": "pricing", "parameters": {"acceptanceDate": "2018-07-01", "totalOnly": true, )"
       R"("options": "IncludeDescriptions, NoCharting", "treatments": []}})"},
      {"descriptions only", [&](TPricingServices& s) { s.PriceCourse(*blank, ckEstimate, {P::poIncludeDescriptions}); },
       R"({"service": "pricing", "parameters": {"acceptanceDate": "2018-07-01", "options": "IncludeDescriptions", )"
       R"("treatments": []}})"},
      {"fee code", [&](TPricingServices& s) { s.LookupFeeCode(QStringLiteral("0101"), description, CutOver, fee, charge); },
       R"({"service": "lookupFeeCode", "parameters": {"acceptanceDate": "2018-07-01", "code": "0101"}})"},
      {"missing fee files",
       [&](TPricingServices& s) {
         // SetUp wrote the first file but not the second, so only the second is reported missing.
         // Its pound sign has to survive both the request and the answer.
         s.ListMissingFeeFiles({"FeeScale-20180701.txt", "Fee Scale £.txt"}, {}, missingScales, missingInformation);
       },
       R"({"service": "listMissingFeeFiles", "parameters": {"feeScales": ["FeeScale-20180701.txt", "Fee Scale £.txt"], )"
       R"("feeInformation": []}})"},
      {"cache", [&](TPricingServices& s) { s.UpdateCache(TCacheType::ctFeeInformation); },
       R"({"service": "updateCache", "parameters": {"cacheType": "FeeInformation"}})"},
      {"fee-scale dates", [&](TPricingServices& s) { s.GetFeeScaleDates(); }, R"({"service": "feeScaleDates"})"},
      {"fee scale", [&](TPricingServices& s) { s.GetFeeScale(EncodeDate(2018, 4, 1)); },
       R"({"service": "getFeeScale", "parameters": {"date": "2018-04-01"}})"},
  };
  // Created before the loop, so one running calculator serves all the rows.
  TPricingServices& s = services();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Leaves the record holding this row's request alone; without it the count below would grow
    // from row to row.
    Setup::ClearRecord(appData);
    row.call(s);
    const QStringList recorded = Setup::RecordedRequests(appData);
    ASSERT_EQ(recorded.size(), 1);
    // Passing through Python evens out spacing and escapes but keeps the order of the members, so
    // that order is compared too.
    EXPECT_EQ(testsupport::pythonJson(recorded[0].toStdString()), row.expected);
  }
  EXPECT_EQ(missingScales, QStringList{QStringLiteral("Fee Scale £.txt")});
}

// Follows prices from the scale files to the course's totals, then shows that a new file changes
// nothing until UpdateCache is called.
TEST_F(FakeCalculatorProgram, PricesFromTheNewestFeeScaleAndReloadsOnlyWhenAsked) {
  TPricingServices& s = services();
  const auto c = course();
  add(*c, 1, TTreatmentStatus{TS::tsEstimate, TS::tsComplete}, QStringLiteral("0101"));
  add(*c, 1, TTreatmentStatus{TS::tsEstimate}, QStringLiteral("1401"), 16, TSurfaces{TSurface::sfOcclusal});
  add(*c, 1, TTreatmentStatus{TS::tsEstimate}, QStringLiteral("1401"), 21, TSurfaces{TSurface::sfOcclusal});
  std::shared_ptr<IJsonResult> estimate, completed;
  s.PriceCourseBoth(*c, estimate, completed);
  // The estimate is 23.80 + 2 * 40.00 = 103.80, and its patient part 19.04 + 2 * 32.00 = 83.04.
  // Only 0101 is also completed, hence 23.80 in the last total.
  EXPECT_DOUBLE_EQ(c->GetTotal(0, 0), 103.80);
  EXPECT_DOUBLE_EQ(c->GetTotal(1, 0), 83.04);
  EXPECT_DOUBLE_EQ(c->GetTotal(0, 1), 23.80);
  // The two 1401 items come back as one line with the quantity as its qualifier and both teeth: 2
  // * 40.00 = 80.00, of which the patient pays 64.00.
  EXPECT_EQ(testsupport::pythonJson(estimate->GetParameters()["treatments"][1].dump()),
            R"({"code": "1401", "description": "Permanent filling, one surface", "qualifier": "2", "teeth": [16, 21], )"
            R"("value": 80.0, "patient": 64.0})");

  QString description;
  double fee = 0, charge = 0;
  // The day before the July scale starts, so the April one applies: 23.80 * 0.9 = 21.42.
  EXPECT_TRUE(s.LookupFeeCode(QStringLiteral("0101"), description, EncodeDate(2018, 6, 30), fee, charge));
  EXPECT_EQ(description, QStringLiteral("Clinical examination"));
  EXPECT_DOUBLE_EQ(fee, 21.42);
  // An unknown code is an ordinary false, whereas a date before the first scale, as in the next
  // call, is an error.
  EXPECT_FALSE(s.LookupFeeCode(QStringLiteral("9999"), description, CutOver, fee, charge));
  testsupport::expectRefusal(
      [&] { s.LookupFeeCode(QStringLiteral("0101"), description, EncodeDate(2018, 3, 31), fee, charge); },
      "No fee scale for the date \"2018-03-31\"\r\n[EFeeScaleNotFound]");
  EXPECT_EQ(s.GetFeeScaleDates(), (QList<TDateTime>{EncodeDate(2018, 4, 1), CutOver}));
  const std::shared_ptr<INhsFeeScale> scale = s.GetFeeScale(CutOver);
  ASSERT_EQ(scale->ItemCount(), Setup::SampleCodes().size() + 2);  // with the two denture-addition lines
  EXPECT_EQ(scale->GetItem(0).Code, QStringLiteral("0101"));
  // 80% of the July fee: 23.80 * 0.8 = 19.04.
  EXPECT_DOUBLE_EQ(scale->GetItem(0).PatientCharge, 19.04);

  // A newer fee file is priced from only once the calculator is told to reload.
  Setup::WriteFeeScale(QDir(appData).filePath(QStringLiteral("FeeScales/FeeScale-20181001.txt")),
                       QStringLiteral("01/10/2018"), {QStringLiteral("NHS,0101,Examination,0101,25.00,20.00")});
  // 1 November lies after the new file's date, yet the July fee still comes back because the
  // loaded scales have not changed.
  s.LookupFeeCode(QStringLiteral("0101"), description, EncodeDate(2018, 11, 1), fee, charge);
  EXPECT_DOUBLE_EQ(fee, 23.80);
  s.UpdateCache(TCacheType::ctFeeScale);
  s.LookupFeeCode(QStringLiteral("0101"), description, EncodeDate(2018, 11, 1), fee, charge);
  EXPECT_DOUBLE_EQ(fee, 25.00);
  EXPECT_EQ(s.GetFeeScaleDates().size(), 3);
}

// The chart and the errors come with PriceCourseBoth; each of the other option sets tried here
// leaves both members out.
TEST_F(FakeCalculatorProgram, TheChartAndTheErrorsComeOnlyWhenChartingIsWanted) {
  TPricingServices& s = services();
  const auto c = course();
  const TTreatmentStatus both{TS::tsEstimate, TS::tsComplete};
  add(*c, 1, both, QStringLiteral("0101"));
  add(*c, 1, both, QStringLiteral("1401"), 16, TSurfaces{TSurface::sfOcclusal});
  add(*c, 1, both, QStringLiteral("1402"), 36, TSurfaces{TSurface::sfMedial, TSurface::sfOcclusal});
  // The claim's pricing of both kinds: the filled surfaces in item order, no errors.
  std::shared_ptr<IJsonResult> estimate, completed;
  s.PriceCourseBoth(*c, estimate, completed);
  // Every item is both estimated and completed, so the two results must hold the same chart. The
  // examination 0101 adds nothing to it.
  for (const auto& result : {estimate, completed}) {
    const TJsonValue& parameters = result->GetParameters();
    EXPECT_EQ(testsupport::pythonJson(parameters["chart"].dump()),
              R"([{"annotation": "Filling", "tooth": 16, "surfaces": "O", "material": "Amalgam"}, )"
              R"({"annotation": "Filling", "tooth": 36, "surfaces": "MO", "material": "Amalgam"}])");
    // No errors means an empty array that is present, not an absent member.
    EXPECT_EQ(parameters["errors"], TJsonValue::array());
  }
  // Other callers' answers are as before.
  using P = TPricingOption;
  // Totals only drops the chart as well, although that row does not ask for poNoCharting.
  const struct {
    const char* name;
    TPricingOptions options;
  } others[] = {{"the pricing window", {P::poIncludeDescriptions, P::poNoCharting}},
                {"totals only", {P::poTotalsOnly}},
                {"no charting", {P::poNoCharting}}};
  for (const auto& other : others) {
    SCOPED_TRACE(other.name);
    // Copied rather than referred to, since the result that PriceCourse hands back is a temporary
    // here and may be gone after this statement.
    const TJsonValue parameters = s.PriceCourse(*c, ckCompleted, other.options)->GetParameters();
    EXPECT_FALSE(parameters.contains("chart"));
    EXPECT_FALSE(parameters.contains("errors"));
  }
}

// A registered program whose file is missing gives the same message as no registration at all; a
// file that exists but cannot be run gives another.
TEST_F(FakeCalculatorProgram, NotInstalledWithoutRegistrationOrProgramFile) {
  const char* message =
      "JSON services component is not installed (class {026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)";
  Setup::Register(path(QStringLiteral("missing/arvale-fake-calculator")));
  testsupport::expectRefusal([] { CreateJsonServices(); }, message);
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  // Takes away the registration made above. It is asserted because that registration would give
  // the very same message, and the next check would then pass without testing anything.
  ASSERT_TRUE(registry.DeleteKey(QStringLiteral("CLSID")));
  testsupport::expectRefusal([] { CreateJsonServices(); }, message);

  // A program file that cannot be run is installed, but does not start.
  const QString notAProgram = path(QStringLiteral("calculator.txt"));
  QFile file(notAProgram);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Setup::Register(notAProgram);
  testsupport::expectRefusal([] { CreateJsonServices(); }, "could not be started");
}

// A refusal during initialisation must release the binding and end its process before the error
// reaches the caller.
TEST_F(FakeCalculatorProgram, SettingsRefusedLeaveNothingRunningAndTheNextUseTriesAgain) {
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","initialise":"NO","once":true})"));
  qint64 started = 0;
  // Takes the process id as soon as the binding exists, because the binding is gone once
  // CreateJsonServices has thrown. It refers to the local variable started, so it must not be
  // called after this test's body; TearDown puts the saved creator back.
  JsonInteropCreator() = [&] {
    std::shared_ptr<IJsonInterop> interop = CoJsonInterop::Create();
    binding = std::dynamic_pointer_cast<TJsonInteropProcess>(interop);
    started = pid();
    return interop;
  };
  testsupport::expectRefusal([] { CreateJsonServices(); }, "NO");
  EXPECT_GT(started, 0);
  EXPECT_TRUE(binding.expired());
  EXPECT_FALSE(processAlive(started));
  // The control file held for one start only: the next creation succeeds.
  EXPECT_NO_THROW(services().GetFeeScaleDates());
}

// The calculator logs its arguments one to a line. A shell would split "two words" and expand
// "$HOME;echo", and "a,b" would fall apart if the registry's comma text were not quoted.
TEST_F(FakeCalculatorProgram, ArgumentsArePassedAsAListWithoutAShell) {
  const struct {
    QStringList arguments;
    const char* logged;
  } rows[] = {
      {{}, "JsonServices: Fake calculator arguments:"},
      {{"--one", "two words", "$HOME;echo", "a,b"}, "JsonServices: Fake calculator arguments:\n--one\ntwo words\n$HOME;echo\na,b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.logged);
    Setup::Register(Program, row.arguments);
    testsupport::DebugLogCapture log;
    // Lets go of the previous row's services, so that services() starts a program with the new
    // arguments. The log capture must already be in place, as the arguments are logged during that
    // start.
    pricing.reset();
    services();
    EXPECT_EQ(log.startingWith(QStringLiteral("JsonServices: Fake calculator arguments:")),
              QStringList{QString::fromUtf8(row.logged)});
  }
}

// Prices the same course through the program and through TFakeCalculatorInterop, and compares the
// answers as text. Both items are estimates only, so the completed pair compares answers for a
// course without treatments.
TEST_F(FakeCalculatorProgram, TheCalculatorInProcessAnswersAsTheProgramDoes) {
  const auto c = course();
  add(*c, 1, TTreatmentStatus{TS::tsEstimate}, QStringLiteral("1403"), 46, TSurfaces{TSurface::sfMedial});
  add(*c, 1, TTreatmentStatus{TS::tsEstimate, TS::tsFreeReplacement}, QStringLiteral("2701"), 11);
  std::shared_ptr<IJsonResult> programEstimate, programCompleted, estimate, completed;
  services().PriceCourseBoth(*c, programEstimate, programCompleted);
  // Affects only services created from here on; those already in pricing keep using the program.
  JsonInteropCreator() = [] { return std::make_shared<TFakeCalculatorInterop>(); };
  TPricingServices inProcess(CreateJsonServices());
  inProcess.PriceCourseBoth(*c, estimate, completed);
  EXPECT_EQ(estimate->GetJson(), programEstimate->GetJson());
  EXPECT_EQ(completed->GetJson(), programCompleted->GetJson());
  // Only the filling is charged: 80% of 61.25 is 49.00.
  EXPECT_EQ(estimate->GetParameters()["total"]["patient"], 49.0);  // the crown a free replacement
  // Both recorded their requests in the same folder.
  EXPECT_EQ(Setup::RecordedRequests(appData).size(), 4);
}

// What the calculator logs before its answer must reach the debug log between the request and the
// response, in the order sent.
TEST_F(FakeCalculatorProgram, LogFramesArriveInOrderAsJsonMessages) {
  // The services start before the log is captured, which keeps messages from the start out of the
  // list.
  TPricingServices& s = services();
  Setup::SetControl(appData, QStringLiteral(R"({"log":["first","second \u00a3","third"],"once":true})"));
  testsupport::DebugLogCapture log;
  s.GetFeeScaleDates();
  const auto messages = log.messages();
  QStringList texts;
  for (const auto& [kind, text] : messages) {
    EXPECT_EQ(kind, csmJson) << text.toStdString();
    // Keeps the first three words, which cuts the JSON text off the request and response messages
    // but leaves the short log texts whole.
    texts << text.section(u' ', 0, 2);
  }
  EXPECT_EQ(texts, (QStringList{"JSON service request:", "JsonServices: first", QStringLiteral("JsonServices: second £"),
                                "JsonServices: third", "JSON service response:"}));
}

// Each row spoils one call, checks what the caller and the debug log are told, and then checks
// that the same binding recovers. "once" limits the control file to that call, so the recovery
// needs no new control file.
TEST_F(FakeCalculatorProgram, AFailedCallEndsTheHelperAndTheNextCallStartsItAgain) {
  TPricingServices& s = services();
  // What staff are told; the binding's own words go to the debug log.
  struct Row {
    const char* control;
    int silenceMs;
    const char* refusal;
    const char* logged;  // nullptr: the refusal is the binding's own
  };
  // The stalls use a limit of 400 ms, so the test need not wait for the default one.
  const Row rows[] = {
      {R"({"mode":"exit","log":["leaving"],"once":true})", JsonInterop::DefaultSilenceMs,
       "The NHS fee calculator stopped before it answered (exit code 3)",
       "JSON services component ended during the call (exit code 3)"},
      {R"({"mode":"stall","once":true})", 400, "The NHS fee calculator did not answer within 400 ms",
       "JSON services component did not answer within 400 ms"},
      // Logging meanwhile buys no time: the answer is due after the same 400 ms.
      {R"({"mode":"stall","logEveryMs":50,"once":true})", 400, "The NHS fee calculator did not answer within 400 ms",
       "JSON services component did not answer within 400 ms"},
      {R"({"mode":"garbage","once":true})", JsonInterop::DefaultSilenceMs,
       "JSON services component sent a frame of 2147483647 bytes (at most 67108864)", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    const qint64 before = pid();
    // The process comes from services() for the first row and from the previous row's recovery for
    // the later ones.
    ASSERT_TRUE(processAlive(before));
    Setup::SetControl(appData, QString::fromUtf8(row.control));
    // The binding outlives a failed call and only its process ends, which is why lock() can still
    // be used after the failure.
    binding.lock()->SetSilenceMs(row.silenceMs);
    testsupport::DebugLogCapture log;
    try {
      s.GetFeeScaleDates();
      // Without this a call that succeeded would go unnoticed, as the checks on the message are in
      // the catch block.
      ADD_FAILURE() << "no error";
    } catch (const EComError& e) {
      EXPECT_EQ(e.message().toStdString(), row.refusal);
    }
    if (row.logged) EXPECT_EQ(log.startingWith(QString::fromUtf8(row.logged)).size(), 1);
    // Put back before the recovery call, so that starting the program again is not held to 400 ms.
    binding.lock()->SetSilenceMs(JsonInterop::DefaultSilenceMs);
    // What it logged before it failed still arrived.
    EXPECT_EQ(log.startingWith(QStringLiteral("JsonServices: leaving")).size(),
              std::strstr(row.control, "leaving") ? 1 : 0);
    EXPECT_FALSE(processAlive(before));
    EXPECT_EQ(pid(), 0);
    // The next call starts it again, with its settings.
    EXPECT_EQ(s.GetFeeScaleDates().size(), 2);
    EXPECT_NE(pid(), before);
    EXPECT_TRUE(processAlive(pid()));
  }
}

// Answers that are wrong as a whole raise an error, while single members of the wrong type read as
// missing and the call goes on. These control files have no "once", so each holds until the next
// one replaces it.
TEST_F(FakeCalculatorProgram, BadAnswersAreRefusedOrReadAsMissing) {
  TPricingServices& s = services();
  const auto c = course();
  add(*c, 1, TTreatmentStatus{TS::tsEstimate}, QStringLiteral("0101"));
  QString description;
  double fee = 0, charge = 0;
  QStringList scales, information;

  Setup::SetControl(appData, QStringLiteral(R"({"mode":"nonJson"})"));
  testsupport::expectRefusal([&] { s.RepriceCourse(*c); }, "Invalid JSON text");
  // Valid JSON, but an array where an object is needed; the next answer is an object that lacks
  // its parameters.
  Setup::SetControl(appData, QStringLiteral(R"({"mode":"answer","answer":"[1,2]"})"));
  testsupport::expectRefusal([&] { s.GetFeeScaleDates(); }, "Invalid class typecast");
  Setup::SetControl(appData, QStringLiteral(R"({"mode":"answer","answer":"{\"response\":\"pricing\"}"})"));
  testsupport::expectRefusal([&] { s.RepriceCourse(*c); }, "Response parameters missing in JSON result");
  Setup::SetControl(appData, QStringLiteral(R"({"mode":"wrongResponseType"})"));
  testsupport::expectRefusal([&] { s.GetFeeScale(CutOver); },
                             "Response type \"somethingElse\" received when \"getFeeScale\" was expected.");
  // The calculator's own error is passed on as its message, a line break and the exception's name
  // in brackets.
  Setup::SetControl(appData, QStringLiteral(R"({"mode":"error","message":"x","exception":"EFoo"})"));
  testsupport::expectRefusal([&] { s.RepriceCourse(*c); }, "x\r\n[EFoo]");

  // Members of the wrong type read as missing, each with a warning.
  Setup::SetControl(appData, QStringLiteral(R"({"mode":"wrongType"})"));
  // Captured from here on, so that the warnings counted at the end come from the wrong types
  // alone.
  testsupport::DebugLogCapture log;
  EXPECT_NO_THROW(s.RepriceCourse(*c));
  // Missing values read as zero, false or an empty list, as the checks after each call show.
  EXPECT_EQ(c->GetTotal(0, 0), 0);
  EXPECT_FALSE(c->GetNeedsPriorApproval());
  EXPECT_FALSE(s.LookupFeeCode(QStringLiteral("0101"), description, CutOver, fee, charge));
  s.ListMissingFeeFiles({QStringLiteral("a.csv")}, {}, scales, information);
  EXPECT_TRUE(scales.isEmpty());
  EXPECT_TRUE(information.isEmpty());
  EXPECT_TRUE(s.GetFeeScaleDates().isEmpty());
  EXPECT_EQ(s.GetFeeScale(CutOver)->ItemCount(), 0);
  int warnings = 0;
  for (const auto& [kind, text] : log.messages())
    if (kind == csmWarning && text.startsWith(QStringLiteral("JSON member"))) ++warnings;
  // A lower bound for the five calls together, so a further member that is read and warned about
  // does not fail the test.
  EXPECT_GE(warnings, 8);
}
