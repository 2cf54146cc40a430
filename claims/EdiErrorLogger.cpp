/*
 * Gathers claim errors in memory, each as a plain line and as an HTML row, and turns the rows into
 * a page on demand. Every recorded error adds one line, one row and one to the count, so the three
 * stay in step. Nothing is cleared here: writing the page again gives a page with all errors so
 * far. The page text is made by one Format call over a fixed template, whose insertions must match
 * the arguments in number and order.
 */
#include "claims/EdiErrorLogger.h"

#include "model/DentalPatient.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

const QString TEdiErrorLogger::FileName = QStringLiteral("Edi Errors.htm");

namespace {

// The page, one format with five insertions: the title, the date line, the rows, the
// error count and the plural ending. Its lines are joined by CR LF below.
const char* const PageLines[] = {
    "<html>",
    "<head>",
    "<title>%s</title>",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
    "<style type=\"text/css\">",
    ".head { font-family: Arial, Helvetica, sans-serif; font-size: 12pt; font-weight: bold }",
    "p { font-family: Arial, Helvetica, sans-serif; font-size: 11pt }",
    "td { font-family: Arial, Helvetica, sans-serif; font-size: 10pt; color: #000000 }",
    ".td2 { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 14px; font-weight: bold; "
    "color: #FFFFFF; background-color: #808000 }",
    "</style>",
    "</head>",
    "<body bgcolor=\"#FFFFFF\" text=\"#000000\">",
    "<p align=\"center\" class=\"head\"><b>Arvale Professional EDI Error Report</b></p>",
    "<p align=\"center\">%s</p>",
    "<table width=\"100%%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">",
    "<tr><td bgcolor=\"#0000FF\">",
    "<table width=\"100%%\" border=\"0\" cellspacing=\"1\" cellpadding=\"4\" bgcolor=\"#808000\">",
    "<tr><td class=\"td2\">Patient No.</td><td class=\"td2\">Patient</td><td class=\"td2\">Course Date</td>"
    "<td class=\"td2\">Course No.</td><td class=\"td2\">Error Message</td></tr>",
    "%s",
    "<tr><td class=\"td2\" colspan=\"5\">%d Error%s Reported</td></tr>",
    "</table>",
    "</td></tr>",
    "</table>",
    "</body>",
    "</html>",
};

QString PageFormat() {
  QString format;
  // The last line gets its CR LF too. The result is a Format pattern, which is why the table
  // widths in the lines above are written 100%% to come out as 100%; any new percent sign there
  // must be doubled as well.
  for (const char* line : PageLines) format += QLatin1String(line) + QStringLiteral("\r\n");
  return format;
}

QString CourseDateText(TDateTime date) { return FormatDateTime(u"dd-mmm-yyyy", date); }

}  // namespace

void TEdiErrorLogger::LogCourseError(const QString& message, const std::shared_ptr<IDentalPatient>& patient,
                                     const std::shared_ptr<ITreatmentCourse>& course) {
  const QString name = patient ? patient->GetFullName() : QString();
  const int32_t code = patient ? patient->GetCode() : 0;
  const int32_t courseID = course ? course->GetID() : 0;
  const QString date = course ? CourseDateText(course->GetDate()) : QString();
  // The plain line keeps the raw message and name; only the HTML row below escapes them.
  m_lines.append(Format(u"%s (%d) course %d started on %s - %s", {name, code, courseID, date, message}));
  ++m_errorCount;
  // Name and message are free text and could hold < or &, so they are escaped. The numbers and the
  // date are formatted here and go in as they are.
  m_htmlRows.append(Format(u"<tr bgcolor=\"#FFFFFF\"><td>%d</td><td>%s</td><td>%s</td><td>%d</td><td>%s</td></tr>",
                           {code, HtmlEscape(name), date, courseID, HtmlEscape(message)}));
}

QString TEdiErrorLogger::HtmlText() const {
  return Format(PageFormat(), {QStringLiteral("EDI Error Report"),
                               FormatDateTime(u"\"For EDI Output on \"dd-mmm-yyyy\" at \"hh:nn", Now()),
                               m_htmlRows.join(QStringLiteral("\r\n")), m_errorCount, PluralSuffix(m_errorCount)});
}

void TEdiErrorLogger::WriteHtml(QString& html) {
  // The caller's text is set before the write, so the page can still be shown if the file cannot
  // be written.
  html = HtmlText();
  AtomicFile::write(AppPaths::inBase(FileName), Windows1252::encodeHtml(html));
}
