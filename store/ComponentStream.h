#pragma once
// The binary component stream ("TPF0"): the form every stored object is kept and
// sent in. TWriter writes components, properties and values as the class library
// writes them; TReader reads them back into registered classes. FORMAT.md beside
// this file describes the bytes.
//
// The reader checks every length against what remains and bounds nesting; any fault
// raises EReadError naming the class, the property and the offset ("Error reading
// TStaff.Initials at offset 57: Stream read error"), or EClassNotFound "Class %s not
// found" for a class that is not registered. No partial object is handed back.

#include "store/Classes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <cstdint>
#include <memory>

// Raised by the read routine of a property a class defines itself ("Counters") with
// the reason alone; the reader raises it again as an EReadError that names the class,
// the property and the offset of the property's value.
ARVALE_DECLARE_EXCEPTION(EPropertyDataError, EReadError);

enum TValueType : uint8_t {
  vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5,
  vaString = 6, vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11,
  vaLString = 12, vaNil = 13, vaCollection = 14, vaSingle = 15, vaCurrency = 16,
  vaDate = 17, vaWString = 18, vaInt64 = 19, vaUTF8String = 20, vaDouble = 21,
};
constexpr int kLastValueType = vaDouble;

// The signature a root component write starts with.
inline constexpr char kFilerSignature[4] = {'T', 'P', 'F', '0'};

// Components, collections and lists nest at most this deep in a stream we read.
constexpr int kMaxStreamDepth = 64;

// The 80-bit x87 extended format: 64-bit mantissa with its integer bit, then sign
// and a 15-bit exponent (bias 16383), little-endian.
namespace Extended80 {
constexpr int Size = 10;
void Encode(long double value, unsigned char out[Size]);
long double Decode(const unsigned char in[Size]);
}  // namespace Extended80

// Narrowing without undefined behaviour: values beyond the range become infinite,
// NaN stays NaN.
double ToDoubleSafe(long double value);
float ToSingleSafe(long double value);

class TWriter final : public TFiler {
public:
  // Appends to `out`.
  explicit TWriter(QByteArray& out);

  QByteArray& Buffer() { return m_out; }

  // The signature, then the component.
  void WriteRootComponent(const TComponent& root);
  void WriteSignature();
  // One component: class name, name, properties, children.
  void WriteComponent(const TComponent& component);
  // The published properties (by the omission rules), then the defined ones.
  void WriteProperties(const TPersistent& instance);
  void WriteCollection(const TCollection& collection);

  void WriteValue(TValueType value);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  // The smallest of vaInt8, vaInt16, vaInt32 that holds it, else vaInt64.
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value) { WriteValue(value ? vaTrue : vaFalse); }
  // Windows-1252 as vaString (up to 255 bytes) or vaLString; text with no
  // Windows-1252 form as vaWString.
  void WriteString(QStringView text);
  // Bytes that are already the stored text, as vaString or vaLString.
  void WriteAnsiString(QByteArrayView bytes);
  void WriteWideString(QStringView text);
  void WriteUTF8String(QStringView text);
  void WriteFloat(long double value);  // vaExtended
  void WriteSingle(float value);
  void WriteDouble(double value);
  void WriteCurrency(Currency value);
  void WriteDate(TDateTime value);
  // An identifier; "False", "True", "nil" and "Null" become their own value types.
  void WriteIdent(QByteArrayView ident);
  void WriteBinary(QByteArrayView bytes);
  // A short string: one length byte and the bytes (EWriteError beyond 255).
  void WriteStr(QByteArrayView text);
  void WriteRaw(const void* data, qsizetype size) { m_out.append(static_cast<const char*>(data), size); }

  void DefineProperty(const char* name, const std::function<void(TReader&)>& read,
                      const std::function<void(TWriter&)>& write, bool hasData) override;
  void DefineBinaryProperty(const char* name, const std::function<void(QByteArrayView)>& read,
                            const std::function<void(QByteArray&)>& write, bool hasData) override;

