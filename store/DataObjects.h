#pragma once
// Data objects: everything the program stores is a TDataObject, a streaming
// container whose stored state is its published properties, the binary properties
// its class defines and the components it owns. It is handed around as a shared
// IDataObject reference.

#include "store/ComponentStream.h"
#include "store/StreamingContainer.h"

#include <QIODevice>
#include <memory>

// Every interface derives from IInterface; asking an object for another interface
// is std::dynamic_pointer_cast.
class IInterface {
public:
  virtual ~IInterface() = default;
};

// The repository's wider interface, handed to the save and delete hooks and to the
// updaters; declared with the repository.
class IKeyedDataServer;
class TDataObject;

// The importer's reader (the PASO importer implements it).
class IImportReader : public virtual IInterface {
public:
  // False at the end of the record; otherwise reads the next type byte and name.
  virtual bool ReadPropertyHeader(uint8_t& type, QString& name) = 0;
  // Reads one value into the published property of that name ("No such property
  // %s.%s" when the class has none).
  virtual void ReadProperty(TPersistent& object, uint8_t type, const QString& name) = 0;
  virtual void ReadValue(uint8_t type, const QString& name, TPersistent& object,
                         const TPropInfo& prop) = 0;
  // Every remaining property of the current record.
  virtual void ReadProperties(TPersistent& object) = 0;
  virtual void Execute() = 0;
};

// Offered by the data objects the importer may create.
class IImport : public virtual IInterface {
public:
  virtual bool IsWanted() = 0;
  virtual void Import(const std::shared_ptr<IImportReader>& reader) = 0;
};

