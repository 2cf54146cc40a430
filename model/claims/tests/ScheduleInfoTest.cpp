// The payment-schedule record: its stored form, the 16-byte transaction identifier,
// the computed index keys and the error text.

#include "model/claims/ScheduleInfo.h"
#include "model/claims/tests/RecordsTestSupport.h"
#include "model/eDentalUtils.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <functional>

using namespace recordstest;
using testsupport::hex;

namespace {

// Registers the classes before each test, since a stream names its class and reading has to turn
// that name into an object.
class ScheduleInfoTest : public ::testing::Test {
protected:
  void SetUp() override { registerClasses(); }
};

// ID 42, revision 3, dated 15 March 2021 with 12 items, requested on 1 March 2021 at
// 09:30 with an STTL of 600 seconds (expiring 09:40), one error "A". Received,
// ExistingScheduleId and ReportFileName hold their defaults and are left out.
const QByteArray kScheduleStream = hex(
    "54 50 46 30"                                            // TPF0
    "0D 54 53 63 68 65 64 75 6C 65 49 6E 66 6F 00"           // TScheduleInfo, no name
    "02 49 44 02 2A"                                         // ID vaInt8 42
    "08 52 65 76 69 73 69 6F 6E 02 03"                       // Revision vaInt8 3
    "04 44 61 74 65 11 00 00 00 00 C0 9D E5 40"              // Date vaDate 44270.0
    "0D 4E 75 6D 62 65 72 4F 66 49 74 65 6D 73 02 0C"        // NumberOfItems 12
    "0D 44 61 74 65 52 65 71 75 65 73 74 65 64"              // DateRequested
    "   11 AB AA AA AA 0C 9C E5 40"                          //   44256.3958333
    "06 45 72 72 6F 72 73 06 01 41"                          // Errors "A"
    "0D 54 72 61 6E 73 61 63 74 69 6F 6E 49 64 06 10"        // TransactionId, 16 bytes:
    "   8F 8D 81 00 9D 90 01 00 8D 8F 90 81 9D 00 FF 7F"     //   00818D8F-909D-0001-8D8F-90819D00FF7F
    "04 53 74 74 6C 03 58 02"                                // Sttl vaInt16 600
    "0A 53 74 74 6C 45 78 70 69 72 79"                       // SttlExpiry
    "   11 E4 38 8E E3 0C 9C E5 40"                          //   44256.4027778
    "00 00");                                                // end of properties, no children

// Sets the expiry directly rather than through MarkRequested, so the bytes do not depend on a
// clock. Date-times count days: 09:30 is 9.5 / 24 = 0.3958333, and 600 seconds add 600 / 86400 =
// 0.0069444, which gives 0.4027778 or 09:40. The literals carry full precision because the stream
// comparison covers every bit of the doubles.
std::shared_ptr<TScheduleInfo> fixtureRecord() {
  auto info = std::make_shared<TScheduleInfo>();
  info->SetID(42);
  info->SetRevision(3);
  info->SetDate(EncodeDate(2021, 3, 15));
  info->SetNumberOfItems(12);
  info->SetDateRequested(44256.395833333336);
  info->SetErrors(QStringLiteral("A"));
  // The first three groups are stored with their bytes reversed and the rest in order: 00818D8F
  // becomes 8F 8D 81 00, 909D becomes 9D 90, and 8D8F stays 8D 8F.
  info->SetTransactionId(QStringLiteral("00818D8F-909D-0001-8D8F-90819D00FF7F"));
  info->SetSttl(600);
  info->SetSttlExpiry(44256.40277777778);
  return info;
}

TEST_F(ScheduleInfoTest, WritesTheHandWorkedStreamAndReadsItBack) {
  EXPECT_EQ(hexText(fixtureRecord()->SaveToBytes()), hexText(kScheduleStream));

  auto read = readAs<TScheduleInfo>(kScheduleStream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), 42);
  EXPECT_EQ(read->GetRevision(), 3);
  EXPECT_EQ(read->GetDate(), EncodeDate(2021, 3, 15));
  EXPECT_EQ(read->GetNumberOfItems(), 12);
  // The stream has no Received property, so this shows that a property left out reads back as its
  // default; ExistingScheduleId and ReportFileName below do the same.
  EXPECT_EQ(read->GetReceived(), 0);
  EXPECT_EQ(read->GetErrors(), QStringLiteral("A"));
  EXPECT_EQ(read->GetTransactionId(), QStringLiteral("00818D8F-909D-0001-8D8F-90819D00FF7F"));
  EXPECT_EQ(read->GetSttl(), 600);
  EXPECT_EQ(read->GetExistingScheduleId(), 0);
  EXPECT_EQ(read->GetReportFileName(), QString());
  // Saving the record just read must give the same bytes, so reading has neither lost a value nor
  // turned a default into a written property.
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kScheduleStream));
}

