/*
 * Collects what happens while one payment file is processed and renders it as a single HTML
 * report. Callers bracket the work with StartProcessing and FinishProcessing and in between add
 * messages, interchange details and payment rows; messages also go straight on to the sink, if
 * there is one. Messages are kept raw and escaped at rendering, while payment rows are stored as
 * finished HTML. GetText reads this state without changing it, so it can be called at any time,
 * even after a failure half way.
 */
#include "claims/EdiHTMLReportBuilder.h"

#include "model/DentalPatient.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/AtomicFile.h"
#include "platform/SharedRoutines.h"
#include "platform/Windows1252.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>

namespace {

// The class names here are used by the class attributes in the rows and by the section table
// below, so a renamed rule must be changed in those places too.
const char* const StyleRules[] = {
    "body { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12px; text-align: center; }",
    "td { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12px; vertical-align: baseline; }",
    "th { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12px; font-weight: bold; text-align: left; "
    "vertical-align: baseline; }",
    ".IntLabel { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12px; font-weight: bold; color: "
    "#666600; background-color: #FFFFBB; }",
    ".IntTitle { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 15px; font-weight: bold; color: "
    "#FFFFAE; background-color: #666600; text-align: center; vertical-align: middle; }",
    ".Heading { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 15px; font-weight: bold; color: "
    "#000000; vertical-align: bottom;}",
    ".VCenterHeading { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 15px; font-weight: bold; "
    "color: #000000; vertical-align: middle;}",
    ".ErrorHeading { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 15px; font-weight: bold; color: "
    "#FF0000; vertical-align: bottom;}",
    ".WarningHeading { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 15px; font-weight: bold; "
    "color: #FF00FF; vertical-align: bottom;}",
    ".Adjustment { font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 9px; vertical-align: baseline; "
    "color: #CC0033; }",
};

// Heading and class of each level's section, levels -2 to 2.
struct Section {
  // This is part of a Format pattern, not plain text: the first two take a count and a plural
  // ending.
  const char* heading;
  const char* cssClass;
};
// Indexed by level + 2, so the order matters: level -2 is entry 0, level 0 is entry 2 and level 2
// is entry 4.
const Section Sections[] = {
    {"%d Error%s", "ErrorHeading"},       {"%d Warning%s", "WarningHeading"}, {"%d Status Message%s", "Heading"},
    {"General Information", "Heading"},   {"Debugging Information", "Heading"},
};

// Lies above the highest section on purpose of the clamp: the page files it under level 2, while
// the sink still receives 16.
constexpr int DebugLevel = 16;

const QString TimeStampFormat = QStringLiteral("dd-mmm-yyyy\" at \"hh:nn:ss");

// The timer starts at the first call and is shared by all builders, so a single reading means
// nothing; only the difference between two readings does.
std::int64_t elapsedNanoseconds() {
  static const QElapsedTimer timer = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return timer.nsecsElapsed();
}

QString baseName(const QString& path) {
  // Paths from the EDI folders may carry either separator.
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  // With no separator both searches give -1, so the cut is -1 and the whole text is returned. For
  // "in/a.txt" the cut is 2 and the result is "a.txt".
  return path.mid(cut + 1);
}

// Adds in whole ticks rather than in doubles, so a long run of payments gathers no binary rounding
// drift in the totals.
Currency plus(Currency a, double b) { return Currency{a.ticks + Currency::fromDouble(b).ticks}; }

}  // namespace

// An empty counter is replaced by the elapsed-time clock. A counter passed in must count
// nanoseconds, because GetText divides by 1e9.
THTMLDpdReportBuilder::THTMLDpdReportBuilder(std::shared_ptr<ISimpleFeedbackLog> sink, TCounter counter)
    : m_sink(std::move(sink)), m_counter(counter ? std::move(counter) : TCounter(elapsedNanoseconds)) {}

int THTMLDpdReportBuilder::ListLevel(int level) { return std::clamp(level, -2, 2); }

// Returns HTML, so callers must insert it unescaped. Amounts up to half a penny either way become
// a blank cell: 0.004 gives the space, 1.5 gives "+1.50" and -1.5 gives "-1.50", where the minus
// comes from the number itself.
QString THTMLDpdReportBuilder::AdjustmentText(double value) {
  if (std::fabs(value) <= 0.005) return QStringLiteral("&nbsp;");
  return Format(u"%s%.2f", {value >= 0 ? QStringLiteral("+") : QString(), value});
}

void THTMLDpdReportBuilder::Log(const QString& text, int level) {
  // The clamped level plus 2 picks the list: -5 goes to list 0 with the errors, 16 to list 4 with
  // the debugging lines.
  m_lines[static_cast<size_t>(ListLevel(level) + 2)].append(text);
  if (m_sink) m_sink->Log(text, level);
}

void THTMLDpdReportBuilder::LogFmt(const QString& format, FormatArgs arguments, int level) {
  Log(Format(format, arguments), level);
}

