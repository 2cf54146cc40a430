#pragma once
// The client/server wire protocol: the blocks that carry each data-server operation of
// the client program to the network data server over TCP, their replies, the server's
// notifications, and the header of the update download. FORMAT-Wire.md beside this file
// gives the bytes.
//
// Both ends use this codec. The client encodes requests (EncodeRequest) and decodes
// replies (Decode...Reply) and notifications (DecodeNotification); the server decodes
// requests (DecodeRequest) and encodes replies (Encode...Reply) and notifications.
// Every block is built whole in memory, header included, so that it goes out in one
// write. The appointment-blocks reply and the JSON channel's text, which need practice
// types, are in dataserver/TarvisWire.h.
//
// Outside bytes are checked before they are used. BlockLength refuses a header that
// breaks the framing (EWireFramingError: the stream cannot be followed any more); every
// decoder checks each length and count against the bytes of the block and raises
// EWireError "Malformed <block>: <reason>" for a field that runs past the block or a
// value the format does not allow, never reading outside the block or answering part
// of a value.

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/CountersUnit.h"
#include "store/VarRec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

class IDataObject;
class IRawKeyData;

// A block that breaks the protocol: a value or length the format does not allow, or a
// value that cannot be sent.
ARVALE_DECLARE_EXCEPTION(EWireError, Exception);
// A block header that breaks the framing: a wrong signature or a length outside
// HeaderSize to MaxBlockSize. The stream can no longer be followed.
ARVALE_DECLARE_EXCEPTION(EWireFramingError, EWireError);
// A failure the server reported (reply code 1); the message is the server's text.
ARVALE_DECLARE_EXCEPTION(EServerError, Exception);

namespace Wire {

constexpr uint32_t Signature = 0x5F7988CB;
// The header of every block: signature, length (header included), 4 zero bytes, the
// mark, the code byte, 3 zero bytes.
constexpr int HeaderSize = 20;
constexpr int SignatureAt = 0;
constexpr int LengthAt = 4;
constexpr int MarkAt = 12;
constexpr int CodeAt = 16;
static_assert(CodeAt + 4 == HeaderSize);
// At +12 of every request.
constexpr uint32_t ClientMark = 1234;
// The largest block either end accepts or sends, header included.
constexpr uint32_t MaxBlockSize = 64u << 20;

// Reply codes (+16 of a reply): any code but ReplyError is success.
constexpr uint8_t ReplyOk = 0;
constexpr uint8_t ReplyError = 1;

enum TRequestCode : uint8_t {
  rcLogon = 0,
  rcLoad = 2,
  rcSave = 3,
  rcDelete = 4,
  rcKeyRange = 7,
  rcKeyIDs = 8,
  rcRawKeyData = 9,
  rcFindPatientByCode = 10,
  rcPatientsBySurname = 11,
  rcStaffDayAppointments = 12,
  rcLocationDayAppointments = 13,
  rcSetStaffMemberIsIn = 14,
  rcAppointmentBlocks = 15,
  rcNextCounterValue = 16,
  rcNewID = 17,
  rcSaveDirect = 18,
  rcGetCounterValue = 19,
  rcSetCounterValue = 20,
  rcJsonChannel = 21,
};

enum TNotificationCode : uint8_t {
  ncAppointmentChanged = 0,
  ncObjectChanged = 1,
  ncSetClock = 2,
  ncJsonChannel = 3,
};

// ---------------------------------------------------------------------------
// Building blocks of the codecs (also of the practice codec, dataserver/TarvisWire.h)

// Appending little-endian values to a block being built.
void PutU8(QByteArray& out, uint8_t value);
void PutU16(QByteArray& out, uint16_t value);
void PutU32(QByteArray& out, uint32_t value);
void PutI32(QByteArray& out, int32_t value);
void PutI64(QByteArray& out, int64_t value);
void PutDouble(QByteArray& out, double value);
void PutExtended(QByteArray& out, long double value);  // x87 extended, 10 bytes
void PutZeros(QByteArray& out, qsizetype count);
// string[N]: a length byte, the text's Windows-1252 bytes cut to N, zeros to the end.
void PutTextField(QByteArray& out, const QString& text, int width);
// A short string: a length byte and the bytes (at most 255 of them).
void PutShortString(QByteArray& out, QByteArrayView text);

// Reads the body of a block (from +20) with every read checked against what remains:
// EWireError "Malformed <what>: <reason>".
class TWireReader {
public:
  TWireReader(QByteArrayView block, QString what);