TEST_F(ScheduleInfoTest, TransactionIdsStreamAsTheBytesPythonGivesAndReadBackAsTheirText) {
  // Each line: a GUID text and its bytes in Windows order, from uuid.UUID(t).bytes_le
  // (fixtures/transaction_ids.py). The byte values 81, 8D, 8F, 90 and 9D have no
  // Windows-1252 character and 00 ends C strings: none of them may change.
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QStringLiteral("transaction_ids.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  int lines = 0;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    // Lines without exactly two fields, such as blank ones, are passed over; the count after the
    // loop keeps this from hiding a file with too few usable lines.
    if (fields.size() != 2) continue;
    ++lines;
    const QString text = QString::fromLatin1(fields[0]);
    const QByteArray expected = QByteArray::fromHex(fields[1]);
    SCOPED_TRACE(text.toStdString());

    TScheduleInfo info;
    info.SetTransactionId(text);
    const QByteArray stream = info.SaveToBytes();
    // The property's value: vaString, length 16, then the bytes themselves.
    const QByteArray name = hex("0D 54 72 61 6E 73 61 63 74 69 6F 6E 49 64 06 10");
    // The pattern includes the type byte 06 and the length byte 10 (16), so an identifier written
    // as another type or length is not found and fails here.
    const qsizetype at = stream.indexOf(name);
    ASSERT_GE(at, 0);
    // The value starts right after the pattern; exactly 16 bytes are taken because the next
    // property follows without a separator.
    EXPECT_EQ(hexText(stream.mid(at + name.size(), 16)), hexText(expected));

    auto read = readAs<TScheduleInfo>(stream);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetTransactionId(), text);
  }
  // Without this count an empty or wrongly formatted file would pass, as the loop would have
  // checked nothing.
  EXPECT_EQ(lines, 6);
}

