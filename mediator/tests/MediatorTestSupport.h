#pragma once
// What the mediator's tests share: a fixture with its own base and settings folders,
// the recording user interaction, a recorder of the request to end the program, a
// fake printer and a fake set-up wizard; windows that record what they are told.

#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/TransportTestSupport.h"  // PrintTo of QString, arvale-server
#include "mediator/PrinterBins.h"
#include "mediator/TarvisMediator.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/NotificationRegistry.h"
#include "model/decl/StaffWizardHook.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>

#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

// A printer whose paper source the test reads and sets.
class FakePrinterBins : public IPrinterBins {
public:
  bool printers = true;
  std::optional<int16_t> source;
  std::vector<int16_t> set;  // every SetDefaultSource, in order
  bool fail = false;         // SetDefaultSource raises

  bool HasPrinters() override { return printers; }
  std::optional<int16_t> GetDefaultSource() override { return source; }
  void SetDefaultSource(int16_t bin) override {
    if (fail) throw EArvaleError(QStringLiteral("The printer refused the bin"));
    set.push_back(bin);
    source = bin;
  }
};

// A window that follows the shared records: it records each change kind it is told,
// and runs the test's handler (which may destroy windows).
class RecordingWindow : public INotificationTarget {
public:
  RecordingWindow() { NotificationRegistry::Add(this); }
  ~RecordingWindow() override { NotificationRegistry::Remove(this); }
  void Notify(uint8_t kind) override {
    kinds.push_back(kind);
    if (onNotify) onNotify(kind);
  }
  std::vector<uint8_t> kinds;
  std::function<void(uint8_t)> onNotify;
};

// What the fake wizard does: how it ends, and whether it adds a dentist.
struct WizardScript {
  bool finish = true;
  bool addDentist = true;
  int runs = 0;
  // The objects it was given (null for none), as they were when it started.
  bool gotStaff = false, gotPreferences = false;
};

class MediatorFixture : public TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    Application::ResetTerminated();
    m_previousTerminate = Application::SetTerminateHandler([this] { ++terminateCalls; });
    m_previousUi = UserInteraction::set(ui);
    m_previousPrinter = PrinterBins::Set(printer);
    m_previousWizard = StaffWizard::SetHook([this](std::shared_ptr<IStaff>& staff,
                                                   std::shared_ptr<IPracticePreferences>& preferences) {
      ++wizard.runs;
      wizard.gotStaff = staff != nullptr;
      wizard.gotPreferences = preferences != nullptr;
      if (!staff) staff = std::make_shared<TStaff>();
      if (!preferences) preferences = std::make_shared<TPracticePreferences>();
      if (wizard.addDentist) {
        TDentist* dentist = staff->NewDentist();
        dentist->Name = QStringLiteral("Mr Tooth");
        dentist->FeeScaleID = 3;
        preferences->SetPracticeName(QStringLiteral("Riverside Dental"));
      }
      return wizard.finish;
    });
  }
  void TearDown() override {
    ReleaseMediator();
    StaffWizard::SetHook(m_previousWizard);
    PrinterBins::Set(m_previousPrinter);
    UserInteraction::set(m_previousUi);
    Application::SetTerminateHandler(m_previousTerminate);
    Application::ResetTerminated();
    Application::ResetArguments();
    TempFolders::TearDown();
  }

  // The data file of the full program in this test's base folder.
  QString dataFile() const { return path(QStringLiteral("Server/Arvale.str")); }

  // Stores objects in the data file, with a server of its own that is closed again
  // (the server's start makes it the process's one for a while).
  void store(const std::vector<std::shared_ptr<IDataObject>>& objects) {
    auto server = TTarvisLocalServer::Create(dataFile());
    SetDataServer(nullptr);
    for (const auto& object : objects) server->Save(object, false);
  }
  // The object stored under the ID, read with a server of its own.
  std::shared_ptr<IDataObject> stored(int32_t id) {
    auto server = TTarvisLocalServer::Create(dataFile());
    SetDataServer(nullptr);
    return server->Load(id);
  }

  std::shared_ptr<FakeUserInteraction> ui = std::make_shared<FakeUserInteraction>();
  std::shared_ptr<FakePrinterBins> printer = std::make_shared<FakePrinterBins>();
  WizardScript wizard;
  int terminateCalls = 0;

private:
  Application::TTerminateHandler m_previousTerminate;
  std::shared_ptr<IUserInteraction> m_previousUi;
  std::shared_ptr<IPrinterBins> m_previousPrinter;
  TStaffWizardHook m_previousWizard;
};

}  // namespace testsupport
