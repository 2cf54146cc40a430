// The wire protocol's blocks against vectors worked out by hand from the protocol's
// tables (FORMAT-Wire.md), both ways, and the malformed blocks each decoder refuses.

#include "store/testsupport/StreamBytes.h"
#include "platform/testsupport/TestSupport.h"

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "store/CountersUnit.h"
#include "store/Keys.h"
#include "store/StoreClasses.h"
#include "wire/WireProtocol.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Wire;
using testsupport::expectRefusal;
using testsupport::hex;

// Request header: signature, length, reserved, 1234, code, three reserved bytes.
QByteArray requestHeader(uint32_t length, uint8_t code) {
  // The length counts the 20 header bytes as well as the body, so a request without a body carries
  // 20. Integers are little-endian: D2 04 00 00 is 1234.
  StreamBytes b;
  b.hex("CB 88 79 5F").i32(static_cast<int32_t>(length)).hex("00 00 00 00 D2 04 00 00").u8(code).hex("00 00 00");
  return b;
}
// Reply and notification header: as a request's, with 0 at +12.
QByteArray replyHeader(uint32_t length, uint8_t code) {
  // The code byte sits at +16, as in a request. In a reply 1 marks an error; in a notification it
  // tells the kind, so there 1 is an ordinary value.
  StreamBytes b;
  b.hex("CB 88 79 5F").i32(static_cast<int32_t>(length)).hex("00 00 00 00 00 00 00 00").u8(code).hex("00 00 00");
  return b;
}
// Parentheses matter here: they choose the constructor that repeats a character n times, where
// braces could be taken as a list of characters.
QByteArray zeros(int n) { return QByteArray(n, '\0'); }
// Copies up to the first NUL and leaves that NUL out, so vectors whose text travels with a
// terminator add hex("00") themselves.
QByteArray text(const char* s) { return QByteArray(s); }

// 46000.0 (9 December 2025) and 46006.0 as doubles, and 46000.0 and 46001.0 as x87
// extended values: 46000 = 0xB3B0 = 1.40380859375 x 2^15.
const char* const Day46000 = "00 00 00 00 00 76 E6 40";
// 46006 is 0xB3B6. Without its leading 1 bit the fraction starts 6 76 C0, against 6 76 00 for
// 46000, so the two days differ in one byte.
const char* const Day46006 = "00 00 00 00 C0 76 E6 40";
// The extended format stores the leading 1 bit, so the top of the mantissa reads B3 B0 directly.
// The exponent is 16383 + 15 = 0x400E, and the value takes 10 bytes where a double takes 8.
const char* const Ext46000 = "00 00 00 00 00 00 B0 B3 0E 40";
const char* const Ext46001 = "00 00 00 00 00 00 B1 B3 0E 40";

// Tagged names the kind outright, which the tests need because several kinds hold text. The
// integer and extended slots stay 0 and the text goes in the last one.
TVarRec str(const char* s) { return TVarRec::Tagged(vtString, 0, 0, QString::fromLatin1(s)); }
TVarRec integer(int32_t v) { return TVarRec::Tagged(vtInteger, v); }
TVarRec ext(long double v) { return TVarRec::Tagged(vtExtended, 0, v); }

// One request in both its forms. The encoder must turn the request into the bytes, and the decoder
// must turn the bytes back into an equal request.
struct RequestVector {
  const char* name;
  TRequest request;
  uint32_t length;  // worked out by hand: the vector must have it
  QByteArray bytes;
};