class IDataObject : public virtual IInterface {
public:
  virtual int32_t GetID() const = 0;
  virtual void SetID(int32_t id) = 0;
  virtual int32_t GetRevision() const = 0;
  virtual void IncRevision() = 0;
  virtual void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void AfterSave(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void BeforeDelete(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  // The object as a root component stream.
  virtual void SaveToStream(QIODevice& stream) = 0;
  // The object as one nested component of what the writer is writing.
  virtual void WriteToWriter(TWriter& writer) = 0;
  virtual TDataObject* GetObject() = 0;
  virtual QString GetClassName() const = 0;
  // A deep copy: a new unowned object with the same ID, revision and properties and
  // its own copies of the owned components.
  virtual std::shared_ptr<IDataObject> Clone() = 0;
  // ID and revision back to 0: the next save stores a new record.
  virtual void Reset() = 0;
};

class ILinkedObject : public virtual IDataObject {
public:
  virtual int32_t GetLinkID() const = 0;
  virtual void SetLinkID(int32_t id) = 0;
};

class IDataList : public virtual IDataObject {
public:
  // Walks the list's contents with a visitor (the fee-scale tree's visitor).
  virtual void Accept(const std::shared_ptr<IInterface>& visitor) = 0;
};

// A streaming container whose lifetime is that of its shared references.
class TInterfacedContainer : public TStreamingContainer, public virtual IInterface {
  ARVALE_CLASS(TInterfacedContainer, TStreamingContainer)
};

class TDataObject : public TInterfacedContainer, public virtual IDataObject {
  ARVALE_CLASS(TDataObject, TInterfacedContainer)
public:
  // The object itself (the repository picks the class's updater by it).
  TDataObject* GetObject() override { return this; }
  // The ID field; single-instance classes return their fixed ID.
  int32_t GetID() const override { return m_ID; }
  void SetID(int32_t id) override { m_ID = id; }
  int32_t GetRevision() const override { return m_Revision; }
  void SetRevision(int32_t revision) { m_Revision = revision; }
  void IncRevision() override { ++m_Revision; }

  void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  void AfterSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  void BeforeDelete(const std::shared_ptr<IKeyedDataServer>& server) override;
  void AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) override;
  // Reads the object's properties from the import reader (all remaining ones).
  virtual void Import(const std::shared_ptr<IImportReader>& reader);
  virtual bool IsWanted() { return true; }

  void SaveToStream(QIODevice& stream) override;
  void WriteToWriter(TWriter& writer) override;
  QString GetClassName() const override;
  // Raises EInvalidCast "Invalid class typecast" when the stream reads back as
  // something other than a data object.
  std::shared_ptr<IDataObject> Clone() override;
  void Reset() override;

  // The object as a root stream.
  QByteArray SaveToBytes() const;

private:
  int32_t m_ID = 0;
  int32_t m_Revision = 0;
};

// The object's stream as it is stored (its SaveToStream), for comparing and copying.
QByteArray DataObjectBytes(IDataObject& object);

class TLinkedObject : public TDataObject, public virtual ILinkedObject {
  ARVALE_CLASS(TLinkedObject, TDataObject)
public:
  int32_t GetLinkID() const override { return m_ParentID; }
  void SetLinkID(int32_t id) override { m_ParentID = id; }

private:
  int32_t m_ParentID = 0;
};

// A collection item that is shared with its collection: an outside reference keeps
// it alive after the collection is gone.
class TLoadingItem : public TCollectionItem, public virtual IInterface {
  ARVALE_CLASS(TLoadingItem, TCollectionItem)
};

class TIDItem : public TLoadingItem {
  ARVALE_CLASS(TIDItem, TLoadingItem)
public:
  virtual int32_t GetID() const { return m_ID; }
  void SetID(int32_t id) { m_ID = id; }

private:
  int32_t m_ID = 0;
};

// Orders items by ascending ID: negative, zero or positive (no overflow).
int CompareIDItems(const TIDItem& a, const TIDItem& b);

// Reads a root stream that must hold a data object (EInvalidCast otherwise).
std::shared_ptr<TDataObject> DataObjectFromBytes(QByteArrayView bytes);

// ---------------------------------------------------------------------------
// Raw key data: the rows of a key query (each a 4-byte data reference followed by
// the key bytes), with one descriptor per key segment telling where its value lies
// in a row. TRawKeyData (store/Keys.h) holds them; the client program reads them off
// the wire, so every descriptor read from a stream is checked before use.

// Row position, a missing key property, a row layout that does not match.
ARVALE_DECLARE_EXCEPTION(ERawKeyDataError, Exception);

// The kind codes of the descriptors, one per segment handler of the index keys.
enum TRawPropertyKind : uint8_t {
  rkString = 0,
  rkShortInt = 1,
  rkByte = 2,
  rkSmallInt = 3,
  rkWord = 4,
  rkLongint = 5,
  rkSingle = 6,
  rkDouble = 7,
  rkExtended = 8,
  rkComp = 9,
  rkCurrency = 10,
};
constexpr uint8_t kLastRawPropertyKind = rkCurrency;

// The kind code of a published property, chosen as the index keys choose the
// segment handler; raises ERawKeyDataError "Invalid raw property type: %s" (the
// property kind's name) for a kind no key can hold.
TRawPropertyKind RawPropertyKindOf(const TPropInfo& prop);
// As RawPropertyKindOf, but false for a kind no key can hold.
bool TryRawPropertyKindOf(const TPropInfo& prop, TRawPropertyKind& kind);

// Where the descriptors find the current row: kept by the raw key data, which moves
// it whenever the current row changes or the row buffer moves.
struct TRawRowCursor {
  const uint8_t* Row = nullptr;  // nullptr when there is no current row
  int32_t Position = 0;
  int32_t Count = 0;
};

// Reads the bytes of one binary property: every read checks what remains and
// raises EReadError "Error reading <what>: <reason>".
class TBinaryReader {
public:
  TBinaryReader(QByteArrayView bytes, const char* what) : m_bytes(bytes), m_what(what) {}
  uint8_t ReadByte();
  int32_t ReadInt32();
  QByteArrayView ReadBytes(qsizetype count);
  qsizetype Remaining() const { return m_bytes.size() - m_pos; }
  [[noreturn]] void Error(const QString& reason) const;

private:
  QByteArrayView m_bytes;
  const char* m_what;
  qsizetype m_pos = 0;
};

class TRawPropertyInfo {
public:
  virtual ~TRawPropertyInfo();
  TRawPropertyInfo(const TRawPropertyInfo&) = delete;
  TRawPropertyInfo& operator=(const TRawPropertyInfo&) = delete;

  // A descriptor of the kind for a segment: its size (string kinds), the offset of
  // its value within a row and the property's name.
  static std::unique_ptr<TRawPropertyInfo> Create(TRawPropertyKind kind, int32_t size, int32_t offset,
                                                  const QString& name);
  // An empty descriptor of a kind code, to be read from a stream; EReadError for a
  // code outside the kind table.
  static std::unique_ptr<TRawPropertyInfo> Create(uint8_t kind, const TBinaryReader& reader);

  virtual int32_t GetSize() const = 0;
  TRawPropertyKind GetKind() const { return m_kind; }
  int32_t GetOffset() const { return m_offset; }
  const QString& GetName() const { return m_name; }

