// Raw key data: the rows of a key range as the client receives them, their stream
// bytes, row access, merging, and every inconsistency a stream from outside may hold.

#include "KeyTestClasses.h"
#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "store/Keys.h"

#include <QBuffer>

namespace {

using testsupport::hex;

// "Surname:4, Code" over two patients, as a root component stream.
const char* const kTwoRowsPropList =
    "02 00 00 00"                                        // two descriptors
    "00 00 04 00 00 00 07 00 00 00 53 75 72 6E 61 6D 65"  // kind 0 (twice), offset 4, "Surname"
    "05 00 00 00"                                        // its segment size
    "05 05 09 00 00 00 04 00 00 00 43 6F 64 65";         // kind 5 (twice), offset 9, "Code"
// Each row is the 4-byte object ID, then 5 bytes for Surname (a length byte and room for 4
// characters), then 4 bytes for Code: 4 + 5 + 4 = 13. "Ann" fills 3 of its 4 characters, so one
// zero byte follows it before Code starts at offset 9. The step of 832 is 64 x 13.
const char* const kTwoRowsRawData =
    "0D 00 00 00 1A 00 00 00 02 00 00 00 40 03 00 00"  // row size 13, 26 bytes, 2 rows, step 832
    "0C 00 00 00 03 41 6E 6E 00 07 00 00 00"           // ID 12: "Ann", 7
    "1E 00 00 00 03 42 6F 62 00 FF FF FF FF";          // ID 30: "Bob", -1

// Wraps the two property values in a component stream. A null propList, or a null rawData in the
// usual order, leaves its property out, while an empty value that is not null is still written
// with length 0; the truncation loops below depend on that difference at n = 0.
QByteArray rawKeyStream(const QByteArray& propList, const QByteArray& rawData, bool rawDataFirst = false) {
  StreamBytes s;
  s.sig().str("TRawKeyData").str("");
  const auto prop = [&](const QByteArray& name, const QByteArray& bytes) {
    // The length field is taken from the bytes handed in, so a shortened value still sits in a
    // well-formed stream and the error has to be found inside the value.
    s.str(name).u8(10).i32(static_cast<int32_t>(bytes.size())).raw(bytes);
  };
  if (rawDataFirst) prop("RawData", rawData);
  if (!propList.isNull()) prop("PropList", propList);
  if (!rawDataFirst && !rawData.isNull()) prop("RawData", rawData);
  s.end().end();
  return s;
}

// Gives a non-null result or throws: the cast yields null for a component of another class, and
// that becomes the same EReadError that a damaged stream raises.
std::shared_ptr<TRawKeyData> readRawKeyData(const QByteArray& bytes) {
  auto data = std::dynamic_pointer_cast<TRawKeyData>(ComponentFromBytes(bytes));
  if (!data) throw EReadError(QStringLiteral("not raw key data"));
  return data;
}

QByteArray streamOf(IRawKeyData& data) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  data.SaveToStream(buffer);
  return bytes;
}

// A call that does not throw gives "no error", so comparing the result with an expected message
// fails on a missing exception as well as on a wrong text.
std::string message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.message().toStdString();
  }
  return "no error";
}

class RawKeyDataTest : public KeyFileTest {
protected:
  void SetUp() override { RegisterTestClasses(); }

  // The patients go in as Bob, Ann, Cy with IDs 30, 12, 40, so rows in key order (Ann, Bob, Cy)
  // differ from the order of insertion.
  std::shared_ptr<TPropertyKey> patientKey(const QString& name = "ByName") {
    auto k = std::make_shared<TPropertyKey>(file.tree, file.bindings, name, TKeyPatient::StaticClass(),
                                            "Surname:4, Code");
    k->InsertObject(*keyPatient("Bob", -1), 30);
    k->InsertObject(*keyPatient("Ann", 7), 12);
    k->InsertObject(*keyPatient("Cy", 1), 40);
    return k;
  }
};

