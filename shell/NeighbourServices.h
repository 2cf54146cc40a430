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
};

// The process-wide tables (filled by the programs before the main window opens).
TClaimsServices& ClaimsServices();
TIntegrationsServices& IntegrationsServices();
