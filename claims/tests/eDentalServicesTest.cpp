// The eDental services over an in-process fake adapter and a real data file: made only
// on the main thread and with nothing kept when a step fails, the observer that sends
// the practice data again, the exact text of each request, the schedule request stored
// before it goes out, refusals reaching the caller, the support request (read back by
// Python) and the open claims; and the client program's services over the data
// server's channel.

#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalServices.h"
#include "claims/eDentalTransport.h"
#include "claims/testsupport/FakeEDentalInterop.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/JsonUtils.h"
#include "model/PracticePrefs.h"
#include "model/TreatmentCourse.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <thread>

namespace {

using testsupport::FakeEDentalInterop;

// Two tests compare with this text: the full program's creator and the client program's both
// refuse another thread with the same words.
const QString MainThreadOnly = QStringLiteral("eDental services must be created on the main thread.");

// The member names of a JSON object, in order.
std::vector<std::string> Keys(const TJsonValue& object) {
  // The names come out in the order in which the object keeps its members, so a test can also pin
  // the order and not just the set of members.
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The message of the error the call raises ("" when none).
template <class E = Exception>
QString ErrorOf(const std::function<void()>& call) {
  // Only E and types derived from it are caught. An error of another type leaves the helper and
  // fails the test, so the template argument checks the type as well as the text. An error with an
  // empty message looks the same as no error.
  try {
    call();
  } catch (const E& e) {
    return e.message();
  }
  return {};
}

// The tests make the services themselves, because several of them must first set the adapter to
// fail or put in a search service maker. The fixture keeps the adapter's record, so what was sent
// can still be read after the services have gone.
class eDentalServicesTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // The next claim reference handed out is therefore 701, which the support request test expects
    // on its course.
    server->SetCounterValue(ctEdiRef, 700);
    // This is the mediator's own preferences object and not a copy, so changes made through it are
    // seen by code that asks the mediator.
    practice = std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs);
    // The quotes in the name have to be escaped when the practice data is written as JSON.
    practice->SetPracticeName(QStringLiteral("Brae \"Smile\" Dental"));
    practice->GetPracticeAddress().Add(QStringLiteral("1 High Street"));
    practice->GetPracticeAddress().Add(QStringLiteral("Perth"));
    server->Save(practice, false);
    // The leading zeros are part of the test: the adapter is expected to be given "42".
    edi->SetSiteNumber(QStringLiteral("0042"));
    server->Save(edi, false);
    mediator->version = QStringLiteral("3.1.4.1");
    mediator->pricingServices = pricing;
    // Both setters hand back what was there before, and TearDown puts it back. The empty search
    // maker means that services have no patient search unless a test sets one.
    previousMediator = SetMediator(mediator);
    previousSearch = SeteDentalPatientSearchServiceMaker({});
  }
  void TearDown() override {
    // The services go first, while the data server that holds their transport as observer is still
    // there. The counters' observer is released before the server for the same reason, and the
    // global data server is cleared last.
    services.reset();
    SeteDentalPatientSearchServiceMaker(previousSearch);
    SetMediator(previousMediator);
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // Each adapter made writes into the one shared record. The lambda holds its own reference to
  // that record, and the count rises before the fake is constructed, so an adapter that fails to
  // start would be counted too.
  TeDentalInteropMaker adapterMaker() {
    return [record = adapter, this] {
      ++adaptersMade;
      return std::make_unique<FakeEDentalInterop>(record);
    };
  }
  std::shared_ptr<TeDentalServices> make() {
    return std::make_shared<TeDentalServices>(practice, edi, adapterMaker());
  }
  // The requests the adapter was given, parsed.
  std::vector<TJsonValue> sent() {
    std::vector<TJsonValue> requests;
    for (const QString& text : adapter->Sent()) requests.push_back(TJsonValue::parse(text.toStdString()));
    return requests;
  }
  // Counts the times the practice data was sent again. The first copy, given to the adapter when
  // it connects, is kept in practiceData and not among the sent requests, so fresh services start
  // at 0.
  int updates() {
    int n = 0;
    for (const TJsonValue& request : sent()) n += request["request"] == "updateStaticData";
    return n;
  }
  // No value removes the setting, so that the code under test falls back on its default. The
  // function returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper
  // but does not by itself stop the calling test.
  static void writeSetting(const QString& name, std::optional<int> value) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(TeDentalUtils::EdiSettingsKey(), true));
    if (value)
      registry.WriteInteger(name, *value);
    else
      registry.DeleteValue(name);
  }

  testsupport::ScopedUserInteraction ui;
  // The time stands still at 15 June 2024, 10:30.
  testsupport::FixedClock clock{EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 0, 0)};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> pricing = std::make_shared<testsupport::FakePricingServices>();
  std::shared_ptr<TPracticePreferences> practice;
  std::shared_ptr<TEdiPreferences> edi = std::make_shared<TEdiPreferences>();
  std::shared_ptr<FakeEDentalInterop::Record> adapter = std::make_shared<FakeEDentalInterop::Record>();
  int adaptersMade = 0;
  std::shared_ptr<TeDentalServices> services;
  std::shared_ptr<IMediator> previousMediator;
  TeDentalPatientSearchServiceMaker previousSearch;
};

