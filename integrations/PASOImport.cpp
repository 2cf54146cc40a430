/*
 * Decodes a binary stream of length-prefixed records into objects through their property tables.
 * The source is mapped, or read whole when mapping fails, and walked twice: a check pass builds
 * throwaway objects, then a write pass repeats the reads and saves the results. Each record sets a
 * cursor that the low-level reads advance and keep within the record, while a separate item offset
 * turns errors into file positions. Staff records gather in one list that is written after the
 * walk; other records create an object by class name, which fills itself through the reader
 * interface.
 */
#include "integrations/PASOImport.h"

#include "integrations/ImportProgress.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"
#include "store/Classes.h"
#include "store/ComponentStream.h"
#include "store/DataFile.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace PASOImport {

// Staff errors pass the whole type byte here, so one with its high bit set, such as 0x83, appears
// as "131" and not as "dtEnum".
QString DataTypeName(int code) {
  static const char* const names[] = {"dtString", "dtInteger", "dtFloat", "dtEnum"};
  if (code >= 0 && code < 4) return QString::fromLatin1(names[code]);
  return QString::number(code);
}

// CheckKind compares these texts with the ones in NeededKind, so a changed spelling here makes it
// refuse values. Bool and Enum share one name, which lets dtEnum fill both; Int64, Set and Class
// match no data type, so the value readers refuse such properties.
QString TypeKindName(TPropKind kind) {
  switch (kind) {
    case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Int16: case TPropKind::UInt16:
    case TPropKind::Int32: case TPropKind::UInt32:
      return QStringLiteral("tkInteger");
    case TPropKind::Int64: return QStringLiteral("tkInt64");
    case TPropKind::Bool: case TPropKind::Enum: return QStringLiteral("tkEnumeration");
    case TPropKind::Set: return QStringLiteral("tkSet");
    case TPropKind::String: return QStringLiteral("tkLString");
    case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended: case TPropKind::DateTime:
    case TPropKind::Currency:
      return QStringLiteral("tkFloat");
    case TPropKind::Class: return QStringLiteral("tkClass");
  }
  return QStringLiteral("tkUnknown");
}

}  // namespace PASOImport

using namespace PASOImport;

namespace {

// The kind each data type needs.
const QString& NeededKind(TDataType type) {
  // Indexed by TDataType, so the order has to follow its values 0 to 3.
  static const QString kinds[] = {QStringLiteral("tkLString"), QStringLiteral("tkInteger"),
                                  QStringLiteral("tkFloat"), QStringLiteral("tkEnumeration")};
  return kinds[type];
}

// Staff numbers are one byte at most and never 0.
constexpr int32_t LowestStaffID = 1;
constexpr int32_t HighestStaffID = 255;

}  // namespace

// The value readers stand in the order of TDataType, because ReadValue uses the type code as the
// index into them.
TPASOImporter::TPASOImporter(QString sourcePath)
    : TImporter(std::move(sourcePath)),
      m_valueReaders{&TPASOImporter::ReadString, &TPASOImporter::ReadInteger, &TPASOImporter::ReadFloat,
                     &TPASOImporter::ReadEnum},
      m_staff(std::make_shared<TStaff>()) {
  m_staff->IncRevision();
}

TPASOImporter::~TPASOImporter() = default;

IStaff& TPASOImporter::Staff() const { return *m_staff; }

// An empty file skips the mapping and gives both walks nothing to read, yet the staff list is
// still written. The same happens after a cancel: the walk ends early and the list holds the
// members read up to then.
void TPASOImporter::DoImport() {
  QFile file(SourcePath());
  if (!file.open(QIODevice::ReadOnly))
    throw EInOutError(Format(u"Cannot open %s: %s", {SourcePath(), file.errorString()}));
  const int64_t size = file.size();
  // Owns the bytes when mapping fails. It is declared outside the block because data points into
  // it through both walks.
  QByteArray copy;
  const char* data = nullptr;
  if (size > 0) {
    data = reinterpret_cast<const char*>(file.map(0, size));
    if (!data) {
      copy = file.readAll();
      // The walks trust size as their limit, so a read that returns fewer bytes must not go on.
      if (copy.size() != size) throw EInOutError(Format(u"Cannot read %s: %s", {SourcePath(), file.errorString()}));
      data = copy.constData();
    }
  }

  // The whole file first, into scratch objects: a bad record stops the run before
  // any record is written.
  CheckSource(QByteArrayView(data, qsizetype(size)));
  walkRecords(data, size, TRecordUse::Write);
  file.close();
  WriteObject(*m_staff);
}

