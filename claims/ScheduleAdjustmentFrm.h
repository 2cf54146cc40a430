#pragma once
// The "Schedule Adjustment" dialog: what the program expects for one course (the
// completed fee and patient charge) beside what the payment schedule shows, which the
// user types. OK is enabled while both typed values are numbers.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// An amount as typed: digits with an optional sign and "." decimals, whatever the
// locale; false for anything else (empty, "1,50", "abc", "1e400").
bool ParseScheduleAmount(const QString& text, double& value);

class TScheduleAdjustmentForm : public QDialog {
  Q_OBJECT
public:
  explicit TScheduleAdjustmentForm(QWidget* parent = nullptr);

  // The expected values into the panels and the values to show in the edits, all
  // as "%.2f".
  void SetValues(double authorised, double patient, double adjustedAuthorised, double adjustedPatient);
  // The typed values (valid while OK is enabled).
  double AuthorisedValue() const;
  double PatientValue() const;
  // The panels' values as shown.
  double AuthorisedShown() const;
  double PatientShown() const;

  QLabel* AuthorisedPanel() const { return m_authorisedPanel; }
  QLabel* PatientPanel() const { return m_patientPanel; }
  QLineEdit* AuthorisedEdit() const { return m_authorisedEdit; }
  QLineEdit* PatientEdit() const { return m_patientEdit; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  void updateOK();

  QLabel* m_authorisedPanel;
  QLabel* m_patientPanel;
  QLineEdit* m_authorisedEdit;
  QLineEdit* m_patientEdit;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
