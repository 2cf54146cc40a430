#pragma once
// A staff report of patients, each shown with a date: staff, date, name, date of
// birth and the three telephone numbers.

#include "reports/StaffReportFrm.h"

class IPatient;

class TDatedPatientReportForm : public TStaffReportForm {
  Q_OBJECT
public:
  explicit TDatedPatientReportForm(QWidget* parent = nullptr);

  // The patient of the ID (null when it is not stored or not a patient) and the date
  // shown beside it (empty here).
  virtual void GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText);
  // The staff member's initials, the date, the name, the date of birth and the
  // telephones; "No patient %d" alone for a patient no longer stored.
  void FillRow(int row, TReportRow& texts) override;
};
