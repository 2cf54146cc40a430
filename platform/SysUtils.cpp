/*
 * Converts numbers, currency amounts and dates to text and back under one fixed set of settings,
 * whatever the machine's locale. Numbers become a Decimal digit string through decimalOf, and
 * formatDecimal rounds and lays it out; Format parses a template and sends its float specifiers
 * down the same path through FloatToStrF. Date values are doubles that count days from DayZero,
 * with the time as the fraction; breakUp splits one into calendar fields, which DateFormatter
 * writes by walking a pattern. Now and Date share a replaceable clock guarded by a mutex. The Try
 * functions answer false on bad input, and their throwing partners turn that into EConvertError.
 */
#include "platform/SysUtils.h"
#include "platform/DateParts.h"

#include "platform/LocalDay.h"

#include <QTime>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace {

// The program's number and date settings (UK), fixed whatever the machine's locale.
constexpr QChar DecimalSeparator = u'.';
constexpr QChar ThousandSeparator = u',';
const QString CurrencyString = QStringLiteral("\u00A3");
constexpr int CurrencyDecimals = 2;
const QString LongDateFormat = QStringLiteral("dd mmmm yyyy");
const QString ShortTimeFormat = QStringLiteral("hh:nn");
const QString LongTimeFormat = QStringLiteral("hh:nn:ss");
const QString TimeAMString = QStringLiteral("AM");
const QString TimePMString = QStringLiteral("PM");
constexpr int TwoDigitYearCenturyWindow = 50;

const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
// Indexed by day of week - 1 (Sunday first).
const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Largest width or precision a format may ask for: a template is text a practice
// edits, and "%999999999d" must not make a gigabyte of blanks.
constexpr int MaxFieldSize = 1 << 20;

// ---------------------------------------------------------------------------------
// Decimal digits of a value: value = 0.d1d2d3... × 10^exponent, digits without
// trailing zeros (none for zero).
struct Decimal {
  // ASCII digits, the first one not '0'; the point stands before it. 123.45 is "12345" with
  // exponent 3, and 0.05 is "5" with exponent -1.
  std::string digits;
  int exponent = 0;
  // May stay set on a zero (from -0.0, or after rounding), so the layouts test isZero before they
  // write a sign.
  bool negative = false;

  void trim() {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    // Gives zero a single form, so that fixedText writes a plain "0" for its whole part.
    if (digits.empty()) exponent = 0;
  }

  // Keeps the first `count` digits, rounding the rest half away from zero.
  void roundTo(int count) {
    // Even the first digit lies beyond the place after the last kept one, so the value cannot
    // round up: 0.004 to one decimal has exponent -2 and count -1, and becomes zero.
    if (count < 0) {
      digits.clear();
      exponent = 0;
      return;
    }
    if (static_cast<int>(digits.size()) <= count) return;
    // The first dropped digit alone decides. A count of 0 is valid: 0.006 to two decimals has
    // exponent -2, keeps no digit, and the carry below makes it "1" with exponent -1, which is
    // 0.01.
    const bool up = digits[static_cast<size_t>(count)] >= '5';
    digits.resize(static_cast<size_t>(count));
    if (up) {
      int i = count - 1;
      // Carries through trailing nines. 9.996 kept to three digits turns "999" into "000", gets a
      // leading '1' and exponent 2, and trim leaves "1", that is 10.
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9') {
        digits[static_cast<size_t>(i)] = '0';
        --i;
      }
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        ++exponent;
      }
    }
    trim();
  }

  bool isZero() const { return digits.empty(); }
  char digitAt(int i) const {  // digit i (0 = first), '0' beyond the stored ones
    return i >= 0 && i < static_cast<int>(digits.size()) ? digits[static_cast<size_t>(i)] : '0';
  }
};

// The 18 significant digits that the class library's extended conversion gives.
Decimal decimalOf(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[64];
  // Precision 17 counts the digits after the point, so with the one before it there are 18. The
  // value must be finite: the code below looks for the 'e' of the exponent.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17);
  std::string text(buf, res.ptr);
  const auto e = text.find('e');
  d.digits = text.substr(0, 1) + text.substr(2, e - 2);
  // Scientific notation has one digit before the point and Decimal has none, hence the added 1:
  // 123.45 prints as 1.2345e+02 and gets exponent 3.
  d.exponent = std::atoi(text.c_str() + e + 1) + 1;
  d.trim();
  return d;
}

