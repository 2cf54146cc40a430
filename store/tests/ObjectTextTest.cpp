// The text form of component streams, against Free Pascal's ObjectBinaryToText and
// round trips of everything our writer makes.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/CountersUnit.h"
#include "store/ObjectText.h"
#include "store/PersistentList.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

QByteArray fixture(const QString& name) {
  // A value-returning function cannot use ASSERT, so a file that does not open is reported and
  // gives an empty array.
  QFile f(testsupport::fixturePath("store", QStringLiteral("fpc/") + name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll();
}

class ObjectText : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestClasses(); }
};

}  // namespace

TEST_F(ObjectText, PrintsWhatFreePascalPrints) {
  for (const char* name : {"defaults", "values", "long", "wide", "infinite"}) {
    SCOPED_TRACE(name);
    const QByteArray bin = fixture(QLatin1String(name) + ".bin");
    const QByteArray txt = fixture(QLatin1String(name) + ".txt");
    EXPECT_EQ(ObjectBinaryToText(bin).toStdString(), txt.toStdString());
    // Compared as hex, so that a failure shows the differing bytes in readable form.
    EXPECT_EQ(ObjectTextToBinary(txt).toHex(' '), bin.toHex(' '));
  }
}

// Every stream our writer makes comes back byte for byte from its text.
TEST_F(ObjectText, TextRoundTripsEverythingOurWriterMakes) {
  auto k = std::make_shared<TKinds>();
  k->SetTag(-5);
  k->I8 = -128;
  k->U32 = 4000000000u;
  k->I64 = INT64_MIN;
  k->Flag = true;
  k->Colour = tcBlue;
  k->Colours = TTestColours{tcRed, tcGreen, tcBlue};
  k->Text = QStringLiteral(u"it's \"Łódź\" £5\u0080 \t end");
  // The length is given because the first byte is zero; taken as a C string the value would be
  // empty.
  k->Raw = QByteArray("\x00\x7f\xff'", 4);
  k->Single = 0.1f;
  k->Dbl = -1e-310;  // denormal double
  k->Ext = std::numeric_limits<long double>::max();
  k->When = 45352.5;
  // Currency counts ten-thousandths, so this is -92233720368547.7580.
  k->Money = Currency{-922337203685477580};
  k->Lines.Add("");
  // Longer than the 255 characters that a one-byte length can count.
  k->Lines.Add(QString(400, QLatin1Char('x')));
  k->Sub.Face = "Face";
  auto* item = static_cast<TTestItem*>(k->Items.Add());
  item->SetID(3);
  item->Amount = std::numeric_limits<double>::infinity();
  k->Items.Add();
  auto child = std::make_shared<TTestChild>();
  child->SetName("Child");
  child->ChangeOwner(k.get());
  auto counters = std::make_shared<TCounters>();
  counters->SetValue(ctEdiRef, 77);
  // Owned by the child, not by k, so the stream holds components two levels deep.
  counters->ChangeOwner(child.get());

  auto wide = std::make_shared<TTestRecord>();
  wide->Name = QStringLiteral(u"\u0080\u00e9");  // no Windows-1252 form, all below 256

  auto list = std::make_shared<TPersistentList>();
  list->Add(wide);
  auto inner = std::make_shared<TPersistentList>();
  inner->Add(std::make_shared<TTestChild>());
  list->Add(inner);

  auto nan = std::make_shared<TKinds>();
  // NaN never equals itself, so this round trip can be checked only on the bytes, as the loop
  // below does for all of these objects.
  nan->Dbl = std::numeric_limits<double>::quiet_NaN();
  nan->Ext = -std::numeric_limits<long double>::infinity();

  // The list type is spelled out because the pointers are of different classes and no common type
  // could be deduced from them.
  for (const std::shared_ptr<TComponent>& c :
       std::initializer_list<std::shared_ptr<TComponent>>{k, wide, list, nan, std::make_shared<TPersistentList>()}) {
    const QByteArray bin = ComponentToBytes(*c);
    const QByteArray text = ObjectBinaryToText(bin);
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(ObjectTextToBinary(text).toHex(' '), bin.toHex(' '));
  }
}

