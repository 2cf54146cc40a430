#include "apps/MainMenuCommands.h"

#include "claims/DpdUtils.h"
#include "claims/Edi.h"
#include "claims/EdiPreferencesFrm.h"
#include "claims/EdiComputerConfirmFrm.h"
#include "claims/DpdResponseHandlers.h"
#include "claims/EdiSendRecvFrm.h"
#include "claims/EdiEmailTransport.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/eDentalServices.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"
#include "claims/eDentalPatientSearchService.h"
#include "claims/EdiTestTransport.h"
#include "claims/eDentalEdiTransport.h"
#include "claims/eDentalPreparationFrm.h"
#include "claims/DpdBulletinFrm.h"
#include "claims/DpdRMUFrm.h"
#include "claims/EdiTransmissionsFrm.h"
#include "claims/eDentalClaimsFrm.h"
#include "claims/eDentalFeeScalesFrm.h"
#include "claims/eDentalSchedulesFrm.h"
#include "claims/eDentalSendToArvaleSupportFrm.h"
#include "patient/TreatmentFrm.h"
#include "integrations/AppointmentReminders.h"
#include "integrations/CheckVersionFrm.h"
#include "integrations/ExportPatientsFrm.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/ClockworkImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/PASOImport2.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/VarleyImport.h"
#include "integrations/WysdomImport.h"
#include "integrations/SmsPreferencesFrm.h"
#include "reports/DueToLapseFrm.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/MoneyDueFrm.h"
#include "reports/NotRecentlySeenFrm.h"
#include "reports/PaymentsReceivedFrm.h"
#include "reports/Recalls2Frm.h"
#include "shell/MainCommands.h"
#include "shell/NeighbourServices.h"
#include "shell/TarvisMain.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>

namespace {

// The mediator's eDental services, made on first use.
std::shared_ptr<IeDentalServices> eDentalServices() {
  const std::shared_ptr<IMediator> mediator = Mediator();
  if (!mediator) throw EArvaleError(QStringLiteral("No mediator is set"));
  return mediator->GeteDentalServices();
}

template <class Form>
TMainCommand showReport() {
  return [](TMainForm& main) {
    const std::unique_ptr<Form> form = NewReportForm<Form>(&main);
    main.RunDialog(*form);
  };
}

}  // namespace

