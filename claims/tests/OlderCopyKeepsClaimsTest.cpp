// A window's copy of a patient's courses, read before the claims paths stored an answer
// and a payment schedule on them and saved afterwards (the patient window's OK after a
// change of its own): the claim states, references and dates, the reconciliation and
// the schedule adjustment stay as the claims paths stored them, the balance counts the
// adjustment, and the window's own changes are stored too. The answers reach the store
// as the full program applies them (its eDental handlers; its EDIFACT control and
// schedule handling) and as the network data server stand-in applies eDental answers
// for the client program, whose window reads and saves through the server.

#include "claims/DpdUtils.h"
#include "claims/Edi.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalResponses.h"
#include "claims/eDentalServices.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "dataserver/testsupport/ServerProcess.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/eDentalUtils.h"
#include "model/decl/EdiExceptions.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

constexpr int32_t Dentist = 3;
constexpr int32_t PatientCode = 501;
constexpr int32_t ClaimedRef = 701;  // sent, awaiting the board's answer
constexpr int32_t PaidRef = 702;     // accepted, awaiting its payment
constexpr int32_t Transmission = 5;
const TDateTime Completed = EncodeDate(2024, 3, 4);
const QString Rejection = QStringLiteral("E000123. The treatment item is not allowed for this patient");

// What the claims paths keep on a course, to compare before and after a window's save.
using TClaimFields = std::tuple<TEdiStatus, int32_t, int32_t, TDateTime, QString, QString, int32_t, double, bool,
                                bool, int32_t, QString>;

TClaimFields claimFields(ITreatmentCourse& course) {
  int adjustments = 0;
  QString amounts;
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    const auto item = course.GetTreatment(i);
    if (!item->IsNhsAdjustment()) continue;
    ++adjustments;
    amounts += QStringLiteral("%1/%2 ").arg(item->GetFee(), 0, 'f', 2).arg(item->GetPatientFee(), 0, 'f', 2);
  }
  return {course.GetEdiStatus(),     course.GetEDIRef(),           course.GetEdiTransmissionID(),
          course.GetEdiSentDate(),   course.GetEdiErrorString(),   course.GetTransactionIdText(),
          course.GetSttl(),          course.GetSttlExpiry(),       course.GetErrorsCorrected(),
          course.GetReconciled(),    adjustments,                  amounts};
}

class OlderCopyKeepsClaimsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    factory = DentalFactory();
    QDir().mkpath(path("Server"));
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    previousRules = std::exchange(NhsRulesObserver(), rules);
    previousMediator = SetMediator(mediator);
    SetEdiSupport(std::make_shared<TEdi>());
    makePractice();
  }
  void TearDown() override {
    SetEdiSupport(nullptr);
    SetMediator(previousMediator);
    NhsRulesObserver() = previousRules;
    SetDentalFactory(factory);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // The practice: an NHS fee scale, the dentist, and the patient with two completed
  // courses of one examination (10.00, 8.00 of it the patient's), both claimed in one
  // transmission: the first sent and awaiting its answer, the second accepted and
  // awaiting its payment.
  void makePractice() {
    server = testsupport::OpenPracticeDataFile();
    auto scale = std::make_shared<TFeeScale2>();
    scale->SetDate(EncodeDate(2018, 4, 1));
    scale->SetMaxPatientCharge(384);
    scale->SetPriorApproval(390);
    scale->GetFees().Add(QStringLiteral("Diagnosis,EXAM,Examination,0101,10.00,8.00,35.00,35.00"));
    server->Save(scale, false);
    auto staff = std::make_shared<TStaff>();
    TDentist* dentist = staff->NewDentist();
    dentist->ID = Dentist;
    dentist->Name = QStringLiteral("Anna Reid");
    dentist->NHSNumber = QStringLiteral("123456");
    dentist->EdiPin = 501;
    server->Save(staff, false);
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));

    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetCode(PatientCode);
    patient->SetForename(QStringLiteral("Fiona"));
    patient->SetSurname(QStringLiteral("Quay"));
    patient->SetAddress(QStringLiteral("1 Quay Street\r\nPerth"));
    patient->SetDentist(uint8_t(Dentist));
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    for (const auto& [ref, status] : {std::pair{ClaimedRef, esSent}, std::pair{PaidRef, esAcknowledged}}) {
      const auto course = courses->AddCourse();
      course->SetDate(Completed - 10);
      course->SetDefaultStaffID(Dentist);
      course->SetUseLegacyFeeCalculator(true);
      const std::shared_ptr<TTreatment> item = course->NewTreatment();
      item->BeginUpdate();
      item->SetFeeType(TTreatment::NhsFeeType);
      item->SetText(QStringLiteral("0101"));
      item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
      item->SetDate(Completed - 10);
      item->SetFees(10.00, 8.00);
      item->EndUpdate();
      course->SetCompletionDate(Completed);
      course->SetEDIRef(ref);
      course->NewTransactionId();
      course->SetSttl(600);
      course->SetEdiTransmissionID(Transmission);
      course->SetEdiSentDate(Completed + 1);
      course->SetEdiStatus(status);
    }
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    TDentalPatientBundle bundle;
    bundle.LoadPatient(patient->GetID());
    bundle.RecalculateBalance();
    bundle.Save();
    patientID = patient->GetID();
  }

  // A bundle that reads the patient and its containers as the patient window does.
  std::unique_ptr<TDentalPatientBundle> openWindow() {
    auto window = std::make_unique<TDentalPatientBundle>();
    window->LoadPatient(patientID);
    window->GetCourses();
    window->GetPayments();
    window->GetNotes();
    return window;
  }
  std::shared_ptr<ITreatmentCourse> course(TDentalPatientBundle& bundle, int32_t ediRef) {
    return bundle.GetCourses()->FindCourseByEdiRef(ediRef);
  }

  // Opens the window, has the answers applied, then the window (told of the patient's
  // change first, or not) saves a change of its own: an address line, an observation on
  // the claimed course, and every course's errors counted corrected as its OK does (a
  // rejection that came meanwhile stays to be corrected).
  void saveAfterAnswers(const std::function<void()>& applyAnswers, TEdiStatus answered) {
    for (const bool told : {false, true}) {
      SCOPED_TRACE(told ? "told of the stored change" : "not told");
      const auto window = openWindow();
      ASSERT_EQ(course(*window, ClaimedRef)->GetEdiStatus(), esSent);
      applyAnswers();

      const auto applied = openWindow();
      const TClaimFields claimed = claimFields(*course(*applied, ClaimedRef));
      const TClaimFields paid = claimFields(*course(*applied, PaidRef));
      ASSERT_EQ(std::get<0>(claimed), answered);
      ASSERT_EQ(std::get<0>(paid), esComplete);
      ASSERT_TRUE(std::get<9>(paid));
      ASSERT_EQ(std::get<11>(paid), QStringLiteral("-1.00/0.00 "));
      const TPatientTotals balance = applied->GetDentalPatient()->GetTotalsData();
      EXPECT_DOUBLE_EQ(balance[1], 19.00);

      // Told, the window takes up the patient's stored change (the reconciliation
      // saved its balance); the courses' are taken up at its save.
      if (told) window->TakeUpStoredChanges();
      window->GetPatient()->SetAddress(QStringLiteral("2 Harbour Road\r\nPerth"));
      course(*window, ClaimedRef)->SetObservations(QStringLiteral("Seen at the desk"));
      window->GetCourses()->SetErrorsCorrected();
      window->RecalculateBalance();
      window->Save();

      const auto reread = openWindow();
      EXPECT_EQ(claimFields(*course(*reread, ClaimedRef)), claimed);
      EXPECT_EQ(claimFields(*course(*reread, PaidRef)), paid);
      EXPECT_EQ(reread->GetDentalPatient()->GetTotalsData(), balance);
      EXPECT_EQ(reread->GetPatient()->GetAddress(), QStringLiteral("2 Harbour Road\r\nPerth"));
      EXPECT_EQ(course(*reread, ClaimedRef)->GetObservations(), QStringLiteral("Seen at the desk"));
      resetCourses();
    }
  }

  // The courses as they were before the answers, for the next round.
  void resetCourses() {
    TDentalPatientBundle bundle;
    bundle.LoadPatient(patientID);
    const auto courses = std::dynamic_pointer_cast<TCourses>(bundle.GetCourses());
    for (int i = 0; i < courses->Courses().Count(); ++i) {
      TTreatmentCourse& c = *courses->Courses().GetCourse(i);
      for (int32_t item = c.TreatmentCount() - 1; item >= 0; --item)
        if (c.GetTreatment(item)->IsNhsAdjustment()) c.DeleteTreatment(item);
      c.SetReconciled(false);
      c.SetEdiErrorString(QString());
      c.StoreErrorsCorrected(true);
      c.SetEdiStatus(c.GetStoredEDIRef() == ClaimedRef ? esSent : esAcknowledged);
    }
    bundle.RecalculateBalance();
    bundle.Save();
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<IDentalFactory> factory;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<ITreatmentObserver2> previousRules;
  int32_t patientID = 0;
};