// Builds the table anew at each call. The bytes are assembled from literals and small helpers, not
// from the encoder, so an error shared by encoder and decoder still shows.
std::vector<RequestVector> requestVectors() {
  const QString longName = QString(100, u'x');
  // Text fields have a fixed width: a length byte, the characters, then zero padding. Logon is 20
  // + 49 + 49 + 58 = 176. The key range is 20 + 80 for the index name + 8 for the two numbers + 20
  // for each array = 148, where an array is a 4-byte count, then a kind byte before each value: 4
  // + (1 + 4) + (1 + 10). Appointment blocks carry a one-byte staff count and four bytes for each
  // ID: 20 + 4 + 8 + 8 + 1 + 2 x 4 + 7 = 56.
  return {
      {"logon", TLogonRequest{QStringLiteral("Ann"), QStringLiteral("PC1")}, 176,
       requestHeader(176, 0) + hex("03 41 6E 6E") + zeros(45) + hex("03 50 43 31") + zeros(45) + zeros(58)},
      {"logon names cut to 48", TLogonRequest{QString(48, u'u'), QString(48, u'h')}, 176,
       requestHeader(176, 0) + hex("30") + QByteArray(48, 'u') + hex("30") + QByteArray(48, 'h') + zeros(58)},
      {"load", TLoadRequest{0x7FFFFFFE}, 24, requestHeader(24, 2) + hex("FE FF FF 7F")},
      {"save", TSaveRequest{true, hex("54 50 46 30 00")}, 29,
       requestHeader(29, 3) + hex("01 00 00 00 54 50 46 30 00")},
      {"delete", TDeleteRequest{5}, 24, requestHeader(24, 4) + hex("05 00 00 00")},
      {"key range", TKeyRangeRequest{QStringLiteral("ApptByStaffDateDuration"), {integer(3), ext(46000)},
                                     {integer(3), ext(46001)}, -1, -1},
       148,
       requestHeader(148, 7) + hex("17") + text("ApptByStaffDateDuration") + zeros(56) + hex("FF FF FF FF FF FF FF FF") +
           hex("02 00 00 00 00 03 00 00 00 03") + hex(Ext46000) +  // low: integer 3, extended
           hex("02 00 00 00 00 03 00 00 00 03") + hex(Ext46001)},  // high
      {"key range, empty arrays", TKeyRangeRequest{QStringLiteral("X"), {}, {}, -1, -1}, 116,
       requestHeader(116, 7) + hex("01 58") + zeros(78) + hex("FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00")},
      {"key IDs", TKeyIDsRequest{QStringLiteral("FeeScaleByDate")}, 104,
       requestHeader(104, 8) + hex("0E") + text("FeeScaleByDate") + zeros(65) + zeros(4)},
      {"raw key data, every kind that travels",
       TRawKeyDataRequest{QStringLiteral("I"),
                          {TVarRec(true), TVarRec::Tagged(vtChar, 'A'), str("Smith"),
                           TVarRec::Tagged(vtCurrency, 125000), TVarRec::Int64(-2)},
                          {}, 7, 0},
       145,
       requestHeader(145, 9) + hex("01 49") + zeros(78) + hex("07 00 00 00 00 00 00 00") +
           hex("05 00 00 00"                       // five values
               "01 01"                             // boolean true
               "02 41"                             // character A
               "04 05 53 6D 69 74 68"              // short string "Smith"
               "0C 48 E8 01 00 00 00 00 00"        // currency 12.5
               "10 FE FF FF FF FF FF FF FF"        // Int64 -2
               "00 00 00 00")},                    // no high values
      {"find patient", TFindPatientRequest{1234}, 24, requestHeader(24, 10) + hex("D2 04 00 00")},
      {"surname", TSurnameRequest{QChar(u'J'), QStringLiteral("Smi")}, 28,
       requestHeader(28, 11) + hex("4A 53 6D 69 00 00 00 00")},
      {"surname, empty, any initial", TSurnameRequest{QChar(), QString()}, 25,
       requestHeader(25, 11) + hex("00 00 00 00 00")},
      {"staff day", TStaffDayRequest{3, 46000}, 32, requestHeader(32, 12) + hex("03 00 00 00") + hex(Day46000)},
      {"location day", TLocationDayRequest{2, 46000}, 32, requestHeader(32, 13) + hex("02 00 00 00") + hex(Day46000)},
      {"staff member is in", TStaffInRequest{7, true}, 28, requestHeader(28, 14) + hex("07 00 00 00 01 00 00 00")},
      {"appointment blocks", TAppointmentBlocksRequest{46000, 46006, {1, 2}}, 56,
       requestHeader(56, 15) + hex("00 00 00 00") + hex(Day46000) + hex(Day46006) +
           hex("02 01 00 00 00 02 00 00 00") + zeros(7)},
      {"appointment blocks, no staff", TAppointmentBlocksRequest{46000, 46000, {}}, 48,
       requestHeader(48, 15) + hex("00 00 00 00") + hex(Day46000) + hex(Day46000) + hex("00") + zeros(7)},
      {"next counter value", TNextCounterRequest{ctEdiRef}, 24, requestHeader(24, 16) + hex("01 00 00 00")},
      {"new ID", TNewIDRequest{}, 20, requestHeader(20, 17)},
      {"save direct", TSaveDirectRequest{false, hex("54 50 46 30")}, 28,
       requestHeader(28, 18) + hex("00 00 00 00 54 50 46 30")},
      {"get counter value", TGetCounterRequest{ctPatient}, 24, requestHeader(24, 19) + hex("00 00 00 00")},
      {"set counter value", TSetCounterRequest{ctEdiFileNumber, 500}, 28,
       requestHeader(28, 20) + hex("02 00 00 00 F4 01 00 00")},
      {"JSON channel", TJsonChannelRequest{QStringLiteral("{\"a\":1}")}, 28,
       requestHeader(28, 21) + text("{\"a\":1}") + hex("00")},
  };
}

