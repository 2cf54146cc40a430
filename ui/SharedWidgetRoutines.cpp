/*
 * Helpers that windows share, mostly independent of each other: reading and setting controls, file
 * choosers, repeated printing, category trees and staff colours. The file choosers change the
 * caller's file name only when the user accepts. Tree nodes carry plain pointers to their
 * categories, so the categories must outlive the nodes. The printing helper both answers a repeat
 * count and changes the printer's copy count, and the caller has to honour both.
 */
#include "ui/SharedWidgetRoutines.h"

#include "model/decl/TarvisIntf.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "platform/SharedRoutines.h"
#include "platform/TextLog.h"
#include "ui/NameControls.h"
#include "ui/WindowsColors.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QTextEdit>
#include <QTreeWidget>

void SelectComboItemByObject(QComboBox* combo, const QVariant& value) {
  // The first match wins. An invalid value equals the data of an item that has none, so it clears
  // the selection only if all items carry data.
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemData(i) == value) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  combo->setCurrentIndex(-1);
}

QVariant GetComboSelectedObject(const QComboBox* combo) {
  const int index = combo->currentIndex();
  // An invalid value can mean that nothing is selected or that the selected item has no data.
  return index < 0 ? QVariant() : combo->itemData(index);
}

static QString controlText(const QWidget* control) {
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control)) return plain->toPlainText();
  if (const auto* rich = qobject_cast<const QTextEdit*>(control)) return rich->toPlainText();
  // Line edits, labels and buttons have a "text" property; a control without one reads as empty.
  return control->property("text").toString();
}

// Text of spaces alone counts as missing. An empty list of controls answers true.
bool AllControlsHaveText(std::initializer_list<const QWidget*> controls) {
  for (const QWidget* control : controls)
    if (controlText(control).trimmed().isEmpty()) return false;
  return true;
}

// Collects the state of the inputs below the root, at any depth, as plain strings. No control
// names are stored, so two results can be compared only while the window has the same controls in
// the same order.
QStringList InputValues(const QWidget* root) {
  QStringList values;
  if (!root) return values;
  for (const QWidget* widget : root->findChildren<const QWidget*>()) {
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
      values << spin->text();
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
      // A spin box's or an editable combo box's own edit is read through its owner.
      if (!qobject_cast<const QAbstractSpinBox*>(edit->parentWidget()) &&
          !qobject_cast<const QComboBox*>(edit->parentWidget()))
        values << edit->text();
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
      values << plain->toPlainText();
    } else if (const auto* text = qobject_cast<const QTextEdit*>(widget)) {
      if (!text->isReadOnly()) values << text->toPlainText();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      // The index is kept with the text, as in "2:Smith", because two entries may read the same
      // and an editable box may hold text that is not in its list.
      values << QString::number(combo->currentIndex()) + u':' + combo->currentText();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      // A plain push button has no state to record.
      if (button->isCheckable()) values << (button->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
  }
  return values;
}

void EnableControls(QWidget* container, bool enabled) {
  // Reaches descendants at any depth but not the container itself. Enabling also turns on controls
  // that had been disabled one by one, so set those again afterwards.
  for (QWidget* child : container->findChildren<QWidget*>()) child->setEnabled(enabled);
}

void SetGroupBoxEnabledLook(QGroupBox* groupBox, bool enabled) {
  const QPalette palette = groupBox->palette();
  // The colour comes from the palette group that was asked for, not from the box's real state,
  // since the box itself is neither enabled nor disabled here.
  const QColor colour = enabled ? palette.color(QPalette::Active, QPalette::WindowText)
                                : palette.color(QPalette::Disabled, QPalette::WindowText);
  // Only the caption: a palette change would pass on to the controls inside.
  groupBox->setStyleSheet(QStringLiteral("QGroupBox::title { color: %1; }").arg(colour.name()));
}

void ShowErrorAndAbort(const QString& message, QWidget* control) {
  // An empty message means there is nothing to report, and the caller carries on.
  if (message.isEmpty()) return;
  // "Name is missing" gets a full stop; a message that ends with one does not get a second.
  const QString text = message.endsWith(u'.') ? message : message + u'.';
  UserInteraction::messageBox(text, QString(), MessageKind::Error, MessageButton::Ok);
  if (control) control->setFocus();
  Abort();
}

void ShowMoney(QLabel* panel, double amount) {
  std::uint32_t color = 0;
  QString text;
  // Fills in both the colour and the text from the amount.
  TeDentalUtils::MoneyText(amount, color, text);
  panel->setText(text);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, ColorToQColor(color));
  // White reads on both the red and the green; the window's dark text does not.
  palette.setColor(QPalette::WindowText, Qt::white);
  panel->setPalette(palette);
  // A window that fills in the button colour hands its role down to its panels.
  panel->setBackgroundRole(QPalette::Window);
  panel->setForegroundRole(QPalette::WindowText);
  // A label does not paint its background by itself; without this the colour would not show.
  panel->setAutoFillBackground(true);
}

