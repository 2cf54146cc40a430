/*
 * Checks formatting, rounding, and the conversion of dates and numbers. The SysUtilsFpc tests look
 * up each expected text by case id in a recorded fixture, while the others carry their expected
 * values in the code. Format cases whose failure matters go through a helper that turns an
 * exception into text, so results and errors are compared in the same way. Tests that depend on
 * today's date install a fixed clock for their scope. The last test does its work only in a run
 * that asks for the German locale.
 */
#include "platform/SysUtils.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QLocale>
#include <QMap>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The results that Free Pascal's class library gives under UK settings, made by
// fixtures/formatcheck.pas (see there), keyed by case id.
QMap<QString, QString> fpcResults() {
  QFile file(testsupport::fixturePath("platform", "formatcheck.txt"));
  // A file that cannot be opened gives an empty map; the callers' check for the id then stops them
  // at their first case.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QMap<QString, QString> results;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // Only the first bar separates, because a result may contain bars itself: "dwide|12345|" gives
    // the id dwide and the text "12345|". Lines with no bar, or with nothing before it, are
    // skipped, which covers the empty piece after the last newline.
    const qsizetype bar = line.indexOf('|');
    if (bar > 0) results.insert(QString::fromUtf8(line.left(bar)), QString::fromUtf8(line.mid(bar + 1)));
  }
  return results;
}

// A raised Exception becomes "!Class: message", so an expected error is an ordinary string in the
// tables. Exceptions of other types pass through and fail the test.
QString formatOrError(const char* format, const std::vector<FormatArg>& args) {
  try {
    return Format(QString::fromUtf8(format), FormatArgs(args));
  } catch (const Exception& e) {
    return QStringLiteral("!%1: %2").arg(QLatin1StringView(e.className()), e.message());
  }
}

// Adding the time is right only from day 0 onwards. Before it the fraction counts away from zero:
// 29/12/1899 06:00 is -1.25, but -1 + 0.25 would give -0.75.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

}  // namespace

// Every conversion of the table in formatcheck.pas gives what Free Pascal gives.
TEST(SysUtilsFpc, FormatMatchesTheClassLibrary) {
  const auto fpc = fpcResults();
  const Currency cur = Currency::fromDouble(1234.5);
  // Too large for 32 bits, so a conversion that narrows its argument shows up in xbig and d64.
  const long long big = 9876543210LL;
  struct Case {
    const char* id;
    const char* format;
    std::vector<FormatArg> args;
  };
  // The program's default precision of %e and %g is 15 digits (the class library's
  // documented default); Free Pascal's x86-64 build takes 17, so the fixture holds
  // its "%.15e" and "%.15g" for those ids.
  const std::vector<Case> cases = {
      {"x8", "%.8x", {0x1A2B}},
      {"x8neg", "%.8x", {-1}},
      {"x", "%x", {255}},
      {"xbig", "%x", {big}},
      {"d6", "%.6d", {42}},
      {"d6neg", "%.6d", {-42}},
      {"d", "%d", {123456789}},
      {"dmin", "%d", {std::numeric_limits<int>::min()}},
      {"d64", "%d", {big}},
      {"u", "%u", {-1}},
      {"dwide", "%3d|", {12345}},
      {"m", "%m", {1234.5}},
      {"mneg", "%m", {-1234.5}},
      {"msmall", "%m", {0.005}},
      {"mcur", "%m", {cur}},
      {"mbig", "%m", {1234567.891}},
      {"m0", "%.0m", {2.5}},
      {"s", "%s", {"Smith"}},
      {"s2", "%.2s", {"abcdef"}},
      {"sleft", "%-10s|", {"abc"}},
      {"sright", "%10s|", {"abc"}},
      {"idx", "%0:s %1:s %0:s", {"a", "b"}},
      {"idxnext", "%1:s %s", {"a", "b", "c"}},
      {"star", "%*d", {5, 42}},
      {"starleft", "%-*d|", {6, 7}},
      {"starprec", "%.*f", {3, 3.14159}},
      {"f2", "%.2f", {2.675}},
      {"f2tie", "%.2f", {0.125}},
      {"f2b", "%.2f", {1.005}},
      {"f2c", "%.2f", {1.115}},
      {"f2d", "%.2f", {0.285}},
      {"f2e", "%.2f", {10.075}},
      {"f2negzero", "%.2f", {-0.001}},
      {"f2big", "%.2f", {1234567.891}},
      {"fdefault", "%f", {1.5}},
      {"f0", "%.0f", {2.5}},
      {"f1", "%.1f", {0.05}},
      {"fcur", "%.2f", {cur}},
      {"w51", "%5.1f", {3.14159}},
      {"w51neg", "%5.1f", {-123.45}},
      {"e", "%e", {1234.5678}},
      {"e3", "%.3e", {0.000123456}},
      {"eneg", "%e", {-2.5}},
      {"g", "%g", {1234.5678}},
      {"gbig", "%g", {1e20}},
      {"gsmall", "%g", {0.00001}},
      {"gtiny", "%g", {1.5e-7}},
      {"gtenth", "%g", {0.1}},
      {"g3", "%.3g", {1234.5}},
      {"ghundred", "%g", {100.0}},
      {"n", "%n", {1234567.891}},
      {"n0", "%.0n", {-1234.5}},
      {"nsmall", "%n", {12.3}},
      {"pct", "%%", {}},
      {"pcttext", "100%% of %s", {"x"}},
      {"mixed", "%s owes %m on %d items", {"Smith", 12.5, 3}},
      {"errmissing", "%d", {}},
      {"errtype", "%d", {"x"}},
      {"errtypes", "%s", {1}},
      {"errfloat", "%f", {1}},
  };
  for (const auto& c : cases) {
    // Looking up an unknown id in the map gives an empty string, so a missing fixture line is
    // reported here as such and not as a wrong result.
    ASSERT_TRUE(fpc.contains(c.id)) << c.id;
    EXPECT_EQ(formatOrError(c.format, c.args), fpc[c.id]) << c.id << ": " << c.format;
  }
}

