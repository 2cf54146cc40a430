/*
 * Saves lists of lines as Windows-1252 files and prints HTML through a QTextDocument. Both savers
 * share saveEncoded and differ only in the encoder they hand it. Both ways of printing end in
 * PrintHtml, which uses the same shared printer that SetUpPrinter adjusts, so settings made in the
 * dialog hold for the prints that follow.
 */
#include "ui/HtmlOutput.h"

#include "platform/AtomicFile.h"
#include "platform/UserInteraction.h"
#include "platform/Windows1252.h"
#include "ui/PrintJob.h"
#include "ui/ReportDialogs.h"

#include <QPrinter>
#include <QTextDocument>

namespace {

std::shared_ptr<QPrinter>& currentPrinter() {
  static std::shared_ptr<QPrinter> printer;
  return printer;
}

// The content is built in memory first, so an encoder that throws leaves the file untouched. The
// lines "a" and "b" give "a\r\nb\r\n", with an ending after the last line too, unlike JoinLines.
template <class Encode> void saveEncoded(const QString& fileName, const QStringList& lines, Encode encode) {
  QByteArray bytes;
  for (const QString& line : lines) {
    bytes += encode(line);
    bytes += "\r\n";
  }
  AtomicFile::write(fileName, bytes);
}

}  // namespace

namespace HtmlOutput {

QString JoinLines(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }

void SaveLines(const QString& fileName, const QStringList& lines) {
  saveEncoded(fileName, lines, [](const QString& line) { return Windows1252::encode(line); });
}

void SaveHtmlLines(const QString& fileName, const QStringList& lines) {
  saveEncoded(fileName, lines, [](const QString& line) { return Windows1252::encodeHtml(line); });
}

bool SetUpPrinter(QWidget* parent) {
  QPrinter& printer = CurrentPrinter();
  printer.setFromTo(0, 0);  // every page
  return ReportDialogs().Print(parent, printer);
}

void PrintHtml(const QString& html, const QFont& font, const QString& what) {
  BusyCursor busy;
  QTextDocument document;
  document.setDefaultFont(font);
  document.setHtml(html);
  RunDevicePrintJob(CurrentPrinter(), what, [&](QPrinter& printer) { document.print(&printer); });
}

bool PrintHtmlWithoutDialog(QWidget* parent, const QString& html, const QFont& font, const QString& what,
                            const QString& fileTitle) {
  QPrinter& printer = CurrentPrinter();
  CheckPrinterAvailable(printer, what);
  if (!PrintsToFile(printer)) {
    PrintHtml(html, font, what);
    return true;
  }
  const QString file = ChoosePrintFile(parent, printer, fileTitle);
  if (file.isEmpty()) return false;
  // The printer outlives this call, so its file name is put back on both the normal and the
  // throwing path.
  const QString previous = printer.outputFileName();
  printer.setOutputFileName(file);
  try {
    PrintHtml(html, font, what);
  } catch (...) {
    printer.setOutputFileName(previous);
    throw;
  }
  printer.setOutputFileName(previous);
  return true;
}

}  // namespace HtmlOutput

QPrinter& CurrentPrinter() {
  if (!currentPrinter()) currentPrinter() = std::make_shared<QPrinter>(QPrinter::HighResolution);
  return *currentPrinter();
}

std::shared_ptr<QPrinter> SetCurrentPrinter(std::shared_ptr<QPrinter> printer) {
  // A reference taken earlier from CurrentPrinter stays valid only while the returned pointer or
  // another owner keeps that printer alive.
  auto previous = std::move(currentPrinter());
  currentPrinter() = std::move(printer);
  return previous;
}