// ---------------------------------------------------------------------------------
// Construction and release

TEST_F(eDentalServicesTest, OffTheMainThreadNothingIsMadeThenTheMainThreadMakesThemThroughTheMediatorsCreator) {
  RegistereDentalServicesCreator(TProgramKind::pkFull);
  const TeDentalInteropMaker previousAdapter = SeteDentalInteropMaker(adapterMaker());
  // Setting an empty creator returns the one just registered, so the test calls exactly that one
  // and leaves nothing registered behind.
  const auto creator = MediatorServices::SeteDentalServicesCreator({});
  ASSERT_TRUE(creator);

  QString offMain;
  // The error is caught inside the worker, since an exception leaving a thread's function would
  // end the whole program. The join comes before offMain is read, so the two threads don't touch
  // it at once.
  std::thread worker([&] { offMain = ErrorOf<EArvaleError>([&] { creator(practice, edi); }); });
  worker.join();
  EXPECT_EQ(offMain, MainThreadOnly);
  // The thread is checked before anything else happens: no adapter was asked for and the audit log
  // was not even created.
  EXPECT_EQ(adaptersMade, 0);
  EXPECT_FALSE(QFile::exists(path("eDentalLog.txt")));

  std::shared_ptr<IeDentalServices> made = creator(practice, edi);
  ASSERT_TRUE(made);
  EXPECT_EQ(adaptersMade, 1);
  EXPECT_EQ(TJsonValue::parse(adapter->practiceData.toStdString())["siteId"], "42");
  made->Start();
  // Start sends no request of its own; the practice data already went over when the adapter was
  // connected.
  EXPECT_TRUE(adapter->Sent().isEmpty());
  made.reset();
  EXPECT_TRUE(adapter->released);
  SeteDentalInteropMaker(previousAdapter);
}

TEST_F(eDentalServicesTest, EachPreferencesSaveSendsThePracticeDataOnceUntilTheServicesAreReleased) {
  // The count is still 0 here, so the first save below must bring it to exactly 1; a transport
  // registered twice as observer would give 2.
  services = make();
  practice->SetPracticeName(QStringLiteral("Brae Dental Care"));
  server->Save(practice, true);
  EXPECT_EQ(updates(), 1);
  edi->SetSiteNumber(QStringLiteral("77"));
  server->Save(edi, true);
  EXPECT_EQ(updates(), 2);
  EXPECT_EQ(sent().back()["params"]["siteId"], "77");

  // Released: the data server holds the transport no longer.
  services.reset();
  // A reference left in the data server would keep the transport alive: the adapter would not be
  // released, and the next save would raise the count to 3.
  EXPECT_TRUE(adapter->released);
  server->Save(practice, true);
  EXPECT_EQ(updates(), 2);
}

