#pragma once
// The patients of the ticked staff whose last visit lies in the period, exported for
// the not-recently-seen letter.

#include "reports/DatedPatientReportFrm.h"

class TNotRecentlySeenForm : public TDatedPatientReportForm {
  Q_OBJECT
public:
  explicit TNotRecentlySeenForm(QWidget* parent = nullptr);

  std::vector<int32_t> QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) override;
  // The patient, with its last visit as the date.
  void GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText) override;
  void Export() override;
};