// The scratch list is new for each call, so staff numbers are compared only within this pass and
// the real list stays untouched.
void TPASOImporter::CheckSource(QByteArrayView bytes) {
  m_scratchStaff = std::make_shared<TStaff>();
  walkRecords(bytes.data(), bytes.size(), TRecordUse::Check);
  m_scratchStaff.reset();
}

// Moves on by the length each record states, not by what its reader consumed, so the next header
// is found even if a reader stops early. A record at 0 with length 40 has its body at 8, 32 bytes
// long, and the next header at 40.
void TPASOImporter::walkRecords(const char* data, int64_t size, TRecordUse use) {
  TImportProgressForm* progress = use == TRecordUse::Write ? ProgressForm() : nullptr;
  // The bar counts bytes in an int, so offsets beyond that range are held at its maximum.
  if (progress) progress->SetMax(static_cast<int>(std::clamp<int64_t>(size - 1, 0, std::numeric_limits<int>::max())));
  int64_t at = 0;
  while (at < size) {
    if (progress) {
      // Cancelling takes effect between records; those already written stay written.
      if (progress->Cancelled()) break;
      progress->SetPosition(static_cast<int>(std::min<int64_t>(at, std::numeric_limits<int>::max())));
    }
    if (size - at < RecordHeaderSize)
      throw EReadError(Format(u"Stream read error: the record header at offset %d is cut short", {at}));
    const uint32_t signature = Coding::DecodeFixed<uint32_t>(data + at);
    if (signature != RecordSignature)
      throw EArvaleError(Format(u"Invalid data signature (%.8x<>%.8x) at position %d",
                                {int64_t(signature), int64_t(RecordSignature), at}));
    const uint32_t length = Coding::DecodeFixed<uint32_t>(data + at + 4);
    // The length counts the 8 header bytes too. The lower limit also keeps the loop moving, as a
    // length of 0 would read the same header forever. Exactly 8 passes here but leaves an empty
    // body, on which reading the class name then fails.
    if (length < uint32_t(RecordHeaderSize) || int64_t(length) > size - at)
      throw EArvaleError(Format(u"The record at offset %d gives the length %d, outside 8 to the %d bytes left",
                                {at, int64_t(length), size - at}));
    SetRecord(data + at + RecordHeaderSize, qsizetype(length) - RecordHeaderSize, at + RecordHeaderSize);
    ReadRecord(use);
    // Window messages (the Cancel button) after each record.
    if (use == TRecordUse::Write) QCoreApplication::processEvents();
    at += length;
  }
}

// The body is borrowed, not copied, so the source bytes must outlive the reading of the record.
// The item offset starts at the body, so an error in the class name is reported there.
void TPASOImporter::SetRecord(const char* body, qsizetype size, int64_t fileOffset) {
  m_body = body;
  m_size = size;
  m_pos = 0;
  m_fileOffset = fileOffset;
  m_itemOffset = fileOffset;
}

// The offset is looked up when the error arrives, so readers have to move m_itemOffset before they
// read an item. Other Exception types leave as EArvaleError with the position added to their text;
// EAbort keeps its type, and its handler must stand before the general one.
void TPASOImporter::WithOffset(const std::function<void()>& read) {
  try {
    read();
  } catch (const EAbort&) {
    throw;
  } catch (const Exception& e) {
    throw EArvaleError(Format(u"%s at offset %d", {e.message(), m_itemOffset}));
  }
}

// A TStaff record holds one staff member, not a list; the list grows record by record.
void TPASOImporter::ReadRecord(TRecordUse use) {
  WithOffset([&] {
    const QByteArray className = ReadShortString();
    if (QString::fromLatin1(className).compare(QStringLiteral("TStaff"), Qt::CaseInsensitive) == 0)
      ReadStaffRecord(use);
    else
      ReadObjectRecord(use, className);
  });
}

