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

#include <QString>

#include <cstdint>
#include <functional>

// The claims layer: EDI and eDental windows, the response and schedule routines.
struct TClaimsServices {
  // The File menu's Special submenu.
  // IeDentalServices.Probe: sends the eDental test request.
  std::function<void()> Probe;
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
  // The File menu's Special submenu: the importers, each made, run and freed.
  // TPASOImporter2 over the export file.
  std::function<void(const QString& fileName)> RunPASOImporter;
  // TBoardImporter over the file, assigning the dentist (0: none).
  std::function<void(const QString& fileName, int32_t dentistID)> RunBoardImporter;
  // TQuenbyImporter over the file, assigning the dentist and the hygienist (0: none).
  std::function<void(const QString& fileName, int32_t dentistID, int32_t hygienistID)> RunQuenbyImporter;
};

// The process-wide tables (filled by the programs before the main window opens).
TClaimsServices& ClaimsServices();
TIntegrationsServices& IntegrationsServices();
