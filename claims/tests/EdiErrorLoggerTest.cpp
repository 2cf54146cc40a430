// The error log of a claim build: its plain lines and table rows, names and messages
// escaped in the page, the page "Edi Errors.htm" written whole as Windows-1252 with
// CR LF endings and read back by Python's HTML parser.

#include "claims/EdiErrorLogger.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "platform/AppPaths.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Builds a patient in memory. Passing {} for a name part leaves it empty, which the tests use to
// see how the full name is put together.
std::shared_ptr<TDentalPatient> Patient(int32_t code, const QString& title, const QString& forename,
                                        const QString& surname) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(code);
  patient->SetTitle(title);
  patient->SetForename(forename);
  patient->SetSurname(surname);
  return patient;
}

std::shared_ptr<TTreatmentCourse> Course(int32_t id, TDateTime date) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetID(id);
  course->SetDate(date);
  return course;
}

// Returns a marker text for a file that cannot be opened, so that it is not mistaken for an empty
// page.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The clock is fixed at 15 June 2024, 10:30, because the page prints the time of the run. The page
// is written to the base folder, whose path is looked up on every call of page().
class EdiErrorLoggerTest : public testsupport::TempFolders {
protected:
  testsupport::FixedClock clock{EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 0, 0)};
  TEdiErrorLogger logger;

  QString page() const { return AppPaths::inBase(QStringLiteral("Edi Errors.htm")); }

  // What python3's html.parser reads from the page.
  QJsonObject readBack() {
    // Uses EXPECT and not ASSERT because the function returns a value. If the script fails, its
    // error output is shown and the returned object is most likely empty, so the comparisons in
    // the test fail too.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/read_error_report.py"), page()});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  }
};

TEST_F(EdiErrorLoggerTest, LinesRowsAndTheFooterCount) {
  EXPECT_FALSE(logger.HasErrors());
  EXPECT_EQ(logger.ErrorCount(), 0);
  logger.LogCourseError(QStringLiteral("surname missing"), Patient(7, {}, QStringLiteral("Ian"), {}),
                        Course(31, EncodeDate(2021, 3, 5)));
  EXPECT_TRUE(logger.HasErrors());
  EXPECT_EQ(logger.ErrorCount(), 1);
  // An empty title adds no blank, but the blank before an empty surname stays. "Ian " followed by
  // " (7)" therefore gives two blanks in the line, and the table cell ends in one.
  EXPECT_EQ(logger.Lines(), QStringList{QStringLiteral("Ian  (7) course 31 started on 05-Mar-2021 - surname missing")});
  // A row without "&", "<" or ">" is written as it is.
  EXPECT_EQ(logger.HtmlRows(),
            QStringList{QStringLiteral("<tr bgcolor=\"#FFFFFF\"><td>7</td><td>Ian </td><td>05-Mar-2021</td><td>31</td>"
                                       "<td>surname missing</td></tr>")});
  QString html;
  // WriteHtml fills `html` with the complete page as well as writing the file. It can be called
  // again after more errors, and the text then holds all rows so far.
  logger.WriteHtml(html);
  // The footer uses the singular for exactly one error; the second call below checks the plural.
  EXPECT_TRUE(html.contains(u"<tr><td class=\"td2\" colspan=\"5\">1 Error Reported</td></tr>")) << html.toStdString();

  // The per cent sign must come through unchanged, as it would not if the message were used as a
  // format string.
  logger.LogCourseError(QStringLiteral("100% wrong"), Patient(8, QStringLiteral("Dr"), QStringLiteral("A"), QStringLiteral("B")),
                        Course(32, EncodeDate(2022, 12, 31)));
  EXPECT_EQ(logger.ErrorCount(), 2);
  EXPECT_EQ(logger.Lines().size(), 2);
  EXPECT_EQ(logger.HtmlRows().size(), 2);
  EXPECT_EQ(logger.Lines()[1], QStringLiteral("Dr A B (8) course 32 started on 31-Dec-2022 - 100% wrong"));
  logger.WriteHtml(html);
  EXPECT_TRUE(html.contains(u">2 Errors Reported<"));
  // The rows in order, one line each.
  EXPECT_TRUE(html.contains(logger.HtmlRows()[0] + QStringLiteral("\r\n") + logger.HtmlRows()[1] + QStringLiteral("\r\n")));
}

TEST_F(EdiErrorLoggerTest, NamesAndMessagesAreEscapedInTheRowsOnly) {
  logger.LogCourseError(QStringLiteral("<tooth 36> missing"), Patient(9, {}, QStringLiteral("Ann"), QStringLiteral("O'Neil & Co")),
                        Course(40, EncodeDate(2023, 1, 2)));
  // The ampersand and angle brackets are replaced, while the apostrophe stays as it is. The plain
  // line below keeps the original characters, as it is not HTML.
  EXPECT_EQ(logger.HtmlRows()[0], QStringLiteral("<tr bgcolor=\"#FFFFFF\"><td>9</td><td>Ann O'Neil &amp; Co</td>"
                                                 "<td>02-Jan-2023</td><td>40</td><td>&lt;tooth 36&gt; missing</td></tr>"));
  EXPECT_EQ(logger.Lines()[0], QStringLiteral("Ann O'Neil & Co (9) course 40 started on 02-Jan-2023 - <tooth 36> missing"));
}

