/*
 * Converts between numbers and text, and from extended floats to 64-bit integers, and throws where
 * a value cannot be converted. Text must parse as a whole, so a trailing character makes it fail.
 * Truncation and rounding differ only in how they reach a whole number; both then pass the range
 * check in toInt64.
 */
#include "store/KeyTexts.h"

#include "platform/SysUtils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace keytexts {

QString FloatText(long double value) { return FloatToStr(static_cast<double>(value)); }

QString CurrencyText(int64_t scaled) {
  Currency money;
  money.ticks = scaled;
  return Format(u"%m", {FormatArg(money)});
}

int32_t TextToInteger(const QString& text) {
  const QByteArray ascii = text.toLatin1();
  qsizetype p = 0;
  while (p < ascii.size() && ascii[p] == ' ') ++p;
  bool negative = false;
  if (p < ascii.size() && (ascii[p] == '+' || ascii[p] == '-')) negative = ascii[p++] == '-';
  const qsizetype digits = p;
  int64_t value = 0;
  bool ok = p < ascii.size() && !text.contains(QChar(0)) && ascii.size() == text.size();
  for (; ok && p < ascii.size(); ++p) {
    // The bound is tested before the multiplication, so value stays below about 4.3e10 and a long
    // run of digits cannot overflow it. The exact 32-bit test has to wait until the sign is
    // applied.
    if (ascii[p] < '0' || ascii[p] > '9' || value > (int64_t{1} << 32)) ok = false;
    else value = value * 10 + (ascii[p] - '0');
  }
  if (negative) value = -value;
  if (!ok || p == digits || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return static_cast<int32_t>(value);
}

long double TextToFloat(const QString& text) {
  double checked;
  if (!TryStrToFloat(text, checked))
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
  // The same text once more at extended precision, so that an extended segment
  // gets the value an extended property holds.
  QByteArray ascii = text.trimmed().toLatin1();
  if (ascii.startsWith('+')) ascii.remove(0, 1);
  long double value = checked;
  const auto result = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
  // When the extended parse fails or stops early, the double that TryStrToFloat accepted stands.
  if (result.ec != std::errc() || result.ptr != ascii.constData() + ascii.size()) value = checked;
  return value;
}

namespace {
[[noreturn]] void invalidOp() { throw EInvalidOp(QStringLiteral("Invalid floating point operation")); }
int64_t toInt64(long double whole) {
  constexpr long double limit = 9223372036854775808.0L;  // 2^63
  // Written as a negated range so that NaN, which fails both comparisons, throws too.
  if (!(whole >= -limit && whole < limit)) invalidOp();
  return static_cast<int64_t>(whole);
}
}  // namespace

int64_t TruncValue(long double value) { return toInt64(std::trunc(value)); }

int64_t RoundValue(long double value) {
  if (!std::isfinite(value)) invalidOp();
  // The default rounding mode: to the nearest, half to even.
  return toInt64(std::nearbyint(value));
}

}  // namespace keytexts
