#include "model/eDentalUtils.h"

#include "platform/Exceptions.h"

#include <QUuid>

namespace {

constexpr int kGuidBytes = 16;
// Character positions of the groups in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr int kGuidTextLength = 38;

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos` into `value`; false when one is not a digit.
bool readHex(const QString& text, int pos, int digits, quint64& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = hexValue(text.at(pos + i).unicode());
    if (v < 0) return false;
    value = value << 4 | quint64(v);
  }
  return true;
}

// Parses the braced GUID text into its 16 bytes in Windows order.
bool parseGuid(const QString& text, unsigned char out[kGuidBytes]) {
  if (text.size() != kGuidTextLength || text.at(0) != u'{' || text.at(37) != u'}' ||
      text.at(9) != u'-' || text.at(14) != u'-' || text.at(19) != u'-' || text.at(24) != u'-')
    return false;
  quint64 d1, d2, d3, v;
  if (!readHex(text, 1, 8, d1) || !readHex(text, 10, 4, d2) || !readHex(text, 15, 4, d3))
    return false;
  for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(d1 >> (8 * b));
  for (int b = 0; b < 2; ++b) out[4 + b] = static_cast<unsigned char>(d2 >> (8 * b));
  for (int b = 0; b < 2; ++b) out[6 + b] = static_cast<unsigned char>(d3 >> (8 * b));
  // Data4: two bytes, then six, each as written.
  static constexpr int positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!readHex(text, positions[i], 2, v)) return false;
    out[8 + i] = static_cast<unsigned char>(v);
  }
  return true;
}

void appendHex(QString& out, const unsigned char* bytes, int count, bool reversed) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < count; ++i) {
    const unsigned char b = bytes[reversed ? count - 1 - i : i];
    out += QLatin1Char(digits[b >> 4]);
    out += QLatin1Char(digits[b & 15]);
  }
}

}  // namespace

const QString& TeDentalUtils::EmptyTransactionIdText() {
  static const QString text = QStringLiteral("00000000-0000-0000-0000-000000000000");
  return text;
}

QString TeDentalUtils::TransactionIdToText(const QByteArray& stored) {
  if (stored.size() != kGuidBytes) return EmptyTransactionIdText();
  const auto* b = reinterpret_cast<const unsigned char*>(stored.constData());
  QString out;
  out.reserve(kGuidTextLength - 2);
  appendHex(out, b, 4, true);
  out += u'-';
  appendHex(out, b + 4, 2, true);
  out += u'-';
  appendHex(out, b + 6, 2, true);
  out += u'-';
  appendHex(out, b + 8, 2, false);
  out += u'-';
  appendHex(out, b + 10, 6, false);
  return out;
}

bool TeDentalUtils::TryTransactionIdFromText(const QString& text, QByteArray& stored) {
  if (text.isEmpty()) {
    stored.clear();
    return true;
  }
  unsigned char bytes[kGuidBytes];
  if (!parseGuid(u'{' + text + u'}', bytes)) return false;
  stored = QByteArray(reinterpret_cast<const char*>(bytes), kGuidBytes);
  return true;
}

QByteArray TeDentalUtils::TransactionIdFromText(const QString& text) {
  QByteArray stored;
  if (!TryTransactionIdFromText(text, stored))
    throw EConvertError(QStringLiteral("'{%1}' is not a valid GUID value").arg(text));
  return stored;
}

TDateTime TeDentalUtils::AddSeconds(TDateTime dateTime, double seconds) {
  return dateTime + seconds / 86400.0;
}

QByteArray TeDentalUtils::StoredTransactionId(const QString& text) {
  QByteArray stored;
  if (TryTransactionIdFromText(text, stored)) return stored;
  // Not a GUID: the text came from stored bytes one for one.
  return text.toLatin1();
}

QString TeDentalUtils::TransactionIdFromStored(const QByteArray& stored) {
  if (stored.size() == kGuidBytes) return TransactionIdToText(stored);
  return QString::fromLatin1(stored);  // each byte one character, back unchanged
}

QString TeDentalUtils::NewTransactionId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString TeDentalUtils::PrependMessage(const QString& existing, const QString& message, bool timeStamp,
                                      TDateTime now) {
  if (message.isEmpty()) return existing;
  QString entry = message;
  if (timeStamp) entry = FormatDateTime(u"dd-mmm-yyyy HH:nn", now) + QStringLiteral(": ") + message;
  if (existing.isEmpty()) return entry;
  const bool endsWithBreak = entry.endsWith(u'\n') || entry.endsWith(u'\r');
  return entry + (endsWithBreak ? QStringLiteral("\r\n") : QStringLiteral("\r\n\r\n")) + existing;
}
