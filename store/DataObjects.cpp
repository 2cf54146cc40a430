/*
 * Turns data objects into component bytes and back, and describes where single values lie inside
 * packed key rows. Copying an object is a round trip through its bytes. For rows, a property's
 * type is mapped to a raw kind, a factory builds the descriptor for that kind, and descriptors are
 * saved and loaded through a bounds-checked reader. A descriptor holds no value itself: GetValue
 * reads at its offset in the row its cursor points to, so the cursor must stand on a row first.
 */
#include "store/DataObjects.h"

#include <QBuffer>

#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"

#include <algorithm>
#include <cstring>

ARVALE_DEFINE_CLASS(TInterfacedContainer)

ARVALE_DEFINE_CLASS(TDataObject,
  prop<&TDataObject::GetID, &TDataObject::SetID>("ID"),
  prop<&TDataObject::GetRevision, &TDataObject::SetRevision>("Revision"))

void TDataObject::BeforeSave(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::AfterSave(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::BeforeDelete(const std::shared_ptr<IKeyedDataServer>&) {}
void TDataObject::AfterDelete(const std::shared_ptr<IKeyedDataServer>&) {}

void TDataObject::Import(const std::shared_ptr<IImportReader>& reader) {
  reader->ReadProperties(*this);
}

QByteArray TDataObject::SaveToBytes() const { return ComponentToBytes(*this); }

// Needs only the interface's SaveToStream, so it also serves objects that do not derive from
// TDataObject.
QByteArray DataObjectBytes(IDataObject& object) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  object.SaveToStream(buffer);
  return buffer.data();
}

void TDataObject::SaveToStream(QIODevice& stream) { WriteComponentToStream(stream, *this); }

void TDataObject::WriteToWriter(TWriter& writer) { writer.WriteComponent(*this); }

QString TDataObject::GetClassName() const { return QString::fromLatin1(ClassName()); }

// The copy carries what the component stream carries. ID and Revision are declared properties, so
// the copy has the same identity until Reset() clears it.
std::shared_ptr<IDataObject> TDataObject::Clone() {
  const QByteArray bytes = SaveToBytes();
  std::shared_ptr<TComponent> copy = ComponentFromBytes(bytes);
  auto object = std::dynamic_pointer_cast<TDataObject>(copy);
  // The cast gives null when the bytes describe a component that is not a TDataObject.
  if (!object) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return object;
}

// Clears the identity only; the object's other properties keep their values.
void TDataObject::Reset() {
  m_ID = 0;
  m_Revision = 0;
}

ARVALE_DEFINE_CLASS(TLinkedObject,
  prop<&TLinkedObject::m_ParentID>("ParentID"))

ARVALE_DEFINE_CLASS(TLoadingItem)

ARVALE_DEFINE_CLASS(TIDItem,
  prop<&TIDItem::GetID, &TIDItem::SetID>("ID"))

int CompareIDItems(const TIDItem& a, const TIDItem& b) {
  // Compared, not subtracted: the difference of two 32-bit IDs can overflow, as with -2147483648
  // and 1.
  const int32_t x = a.GetID(), y = b.GetID();
  return x < y ? -1 : x > y ? 1 : 0;
}

std::shared_ptr<TDataObject> DataObjectFromBytes(QByteArrayView bytes) {
  auto object = std::dynamic_pointer_cast<TDataObject>(ComponentFromBytes(bytes));
  if (!object) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return object;
}

// ---------------------------------------------------------------------------
// Raw property descriptors

namespace {

int32_t loadI32(const uint8_t* p) { return Coding::DecodeFixed<int32_t>(p); }
int64_t loadI64(const uint8_t* p) { return Coding::DecodeFixed<int64_t>(p); }

void appendI32(QByteArray& out, int32_t value) { Coding::PutFixed(out, value); }

}  // namespace

// Answers false, leaving kind untouched, for a property that has no raw form. No property kind
// maps to rkComp.
bool TryRawPropertyKindOf(const TPropInfo& prop, TRawPropertyKind& kind) {
  switch (prop.Kind) {
    case TPropKind::String: kind = rkString; return true;
    case TPropKind::Int8: kind = rkShortInt; return true;
    case TPropKind::UInt8: case TPropKind::Bool: kind = rkByte; return true;
    case TPropKind::Int16: kind = rkSmallInt; return true;
    case TPropKind::UInt16: kind = rkWord; return true;
    // Both share the signed four-byte kind, so the bits of the unsigned value 4294967295 read back
    // as -1.
    case TPropKind::Int32: case TPropKind::UInt32: kind = rkLongint; return true;
    case TPropKind::Enum: case TPropKind::Set:
      // Stored unsigned, in the width the class library gives the type.
      switch (prop.OrdSize()) {
        case 1: kind = rkByte; return true;
        case 2: kind = rkWord; return true;
        case 4: kind = rkLongint; return true;
        // Any other width, such as that of a large set, has no raw kind.
        default: return false;
      }
    case TPropKind::Single: kind = rkSingle; return true;
    case TPropKind::Double: case TPropKind::DateTime: kind = rkDouble; return true;
    case TPropKind::Extended: kind = rkExtended; return true;
    case TPropKind::Currency: kind = rkCurrency; return true;
    case TPropKind::Int64: case TPropKind::Class: return false;
  }
  return false;
}

TRawPropertyKind RawPropertyKindOf(const TPropInfo& prop) {
  TRawPropertyKind kind;
  // kind has no value until the call succeeds, so a failure must leave by the exception.
  if (!TryRawPropertyKindOf(prop, kind))
    throw ERawKeyDataError(QStringLiteral("Invalid raw property type: %1").arg(QLatin1String(PropKindName(prop.Kind))));
  return kind;
}

uint8_t TBinaryReader::ReadByte() { return static_cast<uint8_t>(ReadBytes(1)[0]); }

int32_t TBinaryReader::ReadInt32() { return loadI32(reinterpret_cast<const uint8_t*>(ReadBytes(4).data())); }

// Every read of the reader ends here, so this one check guards them all. The view points into the
// reader's own bytes and is valid only as long as they are.
QByteArrayView TBinaryReader::ReadBytes(qsizetype count) {
  // A negative count, as a damaged length field may give, is refused too. Error throws, so a
  // failed read leaves the position where it was.
  if (count < 0 || count > Remaining())
    Error(QStringLiteral("%1 bytes wanted at offset %2, %3 left").arg(count).arg(m_pos).arg(Remaining()));
  const QByteArrayView part = m_bytes.sliced(m_pos, count);
  m_pos += count;
  return part;
}

void TBinaryReader::Error(const QString& reason) const {
  throw EReadError(QStringLiteral("Error reading %1: %2").arg(QLatin1String(m_what), reason));
}

TRawPropertyInfo::~TRawPropertyInfo() = default;

// size matters for strings only; the other kinds have a fixed width.
std::unique_ptr<TRawPropertyInfo> TRawPropertyInfo::Create(TRawPropertyKind kind, int32_t size, int32_t offset,
                                                           const QString& name) {
  std::unique_ptr<TRawPropertyInfo> info;
  switch (kind) {
    case rkString: info = std::make_unique<TRawStringInfo>(size); break;
    case rkShortInt: info = std::make_unique<TRawShortIntInfo>(); break;
    case rkByte: info = std::make_unique<TRawByteInfo>(); break;
    case rkSmallInt: info = std::make_unique<TRawSmallIntInfo>(); break;
    case rkWord: info = std::make_unique<TRawWordInfo>(); break;
    case rkLongint: info = std::make_unique<TRawLongintInfo>(); break;
    case rkSingle: info = std::make_unique<TRawSingleInfo>(); break;
    case rkDouble: info = std::make_unique<TRawDoubleInfo>(); break;
    case rkExtended: info = std::make_unique<TRawExtendedInfo>(); break;
    case rkComp: info = std::make_unique<TRawCompInfo>(); break;
    case rkCurrency: info = std::make_unique<TRawCurrencyInfo>(); break;
  }
  // A kind outside the enumeration matches no case and leaves info null.
  if (!info) throw ERawKeyDataError(QStringLiteral("Invalid raw property kind %1").arg(int(kind)));
  info->m_offset = offset;
  info->m_name = name;
  return info;
}

// Checks the range before the cast. Size 1 and offset 0 are placeholders until ReadFromStream
// fills the descriptor, which reads the kind byte again: the reader must still stand before that
// byte.
std::unique_ptr<TRawPropertyInfo> TRawPropertyInfo::Create(uint8_t kind, const TBinaryReader& reader) {
  if (kind > kLastRawPropertyKind) reader.Error(QStringLiteral("invalid raw property kind %1").arg(kind));
  return Create(static_cast<TRawPropertyKind>(kind), 1, 0, QString());
}

// Mirrors WriteToStream: kind byte, offset, name length, name. A four-letter name makes 1 + 4 + 4
// + 4 = 13 bytes, and a string descriptor adds 4 for its size.
void TRawPropertyInfo::ReadFromStream(TBinaryReader& reader) {
  const uint8_t kind = reader.ReadByte();
  if (kind != m_kind)
    reader.Error(QStringLiteral("raw property kind %1 does not match its descriptor's kind %2").arg(kind).arg(int(m_kind)));
  m_offset = reader.ReadInt32();
  // The reference takes the first 4 bytes of a row.
  if (m_offset < 4) reader.Error(QStringLiteral("raw property offset %1 below 4").arg(m_offset));
  const int32_t length = reader.ReadInt32();
  m_name = Windows1252::decode(reader.ReadBytes(length));
}

void TRawPropertyInfo::WriteToStream(QByteArray& out) const {
  out.append(static_cast<char>(m_kind));
  appendI32(out, m_offset);
  const QByteArray name = Windows1252::encode(m_name);
  // The length counts the encoded bytes, which is what the reader takes back.
  appendI32(out, static_cast<int32_t>(name.size()));
  out.append(name);
}

const uint8_t* TRawPropertyInfo::ValueAddress() const {
  // Row is null while the cursor stands on no row. With no cursor at all, the message reports
  // position 0 and the empty range 0..-1.
  if (!m_cursor || !m_cursor->Row) {
    const int32_t position = m_cursor ? m_cursor->Position : 0;
    const int32_t count = m_cursor ? m_cursor->Count : 0;
    throw ERawKeyDataError(QStringLiteral("Raw key position (%1) out of bounds (0..%2)").arg(position).arg(count - 1));
  }
  // Only the row's presence is checked here; the row must be long enough for the offset plus the
  // value's width.
  return m_cursor->Row + m_offset;
}

// The common part comes first, in the order WriteToStream puts it.
void TRawStringInfo::ReadFromStream(TBinaryReader& reader) {
  TRawPropertyInfo::ReadFromStream(reader);
  m_size = reader.ReadInt32();
  // A length byte and up to 255 characters.
  if (m_size < 1 || m_size > 256) reader.Error(QStringLiteral("raw string size %1 outside 1..256").arg(m_size));
}

void TRawStringInfo::WriteToStream(QByteArray& out) const {
  TRawPropertyInfo::WriteToStream(out);
  appendI32(out, m_size);
}

QByteArray TRawStringInfo::GetBytes() const {
  const uint8_t* p = ValueAddress();
  // The length byte is capped by the field: with size 11 at most 10 characters are taken, even if
  // the byte says 200. Size 1 always gives an empty string.
  const int length = std::min<int>(p[0], m_size - 1);
  return QByteArray(reinterpret_cast<const char*>(p + 1), length);
}

QString TRawStringInfo::GetValue() const { return Windows1252::decode(GetBytes()); }

// The cast restores the sign: the byte 255 is -1 here but 255 in TRawByteInfo.
int32_t TRawShortIntInfo::GetValue() const { return static_cast<int8_t>(ValueAddress()[0]); }
int32_t TRawByteInfo::GetValue() const { return ValueAddress()[0]; }
int32_t TRawSmallIntInfo::GetValue() const {
  return Coding::DecodeFixed<int16_t>(ValueAddress());
}
int32_t TRawWordInfo::GetValue() const {
  return Coding::DecodeFixed<uint16_t>(ValueAddress());
}
int32_t TRawLongintInfo::GetValue() const { return loadI32(ValueAddress()); }

long double TRawSingleInfo::GetValue() const {
  return Coding::DecodeFixed<float>(ValueAddress());
}
long double TRawDoubleInfo::GetValue() const {
  return Coding::DecodeFixed<double>(ValueAddress());
}
long double TRawExtendedInfo::GetValue() const { return Extended80::Decode(ValueAddress()); }
long double TRawCompInfo::GetValue() const { return static_cast<long double>(loadI64(ValueAddress())); }
// Stored as a whole number of ten-thousandths: 12345 gives 1.2345. Converting before the division
// keeps the fraction.
long double TRawCurrencyInfo::GetValue() const {
  return static_cast<long double>(loadI64(ValueAddress())) / 10000.0L;
}
