/*
 * Checks a library of shared helpers by comparing their results with fixed expectations: the text
 * log, dates, money, text, files and settings, the computer's name and address, JSON, string
 * replacement, CRC and scrambling. Tests that touch the disk use fixtures derived from
 * TempFolders, whose home() and path() say where files go. Tests that would show a message, open a
 * program or write to the debug log first put a scoped fake or capture in place, then call the
 * helper, then read what was recorded. The debug log and the user interaction are shared by the
 * whole process, so a test that swaps a handler by hand puts the previous one back.
 */
#include "store/SharedRoutines.h"

#include "platform/AppPaths.h"
#include "platform/Env.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/CSIntf.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <clocale>
#include <stdexcept>
#include <thread>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in QString's own
// namespace, the global one; inside the unnamed namespace below it would not be found.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The result is a whole number of days. Tests add a fraction for the time, so day(2024, 3, 5) +
// 0.5 is noon on that day.
TDateTime day(int y, int m, int d) { return EncodeDate(y, m, d); }

// Reads the log back as lines without their line ends. A log that cannot be opened gives an empty
// list, so tests see a count of 0 rather than an error.
QStringList logLines() {
  QFile file(AppLogFileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  // Text that ends in a line break splits into one empty piece too many: "a\n" gives "a" and "".
  // Without this step the line counts in the tests would be one too high.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The assertion leaves only this helper when the file cannot be opened; the calling test is marked
// as failed but runs on. The bytes are flushed when the local QFile is destroyed, so the file is
// complete on return.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Text log

class TextLogTest : public testsupport::TempFolders {};

// "Tue 05-Mar-2024 02:07 pm": built here without the program's formatter.
static QString logStamp(const QDateTime& t) {
  // Starts with Monday because QDate::dayOfWeek() runs from 1 for Monday to 7 for Sunday; the
  // index below subtracts 1.
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = t.date();
  // Midnight and noon both show as 12: hour 0 gives 12, hour 12 gives 12 and hour 14 gives 2.
  const int hour12 = t.time().hour() % 12 == 0 ? 12 : t.time().hour() % 12;
  return QString::asprintf("%s %02d-%s-%04d %02d:%02d %s", days[d.dayOfWeek() - 1], d.day(),
                           months[d.month() - 1], d.year(), hour12, t.time().minute(),
                           t.time().hour() < 12 ? "am" : "pm");
}

TEST_F(TextLogTest, LinesCarryTheTimeInTheProgramsFormat) {
  // The clock is read on both sides of the first write, because the minute may turn in between;
  // the stamp has to match one of the two readings.
  const QDateTime before = QDateTime::currentDateTime();
  WriteAppLog(QStringLiteral("Started \u00A3 caf\u00E9"));
  const QDateTime after = QDateTime::currentDateTime();
  // %m formats money with the pound sign and two decimals, so 12.5 is expected as £12.50.
  WriteAppLogFormat(u"%d patients, %m due", {3, 12.5});
  WriteAppLogException(EArvaleError(QStringLiteral("Out of range")));
  WriteAppLogException(std::runtime_error("plain"));

  EXPECT_EQ(AppLogFileName(), QDir(home()).absolutePath() + "/TarvisLog.txt");
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 4);
  // Groups 1 to 4 take the weekday, month, hour and am/pm; group 5 takes the text after the stamp,
  // which is compared separately. The hour group admits 01 to 12 only, so 00 and 13 would fail.
  const QRegularExpression stamp(
      "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) \\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{4} "
      "(0[1-9]|1[0-2]):[0-5]\\d (am|pm) (.*)$");
  QStringList texts;
  for (const QString& line : lines) {
    const auto match = stamp.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    texts << match.captured(5);
  }
  // The first line's stamp is the moment it was written, to the minute.
  const QString first = lines[0].left(lines[0].indexOf(" Started"));
  EXPECT_TRUE(first == logStamp(before) || first == logStamp(after)) << first.toStdString();
  // The exception lines carry the message followed by the type's name in brackets, for the
  // program's own exception class and for a standard one alike.
  EXPECT_EQ(texts, QStringList({"Started \u00A3 caf\u00E9", "3 patients, \u00A3" "12.50 due",
                                "Out of range (EArvaleError)", "plain (std::runtime_error)"}));
}

TEST_F(TextLogTest, AFailingWriteNeverReachesTheCaller) {
  // The capture has to exist before the failing write, or the message about the lost line would
  // not be recorded.
  testsupport::DebugLogCapture debugLog;
  // The log's name is taken by a folder: the file cannot be opened, even by root.
  ASSERT_TRUE(QDir(home()).mkdir("TarvisLog.txt"));
  EXPECT_NO_THROW(WriteAppLog("lost"));
  // ... and the debug log hears of it.
  const auto messages = debugLog.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, csmError);
  // The message names the log file, gives a reason in brackets and ends with the lost text itself,
  // so the content survives in the debug log.
  EXPECT_TRUE(messages[0].second.startsWith("Text log " + AppLogFileName() + " not written ("));
  EXPECT_TRUE(messages[0].second.endsWith("): lost"));
  // Two things go wrong here at once: the argument does not suit %d and the file still cannot be
  // opened. Neither may raise an exception.
  EXPECT_NO_THROW(WriteAppLogFormat(u"%d", {"not a number"}));
  // A base folder that does not exist.
  qputenv("ARVALE_HOME", QDir(home()).filePath("missing/folder").toLocal8Bit());
  EXPECT_NO_THROW(WriteAppLog("lost too"));
  // The failed write must not have created the missing folders and the log along the way.
  EXPECT_FALSE(QFile::exists(AppLogFileName()));
}

