#pragma once
// Index keys: a key turns a value into fixed-width key bytes, orders them, and keeps
// (key bytes, data reference) entries in its own tree of the key file. TKey is the
// base every key shares; TIntegerKey is the plain 32-bit key of the repository's own
// bookkeeping (object ID to block position, block size to free block); TPropertyKey
// indexes published properties of a stored class, one segment handler per property,
// and answers range queries as lists of references or as raw key data (TRawKeyData).

#include "platform/GrowingBytes.h"
#include "store/BTreeIntf.h"
#include "store/DataObjects.h"
#include "store/VarRec.h"

#include <QStringList>

#include <memory>
#include <vector>

class TKey : public virtual IKey {
public:
  ~TKey() override;

  IKeyBinding* GetBinding() const override { return m_binding; }
  int32_t First() override;
  int32_t Last() override;
  int32_t Next() override;
  int32_t Prior() override;
  intptr_t GetTag() const override { return m_tag; }
  void SetTag(intptr_t tag) override { m_tag = tag; }

  IBTree& GetTree() const { return *m_tree; }

protected:
  explicit TKey(std::shared_ptr<IBTree> tree);
  // Finds or adds the binding of this name; a concrete key calls it once its type
  // and size are known. The table stays alive as long as the key.
  void Bind(const std::shared_ptr<IKeyBindings>& bindings, const QString& name);

  std::shared_ptr<IBTree> m_tree;
  std::shared_ptr<IKeyBindings> m_bindings;
  IKeyBinding* m_binding = nullptr;
  intptr_t m_tag = 0;
};

// The operations an integer key adds to IKey.
class IIntegerKey {
public:
  virtual ~IIntegerKey() = default;
  virtual void Insert(int32_t value, int32_t dataRef) = 0;
  virtual void Delete(int32_t value, int32_t dataRef) = 0;
  virtual void Replace(int32_t oldValue, int32_t newValue, int32_t dataRef) = 0;
  // The reference of the entry found (-1 = any reference), or -1; with nearest the
  // first entry at or after the value.
  virtual int32_t Find(int32_t value, int32_t dataRef, bool nearest) = 0;
  // The value and reference at the cursor; -1 when it is not on an entry.
  virtual int32_t GetValue(int32_t& value) = 0;
};

class TIntegerKey final : public TKey, public IIntegerKey, public IKeyText {
public:
  // {3F74F101-EF47-11D1-9B04-006008222C81}
  static const TKeyType KeyType;

  TIntegerKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name);

  TKeyType GetKeyType() const override { return KeyType; }
  int GetSize() const override { return 4; }
  int Compare(const uint8_t* a, const uint8_t* b) const override;

  void Insert(int32_t value, int32_t dataRef) override;
  void Delete(int32_t value, int32_t dataRef) override;
  void Replace(int32_t oldValue, int32_t newValue, int32_t dataRef) override;
  int32_t Find(int32_t value, int32_t dataRef, bool nearest) override;
  int32_t GetValue(int32_t& value) override;

  QString ValueToText(const uint8_t* keyBytes) const override;

  static void Encode(int32_t value, uint8_t* out);
  static int32_t Decode(const uint8_t* in);
};

// ---------------------------------------------------------------------------
// Property keys

// A key definition that cannot be built, a value list that does not fit the key, a
// segment index out of range.
ARVALE_DECLARE_EXCEPTION(EKeyError, Exception);

// One segment of a property key: encodes, compares and prints one property's value
// in a fixed number of bytes at a fixed offset of the key bytes. The handler class
// follows the property's kind (HandlerFor).
class TPropertyHandler {
public:
  virtual ~TPropertyHandler();
  TPropertyHandler(const TPropertyHandler&) = delete;
  TPropertyHandler& operator=(const TPropertyHandler&) = delete;

  // The handler for a property of the key's class and the size asked for in the
  // definition (string segments only); EKeyError "No property handler registered
  // for %s.%s" for a kind no key can hold.
  static std::unique_ptr<TPropertyHandler> HandlerFor(const TClassInfo& cls, const TPropInfo& prop, int32_t size);

