#pragma once
// One print job on a printer, kept whole or not at all: output to a file is written
// beside its name and takes the name only when the job ended well; an exception while
// printing aborts the job, leaves no file behind and is raised again.

#include <QString>

#include <functional>

class QPainter;
class QPrinter;

// Begins the document, runs `print` on the printer's painter and ends the document.
// `what` names the document in the messages ("the day sheets"): EArvaleError "The
// printer could not be started", "The printer could not finish %s", "%s could not be
// written to %s" (the first letter of `what` capitalised).
void RunPrintJob(QPrinter& printer, const QString& what, const std::function<void(QPainter&)>& print);