TEST(WireRequests, EncodeAndDecodeTheHandWorkedVectors) {
  for (const RequestVector& v : requestVectors()) {
    SCOPED_TRACE(v.name);
    // Checks the vector itself before the code under test. A miscounted padding stops the test
    // here instead of looking like an encoder fault.
    ASSERT_EQ(v.bytes.size(), v.length);
    // Comparing spaced hex text makes a failure show which bytes differ.
    EXPECT_EQ(EncodeRequest(v.request).toHex(' '), v.bytes.toHex(' '));
    EXPECT_TRUE(DecodeRequest(v.bytes) == v.request);
  }
}

// Cutting loses text without an error: what comes back is the shortened name, not the one that was
// sent.
TEST(WireRequests, TextsAreCutToTheirFields) {
  const QString longName = QString(100, u'x');
  const QByteArray block = EncodeRequest(TKeyIDsRequest{longName});
  // The size does not depend on the text: 20 + 80 for the name field + 4 = 104.
  ASSERT_EQ(block.size(), 104);
  // Byte 20 is the first after the header, here the length byte of the name. The field has 80
  // bytes, which leaves 79 for characters.
  EXPECT_EQ(uint8_t(block[20]), 79);
  EXPECT_EQ(std::get<TKeyIDsRequest>(DecodeRequest(block)).IndexName, QString(79, u'x'));

  // The same cut in a request where data follows the name. The size 20 + 80 + 8 + 4 + 4 = 116
  // shows that the long name did not push the rest along.
  const QByteArray range = EncodeRequest(TKeyRangeRequest{longName, {}, {}, -1, -1});
  EXPECT_EQ(range.size(), 116);
  EXPECT_EQ(std::get<TKeyRangeRequest>(DecodeRequest(range)).IndexName, QString(79, u'x'));

  // A typed text of more than 255 characters goes as 255; others in Windows-1252.
  const QByteArray values = EncodeRequest(TKeyRangeRequest{
      QStringLiteral("I"), {TVarRec(QString(300, u'a'))}, {TVarRec(QStringLiteral("caf\u00e9"))}, -1, -1});
  const auto decoded = std::get<TKeyRangeRequest>(DecodeRequest(values));
  EXPECT_EQ(decoded.Low.front().Text, QString(255, u'a'));
  EXPECT_EQ(decoded.High.front().Text, QStringLiteral("caf\u00e9"));
  // The high array ends the block, so its one value is the last six bytes: kind 4, length 4, then
  // four characters. The accented letter takes the single byte E9, where UTF-8 would need two.
  EXPECT_EQ(values.right(6).toHex(' '), "04 04 63 61 66 e9");

  // A NUL ends the texts that travel as C strings.
  EXPECT_EQ(EncodeRequest(TSurnameRequest{QChar(), QString::fromLatin1("Ab\0cd", 5)}).size(), 27);
}

// The encoder must look at all values before it writes, so that a refused array leaves no
// half-built output behind.
TEST(WireRequests, KindsThatCannotBeSentRaiseBeforeAnythingIsBuilt) {
  for (TVarType kind : {vtPointer, vtObject, vtClass, vtWideChar, vtPWideChar, vtVariant, vtInterface, vtWideString}) {
    SCOPED_TRACE(int(kind));
    // The value that can be sent comes first on purpose: an encoder that checked while writing
    // would already have put out the count and the integer when it met the bad kind.
    const TConstArray values{integer(1), TVarRec::Tagged(kind, 0)};
    try {
      // The bad kind sits in the high array behind a low array that is fine, so both arrays have
      // to be checked.
      EncodeRequest(TKeyRangeRequest{QStringLiteral("I"), {integer(1)}, values, -1, -1});
      ADD_FAILURE() << "no error";
    } catch (const EWireError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Unhandled constant array element type (%1)").arg(int(kind)));
    }
    // The buffer starts with content, so a partial write or a clearing before the error would both
    // show.
    QByteArray out("keep");
    EXPECT_THROW(EncodeConstArray(values, out), EWireError);
    EXPECT_EQ(out, "keep");
  }
  // C strings and reference-counted strings travel as short strings (kind 4).
  QByteArray out;
  EncodeConstArray({TVarRec::Tagged(vtPChar, 0, 0, QStringLiteral("a")), TVarRec(QStringLiteral("b"))}, out);
  // Count 2, then for each text the kind 4, the length 1 and the character. The receiver can't
  // tell which string kind the sender had.
  EXPECT_EQ(out.toHex(' '), "02 00 00 00 04 01 61 04 01 62");
  // The terms are the count (4), two kind bytes (2), the length byte with "ab" (3) and the integer
  // (4), 13 bytes in all.
  EXPECT_EQ(ConstArraySize({TVarRec(QStringLiteral("ab")), integer(1)}), 4 + 2 + 3 + 4);

  // The staff count travels in one byte, so 255 IDs is the most a block can state; 256 would wrap
  // to 0.
  EXPECT_THROW(EncodeRequest(TAppointmentBlocksRequest{0, 0, std::vector<uint8_t>(256, 1)}), EWireError);
  // No key has more fields than an array may carry values.
  const TConstArray most(MaxConstArrayCount, TVarRec(true));
  // The largest permitted array must pass both ways. Booleans keep the block small, at two bytes a
  // value.
  const QByteArray mostBlock = EncodeRequest(TKeyRangeRequest{QStringLiteral("I"), most, {}, -1, -1});
  EXPECT_EQ(std::get<TKeyRangeRequest>(DecodeRequest(mostBlock)).Low.size(), size_t{MaxConstArrayCount});
  // One value more is refused while encoding, so the sender gets the error instead of a block that
  // the decoder would reject.
  const TConstArray tooMany(MaxConstArrayCount + 1, TVarRec(true));
  EXPECT_THROW(EncodeRequest(TKeyRangeRequest{QStringLiteral("I"), tooMany, {}, -1, -1}), EWireError);
}

