// The Division's bulletins and the table of response message codes: stored forms,
// the bulletin summary and the case-insensitive code look-up.

#include "model/claims/DpdResponse.h"
#include "model/claims/tests/RecordsTestSupport.h"
#include "platform/testsupport/TestSupport.h"

using namespace recordstest;
using testsupport::hex;

namespace {

class DpdResponseTest : public ::testing::Test {
protected:
  void SetUp() override { registerClasses(); }
};

TStringList lines(QStringList texts) { return TStringList(std::move(texts)); }

// Bulletin 7 (revision 1) from interchange 1234, segment 2, of the file A.RCV received
// on 1 March 2021 at 09:30; its lines: an empty one, " Title " and "more".
const QByteArray kBulletinStream = hex(
    "54 50 46 30"
    "0C 54 44 70 64 42 75 6C 6C 65 74 69 6E 00"              // TDpdBulletin, no name
    "02 49 44 02 07"                                         // ID 7
    "08 52 65 76 69 73 69 6F 6E 02 01"                       // Revision 1
    "0D 49 6E 74 65 72 63 68 61 6E 67 65 49 44 03 D2 04"     // InterchangeID vaInt16 1234
    "10 54 72 61 6E 73 6D 69 73 73 69 6F 6E 54 69 6D 65"     // TransmissionTime
    "   11 AB AA AA AA 0C 9C E5 40"                          //   vaDate 44256.3958333
    "07 53 65 67 6D 65 6E 74 02 02"                          // Segment 2
    "0C 46 69 6C 65 4E 61 6D 65 4F 6E 6C 79 06 05 41 2E 52 43 56"  // FileNameOnly "A.RCV"
    "0D 4C 69 6E 65 73 2E 53 74 72 69 6E 67 73 01"           // Lines.Strings vaList
    "   06 00"                                               //   ""
    "   06 07 20 54 69 74 6C 65 20"                          //   " Title "
    "   06 04 6D 6F 72 65"                                   //   "more"
    "   00"                                                  //   end of list
    "00 00");

TEST_F(DpdResponseTest, BulletinWritesTheHandWorkedStreamAndReadsItBack) {
  TDpdBulletin bulletin;
  bulletin.SetID(7);
  bulletin.SetRevision(1);
  bulletin.SetInterchangeID(1234);
  bulletin.SetTransmissionTime(44256.395833333336);
  bulletin.SetSegment(2);
  bulletin.SetFileNameOnly(QStringLiteral("A.RCV"));
  bulletin.SetLines(lines({"", " Title ", "more"}));
  EXPECT_EQ(hexText(bulletin.SaveToBytes()), hexText(kBulletinStream));

  auto read = readAs<TDpdBulletin>(kBulletinStream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetInterchangeID(), 1234);
  EXPECT_EQ(read->GetSegment(), 2);
  EXPECT_EQ(read->GetTransmissionTime(), 44256.395833333336);
  EXPECT_EQ(read->GetFileNameOnly(), QStringLiteral("A.RCV"));
  EXPECT_EQ(read->Lines().ToStringList(), QStringList({"", " Title ", "more"}));
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kBulletinStream));
}