TEST_F(RawKeyDataTest, RangeStreamsToTheHandComputedBytes) {
  auto k = patientKey();
  // The limits differ in case from the stored names and still take in Ann and Bob. The upper
  // limit's Code of 1000 lies above Bob's -1, and Cy sorts after both.
  std::shared_ptr<IRawKeyData> rows = k->RawRange({"ann"}, {"BOB", 1000}, -1, 0);
  ASSERT_EQ(rows->GetCount(), 2);
  EXPECT_EQ(rows->GetDataSize(), 26);
  const QByteArray expected = rawKeyStream(hex(kTwoRowsPropList), hex(kTwoRowsRawData));
  EXPECT_EQ(streamOf(*rows).toHex(' ').toStdString(), expected.toHex(' ').toStdString());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rows->GetData()), rows->GetDataSize()), hex(kTwoRowsRawData).mid(16));

  // Reading the bytes gives the same rows, by name in any case, and writes them back
  // unchanged.
  auto read = readRawKeyData(expected);
  EXPECT_EQ(read->GetCount(), 2);
  EXPECT_EQ(read->GetPosition(), 0);
  // The descriptors are looked up once and read whichever row is current, so after SetPosition(1)
  // the same two references answer with Bob's values.
  auto& surname = dynamic_cast<TRawStringInfo&>(read->PropertyByName("surname"));
  auto& code = dynamic_cast<TRawIntegerInfo&>(read->PropertyByName("CODE"));
  EXPECT_EQ(read->GetObjectID(), 12);
  EXPECT_EQ(surname.GetValue(), "Ann");
  EXPECT_EQ(code.GetValue(), 7);
  read->SetPosition(1);
  EXPECT_EQ(read->GetObjectID(), 30);
  EXPECT_EQ(surname.GetValue(), "Bob");
  EXPECT_EQ(code.GetValue(), -1);
  EXPECT_EQ(surname.GetSize(), 5);
  EXPECT_EQ(code.GetOffset(), 9);
  EXPECT_EQ(streamOf(*read), expected);
  EXPECT_EQ(message([&] { read->PropertyByName("Forename"); }), "Key property Forename does not exist");
}

TEST_F(RawKeyDataTest, EveryKindReadsBackThroughItsDescriptor) {
  auto k = std::make_shared<TPropertyKey>(file.tree, file.bindings, "All", TKinds::StaticClass(),
                                          "Text:3, I8, U8, I16, U16, I32, U32, Single, Dbl, Ext, Money");
  TKinds o;
  // One character more than Text:3 keeps, so the row reads back as "abc".
  o.Text = "abcd";
  o.I8 = -8;
  o.U8 = 200;
  o.I16 = -1600;
  o.U16 = 60000;
  o.I32 = -320000;
  // Too large for a signed 32-bit value. The row keeps the bit pattern, and the rkLongint
  // descriptor reads it signed: 4000000000 - 4294967296 = -294967296.
  o.U32 = 4000000000u;
  o.Single = 1.25f;
  o.Dbl = -2.5;
  o.Ext = 0.1L;
  o.Money = Currency{-12345};
  k->InsertObject(o, 77);
  auto rows = std::dynamic_pointer_cast<TRawKeyData>(k->RawRange({}, {"zzz", 127}, -1, 0));
  ASSERT_EQ(rows->GetCount(), 1);
  EXPECT_EQ(rows->GetObjectID(), 77);
  // The sum is 52 and has no padding: I32 starts at offset 14 and Dbl at 26, right behind the
  // values before them. Ext takes 10 bytes, whatever size long double has in memory.
  EXPECT_EQ(rows->GetRowSize(), 4 + 4 + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 10 + 8);
  struct Expect {
    const char* name;
    TRawPropertyKind kind;
    int32_t offset;
    long double value;
  } expect[] = {
      {"I8", rkShortInt, 8, -8},       {"U8", rkByte, 9, 200},          {"I16", rkSmallInt, 10, -1600},
      {"U16", rkWord, 12, 60000},      {"I32", rkLongint, 14, -320000}, {"U32", rkLongint, 18, -294967296},
      {"Single", rkSingle, 22, 1.25},  {"Dbl", rkDouble, 26, -2.5},     {"Ext", rkExtended, 34, 0.1L},
      {"Money", rkCurrency, 44, -1.2345L},
  };
  EXPECT_EQ(dynamic_cast<TRawStringInfo&>(rows->PropertyByName("Text")).GetValue(), "abc");
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.name);
    TRawPropertyInfo& info = rows->PropertyByName(e.name);
    EXPECT_EQ(info.GetKind(), e.kind);
    EXPECT_EQ(info.GetOffset(), e.offset);
    if (auto* i = dynamic_cast<TRawIntegerInfo*>(&info)) EXPECT_EQ(i->GetValue(), static_cast<int32_t>(e.value));
    else EXPECT_EQ(dynamic_cast<TRawFloatInfo&>(info).GetValue(), e.value);
  }
  // Comp has no property kind of its own; its descriptor reads an int64 row value.
  QByteArray props = hex("01 00 00 00 09 09 04 00 00 00 01 00 00 00 43");
  QByteArray raw = hex("0C 00 00 00 0C 00 00 00 01 00 00 00 00 03 00 00  05 00 00 00 FB FF FF FF FF FF FF FF");
  auto comp = readRawKeyData(rawKeyStream(props, raw));
  EXPECT_EQ(dynamic_cast<TRawFloatInfo&>(comp->PropertyByName("C")).GetValue(), -5.0L);
  EXPECT_EQ(comp->GetObjectID(), 5);
}