bool ShiftAndCtrlDown() {
  const ModifierKeys keys = UserInteraction::current()->HeldModifierKeys();
  // Other keys held at the same time, such as Alt, do not matter.
  return keys.testFlag(ModifierKey::Shift) && keys.testFlag(ModifierKey::Ctrl);
}

void CenterOnScreen(QWidget* form) {
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame includes the title bar where there is one, and move() places the frame's corner, so
  // the window is centred as a whole. The available area leaves out task bars.
  QRect frame = form->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  form->move(frame.topLeft());
}

QStringList FileDialogNameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // The patterns go in parentheses at the end; drop any the description shows.
    if (description.endsWith(u')')) {
      // Only the last parentheses go: "Letters (old) (*.doc)|*.doc;*.rtf" becomes "Letters (old)
      // (*.doc *.rtf)".
      const qsizetype open = description.lastIndexOf(u'(');
      if (open >= 0) description = description.left(open).trimmed();
    }
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(u';', u' ');
    // The two-argument arg fills both places at once, so a "%2" within the description stays as it
    // is.
    filters << QStringLiteral("%1 (%2)").arg(description, patterns);
  }
  return filters;
}

namespace {

// The file of that name in the folder, found without regard to case; empty if none.
QString findInFolder(const QString& folder, const QString& name) {
  if (name.isEmpty()) return QString();
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
  return QString();
}

}  // namespace

bool ChooseFile(QString& fileName, const QString& folder, const QString& filter, int options,
                const QString& defaultExt, const QString& title) {
  const QString dir = QString(folder).replace(u'\\', u'/');
  if (options & cfOnlyWhenFilesExist) {
    const QString pattern = Format(u"%s*.%s", {dir.endsWith(u'/') || dir.isEmpty() ? dir : dir + u'/',
                                                defaultExt.isEmpty() ? QStringLiteral("*") : defaultExt});
    if (!FileMatchExists(pattern)) return false;
  }
  QString fullFilter = filter;
  if (options & cfAddAnyFileFilter) {
    // The added filter needs a separator unless the text is empty or already ends with one.
    if (!fullFilter.isEmpty() && !fullFilter.endsWith(u'|')) fullFilter += u'|';
    fullFilter += QStringLiteral("Any file (*.*)|*.*");
  }

  QFileDialog dialog(QApplication::activeWindow(), title, dir);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = FileDialogNameFilters(fullFilter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!defaultExt.isEmpty()) dialog.setDefaultSuffix(defaultExt);
  // Only the name part of fileName is used, and it is preselected only if this folder has such a
  // file.
  const QString current = findInFolder(dir, QFileInfo(QString(fileName).replace(u'\\', u'/')).fileName());
  if (!current.isEmpty()) dialog.selectFile(current);

  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().first();
  return true;
}

bool ChooseSaveFile(QWidget* parent, QString& fileName, const QString& filter, const QString& defaultExt,
                    const QString& title, bool overwritePrompt) {
  QFileDialog dialog(parent, title);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !overwritePrompt);
  const QStringList filters = FileDialogNameFilters(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!defaultExt.isEmpty()) dialog.setDefaultSuffix(defaultExt);
  // The proposed name keeps its path and need not exist yet, unlike in ChooseFile.
  if (!fileName.isEmpty()) dialog.selectFile(QString(fileName).replace(u'\\', u'/'));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().first();
  return true;
}

bool ChooseAndOpenDocument(const QString& folder, QString& fileName, const QString& title) {
  if (!ChooseFile(fileName, folder, QStringLiteral("Word documents (*.doc)|*.doc"),
                  cfAddAnyFileFilter | cfOnlyWhenFilesExist, QStringLiteral("doc"), title))
    return false;
  // False can also mean that the chosen file did not open; fileName has changed by then.
  return ShellOpen::open(fileName);
}

// Answers how many times the caller has to print the whole document. With 3 copies, a printer that
// makes copies itself keeps its count of 3 and the answer is 1; another gets a count of 1 and the
// answer is 3.
int PrintRepeatCount(TPrinterCopies& printer, const QStringList& printerNames) {
  if (printer.copies <= 1) return 1;
  // Used only to name the printer in the log; one that is not in the list appears with index -1.
  const int index = printer.name.isEmpty() ? -1 : static_cast<int>(printerNames.indexOf(printer.name));
  const QString name = index >= 0 ? printerNames[index] : Format(u"<Unknown printer - index=%d>", {index});
  const int copies = printer.copies;
  if (printer.supportsCopies) {
    WriteAppLogFormat(u"Printer %s supports multiple copies - printing once for %d copies", {name, copies});
    return 1;
  }
  // Without this a printer that did act on the count would multiply it by the repeats.
  printer.copies = 1;
  WriteAppLogFormat(u"Printer %s does not support multiple copies - repeating printout %d times", {name, copies});
  return copies;
}