// The staff type has to be the first property, because the member can only be created once its
// type is known. A type name that is not recognised gives ordinal 0. Both passes run the same
// checks, each against its own list.
void TPASOImporter::ReadStaffRecord(TRecordUse use) {
  uint8_t type = 0;
  QString name;
  if (!ReadPropertyHeader(type, name) || type != dtEnum ||
      name.compare(QStringLiteral("StaffType"), Qt::CaseInsensitive) != 0)
    throw EArvaleError(Format(u"Staff member not of expected format (%s should be TStaffType, %s should be dtEnum)",
                              {name, DataTypeName(type)}));
  m_itemOffset = m_fileOffset + m_pos;
  const int ordinal = EnumInfoOf<TStaffType>().Ordinal(ReadShortString());
  TStaff& staff = use == TRecordUse::Check ? *m_scratchStaff : *m_staff;
  TStaffMember* member = staff.NewOfType(static_cast<TStaffType>(ordinal < 0 ? 0 : ordinal));
  // ReadInteger fills a property only while it is 0, so an ID already set would shut out the
  // record's.
  member->ID = 0;  // the stream's is taken
  const int64_t recordStart = m_itemOffset;
  ReadProperties(*member);
  // Reading the properties moved the item offset on. Putting it back makes the number errors below
  // point to the start of this member's data, not to its last property. A record without an ID
  // still has 0 here and is refused.
  m_itemOffset = recordStart;
  if (member->ID < LowestStaffID || member->ID > HighestStaffID)
    throw EArvaleError(Format(u"Staff member %s has the staff number %d, outside %d to %d",
                              {member->Name, member->ID, LowestStaffID, HighestStaffID}));
  for (const TStaffType kind : {TStaffType::stDentist, TStaffType::stHygienist, TStaffType::stStaff})
    for (int i = 0; i < staff.CountOfType(kind); ++i) {
      // The new member is already in the list, so it is told apart by its address and not by its
      // number.
      const TStaffMember* other = staff.GetOfType(kind, i);
      if (other != member && other->ID == member->ID)
        throw EArvaleError(Format(u"Staff number %d is given to two staff members", {member->ID}));
    }
}

// The ID comes first, ahead of the properties that the object reads for itself. Each condition on
// the class is tested before the object gets to read, so a failure names the class and not some
// later value.
void TPASOImporter::ReadObjectRecord(TRecordUse use, const QByteArray& className) {
  uint8_t type = 0;
  QString name;
  if (!ReadPropertyHeader(type, name) || type != dtInteger || name.compare(QStringLiteral("ID"), Qt::CaseInsensitive) != 0)
    throw EArvaleError(Format(u"Data object not of expected format, %s should be ID)", {name}));
  m_itemOffset = m_fileOffset + m_pos;
  const int32_t id = ReadInt32();
  if (id < 1 || id >= FirstFixedID) throw EArvaleError(Format(u"The object ID %d is outside 1 to %d", {id, FirstFixedID - 1}));

  const QString classText = Windows1252::decode(className);
  const TClassInfo* cls = GetClass(className);
  std::shared_ptr<TPersistent> instance = cls ? cls->Create() : nullptr;
  if (!instance) throw EClassNotFound(Format(u"Class %s not found", {classText}));
  auto object = std::dynamic_pointer_cast<TDataObject>(instance);
  if (!object) throw EArvaleError(Format(u"%s is not a TDataObject", {QString::fromLatin1(cls->Name())}));
  object->SetID(id);
  // The object pulls its properties through this importer as its IImportReader. shared_from_this
  // needs the importer itself to be owned by a shared_ptr.
  auto import = std::dynamic_pointer_cast<IImport>(object);
  if (!import) throw EArvaleError(Format(u"%s does not support IImport", {object->GetClassName()}));
  import->Import(std::dynamic_pointer_cast<IImportReader>(shared_from_this()));
  if (use == TRecordUse::Check) return;

  if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object); patient && patient->GetFeeType() > 4)
    CodeSite().LogFormat(QStringLiteral("Patient %s fee type %d"), patient->GetFullName(), patient->GetFeeType());
  // Asked only after the import, when the object has its properties. Objects that are not wanted
  // are not written, but RecordObject is still told of them.
  const bool wanted = import->IsWanted();
  if (wanted) WriteObject(*object);
  RecordObject(classText, wanted);
}

