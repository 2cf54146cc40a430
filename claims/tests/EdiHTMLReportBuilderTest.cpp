// The DPD EDI report: the level rule and the sink, the page against a committed
// fixture (fixed clock and counter), Python's reading of it, the payments table only
// with payments, the decode time of a file that never finished, an unstarted builder,
// and the file written whole as Windows-1252.

#include "claims/EdiHTMLReportBuilder.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A course whose completed fee and patient charge are given.
class PricedCourse : public TTreatmentCourse {
public:
  // The amounts are copied in, so a view does not depend on the course that made it. Estimates are
  // zero and the breakdowns leave the caller's string untouched, so the amounts on the page can
  // come from the two completed values alone.
  class View : public ICoursePricingView {
  public:
    View(double fee, double charge) : m_fee(fee), m_charge(charge) {}
    double GetCompletedFee() override { return m_fee; }
    double GetCompletedPatientCharge() override { return m_charge; }
    double GetEstimateFee() override { return 0; }
    double GetEstimatePatientCharge() override { return 0; }
    void BuildEstimateBreakdown(QString&) override {}
    void BuildCompletedBreakdown(QString&) override {}

  private:
    double m_fee, m_charge;
  };

  // The id, reference and date go through the base class's setters, while the two amounts stay
  // here and reach the report through GetPricing.
  PricedCourse(int32_t id, int32_t ediRef, TDateTime date, double fee, double charge) : m_fee(fee), m_charge(charge) {
    SetID(id);
    SetEDIRef(ediRef);
    SetDate(date);
  }
  std::shared_ptr<ICoursePricingView> GetPricing() override { return std::make_shared<View>(m_fee, m_charge); }

private:
  double m_fee, m_charge;
};

// Sets just the code and the two names. The page joins the names with a space, so "Ann" and
// "O'Hara <b>&" fill one cell.
std::shared_ptr<TDentalPatient> Patient(int32_t code, const QString& forename, const QString& surname) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(code);
  patient->SetForename(forename);
  patient->SetSurname(surname);
  return patient;
}

// Keeps each line with its level in order of arrival, so tests can compare by index and see
// whether the builder changed either.
class RecordingSink : public ISimpleFeedbackLog {
public:
  void Log(const QString& text, int level) override { lines.emplace_back(text, level); }
  std::vector<std::pair<QString, int>> lines;
};

// A counter that reads the values set, in nanoseconds.
struct Counter {
  std::int64_t now = 0;
  // The function holds a pointer to this Counter, so the Counter must outlive the builders given
  // it and must not move. In return, a later change of now is seen by builders already made.
  THTMLDpdReportBuilder::TCounter reader() {
    return [this] { return now; };
  }
};

// A file that cannot be opened gives the text "<missing>", which shows up in a failed comparison,
// where an empty array could be taken for an empty file.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The file as Python's html.parser reads it.
QJsonObject ReadBack(const QString& path) {
  QProcess python;
  // Needs python3 on the path. The script prints one JSON object to standard output.
  python.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/read_dpd_report.py"), path});
  // The wait must come before the exit code and output are read. These are EXPECTs because ASSERT
  // cannot be used in a function that returns a value; a failed run ends as an empty object, and
  // the callers' size checks then fail.
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

const TDateTime Decoded = EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 5, 0);

// Two sources of time are kept apart. The wall clock stands at 10:30:05, so start and finish lines
// carry the same time, while the decode time comes from the counter, which each test moves by
// hand.
class DpdReportTest : public testsupport::TempFolders {
protected:
  testsupport::FixedClock clock{Decoded};
  Counter counter;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  // The fixture's report: three payments, lines at every level.
  void fill(THTMLDpdReportBuilder& builder) {
    counter.now = 1'000'000'000;
    // The page shows just the part after the last backslash, "DPD <1>&.edi", even on systems where
    // a backslash is no path separator. The name also holds the characters that HTML must escape.
    builder.StartProcessing(QStringLiteral("C:\\Arvale\\EDI\\Inbox\\DPD <1>&.edi"));
    builder.InterchangeInfo(4711, QStringLiteral("SCHEDL & <co>"), EncodeDate(2024, 6, 14) + EncodeTime(23, 5, 0, 0));
    // The fees add up to 57.5 + 20 + 0.1 = 77.60 and the charges to 12.25 + 0 + 0.2 = 12.45.
    // Reference 42 needs zeros in front to fill six digits and 123456 needs none.
    PricedCourse first(101, 42, EncodeDate(2024, 5, 2), 57.5, 12.25);
    PricedCourse second(102, 123456, EncodeDate(2024, 5, 3), 20, 0);
    PricedCourse third(103, 7, EncodeDate(2024, 5, 4), 0.1, 0.2);
    // The last two amounts are adjustments: 0.004 is too small to print, and -12.5 prints with its
    // sign and two decimals.
    builder.PaymentLine(first, *Patient(5001, QStringLiteral("Ann"), QStringLiteral("O'Hara <b>&")), 0.004, -12.5,
                        QStringLiteral("0101011234"));
    // Both names hold letters outside Windows-1252, so the saved file must carry them as numeric
    // references.
    builder.PaymentLine(second, *Patient(5002, QStringLiteral("\u0141ucja"), QStringLiteral("\u017Bak")), 3, 0,
                        QStringLiteral("1502<i>99"));
    builder.PaymentLine(third, *Patient(5003, QStringLiteral("Zo\u00EB"), QStringLiteral("Fran\u00E7ois")), -0.006,
                        0.004, QString());
    builder.Log(QStringLiteral("<b>& failed"), -2);
    builder.Log(QStringLiteral("\u00A312.50 short"), -1);
    // One call with a line break inside: it counts as one warning but is shown as two lines.
    builder.Log(QStringLiteral("two\r\nlines"), -1);
    builder.Log(QStringLiteral("\u0141ucja \u017Bak unknown"), -1);
    builder.Log(QStringLiteral("Reconciled 3 courses"), 0);
    builder.Log(QStringLiteral("Schedule date 14-Jun-2024"), 1);
    // 3.345 s less the 1 s at the start gives the 2.345 seconds on the page.
    counter.now = 3'345'000'000;
    builder.FinishProcessing();
  }
};

}  // namespace