TEST(SysUtilsFpc, FloatToStrMatchesTheClassLibrary) {
  const auto fpc = fpcResults();
  // fts4 and fts9 are written with 18 digits, more than a double can hold, so the text depends on
  // how the digits are rounded.
  const std::vector<std::pair<const char*, double>> cases = {
      {"fts1", 0.1},      {"fts2", 1.0 / 3},          {"fts3", 1e15},
      {"fts4", 123456789012345678.0}, {"fts5", 0.00001}, {"fts6", -2.5},
      {"fts7", 0},        {"fts8", 100},              {"fts9", 1.23456789012345678},
      {"fts10", 1e-7},    {"fts11", 1234.5},          {"fts12", -0.000123},
  };
  for (const auto& [id, value] : cases) {
    ASSERT_TRUE(fpc.contains(id)) << id;
    EXPECT_EQ(FloatToStr(value), fpc[id]) << id;
  }
}

TEST(SysUtilsFpc, FormatDateTimeMatchesTheClassLibrary) {
  const auto fpc = fpcResults();
  // The four moments cover the edges of the 12-hour clock: an afternoon with one-digit parts that
  // show padding, five past midnight, a morning, and noon on a leap day.
  const TDateTime dt1 = at(2024, 3, 5, 14, 7, 9, 45);
  const TDateTime dt2 = at(2024, 12, 25, 0, 5);
  const TDateTime dt3 = at(1999, 1, 1, 9, 30);
  const TDateTime dt4 = at(2000, 2, 29, 12);
  struct Case {
    const char* id;
    const char* format;
    TDateTime value;
  };
  const std::vector<Case> cases = {
      {"t1", "ddd dd-mmm-yyyy hh:nn am/pm", dt1},
      {"t2", "ddd dd-mmm-yyyy hh:nn am/pm", dt2},
      {"t3", "ddd dd-mmm-yyyy hh:nn am/pm", dt4},
      {"t4", "dd-MMM-yyyy", dt1},
      {"t5", "yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", dt1},
      {"t6", "h:nnam/pm", dt1},
      {"t7", "h:nnam/pm", dt3},
      {"t8", "dd-mmm-yyyy HH:nn", dt1},
      {"t9", "dd-mmm-yyyy HH:nn", dt2},
      {"t10", "d/m/yy", dt1},
      {"t11", "dddd d mmmm yyyy", dt1},
      {"t12", "hh:mm", dt1},
      {"t13", "H:MM AM/PM", dt1},
      {"t14", "h:nn a/p", dt3},
      {"t15", "h:nn A/P", dt1},
      {"t16", "'at' hh:nn", dt3},
      {"t17", "hh:nn:ss.z", dt1},
      {"t18", "ddddd", dt1},
      {"t19", "dddddd", dt1},
      {"t20", "c", dt1},
      {"t21", "c", EncodeDate(2024, 3, 5)},
      {"t22", "t", dt1},
      {"t23", "tt", dt1},
      {"t24", "ampm h", dt3},
      {"t25", "mmmm mm m", dt3},
      {"t26", "yy yyyy", 0},
      {"t27", "dd/mm/yyyy", 0},
      {"t28", "DD-MMM-YYYY HH:NN:SS", dt4},
      {"t29", "hh \"o'clock\"", dt3},
      {"t30", "h:mm:ss", dt1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fpc.contains(c.id)) << c.id;
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.format), c.value), fpc[c.id]) << c.id << ": " << c.format;
  }
}

