#pragma once
// The dialog in which the dentist or hygienist to whom imported data is assigned is
// chosen.

#include "model/decl/TarvisIntf.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

class TChooseStaffForm : public QDialog {
  Q_OBJECT
public:
  explicit TChooseStaffForm(QWidget* owner = nullptr);

  // Lists the visible members of the kinds (nothing when they are the kinds listed
  // last); nobody is chosen afterwards.
  void SetStaffKinds(TStaffTypes kinds);
  // The chosen member's ID; 0 when nobody is chosen.
  int32_t ChosenStaffID() const;

  QLabel* StaffLabel() const { return m_staffLabel; }
  QComboBox* StaffCombo() const { return m_staffCombo; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

private:
  QLabel* m_staffLabel;
  QComboBox* m_staffCombo;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
  TStaffTypes m_kinds;
};
