// Damaged and hostile streams: each raises a clear error and hands back nothing.
// Run under the sanitizers (scripts/test) to show that nothing leaks or crashes.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "store/CountersUnit.h"
#include "store/PersistentList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// A class with two properties of its own whose read routines refuse a negative number.
class TTestChecked : public TComponent {
  ARVALE_CLASS(TTestChecked, TComponent)
public:
  // Both properties get a read routine, a null write routine and false as the last argument. The
  // values are checked and then dropped, so the object keeps no state of its own.
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // Shared by both read routines. It knows only the number; the class, property and offset seen
    // in the final message are added outside it, by the reading code.
    const auto check = [](int64_t v) {
      if (v < 0) throw EPropertyDataError(QStringLiteral("Negative number %1").arg(v));
    };
    filer.DefineProperty(
        "Number", [check](TReader& r) { check(r.ReadInteger()); }, nullptr, false);
    // Only the first byte is tested. The cast makes it signed, so FF counts as -1, and an empty
    // block counts as 0 because b[0] must not be touched then.
    filer.DefineBinaryProperty(
        "Block", [check](QByteArrayView b) { check(b.isEmpty() ? 0 : static_cast<int8_t>(b[0])); },
        nullptr, false);
  }
};

ARVALE_DEFINE_CLASS(TTestChecked)

namespace {

class BadStream : public ::testing::Test {
protected:
  // The reader looks classes up by the name in the stream, so they must be registered before a
  // load. Otherwise a test would meet EClassNotFound instead of the error it is about.
  void SetUp() override { RegisterTestClasses(); }
};

// A stream with every kind of value, children, a collection, a list and a binary
// property.
QByteArray richStream() {
  auto k = std::make_shared<TKinds>();
  k->SetID(1234567);
  k->I64 = int64_t{1} << 50;
  k->Text = QStringLiteral(u"Łódź");
  k->Raw = "raw";
  k->Single = 1.5f;
  k->Dbl = 2.5;
  k->Ext = 3.5L;
  k->When = 45000.5;
  k->Money = Currency{1};
  k->Colours = TTestColours{tcGreen};
  k->Lines.Add("line");
  k->Sub.Face = "Face";
  static_cast<TTestItem*>(k->Items.Add())->Text = "item";
  // Ownership gives the nesting: k owns child and child owns counters, so the stream holds
  // components three levels deep. TCounters brings the binary property.
  auto child = std::make_shared<TTestChild>();
  child->ChangeOwner(k.get());
  auto counters = std::make_shared<TCounters>();
  counters->ChangeOwner(child.get());
  return k->SaveToBytes();
}

// Turns the outcome of a load into text that can be compared with one string. EClassNotFound is
// caught first and gets a prefix, so the expected text also tells which type was thrown. An
// exception of another type passes through and fails the test.
std::string readError(const QByteArray& bytes) {
  try {
    ComponentFromBytes(bytes);
  } catch (const EClassNotFound& e) {
    return "EClassNotFound: " + e.message().toStdString();
  } catch (const EReadError& e) {
    return e.message().toStdString();
  }
  return "no error";
}

}  // namespace

TEST_F(BadStream, CutAtEveryOffsetRaises) {
  const QByteArray full = richStream();
  // The whole stream must load first; if it did not, an error at each cut would prove nothing
  // about the cuts.
  ASSERT_NE(ComponentFromBytes(full), nullptr);
  // Starts with the empty stream and stops one byte short of the full one, which is valid.
  for (qsizetype n = 0; n < full.size(); ++n)
    EXPECT_THROW(ComponentFromBytes(full.left(n)), EReadError) << "cut at " << n;
}

TEST_F(BadStream, EveryByteFlippedNeverCrashes) {
  const QByteArray full = richStream();
  for (qsizetype i = 0; i < full.size(); ++i) {
    // The masks flip the lowest bit, the top bit and all eight bits of one byte. Small changes
    // reach neighbouring type codes and lengths, the top bit turns lengths and numbers large or
    // negative.
    for (unsigned char x : {0x01, 0x80, 0xFF}) {
      QByteArray bad = full;
      bad[i] = static_cast<char>(bad[i] ^ x);
      try {
        // The result is not checked, because some flips only alter a value and still leave a
        // readable stream. What may not happen is a crash or an exception outside the Exception
        // family.
        ComponentFromBytes(bad);
      } catch (const Exception&) {
      }
    }
  }
}