TEST_F(eDentalServicesTest, AFailingStepPassesItsErrorOnAndKeepsNothing) {
  // No adapter maker: the transport's own error.
  EXPECT_EQ(ErrorOf([&] { TeDentalServices(practice, edi, {}); }),
            "The eDental interop adapter is not available");
  // The adapter fails to start.
  adapter->failCalls = true;
  // The refusal comes from the adapter itself, so the type is EComError and not the EArvaleError
  // of the other steps. The flag is cleared afterwards, or the next attempt would stop here and
  // not reach the search service.
  EXPECT_EQ(ErrorOf<EComError>([&] { make(); }), "The eDental adapter failed");
  adapter->failCalls = false;

  // The search service fails after the transport became the data server's observer.
  SeteDentalPatientSearchServiceMaker([](const std::shared_ptr<IeDentalTransport>&)
                                          -> std::shared_ptr<IeDentalPatientSearchService> {
    throw EArvaleError(QStringLiteral("no search today"));
  });
  // This is the hardest step to undo, because the data server already refers to the transport. The
  // save below proves that it was taken off again: no practice data goes out. TearDown replaces
  // the throwing maker.
  EXPECT_EQ(ErrorOf<EArvaleError>([&] { make(); }), "no search today");
  EXPECT_TRUE(adapter->released);
  server->Save(practice, true);
  EXPECT_EQ(updates(), 0);
}

// ---------------------------------------------------------------------------------
// The requests

TEST_F(eDentalServicesTest, ClaimFileClaimAndProbeRequestsAreSentExactly) {
  services = make();
  testsupport::DebugLogCapture log;
  services->SendClaimFile(QStringLiteral("/edi/Outbox/claim \"1\".json"));
  // The claim has its own line breaks and indentation, so the exact comparison below shows that
  // its text is put into the request as it stands and is not parsed and written anew.
  const QString claim = QStringLiteral("[\r\n  {\r\n    \"a\":1\r\n  }\r\n]");
  services->SendClaim(claim);
  services->SendClaim(QString());
  services->Probe();
  const QStringList texts = adapter->Sent();
  ASSERT_EQ(texts.size(), 4);
  // Parsing gives back the path with its plain quotes, which shows that they were escaped on the
  // way out.
  EXPECT_EQ(TJsonValue::parse(texts[0].toStdString()),
            TJsonValue({{"request", "batchClaims"}, {"params", {{"path", "/edi/Outbox/claim \"1\".json"}}}}));
  EXPECT_EQ(texts[1], "{\r\n  \"request\":\"batchClaims\",\r\n  \"params\":" + claim + "\r\n}\r\n");
  // An empty claim becomes an empty JSON text. Leaving nothing after "params": would make the
  // whole request unreadable as JSON.
  EXPECT_EQ(texts[2], "{\r\n  \"request\":\"batchClaims\",\r\n  \"params\":\"\"\r\n}\r\n");
  EXPECT_EQ(TJsonValue::parse(texts[2].toStdString())["params"], "");
  // A request without parameters has no "params" member at all, not an empty one.
  EXPECT_EQ(Keys(TJsonValue::parse(texts[3].toStdString())), std::vector<std::string>{"request"});
  EXPECT_EQ(TJsonValue::parse(texts[3].toStdString())["request"], "foo");
  EXPECT_EQ(log.startingWith("Sending claim request JSON to eDental transport: " + texts[1]).size(), 1);
}

TEST_F(eDentalServicesTest, FeeFileCheckingIntervalIsTheSettingWhenPositiveElse3600) {
  services = make();
  // Missing, 0 and -1 all give 3600 seconds, while 120 is sent as 120.
  const struct {
    std::optional<int> setting;
    int sent;
  } cases[] = {{std::nullopt, 3600}, {0, 3600}, {-1, 3600}, {120, 120}};
  // The services were made once, before the loop, and the setting changes on each pass. The
  // expected values hold only if the setting is read at every call and not kept from the start.
  // The -999 merely labels the pass without a setting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting.value() : -999);
    writeSetting(QStringLiteral("FeeScaleCheckingInterval"), c.setting);
    services->StartCheckingFeeFiles();
    const TJsonValue request = sent().back();
    EXPECT_EQ(request["request"], "startCheckingFeeFiles");
    EXPECT_EQ(request["params"], TJsonValue({{"intervalInSeconds", c.sent}}));
  }
}

