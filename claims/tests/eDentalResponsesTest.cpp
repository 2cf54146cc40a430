// The eDental answers applied to a real data file: the handler factory, the claim
// answers ("claimSent", "claim", "Acknowledge") over every course state including
// answers out of order, bad answers that fail naming what is wrong and store nothing,
// the fee update, the patient search, the client program's factory; and the payment
// schedules: the record of the request, its report and the reconciled items.

#include "claims/DpdUtils.h"
#include "claims/Edi.h"
#include "claims/eDentalHooks.h"
#include "claims/eDentalResponses.h"
#include "claims/eDentalScheduleHandler.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/EdiExceptions.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const TDateTime CourseDate = EncodeDate(2021, 2, 5);
// Adding 0.5 to a date gives noon of that day. The clock is fixed here, which is why the histories
// below begin with "09-Mar-2021 12:00".
const TDateTime Moment = EncodeDate(2021, 3, 9) + 0.5;

// Keeps the JSON it is given instead of acting on it, so a test can check both that an update
// arrived and that a bad one never did.
class RecordingFeeFiles : public IFeeFilesServices {
public:
  void FeeUpdate(const TJsonValue& files) override { updates.push_back(files); }
  std::vector<TJsonValue> updates;
};

class eDentalResponsesTest : public testsupport::TempFolders {
protected:
  // The base class comes first because path() is used straight after it. The mediator gets its fee
  // service before it is installed, and the one it replaces is kept so that TearDown can put it
  // back.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    mediator->feeFilesServices = feeFiles;
    previousMediator = SetMediator(mediator);
    SetEdiSupport(std::make_shared<TEdi>());
  }
  // Takes the globals down before the temp folders. Both the fixture's own reference to the server
  // and the global one are dropped before the base class runs, so a new global set in SetUp needs
  // its reset above that last call.
  void TearDown() override {
    SetEdiSupport(nullptr);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // A patient's container with one course in the state, with the claim reference and
  // a transaction identifier; completed treatment of 100.00, 20.00 the patient's.
  int32_t storeCourse(TEdiStatus status, int32_t ediRef, const QString& notes = QString()) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Jean"));
    patient->SetSurname(QStringLiteral("Bell"));
    patient->SetNotes(notes);
    // Saved before GetID is read below, since the courses container is tied to the patient by that
    // ID.
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(CourseDate);
    course->SetEDIRef(ediRef);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(CourseDate);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("Scale and polish"));
    item->SetFee(100);
    item->SetPatientFee(20);
    item->EndUpdate();
    course->SetCompletionDate(CourseDate);
    course->NewTransactionId();
    // Set last, after the completion date and the transaction identifier, so the state asked for
    // is the one that gets saved.
    course->SetEdiStatus(status);
    server->Save(courses, false);
    // The container's ID, not the EDI reference. course() and server->Delete() take this one,
    // while the answers name the course by ediRef or by its transaction identifier.
    return courses->GetID();
  }
  // Asks the server on each call, so call it again after handle() to see the new state. The ID
  // must come from storeCourse: for any other object the cast yields null and the call on it
  // crashes. Index 0 is enough because storeCourse adds a single course.
  std::shared_ptr<ITreatmentCourse> course(int32_t containerID) {
    return std::dynamic_pointer_cast<ICourses>(server->Load(containerID))->GetCourse(0);
  }
  // Takes the same way in as a real answer: lookup by type, then Handle with the parsed params.
  // Exceptions pass through to the caller. A misspelt type does not fail here, because the factory
  // hands back a handler that ignores the answer.
  void handle(const QString& type, const std::string& params) {
    factory.GetHandler(type).Handle(TJsonValue::parse(params));
  }
  // Puts class name and text into one string, so a single comparison checks both. "no error" means
  // that f returned normally. Only Exception is caught; another type escapes and fails the test.
  static QString messageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Exception& e) {
      return QString::fromLatin1(e.className()) + ": " + e.message();
    }
    return QStringLiteral("no error");
  }

  testsupport::ScopedUserInteraction ui;
  testsupport::FixedClock clock{Moment};
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<RecordingFeeFiles> feeFiles = std::make_shared<RecordingFeeFiles>();
  std::shared_ptr<IMediator> previousMediator;
  // One entry for each acknowledgement offered to the search, including those it does not take.
  std::vector<std::pair<QString, int32_t>> searchAcknowledged;
  std::vector<std::shared_ptr<IPatientSearchResults>> searchResults;
  // Declared after the two vectors its callbacks fill. Members are destroyed in reverse order, so
  // the factory goes before what its callbacks refer to.
  TeDentalResponseHandlerFactory factory{
      nullptr, [this](const std::shared_ptr<IPatientSearchResults>& r) { searchResults.push_back(r); },
      [this](const QString& id, int32_t code, const QString&, const QString&, bool& handled) {
        searchAcknowledged.emplace_back(id, code);
        // Only this GUID counts as the pending search's own. For other identifiers handled stays
        // false and the handler goes on to look for a course or schedule with that transaction.
        handled = id == QLatin1String("11111111-2222-3333-4444-555555555555");
      }};
};