// Where the class library leaves a case undefined or faulty, the program's own rule.
TEST(SysUtilsFormat, MalformedTemplatesRaiseInsteadOfPrintingGarbage) {
  const char* bad[] = {"50%", "%q", "%5-d", "%.", "%1", "%1:", "%999999999d", "%2*d", "%*d|x"};
  for (const char* format : bad) {
    // The text argument comes first on purpose: "%*d|x" is well formed, but its star takes "x" as
    // the width and must fail too. The message quotes the whole template, not just the faulty
    // specifier.
    EXPECT_EQ(formatOrError(format, {"x", 2}),
              QStringLiteral("!EConvertError: Invalid format specifier : \"%1\"").arg(QString::fromUtf8(format)))
        << format;
  }
}

TEST(SysUtilsFormat, TextArgumentsAreNeverReadAsTemplates) {
  EXPECT_EQ(Format(u"%s", {"100% %d %s"}), "100% %d %s");
  EXPECT_EQ(Format(u"%s|%s", {QString(), QStringLiteral("\u00E9")}), "|\u00E9");
  // Field sizes count characters, not bytes.
  EXPECT_EQ(Format(u"%4s|", {QStringLiteral("\u00A3")}), "   \u00A3|");
}

TEST(SysUtilsFormat, IntegerKindsAndCurrency) {
  EXPECT_EQ(Format(u"%d %d %u", {std::int64_t(-5), 7u, 4000000000u}), "-5 7 4000000000");
  EXPECT_EQ(Format(u"%x", {std::int64_t(-1)}), "FFFFFFFFFFFFFFFF");
  // A Currency counts ten-thousandths, so this is -40 ticks. It rounds to zero at two decimals,
  // and a zero is printed without the minus sign.
  EXPECT_EQ(Format(u"%m", {Currency::fromDouble(-0.004)}), "\u00A3" "0.00");
  // The magnitude of the smallest tick count does not fit a signed 64-bit integer, so the
  // formatter cannot simply negate the value.
  EXPECT_EQ(Format(u"%m", {Currency{std::numeric_limits<std::int64_t>::min()}}),
            "-\u00A3" "922,337,203,685,477.58");
  EXPECT_EQ(Format(u"%.4f", {Currency{12345}}), "1.2345");
  EXPECT_EQ(Format(u"%m", {0.0}), "\u00A3" "0.00");
  EXPECT_EQ(Format(u"%m", {-0.001}), "\u00A3" "0.00");
  // The carry runs through every digit and makes the number one digit longer.
  EXPECT_EQ(Format(u"%.2f", {999.995}), "1000.00");
  EXPECT_EQ(Format(u"%.2f", {std::nan("")}), "Nan");
}

TEST(SysUtilsRound, HalfGoesToTheEvenNeighbour) {
  // Ties go to the even side for both signs: 2.5 gives 2, 3.5 gives 4 and -149.5 gives -150. The
  // values just beside a tie show that only exact halves are treated this way.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
      {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {150.0, 150}, {-149.5, -150},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Round(value), expected) << value;
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_EQ(Trunc(2.7), 2);
  // NaN, infinity and 1e19, which is above the 64-bit limit of about 9.2e18, have no integer
  // result and must raise.
  EXPECT_THROW(Round(std::nan("")), EInvalidOp);
  EXPECT_THROW(Round(1e19), EInvalidOp);
  EXPECT_THROW(Trunc(-std::numeric_limits<double>::infinity()), EInvalidOp);
  // Half a tick goes to the even 0; 1.23456 is 12345.6 ticks and goes up to 12346.
  EXPECT_EQ(Currency::fromDouble(0.00005).ticks, 0);
  EXPECT_EQ(Currency::fromDouble(1.23456).ticks, 12346);
}

// Encoded while the test program's units are initialised, perhaps before the
// runtime's own unit.
const TDateTime EncodedAtStart = EncodeDate(2024, 3, 1);

TEST(SysUtilsDates, DatesEncodedWhileUnitsAreInitialisedCountFrom1899) {
  // Fails if the base date is a global that is set up after this file's constant. 5 March 2024 is
  // day 45356, so 1 March is four less.
  EXPECT_EQ(EncodedAtStart, 45352.0);
}

