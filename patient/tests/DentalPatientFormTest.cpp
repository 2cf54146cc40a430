// The dental patient window, driven offscreen over a real practice data file: made by
// the dental factory through the bridge, taking up patients, OK saving with Enter,
// Escape closing without saving once the user says No, the window freed with the
// last reference.

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "patient/DentalPatientFrm.h"
#include "patient/PatientFormBridge.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QPushButton>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TTestApplicationState : public IApplicationState {
public:
  TDateTime GetCalendarDate() override { return date; }
  void SetCalendarDate(TDateTime value) override { date = value; }
  int32_t GetCurrentStaffID() override { return staffID; }
  void SetCurrentStaffID(int32_t value) override { staffID = value; }
  TDateTime date = 0;
  int32_t staffID = 0;
};

class DentalPatientFormTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    RegisterPatientFormMaker();
  }
  void TearDown() override {
    TDentalFactory::SetPatientFormMaker({});
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  std::shared_ptr<IPatientForm> newForm() { return DentalFactory()->NewPatientForm(state); }
  static TDentalPatientForm& formOf(const std::shared_ptr<IPatientForm>& bridge) {
    return dynamic_cast<TDentalPatientForm&>(*std::dynamic_pointer_cast<TPatientFormBridge>(bridge)->Form());
  }
  // Shows the window modally and presses the key once it is up.
  static int showAndPress(IPatientForm& bridge, TDentalPatientForm& form, Qt::Key key) {
    QTimer::singleShot(0, &form, [&form, key] { QTest::keyClick(&form, key); });
    return bridge.ShowModal();
  }
  int32_t storePatient(const QString& surname) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }

  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<IApplicationState> state = std::make_shared<TTestApplicationState>();
  testsupport::ScopedUserInteraction ui;
};

TEST_F(DentalPatientFormTest, ANewPatientIsSavedByOKWithEnterAndTheLastReferenceFreesTheWindow) {
  auto bridge = newForm();
  TDentalPatientForm& form = formOf(bridge);
  QPointer<TDentalPatientForm> watch(&form);
  EXPECT_EQ(form.windowTitle(), "Dental Patient Details");
  EXPECT_EQ(form.ApplicationState(), state);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(bridge->GetPatientID(), -1);

  bridge->SetPatientID(0);
  const auto patient = form.DentalBundle()->GetDentalPatient();
  ASSERT_TRUE(patient);
  EXPECT_EQ(form.windowTitle(), "New Patient");
  EXPECT_EQ(bridge->GetPatientID(), 0);
  EXPECT_EQ(bridge->GetData(), nullptr);
  bridge->SetPatientID(0);  // the same: still that patient
  EXPECT_EQ(form.DentalBundle()->GetDentalPatient(), patient);

  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser"));
  form.DentalBundle()->GetOrCreateNotes()->AddNote()->SetNotes(QStringLiteral("first visit"));
  EXPECT_EQ(showAndPress(*bridge, form, Qt::Key_Return), 1);
  const int32_t id = bridge->GetPatientID();
  EXPECT_GT(id, 0);
  // The caption follows the bundle's notices: stored, the patient is named once the
  // bundle takes it up again.
  EXPECT_EQ(form.windowTitle(), "New Patient");
  form.Bundle()->Reload();
  EXPECT_EQ(form.windowTitle(), "Mrs Jean Fraser");
  auto stored = std::dynamic_pointer_cast<TDentalPatient>(server->Get(id));
  EXPECT_EQ(stored->GetSurname(), "Fraser");
  auto notes = std::dynamic_pointer_cast<INotes>(server->Get(stored->GetNotesID()));
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->GetNote(0)->GetNotes(), "first visit");

  bridge.reset();
  EXPECT_TRUE(watch.isNull());
}

