#pragma once
// A staff report whose rows are one key query's result: the first ticked member's
// result, with every later member's rows appended to it.

#include "reports/BaseStaffReportFrm.h"

class IRawKeyData;

class TRawStaffReportForm : public TBaseStaffReportForm {
  Q_OBJECT
public:
  using TBaseStaffReportForm::TBaseStaffReportForm;

  int RowCount() override;
  void ClearRows() override;
  void AddStaffRows(int32_t staffID) override;
  // Run whenever the result is replaced or dropped.
  virtual void RowsChanged();
  // The member's rows in the period (To at 23:59:59); null for none.
  virtual void QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime to) = 0;

  const std::shared_ptr<IRawKeyData>& ResultRows() const { return m_rows; }

private:
  std::shared_ptr<IRawKeyData> m_rows;
};
