#pragma once
// The shared routines that work on widgets: combo boxes, groups of controls, the
// error box that ends an operation, the file chooser, modal forms, the keyboard's
// modifier keys and the printer's copy count. The routines that need no window are in
// store/SharedRoutines.h.

#include <QString>
#include <QVariant>

#include <initializer_list>

class QComboBox;
class QGroupBox;
class QPrinter;
class QWidget;

// Items of a combo box carry their object as item data (Qt::UserRole).
// Selects the first item whose object equals `value`; no selection when none does.
void SelectComboItemByObject(QComboBox* combo, const QVariant& value);
// The object of the selected item; an invalid QVariant when nothing is selected.
QVariant GetComboSelectedObject(const QComboBox* combo);

// False when any of the controls' trimmed text is empty (line edits, combo boxes,
// text edits, and any control with a "text" property).
bool AllControlsHaveText(std::initializer_list<const QWidget*> controls);
// Enables or disables every control inside the container, however deeply nested;
// the container itself keeps its state.
void EnableControls(QWidget* container, bool enabled);
// The group box's caption in the window-text colour when enabled, in the disabled
// text colour when not; its controls are not affected.
void SetGroupBoxEnabledLook(QGroupBox* groupBox, bool enabled);

// Shows the message in an error box with an OK button (a full stop appended when it
// does not end with one), puts the focus on the control when one is given, and ends
// the current operation with the silent abort (EAbort). Nothing for an empty message.
void ShowErrorAndAbort(const QString& message, QWidget* control = nullptr);

// True while both Shift and Ctrl are held.
bool ShiftAndCtrlDown();

// Creates the form without an owner, shows it modally, frees it and answers its
// modal result.
template <typename Form, typename... Args>
int ShowFormModal(Args&&... args) {
  Form form(std::forward<Args>(args)...);
  return form.exec();
}

// Options of ChooseFile.
inline constexpr int cfAddAnyFileFilter = 1;  // add "Any file (*.*)|*.*" to the filter
inline constexpr int cfOnlyWhenFilesExist = 2;  // answer false at once when the folder
                                                // holds no file with the extension

// An open-file dialog titled `title` in `folder`, with `filter` in the class
// library's form ("Word documents (*.doc)|*.doc|..."), the current file preselected
// when it is in the folder, and `defaultExt` added to a name typed without one; the
// chosen file must exist. On a choice `fileName` becomes its path and the answer is
// true. File names are matched without regard to case.
bool ChooseFile(QString& fileName, const QString& folder, const QString& filter, int options,
                const QString& defaultExt, const QString& title);
// ChooseFile for Word documents ("doc"), then opens the chosen document with the
// desktop; true when the desktop accepted it.
bool ChooseAndOpenDocument(const QString& folder, QString& fileName, const QString& title);

// How many times a printout must be repeated to give the copies the printer is set
// to: 1 when the printer makes its copies itself (or one is asked for); otherwise the
// printer is set to one copy and the answer is the copy count. Both cases with more
// than one copy leave a line in the text log.
int PrintRepeatCount(QPrinter& printer);