private:
  void writeProperty(const TPersistent& instance, const TPropInfo& prop);
  void writePropName(QByteArrayView name);
  void enter();

  QByteArray& m_out;
  QByteArray m_propPath;
  int m_depth = 0;
};

class TReader final : public TFiler {
public:
  // Reads from bytes that stay alive while the reader works.
  explicit TReader(QByteArrayView data);

  qsizetype Position() const { return m_pos; }
  void SetPosition(qsizetype position);
  qsizetype Size() const { return m_size; }

  // "TPF0", then a component with no owner.
  std::shared_ptr<TComponent> ReadRootComponent();
  void ReadSignature();
  // One component (optional filer-flag prefix, class name, name, properties,
  // children) with no owner; its children are handed to it as they are read.
  std::shared_ptr<TComponent> ReadComponent();
  // Properties until the end-of-list mark, which is read too.
  void ReadProperties(TPersistent& instance);
  // One property: its (possibly dotted) name and value.
  void ReadProperty(TPersistent& instance);
  void ReadCollection(TCollection& collection);

  TValueType ReadValue();
  TValueType NextValue();
  bool EndOfList() { return NextValue() == vaNull; }
  void CheckValue(TValueType expected);
  void ReadListBegin() { CheckValue(vaList); }
  void ReadListEnd() { CheckValue(vaNull); }
  int64_t ReadInteger();
  bool ReadBoolean();
  QString ReadString();
  // A text value as its stored bytes (vaWString and vaUTF8String as Windows-1252).
  QByteArray ReadAnsiString();
  long double ReadFloat();
  QByteArray ReadIdent();
  // A short string, as a view into the data.
  QByteArrayView ReadStr();
  // Skips one value of any type.
  void SkipValue();

  // Raises EReadError for the current class, property and offset.
  [[noreturn]] void Error(const QString& reason) const;

  void DefineProperty(const char* name, const std::function<void(TReader&)>& read,
                      const std::function<void(TWriter&)>& write, bool hasData) override;
  void DefineBinaryProperty(const char* name, const std::function<void(QByteArrayView)>& read,
                            const std::function<void(QByteArray&)>& write, bool hasData) override;

private:
  friend struct ReaderContext;
  const unsigned char* need(qsizetype count);
  uint8_t readByte() { return *need(1); }
  int32_t readInt32();
  // A length field: not negative and not past the end (in units of unitSize bytes).
  int32_t readLength(int unitSize = 1);
  QString readStringValue(TValueType type);
  void readPropValue(TPersistent& instance, const TPropInfo& prop);
  int64_t readOrdinalFor(const TPropInfo& prop);
  long double readFloatValue(TValueType type);

  const unsigned char* m_data;
  qsizetype m_size;
  qsizetype m_pos = 0;
  int m_depth = 0;
  // The components made by the outermost ReadComponent so far, for Loaded.
  std::vector<std::shared_ptr<TComponent>> m_loaded;

  // What is being read, for error messages (views into the data or a class name).
  QByteArrayView m_className;
  QByteArrayView m_propName;

  // Where the last property was found in its class's table.
  const TClassInfo* m_hintClass = nullptr;
  int m_propHint = -1;

  // The defined property DefineProperties is asked for.
  QByteArrayView m_pendingName;
  bool m_handled = false;
};

// Convenience: a component as a root stream, and back.
QByteArray ComponentToBytes(const TComponent& component);
std::shared_ptr<TComponent> ComponentFromBytes(QByteArrayView bytes);
// Writes a root stream to a device (one write; EWriteError when it fails).
void WriteComponentToStream(QIODevice& stream, const TComponent& component);
// Reads a root stream from the device's current position and leaves the position
// just after it.
std::shared_ptr<TComponent> ReadComponentFromStream(QIODevice& stream);