  virtual int32_t GetSize() const = 0;
  virtual QString ValueToText(const uint8_t* segment) const = 0;
  // Negative, zero or positive.
  virtual int Compare(const uint8_t* a, const uint8_t* b) const = 0;
  // One value of a value list into the segment; an empty variant leaves it as it
  // is. EKeyError "Unhandled property type (%d)" for a tag the key cannot take;
  // text that is not a number raises the class library's EConvertError.
  virtual void EncodeConstant(const TVarRec& value, uint8_t* segment) const = 0;
  // The property's value in the object into the segment.
  virtual void ReadProperty(const TPersistent& object, uint8_t* segment) const = 0;
  // The kind code of the segment in raw key data.
  virtual TRawPropertyKind GetRawKind() const = 0;

  const TPropInfo& GetPropInfo() const { return m_prop; }
  QString GetName() const { return QString::fromLatin1(m_prop.Name); }
  int32_t GetOffset() const { return m_offset; }
  void SetOffset(int32_t offset) { m_offset = offset; }

protected:
  explicit TPropertyHandler(const TPropInfo& prop) : m_prop(prop) {}

private:
  const TPropInfo& m_prop;
  int32_t m_offset = 0;
};

// Text: a length byte and up to width Windows-1252 bytes (a character with no
// Windows-1252 form becomes Windows1252::Substitute). Ordered by byte with only the
// letters a to z folded to capitals; a text that is the start of another sorts first.
class TStringHandler final : public TPropertyHandler {
public:
  // Width: the size when above 0, else 32. EKeyError beyond 255.
  TStringHandler(const TPropInfo& prop, int32_t size);
  int32_t GetSize() const override { return m_width + 1; }
  QString ValueToText(const uint8_t* segment) const override;
  int Compare(const uint8_t* a, const uint8_t* b) const override;
  void EncodeConstant(const TVarRec& value, uint8_t* segment) const override;
  void ReadProperty(const TPersistent& object, uint8_t* segment) const override;
  TRawPropertyKind GetRawKind() const override { return rkString; }

  int32_t GetWidth() const { return m_width; }
  // The bytes cut to the width, after their length byte; the rest of the segment
  // is cleared.
  void StoreBytes(QByteArrayView bytes, uint8_t* segment) const;
  // The class library's CompareText over two texts of Windows-1252 bytes.
  static int CompareText(QByteArrayView a, QByteArrayView b);

private:
  int32_t m_width;
};

// Ordinals (integers, booleans, enumerations, sets) little-endian in their stored
// width. A value from a value list beyond what the width holds is stored as the
// nearest value it does hold.
class TIntegerHandler : public TPropertyHandler {
public:
  QString ValueToText(const uint8_t* segment) const override;
  int Compare(const uint8_t* a, const uint8_t* b) const override;
  void EncodeConstant(const TVarRec& value, uint8_t* segment) const override;
  void ReadProperty(const TPersistent& object, uint8_t* segment) const override;

  virtual void StoreOrdinal(int64_t value, uint8_t* segment) const = 0;
  // Sign-extended for the signed kinds.
  virtual int64_t LoadOrdinal(const uint8_t* segment) const = 0;

protected:
  using TPropertyHandler::TPropertyHandler;
};

class TByteHandler : public TIntegerHandler {
public:
  explicit TByteHandler(const TPropInfo& prop) : TIntegerHandler(prop) {}
  int32_t GetSize() const override { return 1; }
  TRawPropertyKind GetRawKind() const override { return rkByte; }
  void StoreOrdinal(int64_t value, uint8_t* segment) const override;
  int64_t LoadOrdinal(const uint8_t* segment) const override;
};

class TShortIntHandler final : public TByteHandler {
public:
  using TByteHandler::TByteHandler;
  TRawPropertyKind GetRawKind() const override { return rkShortInt; }
  void StoreOrdinal(int64_t value, uint8_t* segment) const override;
  int64_t LoadOrdinal(const uint8_t* segment) const override;
};