// ---------------------------------------------------------------------------
// Reading the record

void TPASOImporter::need(qsizetype bytes) {
  // Compares with the bytes left instead of adding to m_pos, so a huge length cannot overflow the
  // sum.
  if (bytes < 0 || bytes > m_size - m_pos)
    throw EReadError(Format(u"Stream read error: %d bytes wanted, %d left in the record", {int64_t(bytes),
                                                                                         int64_t(m_size - m_pos)}));
}

uint8_t TPASOImporter::ReadByte() {
  need(1);
  return static_cast<uint8_t>(m_body[m_pos++]);
}

int32_t TPASOImporter::ReadInt32() {
  need(4);
  const int32_t value = Coding::DecodeFixed<int32_t>(m_body + m_pos);
  m_pos += 4;
  return value;
}

// One length byte, then up to 255 bytes of text: 03 'A' 'b' 'c' moves the cursor by 4. The bytes
// come back undecoded, and the caller picks the character set.
QByteArray TPASOImporter::ReadShortString() {
  const uint8_t length = ReadByte();
  need(length);
  QByteArray text(m_body + m_pos, length);
  m_pos += length;
  return text;
}

// Gives false only when the body is used up exactly between two properties; a header cut off part
// way throws. An integer property named "ID" starts with the four bytes 01 02 'I' 'D', and its
// value follows.
bool TPASOImporter::ReadPropertyHeader(uint8_t& type, QString& name) {
  if (m_pos >= m_size) return false;
  m_itemOffset = m_fileOffset + m_pos;
  type = ReadByte();
  name = Windows1252::decode(ReadShortString());
  return true;
}

// A name the class does not have ends the record with an error; it is not skipped.
void TPASOImporter::ReadProperty(TPersistent& object, uint8_t type, const QString& name) {
  const TPropInfo* prop = object.ClassType().FindProperty(Windows1252::encode(name));
  if (!prop)
    throw EArvaleError(Format(u"No such property %s.%s", {QString::fromLatin1(object.ClassType().Name()), name}));
  ReadValue(type, name, object, *prop);
}

// From here on errors point to the value and no longer to the property header. The high bit of the
// type byte is dropped, so 0x81 reads as dtInteger; the first property of a record is compared
// without this mask. The test against 4 keeps the index inside the reader table.
void TPASOImporter::ReadValue(uint8_t type, const QString& name, TPersistent& object, const TPropInfo& prop) {
  m_itemOffset = m_fileOffset + m_pos;
  const int code = type & 0x7F;
  if (code >= 4)
    throw EArvaleError(Format(u"%s.%s has the data type %d, which is none of 0 to 3",
                              {QString::fromLatin1(object.ClassType().Name()), name, code}));
  (this->*m_valueReaders[size_t(code)])(name, object, prop);
}

void TPASOImporter::ReadProperties(TPersistent& object) {
  uint8_t type = 0;
  QString name;
  while (ReadPropertyHeader(type, name)) ReadProperty(object, type, name);
}

// Called before the value is consumed, so a mismatch is reported at the start of the value.
void TPASOImporter::CheckKind(const QString& name, TPersistent& object, const TPropInfo& prop, TDataType type) {
  const QString className = QString::fromLatin1(object.ClassType().Name());
  const QString actual = TypeKindName(prop.Kind);
  if (actual != NeededKind(type))
    throw EArvaleError(Format(u"%s.%s (%s) is not of type %s", {className, name, actual, NeededKind(type)}));
  if (prop.IsReadOnly()) throw EArvaleError(Format(u"%s.%s cannot be set", {className, name}));
}

