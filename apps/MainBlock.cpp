#include "apps/MainBlock.h"

#include "apps/MainMenuCommands.h"
#include "claims/AutomatedTestingFrm.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/GP17Form.h"
#include "claims/eDentalServices.h"
#include "claims/GP17Unit.h"
#include "dataserver/TarvisServer.h"
#include "integrations/DocxWord.h"
#include "integrations/IntraOralFrm.h"
#include "integrations/WordEstimate.h"
#include "model/DentalFactoryUnit.h"
#include "model/JsonServices.h"
#include "patient/DefaultTemplates.h"
#include "patient/DentalPatientFrm.h"
#include "patient/EstimateFrm.h"
#include "patient/NHSClaimOptionsFrm.h"
#include "patient/PatientFormBridge.h"
#include "platform/Curl.h"
#include "platform/IntfThread.h"
#include "platform/ApplicationException.h"
#include "platform/NoteExeInRegistry.h"
#include "platform/TextLog.h"
#include "shell/ArvaleStartup.h"
#include "shell/StaffWizardFrm.h"
#include "shell/TarvisMain.h"
#include "ui/ApplicationException.h"
#include "ui/ServerShutdownForm.h"
#include "ui/WidgetMap.h"
#include "ui/WidgetUserInteraction.h"

#include <QFileInfo>

int RunProgram(const TProgram& program, int argc, char** argv) {
  // 1. What the units do when the program starts.
  RegisterTarvisServerClasses();
  SetDentalFactory(std::make_shared<TDentalFactory>());
  RegisterStaffWizard();
  RegisterPatientFormMaker();
  RegisterMainMenuCommands();
  // The mediator's eDental services: the full program's over the eDental interop
  // adapter (the registered component's program as a child process), the client's over
  // the data server's channel.
  SeteDentalInteropMaker([]() -> std::unique_ptr<IEDentalInterop> { return CreateEDentalInterop(); });
  RegistereDentalServicesCreator(program.Kind);
  // The paper claim form: its classes before the store opens, the patient window's opener.
  RegisterGP17Classes();
  RegisterGP17Opener();
  // The automated-testing window the main window makes in testing mode.
  RegisterAutomatedTestingWindow();
  Curl::GlobalInit();  // before any thread makes a transfer
  // 2. Where the program was started from.
  NoteExeInRegistry(program.Name, QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).absoluteFilePath());
  // The claim options dialog's developer switch, read once.
  ReadClaimOptionsDebugSwitch();
  // The dental patient window's pages (the x-ray page where its link is set up), and
  // whether estimates go through Word.
  SetXRayTabRegistration(&CreateSchickLink);
  RegisterDentalPatientTabs();
  // The course bar's "&Estimate" and "Invoice" window.
  RegisterEstimateOpeners();
  RegisterWordEstimateOpener();
  DocxWord::Register();
  // 3. The application object.
  TArvaleApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(TMainForm::Caption);
  InstallWidgetUserInteraction();
  // The client's notice when the network data server goes, on the screen.
  InstallServerShutdownNotice();
  InstallWidgetMap(&app);
  // The receipt, estimate and invoice pages a practice has not made its own of; a base
  // folder that cannot take them leaves the printing to say what is missing.
  try {
    InstallDefaultTemplates();
  } catch (const std::exception& e) {
    WriteAppLogException(e);
  }
  // 4 to 6.
  TMainBlockOptions options;
  options.MakeMediator = [kind = program.Kind](bool testing) {
    TMediator::Create(testing, kind);
    // A claim build stopped part way is finished (or undone) once the data file is open.
    GuardEventHandler([] { FinishPendingEdiBuilds(); });
  };
  options.CloseAtSessionEnd = program.CloseAtSessionEnd;
  const int result = RunMainBlock(&app, options);
  // Worker threads still running are asked to stop and waited for, while the
  // application object that serves their hand-overs still exists.
  TInterfacedThread::TerminateAndWaitAll();
  // The x-ray program's link (and the program it runs as a child) goes before the
  // application object.
  SetXRayLink(nullptr);
  return result;
}