Decimal decimalOf(Currency value) {
  Decimal d;
  d.negative = value.ticks < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
  const std::uint64_t magnitude = value.ticks < 0 ? 0 - static_cast<std::uint64_t>(value.ticks)
                                                  : static_cast<std::uint64_t>(value.ticks);
  if (magnitude == 0) return d;
  d.digits = std::to_string(magnitude);
  // Ticks are ten-thousandths, so the point sits four digits from the right: 12.5 is 125000 ticks,
  // six digits, exponent 2. Five ticks give exponent -3, which is 0.0005.
  d.exponent = static_cast<int>(d.digits.size()) - 4;
  d.trim();
  return d;
}

QString digitsToQString(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

// Integer part and `decimals` fraction digits of an already rounded value.
QString fixedText(const Decimal& d, int decimals, bool thousands) {
  // The sign is left to the caller. Whole numbers longer than the stored digits are filled up by
  // digitAt: "12" with exponent 4 gives 1200.
  std::string whole;
  if (d.exponent <= 0) {
    whole = "0";
  } else {
    for (int i = 0; i < d.exponent; ++i) whole += d.digitAt(i);
  }
  if (thousands) {
    std::string grouped;
    const int n = static_cast<int>(whole.size());
    for (int i = 0; i < n; ++i) {
      // A separator goes in where the digits still to come are a multiple of three: in 1234567 at
      // i = 1 (six left) and i = 4 (three left), giving 1,234,567.
      if (i > 0 && (n - i) % 3 == 0) grouped += static_cast<char>(ThousandSeparator.unicode());
      grouped += whole[static_cast<size_t>(i)];
    }
    whole = grouped;
  }
  QString out = digitsToQString(whole);
  if (decimals > 0) {
    std::string frac;
    // Index d.exponent is the first digit after the point. For 0.05 it is -1, where digitAt
    // answers '0', and the next index gives the '5'.
    for (int i = 0; i < decimals; ++i) frac += d.digitAt(d.exponent + i);
    out += DecimalSeparator;
    out += digitsToQString(frac);
  }
  return out;
}

// `maxPrecision` is what the value type can carry (18 digits of a double as the class
// library widens it, 19 of a currency); an unspecified precision takes 15 digits.
QString formatDecimal(Decimal d, FloatFormat format, int precision, int digits, int maxPrecision) {
  if (precision < 0) precision = 15;
  switch (format) {
    case FloatFormat::General: {
      if (precision > maxPrecision) precision = maxPrecision;
      if (precision < 1) precision = 1;
      d.roundTo(precision);
      if (d.isZero()) return QStringLiteral("0");
      QString out = d.negative ? QStringLiteral("-") : QString();
      const int sciExponent = d.exponent - 1;
      // Plain notation covers exponents from -5 up to precision - 1. At 15 digits 0.00001 stays as
      // it is, while 0.000001 becomes 1E-6 and 10^15 becomes 1E15.
      if (sciExponent < precision && sciExponent > -6) {
        // Just the digits that are there, without padding: 123.45 has 5 - 3 = 2 decimals, and 1200
        // ("12", exponent 4) has none.
        const int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.exponent);
        return out + fixedText(d, decimals, false);
      }
      out += QChar::fromLatin1(d.digits[0]);
      if (d.digits.size() > 1) out += DecimalSeparator + digitsToQString(d.digits.substr(1));
      out += u'E';
      if (sciExponent < 0) out += u'-';
      out += QString::number(std::abs(sciExponent));
      return out;
    }
    case FloatFormat::Exponent: {
      if (precision > maxPrecision) precision = maxPrecision;
      if (precision < 1) precision = 1;
      if (digits > 4) digits = 4;
      d.roundTo(precision);
      // A zero is stored with exponent 0, so subtracting 1 would print it as E-1; it is written
      // with exponent +0 instead.
      const int sciExponent = d.isZero() ? 0 : d.exponent - 1;
      QString out = d.negative && !d.isZero() ? QStringLiteral("-") : QString();
      out += QChar::fromLatin1(d.digitAt(0));
      if (precision > 1) {
        out += DecimalSeparator;
        for (int i = 1; i < precision; ++i) out += QChar::fromLatin1(d.digitAt(i));
      }
      out += u'E';
      out += sciExponent < 0 ? u'-' : u'+';
      // `digits` is the least number of exponent digits here, not a limit: 1234.5 with precision 5
      // and digits 3 gives 1.2345E+003.
      out += QString::number(std::abs(sciExponent)).rightJustified(std::max(digits, 0), u'0');
      return out;
    }
    case FloatFormat::Fixed:
    case FloatFormat::Number:
    case FloatFormat::Currency: {
      // These three layouts ignore `precision`; `digits` is the number of decimals, and a negative
      // one means the default.
      if (digits < 0) digits = format == FloatFormat::Currency ? CurrencyDecimals : 2;
      if (digits > 18) digits = 18;
      // Digits to keep are those before the point plus the decimals. A currency of 1234.5678 has
      // exponent 4, so two decimals keep six digits: "123457", written 1,234.57 when grouped.
      d.roundTo(d.exponent + digits);
      // Tested after rounding, so that -0.004 with two decimals comes out as 0.00 and not -0.00.
      const bool negative = d.negative && !d.isZero();
      const QString body = fixedText(d, digits, format != FloatFormat::Fixed);
      if (format == FloatFormat::Currency)
        return negative ? QStringLiteral("-") + CurrencyString + body : CurrencyString + body;
      return negative ? QStringLiteral("-") + body : body;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------
// Format

[[noreturn]] void invalidFormat(QStringView format) {
  throw EConvertError(QStringLiteral("Invalid format specifier : \"%1\"").arg(format));
}

[[noreturn]] void invalidArgIndex(QStringView format) {
  throw EConvertError(QStringLiteral("Invalid argument index in format \"%1\"").arg(format));
}

bool isInteger(const FormatArg& a) {
  return a.kind() == FormatArg::Kind::Integer || a.kind() == FormatArg::Kind::Int64;
}

// Expands one template. m_pos is the read cursor and m_argPos the next argument for specifiers
// without an index; neither is reset, so an object serves for a single run.
class Formatter {
public:
  Formatter(QStringView format, FormatArgs args) : m_fmt(format), m_args(args) {}

  QString run() {
    QString out;
    out.reserve(m_fmt.size() + 16);
    const qsizetype n = m_fmt.size();
    while (m_pos < n) {
      const qsizetype percent = m_fmt.indexOf(u'%', m_pos);
      if (percent < 0) {
        out += m_fmt.mid(m_pos);
        break;
      }
      out += m_fmt.mid(m_pos, percent - m_pos);
      m_pos = percent + 1;
      if (m_pos >= n) invalidFormat(m_fmt);
      if (m_fmt[m_pos] == u'%') {
        out += u'%';
        ++m_pos;
        continue;
      }
      // spec starts just after the '%' and leaves m_pos just after the type letter, where the
      // search for the next '%' goes on.
      out += spec();
    }
    return out;
  }

private:
  // Running off the end raises the format error, so the parsing steps need no bounds checks of
  // their own: "%5" fails here when the type letter is looked for.
  QChar at() const {
    if (m_pos >= m_fmt.size()) invalidFormat(m_fmt);
    return m_fmt[m_pos];
  }

  // Digits, or '*' for the next integer argument; -1 when neither is there.
  int readInteger() {
    const qsizetype start = m_pos;
    qint64 value = 0;
    while (at() >= u'0' && at() <= u'9') {
      value = value * 10 + (at().unicode() - u'0');
      // Checked after each digit, so the number cannot overflow however many digits the template
      // holds.
      if (value > MaxFieldSize) invalidFormat(m_fmt);
      ++m_pos;
    }
    if (at() == u'*') {
      if (m_pos > start) invalidFormat(m_fmt);
      int argN;
      // With an explicit index the '*' takes that argument and moves the index on, so "%2:*d"
      // reads its width from argument 2 and its value from argument 3, counted from zero.
      if (m_index < 0) {
        argN = m_argPos;
      } else {
        argN = m_index;
        ++m_index;
      }
      if (argN >= static_cast<int>(m_args.size()) || !isInteger(m_args[static_cast<size_t>(argN)]))
        invalidFormat(m_fmt);
      m_argPos = argN + 1;
      ++m_pos;
      const std::int64_t v = m_args[static_cast<size_t>(argN)].integer();
      if (v > MaxFieldSize) invalidFormat(m_fmt);
      // A negative '*' argument counts as not given: a width then pads nothing, and a precision
      // becomes 0 in spec.
      return v < 0 ? -1 : static_cast<int>(v);
    }
    return m_pos > start ? static_cast<int>(value) : -1;
  }

  const FormatArg& arg(std::initializer_list<FormatArg::Kind> kinds) {
    // An explicit index also moves the running position: in "%1:s %s" the second specifier takes
    // argument 2.
    const int doArg = m_index < 0 ? m_argPos : m_index;
    m_argPos = doArg + 1;
    if (doArg >= static_cast<int>(m_args.size())) invalidArgIndex(m_fmt);
    const FormatArg& a = m_args[static_cast<size_t>(doArg)];
    // The kinds must match exactly; nothing is converted, so an integer given to %f raises the
    // error below.
    for (auto k : kinds)
      if (a.kind() == k) return a;
    invalidArgIndex(m_fmt);
  }

  // Reads one specifier in the order index and ':', '-', width, '.' and precision, type letter,
  // then returns its padded text.
  QString spec() {
    using K = FormatArg::Kind;
    m_index = -1;
    int width = -1;
    int prec = -1;
    bool left = false;

    // A leading number may be an index or a width, which shows only at the next character: in
    // "%2:5d" the 2 becomes the index and the value is cleared, in "%5d" the 5 is the width.
    int value = -1;
    // A ':' with no number before it means argument 0.
    if (at() == u':') {
      m_index = 0;
      ++m_pos;
    } else {
      value = readInteger();
      if (at() == u':') {
        if (value < 0) invalidFormat(m_fmt);
        m_index = value;
        value = -1;
        ++m_pos;
      }
    }
    if (at() == u'-') {
      if (value >= 0) invalidFormat(m_fmt);  // "%5-d"
      left = true;
      ++m_pos;
    }
    // Reads again only when no width was found yet, as after an index or a '-'.
    width = value >= 0 ? value : readInteger();
    if (at() == u'.') {
      ++m_pos;
      prec = readInteger();
      if (prec < 0) prec = 0;
    }
    const char16_t type = at().toUpper().unicode();
    ++m_pos;

    QString add;
    switch (type) {
      case u'D': {
        const auto& a = arg({K::Integer, K::Int64});
        add = QString::number(a.integer());
        const bool negative = add.startsWith(u'-');
        const qsizetype digits = add.size() - (negative ? 1 : 0);
        // The zeros go between the sign and the digits: -5 with "%.3d" gives -005.
        if (prec > digits) add.insert(negative ? 1 : 0, QString(prec - digits, u'0'));
        break;
      }
      case u'U': {
        const auto& a = arg({K::Integer, K::Int64});
        // The argument's kind sets the size of the unsigned reading: -1 prints as 4294967295 from
        // an Integer and as 18446744073709551615 from an Int64.
        add = a.kind() == K::Integer ? QString::number(static_cast<std::uint32_t>(a.integer()))
                                     : QString::number(static_cast<std::uint64_t>(a.integer()));
        if (prec > add.size()) add.prepend(QString(prec - add.size(), u'0'));
        break;
      }
      case u'X': {
        const auto& a = arg({K::Integer, K::Int64});
        add = a.kind() == K::Integer ? QString::number(static_cast<std::uint32_t>(a.integer()), 16)
                                     : QString::number(static_cast<std::uint64_t>(a.integer()), 16);
        add = add.toUpper();
        const int maxDigits = a.kind() == K::Integer ? 16 : 31;
        // Caps the zero padding alone; longer blank padding can still come from the width.
        prec = std::min(prec, maxDigits);
        if (prec > add.size()) add.prepend(QString(prec - add.size(), u'0'));
        break;
      }
      case u'E':
      case u'F':
      case u'G':
      case u'N':
      case u'M': {
        const auto& a = arg({K::Double, K::Currency});
        FloatFormat ff = FloatFormat::Fixed;
        // For F, N and M the template's precision is the number of decimals, and -1 lets
        // formatDecimal choose. For E and G it is the number of significant digits, so it is moved
        // to `precision` below.
        int precision = 9999, digits = prec;
        switch (type) {
          case u'E': ff = FloatFormat::Exponent; precision = prec; digits = 3; break;
          case u'G': ff = FloatFormat::General; precision = prec; digits = 3; break;
          case u'N': ff = FloatFormat::Number; break;
          case u'M': ff = FloatFormat::Currency; break;
          default: break;
        }
        // For a currency argument integer() carries ticks, so it is wrapped again as it is,
        // without scaling.
        add = a.kind() == K::Double ? FloatToStrF(a.real(), ff, precision, digits)
                                    : FloatToStrF(Currency{a.integer()}, ff, precision, digits);
        break;
      }
      case u'S': {
        const auto& a = arg({K::String});
        // For strings the precision is a maximum length: "%.3s" of "Monday" gives "Mon". An absent
        // one (-1) cuts nothing.
        add = prec >= 0 && a.text().size() > prec ? a.text().left(prec) : a.text();
        break;
      }
      default:
        invalidFormat(m_fmt);
    }
    // The width is a minimum: longer text is kept whole.
    if (width > add.size()) {
      const QString pad(width - add.size(), u' ');
      add = left ? add + pad : pad + add;
    }
    return add;
  }

  // A view that does not own its text: the template must outlive the formatter.
  QStringView m_fmt;
  FormatArgs m_args;
  qsizetype m_pos = 0;
  int m_argPos = 0;
  int m_index = -1;
};

// ---------------------------------------------------------------------------------
// Dates

// 30 December 1899, constant-initialised: dates encoded while other units are
// initialised (a test's or a unit's constants) must not see an unset day zero.
constexpr QDate DayZero = QDate::fromJulianDay(2415019);

// Calendar fields of a date value. The defaults describe value 0, a Saturday; dayOfWeek runs from
// 1 for Sunday to 7 for Saturday.
struct Broken {
  int year = 1899, month = 12, day = 30, dayOfWeek = 7;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Splits a value into whole days and milliseconds of the day, rounding to the
// millisecond once so that date and time always agree (23:59:59.9996 is the next day).
void splitValue(TDateTime value, qint64& days, qint64& msecOfDay) {
  // Must come before llround, whose result is unspecified for NaN, infinities and numbers too
  // large for 64 bits.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
    throw EConvertError(QStringLiteral("%1 is not a valid date/time value.").arg(value));
  }
  const qint64 total = std::llround(value * MSecsPerDay);
  const qint64 perDay = static_cast<qint64>(MSecsPerDay);
  days = total / perDay;  // towards zero: the day part of -1.25 is -1
  // The time is taken from the magnitude, so it counts forward within the day even before day
  // zero: -1.25 is day -1 at 06:00, that is 29 December 1899.
  msecOfDay = std::llabs(total) % perDay;
}

Broken breakUp(TDateTime value) {
  qint64 days, ms;
  splitValue(value, days, ms);
  Broken b;
  const QDate date = DayZero.addDays(days);
  b.year = date.year();
  b.month = date.month();
  b.day = date.day();
  // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, and adding 1 makes Sunday
  // 1 and Saturday 7.
  b.dayOfWeek = date.dayOfWeek() % 7 + 1;
  b.hour = static_cast<int>(ms / 3600000);
  b.minute = static_cast<int>(ms / 60000 % 60);
  b.second = static_cast<int>(ms / 1000 % 60);
  b.msec = static_cast<int>(ms % 1000);
  return b;
}

// ASCII letters only, so accented letters in a pattern are copied as plain text and not read as
// tokens.
bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t upper(QChar c) { return c >= u'a' && c <= u'z' ? c.unicode() - 32 : c.unicode(); }

bool startsWithNoCase(QStringView text, qsizetype pos, QLatin1StringView what) {
  return text.mid(pos).startsWith(what, Qt::CaseInsensitive);
}

// Writes date fields by a pattern in which the letter picks the field and the length of its run
// picks the form. Settings formats named by a token are expanded by calling append again.
class DateFormatter {
public:
  explicit DateFormatter(const Broken& b) : m_b(b) {}

  QString run(QStringView format) {
    append(format, 0, false);
    return m_out;
  }

private:
  void number(int value, int width) { m_out += QString::number(value).rightJustified(width, u'0'); }

  void append(QStringView fmt, int nesting, bool timeFlag) {
    if (nesting > 1) return;  // a settings format never includes another one twice

    // A 12-hour clock token anywhere outside quoted text makes every hour 12-hour.
    bool clock12 = false;
    // This pass has to come first, because the am/pm token usually follows the hours it changes.
    for (qsizetype p = 0; p < fmt.size(); ++p) {
      const QChar c = fmt[p];
      if (c == u'\'' || c == u'"') {
        const qsizetype close = fmt.indexOf(c, p + 1);
        // An unclosed quote makes the rest literal text, in this scan as in the main loop, so no
        // clock token can follow.
        if (close < 0) break;
        p = close;
      } else if ((c == u'a' || c == u'A') &&
                 (startsWithNoCase(fmt, p, QLatin1StringView("a/p")) ||
                  startsWithNoCase(fmt, p, QLatin1StringView("ampm")) ||
                  startsWithNoCase(fmt, p, QLatin1StringView("am/pm")))) {
        clock12 = true;
        break;
      }
    }

    // Last letter token, which lets an M after an H mean minutes. Separators and quoted text leave
    // it alone, so the "mm" in "hh:mm" is still minutes.
    char16_t lastToken = 0;
    qsizetype i = 0;
    while (i < fmt.size()) {
      const QChar c = fmt[i];
      if (c == u'\'' || c == u'"') {
        qsizetype close = fmt.indexOf(c, i + 1);
        if (close < 0) close = fmt.size();
        m_out += fmt.mid(i + 1, close - i - 1);
        i = close + 1;
        continue;
      }
      if (c == u'/' || c == u':') {
        m_out += c;  // the date and time separators are "/" and ":"
        ++i;
        continue;
      }
      if (!isLetter(c)) {
        m_out += c;
        ++i;
        continue;
      }
      const char16_t token = upper(c);
      if (token == u'A') {
        const bool am = m_b.hour < 12;
        if (startsWithNoCase(fmt, i, QLatin1StringView("am/pm"))) {
          // Copies the letters as the pattern spells them, so "am/pm" gives lower case; "ampm"
          // takes the settings' strings instead.
          m_out += am ? fmt.mid(i, 2) : fmt.mid(i + 3, 2);
          i += 5;
        } else if (startsWithNoCase(fmt, i, QLatin1StringView("ampm"))) {
          m_out += am ? TimeAMString : TimePMString;
          i += 4;
        } else if (startsWithNoCase(fmt, i, QLatin1StringView("a/p"))) {
          m_out += am ? fmt[i] : fmt[i + 2];
          i += 3;
        } else {
          m_out += c;
          ++i;
        }
        lastToken = token;
        continue;
      }
      // A run ignores case: "Dd" counts as two. The count then selects the form.
      qsizetype count = 1;
      while (i + count < fmt.size() && upper(fmt[i + count]) == token) ++count;
      switch (token) {
        case u'Y':
          // Three or more letters give the four-digit year, one or two the last two digits.
          if (count > 2) number(m_b.year, 4);
          else number(m_b.year % 100, 2);
          break;
        case u'M':
          if (lastToken == u'H' || timeFlag) {
            // Width 0 pads nothing: at five past the hour "h:m" writes 5 and "h:mm" writes 05.
            number(m_b.minute, count == 1 ? 0 : 2);
          } else if (count <= 2) {
            number(m_b.month, static_cast<int>(count == 1 ? 0 : 2));
          } else {
            m_out += QLatin1StringView(count == 3 ? ShortMonthNames[m_b.month - 1] : LongMonthNames[m_b.month - 1]);
          }
          break;
        case u'D':
          if (count <= 2) number(m_b.day, static_cast<int>(count == 1 ? 0 : 2));
          else if (count == 3) m_out += QLatin1StringView(ShortDayNames[m_b.dayOfWeek - 1]);
          else if (count == 4) m_out += QLatin1StringView(LongDayNames[m_b.dayOfWeek - 1]);
          else if (count == 5) append(ShortDateFormat, nesting + 1, false);
          else append(LongDateFormat, nesting + 1, false);
          break;
        case u'H': {
          int hour = m_b.hour;
          if (clock12) {
            // Midnight and noon both leave 0 and are shown as 12; 13 becomes 1.
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          number(hour, count == 1 ? 0 : 2);
          break;
        }
        case u'N':
          number(m_b.minute, count == 1 ? 0 : 2);
          break;
        case u'S':
          number(m_b.second, count == 1 ? 0 : 2);
          break;
        case u'Z':
          number(m_b.msec, count == 1 ? 0 : 3);
          break;
        case u'T':
          // Passes timeFlag as true, so an M in the included time format would mean minutes even
          // without an H before it.
          append(count == 1 ? ShortTimeFormat : LongTimeFormat, nesting + 1, true);
          break;
        case u'C':
          append(ShortDateFormat, nesting + 1, false);
          // At midnight the time is left out. Milliseconds are not looked at, so half a second
          // past midnight also shows the date alone.
          if (m_b.hour != 0 || m_b.minute != 0 || m_b.second != 0) {
            m_out += u' ';
            append(LongTimeFormat, nesting + 1, true);
          }
          break;
        default:
          m_out += fmt.mid(i, count);  // any other letter is copied as written
          break;
      }
      lastToken = token;
      i += count;
    }
  }

  // A reference, so the fields must outlive the formatter. In FormatDateTime they are a temporary
  // that lasts until run has returned.
  const Broken& m_b;
  QString m_out;
};

// Goes through Date, so a clock installed with SetClock also decides how short years are read.
int thisYear() {
  int year, month, day;
  DecodeDate(Date(), year, month, day);
  return year;
}

}  // namespace

// ---------------------------------------------------------------------------------

const QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");

// Scales to ticks of a ten-thousandth: 12.5 becomes 125000. Round settles exact halves to the even
// tick and throws EInvalidOp for NaN or an amount out of range.
Currency Currency::fromDouble(double value) { return Currency{Round(value * 10000.0)}; }

QString Format(QStringView format, FormatArgs args) { return Formatter(format, args).run(); }

QString Format(QStringView format, std::initializer_list<FormatArg> args) {
  return Format(format, FormatArgs(args.begin(), args.size()));
}

QString FloatToStrF(double value, FloatFormat format, int precision, int digits) {
  // Handled before decimalOf, which can only take apart text that has digits and an exponent.
  if (std::isnan(value)) return QStringLiteral("Nan");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
  return formatDecimal(decimalOf(value), format, precision, digits, 18);
}

QString FloatToStrF(Currency value, FloatFormat format, int precision, int digits) {
  return formatDecimal(decimalOf(value), format, precision, digits, 19);
}

// Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 is written 0.3.
QString FloatToStr(double value) { return FloatToStrF(value, FloatFormat::General, 15, 0); }

// Checks the grammar itself while copying to ASCII, then lets from_chars convert, which ignores
// the locale. Grouping commas, "inf" and "nan" are refused, and `value` is written only on
// success.
bool TryStrToFloat(QStringView text, double& value) {
  const QStringView t = text.trimmed();
  std::string s;
  s.reserve(static_cast<size_t>(t.size()));
  qsizetype i = 0;
  // Copies a run of digits and answers how many there were, so that the callers can insist on at
  // least one.
  auto digitsFrom = [&](qsizetype& pos) {
    const qsizetype start = pos;
    while (pos < t.size() && t[pos] >= u'0' && t[pos] <= u'9') s += static_cast<char>(t[pos++].unicode());
    return pos - start;
  };
  // A leading '+' is dropped because from_chars does not accept one; the one in an exponent is
  // accepted and copied.
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    if (t[i] == u'-') s += '-';
    ++i;
  }
  qsizetype mantissa = digitsFrom(i);
  if (i < t.size() && t[i] == u'.') {
    s += '.';
    ++i;
    mantissa += digitsFrom(i);
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    s += 'e';
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) s += static_cast<char>(t[i++].unicode());
    if (digitsFrom(i) == 0) return false;
  }
  if (i != t.size()) return false;
  double result = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), result);
  if (res.ec != std::errc() || !std::isfinite(result)) return false;
  value = result;
  return true;
}

