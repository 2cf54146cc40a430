#pragma once
// What the main window uses of the claims and the integrations layers, which sit above
// the shell: their windows, importers and reconciliation routines. The programs fill
// these tables in at start-up (apps/), so the shell never links those layers; tests
// fill them with recording fakes. An empty entry means the service is not part of this
// build: the menu command that needs it then says that it is not available in this
// version (TMainForm::NotAvailableText), never fails silently.
//
// One entry per operation the shell calls, named after the operation, taking and
// answering plain values (IDs, dates, file names), so that neither side needs the
// other's classes.

#include "platform/SysUtils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// The claims layer: EDI and eDental windows, the response and schedule routines.
struct TClaimsServices {
  // The main window's EDI, Reports and Manage menus.
  // The schedule dialog (staff ticks and a date range) under the caption given; false
  // on Cancel, else the ticked staff IDs and the first and last whole days.
  std::function<bool(const QString& caption, std::vector<int32_t>& staffIDs, TDateTime& from, TDateTime& to)>
      ChooseScheduleRange;
  // Raises EArvaleError when this computer does not exchange the practice's EDIFACT
  // files (the client program off the EDI computer); nothing otherwise.
  std::function<void()> EnsureEdiComputer;
  // The EDIFACT claims preparation window for the staff and dates, shown modally.
  std::function<void(const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to)> OpenEdiPreparation;
  // The eDental claims preparation window for the staff and dates, shown modally.
  std::function<void(const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to)> OpenEDentalPreparation;
  // Every course of the transmission still marked sent goes back to open.
  std::function<void(int32_t transmissionID)> ReopenLostCourses;
  // The open eDental claims window; a chosen claim calls openPatient (patient, course).
  std::function<void(const std::function<void(int32_t patientID, int32_t courseID)>& openPatient)>
      OpenEDentalClaims;
  // The eDental payment schedules window.
  std::function<void()> OpenEDentalSchedules;
  // The EDI preferences window.
  std::function<void()> OpenEdiPreferences;
  // The schedule reconciliation report for the staff and dates, shown modally.
  std::function<void(const std::vector<int32_t>& staffIDs, TDateTime from, TDateTime to)>
      OpenScheduleReconciliation;
  // The eDental NHS fee scales window.
  std::function<void()> OpenEDentalFeeScales;
  // The File menu's Special submenu.
  // IeDentalServices.Probe: sends the eDental test request.
  std::function<void()> Probe;
  // IeDentalServices.RequestSchedule: asks eDental for the current payment schedule.
  std::function<void()> RequestSchedule;
  // IeDentalServices.StartCheckingFeeFiles: asks eDental to start checking for fee files.
  std::function<void()> StartCheckingFeeFiles;
  // TChangeEdiSerialNoForm, shown modally.
  std::function<void()> ChangeEdiSerialNo;
  // TDpdUtils.LoadCourseByEdiRef: the patient and course with the EDI reference; false when none has it.
  std::function<bool(int32_t ediRef, int32_t& patientID, int32_t& courseID)> LoadCourseByEdiRef;
  // The schedule-item test: the course with the EDI reference made unreconciled and
  // acknowledged and stored, one test schedule item reconciled against it, and the
  // reconciliation's HTML report saved at the path.
  std::function<void(int32_t ediRef, const QString& reportPath)> TestScheduleItem;
};

// The integrations layer: importers, reminders, SMS preferences, the patient list
// export and the update check.
struct TIntegrationsServices {
  // The main window's SMS, Reports and Help menus.
  // Asks for the reminder day in its own window and sends that day's reminders.
  std::function<void()> RunAppointmentReminders;
  // The SMS preferences window.
  std::function<void()> OpenSmsPreferences;
  // The patient list export window.
  std::function<void()> OpenPatientList;
  // The program-update check with its own window; its results are not used.
  std::function<void()> CheckForUpdates;
  // The File menu's Special submenu: the importers, each made, run and freed.
  // TPASOImporter2 over the export file.
  std::function<void(const QString& fileName)> RunPASOImporter;
  // TBoardImporter over the file, assigning the dentist (0: none).
  std::function<void(const QString& fileName, int32_t dentistID)> RunBoardImporter;
  // TQuenbyImporter over the file, assigning the dentist and the hygienist (0: none).
  std::function<void(const QString& fileName, int32_t dentistID, int32_t hygienistID)> RunQuenbyImporter;
  // The hidden line importers over the file (and the dentist, 0: none).
  std::function<void(const QString& fileName)> RunLintockImporter;
  std::function<void(const QString& fileName, int32_t dentistID)> RunAshlowImporter;
  std::function<void(const QString& fileName, int32_t dentistID)> RunHollinsImporter;
  std::function<void(const QString& fileName, int32_t dentistID)> RunFerrandImporter;
  std::function<void(const QString& fileName)> RunVarleyImporter;
  std::function<void(const QString& fileName)> RunBrannockImporter;
  std::function<void(const QString& fileName)> RunWysdomImporter;
  std::function<void(const QString& fileName)> RunCordryImporter;
  // TClockworkImporter over the file; answers the number of patients stored.
  std::function<int32_t(const QString& fileName)> RunClockworkImporter;
};

// The process-wide tables (filled by the programs before the main window opens).
TClaimsServices& ClaimsServices();
TIntegrationsServices& IntegrationsServices();
