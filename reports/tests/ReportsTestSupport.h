#pragma once
// The practice the report windows' tests run over: a real data file in a temporary
// folder, a mediator handing out the staff list, the report dialogs answered by the
// test, and a fixed clock.

#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/testsupport/FakeReportDialogs.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QPrinter>

#include <functional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace reportstest {

using testsupport::TFakeReportDialogs;

// Staff: dentists 1 "Alice Dent" (AD) and 3 "Bob Drill" (BD, hidden from lists),
// hygienist 2 "Hugh Gene" (HG), other staff 4 "Rita Desk" (RD). No member has ID 9:
// a dentist who has left the practice, still named on patients.
class PracticeTest : public testsupport::TempFolders {
protected:
  static constexpr int32_t DepartedID = 9;

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    auto staff = std::make_shared<TStaff>();
    addMember(staff->NewDentist(), 1, "Alice Dent", "AD", true);
    addMember(staff->NewHygienist(), 2, "Hugh Gene", "HG", true);
    addMember(staff->NewDentist(), 3, "Bob Drill", "BD", false);
    addMember(staff->NewStaffMember(), 4, "Rita Desk", "RD", true);
    mediator->staff = staff;
    previousMediator = SetMediator(mediator);
    previousDialogs = SetReportDialogs(dialogs);
  }
  void TearDown() override {
    SetReportDialogs(previousDialogs);
    SetMediator(previousMediator);
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static void addMember(TStaffMember* member, int32_t id, const char* name, const char* initials, bool visible) {
    member->ID = id;
    member->Name = QString::fromUtf8(name);
    member->SetInitials(QString::fromUtf8(initials));
    member->Visible = visible;
  }
  std::shared_ptr<TDentalPatient> newPatient(const QString& forename, const QString& surname, int32_t dentist) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename(forename);
    patient->SetSurname(surname);
    patient->SetDentist(static_cast<uint8_t>(dentist));
    patient->SetCode(++lastCode);
    return patient;
  }
  int32_t storePatient(const std::shared_ptr<TDentalPatient>& patient) {
    server->Save(patient, false);
    return patient->GetID();
  }

  // Friday 15 March 2024, 10:30.
  testsupport::FixedClock clock{EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0)};
  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previousMediator;
  std::shared_ptr<TFakeReportDialogs> dialogs = std::make_shared<TFakeReportDialogs>();
  std::shared_ptr<IReportDialogs> previousDialogs;
  int32_t lastCode = 100;
};

}  // namespace reportstest
