// The counters record: fixed ID, the five counters and the "Counters" block.

#include "store/testsupport/StreamBytes.h"
#include "store/testsupport/TestClasses.h"

#include "platform/testsupport/TestSupport.h"
#include "store/CountersUnit.h"
#include "store/JsonSerialization.h"

#include <gtest/gtest.h>

namespace {

class Counters : public ::testing::Test {
protected:
  void SetUp() override { RegisterTestClasses(); }
};

// The "Counters" block holds the byte count of the counters, then the counters.
QByteArray countersStream(const QByteArray& block) {
  return StreamBytes().sig().str("TCounters").str("")
      .str("ID").hex("04 FB FF FF 7F").int8("Revision", 1)
      .str("Counters").u8(10).i32(static_cast<int32_t>(block.size())).raw(block)
      .end().end();
}

QByteArray ints(std::initializer_list<int32_t> values) {
  StreamBytes b;
  for (int32_t v : values) b.i32(v);
  return b;
}

// A block whose length tells the truth about the counters that follow.
QByteArray block(std::initializer_list<int32_t> counters) {
  const QByteArray values = ints(counters);
  return StreamBytes().i32(static_cast<int32_t>(values.size())).raw(values);
}

}  // namespace

TEST_F(Counters, NewRecordSavesAndReadsBack) {
  auto c = std::make_shared<TCounters>();
  EXPECT_EQ(c->GetID(), 0x7FFFFFFB);
  c->IncRevision();
  for (int t = 0; t < 5; ++t) EXPECT_EQ(c->GetValue(static_cast<TCounterType>(t)), 0);
  const QByteArray expected = countersStream(ints({20, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c->SaveToBytes().toHex(' '), expected.toHex(' '));

  c->SetValue(ctEdiRef, 41);
  EXPECT_EQ(c->NextValue(ctEdiRef), 42);
  c->SetValue(ctPatientDetailsRequestRef, -5);
  auto back = std::dynamic_pointer_cast<TCounters>(DataObjectFromBytes(c->SaveToBytes()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetID(), TCounters::FixedID);
  EXPECT_EQ(back->GetValue(ctEdiRef), 42);
  EXPECT_EQ(back->GetValue(ctPatientDetailsRequestRef), -5);

  // A reset copy still names the one counters record.
  back->Reset();
  EXPECT_EQ(back->GetID(), TCounters::FixedID);
  EXPECT_EQ(back->GetRevision(), 0);
}

TEST_F(Counters, RaiseCounterOnlyRaises) {
  TCounters c;
  c.SetValue(ctPatient, 120);
  EXPECT_FALSE(c.RaiseCounter(ctPatient, 100));
  EXPECT_EQ(c.GetValue(ctPatient), 120);
  EXPECT_FALSE(c.RaiseCounter(ctPatient, 120));
  c.SetValue(ctPatient, 80);
  EXPECT_TRUE(c.RaiseCounter(ctPatient, 100));
  EXPECT_EQ(c.GetValue(ctPatient), 100);
  // The next value after the largest int32 wraps as the stored int32 does.
  c.SetValue(ctEdiFileNumber, INT32_MAX);
  EXPECT_EQ(c.NextValue(ctEdiFileNumber), INT32_MIN);
}

TEST_F(Counters, ShortAndLongBlocks) {
  // 12 bytes: the first three counters; the others keep their values (0).
  auto shortOne = std::dynamic_pointer_cast<TCounters>(DataObjectFromBytes(countersStream(block({1, 2, 3}))));
  ASSERT_TRUE(shortOne);
  EXPECT_EQ(shortOne->GetValue(ctPatient), 1);
  EXPECT_EQ(shortOne->GetValue(ctEdiFileNumber), 3);
  EXPECT_EQ(shortOne->GetValue(ctEdiTransmissionSerialNo), 0);
  EXPECT_EQ(shortOne->GetValue(ctPatientDetailsRequestRef), 0);

  // 28 bytes: all five, and reading goes on after all 28 (the next property).
  QByteArray longStream = countersStream(block({1, 2, 3, 4, 5, 6, 7}));
  longStream.insert(longStream.size() - 2, StreamBytes().str("Tag").hex("02 09").bytes());
  auto longOne = std::dynamic_pointer_cast<TCounters>(DataObjectFromBytes(longStream));
  ASSERT_TRUE(longOne);
  EXPECT_EQ(longOne->GetValue(ctPatientDetailsRequestRef), 5);
  EXPECT_EQ(longOne->GetTag(), 9);
  TReader reader(longStream);
  reader.ReadRootComponent();
  EXPECT_EQ(reader.Position(), longStream.size());
}

// A length that cannot be true would leave the counters at 0 and hand the practice's
// numbers out a second time: the record is not read.
TEST_F(Counters, DamagedLengthsAreReadErrors) {
  struct Case {
    const char* what;
    QByteArray block;
    const char* message;
  };
  const Case cases[] = {
      {"negative", ints({-1, 7, 7, 7, 7, 7}),
       "Error reading TCounters.Counters at offset 48: Invalid length -1 in a block of 24 bytes"},
      {"past the block", ints({24, 7, 7, 7, 7, 7}),
       "Error reading TCounters.Counters at offset 48: Invalid length 24 in a block of 24 bytes"},
      {"no length", QByteArray("\x14\x00", 2),
       "Error reading TCounters.Counters at offset 48: A block of 2 bytes holds no length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DataObjectFromBytes(countersStream(c.block));
      ADD_FAILURE() << "read without error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.message().toStdString(), c.message);
    }
  }
}

TEST_F(Counters, CounterTypeOutsideTheFiveRaises) {
  TCounters c;
  const auto bad = static_cast<TCounterType>(5);
  EXPECT_THROW(c.GetValue(bad), ERangeError);
  EXPECT_THROW(c.SetValue(bad, 1), ERangeError);
  EXPECT_THROW(c.NextValue(static_cast<TCounterType>(200)), ERangeError);
  EXPECT_THROW(c.RaiseCounter(bad, 1), ERangeError);
}

// The support desk's JSON of the record: a component's members; the numbers are in
// the binary block, which has no JSON form.
TEST_F(Counters, JsonIsTheComponentForm) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  TCounters c;
  c.IncRevision();
  c.SetValue(ctPatient, 12);
  EXPECT_EQ(testsupport::pythonJson(factory->GetSerializer(c)->Serialize(c, *factory).dump()),
            "{\"ID\": 2147483643, \"Revision\": 1}");
}
