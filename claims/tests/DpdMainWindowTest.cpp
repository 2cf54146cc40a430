// The main window's lost-course recovery and its "Test schedule item processing",
// run through the entries the program fills, on a real practice data file.

#include "claims/DpdUtils.h"
#include "model/decl/EdiExceptions.h"
#include "claims/Edi.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/EdiUtils.h"

#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/ApplicationException.h"
#include "platform/TextLog.h"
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

// Runs the main window's menu actions and its requeue pass against a real data file in a temporary
// folder, under a fixed clock. SetUp publishes the server, mediator and claims services through
// program-wide globals, and TearDown takes them back. A test stores patients, transmissions and
// courses, replaces the service entries it wants to observe, and only then makes the window and
// triggers a menu item. Results are read back from the server by ID, so the expectations concern
// what was stored and not the objects the test built.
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
    // Needs the save above: the mediator gets the staff as loaded from the data file under its
    // fixed ID, not the object built here.
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
    mediator->currentStaffID = 1;
    SetMediator(mediator);
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    RegisterDpdClaimsServices();
  }
  void TearDown() override {
    // The window goes first, while the server, mediator and user interaction it may use still
    // exist.
    form.reset();
    ui.reset();
    // Drops the lambdas the tests put in. They capture locals of the test body by reference, and
    // those are gone by now.
    ClaimsServices() = {};
    TCountersHelper::ReleaseObserver();
    ReleaseTarvisVariables();
    // Puts back the factory kept in SetUp once the globals are released, so that the next test in
    // this process finds one.
    SetDentalFactory(factory);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    // The global reference was cleared just above. The fixture gives up its own before the base
    // class deals with the folder that holds the data file.
    server.reset();
    mediator.reset();
    TempFolders::TearDown();
  }
  // The main window, made once the entries it looks at are filled.
  TMainForm& mainWindow() {
    // A second call replaces the window, so a reference returned by an earlier call must not be
    // used after it.
    form = std::make_unique<TMainForm>();
    // Answers each dialog as cancelled without running it, so no modal loop can hold up the test.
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
  int32_t storeCourse(int32_t patientID, TEdiStatus status, int32_t transmissionID, int32_t ediRef = 0,
                      TDateTime sent = today() - 7) {
    // The ID returned at the end is the container's, not the course's, and is what firstCourse()
    // expects. The tests pass a transmission ID of 0 for a course that belongs to no transmission.
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID);
    const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
    course->SetDate(today() - 30);
    course->SetEdiTransmissionID(transmissionID);
    // Zero means no reference: the setter is then not called at all.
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
    course->SetEdiSentDate(sent);  // a week ago: not yet old enough to be sent again
    server->Save(courses, false);
    return courses->GetID();
  }
  // Takes a container ID from storeCourse(), whose only course has index 0. The loaded object is
  // used unchecked, so an ID that is not a stored container would crash the test.
  std::shared_ptr<ITreatmentCourse> firstCourse(int32_t id) {
    return std::dynamic_pointer_cast<ICourses>(server->Load(id))->GetCourse(0);
  }

  // Must stay on the day today() returns: stored dates are counted back from today(), so moving
  // one alone would shift the seven-day and eleven-day cases.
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
  // The counterpart in the same transmission: it already has an answer, so the recovery must leave
  // it alone.
  const int32_t answered = storeCourse(patient, esAcknowledged, transmission->GetID());
  QStringList reached;
  // Plays a user who picks staff ID 1 and confirms, which lets the action go on to the
  // preparation.
  ClaimsServices().ChooseScheduleRange = [](const QString&, std::vector<int32_t>& ids, TDateTime&, TDateTime&) {
    ids = {1};
    return true;
  };
  ClaimsServices().OpenEdiPreparation = [&](const std::vector<int32_t>&, TDateTime, TDateTime) {
    reached << "prepare";
  };
  // Filled as well so that a wrong choice of transport would show up in the list.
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
  // Unset and set-but-empty are kept apart, because restoring an unset variable as empty would
  // change the environment for later tests.
  const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray oldTemp = qgetenv("TMPDIR");
  QDir().mkpath(path("tmp"));
  qputenv("TMPDIR", path("tmp").toLocal8Bit());
  const int32_t patient = storePatient("Cy", "Paid");
  // Already complete and in no transmission. Reference 244 is the one looked for in the report,
  // padded to six digits as 000244.
  const int32_t courses = storeCourse(patient, esComplete, 0, 244);
  (*ui)->answers.push_back(MessageButton::Yes);

  mainWindow().MenuItem("TestScheduleMenuItemClick")->trigger();
  const QString report = QDir(path("tmp")).filePath("ScheduleTest.html");
  // Restored before the first ASSERT, which would leave the test early with TMPDIR still pointing
  // into this test's folder.
  if (hadTemp) qputenv("TMPDIR", oldTemp);
  else qunsetenv("TMPDIR");
  const QStringList boxes = (*ui)->messageTexts();
  ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
  EXPECT_TRUE(boxes[0].startsWith("Test schedule item processing changes live data: course 1 of Cy Paid"));
  EXPECT_EQ(boxes[1], "Saved report to " + QDir::toNativeSeparators(report));
  const std::shared_ptr<ITreatmentCourse> course = firstCourse(courses);
  EXPECT_TRUE(course->GetReconciled());
  EXPECT_EQ(course->GetEdiStatus(), esComplete);
  // The course was stored with one completed item of 100.00, so the other 150.00 comes from the
  // schedule processing.
  EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedFee(), 250);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("<td>000244</td>"));
}

