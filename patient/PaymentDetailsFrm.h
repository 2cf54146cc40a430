#pragma once
// "Payment Details": the dialog of one payment or refund: its date, type, the staff
// member it is allocated to, the amount (a refund typed as a positive amount and
// stored negative), the comments and the fee scale it was paid under.

#include "model/PaymentsUnit.h"
#include "ui/DateEdit.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TPaymentDetailsForm : public QDialog {
  Q_OBJECT
public:
  // Lists the ten payment types, the visible dentists then the visible hygienists,
  // and "None" followed by the practice's fee-scale names.
  explicit TPaymentDetailsForm(QWidget* parent = nullptr);

  const std::shared_ptr<IPayment>& Payment() const { return m_payment; }
  // A payment other than the one held is shown: its date, its staff member (none
  // chosen when not listed), its type, its amount as "%.2f" (a refund's negated), its
  // comments and its fee scale (none chosen beyond the names). Null lets go of the
  // payment and shows a new one's values. OK is enabled while a payment is held.
  void SetPayment(const std::shared_ptr<IPayment>& payment);

  // Nothing without a payment. An amount that is no number raises EConvertError and
  // nothing is stored; a negative refund: "Please enter the refund as a positive
  // amount", the focus on the amount, nothing stored. Else the payment gets the date,
  // the chosen member's ID (0 for none), the chosen type (kept when none is chosen),
  // the amount (negated for a refund), the comments and the chosen fee scale (0 for
  // none), and the dialog ends with OK.
  void OKButtonClick();

  QTabWidget* Pages() const { return m_pages; }
  TDateEdit* DatePicker() const { return m_datePicker; }
  QComboBox* PaymentTypeCombo() const { return m_typeCombo; }
  QComboBox* StaffCombo() const { return m_staffCombo; }
  QComboBox* FeeScaleCombo() const { return m_feeScaleCombo; }
  QLineEdit* AmountEdit() const { return m_amountEdit; }
  QLineEdit* CommentsEdit() const { return m_commentsEdit; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  void LoadPayment();

  std::shared_ptr<IPayment> m_payment;
  QTabWidget* m_pages;
  TDateEdit* m_datePicker;
  QComboBox* m_typeCombo;
  QComboBox* m_staffCombo;
  QComboBox* m_feeScaleCombo;
  QLineEdit* m_amountEdit;
  QLineEdit* m_commentsEdit;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
