/*
 * Puts the Qt dialogs behind a replaceable interface. Callers go through ReportDialogs(), which
 * answers the installed set or, when there is none, the Qt one defined here. Its save and open
 * dialogs translate the filter text for Qt and write to the caller's result only after the user
 * accepts.
 */
#include "ui/ReportDialogs.h"

#include "ui/SharedWidgetRoutines.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// The class library's "Text files (*.txt)|*.txt|..." as Qt's name filters.
QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  // Descriptions and patterns alternate; a last part without a partner is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // The description already shows the pattern: keep only the description.
    const QString description = parts[i];
    // Qt separates patterns with spaces: "Images|*.bmp;*.png" becomes "Images (*.bmp *.png)".
    const QString pattern = QString(parts[i + 1]).replace(u';', u' ');
    filters << (description.contains(u'(') ? description.left(description.indexOf(u'(')).trimmed() : description) +
                   QStringLiteral(" (") + pattern + u')';
  }
  return filters;
}

class TWidgetReportDialogs : public IReportDialogs {
public:
  bool Save(QWidget* parent, const TSaveDialogRequest& request, TSaveDialogAnswer& answer) override {
    QFileDialog dialog(parent, request.Title, request.Folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    const QStringList filters = NameFilters(request.Filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!request.DefaultExt.isEmpty()) dialog.setDefaultSuffix(request.DefaultExt);
    if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    answer.FileName = dialog.selectedFiles().first();
    // indexOf counts from 0 and answers -1 when the filter is not found; that gives 0 here, which
    // the next line turns into 1.
    answer.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.FilterIndex < 1) answer.FilterIndex = 1;
    return true;
  }
  bool ChooseDocument(const QString& folder, QString& fileName, const QString& title) override {
    return ChooseAndOpenDocument(folder, fileName, title);
  }
  bool Open(QWidget* parent, const TOpenDialogRequest& request, QString& fileName) override {
    QFileDialog dialog(parent, request.Title, request.Folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Keeps the user from renaming, deleting or creating files within the dialog.
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setNameFilters(NameFilters(request.Filter));
    if (!request.DefaultExt.isEmpty()) dialog.setDefaultSuffix(request.DefaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().first();
    return true;
  }
  bool Print(QWidget* parent, QPrinter& printer) override {
    QPrintDialog dialog(&printer, parent);
    dialog.setMinMax(1, 9999);
    return dialog.exec() == QDialog::Accepted;
  }
};

// A static inside a function is made on first use, so it exists even when called during static
// initialisation.
std::shared_ptr<IReportDialogs>& installed() {
  static std::shared_ptr<IReportDialogs> dialogs;
  return dialogs;
}

}  // namespace

IReportDialogs& ReportDialogs() {
  static TWidgetReportDialogs real;
  // The reference is good only while that set stays installed or is otherwise owned, so fetch it
  // for each use instead of keeping it.
  return installed() ? *installed() : real;
}

std::shared_ptr<IReportDialogs> SetReportDialogs(std::shared_ptr<IReportDialogs> dialogs) {
  // The old set passes to the caller, who keeps it alive and can install it again later.
  auto previous = std::move(installed());
  installed() = std::move(dialogs);
  return previous;
}
