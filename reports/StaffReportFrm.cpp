/*
 * Appends a staff member's queried object IDs to the shared list, taking the To day to 23:59:59.
 */
#include "reports/StaffReportFrm.h"

void TStaffReportForm::AddStaffRows(int32_t staffID) {
  const std::vector<int32_t> ids = QueryPatientIDs(staffID, From(), To() + EncodeTime(23, 59, 59, 0));
  m_ids.insert(m_ids.end(), ids.begin(), ids.end());
}

std::vector<int32_t> TStaffReportForm::QueryPatientIDs(int32_t, TDateTime, TDateTime) { return {}; }