TEST_F(DpdReportTest, EachLineGoesToItsLevelsListAndToTheSinkUnchanged) {
  // Levels of -2 and below are errors and levels of 2 and above are debugging, so -7 and 16 check
  // that the two ends are open. The first three headings carry a count, the last two do not.
  const struct {
    int level;
    const char* section;
  } cases[] = {
      {-7, "1 Error"}, {-2, "1 Error"}, {-1, "1 Warning"}, {0, "1 Status Message"},
      {1, "General Information"}, {2, "Debugging Information"}, {16, "Debugging Information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // A new builder for each level keeps the page to a single line, so the count in the heading
    // must be 1.
    auto recorder = std::make_shared<RecordingSink>();
    THTMLDpdReportBuilder builder(recorder, counter.reader());
    builder.LogFmt(QStringLiteral("line %d"), std::vector<FormatArg>{c.level}, c.level);
    const QString page = builder.GetText();
    const QString line = QStringLiteral("line ") + QString::number(c.level);
    // The heading and the line are matched as one piece of text, which proves that the line stands
    // under that heading and not merely somewhere on the page.
    EXPECT_TRUE(page.contains(QStringLiteral("\">") + QLatin1String(c.section) + QStringLiteral("</td></tr><tr><td>\r\n") +
                              line + QStringLiteral("<br>\r\n")))
        << page.toStdString();
    ASSERT_EQ(recorder->lines.size(), 1u);
    EXPECT_EQ(recorder->lines[0], std::make_pair(line, c.level));
  }
  // The three bookkeeping lines are debugging information, and reach the sink at 16.
  THTMLDpdReportBuilder builder(sink, counter.reader());
  builder.StartProcessing(QStringLiteral("/in/F1.edi"));
  builder.InterchangeInfo(9, QStringLiteral("SCHEDL"), EncodeDate(2024, 6, 14) + EncodeTime(23, 5, 0, 0));
  builder.FinishProcessing();
  // Must stop the test on failure, since the next checks index the list.
  ASSERT_EQ(sink->lines.size(), 3u);
  EXPECT_EQ(sink->lines[0], std::make_pair(QStringLiteral("Starting to process /in/F1.edi at 15-Jun-2024 at 10:30:05"), 16));
  EXPECT_EQ(sink->lines[1],
            std::make_pair(QStringLiteral("Interchange ID: 9, date stamp: 14-Jun-2024 23:05, interchange type: SCHEDL"), 16));
  EXPECT_EQ(sink->lines[2], std::make_pair(QStringLiteral("Finished processing /in/F1.edi at 15-Jun-2024 at 10:30:05"), 16));
  EXPECT_TRUE(builder.GetText().contains(QStringLiteral("Debugging Information")));
}

TEST_F(DpdReportTest, AdjustmentTexts) {
  // Amounts that would round to 0.00 give a blank, with -0.005 still on the blank side, so no cell
  // reads "+0.00" or "-0.00". From there the text is signed and rounded: 0.006 gives "+0.01".
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.004, "&nbsp;"}, {-0.005, "&nbsp;"}, {0, "&nbsp;"}, {-12.5, "-12.50"},
               {3, "+3.00"},      {0.006, "+0.01"},   {-0.006, "-0.01"}};
  for (const auto& c : cases)
    EXPECT_EQ(THTMLDpdReportBuilder::AdjustmentText(c.value), QLatin1String(c.text)) << c.value;
}