void THTMLDpdReportBuilder::StartProcessing(const QString& path) {
  m_filePath = path;
  m_startTime = Now();
  Log(Format(u"Starting to process %s at %s", {path, FormatDateTime(TimeStampFormat, m_startTime)}), DebugLevel);
  // Read after the start line has been logged, so the time the sink takes over it is not counted
  // as decode time.
  m_startCounter = m_counter();
  m_started = true;
  // Cleared so that a second run is not timed against the end of the first. Lines, rows and totals
  // gathered so far are kept.
  m_finished = false;
}

void THTMLDpdReportBuilder::FinishProcessing() {
  // Read first, so that the logging below does not lengthen the decode time.
  m_endCounter = m_counter();
  m_finished = true;
  Log(Format(u"Finished processing %s at %s", {m_filePath, FormatDateTime(TimeStampFormat, Now())}), DebugLevel);
}

void THTMLDpdReportBuilder::InterchangeInfo(int32_t number, const QString& type, TDateTime date) {
  // A later call replaces these values; the report shows the last interchange given, though each
  // one is logged.
  m_interchangeNumber = number;
  m_interchangeType = type;
  m_interchangeDate = date;
  Log(Format(u"Interchange ID: %d, date stamp: %s, interchange type: %s",
             {number, FormatDateTime(u"dd-mmm-yyyy hh:nn", date), type}),
      DebugLevel);
}

void THTMLDpdReportBuilder::PaymentLine(ITreatmentCourse& course, const IDentalPatient& patient,
                                        double amountAdjustment, double patientAdjustment, const QString& chiNumber) {
  const std::shared_ptr<ICoursePricingView> pricing = course.GetPricing();
  const double fee = pricing->GetCompletedFee();
  const double charge = pricing->GetCompletedPatientCharge();
  // The row has fifteen cells, including the blank spacers, and must stay in step with the header
  // and totals rows in GetText. The adjustment texts are already HTML; name and CHI number are
  // escaped here.
  m_paymentRows.append(Format(
      u"<tr><td>%0.6d</td><td>&nbsp;</td><td>%d</td><td>&nbsp;</td><td>%s</td><td>&nbsp;</td><td>%d</td>"
      u"<td>&nbsp;</td><td>%s</td><td>&nbsp;</td><td align=\"right\">%.2f</td>"
      u"<td align=\"right\" class=\"Adjustment\">%s</td><td align=\"right\">%.2f</td>"
      u"<td align=\"right\" class=\"Adjustment\">%s</td><td>%s</td></tr>",
      {course.GetEDIRef(), course.GetID(), FormatDateTime(u"dd-mmm-yyyy", course.GetDate()), patient.GetCode(),
       HtmlEscape(patient.GetFullName()), fee, AdjustmentText(amountAdjustment), charge,
       AdjustmentText(patientAdjustment), HtmlEscape(chiNumber)}));
  // Fees and charges are totalled apart from their adjustments, matching the separate columns.
  m_totalAmount = plus(m_totalAmount, fee);
  m_totalPatient = plus(m_totalPatient, charge);
  m_totalAmountAdjustment = plus(m_totalAmountAdjustment, amountAdjustment);
  m_totalPatientAdjustment = plus(m_totalPatientAdjustment, patientAdjustment);
}