int PrintRepeatCount(QPrinter& printer) {
  TPrinterCopies copies{printer.printerName(), printer.copyCount(), printer.supportsMultipleCopies()};
  const int repeat = PrintRepeatCount(copies, QPrinterInfo::availablePrinterNames());
  // The count stays at 1 after printing, so set it again before using the same printer for another
  // job.
  if (copies.copies != printer.copyCount()) printer.setCopyCount(copies.copies);
  return repeat;
}

// ---------------------------------------------------------------------------------
// Category trees

QString FormatNameWithNumber(const TCategory& category) {
  return Format(u"%s (%d)", {category.Text, category.ID});
}

namespace {

void addCategory(QTreeWidget& tree, QTreeWidgetItem* parent, TCategory& category,
                 bool visibleOnly, const TCategoryNodeAdder& adder) {
  // Leaves out the whole branch, including visible children of a hidden category.
  if (visibleOnly && !category.Visible) return;
  QTreeWidgetItem* node = adder(tree, parent, category);
  try {
    for (int i = 0; i < category.ChildCount(); ++i)
      addCategory(tree, node, *category.GetChild(i), visibleOnly, adder);
  } catch (...) {
    // Deleting a node also deletes the nodes below it. As the exception passes up, each level
    // removes its own node, so no half-filled branch remains.
    delete node;  // also takes it out of the tree
    throw;
  }
}

}  // namespace

QTreeWidgetItem* TDefaultView::AddNode(QTreeWidget& tree, QTreeWidgetItem* parent,
                                       TCategory& category) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
  node->setText(0, FormatNameWithNumber(category));
  // CategoryOfNode reads this same role and type back; another adder has to store the pointer in
  // the same way for it to work.
  node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(&category)));
  return node;
}

TCategory* CategoryOfNode(const QTreeWidgetItem* node) {
  return node ? static_cast<TCategory*>(node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void FillTreeView(QTreeWidget& tree, TCategory& category, bool visibleOnly,
                  const TCategoryNodeAdder& adder, QTreeWidgetItem* parent) {
  // The earlier state is restored at the end, so a caller that had already turned updates off
  // finds them still off.
  const bool updates = tree.updatesEnabled();
  tree.setUpdatesEnabled(false);
  try {
    // With a parent given, the branch is added to what the tree holds. Without one the old content
    // goes first and does not come back if filling fails.
    if (!parent) tree.clear();
    addCategory(tree, parent, category, visibleOnly, adder ? adder : TCategoryNodeAdder(&TDefaultView::AddNode));
  } catch (...) {
    tree.setUpdatesEnabled(updates);
    throw;
  }
  tree.setUpdatesEnabled(updates);
}

// ---------------------------------------------------------------------------------
// Staff colour swatches

QList<QPixmap> CreateStaffColourImageList(const IStaff& staff) {
  const auto swatch = [](const QBrush& brush) {
    QPixmap pixmap(StaffSwatchWidth, StaffSwatchHeight);
    // The hatched brush paints only its lines, so the base colour shows between them.
    pixmap.fill(QApplication::palette().color(QPalette::Base));
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), brush);
    painter.setPen(Qt::black);
    // A one-pixel outline covers one pixel more than the size given, hence the minus 1.
    painter.drawRect(0, 0, StaffSwatchWidth - 1, StaffSwatchHeight - 1);
    return pixmap;
  };
  QList<QPixmap> swatches;
  const QBrush hatched(QApplication::palette().color(QPalette::Button).darker(150), Qt::DiagCrossPattern);
  // Staff colours therefore start at index 3, dentists before hygienists, with hidden members
  // skipped. Two visible dentists and one visible hygienist take 3, 4 and 5; code that looks up an
  // index must count in the same way.
  for (int i = 0; i < 3; ++i) swatches << swatch(hatched);
  for (TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist})
    for (int i = 0; i < staff.CountOfType(type); ++i) {
      const TStaffMember* member = staff.GetOfType(type, i);
      if (member->Visible) swatches << swatch(QBrush(ColorToQColor(member->Color)));
    }
  return swatches;
}

QString MenuItemText(const QString& name) {
  const QFontMetrics metrics(QApplication::font("QMenu"));
  // Cut first, because measuring takes time in the whole length. The ampersands are doubled only
  // after eliding, so they neither count towards the width nor get split; a menu would take a
  // single one as a shortcut mark.
  QString text = metrics.elidedText(ShownName(name), Qt::ElideRight, NameWidthLimit(metrics));
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