TEST(SysUtilsDates, EncodeAndDecode) {
  // Day 0 is 30/12/1899, which makes 1/1/1900 day 2 and the day before day 0 -1.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2024, 3, 5), 45356);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  // Parts out of range raise; they do not roll over into the next month or day.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_DOUBLE_EQ(EncodeTime(18, 0, 0, 0), 0.75);

  int y, m, d, h, n, s, ms;
  DecodeDate(45356.75, y, m, d);
  EXPECT_EQ(QDate(y, m, d), QDate(2024, 3, 5));
  // A day before day 0 still counts its time forwards: -1.25 is 29/12/1899 06:00.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(QDate(y, m, d), QDate(1899, 12, 29));
  EXPECT_EQ(h, 6);
  // Rounding to the millisecond moves date and time together.
  const TDateTime almostMidnight = EncodeDate(2024, 3, 5) + (MSecsPerDay - 0.4) / MSecsPerDay;
  EXPECT_EQ(FormatDateTime(u"dd/mm/yyyy hh:nn:ss.zzz", almostMidnight), "06/03/2024 00:00:00.000");
  // Most times have no exact binary fraction of a day, so cutting off instead of rounding could
  // lose the last millisecond here.
  DecodeTime(at(2024, 3, 5, 23, 59, 58, 999), h, n, s, ms);
  EXPECT_EQ(QList<int>({h, n, s, ms}), QList<int>({23, 59, 58, 999}));

  // Days count from Sunday as 1, unlike Qt's dayOfWeek, which starts at Monday.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);  // Tuesday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);  // Sunday
  EXPECT_EQ(DateOf(45356.75), 45356);
  EXPECT_DOUBLE_EQ(TimeOf(45356.75), 0.75);
  EXPECT_THROW(FormatDateTime(u"dd", std::nan("")), EConvertError);
}

TEST(SysUtilsDates, QtConversions) {
  const QDateTime qdt(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
  const TDateTime dt = QDateTimeToDateTime(qdt);
  EXPECT_EQ(FormatDateTime(u"dd/mm/yyyy hh:nn:ss.zzz", dt), "05/03/2024 14:07:09.045");
  EXPECT_EQ(DateTimeToQDateTime(dt), qdt);
  EXPECT_EQ(DateTimeToQDate(dt), QDate(2024, 3, 5));
  EXPECT_EQ(QDateToDateTime(QDate(2024, 3, 5)), 45356);
  // An invalid QDate becomes 0, which cannot be told from a real 30/12/1899 afterwards.
  EXPECT_EQ(QDateToDateTime(QDate()), 0);
  // 06:00 is a quarter of a day, subtracted from -1 because the date lies before day 0.
  EXPECT_EQ(QDateTimeToDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
  EXPECT_EQ(DateTimeToQDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
}

// Now() and Date() read the clock that is set, and the computer's once it is gone;
// the year a date without one takes is the clock's.
TEST(SysUtilsDates, NowAndDateReadTheClockThatIsSet) {
  const TDateTime lastMoment = at(2024, 12, 31, 23, 59, 59, 999);
  {
    // The clock holds until the end of its block. The inner one covers it for a while, and the
    // outer time must be back once the inner one is destroyed.
    testsupport::FixedClock clock(lastMoment);
    EXPECT_EQ(Now(), lastMoment);
    EXPECT_EQ(Date(), at(2024, 12, 31, 0, 0));
    EXPECT_EQ(DateTimeToQDate(StrToDate(u"5/3")), QDate(2024, 3, 5));
    {
      testsupport::FixedClock inner(at(1999, 1, 2, 3, 4));
      EXPECT_EQ(Date(), at(1999, 1, 2, 0, 0));
    }
    EXPECT_EQ(Now(), lastMoment);
  }
  // The two readings happen at slightly different moments, hence a tolerance of two seconds, given
  // as a fraction of a day.
  EXPECT_NEAR(Now(), QDateTimeToDateTime(QDateTime::currentDateTime()), 2.0 / 86400);
}

TEST(SysUtilsDates, FormatDateTimeDetails) {
  // Hour 0, minute 7 and month 3 all differ, so the output shows which of them an "m" was taken
  // for.
  const TDateTime dt = at(2024, 3, 5, 0, 7);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"h:nn am/pm", "12:07 am"},          // midnight is 12 on the 12-hour clock
      {"hh:nn", "00:07"},                  // no am/pm: 24-hour clock
      {"'am/pm' hh", "am/pm 00"},          // quoted text does not switch the clock
      {"dd-mmm-yyyy 'at' h", "05-Mar-2024 at 0"},
      {"hh mm", "00 07"},                  // m right after an hour token is minutes
      {"hh nn mm", "00 07 03"},            // ... but not after another token
      {"dd \"unclosed", "05 unclosed"},
      {"x Q w", "x Q w"},                  // letters that are no token stay as written
      {"MMMM", "March"},
      {"", ""},
  };
  for (const auto& [format, expected] : cases)
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(format), dt), QString::fromUtf8(expected)) << format;
}

