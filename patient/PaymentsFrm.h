#pragma once
// The "Payments" page of the dental patient window: the patient's payments and
// refunds in a list whose rows are read when shown, the money the patient has paid,
// owes (or is in credit by) and brought from before, "&Add..." for a payment or
// refund through "Payment Details", "Change..." for the opening balance, and a
// receipt printed for the chosen payment. Nothing is saved here: the window's OK
// saves the patient with its payments.

#include "patient/DentalTabReg.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeView;
class TDentalPatientObserver;

// The list's rows: as many as it was told, each row's cells asked of the page when
// the row is drawn.
class TPaymentsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  using TRowText = std::function<QStringList(int row)>;
  TPaymentsModel(TRowText rowText, QObject* parent);

  // The row count set to 0, then to `count`.
  void SetRowCount(int count);
  // One row more at the end.
  void AddRow();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  TRowText m_rowText;
  int m_count = 0;
};

class TPaymentsForm : public TDentalPatientTabForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Payments"

  TPaymentsForm(QWidget* owner, QWidget* parentControl);
  ~TPaymentsForm() override;

  // Runs the page's dialogs modally (QDialog::exec unless a test sets another).
  std::function<int(QDialog& dialog)> RunDialog;

  // The row's cells: "Date", "Payment Method", "Allocated to", "Amount", "Fee Scale",
  // "Comments". A date of 0 shows empty, a type beyond the ten names empty, staff 0
  // "Unallocated" and a member not in the staff list "*" with the ID, a fee scale of
  // 0 empty and one beyond the practice's names "<no fee scale %d>".
  QStringList ListViewData(int row) const;
  // A payment (the container made and linked when the patient has none) allocated to
  // the patient's dentist, through "Payment Details". OK: one row more, the totals
  // refreshed, and a receipt offered; Cancel: the payment deleted again.
  void AddButtonClick();
  // The receipt of the selected payment; nothing without a selected row.
  void PrintReceiptBtnClick();
  // The opening balance through "Set Opening Balance"; OK stores it on the patient
  // and brings the balances up to date.
  void OpeningBalanceBtnClick();

  const QStringList& FeeScaleNames() const { return m_feeScaleNames; }
  TPaymentsModel& Rows() const { return *m_model; }
  QTreeView* ListView() const { return m_list; }
  QLabel* TotalPaidLabel() const { return m_totalPaid; }
  QLabel* BalancePanel() const { return m_balance; }
  QLabel* ClosedPanel() const { return m_closed; }
  QLabel* OpeningBalanceLabel() const { return m_openingBalance; }
  QPushButton* AddButton() const { return m_addButton; }
  QPushButton* ChangeButton() const { return m_changeButton; }
  QToolButton* PrintReceiptButton() const { return m_printReceiptButton; }

protected:
  // The patient observer moved to the new patient, the list refilled and the totals
  // refreshed.
  void PatientChanged() override;

public:
  // The patient's payments (or the patient, with its balance): the list and the
  // totals shown afresh.
  void StoredObjectChanged(int32_t id) override;

private:
  std::shared_ptr<IPayments> Payments() const;
  void RefillList();
  // With payments: "Total Paid" and the patient's balances worked out again; then
  // the three money displays.
  void RefreshTotals();
  void RefreshBalances();
  void PrintReceiptFor(const IPayment& payment);

  QStringList m_feeScaleNames;
  std::shared_ptr<TDentalPatientObserver> m_patientObserver;
  TPaymentsModel* m_model;
  QTreeView* m_list;
  QLabel* m_totalPaid;
  QLabel* m_balance;
  QLabel* m_closed;
  QLabel* m_openingBalance;
  QPushButton* m_addButton;
  QPushButton* m_changeButton;
  QToolButton* m_printReceiptButton;
};

// Registers the page into the tabs under its caption.
void RegisterPaymentsTab(IPatientTabs& tabs);
