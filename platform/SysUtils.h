#pragma once
// The class library's runtime routines that the program's texts rely on: Format with
// its %-specifiers, FormatDateTime with its date tokens, FloatToStr, the day-based
// TDateTime, StrToDate and Round. They always use the program's own settings
// (UK: "£" before the amount, "," thousands, "." decimals, "dd/mm/yyyy", English month
// and day names), never the machine's locale. A template that a practice edits is
// formatted here and nowhere else: never hand it to a printf-family function.

#include "platform/Exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

// ---------------------------------------------------------------------------------
// Currency: the class library's fixed-point money type, a 64-bit count of
// ten-thousandths.
struct Currency {
  std::int64_t ticks = 0;  // value × 10000

  static Currency fromDouble(double value);  // rounds to the nearest tick, half to even
  double toDouble() const { return static_cast<double>(ticks) / 10000.0; }
  friend bool operator==(Currency, Currency) = default;
};

// ---------------------------------------------------------------------------------
// Format

// One argument of Format: an integer (32-bit), an Int64, a double, a text or a
// currency value. As in the class library each specifier accepts only its own kinds:
// %d %u %x take integers, %e %f %g %n %m take doubles and currency, %s takes text.
class FormatArg {
public:
  enum class Kind { Integer, Int64, Double, String, Currency };

  FormatArg(int v) : m_kind(Kind::Integer), m_int(v) {}
  FormatArg(unsigned v) : m_kind(Kind::Int64), m_int(v) {}
  FormatArg(long v) : m_kind(Kind::Int64), m_int(v) {}
  FormatArg(unsigned long v) : m_kind(Kind::Int64), m_int(static_cast<std::int64_t>(v)) {}
  FormatArg(long long v) : m_kind(Kind::Int64), m_int(v) {}
  FormatArg(unsigned long long v) : m_kind(Kind::Int64), m_int(static_cast<std::int64_t>(v)) {}
  FormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
  FormatArg(float v) : m_kind(Kind::Double), m_double(v) {}
  FormatArg(Currency v) : m_kind(Kind::Currency), m_int(v.ticks) {}
  FormatArg(const QString& v) : m_kind(Kind::String), m_text(v) {}
  FormatArg(QStringView v) : m_kind(Kind::String), m_text(v.toString()) {}
  FormatArg(const char* utf8) : m_kind(Kind::String), m_text(QString::fromUtf8(utf8)) {}
  FormatArg(QChar v) : m_kind(Kind::String), m_text(v) {}
  FormatArg(bool) = delete;  // the class library has no specifier for a boolean

  Kind kind() const { return m_kind; }
  std::int64_t integer() const { return m_int; }  // Integer, Int64; ticks of Currency
  double real() const { return m_double; }
  const QString& text() const { return m_text; }

private:
  Kind m_kind;
  std::int64_t m_int = 0;
  double m_double = 0;
  QString m_text;
};

using FormatArgs = std::span<const FormatArg>;

// Formats `format` as the class library does:
//   %[index:][-][width][.precision]type, '*' for width or precision takes the next
//   integer argument, %% is a percent sign; types d u x s e f g n m (case ignored).
// A missing argument or one of the wrong kind raises EConvertError
// "Invalid argument index in format \"%s\""; a malformed specifier raises
// EConvertError "Invalid format specifier : \"%s\"" (both with the whole format).
QString Format(QStringView format, FormatArgs args);
QString Format(QStringView format, std::initializer_list<FormatArg> args);

// The class library's number formats over a double. Digits are taken from the
// value's 18 significant decimal digits and rounded half away from zero, as the
// class library rounds its extended values (so the double 2.675 gives "2.67").
enum class FloatFormat { General, Exponent, Fixed, Number, Currency };
QString FloatToStrF(double value, FloatFormat format, int precision, int digits);
QString FloatToStrF(Currency value, FloatFormat format, int precision, int digits);

// General format with 15 significant digits: "0.1", "1E20", "1.5E-7".
QString FloatToStr(double value);

// Parses a number as the class library does with "." as the decimal separator:
// optional blanks around, optional sign, digits with an optional fraction, an optional
// exponent. No thousand separators, no "inf" or "nan".
bool TryStrToFloat(QStringView text, double& value);
// As TryStrToFloat; text that is no number raises EConvertError
// "'%s' is not a valid floating point value" with the text as given.
double StrToFloat(QStringView text);

// ---------------------------------------------------------------------------------
// Rounding

ARVALE_DECLARE_EXCEPTION(EInvalidOp, Exception);

// Round half to even, as the class library's Round: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
std::int64_t Round(double value);
// Towards zero. Both raise EInvalidOp "Invalid floating point operation" for a value
// that has no Int64 form (NaN, infinity, beyond +-9.2E18).
std::int64_t Trunc(double value);

// ---------------------------------------------------------------------------------
// TDateTime: days since 30 December 1899 (day 0), the fraction being the time of
// day. For a day before that the fraction still counts forwards: -1.25 is 29 December
// 1899, 06:00.
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError "Invalid argument to date encode" for a day that does not exist.
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// Raises EConvertError "Invalid argument to time encode" outside 0:00 to 23:59:59.999.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The time of day rounded to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Day of the week, 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The date part (whole days) of a value, and whether it has a time part.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// The local time and today (no time part), as the clock reads them. Date() on the
// computer's clock keeps the day it found between readings (LocalDay.h).
TDateTime Now();
TDateTime Date();
// The clock Now() and Date() read: the computer's local time unless one is set.
// Tests set a fixed one (testsupport::FixedClock) so that nothing they check moves
// at midnight. Safe from any thread.
using TClock = std::function<TDateTime()>;
// Sets the clock; an empty one restores the computer's. Answers the previous one.
TClock SetClock(TClock clock);

// Conversions with Qt's types; the date-time is local time.
QDate DateTimeToQDate(TDateTime value);
TDateTime QDateToDateTime(const QDate& date);  // an invalid date gives 0
QDateTime DateTimeToQDateTime(TDateTime value);
TDateTime QDateTimeToDateTime(const QDateTime& value);  // an invalid value gives 0

// Formats a date-time with the class library's tokens (case ignored):
//   d dd ddd dddd ddddd dddddd   day, 2 digits, "Tue", "Tuesday", short date, long date
//   m mm mmm mmmm                month, 2 digits, "Mar", "March"; right after an
//                                hour token m and mm are minutes
//   yy yyyy                      year in 2 or 4 digits
//   h hh n nn s ss z zzz         hour, minute, second, millisecond
//   am/pm a/p ampm               12-hour clock; am/pm and a/p print in the case
//                                written, ampm prints "AM" or "PM"
//   c t tt                       short date and long time, short time, long time
//   / :                          date and time separators ("/" and ":")
//   '...' "..."                  text copied as it is
// Any other character is copied as it is. Names are English whatever the locale.
QString FormatDateTime(QStringView format, TDateTime value);

// The short date format: "dd/mm/yyyy".
extern const QString ShortDateFormat;

// Reads a date in the short date format ("5/3/2024", "05/03/24"; a two-digit year
// falls in the 100 years that start 50 years before this year; "5/3" is this year).
// Blanks around the text and its parts are ignored. Raises EConvertError
// "\"%s\" is not a valid date format" for any other text or a day that does not exist.
bool TryStrToDate(QStringView text, TDateTime& result);
TDateTime StrToDate(QStringView text);
