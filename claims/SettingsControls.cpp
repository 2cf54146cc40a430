/*
 * Helpers that make labelled input fields; the edit, spin and label are created without a parent,
 * and pass to the window's ownership once the grid holding them is installed on it.
 */
#include "claims/SettingsControls.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

QLineEdit* NewSettingsEdit(const char* objectName) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QLatin1String(objectName));
  return edit;
}

QSpinBox* NewSettingsSpin(const char* objectName, int minimum, int maximum) {
  auto* spin = new QSpinBox;
  spin->setObjectName(QLatin1String(objectName));
  spin->setRange(minimum, maximum);
  // A range of 5 to 10 starts at 5, one of -3 to 3 at 0.
  spin->setValue(minimum <= 0 && 0 <= maximum ? 0 : minimum);
  return spin;
}

QLabel* AddSettingsRow(QGridLayout& grid, const QString& caption, QWidget* field) {
  auto* label = new QLabel(caption);
  label->setBuddy(field);
  const int row = grid.rowCount();
  // A new grid answers one row although it has none.
  const int at = grid.count() == 0 ? 0 : row;
  grid.addWidget(label, at, 0);
  grid.addWidget(field, at, 1);
  return label;
}
