// Property keys over the property tables: key bytes per segment handler, ordering,
// definitions, value lists, and the entries they keep in a real B-tree.

#include "KeyTestClasses.h"
#include "store/testsupport/TestClasses.h"

#include "store/Keys.h"

#include <cmath>
#include <functional>
#include <limits>

namespace {

std::string hexOf(const uint8_t* bytes, int size) {
  return QByteArray(reinterpret_cast<const char*>(bytes), size).toHex(' ').toUpper().toStdString();
}

class PropertyKeyTest : public KeyFileTest {
protected:
  void SetUp() override { RegisterTestClasses(); }

  std::shared_ptr<TPropertyKey> key(const QString& definition, const TClassInfo& cls = TKinds::StaticClass()) {
    return std::make_shared<TPropertyKey>(file.tree, file.bindings, QStringLiteral("K%1").arg(++m_keys), cls,
                                          definition);
  }
  static std::string keyHex(const TPropertyKey& k, const TPersistent& object) {
    std::vector<uint8_t> bytes(static_cast<size_t>(k.GetSize()));
    k.ReadKey(object, bytes.data());
    return hexOf(bytes.data(), k.GetSize());
  }
  static std::string valuesHex(const TPropertyKey& k, const TConstArray& values) {
    std::vector<uint8_t> bytes(static_cast<size_t>(k.GetSize()), 0);
    k.EncodeValues(values, bytes.data());
    return hexOf(bytes.data(), k.GetSize());
  }
  static std::vector<int32_t> walk(TPropertyKey& k) {
    std::vector<int32_t> refs;
    for (int32_t r = k.First(); r != -1; r = k.Next()) refs.push_back(r);
    return refs;
  }

