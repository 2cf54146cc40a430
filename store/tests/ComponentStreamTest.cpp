// The component stream against bytes built by hand from the format description.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <cmath>
#include <functional>
#include <limits>

using testsupport::hex;

namespace {

class ComponentStream : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestClasses(); }

  // Loads and casts in one step. A wrong class is a non-fatal failure and gives a null pointer, so
  // callers can stop on it with ASSERT_TRUE.
  template <class T>
  static std::shared_ptr<T> read(const QByteArray& bytes) {
    auto c = std::dynamic_pointer_cast<T>(ComponentFromBytes(bytes));
    EXPECT_TRUE(c) << "wrong class";
    return c;
  }
};

// A never-stored record: ID, Revision and ParentID written although 0, the
// ordinal without a default written, the empty text, the zero float and the value
// equal to its default left out.
const QByteArray kNewRecord = StreamBytes()
    .sig().str("TTestRecord").str("")
    .int8("ID", 0).int8("Revision", 0).int8("ParentID", 0).int8("Count", 0)
    .end()   // properties
    .end();  // children

}  // namespace

TEST_F(ComponentStream, NewRecordWritesIdAndRevisionAndOmitsDefaults) {
  auto record = std::make_shared<TTestRecord>();
  // Both sides are compared as spaced hex, so a mismatch prints as readable bytes.
  EXPECT_EQ(ComponentToBytes(*record).toHex(' '), kNewRecord.toHex(' '));

  auto back = read<TTestRecord>(kNewRecord);
  EXPECT_EQ(back->GetID(), 0);
  EXPECT_EQ(back->GetRevision(), 0);
  // Status is not in the bytes, so this value comes from the declared default.
  EXPECT_EQ(back->Status, tsOpen);
  EXPECT_TRUE(back->Name.isEmpty());
}

TEST_F(ComponentStream, IntegerBoundariesTagTextAndIdentifiers) {
  // Each integer sits at or near the edge of a storage size, and the writer must take the smallest
  // that holds it: -128 still fits one byte, -129 needs two and 32768 needs four. The properties
  // stand in the order the writer uses, since the result is compared byte for byte below.
  const QByteArray fixture = StreamBytes()
      .sig().str("TTestRecord").str("")
      .str("Tag").hex("02 05")                       // first, only when non-zero
      .str("ID").hex("03 2C 01")                     // 300: vaInt16
      .str("Revision").hex("02 80")                  // -128: vaInt8
      .str("ParentID").hex("03 7F FF")               // -129: vaInt16
      .str("Count").hex("04 00 80 00 00")            // 32768: vaInt32
      .str("Name").hex("06 07 43 61 66 E9 20 A3 35") // "Café £5" in Windows-1252
      .str("Amount").hex("05 00 00 00 00 00 00 00 C0 FF 3F")  // 1.5 as extended
      .str("Status").hex("07 0A").raw("tsDontSend")  // differs from its default
      .end().end();
  auto r = read<TTestRecord>(fixture);
  EXPECT_EQ(r->GetTag(), 5);
  EXPECT_EQ(r->GetID(), 300);
  EXPECT_EQ(r->GetRevision(), -128);
  // ParentID in the stream is the value that GetLinkID returns.
  EXPECT_EQ(r->GetLinkID(), -129);
  EXPECT_EQ(r->Count, 32768);
  EXPECT_EQ(r->Name, QStringLiteral("Café £5"));
  EXPECT_EQ(r->Amount, 1.5);
  EXPECT_EQ(r->Status, tsDontSend);
  EXPECT_EQ(ComponentToBytes(*r).toHex(' '), fixture.toHex(' '));

  // One below the 16-bit minimum, so four bytes are needed: FFFF7FFF, stored low byte first as FF
  // 7F FF FF.
  r->Count = -32769;
  // A zero tag is not written, so its name must vanish from the stream.
  r->SetTag(0);
  const QByteArray out = ComponentToBytes(*r);
  EXPECT_TRUE(out.contains(StreamBytes().str("Count").hex("04 FF 7F FF FF").bytes()));
  EXPECT_FALSE(out.contains("Tag"));
}