TEST_F(RawKeyDataTest, EmptyDataAndPositions) {
  // No rows: the row count 0 and no row bytes; no descriptors: no "PropList".
  auto bare = std::make_shared<TRawKeyData>();
  EXPECT_EQ(streamOf(*bare), rawKeyStream(QByteArray(), hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  auto k = patientKey();
  auto none = k->RawRange({"x"}, {"y"}, -1, 0);
  // A range that finds nothing still carries the key's layout, so row size 13, step 832 and both
  // descriptors are written with zero rows and zero bytes.
  EXPECT_EQ(streamOf(*none),
            rawKeyStream(hex(kTwoRowsPropList), hex("0D 00 00 00 00 00 00 00 00 00 00 00 40 03 00 00")));

  // The current index is a no-op even without rows; reading a row that is not
  // there raises instead of reading outside the rows.
  none->SetPosition(0);
  // The upper bound in the message is the row count less one, which gives 0..-1 when there are no
  // rows.
  EXPECT_EQ(message([&] { none->GetObjectID(); }), "Raw key position (0) out of bounds (0..-1)");
  EXPECT_EQ(message([&] { dynamic_cast<TRawIntegerInfo&>(none->PropertyByName("Code")).GetValue(); }),
            "Raw key position (0) out of bounds (0..-1)");
  EXPECT_EQ(message([&] { none->SetPosition(-1); }), "Raw key position (-1) out of bounds (0..-1)");

  auto two = k->RawRange({"a"}, {"bob", 100}, -1, 0);
  struct Case {
    int32_t index;
    const char* error;  // nullptr: moves
  } cases[] = {{1, nullptr}, {1, nullptr}, {2, "Raw key position (2) out of bounds (0..1)"}, {-1, "Raw key position (-1) out of bounds (0..1)"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    if (c.error) {
      EXPECT_EQ(message([&] { two->SetPosition(c.index); }), c.error);
    } else {
      two->SetPosition(c.index);
      EXPECT_EQ(two->GetPosition(), c.index);
      EXPECT_EQ(two->GetObjectID(), c.index == 0 ? 12 : 30);
    }
  }
}

TEST_F(RawKeyDataTest, MergeAppendsRowsOfTheSameLayoutOnly) {
  auto k = patientKey();
  auto target = std::dynamic_pointer_cast<IMergeableRawKeyData>(k->RawRange({"a"}, {"az", 100}, -1, 0));
  ASSERT_TRUE(target);
  const QByteArray before = streamOf(*target);

  // Nothing to merge: unchanged.
  target->Merge(k->RawRange({"x"}, {"y"}, -1, 0));
  target->Merge(nullptr);
  EXPECT_EQ(streamOf(*target), before);

  // Fetched before the merge and used after it: the descriptor has to go on reading the right rows
  // when the row storage grows. The range from "b" to "cz" adds Bob and Cy, so 3 rows of 13 bytes
  // make 39.
  auto& surname = dynamic_cast<TRawStringInfo&>(target->PropertyByName("Surname"));
  target->Merge(k->RawRange({"b"}, {"cz", 100}, -1, 0));
  EXPECT_EQ(target->GetCount(), 3);
  EXPECT_EQ(target->GetDataSize(), 39);
  target->SetPosition(2);
  EXPECT_EQ(target->GetObjectID(), 40);
  EXPECT_EQ(surname.GetValue(), "Cy");

  // Into itself: the rows twice.
  target->Merge(target);
  EXPECT_EQ(target->GetCount(), 6);
  target->SetPosition(5);
  EXPECT_EQ(target->GetObjectID(), 40);

  // Another key's rows do not fit: refused, nothing changed.
  auto other = std::make_shared<TPropertyKey>(file.tree, file.bindings, "ByCode", TKeyPatient::StaticClass(), "Code");
  other->InsertObject(*keyPatient("Ann", 7), 12);
  const QByteArray merged = streamOf(*target);
  EXPECT_EQ(message([&] { target->Merge(other->RawRange({0}, {100}, -1, 0)); }),
            "Cannot merge raw key data of another row layout");
  EXPECT_EQ(streamOf(*target), merged);
}

TEST_F(RawKeyDataTest, StreamsFromOutsideAreCheckedBeforeUse) {
  const QByteArray props = hex(kTwoRowsPropList);
  const QByteArray raw = hex(kTwoRowsRawData);
  ASSERT_NO_THROW(readRawKeyData(rawKeyStream(props, raw)));
  ASSERT_NO_THROW(readRawKeyData(rawKeyStream(props, raw, true)));

  // The edits below cut at fixed places. In the descriptors the count is at 0, the first kind pair
  // at 4, the offset at 6, the name length at 10, the name at 14 and its segment size at 21. In
  // the row data the row size is at 0, the bytes in use at 4, the row count at 8 and the step at
  // 12, with the rows from 16.
  struct Case {
    const char* what;
    // Several edits keep the other figures consistent, so that one check alone is at stake. Rows
    // of 12 bytes with 24 in use agree with each other, but Code starts at 9 and needs the row to
    // reach 13. Rows of 2 bytes come without descriptors, yet cannot hold the 4-byte ID.
    QByteArray propList, rawData;
    // With the rows first, their layout can be checked against the descriptors once both are
    // known, not while RawData is read.
    bool rawDataFirst = false;
  } cases[] = {
      {"descriptor count beyond the bytes", hex("03") + props.mid(1), raw},
      {"negative descriptor count", hex("FF FF FF FF") + props.mid(4), raw},
      {"kind 11", props.left(4) + hex("0B 0B") + props.mid(6), raw},
      {"kind bytes that differ", props.left(4) + hex("00 05") + props.mid(6), raw},
      {"name longer than the bytes", props.left(10) + hex("E8 03 00 00") + props.mid(14), raw},
      {"negative name length", props.left(10) + hex("FF FF FF FF") + props.mid(14), raw},
      {"offset inside the reference", props.left(6) + hex("02 00 00 00") + props.mid(10), raw},
      {"string size 0", props.left(21) + hex("00 00 00 00") + props.mid(25), raw},
      {"string size 300", props.left(21) + hex("2C 01 00 00") + props.mid(25), raw},
      {"bytes after the descriptors", props + hex("00"), raw},
      {"bytes in use not rows x row size", props, raw.left(4) + hex("1B 00 00 00") + raw.mid(8) + hex("00")},
      {"rows shorter than the bytes in use", props, raw.left(raw.size() - 1)},
      {"rows longer than the bytes in use", props, raw + hex("00")},
      {"row size below 4", QByteArray(), hex("02 00 00 00 04 00 00 00 02 00 00 00 80 00 00 00 01 02 03 04")},
      {"negative row count", props, raw.left(8) + hex("FE FF FF FF") + raw.mid(12)},
      {"a value outside the row", props, hex("0C 00 00 00 18 00 00 00") + raw.mid(8, 8) + raw.mid(16, 24)},
      {"a value outside the row, rows first", props, hex("0C 00 00 00 18 00 00 00") + raw.mid(8, 8) + raw.mid(16, 24), true},
      {"row count overflowing 32 bits", props, hex("0D 00 00 00 00 00 00 00 00 00 00 40 40 03 00 00")},
      // Written back, it would say rows of 0 bytes, which its descriptors do not fit.
      {"descriptors without row data", props, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(readRawKeyData(rawKeyStream(c.propList, c.rawData, c.rawDataFirst)), EReadError);
  }
  // Every truncation of either property, with its length field telling the truth.
  for (qsizetype n = 0; n < props.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(readRawKeyData(rawKeyStream(props.left(n), raw)), EReadError);
  }
  for (qsizetype n = 0; n < raw.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(readRawKeyData(rawKeyStream(props, raw.left(n))), EReadError);
  }
  // And every truncation of the whole stream.
  const QByteArray whole = rawKeyStream(props, raw);
  // A cut can fall anywhere, in the signature or the class name as much as in a property, so just
  // the base exception type is asked for.
  for (qsizetype n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(ComponentFromBytes(whole.left(n)), Exception);
  }
  EXPECT_EQ(message([&] { readRawKeyData(rawKeyStream(props.left(4) + hex("0B 0B") + props.mid(6), raw)); }),
            "Error reading TRawKeyData.PropList: invalid raw property kind 11");
}

TEST_F(RawKeyDataTest, KindCodesFollowThePropertyKinds) {
  const TClassInfo& cls = TKinds::StaticClass();
  EXPECT_EQ(RawPropertyKindOf(*cls.FindProperty("When")), rkDouble);
  EXPECT_EQ(RawPropertyKindOf(*cls.FindProperty("Raw")), rkString);
  // Int64 has no raw kind, so asking for one throws with the type's name instead of picking a near
  // match.
  EXPECT_EQ(message([&] { RawPropertyKindOf(*cls.FindProperty("I64")); }), "Invalid raw property type: Int64");
}

}  // namespace