// The list comparison is exact, so a new handler type must be added to it at its place in the
// order, which disregards case.
TEST_F(eDentalResponsesTest, TheFactoryFindsHandlersWithoutRegardToCaseAndIgnoresOtherTypes) {
  EXPECT_EQ(factory.Types(), (QStringList{"Acknowledge", "claim", "claimSent", "error", "feeUpdate", "log",
                                          "patientSearch", "schedule"}));
  EXPECT_EQ(factory.GetHandler("LOG").ClassName(), "TLogHandler");
  EXPECT_EQ(factory.GetHandler("acknowledge").ClassName(), "TAcknowledgeHandler");
  EXPECT_EQ(factory.GetHandler("Schedule").ClassName(), "TScheduleHandler");
  testsupport::DebugLogCapture log;
  // An unknown type gives a handler that does nothing, not an exception or a null, so callers can
  // call Handle on the result without a check.
  EXPECT_EQ(factory.GetHandler("probeAnswer").ClassName(), "TNullObjectHandler");
  EXPECT_EQ(log.startingWith("Ignoring eDental response type \"probeAnswer\" as no handler is registered").size(), 1);
  // A second handler for a type is refused, not swapped in for the first.
  EXPECT_EQ(messageOf([&] { factory.Register(std::make_unique<TErrorHandler>()); }),
            "EArvaleError: Handler TErrorHandler already registered for command type \"error.\"");

  // The client program registers four of the eight types. It has no "claim", "claimSent", "error"
  // or "schedule", so a claim answer that reaches it is ignored and changes no course.
  TeDentalResponseHandlerFactory client(nullptr, {}, {}, TeDentalResponseHandlerFactory::TProgram::Client);
  EXPECT_EQ(client.Types(), (QStringList{"Acknowledge", "feeUpdate", "log", "patientSearch"}));
  EXPECT_EQ(client.GetHandler("claim").ClassName(), "TNullObjectHandler");
}

