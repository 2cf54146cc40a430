#pragma once
// The save, letter and print dialogs answered by the test: they record what they were
// asked, show nothing, and set a printer up as the test says (a PDF file). Register
// them with ScopedReportDialogs, which also gives the process a fresh current printer.

#include "ui/HtmlOutput.h"
#include "ui/ReportDialogs.h"

#include <QList>
#include <QPrinter>
#include <QStringList>

#include <functional>
#include <memory>

namespace testsupport {

// Dialogs that record what they were asked and answer what the test says.
class TFakeReportDialogs : public IReportDialogs {
public:
  bool saveAnswers = true;
  TSaveDialogAnswer saveAnswer;
  QList<TSaveDialogRequest> saveRequests;
  bool chooseAnswers = false;
  QString chosenDocument;
  QStringList chooseFolders, chooseOffered, chooseTitles;
  // Sets the printer up (a PDF file in tests); false: cancelled.
  std::function<bool(QPrinter&)> print = [](QPrinter&) { return false; };
  int printCount = 0;

  bool Save(QWidget*, const TSaveDialogRequest& request, TSaveDialogAnswer& answer) override {
    saveRequests << request;
    if (!saveAnswers) return false;
    answer = saveAnswer;
    return true;
  }
  bool ChooseDocument(const QString& folder, QString& fileName, const QString& title) override {
    chooseFolders << folder;
    chooseOffered << fileName;
    chooseTitles << title;
    if (!chooseAnswers) return false;
    fileName = chosenDocument;
    return true;
  }
  QList<TOpenDialogRequest> openRequests;
  QString openAnswer;  // empty: cancelled
  bool Open(QWidget*, const TOpenDialogRequest& request, QString& fileName) override {
    openRequests << request;
    if (openAnswer.isEmpty()) return false;
    fileName = openAnswer;
    return true;
  }
  bool Print(QWidget*, QPrinter& printer) override {
    ++printCount;
    return print(printer);
  }
};

// Puts the dialogs and a fresh current printer in for its lifetime, and the previous
// ones back after.
class ScopedReportDialogs {
public:
  ScopedReportDialogs()
      : m_previous(SetReportDialogs(dialogs)),
        m_previousPrinter(SetCurrentPrinter(std::make_shared<QPrinter>(QPrinter::HighResolution))) {}
  ~ScopedReportDialogs() {
    SetCurrentPrinter(m_previousPrinter);
    SetReportDialogs(m_previous);
  }
  ScopedReportDialogs(const ScopedReportDialogs&) = delete;
  ScopedReportDialogs& operator=(const ScopedReportDialogs&) = delete;

  std::shared_ptr<TFakeReportDialogs> dialogs = std::make_shared<TFakeReportDialogs>();

private:
  std::shared_ptr<IReportDialogs> m_previous;
  std::shared_ptr<QPrinter> m_previousPrinter;
};

}  // namespace testsupport
