// The main window's lost-course recovery and its "Test schedule item processing",
// run through the entries the program fills, on a real practice data file.

#include "claims/DpdUtils.h"

#include "model/Courses.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/NeighbourServices.h"
#include "shell/TarvisMain.h"
#include "shell/tests/MainFormTestSupport.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>

namespace {

class DpdMainWindow : public shelltest::MainFormFixture {
protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent")->EdiPin = 1234;
    storeStaff(staff);
    mediator->currentStaffID = 1;
    RegisterDpdClaimsServices();
    form = std::make_unique<TMainForm>();
    form->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
  }
  void TearDown() override {
    ClaimsServices() = {};
    TCountersHelper::ReleaseObserver();
    form.reset();
    ui.reset();
    MainFormFixture::TearDown();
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

  form->MenuItem("PrepareEDIItemClick")->trigger();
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

  form->MenuItem("TestScheduleMenuItemClick")->trigger();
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
