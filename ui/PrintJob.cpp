/*
 * Wraps printing in a job that either completes or raises EArvaleError. Both public print
 * functions hand their work to runJob, which checks the printer, points file output at a partial
 * file, runs the work and then moves the file into place. They differ in who opens the painter:
 * RunPrintJob does it itself, RunDevicePrintJob leaves it to the callback. ChoosePrintFile only
 * answers a name; the caller sets it on the printer before the job starts.
 */
#include "ui/PrintJob.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "ui/ReportDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>

namespace {

QString capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

[[noreturn]] void notWritten(const QString& what, const QString& target) {
  throw EArvaleError(Format(u"%s could not be written to %s", {capitalised(what), target}));
}

// Runs the job with a file printer writing beside the file's name; the name is the
// printer's again however the job ends, and the file is replaced only by a whole job.
// `print` answers false for a job that could not start.
void runJob(QPrinter& printer, const QString& what, const std::function<bool()>& print) {
  CheckPrinterAvailable(printer, what);
  // An empty target stands for a real printer and turns off the file steps below. For "day.pdf"
  // the job writes "day.pdf.part".
  const QString target = PrintsToFile(printer) ? printer.outputFileName() : QString();
  const QString partial = target.isEmpty() ? QString() : target + QStringLiteral(".part");
  if (!partial.isEmpty()) {
    // A file left from an earlier job would pass for this job's output in RunDevicePrintJob's
    // check.
    QFile::remove(partial);
    printer.setOutputFileName(partial);
  }
  const auto restoreName = [&] {
    if (!partial.isEmpty()) printer.setOutputFileName(target);
  };
  bool started = false;
  try {
    started = print();
  } catch (...) {
    QFile::remove(partial);
    restoreName();
    throw;
  }
  restoreName();
  if (!started) {
    QFile::remove(partial);
    if (!target.isEmpty()) notWritten(what, target);
    throw EArvaleError(Format(u"The printer \"%s\" could not start printing %s", {printer.printerName(), what}));
  }
  if (!partial.isEmpty()) {
    // QFile::rename does not replace an existing file, so the old one has to go first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
      QFile::remove(partial);
      notWritten(what, target);
    }
  }
}

}  // namespace

bool PrintsToFile(const QPrinter& printer) {
  return printer.outputFormat() == QPrinter::PdfFormat || !printer.outputFileName().isEmpty();
}

void CheckPrinterAvailable(const QPrinter& printer, const QString& what) {
  if (PrintsToFile(printer)) {
    // Without a printer installed the printer is a file printer that has no file.
    if (printer.outputFileName().isEmpty()) throw EArvaleError(Format(u"No printer is available to print %s", {what}));
    return;
  }
  if (!printer.isValid())
    throw EArvaleError(Format(u"The printer \"%s\" is not available to print %s", {printer.printerName(), what}));
}

void RunPrintJob(QPrinter& printer, const QString& what, const std::function<void(QPainter&)>& print) {
  runJob(printer, what, [&] {
    QPainter painter;
    // False makes runJob raise the message that names the printer or the file.
    if (!painter.begin(&printer)) return false;
    try {
      print(painter);
      if (!painter.end()) throw EArvaleError(Format(u"The printer could not finish %s", {what}));
    } catch (...) {
      // Aborted before the painter ends, because ending it would finish the document. The painter
      // may already be inactive when the exception comes from the failed end above.
      printer.abort();
      if (painter.isActive()) painter.end();
      throw;
    }
    return true;
  });
}

void RunDevicePrintJob(QPrinter& printer, const QString& what, const std::function<void(QPrinter&)>& print) {
  runJob(printer, what, [&] {
    // During the job the printer's output name is the partial file, so that is the file looked for
    // afterwards.
    print(printer);
    // A file printer makes its file when the job starts.
    return !PrintsToFile(printer) || QFile::exists(printer.outputFileName());
  });
}

QString ChoosePrintFile(QWidget* parent, const QPrinter& printer, const QString& fileTitle) {
  if (!PrintsToFile(printer) || printer.outputFileName().isEmpty()) return printer.outputFileName();
  const QDir folder = QFileInfo(printer.outputFileName()).absoluteDir();
  QString name = fileTitle + QStringLiteral(".pdf");
  // Counting starts at 2: when "Receipt.pdf" and "Receipt (2).pdf" exist, "Receipt (3).pdf" is
  // proposed.
  for (int n = 2; QFileInfo::exists(folder.filePath(name)); ++n) name = Format(u"%s (%d).pdf", {fileTitle, n});
  TSaveDialogRequest request;
  request.Title = QStringLiteral("Save Print Output As");
  request.Folder = folder.absolutePath();
  request.FileName = folder.filePath(name);
  request.Filter = QStringLiteral("PDF files (*.pdf)|*.pdf");
  request.DefaultExt = QStringLiteral("pdf");
  request.OverwritePrompt = true;
  TSaveDialogAnswer answer;
  if (!ReportDialogs().Save(parent, request, answer)) return {};
  return answer.FileName;
}
