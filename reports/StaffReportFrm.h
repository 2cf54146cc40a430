#pragma once
// A staff report whose rows are object IDs, queried per ticked staff member.

#include "reports/BaseStaffReportFrm.h"

#include <vector>

class TStaffReportForm : public TBaseStaffReportForm {
  Q_OBJECT
public:
  using TBaseStaffReportForm::TBaseStaffReportForm;

  int RowCount() override { return static_cast<int>(m_ids.size()); }
  void ClearRows() override { m_ids.clear(); }
  // The IDs of the member's rows from the From day to the end (23:59:59) of the To day.
  void AddStaffRows(int32_t staffID) override;
  // The object IDs of the member's rows in the period (none here).
  virtual std::vector<int32_t> QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to);

  const std::vector<int32_t>& IDs() const { return m_ids; }

protected:
  std::vector<int32_t> m_ids;
};