QString THTMLDpdReportBuilder::GetText() {
  QStringList page;
  const QString fileName = HtmlEscape(baseName(m_filePath));

  page << QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">")
       << Format(u"<html><head><title>DPD EDI Report for %s processed on %s</title>",
                 {fileName, FormatDateTime(TimeStampFormat, m_startTime)})
       << QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">")
       << QStringLiteral("<style type=\"text/css\">") << QStringLiteral("<!--");
  for (const char* rule : StyleRules) page << QLatin1String(rule);
  page << QStringLiteral("-->") << QStringLiteral("</style></head>") << QStringLiteral("<body>");

  // The interchange box. A file that failed half way never finished: its decode time
  // runs to now; a builder never started took no time.
  const std::int64_t end = m_finished ? m_endCounter : (m_started ? m_counter() : m_startCounter);
  // Nanoseconds to seconds: a difference of 1500000000 shows as 1.500.
  const double seconds = static_cast<double>(end - m_startCounter) / 1e9;
  // The loop below inserts both columns as they stand, so the labels can carry their own entities
  // and any free text must be escaped in this table.
  const QString rows[][2] = {
      {QStringLiteral("File&nbsp;name"), fileName},
      {QStringLiteral("ID"), QString::number(m_interchangeNumber)},
      {QStringLiteral("Type"), HtmlEscape(m_interchangeType)},
      {QStringLiteral("Sent&nbsp;by&nbsp;DPD&nbsp;on&nbsp;&nbsp;"),
       FormatDateTime(u"dd-mmm-yyyy\"&nbsp;at&nbsp;\"hh:nn", m_interchangeDate)},
      {QStringLiteral("Decoded&nbsp;on"), FormatDateTime(TimeStampFormat, m_startTime)},
      {QStringLiteral("Decode&nbsp;time&nbsp;&nbsp;"), Format(u"%.3f&nbsp;seconds", {seconds})},
  };
  page << QStringLiteral("<h1>DPD EDI REPORT</h1>")
       << QStringLiteral("<table width=\"380\" border=\"0\" cellpadding=\"1\" cellspacing=\"0\" bgcolor=\"#666600\">")
       << QStringLiteral("<tr><td><table width=\"100%\" border=\"0\" cellpadding=\"3\" cellspacing=\"1\">")
       << QStringLiteral("<tr><td height=\"28\" colspan=\"2\" class=\"IntTitle\">DPD Interchange Information</td></tr>");
  for (const auto& row : rows)
    page << QStringLiteral("<tr>")
         << Format(u"<td width=\"1\" bgcolor=\"#FFFF80\" class=\"IntLabel\">%s</td>", {row[0]})
         << Format(u"<td bgcolor=\"#FFFFFF\">%s</td>", {row[1]}) << QStringLiteral("</tr>");
  page << QStringLiteral("</table>") << QStringLiteral("</td></tr></table>") << QStringLiteral("<p>");

  // A file without payments gets no table at all, not an empty one with zero totals.
  if (!m_paymentRows.isEmpty()) {
    page << QStringLiteral("<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#0033FF\"><tr><td>")
         << QStringLiteral("<table border=\"0\" align=\"center\"><tr>")
         << QStringLiteral("<td height=\"28\" class=\"VCenterHeading\">")
         << QStringLiteral("<div align=\"center\"><font color=\"#FFFFFF\">")
         << HtmlEscape(QStringLiteral("Item of Service Payments")) << QStringLiteral("</font></div>")
         << QStringLiteral("</td></tr>")
         << QStringLiteral("<tr><td><table cellspacing=\"5\" bgcolor=\"#FFFFFF\"><tr><td>")
         << QStringLiteral("<table cellpadding=\"2\" cellspacing=\"0\" bgcolor=\"#FFFFFF\">")
         << QStringLiteral(
                "<tr><th>EDI Ref</th><th>&nbsp;</th><th>Course</th><th>&nbsp;</th><th>Date</th><th>&nbsp;</th>"
                "<th>Code</th><th>&nbsp;</th><th>Name</th><th>&nbsp;</th><th align=\"right\">Amount</th>"
                "<th>&nbsp;</th><th align=\"right\">Patient</th><th>&nbsp;</th><th>CHI Number</th></tr>");
    page << m_paymentRows;
    // The label spans nine columns and a spacer fills the tenth, which puts the four totals under
    // columns eleven to fourteen: amount, its adjustment, patient charge, its adjustment. The CHI
    // column is left without a cell.
    page << Format(u"<tr><td colspan=\"9\" align=\"right\"><b>TOTALS</b></td><td>&nbsp;</td>"
                   u"<td align=\"right\"><b>%.2f</b></td><td align=\"right\" class=\"Adjustment\">%s</td>"
                   u"<td align=\"right\"><b>%.2f</b></td><td align=\"right\" class=\"Adjustment\">%s</td></tr>",
                   {m_totalAmount.toDouble(), AdjustmentText(m_totalAmountAdjustment.toDouble()),
                    m_totalPatient.toDouble(), AdjustmentText(m_totalPatientAdjustment.toDouble())});
    page << QStringLiteral("</table>");
    // The payment table itself is closed just above; these three close the tables wrapped round
    // it, namely the blue frame, the heading table and the white padding.
    for (int i = 0; i < 3; ++i) page << QStringLiteral("</td></tr></table>");
  }

  // Runs from the most serious level to the least, so errors head the page and debugging lines end
  // it.
  for (int level = -2; level <= 2; ++level) {
    const QStringList& lines = m_lines[static_cast<size_t>(level + 2)];
    if (lines.isEmpty()) continue;
    const Section& section = Sections[level + 2];
    // Levels 1 and 2 take no count: Format leaves the unused arguments.
    const int count = static_cast<int>(lines.size());
    const QString format = QStringLiteral("<p><table><tr><td height=\"28\" valign=\"bottom\" class=\"%s\">") +
                           QLatin1String(section.heading) + QStringLiteral("</td></tr><tr><td>");
    // The class comes first because its placeholder stands before the heading's; count and ending
    // then follow in the order the heading uses them.
    page << Format(format, {QString::fromLatin1(section.cssClass), count, PluralSuffix(count)});
    // Messages are escaped only here, since Log stored them raw for the sink's sake as well; the
    // break tag is added after escaping so that it stays markup.
    for (const QString& line : lines) page << HtmlEscape(line) + QStringLiteral("<br>");
    page << QStringLiteral("</td></tr></table>");
  }
  page << QStringLiteral("</body></html>");

  QString text;
  for (const QString& line : page) text += line + QStringLiteral("\r\n");
  return text;
}

void THTMLDpdReportBuilder::SaveToFile(const QString& path) {
  // The page is complete in memory before the write begins, so an error while building it leaves
  // the target file untouched.
  AtomicFile::write(path, Windows1252::encodeHtml(GetText()));
}
