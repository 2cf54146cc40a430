#pragma once
// The class library's number and text conversions as the index keys take their
// values: extended precision, StrToInt's 32 bits, and the class library's errors.

#include <QString>
#include <cstdint>

namespace keytexts {

// FloatToStr: general format, 15 significant digits.
QString FloatText(long double value);
// Format("%m"): money in the program's currency format.
QString CurrencyText(int64_t scaled);
// StrToInt: optional blanks before, an optional sign, decimal digits, within 32
// bits; EConvertError "'%s' is not a valid integer value" otherwise.
int32_t TextToInteger(const QString& text);
// StrToFloat; EConvertError "'%s' is not a valid floating point value" otherwise.
long double TextToFloat(const QString& text);
// Towards zero, and to the nearest (half to even); EInvalidOp "Invalid floating
// point operation" for NaN, infinity and values beyond 64 bits.
int64_t TruncValue(long double value);
int64_t RoundValue(long double value);

}  // namespace keytexts
