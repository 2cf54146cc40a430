#pragma once
// "Set Opening Balance": the balance a patient brings from before, typed as a
// positive amount with the choice whether the patient owes it or is in credit by it.

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

class TOpeningBalanceForm : public QDialog {
  Q_OBJECT
public:
  explicit TOpeningBalanceForm(QWidget* parent = nullptr);

  // Above 0 "Patient owes above amount" with the value, otherwise "Patient in credit
  // by above amount" with the value negated; as "%.2f".
  void SetBalance(double value);
  // The signed value typed: negative when in credit. The trimmed text that is no
  // number raises EConvertError; a negative number raises EArvaleError.
  double Balance() const;

  // OK: the balance is read (its error leaves the dialog open), the dialog ends with OK.
  void OKActionExecute();
  // OK is enabled while the trimmed text is not empty.
  void OKActionUpdate();
  // The amount in red while the patient owes it, in green otherwise.
  void RadioClick();

  QRadioButton* OwesRadio() const { return m_owesRadio; }
  QRadioButton* CreditRadio() const { return m_creditRadio; }
  QLineEdit* BalanceEdit() const { return m_balanceEdit; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  QRadioButton* m_owesRadio;
  QRadioButton* m_creditRadio;
  QLineEdit* m_balanceEdit;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