TEST_F(BadStream, ErrorsNameTheClassPropertyAndOffset) {
  // These 17 bytes begin most cases: 4 for the signature, 1 + 11 for the class name and 1 for the
  // empty object name. Builder calls change the object they are made on, so each case extends its
  // own copy.
  const StreamBytes head = StreamBytes().sig().str("TTestRecord").str("");
  struct Case {
    const char* what;
    QByteArray bytes;
    std::string message;
  };
  // Offsets can be worked out from the parts. A property name starts at 17 after head; "Count"
  // takes 1 + 5 bytes, so its type code is at 23. A bad length is reported one byte after the type
  // code, as for "Name": code at 22, length at 23. In the child list case, the T of "TPF0" at 16
  // is taken as a name length of 84, and the read fails at 17. The overlong component name is
  // reported at 279, just past the end mark of the property list at 278.
  const Case cases[] = {
      {"bad signature", StreamBytes().raw("TPF1").str("TTestRecord").str("").end().end(),
       "Error reading at offset 0: Invalid stream format"},
      {"unknown class", StreamBytes().sig().str("TNoSuch").str("").end().end(),
       "EClassNotFound: Class TNoSuch not found"},
      {"unknown property", StreamBytes(head).int8("Nosuch", 1).end().end(),
       "Error reading TTestRecord.Nosuch at offset 17: Property Nosuch does not exist"},
      // A name read from the stream is named exactly, whatever it holds.
      {"property name holding a place marker", StreamBytes(head).int8("No%1such%2", 1).end().end(),
       "Error reading TTestRecord.No%1such%2 at offset 17: Property No%1such%2 does not exist"},
      {"class name holding a place marker", StreamBytes().sig().str("T%1%2").str("").end().end(),
       "EClassNotFound: Class T%1%2 not found"},
      {"unknown value code", StreamBytes(head).str("Count").u8(22).end().end(),
       "Error reading TTestRecord.Count at offset 23: Unknown value type 22"},
      {"text into an integer", StreamBytes(head).str("Count").hex("06 01 41").end().end(),
       "Error reading TTestRecord.Count at offset 23: Invalid property value"},
      {"integer into text", StreamBytes(head).str("Name").hex("02 01").end().end(),
       "Error reading TTestRecord.Name at offset 22: Invalid property value"},
      {"unknown enumeration name", StreamBytes(head).str("Status").hex("07 04").raw("tsXX").end().end(),
       "Error reading TTestRecord.Status at offset 24: Invalid property value tsXX (not a TTestStatus)"},
      {"enumeration ordinal out of range", StreamBytes(head).str("Status").hex("02 03").end().end(),
       "Error reading TTestRecord.Status at offset 24: Invalid property value 3 (not a TTestStatus)"},
      {"integer out of the property's range", StreamBytes().sig().str("TKinds").str("").str("I8").hex("03 80 00").end().end(),
       "Error reading TKinds.I8 at offset 15: Value 128 out of range for Int8"},
      {"text length past the end", StreamBytes(head).str("Name").hex("0C 10 00 00 00 41").end().end(),
       "Error reading TTestRecord.Name at offset 23: Invalid length 16"},
      {"negative text length", StreamBytes(head).str("Name").hex("0C FF FF FF FF").end().end(),
       "Error reading TTestRecord.Name at offset 23: Invalid length -1"},
      {"wide text length past the end", StreamBytes(head).str("Name").hex("12 00 00 00 40 41 00").end().end(),
       "Error reading TTestRecord.Name at offset 23: Invalid length 1073741824"},
      {"unknown set member", StreamBytes().sig().str("TKinds").str("").str("Colours").hex("0B").str("tcPink").str("").end().end(),
       "Error reading TKinds.Colours at offset 20: Invalid property value tcPink (not a TTestColour)"},
      {"binary length past the end", StreamBytes().sig().str("TCounters").str("").str("Counters").hex("0A 00 01 00 00 00").end().end(),
       "Error reading TCounters.Counters at offset 25: Invalid length 256"},
      {"negative binary length", StreamBytes().sig().str("TCounters").str("").str("Counters").hex("0A FF FF FF FF").end().end(),
       "Error reading TCounters.Counters at offset 25: Invalid length -1"},
      {"wrong value for a binary property", StreamBytes().sig().str("TCounters").str("").str("Counters").hex("02 00").end().end(),
       "Error reading TCounters.Counters at offset 24: Invalid property value"},
      {"garbage in the child list", StreamBytes().sig().str("TCounters").str("").end().raw("TPF0").end(),
       "Error reading TCounters at offset 17: Stream read error"},
      {"error inside a collection item", StreamBytes().sig().str("TKinds").str("").str("Items").hex("0E 01").int8("Nope", 1).end().end().end().end(),
       "Error reading TTestItem.Nope at offset 20: Property Nope does not exist"},
      {"component name too long to write back", StreamBytes().sig().str("TKinds").str("").str("Name").hex("0C 00 01 00 00").raw(QByteArray(256, 'A')).end().end(),
       "Error reading TKinds.Name at offset 279: Component name longer than 255 characters"},
      {"error inside a child", StreamBytes(head).end().str("TTestChild").str("c").str("Value").hex("06 00").end().end().end(),
       "Error reading TTestChild.Value at offset 37: Invalid property value"},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output. The check below is non-fatal, so the remaining cases
    // still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readError(c.bytes), c.message);
  }
}

