// Print jobs on a file printer, painted or printed by a text document: a job that
// cannot start says why and writes nothing, a whole job replaces the file, and a print
// made without the print dialog is given a file chosen for it, never the file the
// printer wrote last.

#include "ui/PrintJob.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/TestSupport.h"
#include "ui/HtmlOutput.h"
#include "ui/testsupport/FakeReportDialogs.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// The printer Qt makes on a computer without a printer: a PDF printer without a file.
void makeNoPrinter(QPrinter& printer) {
  printer.setOutputFileName(QString());
  printer.setOutputFormat(QPrinter::PdfFormat);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The two ways a job prints: on the job's painter, or by a document opening its own.
struct TRunner {
  const char* name;
  std::function<void(QPrinter&)> run;
};

const TRunner Runners[] = {
    {"painted", [](QPrinter& printer) {
       RunPrintJob(printer, QStringLiteral("the page"), [](QPainter& painter) { painter.drawText(100, 100, "Page"); });
     }},
    {"a document", [](QPrinter& printer) {
       RunDevicePrintJob(printer, QStringLiteral("the page"), [](QPrinter& device) {
         QTextDocument document;
         document.setPlainText(QStringLiteral("Page"));
         document.print(&device);
       });
     }},
};

class PrintJobTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    QDir().mkpath(path(QStringLiteral("out")));
  }
  // A file of the folder the printers write into.
  QString out(const QString& name) const { return path(QStringLiteral("out/") + name); }
  QStringList written() const { return QDir(out(QString())).entryList(QDir::Files); }
};

TEST_F(PrintJobTest, AJobThatCannotStartSaysWhyAndWritesNothing) {
  const QString unwritable = out(QStringLiteral("no such folder/page.pdf"));
  const struct {
    const char* name;
    QString file;  // empty: no printer installed
    QString message;
  } cases[] = {
      {"no printer installed", QString(), QStringLiteral("No printer is available to print the page")},
      {"a file that cannot be made", unwritable, QStringLiteral("The page could not be written to ") + unwritable},
  };
  for (const auto& c : cases)
    for (const TRunner& runner : Runners) {
      SCOPED_TRACE(std::string(c.name) + ", " + runner.name);
      QPrinter printer(QPrinter::HighResolution);
      makeNoPrinter(printer);
      if (!c.file.isEmpty()) printer.setOutputFileName(c.file);
      try {
        runner.run(printer);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.message(), c.message);
      }
      EXPECT_EQ(printer.outputFileName(), c.file);
      EXPECT_EQ(written(), QStringList{});
    }
}

TEST_F(PrintJobTest, AWholeJobReplacesItsFileAndLeavesNothingBeside) {
  for (const TRunner& runner : Runners) {
    SCOPED_TRACE(runner.name);
    const QString pdf = out(QStringLiteral("page.pdf"));
    writeFile(pdf, "before");
    QPrinter printer(QPrinter::HighResolution);
    makeNoPrinter(printer);
    printer.setOutputFileName(pdf);
    runner.run(printer);
    EXPECT_TRUE(readFile(pdf).startsWith("%PDF"));
    EXPECT_EQ(printer.outputFileName(), pdf);
    EXPECT_EQ(written(), QStringList{"page.pdf"});
  }
}

// The PDF printer last used wrote "estimate.pdf": the receipt printed without the
// print dialog goes where the save dialog says, proposed under a name no file has, and
// the estimate stays as it was; cancelled, nothing is printed. The printer keeps its
// file for the next print dialog.
TEST_F(PrintJobTest, APrintWithoutTheDialogOnAFilePrinterIsGivenAFileChosenForIt) {
  testsupport::ScopedReportDialogs scoped;
  auto& dialogs = *scoped.dialogs;
  const QString estimate = out(QStringLiteral("estimate.pdf"));
  writeFile(estimate, "the estimate");
  CurrentPrinter().setOutputFormat(QPrinter::PdfFormat);
  CurrentPrinter().setOutputFileName(estimate);

  const struct {
    const char* name;
    bool taken;           // "Receipt.pdf" is already there
    const char* chosen;   // nullptr: cancelled
    const char* proposed;
  } cases[] = {
      {"cancelled", false, nullptr, "Receipt.pdf"},
      {"the proposed name", false, "Receipt.pdf", "Receipt.pdf"},
      {"the name taken", true, "Receipt (2).pdf", "Receipt (2).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(out(QStringLiteral("Receipt.pdf")));
    if (c.taken) writeFile(out(QStringLiteral("Receipt.pdf")), "an earlier receipt");
    dialogs.saveRequests.clear();
    dialogs.saveAnswers = c.chosen != nullptr;
    if (c.chosen) dialogs.saveAnswer.FileName = out(QString::fromLatin1(c.chosen));
    const bool printed = HtmlOutput::PrintHtmlWithoutDialog(nullptr, QStringLiteral("<p>Receipt</p>"), QFont(),
                                                            QStringLiteral("the receipt"), QStringLiteral("Receipt"));
    EXPECT_EQ(printed, c.chosen != nullptr);
    ASSERT_EQ(dialogs.saveRequests.size(), 1);
    const TSaveDialogRequest& asked = dialogs.saveRequests[0];
    EXPECT_EQ(asked.Title, "Save Print Output As");
    EXPECT_EQ(QDir(asked.Folder), QDir(out(QString())));
    EXPECT_EQ(asked.FileName, QDir(out(QString())).filePath(QString::fromLatin1(c.proposed)));
    EXPECT_TRUE(asked.OverwritePrompt);
    EXPECT_EQ(asked.DefaultExt, "pdf");
    EXPECT_EQ(readFile(estimate), "the estimate");
    if (c.chosen) EXPECT_TRUE(readFile(out(QString::fromLatin1(c.chosen))).startsWith("%PDF"));
    if (c.taken) EXPECT_EQ(readFile(out(QStringLiteral("Receipt.pdf"))), "an earlier receipt");
    if (!c.chosen) EXPECT_FALSE(QFile::exists(out(QStringLiteral("Receipt.pdf"))));
    EXPECT_EQ(CurrentPrinter().outputFileName(), estimate);
    EXPECT_EQ(CurrentPrinter().outputFormat(), QPrinter::PdfFormat);
  }
}

TEST_F(PrintJobTest, APrintWithoutTheDialogAndNoPrinterSaysSoAndAsksNothing) {
  testsupport::ScopedReportDialogs scoped;
  makeNoPrinter(CurrentPrinter());
  try {
    HtmlOutput::PrintHtmlWithoutDialog(nullptr, QStringLiteral("<p>Receipt</p>"), QFont(), QStringLiteral("the receipt"),
                                       QStringLiteral("Receipt"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "No printer is available to print the receipt");
  }
  EXPECT_TRUE(scoped.dialogs->saveRequests.isEmpty());
  EXPECT_EQ(written(), QStringList{});
}

}  // namespace
