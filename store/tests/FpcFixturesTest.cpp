// Streams written by Free Pascal's class library (fixtures/fpc/MakeStreams.pas):
// our reader reads them to the same values and our writer writes the same bytes.

#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"
#include "store/StreamDump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

ARVALE_ENUM(TFxColour, fcRed, fcGreen, fcBlue)
ARVALE_SET(TFxColours, TFxColour)

// The classes of MakeStreams.pas, property for property.
class TFxItem : public TCollectionItem {
  ARVALE_CLASS(TFxItem, TCollectionItem)
public:
  QString Text;
  int32_t Value = 0;
};

// Held by value inside TFxObject, so its properties are read into a member that already exists.
class TFxSub : public TPersistent {
  ARVALE_CLASS(TFxSub, TPersistent)
public:
  int32_t Size = 0;
  QString Face;
};

// A child component of the root. Children can nest: in values.bin Inner belongs to Second, which
// belongs to the root.
class TFxChild : public TStreamingContainer {
  ARVALE_CLASS(TFxChild, TStreamingContainer)
public:
  int32_t Value = 0;
};

// One published property per kind of value the streams carry. Where the table below declares a
// default, the initialiser here must equal it, because a stream leaves such a property out and the
// member then keeps its starting value.
class TFxObject : public TStreamingContainer {
  ARVALE_CLASS(TFxObject, TStreamingContainer)
public:
  int8_t I8 = 0;
  uint8_t U8 = 0;
  int16_t I16 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  int64_t I64 = 0;
  bool Flag = false;
  bool FlagDef = true;
  TFxColour Colour = fcRed;
  TFxColour ColourDef = fcGreen;
  TFxColours Colours;
  // Starts as {fcRed}, so an empty set differs from the default and has to be in the stream to be
  // seen after reading.
  TFxColours ColoursDef{fcRed};
  QString Text;
  double Dbl = 0;
  long double Ext = 0;
  TStringList Lines;
  TFxSub Sub;
  // The collection is given its item class here, so it knows what to create for each item read.
  TCollection Items{TFxItem::StaticClass()};
  QByteArray Blob;
  QString Wide;

  // Blob and Wide are not in the property table; they reach the stream only through these calls.
  // The base class goes first so that what it defines comes before them.
  void DefineProperties(TFiler& filer) override {
    TStreamingContainer::DefineProperties(filer);
    // The last argument says whether there is anything to write. An empty Blob is left out
    // altogether, which is why the dump of defaults.bin finds null at its path. Reading replaces
    // the old contents with a copy of the bytes.
    filer.DefineBinaryProperty(
        "Blob", [this](QByteArrayView b) { Blob = b.toByteArray(); },
        [this](QByteArray& b) { b.append(Blob); }, !Blob.isEmpty());
    // Written as a wide string but read with the general ReadString, so that call has to accept
    // the wide form as well.
    filer.DefineProperty(
        "Wide", [this](TReader& r) { Wide = r.ReadString(); },
        [this](TWriter& w) { w.WriteWideString(Wide); }, !Wide.isEmpty());
  }
};

// The file is opened without text mode, so no line-end translation alters the bytes. If it cannot
// be opened the test is marked failed and the result is an empty array.
QByteArray fixture(const char* name) {
  QFile f(testsupport::fixturePath("store", QStringLiteral("fpc/") + QLatin1String(name)));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

class FpcFixtures : public ::testing::Test {
protected:
  // The reader finds component classes by the name in the stream, so the root and child classes
  // must be registered before anything is read. TFxItem and TFxSub are not listed: the collection
  // holds its item class and Sub is a plain member. GoogleTest runs this before each test, so
  // registering again must do no harm.
  void SetUp() override {
    RegisterTestClasses();
    RegisterClasses({&TFxObject::StaticClass(), &TFxChild::StaticClass()});
  }
  static std::shared_ptr<TFxObject> read(const QByteArray& bytes) {
    auto o = std::dynamic_pointer_cast<TFxObject>(ComponentFromBytes(bytes));
    // An ASSERT cannot be used in a function that returns a value, so a root of another class is
    // reported here and still comes back as null.
    EXPECT_TRUE(o);
    return o;
  }
};

}  // namespace