TEST_F(eDentalResponsesTest, ClaimAnswersMoveCourseStatesAndAnsweredCoursesKeepThemWhateverTheOrder) {
  const std::string sentOk = R"({"courseReference": 501, "result": "Sent OK", "sttl": 600})";
  // Same answer in lower case: the result text is compared without regard to case.
  const std::string sentOkLower = R"({"courseReference": 501, "result": "sent ok", "sttl": 600})";
  const std::string notSent = R"({"courseReference": 501, "result": "Queue full", "sttl": 600})";
  const std::string valid = R"({"courseReference": 501, "valid": true, "errors": []})";
  // The first error has "additional" text, which gets a line of its own in the history. The second
  // leaves that member out and makes one line, "E000101. Late", so the member is optional.
  const std::string rejected =
      R"({"courseReference": 501, "valid": false, "errors": [{"code": "E000100", "description": "Bad CHI", "additional": "Check the number"}, {"code": "E000101", "description": "Late"}]})";
  // This code turns an answer with "valid" false into an accepted claim: the course ends in
  // esAcknowledged, not esRejectedByBoard, and the history says why. The small "e" shows that the
  // code's case does not matter.
  const std::string alreadyPaid =
      R"({"courseReference": 501, "valid": false, "errors": [{"code": "e000511", "description": "Already paid", "additional": ""}]})";
  // In these rows "Sent OK" moves only a waiting course. A failure moves a waiting or sent one to
  // esDeliveryFailed, and for an acknowledged or complete one is only noted. A complete course
  // ignores "claim" altogether: not even a rejection reaches its history.
  const struct {
    TEdiStatus from;
    const char* type;
    // A reference, so the texts above must outlive the table. Use a named string here, not a
    // temporary.
    const std::string& params;
    TEdiStatus to;
    const char* history;  // what the course's EDI error history starts with, "" when none
  } cases[] = {
      {esWaitingInOutbox, "claimSent", sentOk, esSent, ""},
      {esWaitingInOutbox, "claimSent", sentOkLower, esSent, ""},
      // a claim in exception (or timed out) does not look sent again
      {esDeliveryFailed, "claimSent", sentOk, esDeliveryFailed, ""},
      {esWaitingInOutbox, "claimSent", notSent, esDeliveryFailed, "09-Mar-2021 12:00: Queue full"},
      {esSent, "claimSent", notSent, esDeliveryFailed, "09-Mar-2021 12:00: Queue full"},
      // "claimSent" after the board's answer: the state stays, a failure is noted
      {esAcknowledged, "claimSent", sentOk, esAcknowledged, ""},
      {esAcknowledged, "claimSent", notSent, esAcknowledged, "09-Mar-2021 12:00: Queue full"},
      {esRejectedByBoard, "claimSent", sentOk, esRejectedByBoard, ""},
      {esDelivered, "claimSent", sentOk, esDelivered, ""},
      {esComplete, "claimSent", sentOk, esComplete, ""},
      {esComplete, "claimSent", notSent, esComplete, "09-Mar-2021 12:00: Queue full"},
      {esSent, "claim", valid, esAcknowledged, ""},
      {esWaitingInOutbox, "claim", valid, esAcknowledged, ""},
      {esSent, "claim", rejected, esRejectedByBoard,
       "09-Mar-2021 12:00: E000100. Bad CHI\r\nCheck the number\r\nE000101. Late\r\n"},
      {esSent, "claim", alreadyPaid, esAcknowledged,
       "09-Mar-2021 12:00: e000511. Already paid\r\nMarking the claim as accepted for payment."},
      {esComplete, "claim", rejected, esComplete, ""},
      {esComplete, "claim", valid, esComplete, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.params + " from " + ArvaleEnumInfo(c.from).Name(c.from).constData());
    const int32_t id = storeCourse(c.from, 501);
    handle(QString::fromLatin1(c.type), c.params);
    const auto stored = course(id);
    EXPECT_EQ(stored->GetEdiStatus(), c.to) << ArvaleEnumInfo(c.to).Name(stored->GetEdiStatus()).constData();
    // An empty text in the table means that the history must be empty too. Otherwise only the
    // start is compared, so anything written after it goes unchecked.
    if (*c.history) {
      EXPECT_TRUE(stored->GetEdiErrorString().startsWith(QString::fromUtf8(c.history)))
          << stored->GetEdiErrorString().toStdString();
    } else {
      EXPECT_TRUE(stored->GetEdiErrorString().isEmpty()) << stored->GetEdiErrorString().toStdString();
    }
    // Only the rows that go from the outbox to esSent get here. The sent date comes from the fixed
    // clock, so it can be compared exactly.
    if (c.to == esSent) {
      EXPECT_EQ(stored->GetEdiSentDate(), Moment);
    }
    // Each round stores a course with reference 501, and the handlers find the course by that
    // reference. Leaving this one behind would give the next round two courses to match.
    server->Delete(id);
  }

  // Answers come on the adapter's threads in any order: the last word is the board's
  // (or the exception's), whichever came first.
  const std::string exception = R"({"transactionId": "%s", "code": 5, "description": "Invalid claim", "details": "No dentist"})";
  // Three pairs of answers, each in both orders, and both orders must end in the same state. For
  // example, "claim" then "claimSent" takes a waiting course to esAcknowledged, and the late "Sent
  // OK" does not pull it back to esSent.
  const struct {
    std::vector<std::pair<const char*, std::string>> answers;
    TEdiStatus to;
  } orders[] = {
      {{{"claimSent", sentOk}, {"claim", valid}}, esAcknowledged},
      {{{"claim", valid}, {"claimSent", sentOk}}, esAcknowledged},
      {{{"claimSent", sentOk}, {"claim", rejected}}, esRejectedByBoard},
      {{{"claim", rejected}, {"claimSent", sentOk}}, esRejectedByBoard},
      {{{"claimSent", sentOk}, {"Acknowledge", exception}}, esDeliveryFailed},
      {{{"Acknowledge", exception}, {"claimSent", sentOk}}, esDeliveryFailed},
  };
  for (const auto& order : orders) {
    const int32_t id = storeCourse(esWaitingInOutbox, 501);
    const QString transaction = course(id)->GetTransactionIdText();
    std::string trace;
    for (const auto& [type, params] : order.answers) {
      const std::string text = Format(QString::fromStdString(params), {transaction}).toStdString();
      trace += std::string(type) + " " + text + "; ";
      handle(QString::fromLatin1(type), text);
    }
    SCOPED_TRACE(trace);
    const auto stored = course(id);
    EXPECT_EQ(stored->GetEdiStatus(), order.to) << ArvaleEnumInfo(order.to).Name(stored->GetEdiStatus()).constData();
    // Holds in both orders, so a "Sent OK" that comes after the exception does not wipe its text.
    if (order.to == esDeliveryFailed) {
      EXPECT_TRUE(stored->GetEdiErrorString().contains("Claimed but in exception: Invalid claim"))
          << stored->GetEdiErrorString().toStdString();
    }
    server->Delete(id);
  }
}