// What a class's own read routine refuses is reported where its value starts.
TEST_F(BadStream, ErrorsOfAClassesOwnPropertiesSayWhere) {
  // Registered only for this test, and taken out again at its end so that the registry is as
  // before for the tests that follow. The checks between are non-fatal, so a failed one does not
  // skip the removal.
  RegisterClass(TTestChecked::StaticClass());
  const StreamBytes head = StreamBytes().sig().str("TTestChecked").str("");
  EXPECT_EQ(readError(StreamBytes(head).str("Number").hex("02 05").end().end()), "no error");
  // The head is 4 + 13 + 1 = 18 bytes and "Number" takes 7, so the value begins at 25. FE is -2 as
  // a signed byte.
  EXPECT_EQ(readError(StreamBytes(head).str("Number").hex("02 FE").end().end()),
            "Error reading TTestChecked.Number at offset 25: Negative number -2");
  // For a binary value the offset is that of its data: type code at 24, four length bytes from 25,
  // first data byte at 29.
  EXPECT_EQ(readError(StreamBytes(head).str("Block").hex("0A 01 00 00 00 FF").end().end()),
            "Error reading TTestChecked.Block at offset 29: Negative number -1");
  UnRegisterClass(TTestChecked::StaticClass());
}

TEST_F(BadStream, ClassesThatAreNotComponentsAreRefused) {
  // The class has to be registered, or the load would stop at the name lookup and not reach the
  // component check.
  RegisterClass(TTestItem::StaticClass());
  EXPECT_EQ(readError(StreamBytes().sig().str("TTestItem").str("").end().end()),
            "Error reading TTestItem at offset 15: Class TTestItem is not a component");
  UnRegisterClass(TTestItem::StaticClass());
}

TEST_F(BadStream, NestingDeeperThanTheBoundIsRefused) {
  // Children inside children.
  auto nested = [](int depth) {
    StreamBytes b;
    b.sig();
    // Opens one level: class name, empty object name and the end of the property list. The child
    // list stays open, so the next round lands inside it.
    for (int i = 0; i < depth; ++i) b.str("TTestChild").str("").end();
    // Closes the child lists, one end mark for each level opened.
    for (int i = 0; i < depth; ++i) b.end();
    return b.bytes();
  };
  // The bound itself is still allowed; one level more is refused. The 64 in the expected text is
  // written out here and does not follow kMaxStreamDepth by itself.
  EXPECT_NO_THROW(ComponentFromBytes(nested(kMaxStreamDepth)));
  EXPECT_THAT(readError(nested(kMaxStreamDepth + 1)),
              ::testing::HasSubstr("Components nest deeper than 64 levels"));

  // Persistent lists inside persistent lists.
  StreamBytes lists;
  lists.sig();
  // Runs to kMaxStreamDepth inclusive, one level too many. The lists are never closed, so the
  // depth check has to stop the reader before it runs out of bytes.
  for (int i = 0; i <= kMaxStreamDepth; ++i) lists.str("TPersistentList").str("").str("Data").u8(1);
  EXPECT_THAT(readError(lists.bytes()), ::testing::HasSubstr("nest deeper"));
}