  // The descriptor's own fields: kind, offset, name length, name (and the size of a
  // string segment). Reading checks each length against what remains.
  virtual void ReadFromStream(TBinaryReader& reader);
  virtual void WriteToStream(QByteArray& out) const;

  void SetCursor(const TRawRowCursor* cursor) { m_cursor = cursor; }
  // The address of the value in the current row; ERawKeyDataError "Raw key
  // position (%d) out of bounds (0..%d)" when there is no current row.
  const uint8_t* ValueAddress() const;

protected:
  explicit TRawPropertyInfo(TRawPropertyKind kind) : m_kind(kind) {}

private:
  TRawPropertyKind m_kind;
  int32_t m_offset = 0;
  QString m_name;
  const TRawRowCursor* m_cursor = nullptr;
};

// Kind 0: a short string, its length byte and characters, in a segment of GetSize.
class TRawStringInfo final : public TRawPropertyInfo {
public:
  explicit TRawStringInfo(int32_t size = 1) : TRawPropertyInfo(rkString), m_size(size) {}
  int32_t GetSize() const override { return m_size; }
  void ReadFromStream(TBinaryReader& reader) override;
  void WriteToStream(QByteArray& out) const override;
  // The characters of the current row's value (never more than the segment holds).
  QByteArray GetBytes() const;
  QString GetValue() const;

private:
  int32_t m_size;
};

class TRawIntegerInfo : public TRawPropertyInfo {
public:
  virtual int32_t GetValue() const = 0;

protected:
  using TRawPropertyInfo::TRawPropertyInfo;
};

class TRawFloatInfo : public TRawPropertyInfo {
public:
  virtual long double GetValue() const = 0;

protected:
  using TRawPropertyInfo::TRawPropertyInfo;
};

#define ARVALE_RAW_INFO(Name, Base, Kind, Size, ValueType)                 \
  class Name final : public Base {                                        \
  public:                                                                 \
    Name() : Base(Kind) {}                                                \
    int32_t GetSize() const override { return Size; }                     \
    ValueType GetValue() const override;                                  \
  };
ARVALE_RAW_INFO(TRawShortIntInfo, TRawIntegerInfo, rkShortInt, 1, int32_t)
ARVALE_RAW_INFO(TRawByteInfo, TRawIntegerInfo, rkByte, 1, int32_t)
ARVALE_RAW_INFO(TRawSmallIntInfo, TRawIntegerInfo, rkSmallInt, 2, int32_t)
ARVALE_RAW_INFO(TRawWordInfo, TRawIntegerInfo, rkWord, 2, int32_t)
ARVALE_RAW_INFO(TRawLongintInfo, TRawIntegerInfo, rkLongint, 4, int32_t)
ARVALE_RAW_INFO(TRawSingleInfo, TRawFloatInfo, rkSingle, 4, long double)
ARVALE_RAW_INFO(TRawDoubleInfo, TRawFloatInfo, rkDouble, 8, long double)
ARVALE_RAW_INFO(TRawExtendedInfo, TRawFloatInfo, rkExtended, 10, long double)
ARVALE_RAW_INFO(TRawCompInfo, TRawFloatInfo, rkComp, 8, long double)
ARVALE_RAW_INFO(TRawCurrencyInfo, TRawFloatInfo, rkCurrency, 8, long double)
#undef ARVALE_RAW_INFO

class IRawKeyData : public virtual IInterface {
public:
  // The descriptor of that name (case ignored); ERawKeyDataError "Key property %s
  // does not exist" otherwise. It reads from the current row.
  virtual TRawPropertyInfo& PropertyByName(const QString& name) = 0;
  virtual int32_t GetCount() const = 0;
  virtual int32_t GetPosition() const = 0;
  // The data reference (object ID) of the current row; ERawKeyDataError when there
  // is no current row.
  virtual int32_t GetObjectID() const = 0;
  // Makes a row current: nothing when it already is; ERawKeyDataError "Raw key
  // position (%d) out of bounds (0..%d)" outside 0 to count - 1.
  virtual void SetPosition(int32_t index) = 0;
  // The object as a root component stream.
  virtual void SaveToStream(QIODevice& stream) = 0;
  // Bytes in use: row count x row size.
  virtual int32_t GetDataSize() const = 0;
  // The rows, end to end.
  virtual const uint8_t* GetData() const = 0;
};

class IMergeableRawKeyData : public virtual IRawKeyData {
public:
  // Appends the other's rows after this one's; nothing when it has none. Rows of
  // another layout raise ERawKeyDataError and change nothing.
  virtual void Merge(const std::shared_ptr<IRawKeyData>& other) = 0;
};
