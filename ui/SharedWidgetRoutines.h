#pragma once
// The shared routines that work on widgets: combo boxes, groups of controls, the
// error box that ends an operation, the file chooser, modal forms and their place on
// the screen, the keyboard's modifier keys and the printer's copy count. The routines that need no window are in
// platform/SharedRoutines.h, platform/TextLog.h and model/PracticeRoutines.h.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>

class QComboBox;
class QGroupBox;
class QLabel;
class QPrinter;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TCategory;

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

// What the user may have changed in the input widgets under the root (line and text
// edits, combo boxes, checkable buttons, spin and date boxes), one entry each in child
// order: two lists differ when an edit was made between them.
QStringList InputValues(const QWidget* root);
// The group box's caption in the window-text colour when enabled, in the disabled
// text colour when not; its controls are not affected.
void SetGroupBoxEnabledLook(QGroupBox* groupBox, bool enabled);

// Shows the message in an error box with an OK button (a full stop appended when it
// does not end with one), puts the focus on the control when one is given, and ends
// the current operation with the silent abort (EAbort). Nothing for an empty message.
void ShowErrorAndAbort(const QString& message, QWidget* control = nullptr);

// Shows the amount as money text on the panel (TeDentalUtils::MoneyText), on the
// background of the text's colour (red when money is due, green when not), in white.
void ShowMoney(QLabel* panel, double amount);

// True while both Shift and Ctrl are held.
bool ShiftAndCtrlDown();

// Moves the form so that its frame stands in the middle of its screen's available area
// (the primary screen's when it has none yet); forms call it when they are shown.
void CenterOnScreen(QWidget* form);

// A stored name (a category, a staff member) as a menu item's text: elided past
// NameWidthLimit of the menus' font (ui/NameControls.h), so that a long name does not
// widen its menu past the screen, and each "&" doubled, so that it shows as itself
// instead of marking the next letter as the accelerator.
QString MenuItemText(const QString& name);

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

// A filter in the class library's form ("Word documents (*.doc)|*.doc|Any file
// (*.*)|*.*") as Qt's name filters ("Word documents (*.doc)", "Any file (*.*)").
QStringList FileDialogNameFilters(const QString& filter);
// An open-file dialog titled `title` in `folder`, with `filter` in the class
// library's form ("Word documents (*.doc)|*.doc|..."), the current file preselected
// when it is in the folder, and `defaultExt` added to a name typed without one; the
// chosen file must exist. On a choice `fileName` becomes its path and the answer is
// true. File names are matched without regard to case.
bool ChooseFile(QString& fileName, const QString& folder, const QString& filter, int options,
                const QString& defaultExt, const QString& title);
// A save-file dialog titled `title`, with `filter` in the class library's form and
// `defaultExt` added to a name typed without one; `fileName` given is preselected.
// With overwritePrompt the dialog asks before it accepts a file that exists. On a
// choice `fileName` becomes its path and the answer is true.
bool ChooseSaveFile(QWidget* parent, QString& fileName, const QString& filter, const QString& defaultExt,
                    const QString& title, bool overwritePrompt);
// ChooseFile for Word documents ("doc"), then opens the chosen document with the
// desktop; true when the desktop accepted it.
bool ChooseAndOpenDocument(const QString& folder, QString& fileName, const QString& title);

// Colour swatches of the staff pickers, 16 by 12 each: three hatched in the button
// face (the groups: all, dentists, hygienists), then one in each visible dentist's
// and hygienist's colour, in the order IStaff.ListStaff gives them.
class IStaff;
class QPixmap;
inline constexpr int StaffSwatchWidth = 16;
inline constexpr int StaffSwatchHeight = 12;
QList<QPixmap> CreateStaffColourImageList(const IStaff& staff);

// How many times a printout must be repeated to give the copies the printer is set
// to: 1 when the printer makes its copies itself (or one is asked for); otherwise the
// printer is set to one copy and the answer is the copy count. Both cases with more
// than one copy leave a line in the text log.
int PrintRepeatCount(QPrinter& printer);

// What PrintRepeatCount reads of a printer and sets on it.
struct TPrinterCopies {
  QString name;  // the printer's name; empty or not in the list: unknown
  int copies = 1;
  bool supportsCopies = false;
};
// PrintRepeatCount over a printer's copy settings and the names of the installed
// printers; sets `copies` to 1 when the printout must be repeated.
int PrintRepeatCount(TPrinterCopies& printer, const QStringList& printerNames);

// ---------------------------------------------------------------------------------
// Category trees

// "%s (%d)" with the category's text and number.
QString FormatNameWithNumber(const TCategory& category);

// Adds the node of a category under a parent node (at the top of the tree when the
// parent is nullptr) and answers it.
using TCategoryNodeAdder =
    std::function<QTreeWidgetItem*(QTreeWidget& tree, QTreeWidgetItem* parent, TCategory& category)>;

struct TDefaultView {
  // A node captioned by FormatNameWithNumber that carries the category
  // (CategoryOfNode gives it back).
  static QTreeWidgetItem* AddNode(QTreeWidget& tree, QTreeWidgetItem* parent, TCategory& category);
};

// The category a node made by TDefaultView carries; nullptr for any other node.
TCategory* CategoryOfNode(const QTreeWidgetItem* node);

// Fills the tree with the category and, below it and in order, its sub-categories,
// each through the node adder (TDefaultView's when none is given). Without a parent
// node the tree is emptied first. With visibleOnly an invisible category is left out
// together with everything below it. When a sub-category cannot be added, the node
// just made is removed again and the error passes on.
void FillTreeView(QTreeWidget& tree, TCategory& category, bool visibleOnly,
                  const TCategoryNodeAdder& adder = {}, QTreeWidgetItem* parent = nullptr);