// Courses sent eleven days ago, in every claim state, their transmission's claim file
// still in the Outbox or gone from it: only a claim that went out and got no answer,
// or whose file left the Outbox unsent, is queued again.
TEST_F(DpdMainWindow, OnlyClaimsThatWentOutUnansweredAreQueuedAgain) {
  RegisterEdiSupport();
  struct Case {
    TEdiStatus status;
    TEdiStatus withFile;     // its claim file still in the Outbox
    TEdiStatus withoutFile;  // its file gone (sent, or removed by hand)
  };
  const std::vector<Case> cases = {
      {esOpen, esOpen, esOpen},
      {esDontSend, esDontSend, esDontSend},
      {esDeliveryFailed, esDeliveryFailed, esDeliveryFailed},
      {esRejectedByBoard, esRejectedByBoard, esRejectedByBoard},
      {esReadyToSend, esReadyToSend, esReadyToSend},
      {esWaitingInOutbox, esWaitingInOutbox, esReadyToSend},
      {esSent, esReadyToSend, esReadyToSend},
      {esDelivered, esReadyToSend, esReadyToSend},
      {esAcknowledged, esAcknowledged, esAcknowledged},
      {esComplete, esComplete, esComplete},
  };
  // Relies on esComplete being the last state and the values running from 0: a state added before
  // it fails here until the table gets a row.
  ASSERT_EQ(cases.size(), size_t(esComplete) + 1);
  const QString outbox = path("EDI/Outbox/");
  QDir().mkpath(outbox);
  const int32_t patient = storePatient("Cy", "Sent");
  for (const bool fileThere : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(QStringLiteral("%1, file %2").arg(int(c.status)).arg(fileThere).toStdString());
      auto transmission = std::make_shared<TEdiTransmission>();
      transmission->Prepare(7, 7, outbox + "A0DPD007.snd");
      server->Save(transmission, false);
      // Where file names are case-sensitive the two spellings are separate files. With this one
      // removed, only the other spelling decides whether the claim file is there.
      QFile::remove(outbox + "A0DPD007.snd");
      if (fileThere) {
        QFile file(outbox + "a0dpd007.SND");  // the same name in another case
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      } else {
        QFile::remove(outbox + "a0dpd007.SND");
      }
      // The two courses differ only in age, eleven days against seven. For esSent the older
      // becomes esReadyToSend and the recent one stays esSent.
      const int32_t sent = storeCourse(patient, c.status, transmission->GetID(), 0, today() - 11);
      const int32_t recent = storeCourse(patient, c.status, transmission->GetID());
      TMainForm::RequeueUnfinishedCourses();
      EXPECT_EQ(firstCourse(sent)->GetEdiStatus(), fileThere ? c.withFile : c.withoutFile);
      EXPECT_EQ(firstCourse(recent)->GetEdiStatus(), c.status);
      // Removed so that the next round's pass does not meet this round's courses again.
      server->Delete(sent);
      server->Delete(recent);
    }
  }
  // A build stopped before its file was whole still holds the name: not built again.
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->Prepare(8, 8, outbox + "A0DPD008.snd");
  server->Save(transmission, false);
  // No A0DPD008.snd exists. By the table a waiting course would then become esReadyToSend, so it
  // is the .part file alone that keeps it waiting.
  QFile part(outbox + "A0DPD008.snd.part");
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  const int32_t building = storeCourse(patient, esWaitingInOutbox, transmission->GetID(), 0, today() - 11);
  TMainForm::RequeueUnfinishedCourses();
  EXPECT_EQ(firstCourse(building)->GetEdiStatus(), esWaitingInOutbox);
  // Registered by this test and not by SetUp, so the test takes it back itself.
  SetEdiSupport(nullptr);
}