class TWordHandler : public TIntegerHandler {
public:
  explicit TWordHandler(const TPropInfo& prop) : TIntegerHandler(prop) {}
  int32_t GetSize() const override { return 2; }
  TRawPropertyKind GetRawKind() const override { return rkWord; }
  void StoreOrdinal(int64_t value, uint8_t* segment) const override;
  int64_t LoadOrdinal(const uint8_t* segment) const override;
};

class TSmallIntHandler final : public TWordHandler {
public:
  using TWordHandler::TWordHandler;
  TRawPropertyKind GetRawKind() const override { return rkSmallInt; }
  void StoreOrdinal(int64_t value, uint8_t* segment) const override;
  int64_t LoadOrdinal(const uint8_t* segment) const override;
};

// 32 bits, signed or unsigned, ordered as signed.
class TLongintHandler final : public TIntegerHandler {
public:
  explicit TLongintHandler(const TPropInfo& prop) : TIntegerHandler(prop) {}
  int32_t GetSize() const override { return 4; }
  TRawPropertyKind GetRawKind() const override { return rkLongint; }
  QString ValueToText(const uint8_t* segment) const override;
  void StoreOrdinal(int64_t value, uint8_t* segment) const override;
  int64_t LoadOrdinal(const uint8_t* segment) const override;
};

// Floating-point values, ordered as numbers (NaN after every number, so that the
// order stays a total one).
class TFloatHandler : public TPropertyHandler {
public:
  QString ValueToText(const uint8_t* segment) const override;
  int Compare(const uint8_t* a, const uint8_t* b) const override;
  void EncodeConstant(const TVarRec& value, uint8_t* segment) const override;
  void ReadProperty(const TPersistent& object, uint8_t* segment) const override;

  virtual long double LoadFloat(const uint8_t* segment) const = 0;
  virtual void StoreFloat(long double value, uint8_t* segment) const = 0;

protected:
  using TPropertyHandler::TPropertyHandler;
};

#define ARVALE_FLOAT_HANDLER(Name, Size, Kind)                             \
  class Name final : public TFloatHandler {                               \
  public:                                                                 \
    explicit Name(const TPropInfo& prop) : TFloatHandler(prop) {}         \
    int32_t GetSize() const override { return Size; }                     \
    TRawPropertyKind GetRawKind() const override { return Kind; }         \
    long double LoadFloat(const uint8_t* segment) const override;         \
    void StoreFloat(long double value, uint8_t* segment) const override;  \
  };
ARVALE_FLOAT_HANDLER(TSingleHandler, 4, rkSingle)
ARVALE_FLOAT_HANDLER(TDoubleHandler, 8, rkDouble)
ARVALE_FLOAT_HANDLER(TExtendedHandler, 10, rkExtended)
// A 64-bit integer held as a float: the value rounded to the nearest, half to even.
ARVALE_FLOAT_HANDLER(TCompHandler, 8, rkComp)
#undef ARVALE_FLOAT_HANDLER

// Money: int64 ten-thousandths (value x 10000 rounded to the nearest, half to even).
class TCurrencyHandler final : public TFloatHandler {
public:
  explicit TCurrencyHandler(const TPropInfo& prop) : TFloatHandler(prop) {}
  int32_t GetSize() const override { return 8; }
  TRawPropertyKind GetRawKind() const override { return rkCurrency; }
  void EncodeConstant(const TVarRec& value, uint8_t* segment) const override;
  void ReadProperty(const TPersistent& object, uint8_t* segment) const override;
  long double LoadFloat(const uint8_t* segment) const override;
  void StoreFloat(long double value, uint8_t* segment) const override;
};

class IRawKeyData;