  int m_keys = 0;
};

using Refs = std::vector<int32_t>;

TEST_F(PropertyKeyTest, EachHandlerWritesItsSegmentBytes) {
  struct Case {
    const char* definition;
    std::function<void(TKinds&)> set;
    const char* bytes;
    TRawPropertyKind kind;
  } cases[] = {
      {"Text:8", [](TKinds& o) { o.Text = "Smithson-Jones"; }, "08 53 6D 69 74 68 73 6F 6E", rkString},
      {"Text:4", [](TKinds& o) { o.Text = "ab"; }, "02 61 62 00 00", rkString},
      // A character with no Windows-1252 form becomes the substitute byte; £ is A3.
      {"Text:3", [](TKinds& o) { o.Text = QString::fromUtf8("\xC5\x82\xC2\xA3x"); }, "03 3F A3 78", rkString},
      // Raw bytes are kept as they are, never through the code page.
      {"Raw:3", [](TKinds& o) { o.Raw = QByteArray("\x00\xFF\x80\x01", 4); }, "03 00 FF 80", rkString},
      // Nothing at all (a property never set) is an empty text.
      {"Raw:3", [](TKinds& o) { o.Raw = QByteArray(); }, "00 00 00 00", rkString},
      {"Text:2", [](TKinds& o) { o.Text = QString(); }, "00 00 00", rkString},
      {"I8", [](TKinds& o) { o.I8 = -2; }, "FE", rkShortInt},
      {"U8", [](TKinds& o) { o.U8 = 200; }, "C8", rkByte},
      {"Flag", [](TKinds& o) { o.Flag = true; }, "01", rkByte},
      {"Colour", [](TKinds& o) { o.Colour = tcBlue; }, "02", rkByte},
      {"Colours", [](TKinds& o) { o.Colours = TTestColours{tcRed, tcBlue}; }, "05", rkByte},
      {"I16", [](TKinds& o) { o.I16 = -2; }, "FE FF", rkSmallInt},
      {"U16", [](TKinds& o) { o.U16 = 0xBEEF; }, "EF BE", rkWord},
      {"I32", [](TKinds& o) { o.I32 = -2; }, "FE FF FF FF", rkLongint},
      {"U32", [](TKinds& o) { o.U32 = 0x89ABCDEF; }, "EF CD AB 89", rkLongint},
      {"Single", [](TKinds& o) { o.Single = 1.5f; }, "00 00 C0 3F", rkSingle},
      {"Dbl", [](TKinds& o) { o.Dbl = -1.5; }, "00 00 00 00 00 00 F8 BF", rkDouble},
      {"When", [](TKinds& o) { o.When = 2.0; }, "00 00 00 00 00 00 00 40", rkDouble},
      {"Ext", [](TKinds& o) { o.Ext = 1.0L; }, "00 00 00 00 00 00 00 80 FF 3F", rkExtended},
      {"Money", [](TKinds& o) { o.Money = Currency{12345}; }, "39 30 00 00 00 00 00 00", rkCurrency},
      {"I8, Text:2, U16", [](TKinds& o) { o.I8 = 1; o.Text = "xyz"; o.U16 = 3; }, "01 02 78 79 03 00", rkShortInt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    auto k = key(c.definition);
    TKinds object;
    c.set(object);
    EXPECT_EQ(keyHex(*k, object), c.bytes);
    EXPECT_EQ(k->GetSize(), static_cast<int>(std::string(c.bytes).size() + 1) / 3);
    EXPECT_EQ(k->GetSegment(0).GetRawKind(), c.kind);
  }
}

TEST_F(PropertyKeyTest, CompAndCurrencyRoundToNearestEven) {
  // No stored class publishes a comp; its handler serves value lists and raw data.
  const TPropInfo& prop = *TKinds::StaticClass().FindProperty("Ext");
  TCompHandler comp(prop);
  TCurrencyHandler money(*TKinds::StaticClass().FindProperty("Money"));
  struct Case {
    const TPropertyHandler& handler;
    TVarRec value;
    const char* bytes;
  } cases[] = {
      {comp, TVarRec(2.5L), "02 00 00 00 00 00 00 00"},
      {comp, TVarRec(3.5L), "04 00 00 00 00 00 00 00"},
      {comp, TVarRec(-2.5L), "FE FF FF FF FF FF FF FF"},
      {comp, TVarRec(2.6L), "03 00 00 00 00 00 00 00"},
      {money, TVarRec(1.5L), "98 3A 00 00 00 00 00 00"},                     // 15000
      {money, TVarRec(Currency{-7}), "F9 FF FF FF FF FF FF FF"},  // kept exactly
  };
  for (const Case& c : cases) {
    uint8_t segment[8] = {};
    c.handler.EncodeConstant(c.value, segment);
    EXPECT_EQ(hexOf(segment, 8), c.bytes) << static_cast<double>(c.value.Float);
  }
  uint8_t a[8] = {}, b[8] = {};
  comp.EncodeConstant(TVarRec(-1), a);
  comp.EncodeConstant(TVarRec(1), b);
  EXPECT_LT(comp.Compare(a, b), 0);
  EXPECT_EQ(comp.ValueToText(a), "-1");
  uint8_t m[8] = {};
  money.EncodeConstant(TVarRec(1.5L), m);
  EXPECT_EQ(money.ValueToText(m), "1.5");
  uint8_t nan[8] = {};
  EXPECT_THROW(comp.EncodeConstant(TVarRec(std::numeric_limits<long double>::quiet_NaN()), nan), Exception);
}


TEST_F(PropertyKeyTest, SegmentsOrderAsTheirValues) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct Case {
    const char* definition;
    TVarRec a, b;
    int sign;
  } cases[] = {
      {"I8", -1, 1, -1},
      {"U8", 200, 100, 1},  // unsigned bytes above 127 sort high
      {"I16", -300, 5, -1},
      {"U16", 40000, 100, 1},
      {"I32", -5, 3, -1},
      {"I32", 7, 7, 0},
      // 32-bit segments are ordered as signed, also for unsigned properties.
      {"U32", TVarRec::Tagged(vtExtended, 0, 4294967295.0L), 1, -1},
      {"Single", -1.5, 2.0, -1},
      {"Dbl", -1.5, 2.0, -1},
      {"When", 45000.75, 45000.5, 1},
      {"Ext", -1.0, 0.5, -1},
      {"Money", Currency{-1}, Currency{1}, -1},
      // NaN sorts after every number and equals itself, so the order stays total.
      {"Dbl", TVarRec(nan), 1e300, 1},
      {"Dbl", TVarRec(nan), TVarRec(nan), 0},
      {"Dbl", -0.0, 0.0, 0},
      {"Dbl", -1e300, -1e-300, -1},
      {"Single", TVarRec(nan), 1e30, 1},
      {"I16", -1, -2, 1},
      {"U16", 65535, 256, 1},
      {"I32", INT32_MIN, INT32_MAX, -1},
      // Texts: only a to z fold (to capitals); a prefix sorts first.
      {"Text", "smith", "SMITH", 0},
      {"Text", "Smith", "Smithson", -1},
      {"Text", "b", "A", 1},
      {"Text", "_", "a", 1},  // "_" (5F) sorts after "A" (41)
      {"Text", QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xC3\x89"), 1},  // é E9 and É C9 do not fold
      {"Text", "", "a", -1},
      {"Text:3", "abcX", "abcY", 0},  // cut to the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " " + valuesHex(*key(c.definition), {c.a}) + " vs " +
                 valuesHex(*key(c.definition), {c.b}));
    auto k = key(c.definition);
    std::vector<uint8_t> a(static_cast<size_t>(k->GetSize()), 0), b(a);
    k->EncodeValues({c.a}, a.data());
    k->EncodeValues({c.b}, b.data());
    const int r = k->Compare(a.data(), b.data());
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    const int back = k->Compare(b.data(), a.data());
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  // Segment by segment: the first difference decides.
  auto k = key("I8, Text");
  std::vector<uint8_t> a(static_cast<size_t>(k->GetSize()), 0), b(a);
  k->EncodeValues({1, "b"}, a.data());
  k->EncodeValues({2, "a"}, b.data());
  EXPECT_LT(k->Compare(a.data(), b.data()), 0);
}

TEST_F(PropertyKeyTest, DefinitionsAndTheirMessages) {
  struct Good {
    const char* definition;
    int segments;
    int size;
    const char* condition;
  } good[] = {
      {"StaffID, DateTime, Duration, IsNotCancelled?", 3, 11, "IsNotCancelled"},
      {"StaffID DateTime,Duration", 3, 11, nullptr},  // blanks separate too
      {"\"DateTime\" , \" StaffID : 8 \"", 2, 9, nullptr},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.definition);
    auto k = key(g.definition, TKeyAppointment::StaticClass());
    EXPECT_EQ(k->GetSegmentCount(), g.segments);
    EXPECT_EQ(k->GetSize(), g.size);
    EXPECT_EQ(k->GetCondition() ? k->GetCondition()->Name.toStdString() : "none", g.condition ? g.condition : "none");
  }
  {
    // As a list of items: each item whole, blanks and all.
    auto k = std::make_shared<TPropertyKey>(file.tree, file.bindings, "FromList", TKeyPatient::StaticClass(),
                                            QStringList{"Surname : 8", "Code"});
    EXPECT_EQ(k->GetSegmentCount(), 2);
    EXPECT_EQ(k->GetSize(), 13);
  }
  // Of several "?" items the first in the definition is the condition.
  EXPECT_EQ(key("Flag?, I8, FlagDef?")->GetCondition()->Name, "Flag");
  {
    auto k = key("Text:5", TKinds::StaticClass());
    EXPECT_EQ(dynamic_cast<TStringHandler&>(k->GetSegment(0)).GetWidth(), 5);
    EXPECT_EQ(key("Text")->GetSize(), 33);
    EXPECT_EQ(key("Text:0")->GetSize(), 33);
    EXPECT_EQ(key("Text:255")->GetSize(), 256);
  }

  struct Bad {
    const char* definition;
    const char* message;
  } bad[] = {
      {"Nope", "There is no published property TKinds.Nope"},
      {"I32, Text?", "TKinds.Text is not a boolean property"},
      {"I32, Nope?", "There is no published property TKinds.Nope"},
      {"I64", "No property handler registered for TKinds.I64"},
      {"Sub", "No property handler registered for TKinds.Sub"},
      {"Text:x", "'x' is not a valid integer value"},
      {"Text:", "'' is not a valid integer value"},
      {"Text:300", "Text segment Text is wider than 255 characters (300)"},
      {"Flag?", "A key on TKinds needs at least one key property"},
      {"I32,", "There is no published property TKinds."},
  };
  const int bindings = file.bindings->GetCount();
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.definition);
    try {
      key(b.definition);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), b.message);
    }
  }
  // A failed definition binds nothing.
  EXPECT_EQ(file.bindings->GetCount(), bindings);

  // A key whose stored binding has another size is refused by the bindings table.
  std::make_shared<TPropertyKey>(file.tree, file.bindings, "Same", TKinds::StaticClass(), "I32");
  EXPECT_THROW(std::make_shared<TPropertyKey>(file.tree, file.bindings, "Same", TKinds::StaticClass(), "I16"),
               EBTreeError);
}