TEST_F(eDentalServicesTest, AScheduleRequestIsStoredBeforeItIsSentAndStaysStoredWhenRefused) {
  services = make();
  // The same rule as for the fee files, with 600 as the default: missing, 0 and -1 give 600, and
  // 900 stays 900.
  const struct {
    std::optional<int> setting;
    int sttl;
  } cases[] = {{std::nullopt, 600}, {0, 600}, {-1, 600}, {900, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting.value() : -999);
    writeSetting(QStringLiteral("ScheduleSTTL"), c.setting);
    // The call fills this in with the record it made, so each pass starts from an empty pointer.
    std::shared_ptr<IScheduleInfo> record;
    services->RequestSchedule(record);
    ASSERT_TRUE(record);
    // Loading by ID goes through the data server, so this looks at what was stored and not just at
    // the object handed back. The transaction ID must agree in the store, the returned record and
    // the request, as an answer carries nothing else to find the record by.
    const auto stored = std::dynamic_pointer_cast<IScheduleInfo>(server->Load(record->GetID()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetTransactionId(), record->GetTransactionId());
    EXPECT_EQ(stored->GetSttl(), c.sttl);
    const TJsonValue request = sent().back();
    EXPECT_EQ(request["request"], "schedule");
    EXPECT_EQ(Keys(request["params"]), (std::vector<std::string>{"status", "transactionId", "sttl"}));
    EXPECT_EQ(request["params"]["status"], "live");
    EXPECT_EQ(request["params"]["transactionId"], record->GetTransactionId().toStdString());
    EXPECT_EQ(request["params"]["sttl"], TJsonValue(c.sttl));
    EXPECT_EQ(record->GetTransactionId().size(), 36);
  }

  // Refused: the adapter's own text reaches the caller; the request stays stored, unanswered.
  const int sentBefore = int(adapter->Sent().size());
  adapter->refuseWith = QStringLiteral("Site 42 is not registered for eDental.");
  std::shared_ptr<IScheduleInfo> refused;
  EXPECT_EQ(ErrorOf<EArvaleError>([&] { services->RequestSchedule(refused); }),
            "Site 42 is not registered for eDental.");
  // The key range is wide enough to take in every schedule stored so far: four from the loop and
  // the refused one make 5.
  auto rows = server->QueryRawKeyData(QStringLiteral("ScheduleInfoByTransactionId"), {QString()},
                                      {QString(16, QChar(0xFF))}, -1, 0);
  EXPECT_EQ(rows->GetCount(), 5);
  // A failed call: EComError, again with the record stored.
  adapter->failCalls = true;
  EXPECT_FALSE(ErrorOf<EComError>([&] { services->RequestSchedule(refused); }).isEmpty());
  rows = server->QueryRawKeyData(QStringLiteral("ScheduleInfoByTransactionId"), {QString()},
                                 {QString(16, QChar(0xFF))}, -1, 0);
  EXPECT_EQ(rows->GetCount(), 6);
  EXPECT_EQ(int(adapter->Sent().size()), sentBefore);
}

TEST_F(eDentalServicesTest, ARefusedClaimsTextReachesTheCaller) {
  services = make();
  // The quotes must reach the caller as they are, with no prefix and no escaping added to the
  // adapter's text.
  adapter->refuseWith = QStringLiteral("The claim \"701\" was refused: no PIN.");
  EXPECT_EQ(ErrorOf<EArvaleError>([&] { services->SendClaim(QStringLiteral("[]")); }),
            "The claim \"701\" was refused: no PIN.");
  EXPECT_TRUE(adapter->Sent().isEmpty());
}

// ---------------------------------------------------------------------------------
// The support request

class SupportRequestTest : public eDentalServicesTest {
protected:
  void SetUp() override {
    eDentalServicesTest::SetUp();
    // The patient's texts hold an apostrophe, a backslash, quotes, a line break and a tab, so that
    // careless escaping anywhere would spoil the JSON.
    patient->SetCode(501);
    patient->SetForename(QStringLiteral("Siobhan"));
    patient->SetSurname(QStringLiteral("O'Brien \\ \"Kelly\""));
    patient->SetAddress(QStringLiteral("12 Main Street\r\nFlat 2\tRear"));
    auto made = courses->AddCourse();
    made->SetDate(EncodeDate(2024, 5, 2));
    made->SetEdiErrorString(QStringLiteral("Error: E1\r\n\r\nNo \"PIN\""));
    course = made;
    // Qualifiers come as texts, and " 02" with its blank and zero must still be accepted as an
    // integer. The totals agree with the lines: 8.4 + 44.0 = 52.4 for the dentist and 6.72 + 35.2
    // = 41.92 for the patient.
    pricing->pricingParameters = TJsonValue::parse(R"({
      "total": {"dentist": 52.4, "patient": 41.92},
      "treatments": [
        {"code": "0101", "description": "Exam", "qualifier": "1", "value": 8.4, "patient": 6.72},
        {"code": "1420", "description": "Filling \"MO\"", "qualifier": " 02", "value": 44.0, "patient": 35.2}
      ],
      "chart": [], "errors": []
    })");
    services = make();
  }
  void send() {
    // The space after \x01 is needed: a hex escape runs on through every hex digit that follows,
    // and the "e" of "end" is one. The control character itself may not stand unescaped in a JSON
    // text.
    services->SendClaimsToSupport(patient, course, QStringLiteral("Line one\r\nLine two\ttabbed\x01 end"),
                                  QStringLiteral("Claim \"701\" \\ rejected"), QStringLiteral("desk@brae.example"),
                                  QStringLiteral("Ann"), QStringLiteral("01738 123456"));
  }

  std::shared_ptr<TDentalPatient> patient = std::make_shared<TDentalPatient>();
  std::shared_ptr<TCourses> courses = std::make_shared<TCourses>();
  std::shared_ptr<ITreatmentCourse> course;
};