double StrToFloat(QStringView text) {
  double value = 0;
  if (!TryStrToFloat(text, value))
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  return value;
}

static void checkIntegral(double value) {
  // Written as a negated comparison so that NaN fails too. The bound lies just under 2^63, which
  // keeps the casts in Round and Trunc defined.
  if (!(std::fabs(value) < 9.2e18)) throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
}

std::int64_t Round(double value) {
  checkIntegral(value);
  double whole = std::floor(value);
  const double diff = value - whole;
  // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, odd)
  // gives -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<std::int64_t>(whole);
}

std::int64_t Trunc(double value) {
  checkIntegral(value);
  return static_cast<std::int64_t>(std::trunc(value));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const QDate date(year, month, day);
  // Refuses days the month does not have, such as 31 April or 29 February outside leap years.
  // `result` is left as it was on failure.
  if (!date.isValid()) return false;
  result = static_cast<double>(DayZero.daysTo(date));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const Broken b = breakUp(value);
  year = b.year;
  month = b.month;
  day = b.day;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // The fraction of a day: 06:00 is 21600000 ms, a quarter of the day, so 0.25.
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, msec, result))
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
  return result;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const Broken b = breakUp(value);
  hour = b.hour;
  minute = b.minute;
  second = b.second;
  msec = b.msec;
}