  QByteArrayView Bytes(qsizetype count);
  void Skip(qsizetype count) { Bytes(count); }
  QByteArrayView Rest() { return Bytes(Remaining()); }
  qsizetype Remaining() const { return m_block.size() - m_pos; }

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  double Double();
  long double Extended();
  // A byte that must be 0 or 1.
  bool Flag();
  // string[N]: its length byte may not exceed N.
  QString TextField(int width);
  QString ShortString();

  [[noreturn]] void Error(const QString& reason) const;

private:
  template <typename T> T Fixed();

  QByteArrayView m_block;
  QString m_what;
  qsizetype m_pos = 0;
};

// ---------------------------------------------------------------------------
// Ports

// The three ports, counted from the port base: requests, notifications, the update
// download.
constexpr uint16_t DefaultPortBase = 2317;
constexpr int RequestPortOffset = 0;
constexpr int NotificationPortOffset = 1;
constexpr int UpdatePortOffset = 2;

// The port base the client connects to: the current user's setting "PortBase" in
// Software\Arvale\Transport, DefaultPortBase when it is missing or outside 1 to 65533.
// Tests set it so that several servers can run side by side.
uint16_t PortBase();

// ---------------------------------------------------------------------------
// Framing

// The length of the block whose header starts `header` (at least HeaderSize bytes);
// EWireFramingError for a wrong signature or a length outside HeaderSize to
// MaxBlockSize.
uint32_t BlockLength(QByteArrayView header);
// The code at +16 of a block; EWireFramingError for a block shorter than a header.
uint8_t BlockCode(QByteArrayView block);

// ---------------------------------------------------------------------------
// Typed value arrays (the key bounds of index queries)

// The most values an array carries. Each value is a field of an index key, and a key
// of at most 0x7FFF bytes has no more fields than that; the limit keeps a decoded
// request (about 100 bytes of memory per value of 2 bytes on the wire) small.
constexpr uint32_t MaxConstArrayCount = 0x7FFF;

// The bytes the array takes on the wire; EWireError "Unhandled constant array element
// type (%d)" for an element of a kind that cannot be sent, and for more than
// MaxConstArrayCount elements.
int64_t ConstArraySize(const TConstArray& values);
// Appends the array. Texts (vtString, vtPChar, vtAnsiString) go as short strings of
// Windows-1252 bytes, cut to 255. Raises before it appends anything.
void EncodeConstArray(const TConstArray& values, QByteArray& out);

// ---------------------------------------------------------------------------
// Requests (port base + 0). Each type is one request code; the decoded form of a
// request is what its encoder was given, with texts cut to their fields, texts of
// typed value arrays tagged vtString, characters tagged vtChar.

template <TRequestCode C>
struct TIDRequest {
  static constexpr TRequestCode Code = C;
  int32_t ID = 0;
  friend bool operator==(const TIDRequest&, const TIDRequest&) = default;
};
template <TRequestCode C>
struct TSaveRequestOf {
  static constexpr TRequestCode Code = C;
  bool Notify = false;
  QByteArray Stream;  // the object's component stream
  friend bool operator==(const TSaveRequestOf&, const TSaveRequestOf&) = default;
};
template <TRequestCode C>
struct TKeyQueryRequest {
  static constexpr TRequestCode Code = C;
  QString IndexName;  // cut to 79 characters
  TConstArray Low, High;
  int32_t DataRef = -1;
  int32_t Reserved = -1;
  friend bool operator==(const TKeyQueryRequest&, const TKeyQueryRequest&) = default;
};
template <TRequestCode C>
struct TDayRequest {
  static constexpr TRequestCode Code = C;
  uint8_t Number = 0;  // the staff member, or the location
  TDateTime Day = 0;
  friend bool operator==(const TDayRequest&, const TDayRequest&) = default;
};
template <TRequestCode C>
struct TCounterRequest {
  static constexpr TRequestCode Code = C;
  TCounterType Counter = ctPatient;
  friend bool operator==(const TCounterRequest&, const TCounterRequest&) = default;
};

struct TLogonRequest {
  static constexpr TRequestCode Code = rcLogon;
  QString UserName;  // cut to 48 characters
  QString HostName;  // cut to 48 characters
  friend bool operator==(const TLogonRequest&, const TLogonRequest&) = default;
};
using TLoadRequest = TIDRequest<rcLoad>;
using TSaveRequest = TSaveRequestOf<rcSave>;
using TDeleteRequest = TIDRequest<rcDelete>;
using TKeyRangeRequest = TKeyQueryRequest<rcKeyRange>;
struct TKeyIDsRequest {
  static constexpr TRequestCode Code = rcKeyIDs;
  QString IndexName;  // cut to 79 characters
  friend bool operator==(const TKeyIDsRequest&, const TKeyIDsRequest&) = default;
};
using TRawKeyDataRequest = TKeyQueryRequest<rcRawKeyData>;
using TFindPatientRequest = TIDRequest<rcFindPatientByCode>;  // ID: the patient number
struct TSurnameRequest {
  static constexpr TRequestCode Code = rcPatientsBySurname;
  QChar Initial;  // null: any forename
  QString Surname;  // ends at its first NUL
  friend bool operator==(const TSurnameRequest&, const TSurnameRequest&) = default;
};
using TStaffDayRequest = TDayRequest<rcStaffDayAppointments>;
using TLocationDayRequest = TDayRequest<rcLocationDayAppointments>;
struct TStaffInRequest {
  static constexpr TRequestCode Code = rcSetStaffMemberIsIn;
  uint8_t StaffID = 0;
  bool IsIn = false;
  friend bool operator==(const TStaffInRequest&, const TStaffInRequest&) = default;
};
struct TAppointmentBlocksRequest {
  static constexpr TRequestCode Code = rcAppointmentBlocks;
  TDateTime First = 0;
  TDateTime Last = 0;
  std::vector<uint8_t> StaffIDs;  // at most 255
  friend bool operator==(const TAppointmentBlocksRequest&, const TAppointmentBlocksRequest&) = default;
};
using TNextCounterRequest = TCounterRequest<rcNextCounterValue>;
struct TNewIDRequest {
  static constexpr TRequestCode Code = rcNewID;
  friend bool operator==(const TNewIDRequest&, const TNewIDRequest&) = default;
};
using TSaveDirectRequest = TSaveRequestOf<rcSaveDirect>;
using TGetCounterRequest = TCounterRequest<rcGetCounterValue>;
struct TSetCounterRequest {
  static constexpr TRequestCode Code = rcSetCounterValue;
  TCounterType Counter = ctPatient;
  int32_t Value = 0;
  friend bool operator==(const TSetCounterRequest&, const TSetCounterRequest&) = default;
};
struct TJsonChannelRequest {
  static constexpr TRequestCode Code = rcJsonChannel;
  QString Text;  // ends at its first NUL
  friend bool operator==(const TJsonChannelRequest&, const TJsonChannelRequest&) = default;
};

using TRequest =
    std::variant<TLogonRequest, TLoadRequest, TSaveRequest, TDeleteRequest, TKeyRangeRequest, TKeyIDsRequest,
                 TRawKeyDataRequest, TFindPatientRequest, TSurnameRequest, TStaffDayRequest, TLocationDayRequest,
                 TStaffInRequest, TAppointmentBlocksRequest, TNextCounterRequest, TNewIDRequest,
                 TSaveDirectRequest, TGetCounterRequest, TSetCounterRequest, TJsonChannelRequest>;

// The whole request block: header (signature, length, 1234, code) and body. Raises
// EWireError, before anything is built, for a value that cannot be sent (a typed value
// of a kind that cannot be sent, more than 255 staff IDs, a block beyond MaxBlockSize).
QByteArray EncodeRequest(const TRequest& request);
// The request of a whole block (its length field equal to its size): EWireError for an
// unknown request code, a length that differs from the one the code's fields give, or
// a field value the format does not allow.
TRequest DecodeRequest(QByteArrayView block);

// ---------------------------------------------------------------------------
// Replies

// A success reply with the body (code 0); EWireError for a block beyond MaxBlockSize.
QByteArray EncodeReply(QByteArrayView body = {});
// The error reply (code 1): text 1 becomes the client's error message; text 2 is
// carried along (the server sends the error's class name).
QByteArray EncodeErrorReply(const QString& message, const QString& detail);
QByteArray EncodeVersionReply(const QString& version);  // a short string, cut to 255
QByteArray EncodeObjectReply(const std::shared_ptr<IDataObject>& object);  // null: no body
QByteArray EncodeValueReply(int32_t value);
QByteArray EncodeIDListReply(const std::vector<int32_t>& ids);
QByteArray EncodeRawKeyDataReply(IRawKeyData& rows);
QByteArray EncodeJsonReply(const QString& text);

struct TErrorReply {
  QString Message;
  QString Detail;
  friend bool operator==(const TErrorReply&, const TErrorReply&) = default;
};
// The two texts of an error reply.
TErrorReply DecodeErrorReply(QByteArrayView block);
// Checks a whole reply block and answers its body: EWireFramingError for a header
// that breaks the framing or a length field that differs from the block's size;
// EServerError with text 1 for an error reply.
QByteArrayView CheckReply(QByteArrayView block);

// The decoders of the replies, each after CheckReply. Bytes after the fields of a
// reply are ignored.
QString DecodeVersionReply(QByteArrayView block);
// No body: null. Otherwise the body must read as one component stream of a data
// object (EInvalidCast "Invalid class typecast" for any other class).
std::shared_ptr<IDataObject> DecodeObjectReply(QByteArrayView block);
int32_t DecodeValueReply(QByteArrayView block);
std::vector<int32_t> DecodeIDListReply(QByteArrayView block);
// The body must read as one TRawKeyData ("TRawKeyData expected" for any other class).
std::shared_ptr<IRawKeyData> DecodeRawKeyDataReply(QByteArrayView block);
// Every byte of the body, no terminator.
QString DecodeJsonReply(QByteArrayView block);

// ---------------------------------------------------------------------------
// Notifications (port base + 1)

struct TAppointmentChangedNotification {
  uint8_t StaffID = 0;
  TDateTime Day = 0;
  friend bool operator==(const TAppointmentChangedNotification&, const TAppointmentChangedNotification&) = default;
};
struct TObjectChangedNotification {
  int32_t ID = 0;
  uint8_t Kind = 0;  // 0 added, 1 changed, 2 deleted
  friend bool operator==(const TObjectChangedNotification&, const TObjectChangedNotification&) = default;
};
// A system time in UTC: year, month, day of the week (0 Sunday), day, hour, minute,
// second, milliseconds.
struct TSystemTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
  friend bool operator==(const TSystemTime&, const TSystemTime&) = default;
};
struct TSetClockNotification {
  TSystemTime Time;
  friend bool operator==(const TSetClockNotification&, const TSetClockNotification&) = default;
};
struct TJsonChannelNotification {
  QString Text;  // ends at its first NUL
  friend bool operator==(const TJsonChannelNotification&, const TJsonChannelNotification&) = default;
};
// A code this program does not know: handed on as it came.
struct TOtherNotification {
  uint8_t Code = 0;
  QByteArray Body;
  friend bool operator==(const TOtherNotification&, const TOtherNotification&) = default;
};