TEST_F(ObjectText, ShowsTheKindsFreePascalCannotPrint) {
  auto k = std::make_shared<TKinds>();
  k->Single = 2.5f;
  k->When = 45352.375;
  k->Money = Currency{123456};
  const QByteArray text = ObjectBinaryToText(ComponentToBytes(*k));
  // The letter after the number carries the value's type through the text: s for Single, d for a
  // date and time, c for Currency. Without it the way back could not tell which kind of value to
  // write.
  EXPECT_TRUE(text.contains("  Single = 2.5s\n"));
  EXPECT_TRUE(text.contains("  When = 45352.375d\n"));
  EXPECT_TRUE(text.contains("  Money = 12.3456c\n"));
  // Built by hand to get an eight-byte double with type byte 21; it prints with the suffix f and
  // must come back with the same type byte.
  const QByteArray dbl = StreamBytes().sig().str("TKinds").str("").str("Dbl").u8(21).f64(0.5).end().end();
  EXPECT_TRUE(ObjectBinaryToText(dbl).contains("  Dbl = 0.5f\n"));
  EXPECT_EQ(ObjectTextToBinary(ObjectBinaryToText(dbl)), dbl);

  // A persistent list's items, and the filer flags.
  auto list = std::make_shared<TPersistentList>();
  list->Add(std::make_shared<TTestChild>());
  EXPECT_EQ(ObjectBinaryToText(ComponentToBytes(*list)),
            "object TPersistentList\n"
            "  Data = (\n"
            "    object TTestChild\n"
            "      Value = 0\n"
            "    end\n"
            "  )\n"
            "end\n");
  // The three bytes before the class name come out as the word "inherited" and the position in
  // brackets, and the same text must give them back.
  const StreamBytes flagged = StreamBytes().sig().hex("F3 02 04").str("TTestChild").str("A").end().end();
  EXPECT_EQ(ObjectBinaryToText(flagged.bytes()), "inherited A: TTestChild[4]\nend\n");
  EXPECT_EQ(ObjectTextToBinary("inherited A: TTestChild[4]\nend\n"), flagged.bytes());
}

TEST_F(ObjectText, BadInputRaisesWithWhere) {
  const QByteArray good = ComponentToBytes(*std::make_shared<TKinds>());
  // Every proper beginning of a good stream must raise, from no bytes at all to all but the last
  // one, so a cut inside any field is covered. The full length is left out because it is valid.
  for (qsizetype n = 0; n < good.size(); ++n)
    EXPECT_THROW(ObjectBinaryToText(good.left(n)), EReadError) << n;
  try {
    // The offset is that of the type byte: 4 bytes of signature, 2 for "T", 1 for the empty name
    // and 2 for "P" make 9.
    ObjectBinaryToText(StreamBytes().sig().str("T").str("").str("P").u8(40).end().end().bytes());
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.message(), "Invalid stream at offset 9: Unknown value type 40");
  }

  // Of the entries without a note, the twenty nines exceed a 64-bit integer, 1.5c5 has a digit
  // after its type suffix, and the last has a word in a collection where an item should start.
  const char* badTexts[] = {
      "object T\n  P = \nend\n",           // no value
      "object T\n  P = 'open\nend\n",      // unterminated string
      "object T\n  P = [a b]\nend\n",      // set without comma
      "object T\n  P = { 0G }\nend\n",     // bad hex
      "object T\n  P = 99999999999999999999\nend\n",
      "object T\n  P = 1.5c5\nend\n",
      "object T\n",                        // no end
      "thing T\nend\n",
      "object T\nend\nextra",
      "object T\n  P = <\n    thing\n  >\nend\n",
  };
  for (const char* t : badTexts) EXPECT_THROW(ObjectTextToBinary(t), EParserError) << t;

  // Nesting beyond the bound, both ways.
  EXPECT_THROW(ObjectTextToBinary("object T\n  P = " + QByteArray(200, '(')), EParserError);
  StreamBytes deep;
  deep.sig().str("T").str("").str("P");
  // Each of these bytes opens another list inside the one before, which gives 200 levels.
  for (int i = 0; i < 200; ++i) deep.u8(1);
  EXPECT_THROW(ObjectBinaryToText(deep.bytes()), EReadError);
  try {
    ObjectTextToBinary("object T\n  P = \nend\n");
  } catch (const EParserError& e) {
    // "end" is taken for an identifier value; the next line has no property name.
    EXPECT_EQ(e.message(), "Line 4: Property name expected");
  }
}