int DayOfWeek(TDateTime value) { return breakUp(value).dayOfWeek; }

// Cuts towards zero, matching splitValue's day part, but does not round to the millisecond first.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }
// The magnitude, because the fraction of a date before day zero is negative: -1.25 has the time
// 0.25.
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

namespace {

std::mutex g_clockMutex;
TClock g_clock;                       // empty: the computer's clock
std::atomic<bool> g_clockSet{false};  // lets Now() skip the lock when none is set

}  // namespace

// Answers the clock it replaces so that the caller can put it back; an empty one returns to the
// computer's clock.
TClock SetClock(TClock clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  TClock previous = std::exchange(g_clock, std::move(clock));
  // Stored while the lock is held, so that the flag and the clock change together when two threads
  // set clocks.
  g_clockSet.store(static_cast<bool>(g_clock), std::memory_order_release);
  return previous;
}

TDateTime Now() {
  if (g_clockSet.load(std::memory_order_acquire)) {
    TClock clock;
    {
      std::lock_guard<std::mutex> lock(g_clockMutex);
      // Copied so that the clock runs outside the lock; one that calls SetClock itself would
      // otherwise deadlock.
      clock = g_clock;
    }
    // The clock may have been removed between the flag test and the lock; the computer's time is
    // used then.
    if (clock) return clock();
  }
  return QDateTimeToDateTime(QDateTime::currentDateTime());
}