// The operations a property key adds to IKey.
class IPropertyKey : public virtual IKey {
public:
  // When the object's condition holds (or the key has none): its key bytes with the
  // reference. An object of a class the key does not handle raises EKeyError.
  virtual void InsertObject(const TPersistent& object, int32_t dataRef) = 0;
  // Deletes the entry of the object's key bytes (none: nothing).
  virtual void DeleteObject(const TPersistent& object, int32_t dataRef) = 0;
  // Moves the entry when the condition or any key byte changed (a text changed only
  // in case included).
  virtual void UpdateObject(const TPersistent& oldObject, const TPersistent& newObject, int32_t dataRef) = 0;
  // Finds the values (zeros in segments without one): the reference found, or -1;
  // with nearest the first entry at or after them.
  virtual int32_t FindValues(const TConstArray& values, int32_t dataRef, bool nearest) = 0;
  // The references of the entries from the low values up to and including the high
  // ones, in key order, starting at (low, startRef); startRef -1: from the first.
  // A high segment without a value keeps the low one's bytes.
  virtual std::vector<int32_t> ListRange(const TConstArray& low, const TConstArray& high, int32_t startRef,
                                         int32_t reserved) = 0;
  virtual std::vector<int32_t> ListEqual(const TConstArray& values, int32_t startRef) = 0;
  // As ListRange, each entry as a row of reference and key bytes.
  virtual std::shared_ptr<IRawKeyData> RawRange(const TConstArray& low, const TConstArray& high, int32_t startRef,
                                                int32_t reserved) = 0;
  // The key bytes at the cursor into the buffer; the reference, or -1.
  virtual int32_t GetValue(uint8_t* buffer) = 0;
  // Each value into its segment; EKeyError "Too many values (%d>%d)" for more values
  // than segments.
  virtual void EncodeValues(const TConstArray& values, uint8_t* buffer) const = 0;
  virtual bool HandlesClass(const TClassInfo& cls) const = 0;
  virtual int32_t GetSegmentCount() const = 0;
  // EKeyError "Index out of range (%d outside %d..%d)".
  virtual TPropertyHandler& GetSegment(int32_t index) const = 0;
};

class TPropertyKey final : public TKey, public IPropertyKey, public IKeyText {
public:
  // {3F858620-01FB-11D2-9B04-006008222C81}
  static const TKeyType KeyType;

  // Builds the key from its definition, one comma text ("StaffID, DateTime,
  // Duration, IsNotCancelled?"; "Surname:8": a text segment 8 characters wide; a
  // last item ending in "?" names the boolean condition property), or a list of
  // items; then binds it by name. Definition errors raise EKeyError (a size that is
  // not a number: EConvertError) and leave nothing bound.
  TPropertyKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name,
               const TClassInfo& cls, const QString& definition);
  TPropertyKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name,
               const TClassInfo& cls, const QStringList& definition);
  ~TPropertyKey() override;

  TKeyType GetKeyType() const override { return KeyType; }
  int GetSize() const override { return m_size; }
  int Compare(const uint8_t* a, const uint8_t* b) const override;

  void InsertObject(const TPersistent& object, int32_t dataRef) override;
  void DeleteObject(const TPersistent& object, int32_t dataRef) override;
  void UpdateObject(const TPersistent& oldObject, const TPersistent& newObject, int32_t dataRef) override;
  int32_t FindValues(const TConstArray& values, int32_t dataRef, bool nearest) override;
  std::vector<int32_t> ListRange(const TConstArray& low, const TConstArray& high, int32_t startRef,
                                 int32_t reserved) override;
  std::vector<int32_t> ListEqual(const TConstArray& values, int32_t startRef) override;
  std::shared_ptr<IRawKeyData> RawRange(const TConstArray& low, const TConstArray& high, int32_t startRef,
                                        int32_t reserved) override;
  int32_t GetValue(uint8_t* buffer) override;
  void EncodeValues(const TConstArray& values, uint8_t* buffer) const override;
  bool HandlesClass(const TClassInfo& cls) const override;
  int32_t GetSegmentCount() const override { return static_cast<int32_t>(m_handlers.size()); }
  TPropertyHandler& GetSegment(int32_t index) const override;

  // The segments' texts joined by ", ".
  QString ValueToText(const uint8_t* keyBytes) const override;

  const TClassInfo& GetClass() const { return m_class; }
  // The boolean property an object must have true to be indexed; nullptr for none.
  const TPropInfo* GetCondition() const { return m_condition; }
  // The object's key bytes (zeros, then each segment read from its property).
  void ReadKey(const TPersistent& object, uint8_t* buffer) const;

