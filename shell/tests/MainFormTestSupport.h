#pragma once
// The main window's tests: a real practice data server in the test's own folders, a
// mediator that answers and tells as the real one does (current member, staff list,
// appointment changes of the current member), and helpers that store staff,
// patients and appointments.

#include "dataserver/TarvisServer.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/decl/NotificationRegistry.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace shelltest {

// Tells the open notification windows, as the mediator does.
class TTellingMediator : public testsupport::TFakeMediator {
public:
  void SetCurrentStaffID(int32_t value) override {
    if (value == currentStaffID) return;
    currentStaffID = value;
    NotificationRegistry::NotifyAll(ckCurrentStaff);
  }
  void SetStaff(const std::shared_ptr<IStaff>& value) override {
    if (value == staff) return;
    staff = value;
    NotificationRegistry::NotifyAll(ckStaff);
  }
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment, bool) override {
    return appointment->GetNotes().trimmed();
  }
  // Connects the data server's events as the mediator does.
  void Connect(const std::shared_ptr<ITarvisServer>& server) {
    server->SetOnAppointmentChanged([this](IDataServer* sender, uint8_t staffID, TDateTime day) {
      if (staffID == currentStaffID)
        if (TAppointmentChangedEvent hook = AppointmentChangedHook()) hook(sender, staffID, day);
    });
    server->SetOnObjectChanged([this](IDataServer* sender, int32_t id, uint8_t) {
      if (id != TStaff::FixedID) return;
      staff = std::dynamic_pointer_cast<IStaff>(sender->Load(TStaff::FixedID));
      NotificationRegistry::NotifyAll(ckStaff);
    });
  }
};

// Lets queued calls (the posted reloads) run.
inline void processPosted() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class MainFormFixture : public testsupport::TempFolders {
protected:
  // Monday 4 March 2024, 09:00.
  static TDateTime today() { return EncodeDate(2024, 3, 4); }

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    mediator = std::make_shared<TTellingMediator>();
    mediator->testingMode = false;
    mediator->Connect(server);
    SetMediator(mediator);
  }
  void TearDown() override {
    SetAppointmentChangedHook({});
    ReleaseTarvisVariables();
    server.reset();
    mediator.reset();
    TempFolders::TearDown();
  }

  // Stores the staff list and hands the stored copy to the mediator.
  void storeStaff(const std::shared_ptr<TStaff>& staff) {
    server->Save(staff, false);
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
  }
  static TDentist* addDentist(TStaff& staff, const QString& name, uint32_t colour = 0xFFFFFF, bool visible = true) {
    TDentist* d = staff.NewDentist();
    d->Name = name;
    d->Color = colour;
    d->Visible = visible;
    return d;
  }
  int32_t storePatient(const QString& forename, const QString& surname) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename(forename);
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }
  std::shared_ptr<TAppointment> appointment(uint8_t staffID, TDateTime start, int minutes, int32_t patientID = 0,
                                            const QString& notes = QString()) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(staffID);
    a->SetDateTime(start);
    a->SetDuration(minutes / 1440.0);
    a->SetPatientID(patientID);
    a->SetNotes(notes);
    return a;
  }
  int32_t storeAppointment(uint8_t staffID, TDateTime start, int minutes, int32_t patientID = 0,
                           const QString& notes = QString()) {
    auto a = appointment(staffID, start, minutes, patientID, notes);
    server->Save(a, false);
    return a->GetID();
  }

  testsupport::FixedClock clock{EncodeDate(2024, 3, 4) + EncodeTime(9, 0, 0, 0)};
  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<TTellingMediator> mediator;
};

}  // namespace shelltest
