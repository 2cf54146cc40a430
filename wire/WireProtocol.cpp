/*
 * Turns requests, replies and notifications into byte blocks and back. On the way out a
 * TBlockBuilder keeps room for the header, the Put functions append the body, and finish fills the
 * header in once the length is known. On the way in checkWholeBlock compares the header with the
 * bytes received, then the block's code picks the form and a TWireReader walks through the body.
 * Broken framing raises EWireFramingError, and a body that the reader refuses raises EWireError.
 * An encoder and its decoder have to change together, since both rely on the same widths and order
 * of fields.
 */
#include "wire/WireProtocol.h"

#include "platform/Coding.h"
#include "platform/Registry.h"
#include "platform/Windows1252.h"
#include "store/ComponentStream.h"
#include "store/DataObjects.h"
#include "store/Keys.h"

#include <QBuffer>

#include <algorithm>


namespace Wire {

namespace {

// Field widths of the fixed text fields (string[N]: a length byte and N characters).
constexpr int NameField = 48;   // user and host name of the logon
constexpr int IndexField = 79;  // index names
// The length goes out in one byte, so longer texts are cut to this before they are written.
constexpr int MaxShortString = 255;
// The number of staff IDs also travels in one byte.
constexpr int MaxStaffIDs = 255;

// Bytes of the request fields and of the bodies built from them (FORMAT.md beside this file).
constexpr int TextFieldSize(int width) { return 1 + width; }  // string[width]
constexpr int U8Width = 1;
constexpr int U32Width = 4;
constexpr int DoubleWidth = 8;
constexpr int ByteReserved = 3;                            // after a byte field, to the next 4-byte boundary
constexpr int PaddedByteWidth = U8Width + ByteReserved;    // a byte field and its reserved bytes
constexpr int LogonReserved = 58;
// 2 * 49 + 58 = 156 bytes. DecodeRequest refuses a logon body of any other length.
constexpr int LogonBody = 2 * TextFieldSize(NameField) + LogonReserved;
constexpr int IDBody = U32Width;                           // load, delete, patient by number
constexpr int SaveHead = PaddedByteWidth;                  // the notify flag; the component stream follows
// 80 + 8 = 88 bytes stand before the first array.
constexpr int KeyQueryHead = TextFieldSize(IndexField) + 2 * U32Width;  // the two typed value arrays follow
constexpr int KeyIDsReserved = 4;
constexpr int KeyIDsBody = TextFieldSize(IndexField) + KeyIDsReserved;
constexpr int SurnameSpare = 3;                            // after the surname's NUL
// With the surname "Smith" the body takes 5 + 5 = 10 bytes.
constexpr int SurnameFrame = U8Width + 1 + SurnameSpare;   // initial, NUL, spare: the surname's bytes besides
constexpr int DayBody = PaddedByteWidth + DoubleWidth;     // staff member or location, day
constexpr int StaffInBody = U32Width + PaddedByteWidth;
constexpr int BlocksReserved = 4;
constexpr int BlocksSpare = 7;
// 4 + 16 + 1 + 7 = 28 bytes, so a request for three staff members has a body of 28 + 12 = 40. The
// spare bytes are counted here although they follow the IDs.
constexpr int BlocksHead = BlocksReserved + 2 * DoubleWidth + U8Width + BlocksSpare;  // and U32Width per staff ID
constexpr int CounterBody = PaddedByteWidth;
constexpr int SetCounterBody = PaddedByteWidth + U32Width;

// Typed value kinds on the wire.
enum : uint8_t { tkInteger = 0, tkBoolean = 1, tkChar = 2, tkExtended = 3, tkShortString = 4, tkCurrency = 12,
                 tkInt64 = 16 };

// Does not return, which is why the default branch of elementSize needs no value.
[[noreturn]] void unhandledKind(int kind) {
  throw EWireError(Format(u"Unhandled constant array element type (%d)", {kind}));
}

// Windows-1252 bytes of a text, cut to `limit` characters.
QByteArray cutText(const QString& text, int limit) { return Windows1252::encode(text).left(limit); }

// A text that a C string carries: everything before its first NUL.
QString beforeNul(const QString& text) {
  // readNulText refuses a text with a NUL inside it, so the encoders drop whatever follows the
  // first one: "ab", NUL, "cd" goes out as "ab".
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  return nul < 0 ? text : text.left(nul);
}

// A header's bytes are all there (EWireFramingError otherwise).
void checkHeaderSize(QByteArrayView block) {
  if (block.size() < HeaderSize)
    throw EWireFramingError(Format(u"A block header of %d bytes is too short", {int64_t(block.size())}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing: each put appends little-endian bytes.

void PutU8(QByteArray& out, uint8_t value) { out.append(static_cast<char>(value)); }
void PutU16(QByteArray& out, uint16_t value) { Coding::PutFixed(out, value); }
void PutU32(QByteArray& out, uint32_t value) { Coding::PutFixed(out, value); }
void PutI32(QByteArray& out, int32_t value) { Coding::PutFixed(out, value); }
void PutI64(QByteArray& out, int64_t value) { Coding::PutFixed(out, value); }
void PutDouble(QByteArray& out, double value) { Coding::PutFixed(out, value); }
// Goes through Extended80, so the wire form does not depend on how the platform lays out a long
// double in memory.
void PutExtended(QByteArray& out, long double value) {
  unsigned char bytes[Extended80::Size];
  Extended80::Encode(value, bytes);
  out.append(reinterpret_cast<const char*>(bytes), Extended80::Size);
}
void PutZeros(QByteArray& out, qsizetype count) { out.append(count, '\0'); }
// Takes 1 + width bytes whatever the text: "abc" in a field of 48 gives the length 3, three
// characters and 45 zeros. A longer text is cut without an error. The width must not exceed 255,
// as the length has one byte.
void PutTextField(QByteArray& out, const QString& text, int width) {
  const QByteArray cut = cutText(text, width);
  PutU8(out, static_cast<uint8_t>(cut.size()));
  out.append(cut);
  PutZeros(out, width - cut.size());
}
// The caller must have cut the text to 255 bytes. The cast keeps the low eight bits of the size
// while the append writes every byte, so 256 bytes would be announced as 0 and the reader would
// lose its place.
void PutShortString(QByteArray& out, QByteArrayView text) {
  PutU8(out, static_cast<uint8_t>(text.size()));
  out.append(text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Reading

TWireReader::TWireReader(QByteArrayView block, QString what) : m_block(block), m_what(std::move(what)) {
  // Steps over the header, so that the first read starts at the body. A block shorter than a
  // header raises here.
  Bytes(HeaderSize);
}

// The typed reads below all come down to this call, which checks the bounds before it moves the
// position. The view it answers points into the caller's block and is valid as long as those bytes
// are.
QByteArrayView TWireReader::Bytes(qsizetype count) {
  if (count < 0 || count > Remaining())
    Error(Format(u"%d bytes wanted at offset %d, %d left", {int64_t(count), int64_t(m_pos), int64_t(Remaining())}));
  const QByteArrayView part = m_block.sliced(m_pos, count);
  m_pos += count;
  return part;
}

uint8_t TWireReader::U8() { return static_cast<uint8_t>(Bytes(1)[0]); }

template <typename T> T TWireReader::Fixed() { return Coding::DecodeFixed<T>(Bytes(sizeof(T)).data()); }

uint16_t TWireReader::U16() { return Fixed<uint16_t>(); }
uint32_t TWireReader::U32() { return Fixed<uint32_t>(); }
int64_t TWireReader::I64() { return Fixed<int64_t>(); }
double TWireReader::Double() { return Fixed<double>(); }

long double TWireReader::Extended() {
  return Extended80::Decode(reinterpret_cast<const unsigned char*>(Bytes(Extended80::Size).data()));
}

// Refuses other values instead of taking them as true; such a byte can also mean that the reader
// is out of step with the fields.
bool TWireReader::Flag() {
  const uint8_t value = U8();
  if (value > 1) Error(Format(u"flag %d is neither 0 nor 1", {int(value)}));
  return value == 1;
}

// Moves 1 + width bytes in all: a length of 5 in a field of 48 reads five characters and skips 43.
// The skipped bytes are not looked at.
QString TWireReader::TextField(int width) {
  const uint8_t length = U8();
  if (length > width) Error(Format(u"text of %d characters in a field of %d", {int(length), width}));
  const QString text = Windows1252::decode(Bytes(length));
  Skip(width - length);
  return text;
}

// The inner read runs first and moves past the length byte; Bytes then takes that many characters.
QString TWireReader::ShortString() { return Windows1252::decode(Bytes(U8())); }

// Has to throw: the callers go on as if their check had passed and do not handle a return from
// here.
void TWireReader::Error(const QString& reason) const {
  throw EWireError(QStringLiteral("Malformed %1: %2").arg(m_what, reason));
}

namespace {

// A block being built: the header's room, then the body that the caller appends.
class TBlockBuilder {
public:
  // `bodySize`: the bytes the body will take (EWireError beyond MaxBlockSize).
  explicit TBlockBuilder(int64_t bodySize) {
    // Comes before the reserve, so that a size beyond the limit raises without claiming the
    // memory.
    CheckBodySize(bodySize);
    body.reserve(HeaderSize + bodySize);
    // With the room in place the body is appended at its final offset, and finish can fill the
    // header in afterwards.
    body.resize(HeaderSize, '\0');
  }

  // Apart from the constructor because EncodeRawKeyDataReply learns its real size after writing
  // and has to check again.
  static void CheckBodySize(int64_t bodySize) {
    if (bodySize > int64_t{MaxBlockSize} - HeaderSize)
      throw EWireError(Format(u"A block of %d bytes is larger than the protocol allows (%d)",
                              {int64_t{HeaderSize} + bodySize, int64_t{MaxBlockSize}}));
  }

  // Writes the header and answers the block.
  QByteArray finish(uint8_t code, uint32_t mark) {
    // The length written is that of the body as it now stands, header room included, so everything
    // must have been appended before. The body is moved out on return: call this once, as the last
    // step.
    QByteArray header;
    PutU32(header, Signature);
    PutU32(header, static_cast<uint32_t>(body.size()));
    PutU32(header, 0);
    PutU32(header, mark);
    PutU8(header, code);
    PutZeros(header, 3);
    body.replace(0, HeaderSize, header);
    return std::move(body);
  }

  QByteArray body;  // the block so far, header room included
};

// ---------------------------------------------------------------------------
// Typed value arrays

// The bytes of a text element.
QByteArray elementText(const TVarRec& value) { return cutText(value.Text, MaxShortString); }

// The bytes of the value alone; ConstArraySize adds the kind byte. Each case has to agree with
// what EncodeConstArray writes, because the size check of a key query is made with this sum before
// anything is encoded.
int64_t elementSize(const TVarRec& value) {
  switch (value.VType) {
    case vtInteger: return 4;
    case vtBoolean: case vtChar: return 1;
    case vtExtended: return 10;
    // Measures the encoded and cut text, as that is what goes out: 300 characters count as 1 + 255
    // = 256 bytes.
    case vtString: case vtPChar: case vtAnsiString: return 1 + elementText(value).size();
    case vtCurrency: case vtInt64: return 8;
    default: unhandledKind(value.VType);
  }
}

// Reads a count, then a kind byte and a value for each element. The count is held against the
// bytes left as well as the fixed maximum: with 8 bytes left, 8 / 2 = 4 elements fit at most and a
// count of 5 is refused.
TConstArray readConstArray(TWireReader& reader) {
  const uint32_t count = reader.U32();
  if (count > MaxConstArrayCount)
    reader.Error(Format(u"%d typed values, more than %d", {int64_t{count}, int64_t{MaxConstArrayCount}}));
  // Each element takes at least its kind byte and one byte of value.
  if (count > reader.Remaining() / 2)
    reader.Error(Format(u"%d typed values in %d bytes", {int64_t{count}, int64_t{reader.Remaining()}}));
  TConstArray values;
  // Reserved after both checks, so a corrupt count cannot claim memory for values that are not
  // there.
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t kind = reader.U8();
    switch (kind) {
      case tkInteger: values.push_back(TVarRec::Tagged(vtInteger, reader.I32())); break;
      case tkBoolean: values.push_back(TVarRec(reader.Flag())); break;
      case tkChar: values.push_back(TVarRec::Tagged(vtChar, reader.U8())); break;
      case tkExtended: values.push_back(TVarRec::Tagged(vtExtended, 0, reader.Extended())); break;
      // The wire has one text kind for the three that the encoder accepts, so a vtPChar or
      // vtAnsiString comes back as a vtString.
      case tkShortString: values.push_back(TVarRec::Tagged(vtString, 0, 0, reader.ShortString())); break;
      case tkCurrency: values.push_back(TVarRec::Tagged(vtCurrency, reader.I64())); break;
      case tkInt64: values.push_back(TVarRec::Int64(reader.I64())); break;
      default: reader.Error(Format(u"unknown typed value kind %d", {int(kind)}));
    }
  }
  return values;
}

// ---------------------------------------------------------------------------
// Requests

struct TRequestEncoder {
  // EncodeRequest's visit picks the overload by the type that the variant holds, so a request type
  // without one does not compile. The overloads follow one pattern: give the builder the body
  // size, append the fields in wire order, and finish.
  QByteArray operator()(const TLogonRequest& r) const {
    TBlockBuilder b(LogonBody);
    PutTextField(b.body, r.UserName, NameField);
    PutTextField(b.body, r.HostName, NameField);
    PutZeros(b.body, LogonReserved);
    return b.finish(r.Code, ClientMark);
  }
  template <TRequestCode C>
  QByteArray operator()(const TIDRequest<C>& r) const {
    TBlockBuilder b(IDBody);
    PutI32(b.body, r.ID);
    return b.finish(C, ClientMark);
  }
  template <TRequestCode C>
  QByteArray operator()(const TSaveRequestOf<C>& r) const {
    // The stream's length is not sent separately: it runs from the padded flag to the end of the
    // block.
    TBlockBuilder b(SaveHead + r.Stream.size());
    PutU8(b.body, r.Notify ? 1 : 0);
    PutZeros(b.body, ByteReserved);
    b.body.append(r.Stream);
    return b.finish(C, ClientMark);
  }
  template <TRequestCode C>
  QByteArray operator()(const TKeyQueryRequest<C>& r) const {
    // Both sizes first: a value that cannot be sent raises before anything is built.
    TBlockBuilder b(KeyQueryHead + ConstArraySize(r.Low) + ConstArraySize(r.High));
    PutTextField(b.body, r.IndexName, IndexField);
    PutI32(b.body, r.DataRef);
    PutI32(b.body, r.Reserved);
    // EncodeConstArray appends to what it is given, so High follows Low with nothing between them.
    // The reader finds the border by reading as many elements as Low's count says.
    QByteArray arrays;
    EncodeConstArray(r.Low, arrays);
    EncodeConstArray(r.High, arrays);
    b.body.append(arrays);
    return b.finish(C, ClientMark);
  }
  QByteArray operator()(const TKeyIDsRequest& r) const {
    TBlockBuilder b(KeyIDsBody);
    PutTextField(b.body, r.IndexName, IndexField);
    PutZeros(b.body, KeyIDsReserved);
    return b.finish(r.Code, ClientMark);
  }
  QByteArray operator()(const TSurnameRequest& r) const {
    const QByteArray surname = Windows1252::encode(beforeNul(r.Surname));
    // A null initial travels as 0, which DecodeRequest turns back into a null one. A character
    // that Windows-1252 lacks gives a negative result and is replaced by the substitute below
    // instead of raising.
    int initial = r.Initial.isNull() ? 0 : Windows1252::fromUnicode(r.Initial.unicode());
    if (initial < 0) initial = Windows1252::Substitute;
    TBlockBuilder b(surname.size() + SurnameFrame);
    PutU8(b.body, static_cast<uint8_t>(initial));
    b.body.append(surname);
    PutZeros(b.body, 1 + SurnameSpare);  // the NUL and the spare bytes
    return b.finish(r.Code, ClientMark);
  }
  template <TRequestCode C>
  QByteArray operator()(const TDayRequest<C>& r) const {
    TBlockBuilder b(DayBody);
    // The same field holds a staff member or a location; the request code tells the receiver
    // which.
    PutU8(b.body, r.Number);
    PutZeros(b.body, ByteReserved);
    PutDouble(b.body, r.Day);
    return b.finish(C, ClientMark);
  }
  QByteArray operator()(const TStaffInRequest& r) const {
    TBlockBuilder b(StaffInBody);
    PutU32(b.body, r.StaffID);
    PutU8(b.body, r.IsIn ? 1 : 0);
    PutZeros(b.body, ByteReserved);
    return b.finish(r.Code, ClientMark);
  }
  QByteArray operator()(const TAppointmentBlocksRequest& r) const {
    if (r.StaffIDs.size() > MaxStaffIDs)
      throw EWireError(Format(u"Appointment blocks of %d staff members asked for; at most %d can be",
                              {int64_t(r.StaffIDs.size()), MaxStaffIDs}));
    TBlockBuilder b(BlocksHead + U32Width * int64_t(r.StaffIDs.size()));
    PutZeros(b.body, BlocksReserved);
    PutDouble(b.body, r.First);
    PutDouble(b.body, r.Last);
    // Fits one byte because of the limit checked at the top.
    PutU8(b.body, static_cast<uint8_t>(r.StaffIDs.size()));
    // Each ID is held in one byte here but takes four on the wire, the width that U32Width counts
    // in the size above.
    for (uint8_t id : r.StaffIDs) PutU32(b.body, id);
    PutZeros(b.body, BlocksSpare);
    return b.finish(r.Code, ClientMark);
  }
  template <TRequestCode C>
  QByteArray operator()(const TCounterRequest<C>& r) const {
    TBlockBuilder b(CounterBody);
    PutU8(b.body, static_cast<uint8_t>(r.Counter));
    PutZeros(b.body, ByteReserved);
    return b.finish(C, ClientMark);
  }
  // Has no body: the block is the header alone.
  QByteArray operator()(const TNewIDRequest& r) const { return TBlockBuilder(0).finish(r.Code, ClientMark); }
  QByteArray operator()(const TSetCounterRequest& r) const {
    TBlockBuilder b(SetCounterBody);
    PutU8(b.body, static_cast<uint8_t>(r.Counter));
    PutZeros(b.body, ByteReserved);
    PutI32(b.body, r.Value);
    return b.finish(r.Code, ClientMark);
  }
  QByteArray operator()(const TJsonChannelRequest& r) const {
    const QByteArray text = Windows1252::encode(beforeNul(r.Text));
    TBlockBuilder b(text.size() + 1);
    b.body.append(text);
    PutU8(b.body, 0);
    return b.finish(r.Code, ClientMark);
  }
};

// Compares the whole block, so the length passed in has to include the header.
void expectLength(const TWireReader& reader, QByteArrayView block, int64_t length) {
  if (block.size() != length)
    reader.Error(Format(u"%d bytes where the request takes %d", {int64_t(block.size()), length}));
}

TCounterType readCounter(TWireReader& reader) {
  const uint8_t number = reader.U8();
  // Stands before the cast, since a number out of range would otherwise be handed on as a counter
  // that does not exist.
  if (number >= TCounters::CounterCount) reader.Error(Format(u"unknown counter %d", {int(number)}));
  return static_cast<TCounterType>(number);
}

template <class Query>
Query readKeyQuery(TWireReader& reader) {
  Query query;
  query.IndexName = reader.TextField(IndexField);
  query.DataRef = reader.I32();
  query.Reserved = reader.I32();
  query.Low = readConstArray(reader);
  query.High = readConstArray(reader);
  // Nothing on the wire gives the arrays' size in bytes, so bytes left over here mean that the
  // counts and the data disagree.
  if (reader.Remaining() != 0) reader.Error(Format(u"%d bytes after the typed values", {int64_t(reader.Remaining())}));
  return query;
}

template <class Save>
Save readSave(TWireReader& reader) {
  Save save;
  save.Notify = reader.Flag();
  reader.Skip(ByteReserved);
  // Copies the rest, so the request does not depend on the block afterwards. The stream is not
  // examined here, and an empty one passes.
  save.Stream = reader.Rest().toByteArray();
  return save;
}

// A text that ends in the block's last byte, a NUL, and holds no other NUL.
QString readNulText(TWireReader& reader, qsizetype spare) {
  const QByteArrayView rest = reader.Rest();
  // Finds the first NUL, so one inside the text fails the position test below. For "Smith" and 3
  // spare bytes, 9 bytes are left and the NUL has to be at 9 - 1 - 3 = 5. The values of the spare
  // bytes do not matter.
  const qsizetype nul = rest.indexOf('\0');
  if (nul < 0 || nul != rest.size() - 1 - spare)
    reader.Error(spare ? QStringLiteral("the text does not end in a NUL followed by %1 spare bytes").arg(spare)
                       : QStringLiteral("the text does not end in a NUL at the end of the block"));
  return Windows1252::decode(rest.first(nul));
}

}  // namespace

// ---------------------------------------------------------------------------

uint16_t PortBase() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Transport"))) return DefaultPortBase;
  const int base = registry.ReadInteger(QStringLiteral("PortBase"), DefaultPortBase);
  // The upper limit lets UpdatePortOffset be added without passing 65535. A value outside the
  // range, zero and negative ones included, gives the default without an error.
  return base >= 1 && base <= 65535 - UpdatePortOffset ? static_cast<uint16_t>(base) : DefaultPortBase;
}

// Needs no more than the header, so a receiver can learn the size of the whole block, header
// included, before the body has arrived.
uint32_t BlockLength(QByteArrayView header) {
  checkHeaderSize(header);
  const uint32_t signature = Coding::DecodeFixed<uint32_t>(header.data() + SignatureAt);
  if (signature != Signature)
    throw EWireFramingError(
        QStringLiteral("Wrong block signature %1").arg(QString::number(signature, 16).toUpper().rightJustified(8, u'0')));
  const uint32_t length = Coding::DecodeFixed<uint32_t>(header.data() + LengthAt);
  // The lower limit matters as well: a length smaller than the header would make the size of the
  // body negative.
  if (length < HeaderSize || length > MaxBlockSize)
    throw EWireFramingError(Format(u"Block length %d is outside %d to %d",
                                   {int64_t{length}, HeaderSize, int64_t{MaxBlockSize}}));
  return length;
}

// Checks the size but not the signature, so the decoders call checkWholeBlock before they act on
// the code.
uint8_t BlockCode(QByteArrayView block) {
  checkHeaderSize(block);
  return static_cast<uint8_t>(block[CodeAt]);
}

namespace {

// A whole block whose framing holds: its header's length is its size.
void checkWholeBlock(QByteArrayView block) {
  const uint32_t length = BlockLength(block);
  // Extra bytes fail as well as missing ones: the caller has to hand over exactly one block.
  if (length != uint32_t(block.size()))
    throw EWireFramingError(Format(u"Block length %d differs from the %d bytes received",
                                   {int64_t{length}, int64_t(block.size())}));
}

}  // namespace

int64_t ConstArraySize(const TConstArray& values) {
  if (values.size() > MaxConstArrayCount)
    throw EWireError(Format(u"%d typed values, more than %d", {int64_t(values.size()), int64_t{MaxConstArrayCount}}));
  // The count and one kind byte per value, to which the loop adds the values. An integer and "abc"
  // take 4 + 2 + 4 + 4 = 14 bytes.
  int64_t size = 4 + int64_t(values.size());
  for (const TVarRec& value : values) size += elementSize(value);
  return size;
}

void EncodeConstArray(const TConstArray& values, QByteArray& out) {
  ConstArraySize(values);  // raises for a kind that cannot be sent, before anything is appended
  // Collected apart because the integer check below can still raise halfway; the caller's bytes
  // are then unchanged.
  QByteArray bytes;
  PutU32(bytes, static_cast<uint32_t>(values.size()));
  for (const TVarRec& value : values) {
    switch (value.VType) {
      case vtInteger:
        // elementSize counts four bytes for a vtInteger without looking at its value, so the range
        // is checked here. 2147483648 raises, while a vtInt64 has eight bytes and can carry it.
        if (value.Int < INT32_MIN || value.Int > INT32_MAX)
          throw EWireError(Format(u"Integer %d does not fit a typed value", {value.Int}));
        PutU8(bytes, tkInteger);
        PutI32(bytes, static_cast<int32_t>(value.Int));
        break;
      case vtBoolean: PutU8(bytes, tkBoolean); PutU8(bytes, value.Int ? 1 : 0); break;
      case vtChar: PutU8(bytes, tkChar); PutU8(bytes, static_cast<uint8_t>(value.Int)); break;
      case vtExtended: PutU8(bytes, tkExtended); PutExtended(bytes, value.Float); break;
      case vtString: case vtPChar: case vtAnsiString:
        PutU8(bytes, tkShortString);
        PutShortString(bytes, elementText(value));
        break;
      case vtCurrency: PutU8(bytes, tkCurrency); PutI64(bytes, value.Int); break;
      case vtInt64: PutU8(bytes, tkInt64); PutI64(bytes, value.Int); break;
      default: unhandledKind(value.VType);
    }
  }
  out.append(bytes);
}

QByteArray EncodeRequest(const TRequest& request) { return std::visit(TRequestEncoder{}, request); }

// Checks the framing, then the length, then the fields. Forms of a fixed size are compared with
// their length before anything is read; the others find their end as they read. Reserved bytes are
// passed over without a look at their values. An unknown code raises EWireError and not the
// framing error, since the block itself was whole.
TRequest DecodeRequest(QByteArrayView block) {
  checkWholeBlock(block);
  const uint8_t code = BlockCode(block);
  TWireReader r(block, QStringLiteral("request %1").arg(code));
  const auto fixed = [&](int64_t body) { expectLength(r, block, HeaderSize + body); };
  switch (code) {
    case rcLogon: {
      fixed(LogonBody);
      TLogonRequest logon;
      logon.UserName = r.TextField(NameField);
      logon.HostName = r.TextField(NameField);
      return logon;
    }
    case rcLoad: fixed(IDBody); return TLoadRequest{r.I32()};
    case rcSave: return readSave<TSaveRequest>(r);
    case rcDelete: fixed(IDBody); return TDeleteRequest{r.I32()};
    case rcKeyRange: return readKeyQuery<TKeyRangeRequest>(r);
    case rcKeyIDs: {
      fixed(KeyIDsBody);
      TKeyIDsRequest ids;
      ids.IndexName = r.TextField(IndexField);
      return ids;
    }
    case rcRawKeyData: return readKeyQuery<TRawKeyDataRequest>(r);
    case rcFindPatientByCode: fixed(IDBody); return TFindPatientRequest{r.I32()};
    case rcPatientsBySurname: {
      TSurnameRequest surname;
      const uint8_t initial = r.U8();
      // Leaves the initial null for 0, the reverse of what the encoder does.
      if (initial != 0) surname.Initial = QChar(Windows1252::toUnicode(initial));
      surname.Surname = readNulText(r, SurnameSpare);
      return surname;
    }
    case rcStaffDayAppointments: case rcLocationDayAppointments: {
      fixed(DayBody);
      const uint8_t number = r.U8();
      r.Skip(ByteReserved);
      const double day = r.Double();
      if (code == rcStaffDayAppointments) return TStaffDayRequest{number, day};
      return TLocationDayRequest{number, day};
    }
    case rcSetStaffMemberIsIn: {
      fixed(StaffInBody);
      const uint32_t staff = r.U32();
      // The ID has four bytes on the wire but one in the request: without this check 256 would
      // become staff member 0 in the cast.
      if (staff > 255) r.Error(Format(u"staff ID %d above 255", {int64_t{staff}}));
      // The reserved bytes after the flag need no skip, as nothing is read after them and the
      // length check has covered them.
      return TStaffInRequest{static_cast<uint8_t>(staff), r.Flag()};
    }
    case rcAppointmentBlocks: {
      TAppointmentBlocksRequest blocks;
      r.Skip(BlocksReserved);
      blocks.First = r.Double();
      blocks.Last = r.Double();
      const uint8_t count = r.U8();
      // The length depends on the count, so this check has to wait for it: with a count of 2 the
      // body must take 28 + 8 = 36 bytes. After it the loop cannot run past the end.
      fixed(BlocksHead + U32Width * int64_t{count});
      for (int i = 0; i < count; ++i) {
        const uint32_t staff = r.U32();
        if (staff > 255) r.Error(Format(u"staff ID %d above 255", {int64_t{staff}}));
        blocks.StaffIDs.push_back(static_cast<uint8_t>(staff));
      }
      return blocks;
    }
    case rcNextCounterValue: fixed(CounterBody); return TNextCounterRequest{readCounter(r)};
    case rcNewID: fixed(0); return TNewIDRequest{};
    case rcSaveDirect: return readSave<TSaveDirectRequest>(r);
    case rcGetCounterValue: fixed(CounterBody); return TGetCounterRequest{readCounter(r)};
    case rcSetCounterValue: {
      fixed(SetCounterBody);
      TSetCounterRequest set;
      set.Counter = readCounter(r);
      r.Skip(ByteReserved);
      set.Value = r.I32();
      return set;
    }
    // No spare bytes here, so the NUL has to be the block's last byte.
    case rcJsonChannel: return TJsonChannelRequest{readNulText(r, 0)};
    default: throw EWireError(Format(u"Unknown request code %d", {int(code)}));
  }
}

// ---------------------------------------------------------------------------
// Replies

QByteArray EncodeReply(QByteArrayView body) {
  TBlockBuilder b(body.size());
  b.body.append(body);
  // Replies carry 0 where requests carry ClientMark.
  return b.finish(ReplyOk, 0);
}

QByteArray EncodeErrorReply(const QString& message, const QString& detail) {
  const QByteArray text1 = Windows1252::encode(message);
  const QByteArray text2 = Windows1252::encode(detail);
  // The 10 bytes are two lengths of four and two NULs: "Busy" without a detail makes a body of 10
  // + 4 = 14.
  TBlockBuilder b(10 + text1.size() + text2.size());
  PutU32(b.body, static_cast<uint32_t>(text1.size()));
  PutU32(b.body, static_cast<uint32_t>(text2.size()));
  b.body.append(text1);
  PutU8(b.body, 0);
  b.body.append(text2);
  PutU8(b.body, 0);
  return b.finish(ReplyError, 0);
}

QByteArray EncodeVersionReply(const QString& version) {
  // Cut here because PutShortString expects a text that fits its length byte.
  const QByteArray text = cutText(version, MaxShortString);
  TBlockBuilder b(1 + text.size());
  PutShortString(b.body, text);
  return b.finish(ReplyOk, 0);
}

QByteArray EncodeObjectReply(const std::shared_ptr<IDataObject>& object) {
  // An empty body stands for no object; DecodeObjectReply reads it back as a null pointer.
  if (!object) return EncodeReply();
  return EncodeReply(object->GetObject()->SaveToBytes());
}

QByteArray EncodeValueReply(int32_t value) {
  TBlockBuilder b(4);
  PutI32(b.body, value);
  return b.finish(ReplyOk, 0);
}

QByteArray EncodeIDListReply(const std::vector<int32_t>& ids) {
  // Three IDs take 4 + 12 = 16 bytes.
  TBlockBuilder b(4 + 4 * int64_t(ids.size()));
  PutU32(b.body, static_cast<uint32_t>(ids.size()));
  for (int32_t id : ids) PutI32(b.body, id);
  return b.finish(ReplyOk, 0);
}

// The size given to the builder is an estimate to reserve by: the data size and 4096 bytes more.
// It is held to the protocol's limit so that the estimate alone cannot raise.
QByteArray EncodeRawKeyDataReply(IRawKeyData& rows) {
  // The stream is written straight into the block, whose room is reserved once: a
  // whole index's rows are not held again in a stream that grows and in a copy of it.
  TBlockBuilder b(std::min<int64_t>(int64_t{rows.GetDataSize()} + 4096, int64_t{MaxBlockSize} - HeaderSize));
  // A TRawKeyData is written by a TWriter directly into the block; any other implementation goes
  // through its own SaveToStream.
  if (const auto* component = dynamic_cast<const TRawKeyData*>(&rows)) {
    TWriter writer(b.body);
    writer.WriteRootComponent(*component);
  } else {
    QBuffer buffer(&b.body);
    // Append makes the writing start behind the header's room. From position 0 the start of the
    // stream would land in the bytes that finish replaces.
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    rows.SaveToStream(buffer);
    buffer.close();
  }
  // The real size is known only now, and the builder has checked no more than the estimate.
  TBlockBuilder::CheckBodySize(b.body.size() - HeaderSize);
  return b.finish(ReplyOk, 0);
}

// Unlike the JSON request and notification, the reply has no closing NUL: its text is the whole
// body.
QByteArray EncodeJsonReply(const QString& text) { return EncodeReply(Windows1252::encode(text)); }

// The lengths are added in 64 bits, because two large 32-bit ones could wrap round to a small sum
// and pass the check. The 2 in that check stands for the NUL after each text.
TErrorReply DecodeErrorReply(QByteArrayView block) {
  checkWholeBlock(block);
  TWireReader r(block, QStringLiteral("error reply"));
  const uint32_t length1 = r.U32();
  const uint32_t length2 = r.U32();
  if (uint64_t{length1} + length2 + 2 > uint64_t(r.Remaining()))
    r.Error(Format(u"texts of %d and %d characters in %d bytes",
                   {int64_t{length1}, int64_t{length2}, int64_t(r.Remaining())}));
  TErrorReply reply;
  reply.Message = Windows1252::decode(r.Bytes(length1));
  // Passes over the first text's NUL. The lengths mark where the texts end, not the NULs.
  r.Skip(1);
  reply.Detail = Windows1252::decode(r.Bytes(length2));
  return reply;
}

// The common first step of the reply decoders. An error reply becomes an EServerError with the
// message alone; a caller that wants the detail has to use DecodeErrorReply. Any other code passes
// as success. The view answered lies inside the caller's block.
QByteArrayView CheckReply(QByteArrayView block) {
  checkWholeBlock(block);
  if (BlockCode(block) == ReplyError) throw EServerError(DecodeErrorReply(block).Message);
  return block.sliced(HeaderSize);
}

QString DecodeVersionReply(QByteArrayView block) {
  // Called for its exceptions; its result is not needed, as the reader takes the whole block and
  // skips the header itself.
  CheckReply(block);
  TWireReader r(block, QStringLiteral("logon reply"));
  return r.ShortString();
}

std::shared_ptr<IDataObject> DecodeObjectReply(QByteArrayView block) {
  const QByteArrayView body = CheckReply(block);
  if (body.isEmpty()) return nullptr;
  return DataObjectFromBytes(body);
}

int32_t DecodeValueReply(QByteArrayView block) {
  CheckReply(block);
  TWireReader r(block, QStringLiteral("value reply"));
  return r.I32();
}

std::vector<int32_t> DecodeIDListReply(QByteArrayView block) {
  CheckReply(block);
  TWireReader r(block, QStringLiteral("ID list reply"));
  const uint32_t count = r.U32();
  // Comes before the vector, whose size is the count: with 10 bytes left, 10 / 4 = 2 IDs fit at
  // most and a count of 3 is refused.
  if (count > r.Remaining() / 4)
    r.Error(Format(u"%d IDs in %d bytes", {int64_t{count}, int64_t(r.Remaining())}));
  std::vector<int32_t> ids(count);
  for (int32_t& id : ids) id = r.I32();
  return ids;
}

std::shared_ptr<IRawKeyData> DecodeRawKeyDataReply(QByteArrayView block) {
  // The cast gives null when the bytes hold a component of another class. That raises below, so a
  // caller does not get a null pointer for rows.
  auto rows = std::dynamic_pointer_cast<TRawKeyData>(ComponentFromBytes(CheckReply(block)));
  if (!rows) throw Exception(QStringLiteral("TRawKeyData expected"));
  return rows;
}

QString DecodeJsonReply(QByteArrayView block) { return Windows1252::decode(CheckReply(block)); }

// ---------------------------------------------------------------------------
// Notifications

namespace {

// Follows the pattern of TRequestEncoder, with 0 as the mark. The plain numbers are the sums of
// the puts below them: 4 + 8 = 12, 4 + 1 = 5 and eight parts of two bytes = 16. They serve the
// size check and the reserve; the length in the header comes from the bytes really written.
struct TNotificationEncoder {
  QByteArray operator()(const TAppointmentChangedNotification& n) const {
    TBlockBuilder b(12);
    PutU32(b.body, n.StaffID);
    PutDouble(b.body, n.Day);
    return b.finish(ncAppointmentChanged, 0);
  }
  QByteArray operator()(const TObjectChangedNotification& n) const {
    TBlockBuilder b(5);
    PutI32(b.body, n.ID);
    PutU8(b.body, n.Kind);
    return b.finish(ncObjectChanged, 0);
  }
  QByteArray operator()(const TSetClockNotification& n) const {
    TBlockBuilder b(16);
    const TSystemTime& t = n.Time;
    // The order is part of the format, with the day of the week before the day, and
    // DecodeNotification lists the parts in the same order.
    for (uint16_t part : {t.Year, t.Month, t.DayOfWeek, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds})
      PutU16(b.body, part);
    return b.finish(ncSetClock, 0);
  }
  QByteArray operator()(const TJsonChannelNotification& n) const {
    const QByteArray text = Windows1252::encode(beforeNul(n.Text));
    TBlockBuilder b(text.size() + 1);
    b.body.append(text);
    PutU8(b.body, 0);
    return b.finish(ncJsonChannel, 0);
  }
  QByteArray operator()(const TOtherNotification& n) const {
    // Codes up to ncJsonChannel are refused, so that a free body cannot go out under the code of a
    // notification with a fixed layout.
    if (n.Code <= ncJsonChannel)
      throw EWireError(Format(u"Notification code %d has its own form", {int(n.Code)}));
    TBlockBuilder b(n.Body.size());
    b.body.append(n.Body);
    return b.finish(n.Code, 0);
  }
};

// The name tells which part failed: a month of 13 ends the message with "month 13 outside 1 to
// 12".
void checkRange(TWireReader& r, const char* name, uint16_t value, int low, int high) {
  if (value < low || value > high)
    r.Error(Format(u"%s %d outside %d to %d", {QString::fromLatin1(name), int(value), low, high}));
}

}  // namespace

QByteArray EncodeNotification(const TNotification& notification) {
  return std::visit(TNotificationEncoder{}, notification);
}

// Missing bytes raise in the reader, but bytes after the last field of a known form are not looked
// at. An unknown code is kept with its body as a TOtherNotification, where DecodeRequest would
// raise.
TNotification DecodeNotification(QByteArrayView block) {
  checkWholeBlock(block);
  const uint8_t code = BlockCode(block);
  TWireReader r(block, QStringLiteral("notification %1").arg(code));
  switch (code) {
    case ncAppointmentChanged: {
      const uint32_t staff = r.U32();
      // The ID is narrowed to one byte below, so a larger number would name another staff member.
      if (staff > 255) r.Error(Format(u"staff ID %d above 255", {int64_t{staff}}));
      return TAppointmentChangedNotification{static_cast<uint8_t>(staff), r.Double()};
    }
    case ncObjectChanged: {
      TObjectChangedNotification changed;
      changed.ID = r.I32();
      changed.Kind = r.U8();
      if (changed.Kind > 2) r.Error(Format(u"change kind %d above 2", {int(changed.Kind)}));
      return changed;
    }
    case ncSetClock: {
      TSystemTime t;
      for (uint16_t* part : {&t.Year, &t.Month, &t.DayOfWeek, &t.Day, &t.Hour, &t.Minute, &t.Second, &t.Milliseconds})
        *part = r.U16();
      // 1601 to 30827 is the range of years that a Windows SYSTEMTIME allows. All eight parts have
      // been read by now, so an error from here on concerns a value and not a short block.
      checkRange(r, "year", t.Year, 1601, 30827);
      checkRange(r, "month", t.Month, 1, 12);
      checkRange(r, "day of week", t.DayOfWeek, 0, 6);
      checkRange(r, "day", t.Day, 1, 31);
      checkRange(r, "hour", t.Hour, 0, 23);
      checkRange(r, "minute", t.Minute, 0, 59);
      checkRange(r, "second", t.Second, 0, 59);
      checkRange(r, "milliseconds", t.Milliseconds, 0, 999);
      return TSetClockNotification{t};
    }
    case ncJsonChannel: {
      const QByteArrayView text = r.Rest();
      const qsizetype nul = text.indexOf('\0');
      // Accepts a text without a NUL and drops whatever follows the first one; readNulText would
      // raise in both cases.
      return TJsonChannelNotification{Windows1252::decode(nul < 0 ? text : text.first(nul))};
    }
    default: return TOtherNotification{code, r.Rest().toByteArray()};
  }
}

// ---------------------------------------------------------------------------
// Update download

QByteArray EncodeUpdateHeader(uint32_t size) {
  // Not a block: it has no length check, mark or code of the kind that finish writes, just the
  // size and a text field with the signature.
  QByteArray header;
  PutU32(header, size);
  PutTextField(header, QString::fromLatin1(UpdateSignature), UpdateSignatureField);
  return header;
}

uint32_t DecodeUpdateHeader(QByteArrayView header) {
  if (header.size() < UpdateHeaderSize)
    throw EWireError(Format(u"An update header of %d bytes is too short", {int64_t(header.size())}));
  const uint8_t length = static_cast<uint8_t>(header[UpdateSignatureAt]);
  // The length byte comes from the sender, so it is held to the field's width; a claim of more
  // cannot carry the slice beyond the signature field.
  const QByteArrayView signature = header.sliced(UpdateSignatureAt + 1, std::min<int>(length, UpdateSignatureField));
  if (signature.toByteArray() != UpdateSignature)
    throw EWireError(Format(u"Invalid update socket signature \"%s\"", {Windows1252::decode(signature)}));
  // The size stands at the start of the header, but it is answered only after the signature has
  // matched.
  return Coding::DecodeFixed<uint32_t>(header.data());
}

}  // namespace Wire