TEST_F(eDentalResponsesTest, ClaimSentReachesTheSendReceiveLogWhileOneIsSet) {
  QStringList lines;
  // The receiver outlives this test's locals and the lambda refers to lines, so it must be cleared
  // before the test ends.
  EdiSendRecvLogReceiver().Set([&](const QString& text) { lines << text; });
  storeCourse(esWaitingInOutbox, 77);
  handle("claimSent", R"({"courseReference": 77, "result": "Sent OK", "sttl": 600})");
  EdiSendRecvLogReceiver().Clear();
  // With no receiver set the answer is still handled but adds no line, which leaves the single one
  // expected below.
  handle("claimSent", R"({"courseReference": 77, "result": "Sent OK", "sttl": 600})");
  EXPECT_EQ(lines, QStringList{"Sending course 77, Sent OK"});
}

TEST_F(eDentalResponsesTest, AnAcknowledgeChangesOnlyTheCourseOfItsTransaction) {
  const int32_t target = storeCourse(esSent, 601);
  const int32_t other = storeCourse(esSent, 602);
  const QString transaction = course(target)->GetTransactionIdText();
  // The identifier is sent in lower case to show that the match does not depend on case.
  handle("Acknowledge", Format(u"{\"transactionId\": \"%s\", \"code\": 5, \"description\": \"Invalid claim\", "
                               u"\"details\": \"No dentist\"}",
                               {transaction.toLower()})
                            .toStdString());
  EXPECT_EQ(course(target)->GetEdiStatus(), esDeliveryFailed);
  // Time and description come first, then an empty line, then the details.
  EXPECT_EQ(course(target)->GetEdiErrorString(),
            "09-Mar-2021 12:00: Claimed but in exception: Invalid claim\r\n\r\nNo dentist");
  EXPECT_EQ(course(other)->GetEdiStatus(), esSent);
  EXPECT_TRUE(course(other)->GetEdiErrorString().isEmpty());

  // The pending search takes its own acknowledgement first; a non-GUID matches nothing.
  handle("Acknowledge",
         R"({"transactionId": "11111111-2222-3333-4444-555555555555", "code": 1, "description": "d", "details": ""})");
  // Here a text that is no GUID is passed over without an error, whereas the "schedule" handler
  // throws EConvertError for one.
  handle("Acknowledge", R"({"transactionId": "not-a-guid", "code": 1, "description": "d", "details": ""})");
  // Three, because the search is offered each acknowledgement first, including the one that
  // belonged to a course.
  EXPECT_EQ(searchAcknowledged.size(), 3u);
  EXPECT_EQ(course(other)->GetEdiStatus(), esSent);
}

