// The transmission record: stored form (tsClosed left out), preparation, the result
// from the Division, and the index conditions of each status.

#include "model/claims/EdiTransmission.h"
#include "model/claims/tests/RecordsTestSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "store/JsonSerialization.h"

using namespace recordstest;
using testsupport::hex;

namespace {

// Checks the life of a transmission record: its stored bytes, its preparation, the answer to it,
// and the conditions derived from its status. Two hand-written streams fix the stored form in both
// directions, one with a status and one without. Tables of cases cover the statuses and the forms
// a path can take. Where a time matters, SetClock puts a constant in place of the real clock, so
// the results do not depend on when the tests run.
class EdiTransmissionTest : public ::testing::Test {
protected:
  // Reading finds the class by the name in the stream, so registration comes before each test.
  void SetUp() override { registerClasses(); }
};

// Transmission 9 (revision 1) of serial number 121 in file A0DPD012.snd (file number
// 12) with 5 claims, prepared on 1 March 2021 at 09:30, waiting in the outbox.
const QByteArray kPreparedStream = hex(
    "54 50 46 30"
    "10 54 45 64 69 54 72 61 6E 73 6D 69 73 73 69 6F 6E 00"  // TEdiTransmission
    "02 49 44 02 09"                                          // ID 9
    "08 52 65 76 69 73 69 6F 6E 02 01"                        // Revision 1
    "06 53 74 61 74 75 73 07 0A 74 73 50 72 65 70 61 72 65 64"  // Status vaIdent tsPrepared
    "0F 50 72 65 70 61 72 61 74 69 6F 6E 54 69 6D 65"         // PreparationTime
    "   11 AB AA AA AA 0C 9C E5 40"                           //   vaDate 44256.3958333
    "08 53 65 72 69 61 6C 4E 6F 02 79"                        // SerialNo 121
    "0C 46 69 6C 65 4E 61 6D 65 4F 6E 6C 79"                  // FileNameOnly
    "   06 0C 41 30 44 50 44 30 31 32 2E 73 6E 64"            //   "A0DPD012.snd"
    "0A 46 69 6C 65 4E 75 6D 62 65 72 02 0C"                  // FileNumber 12
    "0B 43 6F 75 72 73 65 43 6F 75 6E 74 02 05"               // CourseCount 5
    "00 00");

// A new transmission: tsClosed is the declared default and is left out; the integers
// have none and are written as 0; no dates, no file name.
const QByteArray kNewStream = hex(
    "54 50 46 30"
    "10 54 45 64 69 54 72 61 6E 73 6D 69 73 73 69 6F 6E 00"
    "02 49 44 02 00"
    "08 52 65 76 69 73 69 6F 6E 02 00"
    "08 53 65 72 69 61 6C 4E 6F 02 00"
    "0A 46 69 6C 65 4E 75 6D 62 65 72 02 00"
    "0B 43 6F 75 72 73 65 43 6F 75 6E 74 02 00"
    "00 00");

TEST_F(EdiTransmissionTest, PreparedTransmissionWritesTheHandWorkedStreamAndReadsItBack) {
  TEdiTransmission transmission;
  transmission.SetID(9);
  transmission.SetRevision(1);
  transmission.SetStatus(TTransmissionStatus::tsPrepared);
  // The whole part of the value is the day and the fraction is the time: 0.395833 of 24 hours is
  // 9.5 hours, or 09:30. The clock must be set before Prepare, which takes the preparation time
  // from it.
  transmission.SetClock([] { return 44256.395833333336; });
  // The serial number comes first and the file number second. Both are plain integers, so the
  // different values 121 and 12 are what would reveal a swap.
  transmission.Prepare(121, 12, QStringLiteral("C:\\Prog\\Edi\\Outbox\\A0DPD012.snd"));
  transmission.SetCourseCount(5);
  EXPECT_EQ(hexText(transmission.SaveToBytes()), hexText(kPreparedStream));

  auto read = readAs<TEdiTransmission>(kPreparedStream);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetStatus(), TTransmissionStatus::tsPrepared);
  EXPECT_EQ(read->StatusText(), QStringLiteral("Waiting in Outbox"));
  EXPECT_EQ(read->GetPreparationTime(), 44256.395833333336);
  // The stream has no transmission time, and a date that is absent reads as 0.
  EXPECT_EQ(read->GetTransmissionTime(), 0);
  EXPECT_EQ(read->GetSerialNo(), 121);
  EXPECT_EQ(read->GetFileNameOnly(), QStringLiteral("A0DPD012.snd"));
  EXPECT_EQ(read->GetFileNumber(), 12);
  EXPECT_EQ(read->GetCourseCount(), 5);
  EXPECT_EQ(hexText(read->SaveToBytes()), hexText(kPreparedStream));
}

TEST_F(EdiTransmissionTest, NewTransmissionIsCompletedAndStreamsWithoutAStatus) {
  TEdiTransmission transmission;
  EXPECT_EQ(transmission.GetStatus(), TTransmissionStatus::tsClosed);
  EXPECT_EQ(transmission.StatusText(), QStringLiteral("Completed"));
  EXPECT_FALSE(transmission.GetInTransit());
  EXPECT_FALSE(transmission.GetAwaitingDpdResponse());
  EXPECT_EQ(hexText(transmission.SaveToBytes()), hexText(kNewStream));

  auto read = readAs<TEdiTransmission>(kNewStream);
  ASSERT_TRUE(read);
  // With no status in the stream, the value comes from the new object itself. If a new object
  // started with another status while tsClosed was still left out, a completed transmission would
  // come back changed.
  EXPECT_EQ(read->GetStatus(), TTransmissionStatus::tsClosed);
}