TEST_F(PropertyKeyTest, ValueListsConvertEachTagForEachHandlerFamily) {
  struct Case {
    const char* definition;
    TVarRec value;
    const char* bytes;  // nullptr: expect the error
    const char* error;
  } cases[] = {
      // Text segments.
      {"Text:4", 42, "02 34 32 00 00", nullptr},
      {"Text:4", true, "01 31 00 00 00", nullptr},
      {"Text:4", 'x', "01 78 00 00 00", nullptr},
      {"Text:4", 2.5, "03 32 2E 35 00", nullptr},
      {"Text:4", "abcdef", "04 61 62 63 64", nullptr},
      {"Text:4", TVarRec::Tagged(vtString, 0, 0, "s"), "01 73 00 00 00", nullptr},
      {"Text:4", TVarRec::Tagged(vtPChar, 0, 0, "p"), "01 70 00 00 00", nullptr},
      {"Text:8", Currency{12345}, "05 A3 31 2E 32 33 00 00 00", nullptr},  // £1.23
      {"Text:4", QVariant(QStringLiteral("v")), "01 76 00 00 00", nullptr},
      // Ordinal segments.
      {"I32", 42, "2A 00 00 00", nullptr},
      {"I32", true, "01 00 00 00", nullptr},
      {"I32", 'A', "41 00 00 00", nullptr},
      {"I32", 2.9, "02 00 00 00", nullptr},
      {"I32", -2.9, "FE FF FF FF", nullptr},
      {"I32", "42", "2A 00 00 00", nullptr},
      {"I32", " -7", "F9 FF FF FF", nullptr},
      {"I32", Currency{129999}, "0C 00 00 00", nullptr},
      {"I32", QVariant(7), "07 00 00 00", nullptr},
      {"I32", "4x", nullptr, "'4x' is not a valid integer value"},
      {"I32", "99999999999", nullptr, "'99999999999' is not a valid integer value"},
      // A value beyond the segment's width keeps to the nearest value it holds, so
      // that a bound of -1 or MaxInt means that end of the range; cutting it to its
      // low bytes would select other rows (departure recorded in the project's
      // decisions, entry 36).
      {"U8", 300, "FF", nullptr},
      {"U8", -5, "00", nullptr},
      {"I8", -300, "80", nullptr},
      {"U16", 70000, "FF FF", nullptr},
      // Float segments.
      {"Dbl", 42, "00 00 00 00 00 00 45 40", nullptr},
      {"Dbl", '7', "00 00 00 00 00 00 1C 40", nullptr},
      {"Dbl", false, "00 00 00 00 00 00 00 00", nullptr},
      {"Dbl", "2.5", "00 00 00 00 00 00 04 40", nullptr},
      {"Dbl", Currency{25000}, "00 00 00 00 00 00 04 40", nullptr},
      {"Dbl", QVariant(2.5), "00 00 00 00 00 00 04 40", nullptr},
      {"Dbl", 'a', nullptr, "'a' is not a valid floating point value"},
      {"Dbl", "1,5", nullptr, "'1,5' is not a valid floating point value"},
      // Tags no key takes.
      {"I32", TVarRec::Tagged(vtObject, 0), nullptr, "Unhandled property type (7)"},
      {"Text", TVarRec::Int64(5), nullptr, "Unhandled property type (16)"},
      {"Dbl", QVariant(QDate(2024, 1, 1)), nullptr, "Unhandled property type (13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " tag " + std::to_string(c.value.VType));
    auto k = key(c.definition);
    if (c.bytes) {
      EXPECT_EQ(valuesHex(*k, {c.value}), c.bytes);
      continue;
    }
    try {
      valuesHex(*k, {c.value});
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }

  // An empty variant, and segments without a value, leave the buffer as it was.
  auto k = key("I8, I8, Text:2");
  std::vector<uint8_t> buffer = {9, 9, 2, 0x61, 0x62};
  k->EncodeValues({QVariant(), 1}, buffer.data());
  EXPECT_EQ(hexOf(buffer.data(), 5), "09 01 02 61 62");

  try {
    auto two = key("I8, I8");
    valuesHex(*two, {1, 2, 3});
    ADD_FAILURE() << "no error";
  } catch (const EKeyError& e) {
    EXPECT_EQ(e.message(), "Too many values (3>2)");
  }
  try {
    key("I8, I8")->GetSegment(2);
    ADD_FAILURE() << "no error";
  } catch (const EKeyError& e) {
    EXPECT_EQ(e.message(), "Index out of range (2 outside 0..1)");
  }
  EXPECT_THROW(key("I8")->GetSegment(-1), EKeyError);
}

TEST_F(PropertyKeyTest, ValueToTextJoinsTheSegments) {
  auto k = key("Code, Surname", TKeyPatient::StaticClass());
  std::vector<uint8_t> bytes(static_cast<size_t>(k->GetSize()));
  k->ReadKey(*keyPatient("Ann", 5), bytes.data());
  EXPECT_EQ(k->ValueToText(bytes.data()), "5, Ann");

  auto kinds = key("I8, U32, Dbl, Money, Flag");
  TKinds object;
  object.I8 = -3;
  object.U32 = 4000000000u;
  object.Dbl = 0.1;
  object.Money = Currency{15000};
  std::vector<uint8_t> b(static_cast<size_t>(kinds->GetSize()));
  kinds->ReadKey(object, b.data());
  EXPECT_EQ(kinds->ValueToText(b.data()), "-3, -294967296, 0.1, 1.5, 0");
}

// ---------------------------------------------------------------------------
// Entries in the tree

TEST_F(PropertyKeyTest, UpdateObjectFollowsTheConditionAndTheSegments) {
  auto k = key("StaffID, DateTime, IsNotCancelled?", TKeyAppointment::StaticClass());
  auto cancelled = keyAppointment(1, 100, 15, false);
  k->InsertObject(*cancelled, 7);
  EXPECT_EQ(walk(*k), Refs{}) << "an object whose condition is false has no entry";

  struct Step {
    const char* what;
    int staff;
    bool notCancelled;
    Refs entries;
    int32_t foundAtStaff;  // FindValues(staff, 100) of the new staff
  } steps[] = {
      {"condition false to true inserts", 1, true, {7}, 7},
      {"nothing changed", 1, true, {7}, 7},
      {"a segment changed moves the entry", 2, true, {7}, 7},
      {"condition true to false deletes", 2, false, {}, -1},
      {"false and a segment changed: still nothing", 3, false, {}, -1},
      {"back to true at the new place", 3, true, {7}, 7},
  };
  std::shared_ptr<TKeyAppointment> old = cancelled;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto next = keyAppointment(s.staff, 100, 15, s.notCancelled);
    k->UpdateObject(*old, *next, 7);
    EXPECT_EQ(walk(*k), s.entries);
    EXPECT_EQ(k->FindValues({s.staff, 100.0}, -1, false), s.foundAtStaff);
    if (s.staff > 1) {
      EXPECT_EQ(k->FindValues({s.staff - 1, 100.0}, -1, false), -1);
    }
    old = next;
  }
  // Another object's entries are untouched; a delete of an absent entry is ignored.
  k->InsertObject(*keyAppointment(3, 50, 15, true), 8);
  k->DeleteObject(*keyAppointment(9, 50, 15, true), 8);
  EXPECT_EQ(walk(*k), (Refs{8, 7}));
  k->DeleteObject(*old, 7);
  EXPECT_EQ(walk(*k), Refs{8});

  // An object of a class the key does not handle is refused before anything is read.
  EXPECT_TRUE(k->HandlesClass(TKeyAppointment::StaticClass()));
  EXPECT_FALSE(k->HandlesClass(TKeyPatient::StaticClass()));
  EXPECT_THROW(k->InsertObject(*keyPatient("X", 1), 9), EKeyError);
  EXPECT_THROW(k->UpdateObject(*old, *keyPatient("X", 1), 9), EKeyError);
  EXPECT_EQ(walk(*k), Refs{8});
}

TEST_F(PropertyKeyTest, RangesAreInclusiveOverDuplicates) {
  auto k = key("Code", TKeyPatient::StaticClass());
  const std::pair<int, int32_t> entries[] = {{10, 5}, {10, 3}, {9, 1}, {11, 2}, {10, 9}, {12, 4}};
  for (auto [code, ref] : entries) k->InsertObject(*keyPatient("", code), ref);

  struct Case {
    const char* what;
    TConstArray low, high;
    int32_t start;
    Refs refs;
  } cases[] = {
      {"equal values: every reference in ascending order", {10}, {10}, -1, {3, 5, 9}},
      {"both ends inclusive", {9}, {11}, -1, {1, 3, 5, 9, 2}},
      {"from a start reference", {10}, {10}, 5, {5, 9}},
      {"a start reference between two", {10}, {11}, 6, {9, 2}},
      {"nothing in between", {13}, {20}, -1, {}},
      {"high below low", {11}, {10}, -1, {}},
      {"no values at all: the zero key only", {}, {}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(k->ListRange(c.low, c.high, c.start, 0), c.refs);
  }
  EXPECT_EQ(k->ListEqual({10}, -1), (Refs{3, 5, 9}));
  EXPECT_EQ(k->FindValues({10}, -1, false), 3);
  EXPECT_EQ(k->FindValues({10}, 9, false), 9);
  EXPECT_EQ(k->FindValues({10}, 6, false), -1);
  EXPECT_EQ(k->FindValues({10}, 6, true), 9);
  uint8_t value[4];
  EXPECT_EQ(k->GetValue(value), 9);
  EXPECT_EQ(hexOf(value, 4), "0A 00 00 00");
}

TEST_F(PropertyKeyTest, UnspecifiedHighSegmentsKeepTheLowBytes) {
  auto k = key("StaffID, DateTime", TKeyAppointment::StaticClass());
  k->InsertObject(*keyAppointment(1, 0, 0, true), 10);
  k->InsertObject(*keyAppointment(1, 45000.5, 0, true), 11);
  k->InsertObject(*keyAppointment(2, 0, 0, true), 12);
  k->InsertObject(*keyAppointment(2, 45000.5, 0, true), 13);
  // A range over the first segment alone reaches only the entries whose second
  // segment is zero: the high bound keeps the low zeros.
  EXPECT_EQ(k->ListRange({1}, {1}, -1, 0), Refs{10});
  EXPECT_EQ(k->ListRange({1}, {2}, -1, 0), (Refs{10, 11, 12}));
  // With a high value for every segment that varies, the whole prefix.
  EXPECT_EQ(k->ListRange({1}, {1, 1e9}, -1, 0), (Refs{10, 11}));
  // A high value list that is too long fails before the cursor moves.
  EXPECT_THROW(k->ListRange({1}, {1, 2.0, 3}, -1, 0), EKeyError);
}

// An entry whose text changed only in case is rewritten, so that the key shows the
// text as stored (departure recorded in the project's decisions, entry 36).
TEST_F(PropertyKeyTest, UpdateObjectKeepsACaseOnlyChange) {
  auto k = key("Surname:8", TKeyPatient::StaticClass());
  auto before = keyPatient("smith", 1);
  auto after = keyPatient("Smith", 1);
  k->InsertObject(*before, 4);
  k->UpdateObject(*before, *after, 4);
  auto rows = k->RawRange({"a"}, {"z"}, -1, 0);
  ASSERT_EQ(rows->GetCount(), 1);
  EXPECT_EQ(dynamic_cast<TRawStringInfo&>(rows->PropertyByName("Surname")).GetValue(), "Smith");
}

TEST_F(PropertyKeyTest, TextKeysFindAnyCase) {
  auto k = key("Forename:1, Surname:8", TKeyPatient::StaticClass());
  k->InsertObject(*keyPatient("Smithson-Jones", 1, "Ann"), 1);
  k->InsertObject(*keyPatient("SMITH", 2, "anna"), 2);
  k->InsertObject(*keyPatient("Smith", 3, "Bob"), 3);
  EXPECT_EQ(k->ListEqual({"a", "smith"}, -1), Refs{2});
  EXPECT_EQ(k->ListEqual({"A", "SMITHSON"}, -1), Refs{1});
  EXPECT_EQ(k->ListRange({"a", "smith"}, {"a", "smithzzz"}, -1, 0), (Refs{2, 1}));
}

}  // namespace
