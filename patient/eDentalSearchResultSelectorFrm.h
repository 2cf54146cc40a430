#pragma once
// "Select Which Values To Use": after a CHI search, the values the national index holds
// that differ from the page's, each with a tick box, and the patient's past treatments
// the search returned. The caller reads the ticked values after OK.

#include "platform/SysUtils.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;

class TeDentalSearchResultSelectorForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "Select Which Values To Use"

  explicit TeDentalSearchResultSelectorForm(QWidget* owner = nullptr);

  // Offers the search value when it is not empty and differs from the current value
  // (letter case ignored), ticked as asked. Every call takes the next field index,
  // whether it offers a row or not.
  void AddValue(const QString& caption, const QString& currentValue, bool checked, const QString& searchValue);
  // A row of the past treatments, dated "dd-MMM-yyyy".
  void AddTreatment(const QString& item, const QString& description, const QString& tooth, TDateTime date);
  // The rows offered, and the ticked ones.
  int ValueCount() const;
  int CheckedCount() const;
  // The i-th ticked row in list order: its field index and new value. EArvaleError
  // "Selected item index %d is out of bounds." past the ticked rows.
  void GetCheckedValue(int index, int& fieldIndex, QString& value) const;

  QTreeWidget* ValueList() const { return m_values; }
  QTreeWidget* TreatmentList() const { return m_treatments; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* SelectAllButton() const { return m_selectAllButton; }
  QPushButton* SelectNoneButton() const { return m_selectNoneButton; }

private:
  void checkAll(bool checked);
  void updateOK();

  QTreeWidget* m_values;
  QTreeWidget* m_treatments;
  QPushButton* m_okButton;
  QPushButton* m_selectAllButton;
  QPushButton* m_selectNoneButton;
  int m_fieldIndex = 0;
};