TEST_F(SupportRequestTest, MembersInOrderWithTheTextsEscapedAsPythonReadsThem) {
  send();
  ASSERT_EQ(adapter->Sent().size(), 1);
  // A course without a reference was given the next one.
  EXPECT_EQ(course->GetEDIRef(), 701);
  // One support request prices the course twice, first the completed work and then the estimate,
  // with the same options both times.
  ASSERT_EQ(pricing->pricingRequests.size(), 2u);
  EXPECT_EQ(pricing->pricingRequests[0].kind, ckCompleted);
  EXPECT_EQ(pricing->pricingRequests[1].kind, ckEstimate);
  for (const auto& request : pricing->pricingRequests)
    EXPECT_EQ(request.options, (TPricingOptions{TPricingOption::poIncludeDescriptions, TPricingOption::poNoCharting}));

  // The request goes to a file as UTF-8 and is read back by a JSON parser that shares no code with
  // the program, so a mistake common to writing and reading here cannot hide. The file must be
  // closed before Python opens it.
  const QString file = path("support.json");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(adapter->Sent()[0].toUtf8());
  out.close();
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/check_support_request.py"), file});
  // Also false when python3 cannot be started, so a machine without it fails here and does not
  // skip the check. The limit is two minutes.
  ASSERT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                  << python.readAllStandardError().toStdString();
}

