#pragma once
// The dialogs the report windows and the patient pages open: the save dialog, the
// chooser of a mail-merge letter and the print dialog. One process-wide set answers
// them; tests put in their own so that no dialog is shown.

#include <QString>

#include <memory>

class QPrinter;
class QWidget;

struct TSaveDialogRequest {
  QString Title;
  QString Folder;
  QString FileName;
  // In the class library's form: "Text files (*.txt)|*.txt|...".
  QString Filter;
  QString DefaultExt;
  bool OverwritePrompt = false;
};

struct TSaveDialogAnswer {
  QString FileName;
  int FilterIndex = 1;  // 1-based, as the filter lists them
};

struct TOpenDialogRequest {
  QString Title;
  QString Folder;
  // In the class library's form: "Text files (*.txt)|*.txt|...".
  QString Filter;
  QString DefaultExt;
  bool FileMustExist = true;
};

class IReportDialogs {
public:
  virtual ~IReportDialogs() = default;
  // False when cancelled.
  virtual bool Save(QWidget* parent, const TSaveDialogRequest& request, TSaveDialogAnswer& answer) = 0;
  // Offers the documents of the folder, the current one preselected, and opens the
  // chosen one; true when one was chosen and opened, `fileName` then its path.
  virtual bool ChooseDocument(const QString& folder, QString& fileName, const QString& title) = 0;
  // An open-file dialog; false when cancelled (a set without one answers cancelled).
  virtual bool Open(QWidget* parent, const TOpenDialogRequest& request, QString& fileName) {
    (void)parent, (void)request, (void)fileName;
    return false;
  }
  // Sets up the printer (pages 1 to 9999 offered); false when cancelled.
  virtual bool Print(QWidget* parent, QPrinter& printer) = 0;
};

// The dialogs in use (the real ones unless a test set others).
IReportDialogs& ReportDialogs();
// Null restores the real ones. Answers the previous set (null for the real ones).
std::shared_ptr<IReportDialogs> SetReportDialogs(std::shared_ptr<IReportDialogs> dialogs);