// The order of entries is the order in which properties are written and dumped, and the quoted
// names are those in the stream. Moving or renaming an entry breaks the byte comparison.
ARVALE_DEFINE_CLASS(TFxItem, prop<&TFxItem::Text>("Text"), prop<&TFxItem::Value>("Value"))
ARVALE_DEFINE_CLASS(TFxSub, prop<&TFxSub::Size>("Size"), prop<&TFxSub::Face>("Face"))
ARVALE_DEFINE_CLASS(TFxChild, prop<&TFxChild::Value>("Value"))
ARVALE_DEFINE_CLASS(TFxObject,
  prop<&TFxObject::I8>("I8"),
  prop<&TFxObject::U8>("U8"),
  prop<&TFxObject::I16>("I16"),
  prop<&TFxObject::U16>("U16"),
  prop<&TFxObject::I32>("I32"),
  prop<&TFxObject::U32>("U32"),
  prop<&TFxObject::I64>("I64"),
  prop<&TFxObject::Flag>("Flag"),
  prop<&TFxObject::FlagDef>("FlagDef").Default(true),
  prop<&TFxObject::Colour>("Colour"),
  prop<&TFxObject::ColourDef>("ColourDef").Default(fcGreen),
  prop<&TFxObject::Colours>("Colours"),
  prop<&TFxObject::ColoursDef>("ColoursDef").Default(TFxColours{fcRed}),
  prop<&TFxObject::Text>("Text"),
  prop<&TFxObject::Dbl>("Dbl"),
  prop<&TFxObject::Ext>("Ext"),
  prop<&TFxObject::Lines>("Lines"),
  prop<&TFxObject::Sub>("Sub"),
  prop<&TFxObject::Items>("Items"))

TEST_F(FpcFixtures, OurWriterWritesTheSameBytes) {
  // A round trip alone would miss a value misread and then miswritten in the same way; the next
  // test checks the values themselves.
  for (const char* name : {"defaults.bin", "values.bin", "long.bin", "wide.bin", "infinite.bin"}) {
    SCOPED_TRACE(name);
    const QByteArray bytes = fixture(name);
    auto o = read(bytes);
    ASSERT_TRUE(o);
    // Spaced hex makes the first differing byte easy to find in a failure message.
    EXPECT_EQ(ComponentToBytes(*o).toHex(' '), bytes.toHex(' '));
  }
  // A new object writes what Free Pascal wrote for its defaults.
  TFxObject fresh;
  // This ties the initialisers to the declared defaults: were FlagDef to start as false, it would
  // differ from Default(true) and add bytes.
  EXPECT_EQ(ComponentToBytes(fresh), fixture("defaults.bin"));
}