TEST_F(SupportRequestTest, ABadPricingAnswerOrNoEdiPreferencesSendsNothing) {
  // Each entry breaks the pricing answer in one place and names the part of the message that must
  // point to it. A qualifier has to be a text that reads as an integer, so both "1x" and the bare
  // number 1 are turned down.
  const struct {
    const char* what;
    const char* parameters;
    const char* message;
  } cases[] = {
      {"qualifier not an integer",
       R"({"treatments": [{"code": "0101", "description": "Exam", "qualifier": "1x", "value": 8.4, "patient": 6.72}]})",
       "\"qualifier\" 1x is not an integer"},
      {"qualifier a number",
       R"({"treatments": [{"code": "0101", "description": "Exam", "qualifier": 1, "value": 8.4, "patient": 6.72}]})",
       "\"qualifier\" is not a text"},
      {"no treatments", R"({"total": {"dentist": 1, "patient": 1}})", "\"treatments\" is missing"},
      {"treatments not a list", R"({"treatments": {}})", "\"treatments\" is not a list"},
      {"value a text",
       R"({"treatments": [{"code": "0101", "description": "Exam", "qualifier": "1", "value": "8.4", "patient": 6.72}]})",
       "\"value\" is not a number"},
      {"total a list", R"({"treatments": [], "total": []})", "\"total\" is not an object"},
      {"an element not an object", R"({"treatments": [3]})", "an entry holding \"code\" is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pricing->pricingParameters = TJsonValue::parse(c.parameters);
    const QString message = ErrorOf<EArvaleError>([&] { send(); });
    // Only part of the message is compared, so the words around it may change.
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
  }
  // A pricing answer without a "total" is priced at 0.
  pricing->pricingParameters = TJsonValue::parse(R"({"treatments": []})");
  // Missing totals become 0 for dentist and patient alike, unlike a missing "treatments", which is
  // an error.
  EXPECT_EQ(TeDentalServices::SupportPricing(pricing->pricingParameters),
            TJsonValue::parse(R"({"items": [], "total": 0.0, "patientTotal": 0.0})"));

  // The pricing answer set above is a good one, so the error can only come from the missing
  // preferences object. The check after it covers the whole test: none of the failing calls sent
  // anything.
  server->Delete(EdiPreferencesID);
  EXPECT_EQ(ErrorOf([&] { send(); }), Format(u"Object %d does not exist", {EdiPreferencesID}));
  EXPECT_TRUE(adapter->Sent().isEmpty());
}

// ---------------------------------------------------------------------------------
// The open claims

TEST_F(eDentalServicesTest, OpenClaimsAreTheCoursesToClaimInAnOpenClaimStateByStateSentDateAndID) {
  // A course is listed when it is marked for sending and its state is one of the open ones. The
  // two esAcknowledged rows differ only in the mark. The two esSent rows stand with the later date
  // first, so the answer must swap them to be in order.
  const struct {
    TEdiStatus status;
    bool sendGP17;
    TDateTime sent;
    bool listed;
  } cases[] = {
      {esOpen, true, 0, false},
      {esDontSend, true, 0, false},
      {esDeliveryFailed, true, EncodeDate(2024, 5, 3), true},
      {esRejectedByBoard, true, EncodeDate(2024, 5, 1), true},
      {esReadyToSend, true, 0, false},
      {esWaitingInOutbox, true, EncodeDate(2024, 5, 1), false},
      {esSent, true, EncodeDate(2024, 5, 9), true},
      {esSent, true, EncodeDate(2024, 5, 2), true},
      {esDelivered, true, EncodeDate(2024, 5, 2), true},
      {esAcknowledged, true, EncodeDate(2024, 4, 30), true},
      {esAcknowledged, false, EncodeDate(2024, 4, 30), false},
      {esComplete, true, EncodeDate(2024, 4, 1), false},
  };
  auto container = std::make_shared<TCourses>();
  // Tuples compare member by member, so sorting them gives state first, then sent date, then ID,
  // the order wanted from the query.
  std::vector<std::tuple<int, double, int>> expected;
  for (const auto& c : cases) {
    auto course = container->AddCourse();
    course->SetSendGP17(c.sendGP17);
    course->SetEdiStatus(c.status);
    course->SetEdiSentDate(c.sent);
    // The ID is noted before the container is saved, so a course must have its final ID from
    // AddCourse on.
    if (c.listed) expected.emplace_back(int(c.status), c.sent, course->GetID());
  }
  server->Save(container, false);
  std::sort(expected.begin(), expected.end());

  services = make();
  std::shared_ptr<IRawKeyData> rows;
  services->GetClaimCourses(rows);
  ASSERT_TRUE(rows);
  std::vector<std::tuple<int, double, int>> listed;
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    // The property values belong to the current row, so the position is set before they are read.
    rows->SetPosition(i);
    // The object ID of a row is that of the container the courses are stored in; the course's own
    // ID is in the "ID" property.
    EXPECT_EQ(rows->GetObjectID(), container->GetID());
    // A cast to a reference throws when the property has another type, so a column of the wrong
    // kind fails the test and is not misread.
    listed.emplace_back(dynamic_cast<TRawIntegerInfo&>(rows->PropertyByName("EdiStatus")).GetValue(),
                        double(dynamic_cast<TRawFloatInfo&>(rows->PropertyByName("EdiSentDate")).GetValue()),
                        dynamic_cast<TRawIntegerInfo&>(rows->PropertyByName("ID")).GetValue());
  }
  // Comparing the whole lists checks both which courses are there and their order.
  EXPECT_EQ(listed, expected);
}