// A failed line goes to the debug log, whose handler may write to the text log again:
// the calls nest at most three deep and then stop instead of recursing for ever.
TEST_F(TextLogTest, NestedCallsStopThreeDeep) {
  // The handler and the enabled flag belong to the shared CodeSite() object, so both are saved
  // here and restored below.
  const bool wasEnabled = CodeSite().Enabled();
  const TCSSendMsgEvent previous = CodeSite().OnSendMsg();
  int errors = 0;
  // Each call comes from a failed write and writes again, which fails too. The first write leads
  // to call 1, its write to call 2 and that one's to call 3; the write made in call 3 is dropped,
  // so the count ends at 3.
  CodeSite().SetOnSendMsg([&](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
    ++errors;
    WriteAppLog("while logging: " + data.Msg);
    handled = true;
  });
  CodeSite().SetEnabled(true);
  ASSERT_TRUE(QDir(home()).mkdir("TarvisLog.txt"));  // every write fails
  EXPECT_NO_THROW(WriteAppLog("first"));
  // The handler refers to the local counter by reference, so it must be taken out before this test
  // returns.
  CodeSite().SetOnSendMsg(previous);
  CodeSite().SetEnabled(wasEnabled);
  EXPECT_EQ(errors, 3);
}

TEST_F(TextLogTest, AMismatchedTemplateStillLeavesALine) {
  WriteAppLogFormat(u"Patient %d", {"Smith"});
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  // The template is logged unformatted, with the reason in square brackets, so a wrong argument
  // type costs the formatting but not the line.
  EXPECT_TRUE(lines[0].endsWith("Patient %d [Invalid argument index in format \"Patient %d\"]")) << lines[0].toStdString();
}

// Lines of different threads arrive whole and none is lost: the append is locked and
// the nesting depth belongs to each thread (a shared depth drops lines once more
// than three threads write at once).
TEST_F(TextLogTest, ConcurrentWritersLoseNothing) {
  // 8 threads of 60 lines make 480 lines, well above the number of threads at which a shared
  // nesting depth would start to drop some.
  constexpr int Threads = 8, Lines = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t] {
      // Thread and line number make each text unique, and the eightfold repetition makes lines
      // long enough for mixed writes to show up as a broken pattern.
      for (int i = 0; i < Lines; ++i) WriteAppLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i).repeated(8));
    });
  // The log is read only after all writers have ended; reading earlier would count too few lines.
  for (auto& thread : threads) thread.join();
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), Threads * Lines);
  QSet<QString> seen;
  // The stamp is 24 characters long, as in "Tue 05-Mar-2024 02:07 pm", followed by a space. The
  // anchors at both ends reject a line that is cut short or has another one run into it.
  const QRegularExpression body("^.{24} ((thread \\d+ line \\d+ ){8})$");
  for (const QString& line : lines) {
    const auto match = body.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    seen.insert(match.captured(1));
  }
  // The number of lines alone could hide a lost line behind a doubled one; 480 different texts
  // rule that out.
  EXPECT_EQ(seen.size(), Threads * Lines);
}

TEST_F(TextLogTest, ShowAndLogExceptionLogsShowsAndNeverRaises) {
  testsupport::ScopedUserInteraction ui;
  ShowAndLogException(EArvaleError(QStringLiteral("Cannot save")), MessageKind::Warning);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, "Cannot save");
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(ui->messages[0].buttons, MessageButtons(MessageButton::Ok));
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines()[0].endsWith(" Cannot save (EArvaleError)"));

  // Stands for a message box that itself fails. ShowAndLogException is called while an error is
  // already being handled, so a second exception must not get out of it.
  struct ThrowingUi : testsupport::FakeUserInteraction {
    MessageButton ShowMessageBox(const QString&, const QString&, MessageKind, MessageButtons) override {
      throw std::runtime_error("no display");
    }
  };
  // set() hands back the interaction that was active, here the scoped fake, and it is reinstated
  // after the check.
  auto previous = UserInteraction::set(std::make_shared<ThrowingUi>());
  EXPECT_NO_THROW(ShowAndLogException(EArvaleError(QStringLiteral("x")), MessageKind::Error));
  UserInteraction::set(previous);
}

TEST(SharedRoutines, LogByLevelSendsTheLevelsKind) {
  testsupport::DebugLogCapture debugLog;
  // Runs past both ends of the scale: 3 and 99 are sent with the same kind as 2, and -5 with the
  // same kind as -2, so out-of-range levels are clamped rather than refused.
  for (int level : {0, 1, 2, 3, 99, -1, -2, -5}) LogByLevel(QString::number(level), level);
  const std::vector<std::pair<int, QString>> expected = {
      {0, "0"}, {8, "1"}, {23, "2"}, {23, "3"}, {23, "99"}, {1, "-1"}, {2, "-2"}, {2, "-5"}};
  EXPECT_EQ(debugLog.messages(), expected);
}

TEST(SharedRoutines, RaiseNoFeeScaleForDate) {
  try {
    // The added half day must not show: the message gives the date alone.
    RaiseNoFeeScaleForDate(day(2024, 3, 5) + 0.5);
    // Reached only when nothing was thrown; without it a routine that simply returned would pass.
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date 05-Mar-2024");
  }
  try {
    // A date of 0 is replaced by today's date in the message.
    RaiseNoFeeScaleForDate(0);
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date " + FormatDateTime(u"dd-mmm-yyyy", Date()));
  }
}