TEST_F(eDentalResponsesTest, BadAnswersFailNamingWhatIsWrongAndStoreNothing) {
  const int32_t id = storeCourse(esSent, 701);
  // Kept to show that nothing was saved: an unchanged state alone would not reveal a save that
  // wrote the same values.
  const uint32_t revision = std::dynamic_pointer_cast<ICourses>(server->Load(id))->GetRevision();
  // Types are checked strictly: "true" is no Boolean, "701" no integer, and 1e20 is too large for
  // one. Members are checked before they are used. The schedule with transaction "x" fails on its
  // missing "items", not on the bad GUID, so nothing is half applied when a later member is wrong.
  const struct {
    const char* type;
    const char* params;
    const char* message;
  } cases[] = {
      {"claim", R"({"courseReference": 701, "errors": []})",
       "EArvaleError: eDental response: member \"valid\" is missing or not a Boolean"},
      {"claim", R"({"courseReference": 701, "valid": "true", "errors": []})",
       "EArvaleError: eDental response: member \"valid\" is missing or not a Boolean"},
      {"claim", R"({"courseReference": "701", "valid": true, "errors": []})",
       "EArvaleError: eDental response: member \"courseReference\" is missing or not a integer"},
      {"claim", R"({"courseReference": 701, "valid": false})",
       "EArvaleError: eDental response: member \"errors\" is missing or not a list"},
      {"claim", R"({"courseReference": 701, "valid": false, "errors": [{"code": 5, "description": "x"}]})",
       "EArvaleError: eDental response: member \"code\" is missing or not a string"},
      {"claim", R"({"courseReference": 701, "valid": false, "errors": ["E000511"]})",
       "EArvaleError: eDental response: an element of \"errors\" is not a JSON object"},
      {"claim", R"([1, 2])", "EArvaleError: eDental response: \"claim\" params is not a JSON object"},
      {"claim", R"({"courseReference": 9999, "valid": true, "errors": []})",
       "EArvaleError: Course with EDI reference 9999 not found"},
      {"claimSent", R"({"courseReference": 701, "result": "Sent OK"})",
       "EArvaleError: eDental response: member \"sttl\" is missing or not a integer"},
      {"claimSent", R"({"courseReference": 1e20, "result": "Sent OK", "sttl": 1})",
       "EArvaleError: eDental response: member \"courseReference\" is missing or not a integer"},
      {"Acknowledge", R"({"transactionId": "x", "code": "5", "description": "", "details": ""})",
       "EArvaleError: eDental response: member \"code\" is missing or not a integer"},
      {"log", R"({"text": 1})", "EArvaleError: eDental response: \"log\" params is not a string"},
      {"feeUpdate", R"("files")", "EArvaleError: eDental response: \"feeUpdate\" params is not a JSON object"},
      {"schedule", R"({"transactionId": "x", "when": 1e300, "sttl": 1, "scheduleDate": 44000, "errors": []})",
       "EArvaleError: eDental response: member \"when\" is missing or not a date-time"},
      {"schedule",
       R"({"transactionId": "not a guid", "when": 44000, "sttl": 1, "scheduleDate": 44000, "errors": [], "details": []})",
       "EConvertError: '{not a guid}' is not a valid GUID value"},
      {"schedule",
       R"({"transactionId": "x", "when": 44000, "sttl": 1, "scheduleDate": 44000, "errors": [], "details": [{"listNumber": "1", "scheduleNumber": 2}]})",
       "EArvaleError: eDental response: member \"items\" is missing or not a list"},
      {"patientSearch",
       R"({"responseReference": "r", "when": 44000, "found": true, "chiNumber": "", "errors": [], "requestReference": "q", "treatments": []})",
       "EArvaleError: eDental response: member \"patients\" is missing or not a list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf([&] { handle(QString::fromLatin1(c.type), c.params); }).toStdString(), c.message)
        << c.params;
  }
  EXPECT_EQ(std::dynamic_pointer_cast<ICourses>(server->Load(id))->GetRevision(), revision);
  EXPECT_EQ(course(id)->GetEdiStatus(), esSent);
  // The range of 0 to 1e6 days spans any realistic date, so a count of 0 means that the failed
  // schedule answers left no record in this index.
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByDateRequested", {0.0}, {1e6}, -1, 0)->GetCount(), 0);
  EXPECT_TRUE(feeFiles->updates.empty());
  EXPECT_TRUE(searchResults.empty());
}

TEST_F(eDentalResponsesTest, FeeUpdatesReachTheFeeFileServicesAndSearchAnswersTheSearch) {
  handle("feeUpdate", R"({"FeeScales": ["a.json"], "FeeInformation": []})");
  // ASSERT, not EXPECT, as the next line reads element 0.
  ASSERT_EQ(feeFiles->updates.size(), 1u);
  EXPECT_EQ(feeFiles->updates[0]["FeeScales"][0], "a.json");

  // Dates arrive as day numbers: 44264.5 is noon on 9 March 2021, the same instant as Moment. The
  // two patients spell their sex as "female" and "M", so words and single letters are both
  // accepted.
  handle("patientSearch",
         R"({"responseReference": "R1", "when": 44264.5, "found": true, "chiNumber": "0101011234", "errors": [],
             "requestReference": "0000000042",
             "treatments": [{"item": "0101", "description": "Exam", "tooth": "UR1", "date": 44000}],
             "patients": [{"surname": "Bell", "forename": "Jean", "postcode": "PH1 1AA", "sex": "female", "dob": 20000},
                          {"surname": "Bell", "forename": "Ian", "postcode": "PH1 1AA", "sex": "M", "dob": 21000}]})");
  ASSERT_EQ(searchResults.size(), 1u);
  const IPatientSearchResults& r = *searchResults[0];
  EXPECT_EQ(r.RequestReference(), "0000000042");
  EXPECT_EQ(r.ResponseReference(), "R1");
  EXPECT_TRUE(r.Found());
  ASSERT_EQ(r.PatientCount(), 2);
  EXPECT_TRUE(r.Patients(0).Female);
  EXPECT_FALSE(r.Patients(1).Female);
  ASSERT_EQ(r.TreatmentCount(), 1);
  EXPECT_EQ(r.Treatments(0).Tooth, "UR1");
  // Any other sex is an error, not a default.
  EXPECT_EQ(messageOf([&] {
              handle("patientSearch",
                     R"({"responseReference": "R1", "when": 1, "found": true, "chiNumber": "", "errors": [],
                         "requestReference": "", "treatments": [],
                         "patients": [{"surname": "", "forename": "", "postcode": "", "sex": "X", "dob": 1}]})");
            }),
            "EArvaleError: \"X\" is not a valid sex.");
}