// The text is consumed before the property is looked at, so the next header is found even when the
// property keeps its value. The other value readers do the same. A property of blanks only counts
// as empty, and RawBytes properties get the bytes undecoded.
void TPASOImporter::ReadString(const QString& name, TPersistent& object, const TPropInfo& prop) {
  CheckKind(name, object, prop, dtString);
  const int32_t length = ReadInt32();
  if (length < 0) throw EArvaleError(Format(u"%s.%s has a text of length %d", {QString::fromLatin1(object.ClassType().Name()), name, length}));
  need(length);
  const QByteArray bytes(m_body + m_pos, length);
  m_pos += length;
  if (length == 0) return;
  if (prop.RawBytes) {
    if (prop.GetBytes(&object).trimmed().isEmpty()) prop.SetBytes(&object, bytes);
  } else if (prop.GetStr(&object).trimmed().isEmpty()) {
    prop.SetStr(&object, Windows1252::decode(bytes));
  }
}

void TPASOImporter::ReadInteger(const QString& name, TPersistent& object, const TPropInfo& prop) {
  CheckKind(name, object, prop, dtInteger);
  const int32_t value = ReadInt32();
  int64_t ordinal = value;
  // Each 32-bit pattern fits here, so no range is tested: FF FF FF FF is stored as 4294967295, not
  // as -1.
  if (prop.Kind == TPropKind::UInt32) {
    ordinal = static_cast<uint32_t>(value);  // colours and other bit patterns
  } else if (value < prop.MinValue() || value > prop.MaxValue()) {
    throw EArvaleError(Format(u"%s.%s cannot hold %d", {QString::fromLatin1(object.ClassType().Name()), name, value}));
  }
  // 0 counts as empty, so a non-zero value set earlier wins over the record's.
  if (prop.GetOrd(&object) == 0) prop.SetOrd(&object, ordinal);
}

void TPASOImporter::ReadFloat(const QString& name, TPersistent& object, const TPropInfo& prop) {
  CheckKind(name, object, prop, dtFloat);
  need(Extended80::Size);
  unsigned char bytes[Extended80::Size];
  std::memcpy(bytes, m_body + m_pos, Extended80::Size);
  m_pos += Extended80::Size;
  const long double extended = Extended80::Decode(bytes);
  const double value = ToDoubleSafe(extended);
  const QString className = QString::fromLatin1(object.ClassType().Name());
  // Tested after the conversion to double, so the test covers the value that would be stored.
  if (!std::isfinite(value))
    throw EArvaleError(Format(u"%s.%s is not a number (NaN or infinite)", {className, name}));
  // Currency is held as whole ticks, so both the empty test and the store go through the ordinal
  // accessors, not the floating ones.
  if (prop.Kind == TPropKind::Currency) {
    Currency amount;
    if (!CurrencyFromFloat(value, amount))
      throw EArvaleError(Format(u"%s.%s cannot hold the amount %s", {className, name, QString::number(value)}));
    if (prop.GetOrd(&object) == 0) prop.SetOrd(&object, amount.ticks);
    return;
  }
  // A finite double can still be too large for a float, so Single gets a limit of its own.
  if (prop.Kind == TPropKind::Single && std::fabs(value) > std::numeric_limits<float>::max())
    throw EArvaleError(Format(u"%s.%s cannot hold %s", {className, name, QString::number(value)}));
  if (prop.GetFloat(&object) == 0) prop.SetFloat(&object, value);
}

// The stream gives enumeration values by name. For a Bool, "True" in any case gives 1 and other
// text 0; for an enumeration, Ordinal's negative answer for an unknown name is raised to 0. As 0
// also counts as empty, such a value leaves the property unchanged.
void TPASOImporter::ReadEnum(const QString& name, TPersistent& object, const TPropInfo& prop) {
  CheckKind(name, object, prop, dtEnum);
  const QByteArray valueName = ReadShortString();
  int64_t ordinal = 0;  // a name that is none of the type's
  if (prop.Kind == TPropKind::Bool) {
    ordinal = QString::fromLatin1(valueName).compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0 ? 1 : 0;
  } else if (prop.EnumType) {
    ordinal = std::max(0, prop.EnumType->Ordinal(valueName));
  }
  if (prop.GetOrd(&object) == 0) prop.SetOrd(&object, ordinal);
}
