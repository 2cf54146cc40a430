// eDental transaction identifiers: GUID text <-> the 16 bytes in Windows byte order.

#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// GUID texts with the bytes that uuid.UUID(t).bytes_le gives (fixtures/transaction_ids.py).
QList<QPair<QString, QByteArray>> pythonTable() {
  QList<QPair<QString, QByteArray>> table;
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QStringLiteral("transaction_ids.txt")));
  if (!file.open(QIODevice::ReadOnly)) return table;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    if (fields.size() == 2) table.append({QString::fromLatin1(fields[0]), QByteArray::fromHex(fields[1])});
  }
  return table;
}

TEST(eDentalUtilsTest, TransactionIdsConvertInWindowsByteOrderBothWays) {
  const auto table = pythonTable();
  ASSERT_EQ(table.size(), 6);
  for (const auto& [text, bytes] : table) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(TeDentalUtils::TransactionIdFromText(text).toHex(), bytes.toHex());
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(bytes), text);
    // Hex digits of either case are read.
    EXPECT_EQ(TeDentalUtils::TransactionIdFromText(text.toLower()).toHex(), bytes.toHex());
  }
}

TEST(eDentalUtilsTest, EmptyAndOddValues) {
  EXPECT_EQ(TeDentalUtils::TransactionIdFromText(QString()), QByteArray());
  EXPECT_EQ(TeDentalUtils::EmptyTransactionIdText(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
  for (int length : {0, 1, 15, 17, 36}) {
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(QByteArray(length, '\x81')), TeDentalUtils::EmptyTransactionIdText())
        << length;
  }
}

TEST(eDentalUtilsTest, TextThatIsNotAGuidRaises) {
  const char* texts[] = {
      "6B29FC40-CA47-1067-B31D-00DD010662D",     // one digit short
      "6B29FC40-CA47-1067-B31D-00DD010662DA0",   // one too many
      "6B29FC40CA47-1067-B31D-00DD010662DAA",    // hyphen moved
      "6B29FC40-CA47-1067-B31D-00DD010662DG",    // not hex
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}",  // braces are added, not expected
      " 6B29FC40-CA47-1067-B31D-00DD010662D",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    QByteArray out;
    EXPECT_FALSE(TeDentalUtils::TryTransactionIdFromText(QString::fromLatin1(text), out));
    try {
      TeDentalUtils::TransactionIdFromText(QString::fromLatin1(text));
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("'{%1}' is not a valid GUID value").arg(QString::fromLatin1(text)));
    }
  }
}

TEST(eDentalUtilsTest, AddSecondsAddsFractionsOfADay) {
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(100.0, 86400), 101.0);
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(100.5, -43200), 100.0);
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(0, 600), 600.0 / 86400);
}

TEST(eDentalUtilsTest, NewTransactionIdsAreFreshGuidTextsWithoutBraces) {
  const QString first = TeDentalUtils::NewTransactionId();
  const QString second = TeDentalUtils::NewTransactionId();
  EXPECT_NE(first, second);
  for (const QString& id : {first, second}) {
    EXPECT_EQ(id, id.toUpper());
    QByteArray bytes;
    ASSERT_TRUE(TeDentalUtils::TryTransactionIdFromText(id, bytes)) << id.toStdString();
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(bytes), id);
  }
}

TEST(eDentalUtilsTest, StoredTransactionIdsOfOtherLengthsComeBackAsRead) {
  const auto table = pythonTable();
  ASSERT_FALSE(table.isEmpty());
  EXPECT_EQ(TeDentalUtils::TransactionIdFromStored(table[0].second), table[0].first);
  EXPECT_EQ(TeDentalUtils::StoredTransactionId(table[0].first), table[0].second);
  EXPECT_EQ(TeDentalUtils::TransactionIdFromStored(QByteArray()), QString());
  EXPECT_EQ(TeDentalUtils::StoredTransactionId(QString()), QByteArray());
  for (const QByteArray& odd : {QByteArray("\x00\x81\xff", 3), QByteArray(17, '\x9d')})
    EXPECT_EQ(TeDentalUtils::StoredTransactionId(TeDentalUtils::TransactionIdFromStored(odd)).toHex(), odd.toHex());
}

TEST(eDentalUtilsTest, PrependMessagePutsTheNewestFirst) {
  const TDateTime at = EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 0, 0);
  struct Case {
    QString existing, message;
    bool stamp;
    QString result;
  } cases[] = {
      {"old", "", true, "old"},
      {"", "new", false, "new"},
      {"old", "new", false, "new\r\n\r\nold"},
      {"old", "new\r\n", false, "new\r\n\r\nold"},
      {"old", "new\n", false, "new\n\r\nold"},
      {"", "new", true, "07-Mar-2024 14:05: new"},
      {"old", "new", true, "07-Mar-2024 14:05: new\r\n\r\nold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing.toStdString() + " | " + c.message.toStdString());
    EXPECT_EQ(TeDentalUtils::PrependMessage(c.existing, c.message, c.stamp, at), c.result);
  }
}

}  // namespace