// ---------------------------------------------------------------------------------
// Dates

TEST(SharedRoutinesDates, DisplayFormatsAndParsing) {
  // The fraction 0.75 is 18:00; the date format leaves it out, while the date and time format
  // below shows hours and minutes.
  EXPECT_EQ(FormatDisplayDate(day(2024, 3, 5) + 0.75), "05-Mar-2024");
  EXPECT_EQ(FormatDisplayDate(0), "");
  EXPECT_EQ(FormatDisplayDateTime(day(2024, 3, 5) + EncodeTime(18, 4, 0, 0)), "05-Mar-2024 18:04");
  EXPECT_EQ(FormatDisplayDateTime(0), "");

  // Text is read as day, month, year after trimming. Blank text gives 0, the value for no date,
  // while another order or an impossible day raises EConvertError.
  EXPECT_EQ(TrimmedTextToDate(u" 05/03/2024 "), day(2024, 3, 5));
  EXPECT_EQ(TrimmedTextToDate(u"   "), 0);
  EXPECT_THROW(TrimmedTextToDate(u"2024-03-05"), EConvertError);
  EXPECT_THROW(TrimmedTextToDate(u"30/02/2024"), EConvertError);
}

// A year counts only once the anniversary is reached: from 5 March 2000 to 4 March 2024 the years
// differ by 24, but the result is 23.
TEST(SharedRoutinesDates, WholeYearsAndAges) {
  struct Case {
    TDateTime earlier, later;
    int years;
  };
  const std::vector<Case> cases = {
      {day(2000, 3, 5), day(2024, 3, 5), 24},    // birthday on the day counts
      {day(2000, 3, 5), day(2024, 3, 4), 23},
      {day(2000, 3, 5), day(2024, 2, 28), 23},
      {day(2000, 2, 29), day(2023, 2, 28), 22},  // born on 29 February...
      {day(2000, 2, 29), day(2023, 3, 1), 23},   // ... a year older on 1 March
      {day(2000, 2, 29), day(2024, 2, 29), 24},
      {day(2000, 12, 31), day(2001, 1, 1), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WholeYearsBetween(c.earlier, c.later), c.years) << FormatDisplayDate(c.earlier).toStdString() << " "
                                                               << FormatDisplayDate(c.later).toStdString();

  const QDate today = QDate::currentDate();
  // Despite the name this is ten years back: the tenth birthday falls tomorrow, so the age today
  // is still 9.
  const QDate tomorrowLastYear = today.addDays(1).addYears(-10);
  const QDate todayLastYear = today.addYears(-10);
  // On 28 February of a leap year tomorrow is the 29th, and addYears(-10) moves that to the 28th
  // because the earlier year has no such day. The tenth birthday would then be today and the age
  // 10, not 9.
  if (today.addDays(1).year() == today.year() && !(today.month() == 2 && today.day() == 28)) {
    EXPECT_EQ(AgeToday(QDateToDateTime(tomorrowLastYear)), 9);
  }
  // On 29 February addYears(-10) gives the 28th, so today would not be the exact birthday this
  // check is about.
  if (!(today.month() == 2 && today.day() == 29)) {
    EXPECT_EQ(AgeToday(QDateToDateTime(todayLastYear)), 10);
  }
}

// Dates before 1 January 1950 move up by 100 years and the pivot day itself stays: 31 December
// 1949 becomes 2049, 1 January 1950 is unchanged. A time of day is carried over.
TEST(SharedRoutinesDates, CenturyPivot) {
  const TDateTime noon = EncodeTime(12, 0, 0, 0);
  EXPECT_EQ(FixTwoDigitYearDate(day(1935, 3, 3)), day(2035, 3, 3));
  EXPECT_EQ(FixTwoDigitYearDate(day(1935, 3, 3) + noon), day(2035, 3, 3) + noon);
  EXPECT_EQ(FixTwoDigitYearDate(day(1950, 1, 1)), day(1950, 1, 1));
  EXPECT_EQ(FixTwoDigitYearDate(day(1949, 12, 31)), day(2049, 12, 31));
  EXPECT_EQ(FixTwoDigitYearDate(day(1904, 2, 29)), day(2004, 2, 29));
  // No 29 February in 2100: the date stays as it is.
  EXPECT_EQ(ApplyCenturyPivot(day(2000, 2, 29) + noon, day(2050, 1, 1)), day(2000, 2, 29) + noon);
  // A date equal to the pivot is not before it, so it does not move.
  EXPECT_EQ(ApplyCenturyPivot(day(1911, 1, 1), day(1911, 1, 1)), day(1911, 1, 1));
  // 0 is "no date", not 30 December 1899: it stays 0.
  EXPECT_EQ(FixTwoDigitYearDate(0), 0);
}

TEST(SharedRoutinesDates, OrdinalSuffixes) {
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3; 21, 22 and 23 follow their last digit
  // again.
  const std::vector<std::pair<int, const char*>> cases = {
      {1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {11, "th"}, {12, "th"}, {13, "th"},
      {21, "st"}, {22, "nd"}, {23, "rd"}, {24, "th"}, {30, "th"}, {31, "st"},
  };
  for (const auto& [n, suffix] : cases) EXPECT_EQ(OrdinalSuffix(n), suffix) << n;
  // The time is cut off, not rounded: 22.9 rounded up would be the 23rd and give "rd".
  EXPECT_EQ(DayOrdinalSuffix(day(2024, 3, 22) + 0.9), "nd");
}

// ---------------------------------------------------------------------------------
// Money

TEST(SharedRoutinesMoney, AmountsPoundsAndPence) {
  EXPECT_EQ(FormatAmount(12.5), "12.50");
  // An amount that rounds to zero loses its minus sign as well, so "-0.00" does not appear.
  EXPECT_EQ(FormatAmount(-0.001), "0.00");
  // Pounds and pence both carry the sign, as in -1.5 to -1 and -50. Half pence go to the even
  // neighbour: 12.5 becomes 12 and 37.5 becomes 38. The amounts 0.125 and 0.375 are exact in
  // binary, so these are real ties.
  const std::vector<std::pair<double, PoundsPence>> cases = {
      {-1.5, {-1, -50}}, {12.34, {12, 34}}, {0.125, {0, 12}},  // 12.5 pence: to the even neighbour
      {0.375, {0, 38}},  {-0.005, {0, 0}},  {1e6, {1000000, 0}}, {0, {0, 0}},
  };
  for (const auto& [amount, expected] : cases) EXPECT_EQ(SplitPoundsPence(amount), expected) << amount;
}

TEST(SharedRoutinesMoney, AmountGrids) {
  const TAmountGrid a{{{1.0, 2.0}, {3.0, 4.0}}};
  const TAmountGrid b{{{0.5, 0.25}, {1.0, -1.0}}};
  EXPECT_EQ(AddAmountGrid(a, b), (TAmountGrid{{{1.5, 2.25}, {4.0, 3.0}}}));
  EXPECT_EQ(SubtractAmountGrid(a, b), (TAmountGrid{{{0.5, 1.75}, {2.0, 5.0}}}));
  // A cell counts as zero up to and including 0.009 on either side; the next check shows that
  // 0.0091 is already too much.
  EXPECT_TRUE(IsAmountGridZero(TAmountGrid{{{0.009, -0.009}, {0.0, 0.004}}}));
  EXPECT_FALSE(IsAmountGridZero(TAmountGrid{{{0.0, 0.0}, {0.0, -0.0091}}}));
  // Cells are compared with a tolerance: 1.008 against 1.0 and 3.992 against 4.0 differ by 0.008
  // and pass, while 3.0101 against 3.0 does not.
  EXPECT_TRUE(AmountGridsEqual(a, TAmountGrid{{{1.008, 2.0}, {3.0, 3.992}}}));
  EXPECT_FALSE(AmountGridsEqual(a, TAmountGrid{{{1.0, 2.0}, {3.0101, 4.0}}}));
  double v = 0;
  EXPECT_TRUE(TryTextToFloat(u" 12.5 ", v));
  EXPECT_EQ(v, 12.5);
  // Empty text is a failure and not 0, so a caller can tell a missing number from a zero. A
  // decimal comma fails too.
  EXPECT_FALSE(TryTextToFloat(u"", v));
  EXPECT_FALSE(TryTextToFloat(u"12,5", v));
}

// ---------------------------------------------------------------------------------
// Text

TEST(SharedRoutinesText, Capitalisation) {
  // A letter is raised when the character before it is not a letter, and lowered otherwise. That
  // gives "O'Brien" and "Mcdonald-Smith", but also "2Nd". Outer spaces are trimmed, while runs of
  // spaces inside are kept.
  const std::vector<std::pair<const char*, const char*>> words = {
      {"  mcDONALD-smith  ", "Mcdonald-Smith"},
      {"o'brien", "O'Brien"},
      {"JOHN   smith", "John   Smith"},
      // Accented letters are letters (departure recorded in the project's decisions,
      // entry 41).
      {"jos\u00E9 mar\u00CDa", "Jos\u00E9 Mar\u00EDa"},
      {"\u00E9ric", "\u00C9ric"},
      {"2nd floor", "2Nd Floor"},
      {"", ""},
  };
  for (const auto& [text, expected] : words)
    EXPECT_EQ(CapitaliseWords(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
  EXPECT_EQ(CapitaliseFirst(u"smith jones"), "Smith jones");
  EXPECT_EQ(CapitaliseFirst(u"1st"), "1st");
  EXPECT_EQ(CapitaliseFirst(u""), "");
  EXPECT_EQ(PluralSuffix(1), "");
  EXPECT_EQ(PluralSuffix(0), "s");
  EXPECT_EQ(PluralSuffix(2), "s");
}

TEST(SharedRoutinesText, Lines) {
  struct Case {
    const char* text;
    const char* extra;
    int minimum;
    QStringList lines;
  };
  // Line breaks may be CR LF, LF or CR. Blank lines at the end are dropped, then the extra line is
  // added if there is one, and empty lines fill up to the minimum: "a" with a minimum of 3 gets
  // two of them.
  const std::vector<Case> cases = {
      {"a\r\n\r\n", "", 3, {"a", "", ""}},
      {"a\nb\n  \n\t", "", 0, {"a", "b"}},
      {"  \r\n  ", "", 0, {"  "}},  // the first line always stays
      {"a\rb", "extra", 0, {"a", "b", "extra"}},
      {"", "", 2, {"", ""}},
      {"", "x", 0, {"x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextToLines(QString::fromUtf8(c.text), QString::fromUtf8(c.extra), c.minimum), c.lines) << c.text;

  // Takes the first line that is not blank, trimmed, and adds the dots when another line follows
  // it, even an empty one as in the third case.
  EXPECT_EQ(FirstLineWithEllipsis({"", "  first  ", "second"}), "first...");
  EXPECT_EQ(FirstLineWithEllipsis({" only "}), "only");
  EXPECT_EQ(FirstLineWithEllipsis({"only", ""}), "only...");
  EXPECT_EQ(FirstLineWithEllipsis({" ", ""}), "");
  // Only CR LF becomes a space; a lone LF stays. The final CR LF therefore leaves a space at the
  // end.
  EXPECT_EQ(JoinLines("a\r\nb\nc\r\n"), "a b\nc ");
}

TEST(SharedRoutinesText, SplittingAndFiltering) {
  EXPECT_EQ(SplitAtFirstSpace("Mr  John Smith").first, "Mr");
  EXPECT_EQ(SplitAtFirstSpace("Mr  John Smith").rest, "John Smith");
  // Without a space the whole text lands in rest, so a single word is treated as a surname rather
  // than as a title or forename.
  EXPECT_EQ(SplitAtFirstSpace("Smith").first, "");
  EXPECT_EQ(SplitAtFirstSpace("Smith").rest, "Smith");
  EXPECT_EQ(LeftText("abcdef", 3), "abc");
  EXPECT_EQ(LeftText("ab", 3), "ab");
  EXPECT_EQ(LeftText("ab", -1), "");
  // The last argument holds stop characters: reading ends at "-", so "c3" is lost although both of
  // its characters are allowed.
  EXPECT_EQ(FilterChars(u"a1b2-c3", u"abc123", u"-"), "a1b2");
  EXPECT_EQ(KeepLetters(u"O'Brien-Smith 2", u""), "OBrienSmith");
  // Digits are skipped but the space stops the reading, so "CD" is not reached. With no stop
  // character, as in the line above, letters are gathered from the whole text.
  EXPECT_EQ(KeepLetters(u"AB12 CD", u" "), "AB");
  EXPECT_EQ(KeepLettersAndDigits(u"EH1 2AB (x)", u"("), "EH12AB");
  EXPECT_TRUE(IsAllDigits(u"0123"));
  // Empty text counts as all digits, so a caller that needs a number must test for emptiness as
  // well.
  EXPECT_TRUE(IsAllDigits(u""));
  EXPECT_FALSE(IsAllDigits(u"12 3"));
  EXPECT_FALSE(IsAllDigits(u"\u0661"));  // only 0 to 9
  EXPECT_TRUE(IsBlank(u" \t\r\n"));
  EXPECT_FALSE(IsBlank(u" x "));
  EXPECT_TRUE(IsTrueText(u"TRUE"));
  // Case is ignored but spaces are not trimmed, so a leading space makes the text not true.
  EXPECT_FALSE(IsTrueText(u" true"));
  // The prefix is the run of lower-case letters before the first capital, with an underscore after
  // it. Text with no capital, such as "cash", is kept whole instead of becoming empty.
  EXPECT_EQ(StripLowerPrefix("ptCash"), "Cash");
  EXPECT_EQ(StripLowerPrefix("cash"), "cash");
  EXPECT_EQ(StripLowerPrefix("ts_Open"), "Open");
  EXPECT_EQ(StripLowerPrefix(""), "");
  // Two names for an enumeration of three: E::c has ordinal 2, one past the end of the table, and
  // must give empty text instead of reading beyond it.
  constexpr std::array<const char*, 2> names = {"etUnder18", "etNone"};
  enum class E { a, b, c };
  EXPECT_EQ(EnumNameWithoutPrefix(names, E::a), "Under18");
  EXPECT_EQ(EnumNameWithoutPrefix(names, E::c), "");
  EXPECT_EQ(EnumNameWithoutPrefix(TSex::sexFemale), "Female");
  EXPECT_EQ(EnumNameWithoutPrefix(ArvaleEnumInfo(TSex{}), 2), "");
  EXPECT_EQ(HtmlEscape("a<b & c"), "a&lt;b &amp; c");
  // An entity already in the text is escaped again, so it is displayed literally. CR LF becomes a
  // line break tag, while a lone LF is left as it is.
  EXPECT_EQ(HtmlEscape("&lt;\r\n>\n"), "&amp;lt;<br>&gt;\n");
}

TEST(SharedRoutinesText, Sex) {
  EXPECT_EQ(SexName(TSex::sexMale), "Male");
  EXPECT_EQ(SexName(TSex::sexFemale), "Female");
  // A value outside the enumeration, as may come from stored data, gives an empty name and no
  // exception.
  EXPECT_EQ(SexName(static_cast<TSex>(7)), "");
  EXPECT_EQ(SexInitial(TSex::sexFemale), "F");
  const std::vector<std::pair<const char*, TSex>> good = {
      {"m", TSex::sexMale}, {" F ", TSex::sexFemale}, {"MALE", TSex::sexMale}, {"Female", TSex::sexFemale}};
  for (const auto& [text, sex] : good) EXPECT_EQ(ParseSex(QString::fromUtf8(text)), sex) << text;
  // Only the initial or the full word is accepted; a beginning such as "fem" is refused. The
  // message quotes the trimmed text, so two spaces are reported as "".
  for (const char* text : {"", "  ", "x", "fem", "males", "FM"}) {
    try {
      ParseSex(QString::fromUtf8(text));
      ADD_FAILURE() << text;
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(), "\"" + QString::fromUtf8(text).trimmed() + "\" is not a valid sex.");
    }
  }
}

// ---------------------------------------------------------------------------------
// Files, folders, settings

class SharedRoutinesFiles : public testsupport::TempFolders {};

TEST_F(SharedRoutinesFiles, ReadFileTextDecodesUtf8OrWindows1252) {
  // The first three bytes are the UTF-8 byte order mark, which must not appear in the result.
  writeFile(path("utf8.txt"), "\xEF\xBB\xBF\xC2\xA3 caf\xC3\xA9");
  // 0xA3 cannot start a character in UTF-8, so these bytes are read as Windows-1252, where 0x80 is
  // the euro sign.
  writeFile(path("ansi.txt"), "\xA3 caf\xE9 \x80");
  EXPECT_EQ(ReadFileText(path("utf8.txt")), "\u00A3 caf\u00E9");
  EXPECT_EQ(ReadFileText(path("ansi.txt")), "\u00A3 caf\u00E9 \u20AC");
  EXPECT_THROW(ReadFileText(path("missing.txt")), EFileError);
}

TEST_F(SharedRoutinesFiles, OpenTextForAppend) {
  QFile file;
  OpenTextForAppend(file, path("a.txt"));
  file.write("one\n");
  // The QFile is still open from the first call. The routine has to cope with that and keep the
  // earlier bytes, since both lines are expected afterwards.
  OpenTextForAppend(file, path("a.txt"));
  file.write("two\n");
  file.close();
  EXPECT_EQ(ReadFileText(path("a.txt")), "one\ntwo\n");
  EXPECT_THROW(OpenTextForAppend(file, path("no/such/folder/a.txt")), EFileError);
}

TEST_F(SharedRoutinesFiles, FileMatchExistsIgnoresCase) {
  writeFile(path("Letter1.DOC"), "x");
  EXPECT_TRUE(FileMatchExists(path("letter*.doc")));
  EXPECT_TRUE(FileMatchExists(path("*.*")));
  EXPECT_FALSE(FileMatchExists(path("letter*.txt")));
  // A missing folder is simply no match, not an error.
  EXPECT_FALSE(FileMatchExists(path("missing/*.*")));
}

TEST_F(SharedRoutinesFiles, UniqueFileName) {
  const QString folder = home();
  UniqueName u = UniqueFileName(folder, "a.txt");
  EXPECT_EQ(u.name, "a.txt");
  EXPECT_EQ(u.path, folder + "/a.txt");
  writeFile(path("a.txt"), "x");
  writeFile(path("a (2).txt"), "x");
  // The number starts at 2 and goes up to the first free name: "a.txt" and "a (2).txt" exist, so 3
  // is next. The slash at the end of the folder is not doubled in the path.
  u = UniqueFileName(folder + "/", "a.txt");
  EXPECT_EQ(u.name, "a (3).txt");
  EXPECT_EQ(u.path, folder + "/a (3).txt");
  writeFile(path("notes"), "x");
  EXPECT_EQ(UniqueFileName(folder, "notes").name, "notes (2)");
  writeFile(path("x.tar.gz"), "x");
  // The number goes before the last extension only, so "x.tar" counts as the base name.
  EXPECT_EQ(UniqueFileName(folder, "x.tar.gz").name, "x.tar (2).gz");
  // A name must be a plain file name: empty text, dot names and names with either kind of slash
  // are refused, so the result cannot lie outside the given folder.
  for (const char* bad : {"", ".", "..", "../a.txt", "sub/a.txt", "sub\\a.txt"})
    EXPECT_THROW(UniqueFileName(folder, QString::fromUtf8(bad)), EArvaleError) << bad;
}

TEST_F(SharedRoutinesFiles, Folders) {
  EXPECT_TRUE(ForceFolder(path("x/y/z")));
  EXPECT_TRUE(QFileInfo(path("x/y/z")).isDir());
  writeFile(path("file"), "x");
  // A folder cannot be made beneath a plain file; the failure comes back as false, not as an
  // exception.
  EXPECT_FALSE(ForceFolder(path("file/sub")));

  const QString templates = TemplatesFolder("Recall");
  EXPECT_EQ(templates, AppPaths::baseFolder() + "Templates/Recall");
  EXPECT_TRUE(QFileInfo(templates).isDir());
  // DataSubFolder changes its argument in place to the subfolder's path and reports success by its
  // return value, so a copy is passed and templates keeps its value.
  QString data = templates;
  EXPECT_TRUE(DataSubFolder(data));
  EXPECT_EQ(data, templates + "/Data");
  EXPECT_TRUE(QFileInfo(data).isDir());
  QString slashEnded = path("y/");
  EXPECT_TRUE(DataSubFolder(slashEnded));
  EXPECT_EQ(slashEnded, path("y/Data"));
}

TEST_F(SharedRoutinesFiles, RunProgramOpensThroughTheDesktopWithTheBusyCursor) {
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedShellOpen shell;
  EXPECT_TRUE(RunProgram("mailto:support@example.com"));
  EXPECT_EQ(shell->opened, QStringList({"mailto:support@example.com"}));
  // One busy call and a final depth of 0 show that the busy cursor was set and also released.
  EXPECT_EQ(ui->busyCalls, 1);
  EXPECT_EQ(ui->busyDepth, 0);
  shell->result = false;
  EXPECT_FALSE(RunProgram("x"));
}

TEST_F(SharedRoutinesFiles, Settings) {
  EXPECT_EQ(GetTemplateFileName("Recall", "Default.doc"), "Default.doc");
  SetTemplateFileName("Recall", "C:\\Templates\\Recall\\Chosen.doc");
  // A full path was stored, but only the file name comes back, and the kind of letter is looked up
  // without regard to case. Paths with backslashes and with slashes are both cut.
  EXPECT_EQ(GetTemplateFileName("recall", "Default.doc"), "Chosen.doc");
  SetTemplateFileName("Lapse", "/srv/templates/Lapsed letter.doc");
  EXPECT_EQ(GetTemplateFileName("Lapse", ""), "Lapsed letter.doc");

  EXPECT_EQ(GetAppPath(), AppPaths::baseFolder());
  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey("\\Software\\Arvale", true));
  // A blank value counts as not set, so the base folder is used. Otherwise the value is trimmed
  // and gets a slash at the end unless it has one.
  machine.WriteString("AppPath", "  ");
  EXPECT_EQ(GetAppPath(), AppPaths::baseFolder());
  machine.WriteString("AppPath", " /opt/arvale ");
  EXPECT_EQ(GetAppPath(), "/opt/arvale/");
  machine.WriteString("AppPath", "/opt/arvale/");
  EXPECT_EQ(GetAppPath(), "/opt/arvale/");

  TRegistry classes;
  classes.SetRootKey(HKEY_CLASSES_ROOT);
  // The mere existence of the key is enough; no command is written into it.
  ASSERT_TRUE(classes.CreateKey("mailto\\shell\\open\\command"));
  EXPECT_TRUE(HasDefaultMailClient());

  const QString common = QDir(settings()).absolutePath() + "/CommonAppData";
  EXPECT_EQ(QDir(GetCommonAppDataPath()).absolutePath(), common);
  EXPECT_TRUE(QFileInfo(common).isDir());
  EXPECT_EQ(QDir(CommonAppDataFolder()).absolutePath(), common + "/Brindlewick/Arvale");

  EXPECT_FALSE(IsFeeScalesTestMode());
  TRegistry user;
  user.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(user.KeyExists("\\Software\\Arvale\\Debugging"));  // reading created nothing
  // Outside test mode the client folder and the common folder are the same; with the flag set
  // below, the client folder becomes its TestMode subfolder.
  EXPECT_EQ(ClientCommonAppDataFolder(), CommonAppDataFolder());
  ASSERT_TRUE(user.OpenKey("\\Software\\Arvale\\Debugging", true));
  user.WriteBool("FeeScalesTestMode", true);
  EXPECT_TRUE(IsFeeScalesTestMode());
  testsupport::DebugLogCapture debugLog;
  // Called once while the capture is active, because asking for the folder in test mode logs the
  // warning, and exactly one is expected.
  const QString testFolder = ClientCommonAppDataFolder();
  EXPECT_EQ(testFolder, CommonAppDataFolder() + "/TestMode");
  const std::vector<std::pair<int, QString>> warning = {
      {csmWarning, "Arvale client test mode. Common app data folder is " + testFolder}};
  EXPECT_EQ(debugLog.messages(), warning);
}

TEST_F(SharedRoutinesFiles, FreeListAndObjects) {
  // Static because a member function of a local struct cannot use an automatic variable of the
  // enclosing function.
  static int alive = 0;
  struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
  };
  auto* list = new QList<Counted*>{new Counted, new Counted};
  EXPECT_EQ(alive, 2);
  // Takes the pointer by reference: the objects and the list are deleted and the caller's pointer
  // becomes null, which makes a second call harmless.
  FreeListAndObjects(list);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list, nullptr);
  FreeListAndObjects(list);  // nothing for a null list
}

// ---------------------------------------------------------------------------------
// The computer

TEST(SharedRoutinesComputer, TheLocalAddressIsNeverALoopbackAddress) {
  constexpr std::uint32_t debianHost = 0x7F000101;  // 127.0.1.1
  constexpr std::uint32_t loopback = 0x7F000001;
  constexpr std::uint32_t lan = 0xC0A80105;        // 192.168.1.5
  constexpr std::uint32_t other = 0x0A000002;      // 10.0.0.2
  struct Case {
    std::vector<std::uint32_t> resolved, interfaces;
    const char* address;
  };
  // Resolved addresses come first and the interfaces are used only when no resolved one is left
  // after skipping loopback. With nothing usable in either list the result is empty.
  const Case cases[] = {
      {{lan}, {other}, "192.168.1.5"},
      {{debianHost, lan}, {other}, "192.168.1.5"},
      {{debianHost}, {other}, "10.0.0.2"},
      {{debianHost, loopback}, {}, ""},
      {{}, {loopback, other}, "10.0.0.2"},
      {{}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLocalIPAddress(c.resolved, c.interfaces), c.address) << c.address;
}

// The answers depend on the machine running the test, so only their form is checked. An empty
// address is accepted even with a network present.
TEST(SharedRoutinesComputer, NameAndAddress) {
  EXPECT_FALSE(GetComputerNameText().isEmpty());
  EXPECT_LE(GetComputerNameText().size(), 260);
  const QString address = GetLocalIPAddress();
  if (!IsNetworkPresent()) {
    EXPECT_EQ(address, "");
  } else if (!address.isEmpty()) {
    EXPECT_TRUE(QRegularExpression("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$").match(address).hasMatch())
        << address.toStdString();
    EXPECT_FALSE(address.startsWith("127.")) << address.toStdString();
  }
}

// ---------------------------------------------------------------------------------
// JSON

TEST(SharedRoutinesJson, PatientFieldsInTheirOrder) {
  // The ordered variant keeps fields in the order they were added; the plain json type would sort
  // them by name and the text comparison below would fail.
  nlohmann::ordered_json object;
  object["id"] = 7;
  // The postcode is trimmed, the address keeps its line break, and the birth date has no time
  // part.
  TJsonHelpers::AddPatientFields(object, "Ann", "O'Neil", "1 High St\r\nTown", " EH1 2AB ", TSex::sexFemale,
                                 "0101011234", EncodeDate(1970, 1, 1));
  EXPECT_EQ(object.dump(),
            R"({"id":7,"forename":"Ann","surname":"O'Neil","address":"1 High St\r\nTown","postcode":"EH1 2AB",)"
            R"("sex":"Female","chiNumber":"0101011234","dateOfBirth":"1970-01-01"})");
}

// A date of 0 gives empty text and a whole day gives the date alone. Once there is a time it is
// written in full, with milliseconds padded to three digits: 45 becomes .045.
TEST(SharedRoutinesJson, FormatDate) {
  EXPECT_EQ(TJsonHelpers::FormatDate(0), "");
  EXPECT_EQ(TJsonHelpers::FormatDate(EncodeDate(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(TJsonHelpers::FormatDate(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45)),
            "2024-03-05T14:07:09.045Z");
}

// ---------------------------------------------------------------------------------
// String library

TEST(SharedRoutinesStrings, ReplaceAllText) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
    int count;
  };
  // The search runs from left to right without overlap, so "aaa" holds "aa" once. Inserted text is
  // not searched again, or "-" to "--" would never end, and an empty search text changes nothing.
  const std::vector<Case> cases = {
      {"aaaa", "aa", "b", "bb", 2},
      {"aaa", "aa", "b", "ba", 1},
      {"Abc abc", "abc", "x", "Abc x", 1},  // case counts
      {"a-b-c", "-", "", "abc", 2},
      {"a-b", "-", "--", "a--b", 1},
      {"abc", "", "x", "abc", 0},
      {"", "a", "x", "", 0},
      {"abc", "d", "x", "abc", 0},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(ReplaceAllText(text, QString::fromUtf8(c.find), QString::fromUtf8(c.replacement)), c.count) << c.text;
    EXPECT_EQ(text, QString::fromUtf8(c.result)) << c.text;
  }
}

TEST(SharedRoutinesStrings, Crc32Update) {
  // The routine works on the raw running value: the caller starts with all bits set and inverts
  // the end result. That is what allows a long text to be fed in pieces, as checked below.
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  // In pieces as in one go.
  EXPECT_EQ(Crc32Update(Crc32Update(0xFFFFFFFFu, "1234", 4), "56789", 5), Crc32Update(0xFFFFFFFFu, "123456789", 9));
  // Null data or a length of 0 returns the running value unchanged, even when a length is given
  // with the null pointer.
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, "abc", 0), 0x12345678u);
  // One step of the table by hand: crc 0, byte 0x01 gives table[1] = 0x77073096.
  EXPECT_EQ(Crc32Update(0, "\x01", 1), 0x77073096u);
}

TEST(SharedRoutinesStrings, ScrambleText) {
  QByteArray text("Hello");
  ScrambleText(text, "AB");
  EXPECT_EQ(text, testsupport::hex("f5 24 51 6d 72"));  // worked by hand from the rule
  // The same call with the same key undoes itself, so one routine serves both directions. The
  // length does not change.
  ScrambleText(text, "AB");
  EXPECT_EQ(text, "Hello");

  const QByteArray feeKey("Qmtrw3hzkapeRVTX7dnsL52");
  QByteArray fee("\xA3 fee");
  // QByteArray shares its buffer between copies until one is changed. Writing through a shared
  // buffer would alter this copy too, which the check below would reveal.
  const QByteArray shared = fee;  // the scramble works on its own copy
  ScrambleText(fee, feeKey);
  EXPECT_EQ(fee, testsupport::hex("e5 50 f7 07 fc"));
  EXPECT_EQ(shared, "\xA3 fee");
  ScrambleText(fee, feeKey);
  EXPECT_EQ(fee, shared);

  QByteArray empty;
  ScrambleText(empty, "AB");
  EXPECT_TRUE(empty.isEmpty());
  QByteArray unchanged("abc");
  ScrambleText(unchanged, "");
  EXPECT_EQ(unchanged, "abc");
}

// The run under the German locale (arvale_locale_test in cmake/Arvale.cmake): the
// machine's numbers really have a decimal comma there, and the program's own formats
// still do not follow it.
TEST(SharedRoutinesLocale, GermanLocaleTookEffectWhenAsked) {
  // In an ordinary run the checks below would prove nothing, so the test is reported as skipped
  // rather than passed.
  if (testsupport::RequestedLocale() != "de_DE") GTEST_SKIP() << "default locale run";
  // Confirms first that the C library really uses a decimal comma; if the locale had not taken
  // effect, the format checks after it would pass without meaning.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
  EXPECT_EQ(FormatDisplayDate(EncodeDate(2024, 3, 5)), "05-Mar-2024");
  EXPECT_EQ(FormatAmount(1234.5), "1234.50");
}