// ---------------------------------------------------------------------------------
// Answers and the patient search

// A search service that notes what reaches it.
class RecordingSearch : public IeDentalPatientSearchService {
public:
  QStringList calls;
  void Search(int32_t patientCode, const QString& forename, std::shared_ptr<IPatientSearchResult>&, const TDentist&,
              TDateTime, TSex, const QString&, const QString&, const QString&, const QString& surname) override {
    calls << Format(u"Search %d %s %s", {patientCode, forename, surname});
  }
  void HandleSearchResponse(const std::shared_ptr<IPatientSearchResults>& answer) override {
    calls << QStringLiteral("Response ") + answer->RequestReference();
  }
  void HandleAcknowledge(const QString& transactionId, int32_t code, const QString&, const QString&,
                         bool& handled) override {
    calls << Format(u"Acknowledge %s %d", {transactionId, code});
    // Tells the caller that the acknowledgement was meant for the patient search and has been
    // dealt with.
    handled = true;
  }
};

TEST_F(eDentalServicesTest, WithoutASearchServiceSearchingSaysSoAndAnswersStillGoToTheirHandlers) {
  // SetUp left the search maker empty, so the services are made without a search. That is no error
  // until somebody searches.
  services = make();
  TDentist dentist;
  std::shared_ptr<IPatientSearchResult> result;
  EXPECT_EQ(ErrorOf<EArvaleError>([&] {
              services->SearchPatient(1, "A", result, dentist, 0, sexFemale, "", "", "", "B");
            }),
            "The CHI patient search is not available in this program");
  testsupport::DebugLogCapture log;
  services->HandleResponse(QStringLiteral("LOG"), TJsonValue("hello"));
  // An answer of an unknown type is noted in the debug log and dropped; it raises no error.
  services->HandleResponse(QStringLiteral("noSuchAnswer"), TJsonValue::object());
  EXPECT_EQ(log.startingWith("Ignoring eDental response type \"noSuchAnswer\"").size(), 1);
}

TEST_F(eDentalServicesTest, TheRegisteredSearchServiceIsMadeOverTheTransportAndGetsItsAnswers) {
  auto search = std::make_shared<RecordingSearch>();
  // A plain pointer, kept only to compare addresses. A shared one would keep the transport alive
  // beyond its services.
  IeDentalTransport* over = nullptr;
  SeteDentalPatientSearchServiceMaker([&](const std::shared_ptr<IeDentalTransport>& transport) {
    over = transport.get();
    return search;
  });
  services = make();
  EXPECT_EQ(over, &services->Transport());
  TDentist dentist;
  std::shared_ptr<IPatientSearchResult> result;
  services->SearchPatient(7, "Ann", result, dentist, 0, sexFemale, "", "", "", "Bell");
  // The acknowledgement passes through the services' own dispatch to the search service, with the
  // code still a number: "Acknowledge T1 5".
  services->HandleResponse(QStringLiteral("acknowledge"),
                           TJsonValue::parse(R"({"transactionId": "T1", "code": 5, "description": "", "details": ""})"));
  EXPECT_EQ(search->calls, (QStringList{"Search 7 Ann Bell", "Acknowledge T1 5"}));
}

