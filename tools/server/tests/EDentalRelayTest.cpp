// How arvale-server --edental tells its clients apart: the process on this computer
// that holds the client's end of a loopback connection; and how it prices the courses
// a payment schedule pays.

#include "tools/server/EDentalRelay.h"

#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/Treatments.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/eDentalUtils.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/Socket.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

TEST(EDentalRelay, AClientIsTheProcessHoldingItsEndOfTheConnection) {
  int error = 0;
  TOwnedFd listener = Sockets::ListenLoopback(0, error);
  ASSERT_TRUE(listener) << error;
  const uint16_t port = Sockets::LocalPort(listener.Get());
  TOwnedFd client = Sockets::ConnectLoopback(port, error);
  ASSERT_TRUE(client) << error;
  TOwnedFd served = Sockets::Accept(listener.Get());
  ASSERT_TRUE(served);
  const QString peer = Sockets::PeerName(served.Get());
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, port), qint64(::getpid()));
  // The same peer to another port, and a connection that is gone, have no client.
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, uint16_t(port + 1)), 0);
  client.Close();
  served.Close();
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, port), 0);
}

// ---------------------------------------------------------------------------------
// A payment schedule the relay applies reconciles a course priced as the programs
// price it: the NHS fee calculator registered in the server's settings (the fake
// calculator here, 0101 at 23.80, 19.04 of it the patient's), or the legacy engine
// chosen by the server's own "UseLegacyFeeCalculator" switch. A course that cannot be
// priced is not reconciled: its line in the schedule's report says why, and neither
// the course nor its patient is stored.

namespace {

const TDateTime CourseDate = EncodeDate(2024, 3, 5);
const int32_t ClaimReference = 102;

enum class TPricedBy { Calculator, LegacySwitch, Nothing, RefusingCalculator, SilentCalculator };

struct TScheduleCase {
  const char* name;
  TPricedBy pricedBy;
  // The end of the report's line of the course: "reconciled", or why it is not.
  const char* reported;
};

void PrintTo(const TScheduleCase& c, std::ostream* out) { *out << c.name; }

class RelaySchedule : public testsupport::TempFolders, public ::testing::WithParamInterface<TScheduleCase> {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    ForgetForceLegacyFeeCalculator();  // read from this test's settings
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Server"))));
    m_server = testsupport::OpenPracticeDataFile();
    storeCourse();
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }

  // A patient with one completed course of an examination, claimed and accepted.
  void storeCourse() {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetSurname(QStringLiteral("Accepted"));
    m_server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(CourseDate);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(CourseDate);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("0101"));
    item->EndUpdate();
    course->SetCompletionDate(CourseDate);
    course->SetEDIRef(ClaimReference);
    course->SetEdiStatus(esAcknowledged);
    m_server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    m_server->Save(patient, false);
    patientID = patient->GetID();
    coursesID = courses->GetID();
  }

  // The server's settings and data as the case has them.
  void setUpPricing(TPricedBy pricedBy) {
    if (pricedBy == TPricedBy::LegacySwitch) {
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true));
      registry.WriteBool(QStringLiteral("UseLegacyFeeCalculator"), true);
      auto scale = std::make_shared<TFeeScale2>();
      scale->SetDate(EncodeDate(2018, 4, 1));
      scale->SetMaxPatientCharge(384);
      scale->SetPriorApproval(390);
      scale->GetFees().Add(QStringLiteral("Diagnosis,0101,Clinical examination,0101,23.80,19.04,35.00,35.00"));
      m_server->Save(scale, false);
      return;
    }
    if (pricedBy == TPricedBy::Nothing) return;
    FakeCalculatorSetup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
    FakeCalculatorSetup::WriteSampleFeeScales(CommonAppDataFolder());
    if (pricedBy == TPricedBy::RefusingCalculator)
      FakeCalculatorSetup::SetControl(CommonAppDataFolder(), R"({"service": "pricing", "mode": "error",
          "message": "No fee scale for the date 2024-03-05", "exception": "EFeeScaleNotFound"})");
    if (pricedBy == TPricedBy::SilentCalculator)
      FakeCalculatorSetup::SetControl(CommonAppDataFolder(), R"({"service": "pricing", "mode": "exit"})");
  }

  // The schedule answer paying the claim 23.80, 19.04 of it the patient's.
  static TJsonValue schedule() {
    const double today = EncodeDate(2024, 4, 2);
    TJsonValue item = {{"courseReference", ClaimReference}, {"chiNumber", ""}, {"amount", 23.80},
                       {"patient", 19.04},       {"remission", 0}};
    return {{"transactionId", TeDentalUtils::NewTransactionId().toStdString()},
            {"when", today},
            {"sttl", 600},
            {"scheduleDate", today},
            {"errors", TJsonValue::array()},
            {"details", {{{"listNumber", "123456"}, {"scheduleNumber", 1}, {"items", {item}}}}}};
  }

  // The text of the one report in the served practice's EDI/Reports.
  QString report() const {
    const QDir folder(path(QStringLiteral("EDI/Reports")));
    const QStringList names = folder.entryList(QDir::Files);
    if (names.size() != 1) return QStringLiteral("reports: ") + names.join(u' ');
    QFile file(folder.filePath(names[0]));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
  }

  std::shared_ptr<TTarvisLocalServer> m_server;
  int32_t patientID = 0;
  int32_t coursesID = 0;
};

