/*
 * Maps between bytes and UTF-16 units through one 32-entry table for 0x80 to 0x9F and by equal
 * value elsewhere. The text functions all go through toUnicode or fromUnicode, so both directions
 * rest on the same table. No state is kept between calls.
 */
#include "platform/Windows1252.h"

namespace Windows1252 {
namespace {

// 0x80 ... 0x9F; the unassigned bytes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t toUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

int fromUnicode(char16_t ch) {
  // U+0080 to U+009F are left to the table: U+0081 is found at index 1 and gives 0x81, but U+0080
  // stands in no entry and gives -1.
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == ch) return 0x80 + i;
  return -1;
}

QString decode(QByteArrayView bytes) {
  QString out(bytes.size(), Qt::Uninitialized);
  QChar* d = out.data();
  for (qsizetype i = 0; i < bytes.size(); ++i)
    d[i] = QChar(toUnicode(static_cast<unsigned char>(bytes[i])));
  return out;
}

QByteArray encode(QStringView text, bool* lossless) {
  QByteArray out(text.size(), Qt::Uninitialized);
  bool all = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int b = fromUnicode(text[i].unicode());
    if (b < 0) {
      all = false;
      // One byte is written per UTF-16 unit, so a character stored as a surrogate pair becomes two
      // substitutes.
      out[i] = Substitute;
    } else {
      out[i] = static_cast<char>(b);
    }
  }
  if (lossless) *lossless = all;
  return out;
}

QByteArray encodeHtml(QStringView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    const int b = fromUnicode(c);
    if (b >= 0) {
      out.append(static_cast<char>(b));
      continue;
    }
    char32_t point = 0xFFFD;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      point = QChar::surrogateToUcs4(c, text[i + 1].unicode());
      // The low half is used up here; otherwise the next turn would meet it as a lone surrogate
      // and add a second reference.
      ++i;
    } else if (!QChar::isSurrogate(c)) {
      point = c;
    }
    out.append("&#").append(QByteArray::number(static_cast<quint32>(point))).append(';');
  }
  return out;
}

bool canEncode(QStringView text) {
  for (QChar c : text)
    if (fromUnicode(c.unicode()) < 0) return false;
  return true;
}

}  // namespace Windows1252