TEST_F(eDentalResponsesTest, SuccessfulClaimsAreListedInTestingModeOneLineEach) {
  // The notes hold both kinds of line break. Each becomes one space in the file, "Nervous patient
  // first", which keeps the claim on a single line.
  const int32_t id = storeCourse(esSent, 801, QStringLiteral("Nervous\r\npatient\nfirst"));
  handle("claim", R"({"courseReference": 801, "valid": true, "errors": []})");
  QString folder;
  GetEdiSupport()->EdiFolder(folder);
  // The name is appended directly, so the folder must end with a separator.
  QFile file(folder + "Successful claims.csv");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(
      server->Load(std::dynamic_pointer_cast<ICourses>(server->Load(id))->GetPatientID()));
  EXPECT_EQ(QString::fromLatin1(file.readAll()),
            Format(u"%d,Nervous patient first,801,%s\r\n", {patient->GetCode(), course(id)->GetTransactionIdText()}));
  // Closed before the next claim is handled, so that the file is free for writing and can be
  // opened again below.
  file.close();
  mediator->testingMode = false;
  storeCourse(esSent, 802);
  handle("claim", R"({"courseReference": 802, "valid": true, "errors": []})");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Still one line: with testing mode off the second claim added nothing.
  EXPECT_EQ(file.readAll().count('\n'), 1);
}

// ---------------------------------------------------------------------------------
// Payment schedules

class eDentalScheduleTest : public eDentalResponsesTest {
protected:
  // The details are a piece of JSON with its own leading comma, or empty to leave the member out.
  // An empty text thus ends the answer with "errors": []}, which is a schedule without details and
  // not one with an empty list.
  static std::string scheduleAnswer(const QString& transactionId, const std::string& details,
                                    const std::string& errors = "[]") {
    // Moment is written as 44264.500000. Half a day survives this exactly, so the tests can
    // compare the stored time with Moment; a time with a longer fraction would be rounded.
    return Format(u"{\"transactionId\": \"%s\", \"when\": %s, \"sttl\": 900, \"scheduleDate\": %s, \"errors\": %s%s}",
                  {transactionId, QString::number(Moment, 'f', 6), QString::number(EncodeDate(2021, 3, 1), 'f', 1),
                   QString::fromStdString(errors), QString::fromStdString(details)})
        .toStdString();
  }
  // Two lists with one item each, so the schedule counts 2 items. The amounts, 100 with 20 from
  // the patient, match the treatment made by storeCourse.
  static std::string twoDetails(int32_t firstRef, int32_t secondRef) {
    return Format(u", \"details\": [{\"listNumber\": \"123456\", \"scheduleNumber\": 7, \"items\": [{\"courseReference\": "
                  u"%d, \"chiNumber\": \"\", \"remission\": 0, \"patient\": 20, \"amount\": 100}]}, {\"listNumber\": "
                  u"\"123457\", \"scheduleNumber\": 8, \"items\": [{\"courseReference\": %d, \"chiNumber\": \"\", "
                  u"\"remission\": 0, \"patient\": 20, \"amount\": 100}]}]",
                  {firstRef, secondRef})
        .toStdString();
  }
  // A request still waiting for its answer, made 0.1 of a day before Moment, at 09:36. Its STTL of
  // 600 differs from the 900 in the answers.
  std::shared_ptr<TScheduleInfo> storeRequest() {
    auto record = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, Moment - 0.1);
    server->SaveDirect(record, false);
    return record;
  }
  // Null when no record has the transaction.
  std::shared_ptr<IScheduleInfo> record(const QString& transactionId) {
    return TScheduleApplier::FindByTransactionId(transactionId);
  }
  QString reports() { return TDpdUtils::EdiSubFolder("Reports"); }
};

