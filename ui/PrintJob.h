#pragma once
// One print job on a printer, kept whole or not at all: output to a file is written
// beside its name and takes the name only when the job ended well; an exception while
// printing aborts the job, leaves no file behind and is raised again. A job that
// cannot start says why, naming the printer or the file.

#include <QString>

#include <functional>

class QPainter;
class QPrinter;
class QWidget;

// Whether the printer writes a file rather than going to a printer.
bool PrintsToFile(const QPrinter& printer);

// EArvaleError when no job can start on the printer: "No printer is available to print
// %s" (none installed: the printer is a file printer given no file), "The printer
// \"%s\" is not available to print %s" (a printer that is no longer there).
void CheckPrinterAvailable(const QPrinter& printer, const QString& what);

// Begins the document, runs `print` on the printer's painter and ends the document.
// `what` names the document in the messages ("the day sheets"): the messages of
// CheckPrinterAvailable, EArvaleError "The printer \"%s\" could not start printing %s",
// "The printer could not finish %s", "%s could not be written to %s" (the first letter
// of `what` capitalised; also when the file cannot be made at all).
void RunPrintJob(QPrinter& printer, const QString& what, const std::function<void(QPainter&)>& print);

// As RunPrintJob, for printing that opens its own painter on the printer (a text
// document printing itself): `print` prints the whole job; a file it did not make is a
// job that could not start.
void RunDevicePrintJob(QPrinter& printer, const QString& what, const std::function<void(QPrinter&)>& print);

// For a print made without the print dialog (a receipt on the printer last used): a
// printer that writes a file gets a file chosen for this document, never the file it
// wrote last. The save dialog asks, proposing `fileTitle`.pdf beside that file, or a
// name like "Receipt (2).pdf" that no file has; a file that exists is replaced only
// when the user says so. Answers the file chosen (empty when cancelled); a printer
// that does not write a file answers its own name, untouched.
QString ChoosePrintFile(QWidget* parent, const QPrinter& printer, const QString& fileTitle);