TDateTime Date() {
  // An installed clock bypasses the cache below, which is fed from the computer's time.
  if (g_clockSet.load(std::memory_order_acquire)) return DateOf(Now());
  // One cache per thread, so it needs no lock.
  thread_local TLocalDayCache today;
  return today.DateAt(QDateTime::currentMSecsSinceEpoch());
}

QDate DateTimeToQDate(TDateTime value) {
  qint64 days, ms;
  splitValue(value, days, ms);
  return DayZero.addDays(days);
}

TDateTime QDateToDateTime(const QDate& date) {
  // An invalid date gives 0, which is also the value of 30 December 1899; callers that must tell
  // them apart have to check first.
  return date.isValid() ? static_cast<double>(DayZero.daysTo(date)) : 0.0;
}

QDateTime DateTimeToQDateTime(TDateTime value) {
  qint64 days, ms;
  splitValue(value, days, ms);
  return QDateTime(DayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime QDateTimeToDateTime(const QDateTime& value) {
  if (!value.isValid()) return 0;
  const QDateTime local = value.toLocalTime();
  const double days = static_cast<double>(DayZero.daysTo(local.date()));
  const double fraction = local.time().msecsSinceStartOfDay() / MSecsPerDay;
  // Before day zero the time is subtracted, the form splitValue reads back: 29 December 1899 at
  // 06:00 is day -1 and becomes -1.25, not -0.75.
  return days < 0 ? days - fraction : days + fraction;
}

QString FormatDateTime(QStringView format, TDateTime value) {
  return DateFormatter(breakUp(value)).run(format);
}

// Reads day/month with an optional year and checks only the shape: "31/2" passes here and is
// refused later by TryEncodeDate. The outputs are written once all parts have passed.
bool TryReadDateParts(QStringView text, int& year, int& month, int& day) {
  const QStringView t = text.trimmed();
  const auto parts = t.split(u'/');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int values[3] = {0, 0, 0};
  bool fourDigitYear = false;
  for (qsizetype p = 0; p < parts.size(); ++p) {
    const QStringView part = parts[p].trimmed();
    const qsizetype maxDigits = p == 2 ? 4 : 2;
    if (part.isEmpty() || part.size() > maxDigits) return false;
    for (QChar c : part)
      if (c < u'0' || c > u'9') return false;
    values[p] = part.toInt();
    // Three digits also count as a year in full, so "099" is the year 99 and is not moved to a
    // century.
    if (p == 2) fourDigitYear = part.size() > 2;
  }
  year = parts.size() == 3 ? values[2] : thisYear();
  if (parts.size() == 3 && !fourDigitYear) {
    // A two-digit year falls in the hundred years from 50 years ago.
    const int pivot = thisYear() - TwoDigitYearCenturyWindow;
    // In 2025 the pivot is 1975, so 80 becomes 1980 and stays, while 30 becomes 1930, falls below
    // the pivot and moves to 2030.
    year += pivot / 100 * 100;
    if (year < pivot) year += 100;
  }
  month = values[1];
  day = values[0];
  return true;
}

bool TryStrToDate(QStringView text, TDateTime& result) {
  int year = 0, month = 0, day = 0;
  // The encoding runs only if the parts could be read, and `result` changes only if both steps
  // succeed.
  return TryReadDateParts(text, year, month, day) && TryEncodeDate(year, month, day, result);
}

TDateTime StrToDate(QStringView text) {
  TDateTime result = 0;
  if (!TryStrToDate(text, result))
    throw EConvertError(QStringLiteral("\"%1\" is not a valid date format").arg(text));
  return result;
}