TEST_F(eDentalScheduleTest, TheTransactionKeyFindsIdentifiersWhoseBytesAreUnassignedInTheCodePage) {
  // Bytes 0x81, 0x8D, 0x90, 0x9D have no Windows-1252 character of their own; 0x80,
  // 0x85 and 0x9F have one outside Latin-1.
  const QString id = QStringLiteral("8D81909D-9D90-8081-859F-8D9D81909D8D");
  auto stored = NewScheduleInfo(id, 600, Moment);
  stored->SetDate(EncodeDate(2021, 3, 1));
  stored->SetNumberOfItems(2);
  server->SaveDirect(stored, false);
  // Answered, without errors and without a schedule date, so neither query below counts it until
  // AddError brings it into the one by date requested.
  auto older = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, Moment - 30);
  older->SetReceived(Moment - 29);
  server->SaveDirect(older, false);
  // Encoding the key must give back the identifier's own bytes, or two identifiers could share a
  // key.
  EXPECT_EQ(Windows1252::encode(TeDentalUtils::TransactionIdKeyValue(id)), TeDentalUtils::TransactionIdFromText(id));
  ASSERT_NE(record(id), nullptr);
  EXPECT_EQ(record(id)->GetID(), stored->GetID());
  EXPECT_EQ(record(id.toLower())->GetID(), stored->GetID());
  // Latin-1 turns byte 0x80 into U+0080, where Windows-1252 has the euro sign U+20AC. The key then
  // differs from the stored one and finds nothing.
  const QString key = QString::fromLatin1(TeDentalUtils::TransactionIdFromText(id));  // the wrong way
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByTransactionId", {key}, {key}, -1, 0)->GetCount(), 0);
  // By month: only the month's own schedule; by date requested: those with errors,
  // unanswered or the month's schedule.
  const int32_t month = TeDentalUtils::MonthNumber(EncodeDate(2021, 3, 1));
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByMonthNumber", {month}, {month}, -1, 0)->GetCount(), 1);
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByDateRequested", {0.0}, {1e6}, -1, 0)->GetCount(), 1);
  older->AddError("Error: late");
  server->SaveDirect(older, false);
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByDateRequested", {0.0}, {1e6}, -1, 0)->GetCount(), 2);
}