TEST_F(DpdReportTest, ThePageMatchesItsFixtureByteForByte) {
  THTMLDpdReportBuilder builder(sink, counter.reader());
  fill(builder);
  const QString file = path(QStringLiteral("report.htm"));
  builder.SaveToFile(file);
  const QString fixture = testsupport::fixturePath(QStringLiteral("claims"), QStringLiteral("DpdReport.htm"));
  const QByteArray actual = FileBytes(file);
  // The fixture was made by this test with ARVALE_WRITE_FIXTURES=1, then read line by
  // line against the page's documented lines (claims/FORMAT.md).
  if (qEnvironmentVariableIsSet("ARVALE_WRITE_FIXTURES")) {
    // The file is closed, and so flushed, at the end of this block, before the fixture is read
    // below. In this mode the comparison meets what was just written, so it takes a run without
    // the variable to check the page.
    QFile out(fixture);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(actual);
  }
  const QByteArray expected = FileBytes(fixture);
  EXPECT_EQ(actual, expected) << actual.toStdString();
  // Rendered again, the same page.
  EXPECT_EQ(Windows1252::encodeHtml(builder.GetText()), actual);
}

TEST_F(DpdReportTest, PythonReadsThePage) {
  THTMLDpdReportBuilder builder(sink, counter.reader());
  fill(builder);
  const QString file = path(QStringLiteral("report.htm"));
  builder.SaveToFile(file);
  // The parser turns references back into characters, so the values expected here are plain text,
  // where the fixture holds their escaped form.
  const QJsonObject page = ReadBack(file);
  EXPECT_EQ(page[QStringLiteral("title")].toString(),
            QStringLiteral("DPD EDI Report for DPD <1>&.edi processed on 15-Jun-2024 at 10:30:05"));
  // Browsers treat this label as Windows-1252, the encoding the file is written in.
  EXPECT_EQ(page[QStringLiteral("charset")].toString(), QStringLiteral("iso-8859-1"));
  const QJsonArray interchange = page[QStringLiteral("interchange")].toArray();
  ASSERT_EQ(interchange.size(), 6);
  EXPECT_EQ(interchange[0].toArray()[1].toString(), QStringLiteral("DPD <1>&.edi"));
  EXPECT_EQ(interchange[2].toArray()[1].toString(), QStringLiteral("SCHEDL & <co>"));
  // The no-break spaces come from &nbsp; in the page; ordinary spaces would not compare equal.
  EXPECT_EQ(interchange[3].toArray()[1].toString(), QStringLiteral("14-Jun-2024\u00A0at\u00A023:05"));
  EXPECT_EQ(interchange[5].toArray()[1].toString(), QStringLiteral("2.345\u00A0seconds"));

  const QJsonArray payments = page[QStringLiteral("payments")].toArray();
  ASSERT_EQ(payments.size(), 3);
  for (const auto& row : payments) EXPECT_EQ(row.toArray().size(), 15);
  const QJsonArray first = payments[0].toArray();
  EXPECT_EQ(first[0].toString(), QStringLiteral("000042"));
  EXPECT_EQ(first[4].toString(), QStringLiteral("02-May-2024"));
  EXPECT_EQ(first[8].toString(), QStringLiteral("Ann O'Hara <b>&"));
  EXPECT_EQ(first[10].toString(), QStringLiteral("57.50"));
  EXPECT_EQ(first[11].toString(), QString());  // 0.004: a blank
  EXPECT_EQ(first[13].toString(), QStringLiteral("-12.50"));
  EXPECT_EQ(payments[1].toArray()[8].toString(), QStringLiteral("\u0141ucja \u017Bak"));
  EXPECT_EQ(payments[1].toArray()[11].toString(), QStringLiteral("+3.00"));
  EXPECT_EQ(payments[1].toArray()[14].toString(), QStringLiteral("1502<i>99"));  // escaped, read back as text
  EXPECT_EQ(payments[2].toArray()[8].toString(), QStringLiteral("Zo\u00EB Fran\u00E7ois"));

  const QJsonArray totals = page[QStringLiteral("totals")].toArray();
  // The totals row has its own numbering: cells 2 to 5 are the fee, the first adjustment, the
  // charge and the second adjustment, which are cells 10 to 13 of a payment row for the first two
  // and the last.
  ASSERT_EQ(totals.size(), 6);
  EXPECT_EQ(totals[0].toString(), QStringLiteral("TOTALS"));
  EXPECT_EQ(totals[2].toString(), QStringLiteral("77.60"));
  // The total adds the exact amounts, not the printed ones: 2.998 rounds to +3.00, while blank,
  // +3.00 and -0.01 would add up to +2.99.
  EXPECT_EQ(totals[3].toString(), QStringLiteral("+3.00"));  // 0.004 + 3 - 0.006
  EXPECT_EQ(totals[4].toString(), QStringLiteral("12.45"));
  EXPECT_EQ(totals[5].toString(), QStringLiteral("-12.50"));  // -12.5 + 0.004

  const QJsonArray sections = page[QStringLiteral("sections")].toArray();
  QStringList headings;
  for (const auto& s : sections) headings << s.toObject()[QStringLiteral("heading")].toString();
  EXPECT_EQ(headings, QStringList({QStringLiteral("1 Error"), QStringLiteral("3 Warnings"),
                                   QStringLiteral("1 Status Message"), QStringLiteral("General Information"),
                                   QStringLiteral("Debugging Information")}));
  // Four lines under a heading that says three: the heading counts calls to Log, and the text with
  // a line break gives two lines.
  QStringList warnings;
  for (const auto& l : sections[1].toObject()[QStringLiteral("lines")].toArray()) warnings << l.toString();
  EXPECT_EQ(warnings, QStringList({QStringLiteral("\u00A312.50 short"), QStringLiteral("two"), QStringLiteral("lines"),
                                   QStringLiteral("\u0141ucja \u017Bak unknown")}));
  EXPECT_EQ(sections[0].toObject()[QStringLiteral("lines")].toArray()[0].toString(), QStringLiteral("<b>& failed"));
}