TEST_F(DpdResponseTest, BulletinSummaryIsTheFirstTextLine) {
  struct Case { QStringList lines; QString summary; };
  const Case cases[] = {
      {{"", " Title ", "more"}, "Title..."},
      {{"", "  ", "\tOnly "}, "Only"},       // the only text is the last line: no "..."
      {{"One"}, "One"},
      {{"First", ""}, "First..."},           // any line after it, blank or not
      {{"", " ", "\t"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TDpdBulletin bulletin;
    bulletin.SetLines(lines(c.lines));
    QString summary = QStringLiteral("stale");
    bulletin.GetSummary(summary);
    EXPECT_EQ(summary, c.summary) << c.lines.join('|').toStdString();
  }
}

// The code table (fixed ID 0x7FFFFFF6, revision 2) from interchange 1234, segment 0,
// with the codes E12 ("Bad CHI number") and a7 ("x"), in the order they were added.
const QByteArray kTableStream = hex(
    "54 50 46 30"
    "0C 54 44 70 64 52 4D 55 54 61 62 6C 65 00"              // TDpdRMUTable, no name
    "02 49 44 04 F6 FF FF 7F"                                // ID vaInt32 0x7FFFFFF6
    "08 52 65 76 69 73 69 6F 6E 02 02"                       // Revision 2
    "0D 49 6E 74 65 72 63 68 61 6E 67 65 49 44 03 D2 04"     // InterchangeID 1234
    "07 53 65 67 6D 65 6E 74 02 00"                          // Segment 0 (no default)
    "05 49 74 65 6D 73 0E"                                   // Items vaCollection
    "   01"                                                  //   item: vaList
    "   04 43 6F 64 65 06 03 45 31 32"                       //     Code "E12"
    "   0F 53 74 72 69 6E 67 73 2E 53 74 72 69 6E 67 73 01" //     Strings.Strings vaList
    "      06 0E 42 61 64 20 43 48 49 20 6E 75 6D 62 65 72 00" //     "Bad CHI number"
    "   00"                                                  //   end of item
    "   01"                                                  //   item
    "   04 43 6F 64 65 06 02 61 37"                          //     Code "a7"
    "   0F 53 74 72 69 6E 67 73 2E 53 74 72 69 6E 67 73 01" //     Strings.Strings
    "      06 01 78 00"                                      //       "x"
    "   00"
    "   00"                                                  //   end of collection
    "00 00");

TEST_F(DpdResponseTest, CodeTableWritesTheHandWorkedStreamAndReadsItBack) {
  TDpdRMUTable table;
  table.SetRevision(2);
  table.SetInterchangeID(1234);
  table.SetCode(QStringLiteral("E12"), lines({"Bad CHI number"}));
  table.SetCode(QStringLiteral("a7"), lines({"x"}));
  EXPECT_EQ(hexText(table.SaveToBytes()), hexText(kTableStream));

  auto read = readAs<TDpdRMUTable>(kTableStream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), TDpdRMUTable::FixedID);
  ASSERT_EQ(read->Count(), 2);
  // The look-up index is sorted by the upper-case code; the codes keep their case.
  QString code;
  read->GetCode(0, code);
  EXPECT_EQ(code, QStringLiteral("a7"));
  EXPECT_EQ(read->GetLinesAt(0).ToStringList(), QStringList({"x"}));
  read->GetCode(1, code);
  EXPECT_EQ(code, QStringLiteral("E12"));
  EXPECT_EQ(read->GetLinesAt(1).ToStringList(), QStringList({"Bad CHI number"}));
  EXPECT_THROW(read->GetCode(2, code), EListError);
  EXPECT_THROW(read->GetLinesAt(-1), EListError);
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kTableStream));
}

TEST_F(DpdResponseTest, CodeTableKeepsItsFixedIdWhateverTheStreamSays) {
  QByteArray stream = kTableStream;
  stream.replace(hex("02 49 44 04 F6 FF FF 7F"), hex("02 49 44 02 05"));
  auto read = readAs<TDpdRMUTable>(stream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetID(), 0x7FFFFFF6);
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kTableStream));
}

TEST_F(DpdResponseTest, FindIgnoresCaseAndGivesOneEmptyListForUnknownCodes) {
  auto table = readAs<TDpdRMUTable>(kTableStream);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(QStringLiteral("e12")).ToStringList(), QStringList({"Bad CHI number"}));
  EXPECT_EQ(table->Find(QStringLiteral("A7")).ToStringList(), QStringList({"x"}));

  const TStrings& unknown = table->Find(QStringLiteral("Z99"));
  EXPECT_EQ(unknown.Count(), 0);
  EXPECT_EQ(&table->Find(QStringLiteral("")), &unknown);
  EXPECT_EQ(&table->Find(QStringLiteral("E1")), &unknown);
  // The shared empty list goes out read-only (const): no caller can fill it.
  static_assert(std::is_same_v<decltype(table->Find(QString())), const TStrings&>);
}

TEST_F(DpdResponseTest, SetCodeReplacesOrAddsInOrder) {
  TDpdRMUTable table;
  table.SetCode(QStringLiteral("M3"), lines({"m"}));
  EXPECT_EQ(table.Find(QStringLiteral("m3")).ToStringList(), QStringList({"m"}));  // index built
  table.SetCode(QStringLiteral("b1"), lines({"b"}));
  table.SetCode(QStringLiteral("Z9"), lines({"z"}));
  table.SetCode(QStringLiteral("B1"), lines({"b again", "two"}));  // an existing code

  ASSERT_EQ(table.Count(), 3);
  QStringList codes;
  for (int i = 0; i < table.Count(); ++i) {
    QString code;
    table.GetCode(i, code);
    codes << code;
  }
  EXPECT_EQ(codes, QStringList({"b1", "M3", "Z9"}));
  EXPECT_EQ(table.Find(QStringLiteral("b1")).ToStringList(), QStringList({"b again", "two"}));
  EXPECT_EQ(table.GetItems().Count(), 3);
}

TEST_F(DpdResponseTest, AnotherClassUnderTheTableIdIsRefused) {
  auto bulletin = readAs<TDpdBulletin>(kBulletinStream);
  ASSERT_TRUE(bulletin);
  try {
    AsDpdRMUTable(bulletin);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Interface not supported"));
  }
  EXPECT_TRUE(AsDpdRMUTable(readAs<TDpdRMUTable>(kTableStream)));
}

}  // namespace
