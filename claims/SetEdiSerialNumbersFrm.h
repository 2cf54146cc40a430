#pragma once
// The "Set EDI Serial Numbers" window: the last EDI course, transmission and file
// numbers used, which its OK sets as the data server's running numbers.

#include "claims/EdiPreferencesEdit.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

class TSetEdiSerialNumbersForm : public QDialog {
  Q_OBJECT
public:
  TSetEdiSerialNumbersForm(const TEdiSerialNumbers& numbers, QWidget* parent = nullptr);

  // OK: the three numbers set, then the window closes with OK.
  void OKButtonClick();

  QSpinBox* LastCourseSpin() const { return m_lastCourse; }
  QSpinBox* LastTransmissionSpin() const { return m_lastTransmission; }
  QSpinBox* LastFileSpin() const { return m_lastFile; }
  QLabel* NoteLabel() const { return m_note; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  QSpinBox* m_lastCourse;
  QSpinBox* m_lastTransmission;
  QSpinBox* m_lastFile;
  QLabel* m_note;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