TEST_F(DentalPatientFormTest, EscapeAnsweredNoSavesNothing) {
  const int32_t id = storePatient(QStringLiteral("Stewart"));
  auto bridge = newForm();
  TDentalPatientForm& form = formOf(bridge);
  bridge->SetPatientID(id);
  EXPECT_EQ(form.windowTitle(), "Ann Stewart");
  form.DentalBundle()->GetDentalPatient()->SetSurname(QStringLiteral("Changed"));
  ui->answers.push_back(MessageButton::No);
  const int32_t revision = server->Get(id)->GetRevision();
  EXPECT_EQ(showAndPress(*bridge, form, Qt::Key_Escape), 2);
  EXPECT_EQ(server->Get(id)->GetRevision(), revision);
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(id))->GetSurname(), "Stewart");
  EXPECT_EQ(bridge->GetPatientID(), id);
}

TEST_F(DentalPatientFormTest, CoursesTabsAndBadPatients) {
  const int32_t id = storePatient(QStringLiteral("Campbell"));
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(id);
  const int32_t first = courses->AddCourse()->GetID();
  const int32_t second = courses->AddCourse()->GetID();
  server->Save(courses, false);

  auto bridge = newForm();
  TDentalPatientForm& form = formOf(bridge);
  bridge->SetCourseID(first);  // no patient yet: nothing
  EXPECT_EQ(form.CurrentCourse(), nullptr);
  bridge->SetPatientID(id);
  const auto patientsCourse = form.DentalBundle()->GetCourses()->GetCurrentCourse();
  bridge->SetCourseID(first);
  EXPECT_EQ(form.CurrentCourse()->GetID(), first);
  bridge->SetCourseID(second);
  EXPECT_EQ(form.CurrentCourse()->GetID(), second);
  // The window's course; the patient's own current course stays.
  EXPECT_EQ(form.DentalBundle()->GetCourses()->GetCurrentCourse(), patientsCourse);
  bridge->SetCourseID(99);
  EXPECT_EQ(form.CurrentCourse(), nullptr);

  bridge->ShowTab(QStringLiteral("Appointments"));  // no such page: nothing
  EXPECT_EQ(form.PageControl()->count(), 0);
  // A page is found by its caption in any letter case; an empty caption finds none.
  form.PageControl()->addTab(new QWidget, QStringLiteral("Personal Details"));
  form.PageControl()->addTab(new QWidget, QStringLiteral("Notes"));
  bridge->ShowTab(QStringLiteral("personal details"));
  EXPECT_EQ(form.PageControl()->currentIndex(), 0);
  bridge->ShowTab(QStringLiteral("NOTES"));
  EXPECT_EQ(form.PageControl()->currentIndex(), 1);
  bridge->ShowTab(QString());
  EXPECT_EQ(form.PageControl()->currentIndex(), 1);

  // A patient that cannot be loaded leaves the window with the one it had.
  EXPECT_THROW(bridge->SetPatientID(courses->GetID()), EInvalidCast);
  EXPECT_THROW(bridge->SetPatientID(9999), Exception);
  EXPECT_EQ(bridge->GetPatientID(), id);
  EXPECT_EQ(form.windowTitle(), "Ann Campbell");
}

// A save that fails is reported and the window stays open with the patient as it was
// edited; OK then saves it once the data server is back.
TEST_F(DentalPatientFormTest, AFailedSaveKeepsTheWindowOpen) {
  auto bridge = newForm();
  TDentalPatientForm& form = formOf(bridge);
  bridge->SetPatientID(0);
  form.DentalBundle()->GetDentalPatient()->SetSurname(QStringLiteral("Wilson"));
  SetDataServer(nullptr);
  form.OKClick(form.OKButton());
  EXPECT_NE(form.result(), QDialog::Accepted);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text.toStdString(), "No data server is connected.");
  EXPECT_EQ(bridge->GetPatientID(), 0);

  SetDataServer(server);
  EXPECT_EQ(showAndPress(*bridge, form, Qt::Key_Return), 1);
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(bridge->GetPatientID()))->GetSurname(), "Wilson");
}

}  // namespace