TEST_F(DpdReportTest, TheFileIsWindows1252WithReferencesForOtherCharacters) {
  THTMLDpdReportBuilder builder(sink, counter.reader());
  // The pound sign has a Windows-1252 byte, A3. U+0141 has none and becomes its decimal reference,
  // 321.
  builder.Log(QStringLiteral("\u00A3 \u0141"), 0);
  const QString file = path(QStringLiteral("report.htm"));
  builder.SaveToFile(file);
  const QByteArray bytes = FileBytes(file);
  // The space after \xA3 also ends the hex escape, which would otherwise take in any hex digits
  // that follow.
  EXPECT_TRUE(bytes.contains("\xA3 &#321;<br>\r\n"));
  // Replaced whole: a second page leaves nothing of the first.
  THTMLDpdReportBuilder(nullptr, counter.reader()).SaveToFile(file);
  EXPECT_FALSE(FileBytes(file).contains("&#321;"));
}

TEST_F(DpdReportTest, WithoutPaymentsThereIsNoPaymentsTable) {
  THTMLDpdReportBuilder builder(sink, counter.reader());
  builder.StartProcessing(QStringLiteral("/in/F1.edi"));
  builder.Log(QStringLiteral("nothing paid"), 0);
  const QString file = path(QStringLiteral("report.htm"));
  builder.SaveToFile(file);
  const QJsonObject page = ReadBack(file);
  EXPECT_EQ(page[QStringLiteral("interchange")].toArray().size(), 6);
  EXPECT_TRUE(page[QStringLiteral("header")].toArray().isEmpty());
  // The script must give an explicit null here, because isNull is false for a key that is absent.
  EXPECT_TRUE(page[QStringLiteral("totals")].isNull());
  EXPECT_FALSE(builder.GetText().contains(QStringLiteral("Item of Service Payments")));
}

TEST_F(DpdReportTest, AFileThatNeverFinishedIsTimedToTheRendering) {
  THTMLDpdReportBuilder builder(sink, counter.reader());
  // Starting at 5 s and not at zero tells a difference from a bare reading: 6.5 - 5 gives 1.500,
  // where the counter alone would give 6.500.
  counter.now = 5'000'000'000;
  builder.StartProcessing(QStringLiteral("/in/F1.edi"));
  counter.now = 6'500'000'000;
  EXPECT_TRUE(builder.GetText().contains(QStringLiteral("<td bgcolor=\"#FFFFFF\">1.500&nbsp;seconds</td>")));
}

TEST_F(DpdReportTest, ABuilderNeverStartedStillRenders) {
  // The counter is already at 7 s, so a time measured from zero would show as 7.000. Without a
  // start the page must say 0.000.
  counter.now = 7'000'000'000;
  THTMLDpdReportBuilder builder(nullptr, counter.reader());
  const QString page = builder.GetText();
  // A TDateTime of zero is midnight on 30 December 1899, and the empty file name leaves two spaces
  // after "for".
  EXPECT_TRUE(page.contains(QStringLiteral("<title>DPD EDI Report for  processed on 30-Dec-1899 at 00:00:00</title>")));
  EXPECT_TRUE(page.contains(QStringLiteral("<td bgcolor=\"#FFFFFF\">0.000&nbsp;seconds</td>")));
  EXPECT_TRUE(page.endsWith(QStringLiteral("</body></html>\r\n")));
  EXPECT_FALSE(page.contains(QStringLiteral("Heading\">")));
  EXPECT_TRUE(builder.FileName().isEmpty());
}
