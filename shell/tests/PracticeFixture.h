#pragma once
// Tests of the shell's windows over a real practice data file in the test's own
// folders, with a fake mediator holding the staff; both are let go afterwards.

#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/tests/ShellTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace shelltest {

class PracticeFixture : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    mediator = std::make_shared<testsupport::TFakeMediator>();
    SetMediator(mediator);
  }
  void TearDown() override {
    SetMediator(nullptr);
    SetDataServer(nullptr);
    server.reset();
    mediator.reset();
    TempFolders::TearDown();
  }

  // Stores a patient; answers its data-server ID.
  int32_t addPatient(int32_t code, const QString& forename, const QString& surname, TDateTime dob = 0,
                     uint8_t dentist = 1) {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(code);
    p->SetForename(forename);
    p->SetSurname(surname);
    p->SetDOB(dob);
    p->SetDentist(dentist);
    server->Save(p, false);
    return p->GetID();
  }

  // Adds a member of the kind to the mediator's staff list; answers its ID.
  int32_t addStaff(TStaffType type, const QString& name, bool visible = true) {
    TStaffMember* member = mediator->staff->NewOfType(type);
    member->Name = name;
    member->Visible = visible;
    return member->ID;
  }

  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<testsupport::TFakeMediator> mediator;
};

}  // namespace shelltest