// The client program off the EDI computer refuses the EDIFACT preparation before the
// dates are asked for: no course is recovered or queued again, no window opens.
TEST_F(DpdMainWindow, OffTheEdiComputerPreparingClaimsIsRefusedBeforeAnythingIsStored) {
  RegisterEdiSupport();
  RegisterScheduleWindows();
  // A copy of all the hooks, put back at the end, since they are shared by the whole process.
  const TEdiUtils::THooks savedHooks = TEdiUtils::Hooks();
  TEdiUtils::Hooks().IsClientProgram = [] { return true; };
  TEdiUtils::Hooks().EdiTransport = [] { return TEdiTransport::etN3; };
  // Differs from the local address below, which makes this client a computer other than the
  // server.
  TEdiUtils::Hooks().ServerAddress = [] { return QStringLiteral("192.168.1.20"); };
  TEdiUtils::Hooks().LocalIPAddress = [] { return QStringLiteral("192.168.1.21"); };
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetPreparationTime(today() - 7);
  transmission->SetStatus(TTransmissionStatus::tsSent);
  server->Save(transmission, false);
  const int32_t patient = storePatient("Cy", "Lost");
  // Two ages for two passes: the recovery would reopen the first course, and the second is old
  // enough to be queued again. Both still being esSent shows that neither pass ran.
  const int32_t lost = storeCourse(patient, esSent, transmission->GetID());
  const int32_t old = storeCourse(patient, esSent, transmission->GetID(), 0, today() - 11);
  QStringList reached;
  ClaimsServices().ChooseScheduleRange = [&](const QString&, std::vector<int32_t>& ids, TDateTime&, TDateTime&) {
    reached << "dates";
    ids = {1};
    return true;
  };
  ClaimsServices().OpenEdiPreparation = [&](const std::vector<int32_t>&, TDateTime, TDateTime) {
    reached << "prepare";
  };
  ClaimsServices().OpenEDentalPreparation = [&](const std::vector<int32_t>&, TDateTime, TDateTime) {
    reached << "prepare eDental";
  };

  TMainForm& window = mainWindow();
  QStringList refused;
  // The refusal is expected at the application's exception handler and not as an exception out of
  // trigger(). The handler writes to a local list, so the previous one is put back straight after
  // the click.
  const TExceptionHandler previousHandler =
      SetApplicationExceptionHandler([&](const std::exception& e) { refused << ExceptionMessage(e); });
  window.MenuItem("PrepareEDIItemClick")->trigger();
  SetApplicationExceptionHandler(previousHandler);
  EXPECT_TRUE(reached.isEmpty()) << reached.join(' ').toStdString();
  EXPECT_EQ(refused, QStringList{"EDI files are sent and received on the practice's EDI computer only."});
  EXPECT_EQ(firstCourse(lost)->GetEdiStatus(), esSent);
  EXPECT_EQ(firstCourse(old)->GetEdiStatus(), esSent);
  EXPECT_EQ(std::dynamic_pointer_cast<IEdiTransmission>(server->Load(transmission->GetID()))->GetStatus(),
            TTransmissionStatus::tsSent);

  // The eDental transport sends through the services: its preparation goes on.
  TEdiUtils::Hooks().EdiTransport = [] { return TEdiTransport::etEDental; };
  // The stored preferences are switched along with the hook, so that both name the same transport.
  auto prefs = TEdiHelper::GetOrCreateEdiPreferences();
  prefs->SetEdiTransport(TEdiTransport::etEDental);
  server->SaveDirect(prefs, true);
  // Makes a new window, which destroys the one that the earlier reference names.
  mainWindow().MenuItem("PrepareEDIItemClick")->trigger();
  // The refused attempt left the list empty, so both entries come from this second click.
  EXPECT_EQ(reached, QStringList({"dates", "prepare eDental"}));
  TEdiUtils::Hooks() = savedHooks;
  SetEdiSupport(nullptr);
}

}  // namespace