TEST_F(FpcFixtures, OurReaderReadsTheSameValues) {
  auto o = read(fixture("values.bin"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->GetTag(), 77);
  EXPECT_EQ(o->I8, -128);
  EXPECT_EQ(o->U8, 255);
  // Many of the integers sit just past the range of a smaller type: -129 does not fit in 8 signed
  // bits, -32769 not in 16, and -5000000000 not in 32.
  EXPECT_EQ(o->I16, -129);
  EXPECT_EQ(o->U16, 65535);
  EXPECT_EQ(o->I32, -32769);
  EXPECT_EQ(o->U32, 4000000000u);
  EXPECT_EQ(o->I64, -5000000000);
  EXPECT_TRUE(o->Flag);
  // This and the next Def properties hold something other than their defaults, so the values can
  // only have come from the stream.
  EXPECT_FALSE(o->FlagDef);
  EXPECT_EQ(o->Colour, fcBlue);
  EXPECT_EQ(o->ColourDef, fcRed);
  EXPECT_EQ(o->Colours, (TFxColours{fcRed, fcBlue}));
  EXPECT_TRUE(o->ColoursDef.Empty());
  EXPECT_EQ(o->Text, QStringLiteral(u"Café £5 € \"quoted\" 'single'"));
  EXPECT_EQ(o->Dbl, 1234.5678);
  // The L suffix matters: -0.1 rounded to double is a different number from -0.1 rounded to an
  // extended long double.
  EXPECT_EQ(o->Ext, -0.1L);
  EXPECT_EQ(o->Lines.Lines(), QStringList({"first line", "", QStringLiteral(u"déjà vu")}));
  EXPECT_EQ(o->Sub.Size, 32768);
  EXPECT_EQ(o->Sub.Face, "Arial");
  ASSERT_EQ(o->Items.Count(), 2);
  EXPECT_EQ(o->Items.ItemAs<TFxItem>(0)->Text, "one");
  EXPECT_EQ(o->Items.ItemAs<TFxItem>(0)->Value, 1);
  EXPECT_EQ(o->Items.ItemAs<TFxItem>(1)->Value, 128);
  // The literal is split because A and B are hex digits and would be taken into the \xff escape.
  // The length is given because the data starts with a zero byte.
  EXPECT_EQ(o->Blob, QByteArray("\x00\x01\x02\xff" "AB", 6));
  ASSERT_EQ(o->ComponentCount(), 2);
  EXPECT_EQ(o->Components(0)->GetName(), "First");
  // The cast is unchecked, so it relies on the count asserted above and on the child being a
  // TFxChild.
  EXPECT_EQ(static_cast<TFxChild*>(o->Components(1))->Value, -300);
  ASSERT_EQ(o->Components(1)->ComponentCount(), 1);
  EXPECT_EQ(static_cast<TFxChild*>(o->Components(1)->Components(0))->Value, 70000);

  auto l = read(fixture("long.bin"));
  ASSERT_TRUE(l);
  // 300 characters are more than a one-byte length, at most 255, can describe.
  EXPECT_EQ(l->Text.size(), 300);
  EXPECT_EQ(l->I32, 2147483647);
  EXPECT_EQ(l->I64, 2147483648);
  // One more than the largest int32_t, so a reader that went through a signed 32-bit value would
  // get it wrong.
  EXPECT_EQ(l->U32, 2147483648u);
  EXPECT_EQ(l->Dbl, 1e300);
  EXPECT_EQ(l->Ext, 3.5L);

  // A wide string, infinities and the processor's NaN (its sign set).
  auto w = read(fixture("wide.bin"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Wide, QStringLiteral(u"\u0141\u00F3d\u017A \u20AC5 'x'"));
  EXPECT_EQ(w->Dbl, std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so it is tested by isnan, and the sign separately.
  EXPECT_TRUE(std::isnan(w->Ext));
  EXPECT_TRUE(std::signbit(w->Ext));
  auto i = read(fixture("infinite.bin"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Dbl, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(i->Ext, -std::numeric_limits<long double>::infinity());

  auto d = read(fixture("defaults.bin"));
  EXPECT_TRUE(d->FlagDef);
  EXPECT_EQ(d->ColourDef, fcGreen);
  EXPECT_EQ(d->ColoursDef, TFxColours{fcRed});
}

namespace {

// The value at a path of object keys and array indexes ("properties/Items/items/1").
QJsonValue at(QJsonValue value, const QString& path) {
  // A step that parses as a number is taken as an array index, so a numeric object key cannot be
  // reached. A missing key, an index out of range or a value of the wrong kind gives Undefined,
  // which carries through the remaining steps.
  for (const QString& step : path.split(QLatin1Char('/'))) {
    bool isIndex = false;
    const int index = step.toInt(&isIndex);
    value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
  }
  return value;
}

// The brackets let a bare scalar such as 77 be parsed as a document. Text that does not parse
// gives an empty array, and so Undefined.
QJsonValue json(const char* text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }

}  // namespace

// The dump shows what the reader made of Free Pascal's streams: every property of the
// table, those the stream left out at their declared defaults, the class's own binary
// property as the bytes it would write.
TEST_F(FpcFixtures, PropertyDumpShowsWhatFreePascalSet) {
  struct Case {
    const char* fixture;
    const char* path;
    // JSON text, parsed before comparing, so spacing and the order of object keys do not matter.
    const char* expected;
  };
  const Case cases[] = {
      {"values.bin", "class", R"("TFxObject")"},
      {"values.bin", "properties/Tag", "77"},
      {"values.bin", "properties/I8", "-128"},
      {"values.bin", "properties/U8", "255"},
      {"values.bin", "properties/I16", "-129"},
      {"values.bin", "properties/U16", "65535"},
      {"values.bin", "properties/I32", "-32769"},
      {"values.bin", "properties/U32", "4000000000"},
      {"values.bin", "properties/I64", "-5000000000"},
      {"values.bin", "properties/Flag", "true"},
      {"values.bin", "properties/FlagDef", "false"},
      {"values.bin", "properties/Colour", R"({"ordinal": 2, "name": "fcBlue"})"},
      {"values.bin", "properties/ColourDef", R"({"ordinal": 0, "name": "fcRed"})"},
      {"values.bin", "properties/Colours", R"(["fcRed", "fcBlue"])"},
      {"values.bin", "properties/ColoursDef", "[]"},
      {"values.bin", "properties/Text", "\"Caf\u00e9 \u00a35 \u20ac \\\"quoted\\\" 'single'\""},
      {"values.bin", "properties/Dbl", "1234.5678"},
      {"values.bin", "properties/Ext", R"({"value": -0.1, "bytes": "cdccccccccccccccfbbf"})"},
      {"values.bin", "properties/Lines/properties/Strings", "[\"first line\", \"\", \"d\u00e9j\u00e0 vu\"]"},
      {"values.bin", "properties/Sub", R"({"class": "TFxSub", "properties": {"Size": 32768, "Face": "Arial"}})"},
      {"values.bin", "properties/Items/items",
       R"([{"class": "TFxItem", "properties": {"Text": "one", "Value": 1}},
           {"class": "TFxItem", "properties": {"Text": "", "Value": 128}}])"},
      {"values.bin", "properties/Blob", R"("000102ff4142")"},
      {"values.bin", "children",
       R"([{"class": "TFxChild", "name": "First", "properties": {"Name": "First", "Tag": 0, "Value": 10}},
           {"class": "TFxChild", "name": "Second", "properties": {"Name": "Second", "Tag": 0, "Value": -300},
            "children": [{"class": "TFxChild", "name": "Inner",
                          "properties": {"Name": "Inner", "Tag": 0, "Value": 70000}}]}])"},
      // Left out of the stream: the declared defaults.
      {"defaults.bin", "properties/FlagDef", "true"},
      {"defaults.bin", "properties/ColourDef", R"({"ordinal": 1, "name": "fcGreen"})"},
      {"defaults.bin", "properties/ColoursDef", R"(["fcRed"])"},
      // An empty string list: no lines in the stream, an empty list of them here.
      {"defaults.bin", "properties/Lines/properties", R"({"Strings": []})"},
      {"defaults.bin", "properties/Items/items", "[]"},
      {"defaults.bin", "properties/Blob", "null"},
      {"defaults.bin", "children", "null"},
      // Values JSON has no number for; a defined property that is not binary as the
      // value the writer writes for it.
      {"wide.bin", "properties/Dbl", R"("Infinity")"},
      {"wide.bin", "properties/Ext/value", R"("NaN")"},
      {"infinite.bin", "properties/Ext", R"({"value": "-Infinity", "bytes": "0000000000000080ffff"})"},
      {"wide.bin", "properties/Wide",
       R"("120b0000004101f30064007a012000ac2035002000270078002700")"},
      {"long.bin", "properties/U32", "2147483648"},
      {"long.bin", "properties/Dbl", "1e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.path);
    const QByteArray text = PropertyDumpJson(ReadRootComponents(fixture(c.fixture)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    const QJsonValue expected = json(c.expected);
    // Catches a mistyped expectation in the table before it is compared with anything.
    ASSERT_FALSE(expected.isUndefined()) << c.expected;
    const QJsonValue found = at(document.array().at(0), QString::fromLatin1(c.path));
    // Undefined is turned into null, so a row expecting null also matches a key that the dump
    // leaves out.
    EXPECT_EQ(found.isUndefined() ? QJsonValue() : found, expected)
        << QJsonDocument(QJsonArray{found}).toJson().constData();
  }
}

// Properties come in table order, base class first, then the class's own defined
// ones; JSON readers that keep order show them so.
TEST_F(FpcFixtures, PropertyDumpKeepsTableOrder) {
  const QByteArray text = PropertyDumpJson(ReadRootComponents(fixture("values.bin")));
  qsizetype last = -1;
  for (const char* name : {"Name", "Tag", "I8", "U8", "I16", "U16", "I32", "U32", "I64", "Flag", "FlagDef",
                           "Colour", "ColourDef", "Colours", "ColoursDef", "Text", "Dbl", "Ext", "Lines",
                           "Sub", "Items", "Blob", "children"}) {
    // The search runs on the raw text because QJsonObject does not keep key order. The quotes and
    // colon stop Colour from matching ColourDef. Each search finds the first occurrence, which for
    // Name and Tag is the root's, ahead of the children's. A missing name gives -1 and fails.
    const qsizetype here = text.indexOf(QByteArray("\"") + name + "\":");
    EXPECT_GT(here, last) << name;
    last = here;
  }
}

// Several root streams one after another are several objects, each written back as
// it came; anything after the last that is not a root stream is refused.
TEST_F(FpcFixtures, SeveralRootStreamsAndWhatFollowsThem) {
  const QByteArray two = fixture("values.bin") + fixture("defaults.bin");
  const auto objects = ReadRootComponents(two);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(RootComponentsToBytes(objects).toHex(' '), two.toHex(' '));
  const QJsonArray dumped = QJsonDocument::fromJson(PropertyDumpJson(objects)).array();
  ASSERT_EQ(dumped.size(), 2);
  // The first object has FlagDef false, so true here shows that nothing carried over from it.
  EXPECT_EQ(at(dumped.at(1), "properties/FlagDef"), QJsonValue(true));

  // A lone zero byte, a signature cut one byte short, and a whole stream without its first four
  // bytes. The explicit length 1 keeps the zero byte; without it the tail would be empty and
  // nothing would be refused.
  for (const QByteArray& tail : {QByteArray("\0", 1), QByteArray("TPF"), fixture("values.bin").mid(4)}) {
    SCOPED_TRACE(tail.left(8).toHex().toStdString());
    EXPECT_THROW(ReadRootComponents(fixture("defaults.bin") + tail), EReadError);
  }
  // Empty input is an error too, not an empty list of objects.
  EXPECT_THROW(ReadRootComponents(QByteArray()), EReadError);
}