// A request block with its length field set to its size.
QByteArray request(uint8_t code, const QByteArray& body) { return requestHeader(20 + body.size(), code) + body; }

// Damaged headers must raise EWireFramingError and faulty bodies some other exception, so that a
// caller can tell the two apart.
TEST(WireRequests, MalformedRequestsAreRefused) {
  // The first four blocks start as valid ones and are then damaged in one respect each, so just
  // the intended check can refuse them. Zeroing the first signature byte gives 5F798800 when read
  // as a little-endian number.
  QByteArray badSignature = EncodeRequest(TNewIDRequest{});
  badSignature[0] = 0;
  QByteArray shortLength = EncodeRequest(TNewIDRequest{});
  // Byte 4 is the low byte of the length, which drops from 20 to 19, less than a header.
  shortLength[4] = 19;
  QByteArray hugeLength = EncodeRequest(TNewIDRequest{});
  // Byte 7 is the high byte of the length: 0x10000014 is 268435476. The block still has 20 bytes,
  // and the message expected below is the one about the range, not about the mismatch.
  hugeLength[7] = 0x10;  // 256 MiB + 20
  // The length field still says 24 while 25 bytes are present.
  QByteArray lengthDiffers = EncodeRequest(TLoadRequest{1}) + hex("00");

  struct Case {
    const char* name;
    QByteArray block;
    // True where the header is at fault, false where the header holds and the body is refused.
    bool framing;
    const char* message;  // a part of the message
  };
  // Blocks made by request() have a correct length field, so they get past the header checks and
  // test the body. In most index name cases zeros(86) is 78 bytes of padding and the two 4-byte
  // numbers. The array of 0x8000 values really has its 2 x 32768 bytes, so the count limit is what
  // refuses it. The three staff IDs claimed with two present need 20 + 20 + 1 + 12 + 7 = 60 bytes,
  // and 56 are there. A surname block ends in its NUL and three more zero bytes, so one with a
  // single NUL is refused too.
  const Case cases[] = {
      {"wrong signature", badSignature, true, "Wrong block signature 5F798800"},
      {"length below 20", shortLength, true, "Block length 19 is outside 20"},
      {"length above the cap", hugeLength, true, "Block length 268435476"},
      {"length field differs from the bytes", lengthDiffers, true, "differs from the 25 bytes"},
      {"code 1 is never sent", request(1, {}), false, "Unknown request code 1"},
      {"code 5", request(5, hex("00 00 00 00")), false, "Unknown request code 5"},
      {"code 6", request(6, {}), false, "Unknown request code 6"},
      {"code 22", request(22, {}), false, "Unknown request code 22"},
      {"load of 25 bytes", request(2, hex("01 00 00 00 00")), false, "25 bytes where the request takes 24"},
      {"load of 21 bytes", request(2, hex("01")), false, "21 bytes where the request takes 24"},
      {"logon name longer than its field", request(0, hex("31") + zeros(155)), false, "49 characters in a field of 48"},
      {"index name longer than its field", request(8, hex("50") + zeros(83)), false, "80 characters in a field of 79"},
      {"key range without arrays", request(7, hex("01 49") + zeros(78) + zeros(8)), false, "Malformed request 7"},
      {"typed values that run past the block", request(7, hex("01 49") + zeros(86) + hex("E8 03 00 00 00 01")), false,
       "1000 typed values"},
      // Each value decodes to about 100 bytes of memory: a 64 MiB request took gigabytes.
      {"more typed values than a key has fields",
       request(7, hex("01 49") + zeros(86) + hex("00 80 00 00") + QByteArray(2 * 0x8000, '\1') + zeros(4)), false,
       "32768 typed values, more than 32767"},
      {"unknown typed value kind", request(7, hex("01 49") + zeros(86) + hex("01 00 00 00 05 00 00 00 00 00 00 00 00")),
       false, "unknown typed value kind 5"},
      {"short string past the block", request(7, hex("01 49") + zeros(86) + hex("01 00 00 00 04 09 41 00 00 00 00")),
       false, "Malformed request 7"},
      {"bytes after the arrays", request(9, hex("01 49") + zeros(86) + zeros(8) + hex("00")), false, "1 bytes after"},
      {"boolean value 2", request(9, hex("01 49") + zeros(86) + hex("01 00 00 00 01 02 00 00 00 00")), false,
       "flag 2 is neither 0 nor 1"},
      {"save notify flag 2", request(3, hex("02 00 00 00")), false, "flag 2"},
      {"surname without its NUL", request(11, hex("00 41 42 43 44")), false, "does not end in a NUL"},
      {"surname cut short", request(11, hex("00 41 00")), false, "does not end in a NUL"},
      {"staff ID above 255", request(14, hex("00 01 00 00 01 00 00 00")), false, "staff ID 256 above 255"},
      {"blocks: staff count beyond the bytes", request(15, zeros(20) + hex("03") + zeros(8 + 7)), false,
       "56 bytes where the request takes 60"},
      {"blocks: staff ID above 255", request(15, zeros(20) + hex("01 FF 01 00 00") + zeros(7)), false,
       "staff ID 511 above 255"},
      {"unknown counter", request(16, hex("05 00 00 00")), false, "unknown counter 5"},
      {"set unknown counter", request(20, hex("FF 00 00 00 01 00 00 00")), false, "unknown counter 255"},
      {"JSON text without its NUL", request(21, text("{}")), false, "does not end in a NUL"},
      {"JSON block of the header only", request(21, {}), false, "does not end in a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Handlers are tried in order: a framing error lands in the first, and other exceptions of the
    // Exception family in the second. Each then checks that the case expected its class.
    try {
      DecodeRequest(c.block);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EWireFramingError& e) {
      EXPECT_TRUE(c.framing) << e.what();
      EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.what();
    } catch (const Exception& e) {
      EXPECT_FALSE(c.framing) << e.what();
      EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.what();
    }
  }
}

// BlockCode is asked of blocks from outside: one too short for a header is refused, not
// read past its end.
TEST(WireRequests, TheCodeOfABlockShorterThanAHeaderIsRefused) {
  const QByteArray block = EncodeRequest(TNewIDRequest{});
  // A block of exactly the header's size is enough, since the code lies within the header.
  EXPECT_EQ(BlockCode(block), rcNewID);
  // Nothing at all, a block that ends inside the length field, and one byte less than a header,
  // which is the boundary.
  for (const qsizetype size : {qsizetype(0), qsizetype(6), qsizetype(HeaderSize - 1)}) {
    SCOPED_TRACE(size);
    expectRefusal([&] { BlockCode(block.left(size)); }, "too short");
  }
}

// ---------------------------------------------------------------------------
// Replies

TEST(WireReplies, EncodeAndDecodeTheHandWorkedVectors) {
  // The version is a length byte and its characters with no NUL after them: 20 + 1 + 7 = 28.
  const QByteArray version = replyHeader(28, 0) + hex("07") + text("1.0.0.0");
  EXPECT_EQ(EncodeVersionReply(QStringLiteral("1.0.0.0")), version);
  EXPECT_EQ(DecodeVersionReply(version), QStringLiteral("1.0.0.0"));

  const QByteArray value = replyHeader(24, 0) + hex("2A 00 00 00");
  EXPECT_EQ(EncodeValueReply(42), value);
  EXPECT_EQ(DecodeValueReply(value), 42);

  // A 4-byte count comes before the IDs: 20 + 4 + 2 x 4 = 32.
  const QByteArray ids = replyHeader(32, 0) + hex("02 00 00 00 07 00 00 00 09 00 00 00");
  EXPECT_EQ(EncodeIDListReply({7, 9}), ids);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(DecodeIDListReply(ids), (std::vector<int32_t>{7, 9}));
  // An empty list still sends its count of 0. A bare header is not a valid ID list.
  const QByteArray noIDs = replyHeader(24, 0) + hex("00 00 00 00");
  EXPECT_EQ(EncodeIDListReply({}), noIDs);
  EXPECT_TRUE(DecodeIDListReply(noIDs).empty());

  // Both lengths come first and leave out the NULs, then each text follows with its NUL: 20 + 8 +
  // 4 + 2 = 34.
  const QByteArray error = replyHeader(34, 1) + hex("03 00 00 00 01 00 00 00") + text("Bad") + hex("00") + text("E") + hex("00");
  EXPECT_EQ(EncodeErrorReply(QStringLiteral("Bad"), QStringLiteral("E")), error);
  EXPECT_EQ(DecodeErrorReply(error), (TErrorReply{QStringLiteral("Bad"), QStringLiteral("E")}));

  // A bare header serves as a plain acknowledgement, a null object and an empty JSON text. The
  // reply does not say which; the caller knows from the request and picks the matching decoder.
  const QByteArray none = replyHeader(20, 0);
  EXPECT_EQ(EncodeReply(), none);
  EXPECT_EQ(EncodeObjectReply(nullptr), none);
  EXPECT_EQ(DecodeObjectReply(none), nullptr);
  EXPECT_EQ(EncodeJsonReply(QString()), none);
  EXPECT_EQ(DecodeJsonReply(none), QString());
  // A JSON reply may come without a closing NUL, unlike a JSON request, which is refused without
  // one.
  EXPECT_EQ(DecodeJsonReply(replyHeader(22, 0) + text("{}")), QStringLiteral("{}"));

  // Any reply code but 1 is success.
  EXPECT_EQ(DecodeValueReply(replyHeader(24, 7) + hex("01 00 00 00")), 1);
}

TEST(WireReplies, AnErrorReplyRaisesTheServersText) {
  try {
    // The decoder has to look at the code before the body. Otherwise it would take the first four
    // bytes, the length of the error text, for a count of IDs.
    DecodeIDListReply(EncodeErrorReply(QStringLiteral("Property key X does not exist"), QStringLiteral("Exception")));
    ADD_FAILURE();
  } catch (const EServerError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Property key X does not exist"));
  }
  try {
    // The code alone makes it an error: empty texts still raise, with an empty message.
    CheckReply(EncodeErrorReply(QString(), QString()));
    ADD_FAILURE();
  } catch (const EServerError& e) {
    EXPECT_EQ(e.message(), QString());
  }
}

TEST(WireReplies, ObjectsAndRawKeyDataTravelAsComponentStreams) {
  // Has to come before the decoding below, because the streams name the class of the object they
  // hold.
  RegisterStoreClasses();
  auto counters = std::make_shared<TCounters>();
  counters->SetValue(ctEdiRef, 77);
  counters->SetRevision(3);
  const QByteArray reply = EncodeObjectReply(counters);
  // The stream follows the header unchanged, with no length of its own: the length in the header
  // covers it.
  EXPECT_EQ(reply, replyHeader(20 + counters->SaveToBytes().size(), 0) + counters->SaveToBytes());
  // The cast gives null for an object of another class, so the assertion has to come before the
  // first use.
  auto back = std::dynamic_pointer_cast<ICounters>(DecodeObjectReply(reply));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetValue(ctEdiRef), 77);
  EXPECT_EQ(back->GetRevision(), 3);

  // One row: ID 12, a 4-byte integer segment "Code" = 5.
  const QByteArray rows = StreamBytes()
                              .sig().str("TRawKeyData").str("")
                              .str("PropList").u8(10).i32(18).hex("01 00 00 00 05 05 04 00 00 00 04 00 00 00").raw("Code")
                              .str("RawData").u8(10).i32(24).hex("08 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00")
                              .hex("0C 00 00 00 05 00 00 00")
                              .end().end();
  // Both byte counts in the stream are exact. The property list is 4 + 10 + 4 for the name = 18,
  // and the raw data is 16 + 8 for the row = 24. The row holds the ID 0C and then the value 5.
  auto raw = DecodeRawKeyDataReply(replyHeader(20 + rows.size(), 0) + rows);
  ASSERT_EQ(raw->GetCount(), 1);
  // Selects the row that the ID and the property value are then read from.
  raw->SetPosition(0);
  EXPECT_EQ(raw->GetObjectID(), 12);
  // A cast to a reference throws if the property is not an integer one, so a wrong segment kind
  // fails the test instead of giving a null pointer.
  EXPECT_EQ(dynamic_cast<TRawIntegerInfo&>(raw->PropertyByName(QStringLiteral("Code"))).GetValue(), 5);
  // Encoding the decoded rows must give the same stream byte for byte; mid(20) takes off the
  // header.
  EXPECT_EQ(EncodeRawKeyDataReply(*raw).mid(20), rows);

  // The wrong class either way.
  try {
    // The reply is well formed and decodes as counters; the class is what gets refused.
    DecodeRawKeyDataReply(reply);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), QStringLiteral("TRawKeyData expected"));
  }
  // The opposite mix-up: raw key data is refused by the general object decoder and has to go
  // through its own.
  EXPECT_THROW(DecodeObjectReply(replyHeader(20 + rows.size(), 0) + rows), EInvalidCast);
}

