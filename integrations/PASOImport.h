#pragma once
// The object-stream importer: reads an export of tagged records (FORMAT.md), each
// naming a class and giving that object's properties as typed name/value pairs, into
// data objects of the named classes, and writes every wanted one, then the staff list
// made of the staff records, to "Import.str". A property takes a value only while it
// is still empty. The whole file is read into scratch objects first: a file with a
// bad record writes no record at all, and the message names the offset.

#include "integrations/Importer.h"
#include "model/decl/TarvisIntf.h"
#include "store/TypInfo.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TStaff;

// The value's data type, the low seven bits of a property's type byte.
enum TDataType : uint8_t { dtString = 0, dtInteger = 1, dtFloat = 2, dtEnum = 3 };

namespace PASOImport {

// Every record starts with it.
constexpr uint32_t RecordSignature = 0x5AC7933B;
// The signature and the record length.
constexpr int RecordHeaderSize = 8;

// The name of a type code ("dtInteger"); the number for a code without one.
QString DataTypeName(int code);
// The name of the type kind of a property as the messages give it (FORMAT.md):
// "tkInteger", "tkInt64", "tkEnumeration", "tkFloat", "tkLString", "tkSet", "tkClass".
QString TypeKindName(TPropKind kind);

}  // namespace PASOImport

class TPASOImporter : public TImporter, public virtual IImportReader {
public:
  explicit TPASOImporter(QString sourcePath);
  ~TPASOImporter() override;

  void DoImport() override;

  // IImportReader, over the record being read.
  bool ReadPropertyHeader(uint8_t& type, QString& name) override;
  void ReadProperty(TPersistent& object, uint8_t type, const QString& name) override;
  void ReadValue(uint8_t type, const QString& name, TPersistent& object, const TPropInfo& prop) override;
  void ReadProperties(TPersistent& object) override;
  void Execute() override { TImporter::Execute(); }

  // The staff list made of the staff records read so far.
  IStaff& Staff() const;

  // Reads the whole source into scratch objects, writing nothing: the error of the
  // first bad record, with its offset. DoImport does this first.
  virtual void CheckSource(QByteArrayView bytes);

protected:
  // What reading a record does with the object it makes.
  enum class TRecordUse {
    Check,  // read into scratch objects only
    Write,  // wanted objects to "Import.str", staff members into the staff list
  };
  // Reads every record of the source (Write: until the user cancels).
  void walkRecords(const char* data, int64_t size, TRecordUse use);
  // Points the reader at one record's body (after its 8-byte header); offsets in
  // messages count from the start of the file.
  void SetRecord(const char* body, qsizetype size, int64_t fileOffset);
  // Reads the record set by SetRecord: a staff member or a data object.
  void ReadRecord(TRecordUse use);
  // Runs `read`; an error on the way out gets the offset of the item being read.
  void WithOffset(const std::function<void()>& read);

  // Low-level reads from the record; past its end: "Stream read error".
  uint8_t ReadByte();
  int32_t ReadInt32();
  QByteArray ReadShortString();
  // A staff record after its class name: the member goes into the staff list (Write)
  // or a scratch list (Check).
  void ReadStaffRecord(TRecordUse use);
  // The staff list the staff records fill; a new one for each check pass.
  std::shared_ptr<TStaff>& StaffList() { return m_staff; }
  std::shared_ptr<TStaff>& ScratchStaffList() { return m_scratchStaff; }
  int64_t ItemOffset() const { return m_itemOffset; }

private:
  using TValueReader = void (TPASOImporter::*)(const QString& name, TPersistent& object, const TPropInfo& prop);
  void ReadString(const QString& name, TPersistent& object, const TPropInfo& prop);
  void ReadInteger(const QString& name, TPersistent& object, const TPropInfo& prop);
  void ReadFloat(const QString& name, TPersistent& object, const TPropInfo& prop);
  void ReadEnum(const QString& name, TPersistent& object, const TPropInfo& prop);
  void CheckKind(const QString& name, TPersistent& object, const TPropInfo& prop, TDataType type);
  void ReadObjectRecord(TRecordUse use, const QByteArray& className);
  void need(qsizetype bytes);

  std::array<TValueReader, 4> m_valueReaders;
  std::shared_ptr<TStaff> m_staff;
  // The staff members of the check pass.
  std::shared_ptr<TStaff> m_scratchStaff;

  const char* m_body = nullptr;
  qsizetype m_size = 0;
  qsizetype m_pos = 0;
  int64_t m_fileOffset = 0;  // of m_body[0]
  int64_t m_itemOffset = 0;  // of the item being read
};