// The full program's eDental handlers: the board rejects the claimed course with an
// error, and a schedule pays the accepted one a pound short.
TEST_F(OlderCopyKeepsClaimsTest, TheFullProgramsEDentalAnswersStay) {
  TeDentalResponseHandlerFactory handlers(nullptr, {}, {});
  saveAfterAnswers(
      [&] {
        handlers.GetHandler("claim").Handle(TJsonValue::parse(Format(
            u"{\"courseReference\": %d, \"valid\": false, \"errors\": [{\"code\": \"E000123\", \"description\": "
            u"\"The treatment item is not allowed for this patient\"}]}",
            {ClaimedRef}).toStdString()));
        handlers.GetHandler("schedule").Handle(TJsonValue::parse(Format(
            u"{\"transactionId\": \"%s\", \"when\": 45400, \"sttl\": 900, \"scheduleDate\": 45400, \"errors\": [], "
            u"\"details\": [{\"listNumber\": \"123456\", \"scheduleNumber\": 1, \"items\": [{\"courseReference\": %d, "
            u"\"chiNumber\": \"\", \"remission\": 0, \"patient\": 8, \"amount\": 9}]}]}",
            {TeDentalUtils::NewTransactionId(), PaidRef}).toStdString()));
      },
      esRejectedByBoard);
}

// The full program's EDIFACT handling on the EDI computer: the control message accepts
// the transmission, and a schedule item pays the accepted course a pound short.
TEST_F(OlderCopyKeepsClaimsTest, TheFullProgramsEdifactAnswersStay) {
  saveAfterAnswers(
      [&] {
        TDpdUtils::ApplyControlResult(Transmission, true);
        TScheduleDetail schedule;
        const TScheduleItem& item = schedule.AddItem(PaidRef, QString(), 0, 8.00, 9.00);
        const QString report = path("schedule.html");
        THTMLDpdReportBuilder builder(nullptr);
        builder.StartProcessing(report);
        TDpdUtils::ReconcileScheduleItem(item, builder);
        builder.FinishProcessing();
      },
      esAcknowledged);
}

// The client program: its window reads and saves through arvale-server --edental,
// which runs the fake eDental program and applies its answers to the served practice
// with the full program's handlers.
TEST_F(OlderCopyKeepsClaimsTest, TheClientProgramsAnswersAppliedByTheServerStay) {
  server.reset();
  SetDataServer(nullptr);
  const QString record = path("edental-record");
  qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(record));
  testsupport::ServerProcess process(home(), {QStringLiteral("--edental"), QStringLiteral(ARVALE_FAKE_EDENTAL)});
  qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");
  auto proxy = TTarvisProxyServer::Create();
  auto transport = TWinsockProxyTransport::Create(process.portBase());
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  transport->SetTimeouts(30000, 200);
  proxy->SetTransport(transport);
  SetDataServer(proxy);
  auto services = std::make_shared<TeDentalServices>(TeDentalServices::TClientProgram{});
  proxy->SeteDentalServicesProvider([weak = std::weak_ptr<TeDentalServices>(services)] { return weak.lock(); });

  const auto control = [&](const char* request, const QByteArray& content) {
    QDir().mkpath(record + QStringLiteral("/control"));
    QFile file(record + QStringLiteral("/control/") + QLatin1String(request) + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  };
  const auto storedStates = [&] {
    TDentalPatientBundle bundle;
    bundle.LoadPatient(patientID);
    return std::pair{course(bundle, ClaimedRef)->GetEdiStatus(), course(bundle, PaidRef)->GetReconciled()};
  };
  saveAfterAnswers(
      [&] {
        control("batchClaims", R"({"once": true, "merge": {"claim": {"valid": false, "errors": [{"code": "E000123",
            "description": "The treatment item is not allowed for this patient"}]}}})");
        control("schedule", QStringLiteral(R"({"once": true, "merge": {"schedule": {"details": [{"listNumber": "123456",
            "scheduleNumber": 1, "items": [{"courseReference": %1, "chiNumber": "", "remission": 0, "patient": 8,
            "amount": 9}]}]}}})").arg(PaidRef).toUtf8());
        services->SendClaim(QStringLiteral(R"([{"reference": {"claimReference": "%1"}, "header": {"sttl": 600}}])")
                                .arg(ClaimedRef, 6, 10, QLatin1Char('0')));
        std::shared_ptr<IScheduleInfo> request;
        services->RequestSchedule(request);
        // The server applies the answers on its own: bounded, for a server that hangs.
        const QDeadlineTimer deadline(120000);
        while (storedStates() != std::pair{esRejectedByBoard, true}) {
          ASSERT_FALSE(deadline.hasExpired()) << process.log().toStdString();
          QThread::msleep(20);
        }
      },
      esRejectedByBoard);
  proxy->SeteDentalServicesProvider({});
  services.reset();
  SetDataServer(nullptr);
}

}  // namespace
