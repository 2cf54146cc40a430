#pragma once
// The patients of the ticked dentists whose NHS registration lapses in the period,
// exported for the due-to-lapse letter.

#include "reports/RawStaffReportFrm.h"

class TRawPropertyInfo;

class TDueToLapseForm : public TRawStaffReportForm {
  Q_OBJECT
public:
  explicit TDueToLapseForm(QWidget* parent = nullptr);

  TStaffTypes StaffKinds() const override;
  void QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime to) override;
  void RowsChanged() override;
  void FillRow(int row, TReportRow& texts) override;
  void Export() override;

private:
  TRawPropertyInfo* m_dentist = nullptr;
  TRawPropertyInfo* m_lapseDate = nullptr;
};
