// The main window's lost-course recovery and its "Test schedule item processing",
// run through the entries the program fills, on a real practice data file.

#include "claims/DpdUtils.h"

#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/NeighbourServices.h"
#include "shell/TarvisMain.h"
#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class DpdMainWindow : public testsupport::TempFolders {
protected:
  // Monday 4 March 2024.
  static TDateTime today() { return EncodeDate(2024, 3, 4); }

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    factory = DentalFactory();  // the program's globals are released afterwards
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    auto staff = std::make_shared<TStaff>();
    TDentist* dentist = staff->NewDentist();
    dentist->Name = QStringLiteral("Ann Dent");
    dentist->Visible = true;
    dentist->EdiPin = 1234;
    server->Save(staff, false);
    mediator = std::make_shared<testsupport::TFakeMediator>();
    mediator->testingMode = false;
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
    mediator->currentStaffID = 1;
    SetMediator(mediator);
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    RegisterDpdClaimsServices();
  }
  void TearDown() override {
    form.reset();
    ui.reset();
    ClaimsServices() = {};
    TCountersHelper::ReleaseObserver();
    ReleaseTarvisVariables();
    SetDentalFactory(factory);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    server.reset();
    mediator.reset();
    TempFolders::TearDown();
  }
  // The main window, made once the entries it looks at are filled.
  TMainForm& mainWindow() {
    form = std::make_unique<TMainForm>();
    form->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
    return *form;
  }
  int32_t storePatient(const QString& forename, const QString& surname) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename(forename);
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }
  // A container of the patient with one completed course of 100.00 in the state.
  int32_t storeCourse(int32_t patientID, TEdiStatus status, int32_t transmissionID, int32_t ediRef = 0) {
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID);
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(today() - 30);
    course->SetEdiTransmissionID(transmissionID);
    if (ediRef) course->SetEDIRef(ediRef);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(today() - 30);
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
    item->SetText(QStringLiteral("Examination"));
    item->SetFee(100);
    item->SetPatientFee(20);
    item->EndUpdate();
    course->SetCompletionDate(today() - 30);
    course->SetEdiStatus(status);
    course->SetEdiSentDate(today() - 7);  // not yet old enough to be sent again
    server->Save(courses, false);
    return courses->GetID();
  }
  std::shared_ptr<ITreatmentCourse> firstCourse(int32_t id) {
    return std::dynamic_pointer_cast<ICourses>(server->Load(id))->GetCourse(0);
  }

  testsupport::FixedClock clock{EncodeDate(2024, 3, 4) + EncodeTime(9, 0, 0, 0)};
  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IDentalFactory> factory;
  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  std::unique_ptr<TMainForm> form;
};

TEST_F(DpdMainWindow, PreparingClaimsReopensTheSentCoursesOfAWeekOldTransmission) {
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetPreparationTime(today() - 7);
  transmission->SetStatus(TTransmissionStatus::tsSent);
  server->Save(transmission, false);
  const int32_t patient = storePatient("Cy", "Lost");
  const int32_t sent = storeCourse(patient, esSent, transmission->GetID());
  const int32_t answered = storeCourse(patient, esAcknowledged, transmission->GetID());
  QStringList reached;
  ClaimsServices().ChooseScheduleRange = [](const QString&, std::vector<int32_t>& ids, TDateTime&, TDateTime&) {
    ids = {1};
    return true;
  };
  ClaimsServices().OpenEdiPreparation = [&](const std::vector<int32_t>&, TDateTime, TDateTime) {
    reached << "prepare";
  };
  ClaimsServices().OpenEDentalPreparation = [&](const std::vector<int32_t>&, TDateTime, TDateTime) {
    reached << "prepare eDental";
  };

  mainWindow().MenuItem("PrepareEDIItemClick")->trigger();
  EXPECT_EQ(reached, QStringList({"prepare"}));
  EXPECT_EQ(firstCourse(sent)->GetEdiStatus(), esOpen);
  EXPECT_EQ(firstCourse(answered)->GetEdiStatus(), esAcknowledged);
  EXPECT_EQ(std::dynamic_pointer_cast<IEdiTransmission>(server->Load(transmission->GetID()))->GetStatus(),
            TTransmissionStatus::tsDeliveryFailed);
}

TEST_F(DpdMainWindow, TheScheduleItemTestReconcilesTheCourseAndWritesItsReport) {
  const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray oldTemp = qgetenv("TMPDIR");
  QDir().mkpath(path("tmp"));
  qputenv("TMPDIR", path("tmp").toLocal8Bit());
  const int32_t patient = storePatient("Cy", "Paid");
  const int32_t courses = storeCourse(patient, esComplete, 0, 244);
  (*ui)->answers.push_back(MessageButton::Yes);

  mainWindow().MenuItem("TestScheduleMenuItemClick")->trigger();
  const QString report = QDir(path("tmp")).filePath("ScheduleTest.html");
  if (hadTemp) qputenv("TMPDIR", oldTemp);
  else qunsetenv("TMPDIR");
  const QStringList boxes = (*ui)->messageTexts();
  ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
  EXPECT_TRUE(boxes[0].startsWith("Test schedule item processing changes live data: course 1 of Cy Paid"));
  EXPECT_EQ(boxes[1], "Saved report to " + QDir::toNativeSeparators(report));
  const std::shared_ptr<ITreatmentCourse> course = firstCourse(courses);
  EXPECT_TRUE(course->GetReconciled());
  EXPECT_EQ(course->GetEdiStatus(), esComplete);
  EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedFee(), 250);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("<td>000244</td>"));
}

}  // namespace
