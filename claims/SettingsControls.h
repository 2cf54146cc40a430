#pragma once
// The controls the EDI settings windows are built of: named edits and spin edits, and
// a caption beside its field whose accelerator moves the focus to it.

#include <QString>

#include <limits>

class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

// The range of a spin edit without limits.
inline constexpr int NoLowerLimit = std::numeric_limits<int>::min();
inline constexpr int NoUpperLimit = std::numeric_limits<int>::max();

QLineEdit* NewSettingsEdit(const char* objectName);
// Starts at 0 when the range holds it, else at its minimum.
QSpinBox* NewSettingsSpin(const char* objectName, int minimum, int maximum);
// The caption (with its "&" accelerator) in the first column of a new row and the
// field in the second; the caption's buddy is the field. Answers the caption.
QLabel* AddSettingsRow(QGridLayout& grid, const QString& caption, QWidget* field);
