#pragma once
// The patients of the ticked staff who owe money (closed or open balance), exported
// for the payments-due letter; each patient exported gets a due letter counted once a
// week at most.

#include "reports/StaffReportFrm.h"

class QRadioButton;

class TMoneyDueForm : public TStaffReportForm {
  Q_OBJECT
public:
  explicit TMoneyDueForm(QWidget* parent = nullptr);

  QString ItemWord(bool singular) const override;
  std::vector<int32_t> QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) override;
  void FillRow(int row, TReportRow& texts) override;
  void Export() override;

  // The balance kind; a change rebuilds.
  void SetClosedBalance(bool closed);
  bool ClosedBalance() const { return m_closedBalance; }

  QRadioButton* ClosedBalanceRadio() const { return m_closedRadio; }
  QRadioButton* OpenBalanceRadio() const { return m_openRadio; }

  // A due letter is counted when the last one is at least this many days old.
  static constexpr int DueLetterDays = 7;

private:
  QRadioButton* m_closedRadio = nullptr;
  QRadioButton* m_openRadio = nullptr;
  bool m_closedBalance = true;
};
