// The debug log's object dump, over the property tables.

#include "store/testsupport/TestClasses.h"

#include "platform/CSIntf.h"
#include "store/CSObjectDump.h"

#include <gtest/gtest.h>

namespace {

// Kind starts at -1, so a test can tell that no message came. Details stays empty when the message
// carries none.
struct Captured {
  int kind = -1;
  QString text, source;
  QStringList details;
};

// A client whose messages are taken by its handler, never sent.
Captured logObject(const QString& text, const TPersistent* object) {
  Captured c;
  TCodeSite site;
  // The handler fills c by reference, so the message has to be delivered before LogObject returns.
  site.SetOnSendMsg([&c](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
    c.kind = data.MsgType;
    c.text = data.Msg;
    c.source = data.Source;
    // The list is copied, as data is only at hand during the call.
    if (data.Details) c.details = *data.Details;
    handled = true;
  });
  site.LogObject(text, object);
  return c;
}

}  // namespace

TEST(CSObjectDump, OneLinePerPublishedProperty) {
  TKinds k;
  k.SetName("K");
  k.SetID(7);
  k.I8 = -3;
  k.I64 = 5;
  k.Colour = tcBlue;
  k.Colours = TTestColours{tcRed, tcBlue};
  k.Text = "it";
  k.Dbl = 2.5;
  k.When = 45352.375;  // 1 March 2024 09:00
  k.Money = Currency{12345};
  k.Sub.Size = 9;
  // Values still at their defaults are listed too, unlike in the component stream.
  const QStringList lines = ObjectPropertyDump(k);
  // The comparison covers order as well as content. A set gives a header and one indented line per
  // possible member, and Sub lists its own properties indented. Text is quoted unless empty, and
  // 12345 ticks of Currency print as 1.2345.
  const QStringList expected = {
      "Name='K'", "Tag=0", "ID=7", "Revision=0", "I8=-3", "U8=0", "I16=0", "U16=0", "I32=0", "U32=0",
      "I64=<<Not Implemented Yet>>", "Flag=False", "FlagDef=True", "Colour=tcBlue", "ColourDef=tcGreen",
      "Colours=[TTestColours]", "  tcRed=True", "  tcGreen=False", "  tcBlue=True",
      "ColoursDef=[TTestColours]", "  tcRed=True", "  tcGreen=False", "  tcBlue=False",
      "Text='it'", "Raw=", "Single=0", "Dbl=2.5", "Ext=0", "When=01/03/2024 09:00:00", "Money=1.2345",
      "Hidden=0", "Limit=7", "Lines=(TStringList)", "Sub=(TTestSub)", "  Size=9", "  Face=",
      "Items=(TCollection)"};
  EXPECT_EQ(lines, expected);

  // The second argument replaces the date format. The match is on a whole line, so the time must
  // be gone too.
  EXPECT_TRUE(ObjectPropertyDump(k, "yyyy-mm-dd").contains("When=2024-03-01"));
}

TEST(CSObjectDump, LogObjectSendsKind4WithTheClassAsSource) {
  TTestChild child;
  child.Value = 4;
  const Captured c = logObject("child", &child);
  EXPECT_EQ(c.kind, csmObject);
  EXPECT_EQ(c.text, "child");
  EXPECT_EQ(c.source, "TTestChild");
  EXPECT_TRUE(c.details.contains("Value=4"));

  // A null object still produces one message, but of the error kind, with the caller's text in
  // front.
  const Captured nil = logObject("nothing", nullptr);
  EXPECT_EQ(nil.kind, csmError);
  EXPECT_EQ(nil.text, "nothing: Call to SendObject with nil object");
}

TEST(CSObjectDump, EnumNameWithoutPrefix) {
  EXPECT_EQ(EnumNameWithoutPrefix(tcGreen), "Green");
  // 9 is no member of the enumeration, so there is no name to shorten and the result is empty.
  EXPECT_EQ(EnumNameWithoutPrefix(static_cast<TTestColour>(9)), "");
}