TEST_F(ComponentStream, LongTextAndTextWithoutWindows1252Form) {
  auto r = std::make_shared<TTestRecord>();
  // 300 characters do not fit the one-byte length of the short form, so the long form is used with
  // a four-byte length: 300 is 012C, stored as 2C 01 00 00.
  r->Name = QString(300, QLatin1Char('x'));
  QByteArray out = ComponentToBytes(*r);
  EXPECT_TRUE(out.contains(StreamBytes().str("Name").hex("0C 2C 01 00 00").bytes()));  // vaLString
  EXPECT_EQ(read<TTestRecord>(out)->Name, r->Name);

  // Ł and ź are not in Windows-1252, so the text goes out as 16-bit units. The length counts
  // characters, not bytes: 4 here, followed by 8 bytes.
  r->Name = QStringLiteral(u"Łódź");
  out = ComponentToBytes(*r);
  EXPECT_TRUE(out.contains(StreamBytes().str("Name").hex("12 04 00 00 00 41 01 F3 00 64 00 7A 01").bytes()));
  EXPECT_EQ(read<TTestRecord>(out)->Name, r->Name);
}

// Each value type the reader accepts, into a property of a compatible kind.
TEST_F(ComponentStream, ReadsEveryValueTypeIntoCompatibleProperties) {
  // One property in its stored form, and a check on the object it was read into.
  struct Case {
    const char* what;
    QByteArray property;  // name and value
    std::function<void(const TKinds&)> check;
  };
  const double date = 45352.375;  // 1 March 2024 09:00
  // Type codes are decimal in u8 and hexadecimal in hex, so u8(18) and hex("12") are the same
  // code. Currency counts ten-thousandths: the extended value 1.5 becomes 15000 ticks. In the
  // collection case, 02 00 before the first item is an order value, an integer that may precede
  // the 01 that opens an item; the second item has none.
  const Case cases[] = {
      {"vaDate", StreamBytes().str("When").u8(17).f64(date), [&](const TKinds& k) { EXPECT_EQ(k.When, date); }},
      {"vaCurrency", StreamBytes().str("Money").u8(16).i64(123456), [](const TKinds& k) { EXPECT_EQ(k.Money.ticks, 123456); }},
      {"vaSingle", StreamBytes().str("Single").u8(15).f32(2.5f), [](const TKinds& k) { EXPECT_EQ(k.Single, 2.5f); }},
      {"vaDouble", StreamBytes().str("Dbl").u8(21).f64(0.1), [](const TKinds& k) { EXPECT_EQ(k.Dbl, 0.1); }},
      {"vaWString", StreamBytes().str("Text").u8(18).i32(2).hex("41 01 AC 20"),
       [](const TKinds& k) { EXPECT_EQ(k.Text, QStringLiteral(u"Ł€")); }},
      {"vaUTF8String", StreamBytes().str("Text").u8(20).i32(4).hex("C5 81 C3 A9"),
       [](const TKinds& k) { EXPECT_EQ(k.Text, QStringLiteral(u"Łé")); }},
      {"vaLString", StreamBytes().str("Text").u8(12).i32(3).raw("abc"), [](const TKinds& k) { EXPECT_EQ(k.Text, "abc"); }},
      {"vaInt64", StreamBytes().str("I64").u8(19).i64(int64_t{1} << 40),
       [](const TKinds& k) { EXPECT_EQ(k.I64, int64_t{1} << 40); }},
      {"integer into a float", StreamBytes().str("Dbl").hex("02 FD"), [](const TKinds& k) { EXPECT_EQ(k.Dbl, -3.0); }},
      {"extended into a date", StreamBytes().str("When").hex("05 00 00 00 00 00 00 00 C0 FF 3F"),
       [](const TKinds& k) { EXPECT_EQ(k.When, 1.5); }},
      {"extended into currency", StreamBytes().str("Money").hex("05 00 00 00 00 00 00 00 C0 FF 3F"),
       [](const TKinds& k) { EXPECT_EQ(k.Money.ticks, 15000); }},
      {"integer into an enumeration", StreamBytes().str("Colour").hex("02 02"),
       [](const TKinds& k) { EXPECT_EQ(k.Colour, tcBlue); }},
      {"identifier ignoring case", StreamBytes().str("colour").hex("07 06").raw("TCBLUE"),
       [](const TKinds& k) { EXPECT_EQ(k.Colour, tcBlue); }},
      {"set", StreamBytes().str("Colours").hex("0B").str("tcRed").str("tcBlue").str(""),
       [](const TKinds& k) { EXPECT_EQ(k.Colours, (TTestColours{tcRed, tcBlue})); }},
      {"unsigned 32-bit as its signed form", StreamBytes().str("U32").hex("04 FF FF FF FF"),
       [](const TKinds& k) { EXPECT_EQ(k.U32, 0xFFFFFFFFu); }},
      {"raw text keeps its bytes", StreamBytes().str("Raw").hex("06 03 00 81 FF"),
       [](const TKinds& k) { EXPECT_EQ(k.Raw, QByteArray("\x00\x81\xFF", 3)); }},
      {"string list", StreamBytes().str("Lines.Strings").hex("01").hex("06 01 61").hex("0C 02 00 00 00 62 63").hex("00"),
       [](const TKinds& k) { EXPECT_EQ(k.Lines.Lines(), QStringList({"a", "bc"})); }},
      {"dotted sub-property", StreamBytes().str("Sub.Face").hex("06 05").raw("Arial"),
       [](const TKinds& k) { EXPECT_EQ(k.Sub.Face, "Arial"); }},
      {"collection with order values", StreamBytes().str("Items").hex("0E")
                                           .hex("02 00 01").int8("ID", 4).end()
                                           .hex("01").str("Text").hex("06 01 7A").end().end(),
       [](const TKinds& k) {
         // Fatal, so the items are not indexed when fewer than two were read.
         ASSERT_EQ(k.Items.Count(), 2);
         EXPECT_EQ(k.Items.ItemAs<TTestItem>(0)->GetID(), 4);
         EXPECT_EQ(k.Items.ItemAs<TTestItem>(1)->Text, "z");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Wraps the property in an otherwise empty TKinds, so the other properties keep their defaults
    // and only this value is under test.
    const QByteArray bytes = StreamBytes().sig().str("TKinds").str("").raw(c.property).end().end();
    auto k = read<TKinds>(bytes);
    ASSERT_TRUE(k);
    c.check(*k);
  }
}

// A whole object of every kind, built by hand: read, then written byte for byte.
TEST_F(ComponentStream, HandBuiltObjectOfEveryKindRoundTrips) {
  // Unsigned properties are stored in signed sizes, which moves their edges: 128 no longer fits
  // one byte and is written 03 80 00, 255 also takes two bytes, and 32768 takes four. Properties
  // at their defaults are missing on purpose, because the writer would leave them out and the
  // bytes would then differ. The order of the properties is part of the test for the same reason.
  const QByteArray fixture = StreamBytes()
      .sig().str("TKinds").str("")
      .int8("ID", 0).int8("Revision", 0)
      .str("I8").hex("02 80")                   // -128
      .str("U8").hex("03 FF 00")                // 255: vaInt16
      .str("I16").hex("03 7F FF")               // -129
      .str("U16").hex("04 00 80 00 00")         // 32768: vaInt32
      .str("I32").hex("04 FF 7F FF FF")         // -32769
      .str("U32").hex("03 80 00")               // 128
      .str("I64").u8(19).i64(int64_t{1} << 40)
      .str("Flag").hex("09")                    // FlagDef, ColourDef, ColoursDef at their defaults
      .str("Colour").hex("07 06").raw("tcBlue")
      .str("Colours").hex("0B").str("tcGreen").str("")
      .str("Text").hex("12 02 00 00 00 41 01 AC 20")  // "Ł€": no Windows-1252 form
      .str("Raw").hex("06 02 80 81")
      .str("Single").u8(15).f32(2.5f)
      .str("Dbl").hex("05 00 00 00 00 00 00 00 80 FE 3F")  // 0.5
      .str("Ext").hex("05 00 00 00 00 00 00 00 C0 FF 3F")  // 1.5
      .str("When").u8(17).f64(45352.375)
      .str("Money").u8(16).i64(-123456)
      .str("Lines.Strings").hex("01 06 01 61 06 00 00")  // "a", ""
      .str("Sub.Size").hex("02 00")             // Sub.Face empty
      .str("Items").hex("0E 01").int8("ID", 2).str("Text").hex("06 01 41")
      .str("Colour").hex("07 05").raw("tcRed").end().end()  // an enumeration without a default: always
      .end().end();
  auto k = read<TKinds>(fixture);
  // Stops here on a failed load, since k is dereferenced from now on.
  ASSERT_TRUE(k);
  EXPECT_EQ(k->U8, 255);
  EXPECT_EQ(k->U16, 32768);
  EXPECT_EQ(k->I64, int64_t{1} << 40);
  EXPECT_EQ(k->Text, QStringLiteral(u"Ł€"));
  EXPECT_EQ(k->Raw, QByteArray("\x80\x81"));
  EXPECT_EQ(k->Money.ticks, -123456);
  EXPECT_EQ(k->Lines.Lines(), QStringList({"a", ""}));
  EXPECT_EQ(k->Items.ItemAs<TTestItem>(0)->Text, "A");
  // Proves that nothing was lost or changed in reading, including the choice of type code for each
  // value.
  EXPECT_EQ(ComponentToBytes(*k).toHex(' ').toStdString(), fixture.toHex(' ').toStdString());
}

TEST_F(ComponentStream, WritesEachKindAsTheClassLibraryDoes) {
  auto k = std::make_shared<TKinds>();
  k->When = 45352.375;
  k->Money = Currency{123456};
  k->Single = 2.5f;
  // 0.1 has no exact binary form. Widening the double fills the extra low bits with zeros, hence
  // the 00 D0 at the start of the expected bytes, where a true extended 0.1 has CD CC.
  k->Dbl = 0.1;
  k->Text = QStringLiteral(u"Ł€");
  k->I64 = int64_t{1} << 40;
  k->Colours = TTestColours{tcRed, tcBlue};
  k->Lines.Add("a");
  k->Lines.Add("bc");
  k->Sub.Face = "Arial";
  const QByteArray out = ComponentToBytes(*k);
  // Fragments to be found anywhere in the output; their order among each other is not checked.
  // Sub.Size is written although it is 0, and the empty collection still appears as 0E 00.
  const QByteArray expected[] = {
      StreamBytes().str("When").u8(17).f64(45352.375),
      StreamBytes().str("Money").u8(16).i64(123456),
      StreamBytes().str("Single").u8(15).f32(2.5f),
      StreamBytes().str("Dbl").u8(5).hex("00 D0 CC CC CC CC CC CC FB 3F"),  // the double 0.1, exactly
      StreamBytes().str("Text").u8(18).i32(2).hex("41 01 AC 20"),
      StreamBytes().str("I64").u8(19).i64(int64_t{1} << 40),
      StreamBytes().str("Colours").hex("0B").str("tcRed").str("tcBlue").str(""),
      StreamBytes().str("Lines.Strings").hex("01 06 01 61 06 02 62 63 00"),
      StreamBytes().str("Sub.Size").hex("02 00").str("Sub.Face").hex("06 05").raw("Arial"),
      StreamBytes().str("Items").hex("0E 00"),
  };
  for (const QByteArray& e : expected) EXPECT_TRUE(out.contains(e)) << e.toHex(' ').constData();
  // These were left at their defaults or are not stored, so not even the name may appear. The
  // search is case-sensitive, so "Ext" does not match inside "Text".
  for (const char* absent : {"Hidden", "FlagDef", "ColourDef", "ColoursDef", "Limit", "Ext", "Raw"})
    EXPECT_FALSE(out.contains(absent)) << absent;
}

// A value equal to its declared default is left out, and a stored value that
// equals another property's new-record value still reads back as stored.
TEST_F(ComponentStream, DefaultsSurviveTheRoundTrip) {
  auto k = std::make_shared<TKinds>();
  // Each of the four is set away from its declared default, to values that look like nothing:
  // false, an empty set, 0. If the writer skipped them as empty, the reader would bring back the
  // defaults instead, for example 7 for Limit.
  k->FlagDef = false;
  k->ColourDef = tcRed;
  k->ColoursDef = TTestColours{};
  k->Limit = 0;
  const QByteArray out = ComponentToBytes(*k);
  EXPECT_TRUE(out.contains(StreamBytes().str("FlagDef").hex("08").bytes()));
  EXPECT_TRUE(out.contains(StreamBytes().str("ColourDef").hex("07 05").raw("tcRed").bytes()));
  // An empty set is still a value: the set code followed at once by the empty name that ends it.
  EXPECT_TRUE(out.contains(StreamBytes().str("ColoursDef").hex("0B 00").bytes()));
  auto back = read<TKinds>(out);
  EXPECT_FALSE(back->FlagDef);
  EXPECT_EQ(back->ColourDef, tcRed);
  EXPECT_TRUE(back->ColoursDef.Empty());
  EXPECT_EQ(back->Limit, 0);

  // Absent properties read as their declared defaults.
  auto fresh = read<TKinds>(StreamBytes().sig().str("TKinds").str("").end().end());
  EXPECT_TRUE(fresh->FlagDef);
  EXPECT_EQ(fresh->ColourDef, tcGreen);
  EXPECT_EQ(fresh->ColoursDef, TTestColours{tcRed});
  EXPECT_EQ(fresh->Limit, 7);
}

// Reading starts from the declared defaults, not from a new record's starting
// values: a record stored at its defaults reads back at its defaults.
TEST_F(ComponentStream, ReadsIntoDeclaredDefaultsNotNewRecordValues) {
  auto stored = std::make_shared<TTestNewRecord>();
  // Moves all four properties from the starting values of a new record to their declared defaults,
  // so that none of them is written.
  stored->Status = tsDontSend;
  stored->Date = 0;
  stored->Visit = 0;
  stored->Note.clear();
  const QByteArray bytes = stored->SaveToBytes();
  // Only ID and Revision remain, which are written even when 0.
  EXPECT_EQ(bytes.toHex(' '), StreamBytes().sig().str("TTestNewRecord").str("").int8("ID", 0)
                                  .int8("Revision", 0).end().end().bytes().toHex(' '));
  auto back = std::dynamic_pointer_cast<TTestNewRecord>(ComponentFromBytes(bytes));
  ASSERT_TRUE(back);
  // The object made for reading starts out as a new record, with tsOpen, 45000, 1 and "new".
  // Without a reset to the declared defaults before reading, those values would survive here,
  // because the stream says nothing about them.
  EXPECT_EQ(back->Status, tsDontSend);
  EXPECT_EQ(back->Date, 0);
  EXPECT_EQ(back->Visit, 0);
  EXPECT_TRUE(back->Note.isEmpty());
  // A new record keeps its starting values and writes them.
  auto fresh = std::dynamic_pointer_cast<TTestNewRecord>(ComponentFromBytes(std::make_shared<TTestNewRecord>()->SaveToBytes()));
  EXPECT_EQ(fresh->Status, tsOpen);
  EXPECT_EQ(fresh->Date, 45000);
  EXPECT_EQ(fresh->Visit, 1);
  EXPECT_EQ(fresh->Note, "new");
}

TEST_F(ComponentStream, FilerFlagPrefixIsReadAndIgnored) {
  // The low bits of the prefix byte are flags. Where the bit of value 2 is set, as in F2 and F7,
  // an integer follows and has to be skipped as well: 02 03 is 3 in one byte, 03 10 27 is 10000 in
  // two.
  for (const char* prefix : {"F0", "F1", "F4", "F2 02 03", "F7 03 10 27"}) {
    SCOPED_TRACE(prefix);
    // The prefix stands before the root and again before the child. Each component closes its
    // property list and then its child list, so b's two end marks come before the last one, which
    // closes a's children.
    const QByteArray bytes = StreamBytes()
        .sig().hex(prefix).str("TTestChild").str("a").int8("Value", 1).end()
        .hex(prefix).str("TTestChild").str("b").int8("Value", 2).end().end()
        .end();
    auto c = read<TTestChild>(bytes);
    EXPECT_EQ(c->Value, 1);
    ASSERT_EQ(c->ComponentCount(), 1);
    EXPECT_EQ(c->Components(0)->GetName(), "b");
  }
}

TEST_F(ComponentStream, ExtendedConversions) {
  struct Case {
    // The ten bytes are stored low byte first: eight of mantissa, then two of sign and exponent.
    // For 1.0 the mantissa is 80 and zeros, with its leading 1 stored, and the exponent is the
    // bias 3FFF. For -2.0 the exponent is 4000, and the sign bit makes it C000. The rows for 0.1
    // and denorm_min suppose a long double with a 64-bit mantissa.
    long double value;
    const char* bytes;
  };
  const Case cases[] = {
      {0.0L, "00 00 00 00 00 00 00 00 00 00"},
      {1.0L, "00 00 00 00 00 00 00 80 FF 3F"},
      {-2.0L, "00 00 00 00 00 00 00 80 00 C0"},
      {0.1L, "CD CC CC CC CC CC CC CC FB 3F"},
      {std::numeric_limits<long double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
      {std::numeric_limits<long double>::denorm_min(), "01 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    unsigned char out[10];
    Extended80::Encode(c.value, out);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 10).toHex(' '), hex(c.bytes).toHex(' '));
    // The bytes from hex are a temporary that lives to the end of the full expression, so Decode
    // may read through the pointer but the pointer must not be kept.
    EXPECT_EQ(Extended80::Decode(reinterpret_cast<const unsigned char*>(hex(c.bytes).constData())), c.value);
  }
  // 0.1 as a double is exact in extended.
  unsigned char b[10];
  // The double is widened without rounding, so narrowing it again must give the very same value.
  Extended80::Encode(0.1, b);
  EXPECT_EQ(ToDoubleSafe(Extended80::Decode(b)), 0.1);

  // NaN, beyond the range of a double, and denormal extended values narrow safely.
  EXPECT_TRUE(std::isnan(Extended80::Decode(reinterpret_cast<const unsigned char*>(hex("00 00 00 00 00 00 00 C0 FF 7F").constData()))));
  // Exponent 7F00 is 32512; less the bias of 16383 this is 2 to the power 16129, far above the
  // largest double, which is just below 2 to the power 1024.
  const long double huge = Extended80::Decode(reinterpret_cast<const unsigned char*>(hex("00 00 00 00 00 00 00 80 00 7F").constData()));
  EXPECT_EQ(ToDoubleSafe(huge), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ToDoubleSafe(-huge), -std::numeric_limits<double>::infinity());
  // Fits a double but not a float, whose limit is about 3.4e38.
  EXPECT_EQ(ToSingleSafe(1e300L), std::numeric_limits<float>::infinity());
  // The smallest extended value lies far below the smallest double, so it becomes zero.
  EXPECT_EQ(ToDoubleSafe(Extended80::Decode(reinterpret_cast<const unsigned char*>(hex("01 00 00 00 00 00 00 00 00 00").constData()))), 0.0);
  // Out-of-range values into a double or currency property.
  const QByteArray bigDbl = StreamBytes().sig().str("TKinds").str("").str("Dbl").hex("05 00 00 00 00 00 00 00 80 00 7F").end().end();
  EXPECT_EQ(read<TKinds>(bigDbl)->Dbl, std::numeric_limits<double>::infinity());
  const QByteArray bigMoney = StreamBytes().sig().str("TKinds").str("").str("Money").hex("05 00 00 00 00 00 00 00 80 00 7F").end().end();
  // Currency is held as a whole number of ticks and has no infinity to fall back on, so the same
  // value that a double property takes is an error here.
  EXPECT_THROW(ComponentFromBytes(bigMoney), EReadError);
}

TEST_F(ComponentStream, ReadsFromAndWritesToADevicePosition) {
  auto r = std::make_shared<TTestRecord>();
  r->Count = 9;
  // Two foreign bytes before the component and two after it show where reading begins and ends.
  QByteArray data("xx");
  data.append(r->SaveToBytes());
  data.append("yy");
  QBuffer buffer(&data);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  // Reading starts at the device's current position, not at its beginning; from 0 the signature
  // would not match.
  buffer.seek(2);
  auto back = std::dynamic_pointer_cast<TTestRecord>(ReadComponentFromStream(buffer));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Count, 9);
  // The reader must stop right behind the last end mark. If it read ahead, these two bytes would
  // be gone for whoever uses the device next.
  EXPECT_EQ(buffer.read(2), "yy");
}
