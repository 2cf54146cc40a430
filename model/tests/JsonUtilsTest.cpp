// The JSON texts the program writes to its peers: exact layouts, and python's json
// module reading them back.

#include "model/JsonUtils.h"

#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testsupport::pythonJson;

TEST(JsonUtils, ServiceRequestTextLayout) {
  // Indent 1: two blanks before the outer braces, four before each member line.
  EXPECT_EQ(TJsonUtils::ServiceRequestText(QStringLiteral("service"), QStringLiteral("pricing"),
                                           QStringLiteral("parameters"), QStringLiteral("{}"), 1),
            QStringLiteral("  {\r\n    \"service\":\"pricing\",\r\n    \"parameters\":{}\r\n  }\r\n"));
  // An empty value text is written as two double quotes.
  EXPECT_EQ(TJsonUtils::ServiceRequestText(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(), 0),
            QStringLiteral("{\r\n  \"a\":\"b\",\r\n  \"c\":\"\"\r\n}\r\n"));
  // No JSON value: null.
  EXPECT_EQ(TJsonUtils::ServiceRequestTextFromJson(QStringLiteral("service"), QStringLiteral("pricing"),
                                                   QStringLiteral("parameters"), TJsonValue(), 0),
            QStringLiteral("{\r\n  \"service\":\"pricing\",\r\n  \"parameters\":null\r\n}\r\n"));
  // A first value holding a quote still makes JSON.
  const QString quote = TJsonUtils::ServiceRequestText(QStringLiteral("k"), QStringLiteral("a\"b"),
                                                       QStringLiteral("v"), QStringLiteral("1"), 0);
  EXPECT_EQ(pythonJson(quote.toStdString()), R"({"k": "a\"b", "v": 1})");
}

TEST(JsonUtils, ReadableTextOfNestedValues) {
  TJsonValue value = TJsonValue::object();
  value["name"] = "Caf\u00e9 \u20ac";
  value["list"] = TJsonValue::array({1, TJsonValue::object({{"x", true}}), TJsonValue::array()});
  value["empty"] = TJsonValue::object();
  value["none"] = nullptr;
  const QString text = TJsonUtils::JsonToTextAt(value, 1);
  EXPECT_EQ(text, QStringLiteral("{\r\n"
                                 "    \"name\":\"Caf\\u00e9 \\u20ac\",\r\n"
                                 "    \"list\":[\r\n"
                                 "      1,\r\n"
                                 "      {\r\n"
                                 "        \"x\":true\r\n"
                                 "      },\r\n"
                                 "      []\r\n"
                                 "    ],\r\n"
                                 "    \"empty\":{},\r\n"
                                 "    \"none\":null\r\n"
                                 "  }"));
  EXPECT_EQ(pythonJson(text.toStdString()), pythonJson(value.dump()));
  EXPECT_EQ(TJsonUtils::JsonToText(TJsonValue()), QStringLiteral("null"));
  EXPECT_EQ(TJsonUtils::JsonToText(TJsonValue("a\"\n")), QStringLiteral("\"a\\\"\\n\""));
}

TEST(JsonUtils, ParseObjectRefusesWhatIsNoObject) {
  EXPECT_EQ(TJsonUtils::ParseObject(QStringLiteral("{\"a\":[1]}"))["a"][0], 1);
  EXPECT_THROW(TJsonUtils::ParseObject(QStringLiteral("[1]")), EInvalidCast);
  EXPECT_THROW(TJsonUtils::ParseObject(QStringLiteral("{\"a\":")), EConvertError);
  EXPECT_THROW(TJsonUtils::ParseObject(QString()), EConvertError);
}

// Texts from the network nest as deep as their sender likes; copying and writing a
// value recurse per level, so a deep one would overflow the stack.
TEST(JsonUtils, ParseObjectRefusesNestingBeyondItsLimit) {
  const auto nested = [](int levels) {
    return QStringLiteral("{\"a\":") + QString(levels - 1, u'[') + QString(levels - 1, u']') + u'}';
  };
  const TJsonValue deepest = TJsonUtils::ParseObject(nested(TJsonUtils::MaxDepth));
  EXPECT_EQ(TJsonUtils::ParseObject(TJsonUtils::JsonToText(deepest)), deepest);
  EXPECT_THROW(TJsonUtils::ParseObject(nested(TJsonUtils::MaxDepth + 1)), EConvertError);
  EXPECT_THROW(TJsonUtils::ParseObject(nested(200000)), EConvertError);
}

TEST(JsonUtils, ListsAndRequests) {
  const QStringList names{QStringLiteral("Scale 2024.nhf"), QStringLiteral("b")};
  const TJsonValue list = TJsonUtils::StringsToList(names);
  EXPECT_EQ(list.dump(), R"(["Scale 2024.nhf","b"])");
  EXPECT_EQ(TJsonUtils::ListToStrings(list), names);
  EXPECT_EQ(TJsonUtils::ChildToStrings(TJsonValue::array({"a", 2, nullptr})),
            (QStringList{QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("null")}));
  EXPECT_THROW(TJsonUtils::ChildToStrings(TJsonValue("a")), EInvalidCast);

  // The second name holds a blank: it alone is quoted.
  EXPECT_EQ(TJsonUtils::StringArrayToText({QStringLiteral("Alpha"), QStringLiteral("Beta Two")}),
            QStringLiteral("[Alpha,\"Beta Two\"]"));
  EXPECT_EQ(TJsonUtils::StringArrayToText({}), QStringLiteral("[]"));

  EXPECT_EQ(TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFileNames"), TJsonValue()).dump(),
            R"({"request":"GetFileNames","params":null})");
  EXPECT_EQ(TJsonUtils::FormatDate(46000.75), QStringLiteral("2025-12-09"));
}

}  // namespace