TEST_F(ScheduleInfoTest, TransactionIdWithoutSixteenBytesIsKeptAsRead) {
  // An older or damaged record: another length is not a GUID, so it is kept as it is,
  // and the record can still be read, changed and stored again without losing it.
  struct Case { const char* what; const char* value; };
  // Each value starts with its length byte, as in the stream: 03 is 3 bytes, 11 is 17 and 24 is
  // 36, the length of a GUID written as text.
  const Case cases[] = {
      {"short, with unassigned bytes", "03 81 00 9D"},
      {"seventeen bytes", "11 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
      {"a GUID's text", "24 36 42 32 39 46 43 34 30 2D 43 41 34 37 2D 31 30 36 37 2D "
                        "42 33 31 44 2D 30 30 44 44 30 31 30 36 36 32 44 41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray value = hex(c.value);
    // Builds a minimal record around the value: ID 5, Revision 1, the identifier, then Sttl 0 and
    // the two end markers. With properties on both sides, a misjudged length would upset the
    // reading of what follows.
    const QByteArray stream = hex("54 50 46 30 0D 54 53 63 68 65 64 75 6C 65 49 6E 66 6F 00"
                                  "02 49 44 02 05 08 52 65 76 69 73 69 6F 6E 02 01"
                                  "0D 54 72 61 6E 73 61 63 74 69 6F 6E 49 64 06") +
                              value + hex("04 53 74 74 6C 02 00 00 00");
    auto read = readAs<TScheduleInfo>(stream);
    ASSERT_TRUE(read);
    // Drops the length byte, leaving the identifier's own bytes.
    const QByteArray stored = value.mid(1);
    // Latin-1 maps each byte to the character with the same number, so 81 becomes U+0081 and a
    // zero byte stays inside the text.
    EXPECT_EQ(read->GetTransactionId(), QString::fromLatin1(stored));
    // Changes a different property, so the save that follows must carry the odd identifier along
    // untouched.
    read->AddError(QStringLiteral("changed"));
    const QByteArray written = read->SaveToBytes();
    auto again = readAs<TScheduleInfo>(written);
    ASSERT_TRUE(again);
    // Only the 36-character case takes this branch: its text 6B29FC40-... is written as 16 bytes
    // starting 40 FC 29 6B. The 3-byte and 17-byte values must come out unchanged.
    if (stored.size() == 36) {
      // A GUID kept as text is the same identifier; it goes out in the stored form.
      EXPECT_EQ(again->GetTransactionIdBytes(), TeDentalUtils::TransactionIdFromText(QString::fromLatin1(stored)));
    } else {
      EXPECT_EQ(hexText(again->GetTransactionIdBytes()), hexText(stored));
    }
    // Holds for both branches: whether or not the stored form changed, the caller sees the same
    // text.
    EXPECT_EQ(again->GetTransactionId(), read->GetTransactionId());
  }
}

// An empty identifier leaves the property out altogether, rather than writing its name with an
// empty string.
TEST_F(ScheduleInfoTest, NoTransactionIdIsLeftOut) {
  TScheduleInfo info;
  EXPECT_EQ(info.GetTransactionIdBytes(), QByteArray());
  EXPECT_EQ(info.SaveToBytes().indexOf("TransactionId"), -1);
}

// The number is (year - 2000) * 12 + month, so March 2021 is 21 * 12 + 3 = 255 and December 1999
// is 0. The time of day must not round up: 31 December 2000 plus 0.99 stays 12, not 13. A zero,
// negative, huge or NaN date gives 0 instead of a negative or overflowing number.
TEST_F(ScheduleInfoTest, MonthNumberCountsMonthsFromDecember1999) {
  struct Case { TDateTime date; int32_t month; };
  const Case cases[] = {
      {EncodeDate(2021, 3, 15), 255},
      {EncodeDate(2000, 1, 1), 1},
      {EncodeDate(2000, 12, 31) + 0.99, 12},
      {EncodeDate(1999, 12, 31), 0},
      {0, 0},
      {-5000, 0},
      {1e300, 0},                                      // damaged: no date at all
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    TScheduleInfo info;
    info.SetDate(c.date);
    EXPECT_EQ(info.GetMonthNumber(), c.month) << c.date;
  }
}

// Neighbouring rows isolate one condition each. The first two differ only in Received, which turns
// the second key off while there are no items. The third and fourth differ only in the existing
// schedule's ID, which turns both keys off. The last shows that an error sets the second key even
// when the first is false.
TEST_F(ScheduleInfoTest, IndexConditionsFollowItemsErrorsAndReceipt) {
  struct Case { int32_t items; int32_t existing; TDateTime received; const char* errors;
                bool forTheMonth; bool monthlyOrErrors; };
  const Case cases[] = {
      {0, 0, 0, "", false, true},           // waiting for the answer
      {0, 0, 44300, "", false, false},      // received, nothing in it
      {3, 0, 44300, "", true, true},        // the month's schedule
      {3, 17, 44300, "", false, false},     // a schedule already held
      {0, 17, 44300, "failed", false, true},
  };
  for (const Case& c : cases) {
    TScheduleInfo info;
    info.SetNumberOfItems(c.items);
    info.SetExistingScheduleId(c.existing);
    info.SetReceived(c.received);
    info.SetErrors(QString::fromLatin1(c.errors));
    SCOPED_TRACE(testing::Message() << c.items << "/" << c.existing << "/" << c.received << "/" << c.errors);
    EXPECT_EQ(info.GetIsScheduleForTheMonth(), c.forTheMonth);
    EXPECT_EQ(info.GetIsMonthlyOrHasErrors(), c.monthlyOrErrors);
  }
}

// Texts are separated by a blank line. An empty text adds nothing, not even a separator, and a
// line break at the end of a new text is not doubled: "B\r\n" before "A" gives the same result as
// "B".
TEST_F(ScheduleInfoTest, AddErrorPutsTheNewestFirst) {
  struct Case { QStringList added; QString errors; };
  const Case cases[] = {
      {{QString()}, QString()},
      {{"A", QString()}, "A"},
      {{"A", "B"}, "B\r\n\r\nA"},
      {{"A", "B\r\n"}, "B\r\n\r\nA"},
      {{"A", "B", "C"}, "C\r\n\r\nB\r\n\r\nA"},
  };
  for (const Case& c : cases) {
    TScheduleInfo info;
    for (const QString& text : c.added) info.AddError(text);
    EXPECT_EQ(info.GetErrors(), c.errors) << c.added.join('|').toStdString();
  }
}

TEST_F(ScheduleInfoTest, MarkRequestedSetsTheExpiryFromNow) {
  TScheduleInfo info;
  // Fixes the record's clock at noon on 1 March, a day after the request date passed below, so the
  // test can tell which of the two the expiry is counted from.
  info.SetClock([] { return EncodeDate(2021, 3, 1) + 0.5; });
  info.MarkRequested(600, EncodeDate(2021, 2, 28));
  EXPECT_EQ(info.GetDateRequested(), EncodeDate(2021, 2, 28));
  EXPECT_EQ(info.GetSttl(), 600);
  // Counted from the clock, not the request date: noon plus 600 / 86400 of a day is 12:10 on 1
  // March. The comparison allows for rounding in the sum, and the formatted text then confirms the
  // second.
  EXPECT_DOUBLE_EQ(info.GetSttlExpiry(), EncodeDate(2021, 3, 1) + 0.5 + 600.0 / 86400);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", info.GetSttlExpiry()), QStringLiteral("2021-03-01 12:10:00"));
}

// A new request in a temporary settings folder, with "ScheduleSTTL" written as given.
class ScheduleRequestTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    // This override replaces the base set-up, so it has to be called by hand, and first, to have
    // the temporary folders in place before anything else runs.
    testsupport::TempFolders::SetUp();
    registerClasses();
  }
  // Takes the write as a function so that each test chooses the value's type as well as its
  // content. Passing true to OpenKey creates the key when it is absent.
  static void writeSttl(const std::function<void(TRegistry&)>& write) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(TeDentalUtils::EdiSettingsKey(), true));
    write(registry);
  }
};

