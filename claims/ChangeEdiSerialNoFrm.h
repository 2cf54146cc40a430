#pragma once
// The "Change EDI Transmission Serial Number" window: every stored transmission with
// the first serial number is given the second (TDpdUtils::ChangeSerialNumber).

#include <QDialog>

class QPushButton;
class QSpinBox;

class TChangeEdiSerialNoForm : public QDialog {
  Q_OBJECT
public:
  explicit TChangeEdiSerialNoForm(QWidget* parent = nullptr);

  // OK: the transmissions renumbered, then the window closes with OK. When none has
  // the first number the error is raised, nothing is stored and the window stays.
  void OKButtonClick();

  QSpinBox* FromSpin() const { return m_from; }
  QSpinBox* ToSpin() const { return m_to; }
  QPushButton* OKButton() const { return m_okButton; }

private:
  QSpinBox* m_from;
  QSpinBox* m_to;
  QPushButton* m_okButton;
};