// Counts and lengths in a reply are checked against the bytes that are present before they are
// used.
TEST(WireReplies, MalformedRepliesAreRefused) {
  struct Case {
    const char* name;
    // Each case brings the decoder it tests. The lambdas drop the result, since here the exception
    // is what counts.
    std::function<void(QByteArrayView)> decode;
    QByteArray block;
    const char* message;  // a part of the message
  };
  const auto ids = [](QByteArrayView b) { DecodeIDListReply(b); };
  // Offsets in the messages count from the start of the block, so 20 is the first body byte; the
  // object stream counts from its own start. Counts are unsigned: FF FF FF FF is 4294967295, not
  // -1. Text lengths must not be added in 32 bits: two of 2^32 - 1 and the two NULs make 2^33,
  // which would wrap to 0 and seem to fit in the 2 bytes left.
  const Case cases[] = {
      {"ID count beyond the bytes", ids, replyHeader(28, 0) + hex("03 00 00 00 01 00 00 00"), "Malformed ID list reply: 3 IDs in 4 bytes"},
      {"ID count of 2^32 - 1", ids, replyHeader(24, 0) + hex("FF FF FF FF"), "Malformed ID list reply: 4294967295 IDs in 0 bytes"},
      {"ID list without its count", ids, replyHeader(22, 0) + hex("01 00"), "Malformed ID list reply: 4 bytes wanted at offset 20, 2 left"},
      {"value without its bytes", [](QByteArrayView b) { DecodeValueReply(b); }, replyHeader(22, 0) + hex("01 00"), "Malformed value reply: 4 bytes wanted at offset 20, 2 left"},
      {"version past the block", [](QByteArrayView b) { DecodeVersionReply(b); }, replyHeader(23, 0) + hex("05 41 42"), "Malformed logon reply: 5 bytes wanted at offset 21, 2 left"},
      {"error texts beyond the bytes", [](QByteArrayView b) { CheckReply(b); },
       replyHeader(32, 1) + hex("FF FF FF FF 01 00 00 00 41 00 00 00"), "Malformed error reply: texts of 4294967295 and 1 characters in 4 bytes"},
      {"error texts of 2^32 - 1 each", [](QByteArrayView b) { CheckReply(b); },
       replyHeader(30, 1) + hex("FF FF FF FF FF FF FF FF 00 00"), "Malformed error reply: texts of 4294967295 and 4294967295 characters in 2 bytes"},
      {"object stream that does not parse", [](QByteArrayView b) { DecodeObjectReply(b); },
       replyHeader(25, 0) + text("TPF0") + hex("09"), "Error reading at offset 5"},
      {"length field above the bytes", ids, replyHeader(40, 0) + hex("00 00 00 00"), "Block length 40 differs from the 24 bytes received"},
      {"a block shorter than a header", ids, hex("CB 88 79 5F 14 00"), "A block header of 6 bytes is too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusal([&] { c.decode(c.block); }, c.message);
  }
  // A length mismatch in a reply raises the same class as in a request. The table above lists
  // message texts, not the class.
  EXPECT_THROW(CheckReply(replyHeader(40, 0) + zeros(4)), EWireFramingError);
}

// ---------------------------------------------------------------------------
// Notifications

TEST(WireNotifications, EncodeAndDecodeTheHandWorkedVectors) {
  // The codes count separately from those of requests and replies. Code 1 here is a changed
  // object, and DecodeNotification must not treat it as an error.
  const struct {
    const char* name;
    TNotification notification;
    QByteArray bytes;
  } vectors[] = {
      {"appointment changed", TAppointmentChangedNotification{3, 46000},
       replyHeader(32, 0) + hex("03 00 00 00") + hex(Day46000)},
      {"object changed", TObjectChangedNotification{0x7FFFFFFE, 1}, replyHeader(25, 1) + hex("FE FF FF 7F 01")},
      {"set the clock: 2026-03-01 (a Sunday) 12:34:56.789 UTC",
       TSetClockNotification{{2026, 3, 0, 1, 12, 34, 56, 789}},
       replyHeader(36, 2) + hex("EA 07 03 00 00 00 01 00 0C 00 22 00 38 00 15 03")},
      {"JSON", TJsonChannelNotification{QStringLiteral("{}")}, replyHeader(23, 3) + hex("7B 7D 00")},
      {"a code of its own", TOtherNotification{9, hex("AB")}, replyHeader(21, 9) + hex("AB")},
  };
  // The clock is eight 16-bit numbers with the day of the week before the day of the month: EA 07
  // is 2026, 03 the month, 00 Sunday, 01 the day, and 15 03 is 789 milliseconds. That makes 20 +
  // 16 = 36 bytes.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(EncodeNotification(v.notification).toHex(' '), v.bytes.toHex(' '));
    EXPECT_TRUE(DecodeNotification(v.bytes) == v.notification);
  }
  // A JSON notification of no text at all.
  EXPECT_TRUE(DecodeNotification(replyHeader(20, 3)) == TNotification(TJsonChannelNotification{}));
  // Code 2 has a type of its own, so the generic form is refused. Sent that way, it would not come
  // back as the same type.
  EXPECT_THROW(EncodeNotification(TOtherNotification{2, {}}), EWireError);
}