TEST_F(ScheduleRequestTest, NewScheduleInfoIsMarkedRequestedUnderItsIdentifier) {
  const QString id = QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA");
  const TDateTime requested = EncodeDate(2021, 3, 1) + 0.25;
  // No clock is set here, so the exact expiry is unknown; times taken before and after the call
  // give the range it must fall in.
  const TDateTime before = Now();
  const auto info = NewScheduleInfo(id, 300, requested);
  const TDateTime after = Now();
  EXPECT_EQ(info->GetTransactionId(), id);
  EXPECT_EQ(info->GetSttl(), 300);
  EXPECT_EQ(info->GetDateRequested(), requested);
  EXPECT_GE(info->GetSttlExpiry(), TeDentalUtils::AddSeconds(before, 300));
  EXPECT_LE(info->GetSttlExpiry(), TeDentalUtils::AddSeconds(after, 300));
  EXPECT_EQ(info->GetID(), 0);  // not saved
}

TEST_F(ScheduleRequestTest, NewScheduleRequestTakesTheSttlSetting) {
  // Starts capturing before the request is made, so that the warning about the changed setting is
  // recorded.
  testsupport::DebugLogCapture log;
  writeSttl([](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), 900); });
  const TDateTime before = Now();
  const auto info = NewScheduleRequest();
  const TDateTime after = Now();
  EXPECT_EQ(info->GetSttl(), 900);
  EXPECT_GE(info->GetDateRequested(), before);
  EXPECT_LE(info->GetDateRequested(), after);
  EXPECT_GE(info->GetSttlExpiry(), TeDentalUtils::AddSeconds(before, 900));
  EXPECT_LE(info->GetSttlExpiry(), TeDentalUtils::AddSeconds(after, 900));
  QByteArray stored;
  // The identifier is newly made, so the test checks its form, a text that converts to 16 bytes,
  // rather than a fixed value.
  EXPECT_TRUE(TeDentalUtils::TryTransactionIdFromText(info->GetTransactionId(), stored));
  EXPECT_EQ(stored.size(), 16);
  const std::vector<std::pair<int, QString>> expected = {
      {csmWarning, QStringLiteral("WARNING! Setting ScheduleSTTL to 900 (default is 600) from registry "
                                  "HKCU\\Software\\Arvale\\EDI\\ScheduleSTTL")}};
  // Compares the whole list, so exactly one message is allowed; it comes before the second request
  // below, which reads the same setting again.
  EXPECT_EQ(log.messages(), expected);
  // Two requests must not share an identifier.
  EXPECT_NE(NewScheduleRequest()->GetTransactionId(), info->GetTransactionId());
}

TEST_F(ScheduleRequestTest, SttlSettingsThatAreNoPositiveIntegerGiveTheDefault) {
  // The order matters: the settings last through the loop, so "not set" has to run before any case
  // writes a value. The last case holds usable digits, but as a string, and still counts as no
  // integer.
  const struct {
    const char* what;
    std::function<void(TRegistry&)> write;
  } cases[] = {
      {"not set", [](TRegistry&) {}},
      {"0", [](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), 0); }},
      {"-5", [](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), -5); }},
      {"a text", [](TRegistry& r) { r.WriteString(QStringLiteral("ScheduleSTTL"), QStringLiteral("900")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeSttl(c.write);
    // Created after the setting is written and anew in each round, so it holds only messages from
    // the request itself.
    testsupport::DebugLogCapture log;
    EXPECT_EQ(NewScheduleRequest()->GetSttl(), 600);
    // Falling back to 600 is silent; the warning belongs to a setting that is actually used.
    EXPECT_TRUE(log.messages().empty());
  }
}

}  // namespace