using TNotification = std::variant<TAppointmentChangedNotification, TObjectChangedNotification,
                                   TSetClockNotification, TJsonChannelNotification, TOtherNotification>;

// EWireError for a TOtherNotification under one of the four known codes.
QByteArray EncodeNotification(const TNotification& notification);
// The notification of a whole block: EWireFramingError as CheckReply; EWireError for
// a body shorter than its code's fields, a staff ID above 255, a change kind above 2
// or a system time outside its ranges (month 1-12, day of week 0-6, day 1-31, hour
// 0-23, minute and second 0-59, milliseconds 0-999, year 1601-30827).
TNotification DecodeNotification(QByteArrayView block);

// ---------------------------------------------------------------------------
// The update download (port base + 2): the client sends UpdateRequestByte and no
// header; the server answers an UpdateHeaderSize header, then the program's bytes.

constexpr char UpdateRequestByte = '|';
constexpr int UpdateHeaderSize = 20;
// The update header: uint32 size of the program at +0, then string[15] signature.
constexpr int UpdateSignatureAt = 4;
constexpr int UpdateSignatureField = 15;
static_assert(UpdateSignatureAt + 1 + UpdateSignatureField == UpdateHeaderSize);
inline constexpr char UpdateSignature[] = "ArvaleUpdate";

QByteArray EncodeUpdateHeader(uint32_t size);
// The size of the program that follows; EWireError "Invalid update socket signature
// \"%s\"" (the received short string) unless the signature is exactly UpdateSignature.
uint32_t DecodeUpdateHeader(QByteArrayView header);

}  // namespace Wire