TEST(SysUtilsDates, StrToDateReadsTheShortDateFormat) {
  // Both the year given to "5/3" and the window for two-digit years follow the clock; fixing it
  // keeps the expected dates the same whenever the test runs.
  testsupport::FixedClock clock(at(2024, 12, 31, 23, 59));
  const int year = 2024;
  const std::vector<std::pair<const char*, QDate>> good = {
      {"05/03/2024", QDate(2024, 3, 5)},
      {"5/3/2024", QDate(2024, 3, 5)},
      {"  29/02/2000 ", QDate(2000, 2, 29)},
      {"5 / 3 / 2024", QDate(2024, 3, 5)},
      {"1/1/0099", QDate(99, 1, 1)},
      {"5/3", QDate(year, 3, 5)},
  };
  for (const auto& [text, date] : good) {
    // Starts at a date that no case expects, so a success that leaves the value unset is noticed.
    TDateTime value = -1;
    ASSERT_TRUE(TryStrToDate(QString::fromUtf8(text), value)) << text;
    EXPECT_EQ(DateTimeToQDate(value), date) << text;
  }
  // Two-digit years fall in the hundred years from 50 years ago.
  const int pivot = year - 50;
  EXPECT_EQ(DateTimeToQDate(StrToDate(QStringLiteral("1/1/%1").arg(pivot % 100, 2, 10, QChar(u'0')))).year(), pivot);
  EXPECT_EQ(DateTimeToQDate(StrToDate(QStringLiteral("1/1/%1").arg((pivot - 1) % 100, 2, 10, QChar(u'0')))).year(),
            pivot + 99);

  // Covers blank text, impossible days and months, wrong separators, a missing or an extra part,
  // trailing text, a three-digit day, and a digit that is not ASCII.
  const char* bad[] = {"", "  ", "31/02/2024", "2024-03-05", "05/03/2024x", "05.03.2024", "1/2/3/4",
                       "0/1/2024", "123/1/2024", "5//2024", "05/13/2024", "\u0665/3/2024"};
  for (const char* text : bad) {
    TDateTime value = 0;
    EXPECT_FALSE(TryStrToDate(QString::fromUtf8(text), value)) << text;
  }
  try {
    StrToDate(u"31/02/2024");
    // Reached only if nothing was raised, so a silent success fails the test.
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "\"31/02/2024\" is not a valid date format");
  }
}

TEST(SysUtilsNumbers, TryStrToFloat) {
  // Blanks around the number, a leading plus and a missing digit on one side of the point are
  // accepted.
  const std::vector<std::pair<const char*, double>> good = {
      {"12.5", 12.5}, {" -3 ", -3}, {"+.5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"1.5E-2", 0.015},
  };
  for (const auto& [text, expected] : good) {
    double value = 0;
    ASSERT_TRUE(TryStrToFloat(QString::fromUtf8(text), value)) << text;
    EXPECT_DOUBLE_EQ(value, expected) << text;
  }
  // Commas are refused both as decimal sign and as thousands separator, as are "inf", "nan",
  // hexadecimal, and 1e999, which is beyond the range of a double.
  const char* bad[] = {"", " ", "1,5", "1,000.00", "abc", "1e", "inf", "nan", "0x10", "--1", ".", "1.2.3", "1e999"};
  for (const char* text : bad) {
    // The 7 is a marker: a failed conversion must leave the caller's variable as it was.
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(text), value)) << text;
    EXPECT_EQ(value, 7) << text;
  }
}

// The run under the German locale (arvale_locale_test in cmake/Arvale.cmake): the
// machine's numbers really have a decimal comma there, and the program's own formats
// still do not follow it.
TEST(SysUtilsLocale, GermanLocaleTookEffectWhenAsked) {
  if (testsupport::RequestedLocale() != "de_DE") GTEST_SKIP() << "default locale run";
  // Without this the checks below could pass on a machine where the locale never took effect. The
  // C library and Qt each keep their own locale, so both are asked.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
  // The point, the thousands comma, the pound sign and the English day and month names must stay
  // as they are in the default run.
  EXPECT_EQ(Format(u"%.2f %m", {1234.5, 1234.5}), "1234.50 \u00A3" "1,234.50");
  EXPECT_EQ(FormatDateTime(u"ddd dd-mmm-yyyy", EncodeDate(2024, 3, 5)), "Tue 05-Mar-2024");
}
