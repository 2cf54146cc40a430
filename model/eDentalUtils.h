#pragma once
// TeDentalUtils: the small rules that the pricing, charting and claims code share.
// This holds the eDental transaction identifiers and the time-to-live arithmetic.
//
// A transaction identifier is a GUID. In memory and on the eDental channel it is the
// GUID's text without braces ("6B29FC40-CA47-1067-B31D-00DD010662DA"); where it is
// stored (the payment-schedule record and its index key) it is the GUID's 16 bytes
// in Windows byte order: the first three groups little-endian, the last eight bytes
// as written. Those bytes are the value: they never go through a text code page.

#include "platform/SysUtils.h"

#include <QByteArray>
#include <QString>

class TeDentalUtils {
public:
  TeDentalUtils() = delete;

  // The text of the empty identifier, "00000000-0000-0000-0000-000000000000".
  static const QString& EmptyTransactionIdText();

  // Exactly 16 bytes give their GUID text without braces (upper-case hex); any other
  // length gives the empty identifier's text.
  static QString TransactionIdToText(const QByteArray& stored);
  // Empty text gives no bytes; otherwise the 16 bytes of the GUID "{" + text + "}".
  // Text that is not a GUID raises EConvertError "'%s' is not a valid GUID value".
  static QByteArray TransactionIdFromText(const QString& text);
  // As TransactionIdFromText, but false instead of the error.
  static bool TryTransactionIdFromText(const QString& text, QByteArray& stored);

  // The stored form of an identifier kept in memory: the GUID's 16 bytes; text that
  // is not a GUID (a stored value of another length, kept as it was read) goes back
  // as its own bytes, so that it is stored again unchanged.
  static QByteArray StoredTransactionId(const QString& text);
  // The identifier kept in memory for stored bytes: 16 bytes give the GUID text, any
  // other value is kept byte for byte (no bytes: the empty identifier).
  static QString TransactionIdFromStored(const QByteArray& stored);

  // The text of a new GUID without braces (upper-case hex).
  static QString NewTransactionId();

  // The message put in front of the existing text, newest first: with the time stamp
  // as "dd-mmm-yyyy HH:nn: message"; followed by one line break when the entry ends
  // with one, else two, when there is existing text. An empty message changes
  // nothing.
  static QString PrependMessage(const QString& existing, const QString& message, bool timeStamp,
                                TDateTime now);

  // The date-time `seconds` later (seconds / 86400 added).
  static TDateTime AddSeconds(TDateTime dateTime, double seconds);
};
