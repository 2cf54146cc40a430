// The practice parts of the wire protocol: the appointment-blocks reply against vectors
// worked out by hand, and the JSON channel's request text.

#include "dataserver/TarvisWire.h"

#include "model/JsonUtils.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Wire;
using testsupport::expectRefusal;
using testsupport::hex;

// Builds the 20 bytes that precede a reply body: 4 fixed bytes, the length as 4 little-endian
// bytes, then 12 zeros. The length counts the header too, so a body of 36 bytes needs 38 00 00 00
// (56).
QByteArray replyHeader(const char* lengthHex) {
  return hex("CB 88 79 5F") + hex(lengthHex) + hex("00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(TarvisWire, AppointmentBlocksReplyVectors) {
  // Two days, one staff member: noon (46000.5) for a quarter of a day, then nothing.
  const TAppointmentBlocks twoDays{{{{46000.5, 0.25}}}, {{}}};
  // Each day repeats its own staff count, and each staff member has an entry count even when it is
  // 0. The body is therefore 4 + (8 + 16) + 8 = 36 bytes.
  const QByteArray bytes = replyHeader("38 00 00 00") +
                           hex("02 00 00 00"                                     // days
                               "01 00 00 00 01 00 00 00"                         // day 1: 1 member, 1 entry
                               "00 00 00 00 10 76 E6 40 00 00 00 00 00 00 D0 3F"  // 46000.5, 0.25
                               "01 00 00 00 00 00 00 00");                       // day 2: 1 member, none
  ASSERT_EQ(bytes.size(), 56);
  EXPECT_EQ(EncodeAppointmentBlocksReply(twoDays).toHex(' '), bytes.toHex(' '));
  // The end date's fraction is dropped: 46000 to 46001.9 spans two days, matching the day count in
  // the bytes.
  EXPECT_EQ(DecodeAppointmentBlocksReply(bytes, {46000, 46001.9, {7}}), twoDays);

  // One day and no staff members: one day entry with a staff count of 0.
  const QByteArray oneDay = replyHeader("1C 00 00 00") + hex("01 00 00 00 00 00 00 00");
  // Parentheses matter here: TAppointmentBlocks(1) is one day with an empty staff list.
  EXPECT_EQ(EncodeAppointmentBlocksReply(TAppointmentBlocks(1)), oneDay);
  EXPECT_EQ(DecodeAppointmentBlocksReply(oneDay, {46000, 46000, {}}), TAppointmentBlocks(1));
}

TEST(TarvisWire, AppointmentBlocksReplyMustHaveTheShapeAskedFor) {
  // Asks for two days and two staff members; each body below breaks that shape or ends too early.
  const TAppointmentBlocksRequest request{46000, 46001, {1, 2}};
  const struct {
    const char* name;
    // Body without its header. In the third case the count 0x0FFFFFFF times 16 bytes per entry
    // would wrap to -16 in a signed 32-bit integer, so a size check done that way would let it
    // through.
    QByteArray body;
    const char* message;  // a part of the message
  } cases[] = {
      {"one day too few", hex("01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"), "Malformed appointment blocks reply: 1 days where 2 were asked for"},
      {"a staff member too few", hex("02 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"), "Malformed appointment blocks reply: 1 staff members where 2 were asked for"},
      {"entries beyond the bytes", hex("02 00 00 00 02 00 00 00 FF FF FF 0F 00 00 00 00"), "Malformed appointment blocks reply: 268435455 appointments in 4 bytes"},
      {"days beyond the bytes", hex("02 00 00 00"), "Malformed appointment blocks reply: 2 days in 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusal([&] { DecodeAppointmentBlocksReply(EncodeReply(c.body), request); }, c.message);
  }
}

// Both ends count and times of day are ignored: 46000 to 46006.5 gives 46006 - 46000 + 1 = 7. An
// end on an earlier day gives 0, not a negative count.
TEST(TarvisWire, AppointmentBlockDays) {
  EXPECT_EQ(AppointmentBlockDays(46000.9, 46000.1), 1);
  EXPECT_EQ(AppointmentBlockDays(46000, 46006.5), 7);
  EXPECT_EQ(AppointmentBlockDays(46006, 46000), 0);
  // Dates out of range throw, even -1e7, which lies before the start and might otherwise pass as 0
  // days.
  for (double bad : {double(NAN), double(INFINITY), 1e300, -1e7}) EXPECT_THROW(AppointmentBlockDays(46000, bad), EWireError) << bad;
}

TEST(TarvisWire, JsonChannelRequestText) {
  const QString text = JsonChannelRequestText(
      QStringLiteral("FeeFiles"), TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFileNames"), {}));
  // Pins the layout exactly: CRLF line ends, two-space indents, a final line break, and empty
  // parameters written as null.
  EXPECT_EQ(text, QStringLiteral("{\r\n"
                                 "  \"channel\":\"FeeFiles\",\r\n"
                                 "  \"data\":{\r\n"
                                 "    \"request\":\"GetFileNames\",\r\n"
                                 "    \"params\":null\r\n"
                                 "  }\r\n"
                                 "}\r\n"));
  EXPECT_EQ(testsupport::pythonJson(text.toStdString()),
            R"({"channel": "FeeFiles", "data": {"request": "GetFileNames", "params": null}})");

  const TJsonChannelMessage message = ReadJsonChannelText(text);
  EXPECT_EQ(message.Channel, QStringLiteral("FeeFiles"));
  EXPECT_EQ(message.Data["request"], "GetFileNames");
  // A channel that is not a string reads as empty, and missing data as null; neither throws.
  EXPECT_TRUE(ReadJsonChannelText(QStringLiteral("{\"channel\":1}")).Channel.isEmpty());
  EXPECT_TRUE(ReadJsonChannelText(QStringLiteral("{\"channel\":\"x\"}")).Data.is_null());
}

}  // namespace