TEST_F(EdiErrorLoggerTest, AMissingPatientOrCourseIsLoggedWithoutThem) {
  logger.LogCourseError(QStringLiteral("reload failed"), nullptr, Course(12, EncodeDate(2021, 3, 5)));
  logger.LogCourseError(QStringLiteral("course gone"), Patient(5, {}, QStringLiteral("Jo"), QStringLiteral("Lee")), nullptr);
  logger.LogCourseError(QStringLiteral("both gone"), nullptr, nullptr);
  // A null patient gives number 0 and an empty name, hence the blank at the start of the line. A
  // null course gives number 0 and no date, hence the two blanks before the dash. The error is
  // still counted.
  EXPECT_EQ(logger.Lines(), (QStringList{
                                QStringLiteral(" (0) course 12 started on 05-Mar-2021 - reload failed"),
                                QStringLiteral("Jo Lee (5) course 0 started on  - course gone"),
                                QStringLiteral(" (0) course 0 started on  - both gone"),
                            }));
  EXPECT_EQ(logger.HtmlRows()[2],
            QStringLiteral("<tr bgcolor=\"#FFFFFF\"><td>0</td><td></td><td></td><td>0</td><td>both gone</td></tr>"));
  EXPECT_EQ(logger.ErrorCount(), 3);
}

TEST_F(EdiErrorLoggerTest, ThePageAsWrittenAndAsABrowserReadsIt) {
  {
    // Puts a file of 10000 letters in the page's place. If the page were written over it without
    // replacing it, leftover letters could remain at the end. The block closes the file before the
    // logger writes.
    QFile old(page());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(10000, 'x'));
  }
  // The pound sign exists in Windows-1252 and becomes the single byte A3. The Greek alpha does
  // not, so it must be written as the character reference &#945;.
  logger.LogCourseError(QStringLiteral("<tooth 36> charge \u00A312.50 over"),
                        Patient(1042, QStringLiteral("Mrs"), QStringLiteral("\u03B1nna"), QStringLiteral("O'Neil & Co")),
                        Course(77, EncodeDate(2021, 3, 5)));
  logger.LogCourseError(QStringLiteral("date of birth missing"), Patient(1043, {}, QStringLiteral("Bob"), QStringLiteral("Ray")),
                        Course(78, EncodeDate(2020, 2, 29)));
  QString html;
  logger.WriteHtml(html);
  const QByteArray bytes = FileBytes(page());
  EXPECT_EQ(bytes, Windows1252::encodeHtml(html));
  // CR LF line ends, none bare; the old file replaced.
  EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
  // Together with the check above, this rules out a lone CR as well as a lone LF. The minimum
  // count below makes sure that there are line ends to compare.
  EXPECT_EQ(bytes.count('\r'), bytes.count("\r\n"));
  EXPECT_GT(bytes.count("\r\n"), 20);
  EXPECT_TRUE(bytes.endsWith("</html>\r\n"));
  EXPECT_FALSE(bytes.contains("xxxx"));
  // The literal is split because the digits after \xA3 would otherwise be read as part of the hex
  // escape.
  EXPECT_TRUE(bytes.contains("charge \xA3" "12.50 over"));
  EXPECT_TRUE(bytes.contains("Mrs &#945;nna O'Neil &amp; Co"));

  const QJsonObject read = readBack();
  // Browsers treat the label iso-8859-1 as Windows-1252, so it fits the bytes written.
  EXPECT_EQ(read["charset"].toString(), QStringLiteral("iso-8859-1"));
  EXPECT_EQ(read["title"].toString(), QStringLiteral("EDI Error Report"));
  EXPECT_EQ(read["paragraphs"].toArray(),
            (QJsonArray{QStringLiteral("Arvale Professional EDI Error Report"), QStringLiteral("For EDI Output on 15-Jun-2024 at 10:30")}));
  EXPECT_EQ(read["header"].toArray(), (QJsonArray{QStringLiteral("Patient No."), QStringLiteral("Patient"), QStringLiteral("Course Date"),
                                                  QStringLiteral("Course No."), QStringLiteral("Error Message")}));
  // The parser turns the character references back into text, so the cells must equal the values
  // that were logged, including the alpha and the angle brackets.
  EXPECT_EQ(read["rows"].toArray(),
            (QJsonArray{QJsonArray{QStringLiteral("1042"), QStringLiteral("Mrs \u03B1nna O'Neil & Co"), QStringLiteral("05-Mar-2021"),
                                   QStringLiteral("77"), QStringLiteral("<tooth 36> charge \u00A312.50 over")},
                        QJsonArray{QStringLiteral("1043"), QStringLiteral("Bob Ray"), QStringLiteral("29-Feb-2020"),
                                   QStringLiteral("78"), QStringLiteral("date of birth missing")}}));
  EXPECT_EQ(read["footer"].toString(), QStringLiteral("2 Errors Reported"));
}

TEST_F(EdiErrorLoggerTest, AnUnwritableBaseFolderHandsBackTheTextThenRaises) {
  logger.LogCourseError(QStringLiteral("surname missing"), Patient(1, {}, QStringLiteral("A"), {}), Course(2, EncodeDate(2021, 3, 5)));
  // A base folder below a plain file cannot be made or written, whoever runs the test.
  {
    QFile blocker(path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // The base folder follows this variable, so the page's path now lies below the plain file. The
  // variable is changed after the error was logged and before the page is written.
  qputenv("ARVALE_HOME", path(QStringLiteral("blocker/base")).toUtf8());
  QString html;
  // The page text is handed back before the write is tried, so a caller that catches the error can
  // still show the report. That is why `html` is checked after the raise.
  EXPECT_TRUE(testsupport::messageOf([&] { logger.WriteHtml(html); }).startsWith(u"EFileError: "));
  EXPECT_TRUE(html.contains(u">1 Error Reported<"));
  EXPECT_TRUE(html.contains(logger.HtmlRows()[0]));
}

}  // namespace
