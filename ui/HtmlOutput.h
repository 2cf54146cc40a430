#pragma once
// HTML pages kept as lines (the reports', the patient pages'): joined for the viewer
// and the printer, printed on the process's current printer, saved whole in
// Windows-1252. The current printer is the one the print dialog sets up and that
// every print run of the program prints on; tests put in one of their own.

#include <QFont>
#include <QStringList>

#include <memory>

class QPrinter;
class QWidget;

namespace HtmlOutput {

// The lines joined with CR LF, as the viewer and the printer take them.
QString JoinLines(const QStringList& lines);
// Writes each line and a CR LF, in Windows-1252 ("?" for a character without one),
// replacing the file whole: a failed write leaves an existing file as it was.
void SaveLines(const QString& fileName, const QStringList& lines);
// As SaveLines, for an HTML page: a character without a Windows-1252 byte is written
// as a numeric character reference ("&#322;"), so that nothing is lost.
void SaveHtmlLines(const QString& fileName, const QStringList& lines);
// The print dialog over the current printer, every page preselected. False when
// cancelled.
bool SetUpPrinter(QWidget* parent);
// Prints the page in the font on the current printer (the pages the printer was set
// up for; every page unless the dialog chose some), the busy cursor shown meanwhile
// and restored however printing ends. `what` names the page in the errors of a print
// that cannot start or finish (RunDevicePrintJob, ui/PrintJob.h).
void PrintHtml(const QString& html, const QFont& font, const QString& what);
// As PrintHtml, for a page printed without the print dialog: on a printer that writes
// a file, into a file chosen for it (ChoosePrintFile, proposing `fileTitle`.pdf), the
// printer keeping the file it had. False when that choice is cancelled (nothing
// printed).
bool PrintHtmlWithoutDialog(QWidget* parent, const QString& html, const QFont& font, const QString& what,
                            const QString& fileTitle);

}  // namespace HtmlOutput

// The process's current printer (made on first use; it needs the application object).
QPrinter& CurrentPrinter();
// Sets the current printer (null: a new one on next use); answers the previous.
std::shared_ptr<QPrinter> SetCurrentPrinter(std::shared_ptr<QPrinter> printer);