TEST(WireNotifications, MalformedNotificationsAreRefused) {
  // The length fields match the sizes, so it is the body that gets refused, except in the last
  // case. That one is a complete object notification with a wrong first byte. The clock cases
  // change one number each: 0D is 13, 18 is 24 and E8 03 is 1000.
  const struct {
    const char* name;
    QByteArray block;
    const char* message;  // a part of the message
  } cases[] = {
      {"appointment without its day", replyHeader(28, 0) + hex("03 00 00 00 00 00 00 00"), "Malformed notification 0: 8 bytes wanted at offset 24, 4 left"},
      {"staff ID above 255", replyHeader(32, 0) + hex("00 01 00 00") + hex(Day46000), "Malformed notification 0: staff ID 256 above 255"},
      {"object without its kind", replyHeader(24, 1) + hex("01 00 00 00"), "Malformed notification 1: 1 bytes wanted at offset 24, 0 left"},
      {"change kind 3", replyHeader(25, 1) + hex("01 00 00 00 03"), "Malformed notification 1: change kind 3 above 2"},
      {"clock cut short", replyHeader(34, 2) + hex("EA 07 03 00 00 00 01 00 0C 00 22 00 38 00"), "Malformed notification 2: 2 bytes wanted at offset 34, 0 left"},
      {"clock month 13", replyHeader(36, 2) + hex("EA 07 0D 00 00 00 01 00 0C 00 22 00 38 00 15 03"), "Malformed notification 2: month 13 outside 1 to 12"},
      {"clock hour 24", replyHeader(36, 2) + hex("EA 07 03 00 00 00 01 00 18 00 22 00 38 00 15 03"), "Malformed notification 2: hour 24 outside 0 to 23"},
      {"clock milliseconds 1000", replyHeader(36, 2) + hex("EA 07 03 00 00 00 01 00 0C 00 22 00 38 00 E8 03"), "Malformed notification 2: milliseconds 1000 outside 0 to 999"},
      {"clock year 0", replyHeader(36, 2) + hex("00 00 03 00 00 00 01 00 0C 00 22 00 38 00 15 03"), "Malformed notification 2: year 0 outside 1601 to 30827"},
      {"wrong signature", hex("00 88 79 5F 19 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00"), "Wrong block signature 5F798800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusal([&] { DecodeNotification(c.block); }, c.message);
  }
}

// ---------------------------------------------------------------------------
// Update header

TEST(WireUpdate, HeaderVectorAndSignature) {
  // The length comes first, then a length byte and the name in a field of 15, so the header has 4
  // + 1 + 15 = 20 bytes. 4097 is 0x1001, whose two low bytes differ and so show the byte order.
  const QByteArray header = hex("01 10 00 00 0C") + text("ArvaleUpdate") + zeros(3);  // 4097 bytes follow
  EXPECT_EQ(EncodeUpdateHeader(4097), header);
  EXPECT_EQ(DecodeUpdateHeader(header), 4097u);

  QByteArray lowerCase = header;
  // Index 5 is the first letter, after four bytes of length and the length byte. The comparison is
  // case-sensitive.
  lowerCase[5] = 'a';
  try {
    DecodeUpdateHeader(lowerCase);
    ADD_FAILURE();
  } catch (const EWireError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Invalid update socket signature \"arvaleUpdate\""));
  }
  QByteArray longer = header;
  // A length of 13 takes one padding zero into the name, which then no longer matches.
  longer[4] = 13;
  EXPECT_THROW(DecodeUpdateHeader(longer), EWireError);
  // One byte short of the full header must raise, even though the missing byte is just padding.
  EXPECT_THROW(DecodeUpdateHeader(header.left(19)), EWireError);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class WirePortBase : public testsupport::TempFolders {};

TEST_F(WirePortBase, ComesFromTheTransportSettingElseTheDefault) {
  // This has to run before the first set(), while the setting does not exist yet.
  EXPECT_EQ(PortBase(), 2317);
  const auto set = [](int value) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    // True creates the key if it is missing. A failed assertion leaves just this lambda, so the
    // test itself goes on.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Transport"), true));
    registry.WriteInteger(QStringLiteral("PortBase"), value);
  };
  set(40000);
  EXPECT_EQ(PortBase(), 40000);
  set(65533);
  // 65533 is the highest base accepted; 65534 below is the first one refused.
  EXPECT_EQ(PortBase(), 65533);
  for (int outside : {0, -5, 65534, 70000}) {
    set(outside);
    // A value outside the range gives the default. It is not moved to the nearest limit, and the
    // last good value, 65533, is not kept.
    EXPECT_EQ(PortBase(), 2317) << outside;
  }
}

}  // namespace