TEST_P(RelaySchedule, ACourseIsReconciledOnlyAsTheProgramsPriceIt) {
  const TScheduleCase& c = GetParam();
  setUpPricing(c.pricedBy);
  const auto containerAsStored = std::dynamic_pointer_cast<ICourses>(m_server->Get(coursesID));
  const int32_t patientRevision = m_server->Get(patientID)->GetRevision();
  QStringList log;
  {
    TEDentalRelay relay(QString(), 0, {}, {}, [&log](const QString& text) { log << text; });
    relay.Apply(QStringLiteral("schedule"), schedule());
  }
  EXPECT_EQ(log, QStringList());
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(m_server->Get(patientID));
  const QString line = Format(u"Course 1 with EDI ref 102 dated 05-Mar-2024 for %s (%d) %s",
                              {patient->GetFullName(), patient->GetCode(), QString::fromUtf8(c.reported)});
  const QString text = report();
  EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("adjusted"))) << text.toStdString();

  // Nothing added to the course and nothing to pay twice: a course paid as priced is
  // closed alone, one that could not be priced is left as it was.
  const auto container = std::dynamic_pointer_cast<ICourses>(m_server->Get(coursesID));
  const std::shared_ptr<ITreatmentCourse> course = container->GetCourse(0);
  EXPECT_EQ(course->TreatmentCount(), 1);
  EXPECT_EQ(patient->GetRevision(), patientRevision);
  const bool reconciled = QString::fromUtf8(c.reported) == QLatin1String("reconciled");
  EXPECT_EQ(course->GetReconciled(), reconciled);
  EXPECT_EQ(course->GetEdiStatus(), reconciled ? esComplete : esAcknowledged);
  if (!reconciled) EXPECT_EQ(container->GetRevision(), containerAsStored->GetRevision());
}

const TScheduleCase ScheduleCases[] = {
    {"calculator", TPricedBy::Calculator, "reconciled"},
    {"legacy_switch", TPricedBy::LegacySwitch, "reconciled"},
    {"nothing", TPricedBy::Nothing,
     "cannot be priced, not reconciled: JSON services component is not installed (class "
     "{026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)"},
    {"refusing_calculator", TPricedBy::RefusingCalculator,
     "cannot be priced, not reconciled: No fee scale for the date 2024-03-05"},
    {"silent_calculator", TPricedBy::SilentCalculator,
     "cannot be priced, not reconciled: The NHS fee calculator stopped before it answered (exit code 3)"},
};

INSTANTIATE_TEST_SUITE_P(EDentalRelay, RelaySchedule, ::testing::ValuesIn(ScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
