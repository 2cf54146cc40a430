// A claim's whole way through the eDental channel: the course stored, its claim built,
// sent through the services to the fake adapter program running as the adapter's
// child process, and the program's answers ("claimSent", then "claim") brought back to
// the main thread, where they leave the course acknowledged in the store. A refusal
// and a program that dies between two claims take their own ways.

#include "claims/Edi.h"
#include "claims/EdiErrorLogger.h"
#include "claims/eDentalGP17Builder.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalServices.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/Treatments.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/EdiExceptions.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/Exceptions.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// Drives the eDental services against a separate adapter process and checks both ends: the course
// kept by the data server, and the JSON files left in the folder that the process gets as its
// argument. The claim tests store a course, build its claim, hand that to the services and then
// poll the store, because answers come in only while the main thread handles events. The mediator,
// EDI support and data server are installed process-wide, so tear-down has to undo what set-up
// did. A control file written before a call changes how the adapter answers it.
constexpr int32_t DentistID = 3;

class eDentalClaimRoundTripTest : public testsupport::TempFolders {
protected:
  // The server must be open before the preferences can be saved through it, and both preference
  // objects are filled before the services receive them.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // The tests give their courses the references 801 to 805 by hand, clear of this counter value.
    server->SetCounterValue(ctEdiRef, 700);
    // This is the mediator's own preferences object, so the name set here is the same one seen
    // through the mediator and by the services.
    practice = std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs);
    practice->SetPracticeName(QStringLiteral("Brae Dental"));
    server->Save(practice, false);
    edi->SetSiteNumber(QStringLiteral("42"));
    server->Save(edi, false);
    TDentist* dentist = mediator->staff->NewDentist();
    // storeCourse puts this same ID on its patient; the two have to agree for the patient's
    // dentist to be found.
    dentist->ID = DentistID;
    dentist->Name = QStringLiteral("Dr Fiona MacLeod");
    dentist->NHSNumber = QStringLiteral("12345");
    mediator->pricingServices = pricing;
    // The calculator's answer for the completed items, with the chart and errors lists.
    pricing->completedParameters = TJsonValue::parse(R"({
      "total": {"dentist": 100.0, "patient": 20.0},
      "treatments": [{"code": "0101", "description": "Exam", "qualifier": "1", "value": 100.0, "patient": 20.0}],
      "chart": [], "errors": []})");
    // Both pricing answers carry the same figures, and their totals of 100 and 20 match the fee
    // and patient fee that storeCourse gives its item.
    pricing->pricingParameters = pricing->completedParameters;
    previousMediator = SetMediator(mediator);
    previousSearch = SeteDentalPatientSearchServiceMaker({});
    SetEdiSupport(std::make_shared<TEdi>());
    // The services own the adapter returned here. The raw pointer kept in process only observes
    // it: it is overwritten when the services ask for another adapter and must not be used once
    // they have dropped this one.
    services = std::make_shared<TeDentalServices>(practice, edi, [this]() -> std::unique_ptr<IEDentalInterop> {
      auto adapter = std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{folder()});
      process = adapter.get();
      return adapter;
    });
  }
  // The services go first, while the mediator, EDI support and server they worked with are still
  // in place. The temporary folders go last, after the server has been let go.
  void TearDown() override {
    services.reset();
    SetEdiSupport(nullptr);
    SeteDentalPatientSearchServiceMaker(previousSearch);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  QString folder() const { return path(QStringLiteral("edental")); }
  // Writes the adapter's instructions for one kind of request, for example
  // control/batchClaims.json. It has to be called before that request is sent.
  void control(const char* request, const char* text) {
    QDir().mkpath(folder() + QStringLiteral("/control"));
    QFile file(folder() + QStringLiteral("/control/%1.json").arg(QLatin1String(request)));
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text is flushed and the file closed when the function returns, so it is complete before
    // the caller sends anything.
    file.write(text);
  }

  // A patient with one completed NHS course under the claim reference, both stored.
  int32_t storeCourse(int32_t ediRef) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Jean"));
    patient->SetSurname(QStringLiteral("Bell"));
    patient->SetSex(sexFemale);
    patient->SetDOB(EncodeDate(1990, 1, 1));
    patient->SetChiNumber(QStringLiteral("0101901240"));
    patient->SetAddress(QStringLiteral("12 Main Street\r\nArvale"));
    patient->SetPostcode(QStringLiteral("ZE1 0AA"));
    patient->SetDentist(DentistID);
    // Patient and courses refer to each other by ID. The patient is saved first so the courses can
    // take its ID, and saved again at the end once it holds theirs.
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    const TDateTime date = EncodeDate(2024, 5, 2);
    course->SetDate(date);
    course->SetEDIRef(ediRef);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(date);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("Scale and polish"));
    item->SetFee(100);
    item->SetPatientFee(20);
    item->EndUpdate();
    course->SetCompletionDate(date);
    course->SetPatientSignedOnAcceptance(true);
    course->SetPatientSignedOnCompletion(true);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    // The ID returned is the container's, not the course's; the helpers below load the container
    // and take the course at index 0.
    return courses->GetID();
  }
  // The ID must be one returned by storeCourse, as neither the cast nor the index is checked.
  std::shared_ptr<ITreatmentCourse> course(int32_t containerID) {
    return std::dynamic_pointer_cast<ICourses>(server->Load(containerID))->GetCourse(0);
  }
  std::shared_ptr<IDentalPatient> patientOf(int32_t containerID) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Load(containerID));
    return std::dynamic_pointer_cast<IDentalPatient>(server->Load(courses->GetPatientID()));
  }
  // The claim of the stored course, built as the preparation window builds it.
  QString claimOf(int32_t containerID) {
    TeDentalGP17Builder builder(std::make_shared<TEdiErrorLogger>(), 259200);
    const auto courses = std::dynamic_pointer_cast<ICourses>(server->Load(containerID));
    const auto c = courses->GetCourse(0);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; a failed
    // build is reported and the claim text is still returned.
    EXPECT_TRUE(builder.BuildCourse(patientOf(containerID), c, 0, 1));
    // Stored before the claim is sent, so a later esAcknowledged can only come from the answer,
    // and a refused claim can be seen to have left this status alone.
    c->SetEdiStatus(esWaitingInOutbox);
    server->Save(std::dynamic_pointer_cast<IDataObject>(courses), false);
    return QString::fromUtf8(builder.GetText());
  }
  // Runs the main thread's events until the condition holds (answers arrive through
  // the response window's posted events).
  static bool until(const std::function<bool()>& condition) {
    // The limit is 60,000 ms, one minute. The condition is tested before the clock, so one that
    // already holds returns true without any events being run.
    QDeadlineTimer deadline(60000);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      // With no events pending, processEvents returns at once; the short sleep keeps the loop from
      // spinning.
      QThread::msleep(2);
    }
    return true;
  }
  // Asks the server on every call, so polling follows the store and not a course object held by
  // the test.
  TEdiStatus statusOf(int32_t containerID) { return course(containerID)->GetEdiStatus(); }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> pricing = std::make_shared<testsupport::FakePricingServices>();
  std::shared_ptr<TPracticePreferences> practice;
  std::shared_ptr<TEdiPreferences> edi = std::make_shared<TEdiPreferences>();
  std::shared_ptr<IMediator> previousMediator;
  TeDentalPatientSearchServiceMaker previousSearch;
  std::shared_ptr<TeDentalServices> services;
  // Null until the services first ask for an adapter.
  CoEDentalInterop* process = nullptr;
};

