#pragma once
// The practice the patient pages' tests run over: a real data file in a temporary
// folder, a mediator handing out the staff list, the fake user interaction, the save
// and print dialogs answered by the test, a fixed clock, and a page registry of the
// test's own.

#include "dataserver/TarvisServer.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/PatientFrm.h"
#include "patient/PatientTabReg.h"
#include "platform/ApplicationException.h"
#include "platform/TextLog.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/testsupport/FakeReportDialogs.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pagestest {

// The main window's state as a test sees it.
class TTestApplicationState : public IApplicationState {
public:
  TDateTime GetCalendarDate() override { return date; }
  void SetCalendarDate(TDateTime value) override { date = value; }
  int32_t GetCurrentStaffID() override { return staffID; }
  void SetCurrentStaffID(int32_t value) override { staffID = value; }
  TDateTime date = 0;
  int32_t staffID = 0;
};

// Staff: dentist 1 "Alice Dent", hygienist 2 "Hugh Gene", dentist 3 "Bob Drill"
// (hidden from lists), other staff 4 "Rita Desk". No member has ID 9: one who left.
class PracticeTest : public testsupport::TempFolders {
protected:
  static constexpr int32_t DepartedID = 9;

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    auto staff = std::make_shared<TStaff>();
    addMember(staff->NewDentist(), 1, "Alice Dent", true);
    addMember(staff->NewHygienist(), 2, "Hugh Gene", true);
    addMember(staff->NewDentist(), 3, "Bob Drill", false);
    addMember(staff->NewStaffMember(), 4, "Rita Desk", true);
    mediator->staff = staff;
    previousMediator = SetMediator(mediator);
    previousTabs = SetPatientTabs(tabs);
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) {
      handled << ExceptionMessage(e);
    });
  }
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler);
    SetPatientTabs(previousTabs);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static void addMember(TStaffMember* member, int32_t id, const char* name, bool visible) {
    member->ID = id;
    member->Name = QString::fromUtf8(name);
    member->Visible = visible;
  }
  int32_t storePatient(const QString& surname) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }
  std::shared_ptr<TDentalPatientBundle> bundleOf(int32_t patientID) {
    auto bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(patientID);
    return bundle;
  }
  // Shows the window modally, runs the action once it is up, and ends the modal loop
  // with 9 when the action left the window open.
  static int showAnd(TPatientForm& form, const std::function<void()>& action) {
    QTimer::singleShot(0, &form, [&form, action] {
      action();
      if (form.isVisible()) form.done(9);
    });
    return form.ShowModal();
  }

  // Friday 15 March 2024, 10:30.
  testsupport::FixedClock clock{EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0)};
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedReportDialogs dialogs;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<TPatientTabs> tabs = std::make_shared<TPatientTabs>();
  // The messages of the errors that reached the application's handler.
  QStringList handled;

private:
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<IPatientTabs> previousTabs;
  TExceptionHandler previousHandler;
};

}  // namespace pagestest