// Random objects of every kind: written, printed, rebuilt from the text, read back
// and written again, always to the same bytes.
TEST_F(ObjectText, RandomObjectsRoundTripThroughTextAndReader) {
  // The fixed seed lets a failing round be repeated by running the test again.
  std::mt19937_64 rng(20261212);
  // Takes the top n bits, so bits(3) gives 0 to 7. n must be from 1 to 64, as a shift by the full
  // 64 bits is undefined.
  auto bits = [&](int n) { return static_cast<uint64_t>(rng()) >> (64 - n); };
  // Holds the quote, the number sign and line breaks, which matter to the text's own syntax, and
  // both halves of a surrogate pair. The halves are drawn separately, so they also turn up alone
  // or in the wrong order.
  const char16_t pool[] = {u'a', u'Z', u' ', u'\'', u'#', u'\t', u'\r', u'\n', 0x7F, 0x80, 0x81, 0xA3,
                           0xE9, 0xFF, 0x20AC, 0x0141, 0xD83D, 0xDE00, u'0', u'\\'};
  auto text = [&](int maxLength) {
    QString s;
    // Adding one makes maxLength itself possible; 0 gives an empty string.
    const int n = static_cast<int>(bits(16) % static_cast<uint64_t>(maxLength + 1));
    for (int i = 0; i < n; ++i) s.append(QChar(pool[bits(16) % std::size(pool)]));
    return s;
  };
  // Any bit pattern; a NaN as the processor makes it (the text keeps its sign, not
  // a payload).
  auto anyDouble = [&] {
    const uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (std::isnan(d)) d = std::copysign(std::numeric_limits<double>::quiet_NaN(), d);
    // One draw in four keeps the raw pattern, which may be infinite or denormal. The others are
    // multiples of 1/64 from -2^33 to just below 2^33, which a double holds exactly: a draw of
    // 2^39 + 96 gives 1.5.
    return bits(2) == 0 ? d : static_cast<double>(static_cast<int64_t>(bits(40)) - (int64_t{1} << 39)) / 64.0;
  };
  for (int round = 0; round < 300; ++round) {
    auto k = std::make_shared<TKinds>();
    k->SetID(static_cast<int32_t>(rng()));
    // Gives -3 to 4, so zero comes up about once in eight rounds.
    k->SetTag(static_cast<int32_t>(bits(3)) - 3);
    k->I8 = static_cast<int8_t>(rng());
    k->U8 = static_cast<uint8_t>(rng());
    k->I16 = static_cast<int16_t>(rng());
    k->U16 = static_cast<uint16_t>(rng());
    // The shift of 0 to 63 bits varies the magnitude, so that small numbers occur as well as ones
    // that fill the width; unshifted draws would almost never be small.
    k->I32 = static_cast<int32_t>(rng() >> bits(6));
    k->U32 = static_cast<uint32_t>(rng());
    k->I64 = static_cast<int64_t>(rng() >> bits(6));
    k->Flag = bits(1);
    k->FlagDef = bits(1);
    k->Colour = static_cast<TTestColour>(bits(8) % 3);
    k->ColourDef = static_cast<TTestColour>(bits(8) % 3);
    k->Colours = TTestColours::FromBits(static_cast<uint32_t>(bits(3)));
    k->ColoursDef = TTestColours::FromBits(static_cast<uint32_t>(bits(3)));
    // One round in eight may go up to 400 characters, past the limit of a one-byte length.
    k->Text = text(bits(3) == 0 ? 400 : 12);
    for (int i = 0, n = static_cast<int>(bits(3)); i < n; ++i) k->Raw.append(static_cast<char>(rng()));
    const uint32_t fb = static_cast<uint32_t>(rng());
    // Copies the bits instead of converting a number, so any float pattern can occur; a NaN is
    // then replaced by the plain one of the same sign, as in anyDouble.
    std::memcpy(&k->Single, &fb, sizeof fb);
    if (std::isnan(k->Single)) k->Single = std::copysign(std::numeric_limits<float>::quiet_NaN(), k->Single);
    k->Dbl = anyDouble();
    // The factor 1e-300 reaches values too small for a double where long double has the wider
    // exponent range.
    k->Ext = static_cast<long double>(anyDouble()) * (bits(1) ? 1.0L : 1e-300L);
    k->When = anyDouble();
    k->Money = Currency{static_cast<int64_t>(rng())};
    k->Limit = static_cast<int32_t>(bits(4));
    for (int i = 0, n = static_cast<int>(bits(2)); i < n; ++i) k->Lines.Add(text(5));
    k->Sub.Size = static_cast<int32_t>(rng());
    k->Sub.Face = text(4);
    for (int i = 0, n = static_cast<int>(bits(2)); i < n; ++i) {
      auto* item = static_cast<TTestItem*>(k->Items.Add());
      item->SetID(static_cast<int32_t>(rng()));
      item->Text = text(6);
      item->Amount = anyDouble();
    }
    if (bits(1)) {
      auto child = std::make_shared<TTestChild>();
      child->Value = static_cast<int32_t>(rng());
      child->ChangeOwner(k.get());
    }
    const QByteArray bin = ComponentToBytes(*k);
    const QByteArray txt = ObjectBinaryToText(bin);
    // ASSERT stops at the first bad round, and its message carries the whole text of the object
    // that failed.
    ASSERT_EQ(ObjectTextToBinary(txt).toHex(' ').toStdString(), bin.toHex(' ').toStdString()) << txt.toStdString();
    // This second check goes through real objects and not through the text, so a value that the
    // reader drops or alters shows up here.
    ASSERT_EQ(ComponentToBytes(*ComponentFromBytes(bin)).toHex(' ').toStdString(), bin.toHex(' ').toStdString());
  }
}
