/*
 * Gathers the rows of several staff members in one result, with one query per member, and calls
 * RowsChanged after each change so that subclasses can bind to it.
 */
#include "reports/RawStaffReportFrm.h"

#include "store/DataObjects.h"

int TRawStaffReportForm::RowCount() { return m_rows ? m_rows->GetCount() : 0; }

void TRawStaffReportForm::ClearRows() {
  m_rows.reset();
  RowsChanged();
}

void TRawStaffReportForm::AddStaffRows(int32_t staffID) {
  std::shared_ptr<IRawKeyData> rows;
  QueryRows(staffID, rows, From(), To() + EncodeTime(23, 59, 59, 0));
  if (!rows) return;
  if (!m_rows) {
    m_rows = rows;
  } else {
    // Asked for from the second result on, so a report on one member also works with a result that
    // cannot merge.
    auto mergeable = std::dynamic_pointer_cast<IMergeableRawKeyData>(m_rows);
    if (!mergeable) throw EArvaleError(QStringLiteral("The report's rows cannot take another member's rows"));
    mergeable->Merge(rows);
  }
  // The readers are bound again: the rows may have moved in memory.
  RowsChanged();
}

void TRawStaffReportForm::RowsChanged() {}
