#pragma once
// The "Schedule Reconciliation" window: the completed courses of the chosen dentists
// not yet reconciled, completed in the range, by patient surname, forename and
// completion day; the user ticks the courses the payment schedule paid and adjusts
// the amounts where it differs; closing stores them. TScheduleReconciliation is the
// window's behaviour, TScheduleReconciliationForm shows it.

#include "claims/ScheduleRows.h"

#include <QDialog>

class QAction;
class TScheduleListView;

class TScheduleReconciliation : public TScheduleRows {
public:
  // Changes made between BeginUpdate and the last EndUpdate refresh once, at the end.
  void BeginUpdate();
  void EndUpdate();
  void SetStaff(const std::vector<int32_t>& staffIDs);
  void SetFromDate(TDateTime date);
  void SetToDate(TDateTime date);
  void Refresh();
  // Called after each refresh.
  std::function<void()> OnRefreshed;

  bool Changed(TScheduleRow& row) const override;
  // The CSV lines: "Disputed" and the nine columns, then one line per row.
  QStringList ExportLines();
  // "Schedule to dd-mmm-yyyy.csv" (the to date) in the Schedules folder; the path.
  QString Export();
  // Every changed row stored: the schedule adjustment and the Reconciled flag on the
  // course as stored now, the patient's balance, the patient and then the container
  // saved with notification in one update bracket. A row whose course is gone is left
  // alone; so is one whose course was reconciled elsewhere since it was listed (its
  // payment is in), and a warning names those.
  void Store();

protected:
  bool LessThan(TScheduleRow& a, TScheduleRow& b) const override;

private:
  void askRefresh();
  // "Name (code), completed on dd-mmm-yyyy".
  static QString RowDescription(TScheduleRow& row);
  std::vector<int32_t> m_staffIDs;
  TDateTime m_from = 0;
  TDateTime m_to = 0;
  int m_updateDepth = 0;
  bool m_refreshPending = false;
};

class TScheduleReconciliationForm : public QDialog {
  Q_OBJECT
public:
  explicit TScheduleReconciliationForm(QWidget* parent = nullptr);
  ~TScheduleReconciliationForm() override;

  TScheduleReconciliation& Reconciliation() { return m_reconciliation; }
  void BeginUpdate() { m_reconciliation.BeginUpdate(); }
  void EndUpdate() { m_reconciliation.EndUpdate(); }
  void SetStaff(const std::vector<int32_t>& staffIDs) { m_reconciliation.SetStaff(staffIDs); }
  void SetFromDate(TDateTime date) { m_reconciliation.SetFromDate(date); }
  void SetToDate(TDateTime date) { m_reconciliation.SetToDate(date); }

  TScheduleListView* ListView() const { return m_list; }
  QAction* PrintAction() const { return m_print; }
  QAction* AdjustAction() const { return m_adjust; }
  QAction* CheckAllAction() const { return m_checkAll; }
  QAction* UncheckAllAction() const { return m_uncheckAll; }
  // The close question and, on Yes, storing; false keeps the window open.
  bool CloseQuery();

protected:
  // Escape and the close box ask the close question first.
  void reject() override;

private:
  TScheduleReconciliation m_reconciliation;
  TScheduleListView* m_list;
  QAction* m_print;
  QAction* m_adjust;
  QAction* m_checkAll;
  QAction* m_uncheckAll;
};
