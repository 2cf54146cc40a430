#pragma once
// The dialog of a new fee scale: its date, and the stored scale whose lines it starts
// with ("None": one empty line).

#include "platform/SysUtils.h"
#include "ui/DateEdit.h"

#include <QDialog>

#include <memory>

class IFeeScale2;
class QComboBox;
class QPushButton;
class TFeeScaleEntries;

class TNewFeeScaleForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int DesignWidth = 268;
  static constexpr int DesignHeight = 92;

  // The "Based on" list shows the entries' dates, then "None" (chosen at first).
  explicit TNewFeeScaleForm(TFeeScaleEntries& entries, QWidget* owner = nullptr);

  TDateTime GetDate() const;
  void SetDate(TDateTime date);
  // The scale chosen under "Based on"; null for "None".
  std::shared_ptr<IFeeScale2> BasedOn() const;

  TDateEdit* DateEdit() const { return m_dateEdit; }
  QComboBox* BasedOnCombo() const { return m_basedOn; }
  QPushButton* OKButton() const { return m_okButton; }

private:
  TFeeScaleEntries& m_entries;
  TDateEdit* m_dateEdit;
  QComboBox* m_basedOn;
  QPushButton* m_okButton;
};
