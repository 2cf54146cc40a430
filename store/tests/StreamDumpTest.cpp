// The property dump of an object read back from its stream: each kind of value as the
// JSON the dump's readers rely on.

#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"
#include "store/StreamDump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Takes the object through the whole path: written to bytes, read back, dumped and parsed. The
// dump is an array with one entry for each root object, and the first entry's properties are
// returned.
QJsonObject dumpedProperties(const TKinds& kinds) {
  const QByteArray text = PropertyDumpJson(ReadRootComponents(ComponentToBytes(kinds)));
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
  return document.array().at(0).toObject().value("properties").toObject();
}

}  // namespace

TEST(StreamDump, ValuesOfEachKind) {
  // The stream holds the class by name, so the classes have to be registered before anything is
  // read back.
  RegisterTestClasses();
  struct Case {
    const char* name;
    std::function<void(TKinds&)> set;
    const char* property;
    const char* expected;  // JSON
  };
  // Currency holds ten-thousandths, so 123456 is 12.3456. Dates count days from 30 December 1899
  // with the time as a fraction: .375 is 09:00. For negative values the fraction still runs
  // forward, so -1.25 is day -1 at 06:00. The text is rounded to the millisecond, which takes a
  // moment before midnight into the next day while "days" keeps the exact value. NaN is written as
  // a string because JSON has no such number.
  const Case cases[] = {
      {"currency exact to the ten-thousandth", [](TKinds& k) { k.Money = Currency{123456}; }, "Money", "12.3456"},
      {"currency below one", [](TKinds& k) { k.Money = Currency{-5}; }, "Money", "-0.0005"},
      {"currency whole", [](TKinds& k) { k.Money = Currency{50000}; }, "Money", "5"},
      {"currency lowest", [](TKinds& k) { k.Money = Currency{std::numeric_limits<int64_t>::min()}; }, "Money",
       "-922337203685477.5808"},
      {"date and time", [](TKinds& k) { k.When = 45352.375; }, "When",
       R"({"days": 45352.375, "text": "2024-03-01T09:00:00.000"})"},
      {"date before day zero", [](TKinds& k) { k.When = -1.25; }, "When",
       R"({"days": -1.25, "text": "1899-12-29T06:00:00.000"})"},
      {"date a moment before midnight", [](TKinds& k) { k.When = 45352.0 - 1e-9; }, "When",
       R"({"days": 45351.999999999, "text": "2024-03-01T00:00:00.000"})"},
      {"date zero", [](TKinds&) {}, "When", R"({"days": 0, "text": "1899-12-30T00:00:00.000"})"},
      {"date beyond the calendar", [](TKinds& k) { k.When = 1e10; }, "When", R"({"days": 1e10, "text": null})"},
      {"date NaN", [](TKinds& k) { k.When = std::numeric_limits<double>::quiet_NaN(); }, "When",
       R"({"days": "NaN", "text": null})"},
      {"single, shortest text", [](TKinds& k) { k.Single = 0.1f; }, "Single", "0.1"},
      {"raw text from Windows-1252", [](TKinds& k) { k.Raw = "\x80 \xe9"; }, "Raw", "\"\u20ac \u00e9\""},
      {"text with control characters", [](TKinds& k) { k.Text = QStringLiteral("a\tb\x01"); }, "Text",
       R"("a\tb\u0001")"},
      {"not stored: listed all the same", [](TKinds&) {}, "Hidden", "0"},
      {"enumeration", [](TKinds& k) { k.Colour = tcBlue; }, "Colour", R"({"ordinal": 2, "name": "tcBlue"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKinds kinds;
    c.set(kinds);
    // The expected value is wrapped in an array because a bare number or string is not parsed as a
    // document.
    const QJsonValue expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().at(0);
    // Guards against a mistyped expectation: it would be undefined, and so would a property
    // missing from the dump, and the two would compare equal.
    ASSERT_FALSE(expected.isUndefined()) << c.expected;
    const QJsonValue found = dumpedProperties(kinds).value(QLatin1String(c.property));
    EXPECT_EQ(found, expected) << QJsonDocument(QJsonArray{found}).toJson(QJsonDocument::Compact).constData();
  }
}

// Exact digits survive in the text itself, beyond what a double holds.
TEST(StreamDump, LargeIntegersAndMoneyKeepTheirDigits) {
  RegisterTestClasses();
  TKinds kinds;
  kinds.I64 = std::numeric_limits<int64_t>::max();
  kinds.Money = Currency{std::numeric_limits<int64_t>::max()};
  const QByteArray text = PropertyDumpJson(ReadRootComponents(ComponentToBytes(kinds)));
  // The raw text is searched because parsing into a double would round the last digits. The comma
  // in the pattern makes sure that the number ends there and has no further digits.
  EXPECT_TRUE(text.contains("\"I64\": 9223372036854775807,")) << text.constData();
  EXPECT_TRUE(text.contains("\"Money\": 922337203685477.5807,")) << text.constData();
}

// A stream that names a class by its alias is dumped and written back under the
// class's own name.
TEST(StreamDump, AnAliasReadsAsItsClass) {
  RegisterTestClasses();
  // The alias must be known before the altered stream is read, since the reader finds the class by
  // the name in the bytes.
  RegisterClassAlias(TKinds::StaticClass(), "TKindsOfOld");
  TKinds kinds;
  kinds.I32 = 12;
  const QByteArray own = ComponentToBytes(kinds);
  QByteArray aliased = own;
  // Four bytes in stands the class name with its length in front: 7 bytes for "TKinds", one for
  // the length and six letters. The new name has 11 letters, hence the length byte 0x0b.
  aliased.replace(4, 7, QByteArray("\x0bTKindsOfOld"));
  const auto objects = ReadRootComponents(aliased);
  // Compared as spaced hex so that a failure shows which bytes differ.
  EXPECT_EQ(RootComponentsToBytes(objects).toHex(' '), own.toHex(' '));
  const QJsonObject dumped = QJsonDocument::fromJson(PropertyDumpJson(objects)).array().at(0).toObject();
  EXPECT_EQ(dumped.value("class").toString(), QStringLiteral("TKinds"));
  EXPECT_EQ(dumped.value("properties").toObject().value("I32"), QJsonValue(12));
}