private:
  void define(const QStringList& items);
  void checkClass(const TPersistent& object) const;
  bool conditionHolds(const TPersistent& object) const;
  // Positions the cursor at (low, startRef), then encodes the high values over the
  // low ones in the first work buffer; calls the visitor for each entry up to them.
  template <class Visit>
  void walkRange(const TConstArray& low, const TConstArray& high, int32_t startRef, Visit&& visit);

  std::vector<std::unique_ptr<TPropertyHandler>> m_handlers;
  // The segments as Compare walks them.
  struct CompareStep {
    int32_t offset;
    TRawPropertyKind kind;
    const TPropertyHandler* handler;
  };
  std::vector<CompareStep> m_compareSteps;
  int32_t m_size = 0;
  std::vector<uint8_t> m_buffer1, m_buffer2;
  const TClassInfo& m_class;
  const TPropInfo* m_condition = nullptr;
};

// ---------------------------------------------------------------------------
// Raw key data

// The rows of a key query with a descriptor per segment; a component, streamed as
// the binary properties "PropList" (the descriptors, written when there is one) and
// "RawData" (the rows). store/FORMAT.md gives the bytes. Data read from a stream is
// checked whole before it is used: kinds, offsets and sizes against the row size,
// the byte count against rows times row size, every length against what remains.
class TRawKeyData final : public TInterfacedContainer, public virtual IMergeableRawKeyData {
  ARVALE_CLASS(TRawKeyData, TInterfacedContainer)
public:
  TRawKeyData();
  ~TRawKeyData() override;

  // Row size, growth step and one descriptor per segment of the key.
  void SetupFromKey(const TPropertyKey& key);
  // Appends a row: the reference, then the key bytes (row size - 4 of them).
  void AppendRow(int32_t dataRef, const uint8_t* keyBytes);

  TRawPropertyInfo& PropertyByName(const QString& name) override;
  int32_t GetCount() const override { return m_count; }
  int32_t GetPosition() const override { return m_position; }
  int32_t GetObjectID() const override;
  void SetPosition(int32_t index) override;
  void SaveToStream(QIODevice& stream) override;
  int32_t GetDataSize() const override { return static_cast<int32_t>(m_rows.size()); }
  const uint8_t* GetData() const override { return m_rows.data(); }
  void Merge(const std::shared_ptr<IRawKeyData>& other) override;

  int32_t GetRowSize() const { return m_rowSize; }
  int32_t GetPropertyCount() const { return static_cast<int32_t>(m_props.size()); }
  const TRawPropertyInfo& GetProperty(int32_t index) const { return *m_props.at(static_cast<size_t>(index)); }

  void DefineProperties(TFiler& filer) override;
  // A stream with descriptors but no "RawData" is refused: their layout was never
  // checked against a row, and it could not be written back as it was read.
  void Loaded() override;

private:
  void readPropList(QByteArrayView bytes);
  void writePropList(QByteArray& bytes) const;
  void readRawData(QByteArrayView bytes);
  void writeRawData(QByteArray& bytes) const;
  // Every descriptor's value lies inside a row of that size.
  static void checkLayout(const std::vector<std::unique_ptr<TRawPropertyInfo>>& props, int32_t rowSize,
                          const TBinaryReader& reader);
  bool sameLayout(const TRawKeyData& other) const;
  void refreshCursor();

  std::vector<std::unique_ptr<TRawPropertyInfo>> m_props;
  int32_t m_rowSize = 0;
  int32_t m_count = 0;
  int32_t m_growthStep = 0;
  int32_t m_position = 0;
  bool m_rawDataRead = false;
  // Bytes in use are its size; it grows at its end without being copied, so that a
  // long range holds its rows about once.
  TGrowingBytes m_rows;
  TRawRowCursor m_cursor;
};