TEST_F(EdiTransmissionTest, StatusesGiveTheirTextAndIndexConditions) {
  struct Case { TTransmissionStatus status; const char* text; bool inTransit; bool awaiting; };
  // The two conditions overlap only for tsSent. A prepared transmission awaits a response but is
  // not yet in transit; a delivered or acknowledged one is in transit but no longer awaits; the
  // last three statuses meet neither condition.
  const Case cases[] = {
      {TTransmissionStatus::tsPrepared, "Waiting in Outbox", false, true},
      {TTransmissionStatus::tsSent, "Sent", true, true},
      {TTransmissionStatus::tsDelivered, "Delivered to DPD", true, false},
      {TTransmissionStatus::tsAcknowledged, "Acknowledged by DPD", true, false},
      {TTransmissionStatus::tsClosed, "Completed", false, false},
      {TTransmissionStatus::tsDeliveryFailed, "Delivery to DPD Failed", false, false},
      {TTransmissionStatus::tsRejected, "Rejected by DPD", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TEdiTransmission transmission;
    transmission.SetStatus(c.status);
    EXPECT_EQ(transmission.StatusText(), QString::fromLatin1(c.text));
    EXPECT_EQ(transmission.GetInTransit(), c.inTransit);
    EXPECT_EQ(transmission.GetAwaitingDpdResponse(), c.awaiting);
    // The round trip covers the stored name of each status, and for tsClosed the case where no
    // name is written.
    auto read = readAs<TEdiTransmission>(transmission.SaveToBytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetStatus(), c.status);
  }
}

TEST_F(EdiTransmissionTest, PrepareKeepsTheNameAfterTheLastSeparator) {
  struct Case { const char* path; const char* name; };
  // Both slash and backslash count as separators, whatever the platform, and the last of either
  // kind decides: the mixed path ends in a slash and still gives A0DPD999.snd. A name without a
  // separator is kept whole, and a path that ends in one gives an empty name.
  const Case cases[] = {
      {"C:\\Prog\\Edi\\Outbox\\A0DPD012.snd", "A0DPD012.snd"},
      {"/opt/arvale/EDI/Outbox/eDental-00000042.json", "eDental-00000042.json"},
      {"C:\\Prog/EDI\\Outbox/A0DPD999.snd", "A0DPD999.snd"},
      {"A0DPD000.snd", "A0DPD000.snd"},
      {"C:\\Prog\\Edi\\Outbox\\", ""},
  };
  for (const Case& c : cases) {
    TEdiTransmission transmission;
    transmission.SetClock([] { return 44300.25; });
    transmission.Prepare(7, 8, QString::fromLatin1(c.path));
    EXPECT_EQ(transmission.GetFileNameOnly(), QString::fromLatin1(c.name)) << c.path;
    EXPECT_EQ(transmission.GetSerialNo(), 7);
    EXPECT_EQ(transmission.GetFileNumber(), 8);
    EXPECT_EQ(transmission.GetPreparationTime(), 44300.25);
  }
}

TEST_F(EdiTransmissionTest, DpdResultAcknowledgesOrRejectsFromAnyStatus) {
  for (auto from : {TTransmissionStatus::tsPrepared, TTransmissionStatus::tsSent,
                    TTransmissionStatus::tsRejected, TTransmissionStatus::tsAcknowledged}) {
    TEdiTransmission transmission;
    transmission.SetStatus(from);
    transmission.SetDpdResult(true);
    EXPECT_EQ(transmission.GetStatus(), TTransmissionStatus::tsAcknowledged);
    // This call starts from tsAcknowledged, set just above, so a later rejection must replace an
    // earlier acknowledgement.
    transmission.SetDpdResult(false);
    EXPECT_EQ(transmission.GetStatus(), TTransmissionStatus::tsRejected);
  }
}

TEST_F(EdiTransmissionTest, JsonIsTheComponentForm) {
  // Registered with the component serializer: no "Name", the status by its name.
  auto transmission = readAs<TEdiTransmission>(kPreparedStream);
  ASSERT_TRUE(transmission);
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  auto serializer = factory->GetSerializer(*transmission);
  // The cast gives null for any other kind of serializer, so this checks which one the factory
  // chose and not only what it writes.
  EXPECT_TRUE(std::dynamic_pointer_cast<TComponentSerializer>(serializer));
  const TJsonValue json = serializer->Serialize(*transmission, *factory);
  EXPECT_FALSE(json.contains("Name"));
  EXPECT_EQ(json["Status"], "tsPrepared");
  EXPECT_EQ(json["SerialNo"], 121);
  EXPECT_EQ(json["FileNameOnly"], "A0DPD012.snd");
  // This value is not in the stream. It is worked out from the status, here tsPrepared, and the
  // JSON form carries it along with the stored properties.
  EXPECT_EQ(json["AwaitingDpdResponse"], true);
}

}  // namespace