TEST_F(eDentalClaimRoundTripTest, ASentClaimEndsAcknowledgedInTheStore) {
  const int32_t id = storeCourse(801);
  const QString claim = claimOf(id);
  services->SendClaim(claim);
  ASSERT_TRUE(until([&] { return statusOf(id) == esAcknowledged; })) << int(statusOf(id));
  // The program was given the claim as the services sent it.
  QStringList sends = QDir(folder()).entryList({QStringLiteral("*-send.json")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(sends.isEmpty());
  QFile recorded(folder() + u'/' + sends.last());
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  const TJsonValue request = TJsonValue::parse(recorded.readAll().toStdString());
  EXPECT_EQ(request["request"], "batchClaims");
  // Course reference 801 travels as text padded with zeros to six digits.
  EXPECT_EQ(request["params"][0]["reference"]["claimReference"], "000801");
}

TEST_F(eDentalClaimRoundTripTest, ARefusalReachesTheCallerAndTheCourseIsNotTouched) {
  const int32_t id = storeCourse(802);
  control("batchClaims", R"({"mode": "refuse", "reason": "Claim queue full"})");
  try {
    services->SendClaim(claimOf(id));
    // FAIL returns from the test without throwing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Claim queue full"));
  }
  // Gives any answer already posted the chance to run, so that a wrongly changed status would show
  // in the next check.
  QCoreApplication::processEvents();
  EXPECT_EQ(int(statusOf(id)), int(esWaitingInOutbox));
}

// The adapter program killed between two claims: the next claim fails, the one after
// goes out through a new program given the same practice data.
TEST_F(eDentalClaimRoundTripTest, AKilledProgramIsStartedAgainAtTheNextCall) {
  const int32_t first = storeCourse(803);
  services->SendClaim(claimOf(first));
  // The first claim is finished before the kill, so its answer cannot be lost with the program.
  ASSERT_TRUE(until([&] { return statusOf(first) == esAcknowledged; }));
  ASSERT_NE(process, nullptr);
  // A process ID of 0 would make kill signal the test's own process group, so this check must stay
  // ahead of it.
  ASSERT_GT(process->ProcessId(), 0);
  ::kill(pid_t(process->ProcessId()), SIGKILL);
  const int32_t second = storeCourse(804);
  const QString claim = claimOf(second);
  bool failedOnce = false;
  try {
    services->SendClaim(claim);
  } catch (const EComError&) {
    failedOnce = true;
  }
  // The retry stands outside the try block: a second failure ends the test. If the first attempt
  // went through, nothing is sent twice.
  if (failedOnce) services->SendClaim(claim);
  ASSERT_TRUE(until([&] { return statusOf(second) == esAcknowledged; }));
  const QStringList inits = QDir(folder()).entryList({QStringLiteral("*-initialize.json")}, QDir::Files, QDir::Name);
  // One initialize file per program start: two mean exactly one restart.
  ASSERT_EQ(inits.size(), 2);
  QFile a(folder() + u'/' + inits[0]), b(folder() + u'/' + inits[1]);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
}

// The schedule request: stored before it goes out, answered by the program with its
// transaction identifier, and the answer marks the stored request received.
TEST_F(eDentalClaimRoundTripTest, AScheduleRequestIsAnsweredAndMarkedReceived) {
  std::shared_ptr<IScheduleInfo> record;
  // The record is passed in empty and filled by the call; its ID is what the test uses to find the
  // stored copy.
  services->RequestSchedule(record);
  ASSERT_TRUE(record);
  const int32_t id = record->GetID();
  ASSERT_NE(id, 0);
  auto stored = [&] { return std::dynamic_pointer_cast<IScheduleInfo>(server->Load(id)); };
  // The received time stays 0 until the answer is handled; the null check covers a load that
  // yields no schedule record.
  ASSERT_TRUE(until([&] { return stored() && stored()->GetReceived() != 0; }));
  EXPECT_EQ(stored()->GetTransactionId(), record->GetTransactionId());
}

// The support request as the program receives it: the members in their order.
TEST_F(eDentalClaimRoundTripTest, TheSupportRequestReachesTheProgramWhole) {
  const int32_t id = storeCourse(805);
  // The quotes and the line break in the text must survive JSON escaping; they are compared
  // unchanged at the end.
  services->SendClaimsToSupport(patientOf(id), course(id), QStringLiteral("It \"failed\"\r\ntwice"),
                                QStringLiteral("Claim 805"), QStringLiteral("desk@example.org"),
                                QStringLiteral("Ann"), QStringLiteral("01234 567890"));
  // There is no waiting here: the test relies on the request having been recorded by the time the
  // call returns.
  const QStringList sends = QDir(folder()).entryList({QStringLiteral("*-send.json")}, QDir::Files, QDir::Name);
  ASSERT_FALSE(sends.isEmpty());
  QFile recorded(folder() + u'/' + sends.last());
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  const TJsonValue request = TJsonValue::parse(recorded.readAll().toStdString());
  EXPECT_EQ(request["request"], "sendClaimsToSupport");
  std::vector<std::string> keys;
  for (const auto& [key, value] : request["params"].items()) keys.push_back(key);
  const std::vector<std::string> expected{"ediReference", "siteNumber", "arvaleVersion", "practiceName",
                                          "practiceAddress", "phone", "contact", "email", "subject",
                                          "additionalInfo", "ediErrors", "patient", "treatmentCourse",
                                          "nhsComplete", "nhsEstimate"};
  // Comparing vectors checks the order as well as the names, so a moved member fails just like a
  // missing one.
  EXPECT_EQ(keys, expected);
  // Here the reference is a JSON number, unlike the padded text in a claim.
  EXPECT_EQ(request["params"]["ediReference"], 805);
  EXPECT_EQ(request["params"]["additionalInfo"], "It \"failed\"\r\ntwice");
}

}  // namespace