// ---------------------------------------------------------------------------------
// The client program

// A data server with a JSON channel that notes each request.
class RecordingChannel : public IDataServer, public IJsonChannel {
public:
  std::vector<std::pair<QString, TJsonValue>> requests;

  void Request(const QString& channel, const TJsonValue& data, QString& reply) override {
    requests.emplace_back(channel, data);
    // Every request is answered with the same success, so the client's calls return normally.
    reply = QStringLiteral(R"({"response":"result","params":"OK"})");
  }
  TObjectChangedEvent GetOnObjectChanged() const override { return {}; }
  void SetOnObjectChanged(TObjectChangedEvent) override {}
  // The members that read or change stored objects throw, so a client service that turned to the
  // data server for anything but the channel would fail the test.
  int32_t NewID() override { throw EArvaleError(QStringLiteral("not here")); }
  std::shared_ptr<IDataObject> Load(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  std::shared_ptr<IDataObject> Get(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  void Save(const std::shared_ptr<IDataObject>&, bool) override { throw EArvaleError(QStringLiteral("not here")); }
  void Delete(int32_t) override { throw EArvaleError(QStringLiteral("not here")); }
  // Counted and not refused, so that the test can state that no observer was added.
  int AddObserver(const std::shared_ptr<IServerObserver>&) override { return ++observersAdded; }
  void RemoveObserver(const std::shared_ptr<IServerObserver>&) override {}
  void ForEachObject(bool, const TForEachObjectCallback&) override {}
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString&, const TConstArray&, const TConstArray&, int32_t,
                                               int32_t) override {
    throw EArvaleError(QStringLiteral("not here"));
  }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  int observersAdded = 0;
};

TEST_F(eDentalServicesTest, TheClientProgramsServicesSendOverTheChannelWithoutObserverOrAdapter) {
  auto channel = std::make_shared<RecordingChannel>();
  // The recording channel takes the place of the data file's server for this test, and has to be
  // there before the services send anything.
  SetDataServer(channel);
  RegistereDentalServicesCreator(TProgramKind::pkClient);
  const auto creator = MediatorServices::SeteDentalServicesCreator({});
  ASSERT_TRUE(creator);
  QString offMain;
  std::thread worker([&] { offMain = ErrorOf<EArvaleError>([&] { creator(nullptr, nullptr); }); });
  worker.join();
  EXPECT_EQ(offMain, MainThreadOnly);

  // The client's services are made without preferences: nothing here reads the practice data.
  const std::shared_ptr<IeDentalServices> client = creator(nullptr, nullptr);
  client->Probe();
  client->StartCheckingFeeFiles();
  ASSERT_EQ(channel->requests.size(), 2u);
  EXPECT_EQ(channel->requests[0].first, "eDental");
  // The same request as the full program's probe, but handed over as a JSON value on the "eDental"
  // channel and not as text to an adapter.
  EXPECT_EQ(channel->requests[0].second, TJsonValue({{"request", "foo"}}));
  EXPECT_EQ(channel->requests[1].second["request"], "startCheckingFeeFiles");
  EXPECT_EQ(channel->observersAdded, 0);
  EXPECT_EQ(adaptersMade, 0);
  // The client's handlers: a claim's answer is not the client's to apply.
  testsupport::DebugLogCapture log;
  client->HandleResponse(QStringLiteral("claimSent"), TJsonValue::object());
  EXPECT_EQ(log.startingWith("Ignoring eDental response type \"claimSent\"").size(), 1);
  // The fixture's own server is put back before TearDown takes it apart.
  SetDataServer(server);
}

}  // namespace