void RegisterMainMenuCommands() {
  SetPreferencesPreparation(&PrepareEdiComputerLine);
  RegisterMainCommand(QStringLiteral("Recalls1Click"), showReport<TRecalls2Form>());
  RegisterMainCommand(QStringLiteral("DueToLapseItemClick"), showReport<TDueToLapseForm>());
  RegisterMainCommand(QStringLiteral("NotRecentlySeen1Click"), showReport<TNotRecentlySeenForm>());
  RegisterMainCommand(QStringLiteral("PaymentsDue1Click"), showReport<TMoneyDueForm>());
  RegisterMainCommand(QStringLiteral("PaymentsReceived1Click"), showReport<TPaymentsReceivedForm>());
  // A patient chosen in the report becomes current and its window opens.
  RegisterMainCommand(QStringLiteral("FailedtoReturn1Click"), [](TMainForm& main) {
    const std::unique_ptr<TFailedToReturnForm> form = NewReportForm<TFailedToReturnForm>(&main);
    form->OnOpenPatient = [&main](QObject*, int32_t patientID, bool& opened) {
      opened = main.ChoosePatient(patientID, true);
    };
    main.RunDialog(*form);
  });
  // Reports > "&Patient list...": the patient list export window.
  IntegrationsServices().OpenPatientList = [] { ShowFormModal<TExportPatientsForm>(); };

  // The importers of File > Special > Import client data.
  IntegrationsServices().RunPASOImporter = [](const QString& fileName) {
    // Held only through its reader, released (with its log window) when the run ends.
    std::shared_ptr<IImportReader> reader = std::make_shared<TPASOImporter2>(fileName);
    reader->Execute();
  };
  // The line importers: made, run and freed; the main window is disabled meanwhile.
  auto runLine = [](const std::shared_ptr<TImporter>& importer) {
    importer->SetMainWindow(QApplication::activeWindow());
    importer->Execute();
  };
  IntegrationsServices().RunLintockImporter = [runLine](const QString& fileName) {
    runLine(std::make_shared<TLintockImporter>(fileName));
  };
  IntegrationsServices().RunBoardImporter = [runLine](const QString& fileName, int32_t dentistID) {
    runLine(std::make_shared<TBoardImporter>(fileName, dentistID));
  };
  IntegrationsServices().RunAshlowImporter = [runLine](const QString& fileName, int32_t dentistID) {
    runLine(std::make_shared<TAshlowImporter>(fileName, dentistID));
  };
  IntegrationsServices().RunHollinsImporter = [runLine](const QString& fileName, int32_t dentistID) {
    runLine(std::make_shared<THollinsImporter>(fileName, dentistID));
  };
  IntegrationsServices().RunFerrandImporter = [runLine](const QString& fileName, int32_t dentistID) {
    runLine(std::make_shared<TFerrandImporter>(fileName, dentistID));
  };
  IntegrationsServices().RunVarleyImporter = [runLine](const QString& fileName) {
    runLine(std::make_shared<TVarleyImporter>(fileName));
  };
  IntegrationsServices().RunBrannockImporter = [runLine](const QString& fileName) {
    runLine(std::make_shared<TBrannockImporter>(fileName));
  };
  IntegrationsServices().RunQuenbyImporter = [runLine](const QString& fileName, int32_t dentistID,
                                                      int32_t hygienistID) {
    runLine(std::make_shared<TQuenbyImporter>(fileName, dentistID, hygienistID));
  };
  IntegrationsServices().RunWysdomImporter = [runLine](const QString& fileName) {
    runLine(std::make_shared<TWysdomImporter>(fileName));
  };
  IntegrationsServices().RunCordryImporter = [runLine](const QString& fileName) {
    runLine(std::make_shared<TCordryImporter>(fileName));
  };
  IntegrationsServices().RunClockworkImporter = [](const QString& fileName) {
    return TClockworkImporter(fileName).Execute();
  };

  // EDI > lost-course recovery and File > Special > "Test schedule item processing".
  RegisterDpdClaimsServices();
  // The EDI folder object; EDI > "EDI preferences..." and "Change EDI transmission serial number...".
  RegisterEdiSupport();
  RegisterEdiSettingsWindows();
  // The EDI processor's factory; EDI > "&Send && receive now" and "Process received files".
  RegisterEdiExchangeCommands();
  // The handlers of the DPD's answers: bulletins and codes, transmission results,
  // rejected claims, payment schedules.
  RegisterDpdHandlers();
  // The N3 e-mail transport of the EDI exchange.
  RegisterEdiEmailTransport();
  // EDI > the schedule chooser, "Schedule reconciliation" and the EDI preparation window.
  RegisterScheduleWindows();
  // File > Special: the eDental test request, the schedule request and fee-file checking.
  ClaimsServices().Probe = [] { eDentalServices()->Probe(); };
  ClaimsServices().RequestSchedule = [] {
    std::shared_ptr<IScheduleInfo> record;
    eDentalServices()->RequestSchedule(record);
  };
  ClaimsServices().StartCheckingFeeFiles = [] { eDentalServices()->StartCheckingFeeFiles(); };
  // The CHI patient search the eDental services make over their transport (both programs).
  RegistereDentalPatientSearchService();
  // The EDI exchange's test transport and eDental transport; EDI > the eDental
  // preparation window (opened instead of the EDIFACT one when the transport is eDental).
  RegisterEdiTestTransport();
  RegistereDentalEdiTransport();
  RegistereDentalPreparationWindow();

  // The EDI administration lists, the eDental windows and the treatment tab's
  // send-to-support form.
  RegisterMainCommand(QStringLiteral("BulletinsItemClick"), [](TMainForm& main) {
    TDpdBulletinForm form(&main);
    main.RunDialog(form);
  });
  RegisterMainCommand(QStringLiteral("RMUItemClick"), [](TMainForm& main) {
    TDpdRMUForm form(&main);
    main.RunDialog(form);
  });
  RegisterMainCommand(QStringLiteral("CurrentlyOpenTransmissions1Click"), [](TMainForm& main) {
    TEdiTransmissionsForm form(&main, true);
    main.RunDialog(form);
  });
  RegisterMainCommand(QStringLiteral("Alltransmissions1Click"), [](TMainForm& main) {
    TEdiTransmissionsForm form(&main, false);
    main.RunDialog(form);
  });
  ClaimsServices().OpenEDentalClaims = [](const std::function<void(int32_t, int32_t)>& openPatient) {
    TeDentalClaimsForm form(QApplication::activeWindow());
    form.SetOnClaimSelected(openPatient);
    form.exec();
  };
  ClaimsServices().OpenEDentalSchedules = [] { ShowFormModal<TeDentalSchedulesForm>(QApplication::activeWindow()); };
  ClaimsServices().OpenEDentalFeeScales = [] { ShowFormModal<TeDentalFeeScalesForm>(QApplication::activeWindow()); };
  SetSendToSupportFormMaker(&MakeSendToSupportForm);

  // The SMS menu: the preferences window, and the reminders of a day chosen in its dialog.
  IntegrationsServices().OpenSmsPreferences = [] { ShowFormModal<TSmsPreferencesForm>(); };
  IntegrationsServices().RunAppointmentReminders = [] { TAppointmentReminders().ChooseDayAndRun(); };

  // Help > "Check for updates...": the check window; its results are not used.
  IntegrationsServices().CheckForUpdates = [] {
    bool restartNeeded = false;
    CheckForUpdates(false, restartNeeded);
  };
}