TEST_F(eDentalScheduleTest, AScheduleWithDetailsReconcilesItsItemsWritesItsReportAndStoresItsName) {
  QStringList status;
  ScheduleStatusReceiver().Set([&](const QString& text) { status << text; });
  const int32_t first = storeCourse(esAcknowledged, 901);
  const int32_t second = storeCourse(esAcknowledged, 902);
  const auto request = storeRequest();
  handle("schedule", scheduleAnswer(request->GetTransactionId(), twoDetails(901, 902)));
  // Cleared before the later answers, so status holds the first schedule's line alone.
  ScheduleStatusReceiver().Clear();
  const auto stored = record(request->GetTransactionId());
  // The answer fills in the record of the request; it does not make a second one.
  EXPECT_EQ(stored->GetID(), request->GetID());
  EXPECT_EQ(stored->GetReportFileName(), reports() + "Schedule 2021-03.html");
  EXPECT_TRUE(QFile::exists(reports() + "Schedule 2021-03.html"));
  EXPECT_EQ(stored->GetNumberOfItems(), 2);
  EXPECT_EQ(stored->GetReceived(), Moment);
  EXPECT_EQ(stored->GetDate(), EncodeDate(2021, 3, 1));
  // 0 means that the month has no other schedule.
  EXPECT_EQ(stored->GetExistingScheduleId(), 0);
  EXPECT_TRUE(course(first)->GetReconciled());
  EXPECT_TRUE(course(second)->GetReconciled());
  EXPECT_EQ(status, QStringList{"09-Mar-2021 12:00: Schedule received dated 01-Mar-2021 with 2 items."});

  // The same answer again: its own record is no other schedule of the month.
  handle("schedule", scheduleAnswer(request->GetTransactionId(), twoDetails(901, 902)));
  EXPECT_EQ(record(request->GetTransactionId())->GetExistingScheduleId(), 0);
  const int32_t month = TeDentalUtils::MonthNumber(EncodeDate(2021, 3, 1));
  EXPECT_EQ(server->QueryRawKeyData("ScheduleInfoByMonthNumber", {month}, {month}, -1, 0)->GetCount(), 1);

  // A second schedule of the month: the next report name, and the first's ID.
  const auto next = storeRequest();
  handle("schedule", scheduleAnswer(next->GetTransactionId(), twoDetails(901, 902)));
  EXPECT_EQ(record(next->GetTransactionId())->GetExistingScheduleId(), request->GetID());
  // Number 3, not 2: the repeated answer above wrote a report too and used up a name, although it
  // made no new record.
  EXPECT_EQ(record(next->GetTransactionId())->GetReportFileName(), reports() + "Schedule 2021-03 (3).html");
}

TEST_F(eDentalScheduleTest, AScheduleWithoutDetailsStoresItsRecordButNoReportName) {
  const auto request = storeRequest();
  handle("schedule", scheduleAnswer(request->GetTransactionId(), "",
                                    R"([{"code": "E000900", "description": "No schedule yet"}])"));
  const auto stored = record(request->GetTransactionId());
  EXPECT_EQ(stored->GetReceived(), Moment);
  EXPECT_EQ(stored->GetNumberOfItems(), 0);
  EXPECT_TRUE(stored->GetReportFileName().isEmpty());
  // Same layout as the claim errors, code, full stop and description, but without the time in
  // front.
  EXPECT_EQ(stored->GetErrors(), "E000900. No schedule yet\r\n");
  EXPECT_TRUE(QDir(reports()).entryList(QDir::Files).isEmpty());
}

TEST_F(eDentalScheduleTest, AnUnknownReferenceIsReportedAndTheOtherItemsAreApplied) {
  const int32_t known = storeCourse(esAcknowledged, 911);
  const auto request = storeRequest();
  // The unknown reference stands in the first list, so the known item can only be reconciled if
  // the handler carries on after the failure.
  handle("schedule", scheduleAnswer(request->GetTransactionId(), twoDetails(999, 911)));
  EXPECT_TRUE(course(known)->GetReconciled());
  QFile report(reports() + "Schedule 2021-03.html");
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromLatin1(report.readAll()).contains("EDI ref 999: "));
}

TEST_F(eDentalScheduleTest, AnUnknownTransactionMakesANewRecordAndAnAcknowledgeRecordsItsError) {
  // Must exist before handle(), as it is the handler that writes the message checked below.
  testsupport::DebugLogCapture log;
  const QString id = TeDentalUtils::NewTransactionId();
  handle("schedule", scheduleAnswer(id, ""));
  const auto made = record(id);
  ASSERT_NE(made, nullptr);
  // Taken from the answer, as there is no request to take it from. The answer's time and the clock
  // are both Moment, so the next check does not tell which of them supplies the request date.
  EXPECT_EQ(made->GetSttl(), 900);
  EXPECT_EQ(made->GetDateRequested(), Moment);
  EXPECT_EQ(log.startingWith("Schedule with transaction ID " + id + " not found. Creating a new one with date "
                             "01-Mar-2021 and STTL 900.").size(), 1);

  // No course has this transaction, so the acknowledgement falls to the schedule record. Its error
  // carries no time, unlike a course's history.
  handle("Acknowledge", Format(u"{\"transactionId\": \"%s\", \"code\": 3, \"description\": \"Refused\", "
                               u"\"details\": \"Site unknown\"}", {id}).toStdString());
  EXPECT_EQ(record(id)->GetErrors(), "Error: Refused\r\n\r\nSite unknown");
}

}  // namespace
