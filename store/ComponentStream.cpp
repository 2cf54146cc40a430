/*
 * Turns a tree of components into a stream of bytes and back. The writer puts out, for a
 * component, its class name, its name, its properties as name and value pairs up to a list end,
 * then its children up to a second list end; the reader walks the same layout, makes the objects
 * through the class registry and sets them through their property tables. Values carry a leading
 * type byte, and properties at their default are left out, so the reader has to start from objects
 * that hold their defaults. Both sides count nesting in m_depth and stop at kMaxStreamDepth. The
 * reader moves a single position, m_pos, and puts it back to the start of a bad item before
 * reporting it, because the message quotes that offset.
 */
#include "store/ComponentStream.h"

#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------------------
// 80-bit extended values

namespace Extended80 {

namespace {
// long double is the x87 format itself (x86 and x86-64 with GCC and Clang).
constexpr bool kNativeExtended = std::numeric_limits<long double>::digits == 64 &&
                                 std::numeric_limits<long double>::max_exponent == 16384 &&
                                 sizeof(long double) >= 10;
}  // namespace

// The ten bytes are a 64-bit mantissa whose top bit is the integer bit, then a 16-bit word with
// the sign on top and an exponent biased by 16383. Where long double already has this form its
// first ten bytes are copied and its padding is left behind; otherwise the fields are worked out.
// 1.0 gives mantissa 0x8000000000000000 and exponent 0x3FFF.
void Encode(long double value, unsigned char out[10]) {
  if constexpr (kNativeExtended) {
    std::memcpy(out, &value, 10);
    return;
  }
  uint64_t mantissa = 0;
  int exponent = 0;  // biased
  const bool negative = std::signbit(value);
  if (std::isnan(value)) {
    // A quiet NaN: the integer bit and the highest fraction bit. The payload is not carried over
    // on this path, but the sign is.
    mantissa = 0xC000000000000000ull;
    exponent = 0x7FFF;
  } else if (std::isinf(value)) {
    mantissa = 0x8000000000000000ull;
    exponent = 0x7FFF;
  } else if (value != 0) {
    int e = 0;
    const long double m = std::frexp(std::fabs(value), &e);  // [0.5, 1)
    // m * 2^64 is below 2^64 and exact for every mantissa of 64 bits or fewer.
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    // frexp scales to [0.5, 1) while the format counts from [1, 2), hence one less. For 1.0 frexp
    // gives 0.5 and e = 1, so the result is 16383.
    exponent = e - 1 + 16383;
    if (exponent <= 0) {  // below the normal range: denormal
      // A stored exponent of 0 has the same scale as 1, so the mantissa moves right to make up the
      // difference: a computed exponent of 0 shifts by 1, -3 by 4. Bits shifted out are dropped,
      // not rounded. A shift by 64 or more is undefined in C++, hence the test on the next line.
      const int shift = 1 - exponent;
      mantissa = shift >= 64 ? 0 : mantissa >> shift;
      exponent = 0;
    } else if (exponent >= 0x7FFF) {
      // Too large for the format: becomes infinity, the sign being added below.
      mantissa = 0x8000000000000000ull;
      exponent = 0x7FFF;
    }
  }
  Coding::EncodeFixed(out, mantissa);
  Coding::EncodeFixed(out + 8, static_cast<uint16_t>(static_cast<unsigned>(exponent) | (negative ? 0x8000u : 0u)));
}

// The reverse of Encode, which also accepts bit patterns that Encode does not produce.
long double Decode(const unsigned char in[10]) {
  const uint64_t mantissa = Coding::DecodeFixed<uint64_t>(in);
  const unsigned se = Coding::DecodeFixed<uint16_t>(in + 8);
  const bool negative = (se & 0x8000) != 0;
  const int exponent = static_cast<int>(se & 0x7FFF);
  if constexpr (kNativeExtended) {
    // Only the forms the hardware itself produces are taken as they are; the
    // others (unnormals, pseudo-denormals) are worked out below.
    const bool integerBit = (mantissa >> 63) != 0;
    // True for zero and denormals (exponent 0, integer bit clear) and for normals, infinities and
    // NaNs (exponent set, integer bit set). Exponent 0x3FFF with mantissa 0x4000000000000000 fails
    // the test and is calculated below as 2^62 * 2^-63 = 0.5.
    if ((exponent == 0) != integerBit) {
      long double v = 0;
      std::memcpy(&v, in, 10);
      return v;
    }
  }
  long double v;
  if (exponent == 0x7FFF) {
    // The shift drops the integer bit, so an infinity is recognised whether or not that bit is
    // set; any fraction bit left makes it a NaN.
    v = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                             : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // Denormals (exponent 0) have the exponent of the smallest normal.
    const int e = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    // The mantissa is taken as a whole number with 63 fraction bits, which is why e is 63 lower:
    // for 1.0 this is 2^63 * 2^-63.
    v = std::ldexp(static_cast<long double>(mantissa), e);
  }
  // The sign is applied last, so that a stored negative zero stays negative.
  return negative ? -v : v;
}

}  // namespace Extended80

// Narrows with the overflow spelled out, since a C++ cast of a value outside the target's range is
// undefined. The limit lies halfway between the largest double and 2^1024. Where long double is no
// wider than double, the limit itself comes out as infinity and just infinities take that branch.
double ToDoubleSafe(long double value) {
  // Values from (2 - 2^-53) * 2^1023 up round to infinity.
  static const long double limit = std::ldexp(2.0L - std::ldexp(1.0L, -53), 1023);
  if (std::isnan(value)) return static_cast<double>(value);  // keeps its sign
  if (std::fabs(value) >= limit)
    return value < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  return static_cast<double>(value);
}

// The same for float: the limit is halfway between the largest float and 2^128, about
// 3.4028236e38. So 1e39 becomes infinity, while 3.4e38 goes through the cast.
float ToSingleSafe(long double value) {
  static const long double limit = std::ldexp(2.0L - std::ldexp(1.0L, -24), 127);
  if (std::isnan(value)) return static_cast<float>(value);  // keeps its sign
  if (std::fabs(value) >= limit)
    return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

namespace {

// Appends bytes; grows the buffer geometrically (cheaper than QByteArray::append).
inline void put(QByteArray& out, const void* data, qsizetype n) {
  // Also keeps memcpy away from the null pointer that an empty view may carry.
  if (n <= 0) return;
  const qsizetype size = out.size();
  // With capacity 1000, size 990 and 20 bytes to add, this reserves max(1010, 2256) = 2256. The
  // buffer may move here, so data must not point into out itself.
  if (out.capacity() - size < n) out.reserve(std::max<qsizetype>(size + n, 2 * out.capacity() + 256));
  out.resize(size + n);
  std::memcpy(out.data() + size, data, static_cast<size_t>(n));
}

inline void put(QByteArray& out, char c) { put(out, &c, 1); }

template <class T>
void appendLE(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  Coding::EncodeFixed(bytes, value);
  put(out, bytes, sizeof(T));
}

// Does no bounds check: the caller has to have claimed the bytes with need() first.
template <class T>
T loadLE(const unsigned char* p) {
  return Coding::DecodeFixed<T>(p);
}

// For names in error messages. Each byte maps to one character, so even a damaged name can be
// shown.
QString latin(QByteArrayView v) { return QString::fromLatin1(v.data(), v.size()); }

}  // namespace

// ---------------------------------------------------------------------------
// TWriter

TWriter::TWriter(QByteArray& out) : m_out(out) {}

// Checks without counting: the caller raises m_depth after it and lowers it when done. Components,
// class-typed properties and collections share the one counter, so an object graph that loops
// through them ends in an error instead of endless recursion.
void TWriter::enter() {
  if (m_depth >= kMaxStreamDepth)
    throw EWriteError(QStringLiteral("Objects nest deeper than %1 levels").arg(kMaxStreamDepth));
}

void TWriter::WriteValue(TValueType value) { put(m_out, static_cast<char>(value)); }

void TWriter::WriteSignature() { put(m_out, kFilerSignature, 4); }

// The signature stands once, before the root; children go through WriteComponent directly and have
// none.
void TWriter::WriteRootComponent(const TComponent& root) {
  WriteSignature();
  WriteComponent(root);
}

// Both list ends are written even when there are no properties or no children, because the reader
// reads the two lists unconditionally.
void TWriter::WriteComponent(const TComponent& component) {
  enter();
  ++m_depth;
  // Property names inside a component are relative to it, so a path still open around it, as when
  // a property's own writer stores a component, must not prefix them.
  const QByteArray savedPath = std::exchange(m_propPath, QByteArray());
  WriteStr(component.ClassName());
  WriteStr(Windows1252::encode(component.GetName()));
  WriteProperties(component);
  WriteListEnd();
  component.GetChildren([this](TComponent& child) { WriteComponent(child); });
  WriteListEnd();
  m_propPath = savedPath;
  --m_depth;
}

// Leaves the closing list end to the caller, because the properties of a nested object are written
// into the same list as those of the object around it. Table order is worth keeping: the reader is
// quickest when names arrive in that order.
void TWriter::WriteProperties(const TPersistent& instance) {
  const TClassInfo& cls = instance.ClassType();
  if (!cls.Describes(instance))
    throw EWriteError(QStringLiteral("An object of a class without its own ARVALE_CLASS cannot be stored "
                                     "(it would be written as a %1)").arg(latin(cls.Name())));
  const auto& props = cls.Properties();
  for (size_t i = 0; i < props.size(); ++i)
    if (!cls.IsShadowed(i) && props[i]->IsStored(&instance)) writeProperty(instance, *props[i]);
  // DefineProperties is not const since it also serves reading; handed a writer, it gets its write
  // routines called and its read routines ignored.
  const_cast<TPersistent&>(instance).DefineProperties(*this);
}

// m_propPath already ends in a dot: path "Lines." and name "Strings" give "Lines.Strings". The
// limit of 255 bytes in WriteStr applies to the whole dotted name.
void TWriter::writePropName(QByteArrayView name) {
  if (m_propPath.isEmpty()) {
    WriteStr(name);
  } else {
    QByteArray full = m_propPath;
    full.append(name);
    WriteStr(full);
  }
}

// Writes one property, or nothing when its value need not be stored. Ordinals are compared with
// their declared default if they have one; strings are left out when empty, and floating-point and
// currency values when zero, without consulting a default.
void TWriter::writeProperty(const TPersistent& instance, const TPropInfo& p) {
  switch (p.Kind) {
    case TPropKind::Int8: case TPropKind::UInt8: case TPropKind::Int16:
    case TPropKind::UInt16: case TPropKind::Int32: case TPropKind::UInt32:
    case TPropKind::Int64: {
      const int64_t v = p.GetOrd(&instance);
      if (p.HasDefault && v == p.Default) return;
      writePropName(p.Name);
      // The class library hands a 32-bit unsigned value over as its signed form.
      WriteInteger(p.Kind == TPropKind::UInt32 ? int64_t{static_cast<int32_t>(static_cast<uint32_t>(v))} : v);
      return;
    }
    case TPropKind::Bool: {
      const int64_t v = p.GetOrd(&instance);
      if (p.HasDefault && v == p.Default) return;
      writePropName(p.Name);
      WriteBoolean(v != 0);
      return;
    }
    case TPropKind::Enum: {
      const int64_t v = p.GetOrd(&instance);
      if (p.HasDefault && v == p.Default) return;
      // An empty name means the value lies outside the enumeration. It is refused here, since the
      // reader could not turn it back into an ordinal.
      const QByteArray name = p.EnumType->Name(v);
      if (name.isEmpty())
        throw EWriteError(QStringLiteral("Value %1 of %2.%3 is not a %4")
                              .arg(v).arg(latin(instance.ClassName()), latin(p.Name), latin(p.TypeName)));
      writePropName(p.Name);
      WriteIdent(name);
      return;
    }
    case TPropKind::Set: {
      const int64_t v = p.GetOrd(&instance);
      if (p.HasDefault && v == p.Default) return;
      writePropName(p.Name);
      WriteValue(vaSet);
      const int count = p.EnumType->Count();
      // Bit i stands for the element with ordinal i, and an empty string ends the names: the value
      // 5 is stored as the names of ordinals 0 and 2, then the empty string. The cap of 32 matches
      // the reader, which refuses higher ordinals.
      for (int i = 0; i < count && i < 32; ++i)
        if (v & (int64_t{1} << i)) WriteStr(p.EnumType->Name(i));
      WriteStr(QByteArrayView());
      return;
    }
    case TPropKind::String:
      // Raw bytes are stored unchanged, whereas text goes through the Windows-1252 or wide
      // encoding.
      if (p.RawBytes) {
        const QByteArray v = p.GetBytes(&instance);
        if (v.isEmpty()) return;
        writePropName(p.Name);
        WriteAnsiString(v);
      } else {
        const QString v = p.GetStr(&instance);
        if (v.isEmpty()) return;
        writePropName(p.Name);
        WriteString(v);
      }
      return;
    case TPropKind::Single: case TPropKind::Double: case TPropKind::Extended:
    case TPropKind::DateTime: {
      const long double v = p.GetFloat(&instance);
      // Negative zero equals zero and is left out too; a NaN compares unequal and is written.
      if (v == 0) return;
      writePropName(p.Name);
      // Single and DateTime keep their own type and size; a Double is widened and stored in the
      // ten-byte form like an Extended.
      if (p.Kind == TPropKind::Single) WriteSingle(static_cast<float>(v));
      else if (p.Kind == TPropKind::DateTime) WriteDate(static_cast<double>(v));
      else WriteFloat(v);
      return;
    }
    case TPropKind::Currency: {
      // The ordinal is the count of ten-thousandths, so 12.5 is 125000, and no floating-point step
      // is involved.
      const int64_t v = p.GetOrd(&instance);
      if (v == 0) return;
      writePropName(p.Name);
      WriteCurrency(Currency{v});
      return;
    }
    case TPropKind::Class: {
      const TPersistent* obj = p.GetObject(&instance);
      if (!obj || dynamic_cast<const TComponent*>(obj)) return;  // no references to other components
      enter();
      ++m_depth;
      const QByteArray saved = m_propPath;
      // The nested object gets no value of its own: its properties join the current list under
      // dotted names. A null object was skipped above, so nothing is stored for it.
      m_propPath.append(p.Name).append('.');
      WriteProperties(*obj);
      // Must come before the collection's name is written, or a property Items would be named
      // "Items.Items". A collection appears twice: first its own published properties under dotted
      // names, then its items as one value under the plain name.
      m_propPath = saved;
      if (auto* collection = dynamic_cast<const TCollection*>(obj)) {
        writePropName(p.Name);
        // Names inside an item are relative to the item, not to the object that holds the
        // collection.
        const QByteArray savedInner = std::exchange(m_propPath, QByteArray());
        WriteCollection(*collection);
        m_propPath = savedInner;
      }
      --m_depth;
      return;
    }
  }
}

// Items carry neither class nor name, as the reader makes them from the collection's own item
// class. An empty collection is still stored, as the type byte and a list end, and so empties the
// collection it is read into.
void TWriter::WriteCollection(const TCollection& collection) {
  enter();
  ++m_depth;
  WriteValue(vaCollection);
  for (int i = 0; i < collection.Count(); ++i) {
    WriteListBegin();
    WriteProperties(*collection.Items(i));
    WriteListEnd();
  }
  WriteListEnd();
  --m_depth;
}

// Picks the narrowest form that holds the value, whatever the property's width: 127 takes two
// bytes with its type, 128 takes three as a vaInt16. The reader therefore accepts each of these
// sizes for an integer property.
void TWriter::WriteInteger(int64_t v) {
  if (v >= -128 && v <= 127) {
    WriteValue(vaInt8);
    put(m_out, static_cast<char>(static_cast<int8_t>(v)));
  } else if (v >= -32768 && v <= 32767) {
    WriteValue(vaInt16);
    appendLE(m_out, static_cast<int16_t>(v));
  } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
    WriteValue(vaInt32);
    appendLE(m_out, static_cast<int32_t>(v));
  } else {
    WriteValue(vaInt64);
    appendLE(m_out, v);
  }
}

void TWriter::WriteString(QStringView text) {
  // Encoded straight into the output; text with no Windows-1252 form is taken back
  // and written wide.
  const qsizetype n = text.size();
  // Remembered so that the type byte and the length can be taken back along with the text.
  const qsizetype start = m_out.size();
  // The length can go out before the text because Windows-1252 uses one byte for each UTF-16 unit.
  // Up to 255 it fits the one-byte form; 256 units need the four-byte one.
  if (n <= 255) {
    WriteValue(vaString);
    put(m_out, static_cast<char>(n));
  } else {
    if (n > std::numeric_limits<int32_t>::max()) throw EWriteError(QStringLiteral("Text too long to store"));
    WriteValue(vaLString);
    appendLE(m_out, static_cast<int32_t>(n));
  }
  const qsizetype at = m_out.size();
  if (m_out.capacity() - at < n) m_out.reserve(std::max<qsizetype>(at + n, 2 * m_out.capacity() + 256));
  m_out.resize(at + n);
  // Taken after the resize, which may have moved the buffer.
  char* d = m_out.data() + at;
  const QChar* src = text.data();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = src[i].unicode();
    if (c < 0x80) {
      d[i] = static_cast<char>(c);
      continue;
    }
    const int b = Windows1252::fromUnicode(c);
    if (b < 0) {
      // Drops everything this call wrote, including units already encoded, before the text starts
      // again as vaWString.
      m_out.truncate(start);
      WriteWideString(text);
      return;
    }
    d[i] = static_cast<char>(b);
  }
}

// Uses the same two types as WriteString, so nothing in the stream tells raw bytes from encoded
// text; the property that reads them decides.
void TWriter::WriteAnsiString(QByteArrayView bytes) {
  if (bytes.size() <= 255) {
    WriteValue(vaString);
    put(m_out, static_cast<char>(bytes.size()));
  } else {
    if (bytes.size() > std::numeric_limits<int32_t>::max())
      throw EWriteError(QStringLiteral("Text too long to store"));
    WriteValue(vaLString);
    appendLE(m_out, static_cast<int32_t>(bytes.size()));
  }
  put(m_out, bytes.data(), bytes.size());
}

// The stored length counts UTF-16 units, not bytes, and a surrogate pair counts as two. Half the
// 32-bit maximum as the limit keeps the byte count within 32 bits as well.
void TWriter::WriteWideString(QStringView text) {
  if (text.size() > std::numeric_limits<int32_t>::max() / 2)
    throw EWriteError(QStringLiteral("Text too long to store"));
  WriteValue(vaWString);
  appendLE(m_out, static_cast<int32_t>(text.size()));
  for (QChar c : text) appendLE(m_out, static_cast<uint16_t>(c.unicode()));
}

// Here the length is in bytes, which is known after the conversion and not before.
void TWriter::WriteUTF8String(QStringView text) {
  const QByteArray utf8 = text.toUtf8();
  if (utf8.size() > std::numeric_limits<int32_t>::max())
    throw EWriteError(QStringLiteral("Text too long to store"));
  WriteValue(vaUTF8String);
  appendLE(m_out, static_cast<int32_t>(utf8.size()));
  put(m_out, utf8.constData(), utf8.size());
}

void TWriter::WriteFloat(long double value) {
  WriteValue(vaExtended);
  unsigned char b[10];
  Extended80::Encode(value, b);
  put(m_out, b, 10);
}

void TWriter::WriteSingle(float value) {
  WriteValue(vaSingle);
  appendLE(m_out, value);
}

void TWriter::WriteDouble(double value) {
  WriteValue(vaDouble);
  appendLE(m_out, value);
}

void TWriter::WriteCurrency(Currency value) {
  WriteValue(vaCurrency);
  appendLE(m_out, value.ticks);
}

void TWriter::WriteDate(TDateTime value) {
  WriteValue(vaDate);
  appendLE(m_out, static_cast<double>(value));
}

// These four words have a type byte of their own and no text. Case is not kept: "true" is stored
// as vaTrue and ReadIdent returns "True".
void TWriter::WriteIdent(QByteArrayView ident) {
  if (ident.compare("False", Qt::CaseInsensitive) == 0) WriteValue(vaFalse);
  else if (ident.compare("True", Qt::CaseInsensitive) == 0) WriteValue(vaTrue);
  else if (ident.compare("nil", Qt::CaseInsensitive) == 0) WriteValue(vaNil);
  else if (ident.compare("Null", Qt::CaseInsensitive) == 0) WriteValue(vaNull);
  else {
    WriteValue(vaIdent);
    WriteStr(ident);
  }
}

void TWriter::WriteBinary(QByteArrayView bytes) {
  if (bytes.size() > std::numeric_limits<int32_t>::max())
    throw EWriteError(QStringLiteral("Binary property too large to store"));
  WriteValue(vaBinary);
  appendLE(m_out, static_cast<int32_t>(bytes.size()));
  put(m_out, bytes.data(), bytes.size());
}

// One length byte, then the text. An empty text is a single zero byte, which also ends the names
// of a set. The message may cut the name at 40 bytes because it is longer than 255 when it gets
// there.
void TWriter::WriteStr(QByteArrayView text) {
  if (text.size() > 255)
    throw EWriteError(QStringLiteral("Name too long to store (%1 bytes): %2")
                          .arg(text.size()).arg(latin(text.first(40))));
  put(m_out, static_cast<char>(text.size()));
  put(m_out, text.data(), text.size());
}

// write has to put out one whole value: nothing else separates this property from the next one.
void TWriter::DefineProperty(const char* name, const std::function<void(TReader&)>&,
                             const std::function<void(TWriter&)>& write, bool hasData) {
  if (!hasData || !write) return;
  writePropName(name);
  write(*this);
}

void TWriter::DefineBinaryProperty(const char* name, const std::function<void(QByteArrayView)>&,
                                   const std::function<void(QByteArray&)>& write, bool hasData) {
  if (!hasData || !write) return;
  // The value is written in place, its length filled in after it, so that a large one
  // (a key range's rows) is not first held in a copy of its own. A property's writer
  // appends to the bytes it is given.
  writePropName(name);
  WriteValue(vaBinary);
  const qsizetype lengthAt = m_out.size();
  // A placeholder for the length. Its place is kept as an offset, not a pointer, because write may
  // make the buffer grow and move.
  appendLE(m_out, int32_t{0});
  write(m_out);
  // The 4 is the length field itself: with the field at 100 and ten bytes written after it, the
  // size is 114 and the length 114 - 100 - 4 = 10.
  const qsizetype length = m_out.size() - lengthAt - 4;
  if (length > std::numeric_limits<int32_t>::max())
    throw EWriteError(QStringLiteral("Binary property too large to store"));
  Coding::EncodeFixed(m_out.data() + lengthAt, static_cast<int32_t>(length));
}

// ---------------------------------------------------------------------------
// TReader

// Keeps the class and property being read for messages, restored on the way out.
struct ReaderContext {
  TReader& r;
  QByteArrayView className, propName;
  ReaderContext(TReader& reader) : r(reader), className(reader.m_className), propName(reader.m_propName) {}
  // Also runs while an error unwinds; Error has put its message together by then, so the names in
  // it are those of the failing spot.
  ~ReaderContext() {
    r.m_className = className;
    r.m_propName = propName;
  }
};

// Keeps a pointer to the caller's bytes, not a copy, so they must outlive the reader and the views
// it returns.
TReader::TReader(QByteArrayView data)
    : m_data(reinterpret_cast<const unsigned char*>(data.data())), m_size(data.size()) {}

// The position just past the last byte is allowed; a read from there fails in need().
void TReader::SetPosition(qsizetype position) {
  if (position < 0 || position > m_size) Error(QStringLiteral("Position %1 outside the stream").arg(position));
  m_pos = position;
}

// Does not return. The offset comes from m_pos, which is why callers move back to the start of the
// offending item first. A message reads like "Error reading TMemo.Lines at offset 12: Invalid
// property value".
void TReader::Error(const QString& reason) const {
  QString where;
  if (!m_className.isEmpty()) {
    where = latin(m_className);
    if (!m_propName.isEmpty()) where += QLatin1Char('.') + latin(m_propName);
    where += QLatin1Char(' ');
  }
  // The three texts go in with one arg call, so a percent sign in a name from the stream is not
  // taken for a place marker.
  throw EReadError(QStringLiteral("Error reading %1at offset %2: %3").arg(where, QString::number(m_pos), reason));
}

// Claims the next count bytes and returns where they start. Comparing with what is left, instead
// of adding to m_pos, cannot overflow, and a count of zero is fine at the very end.
const unsigned char* TReader::need(qsizetype count) {
  if (count < 0 || count > m_size - m_pos) Error(QStringLiteral("Stream read error"));
  const unsigned char* p = m_data + m_pos;
  m_pos += count;
  return p;
}

int32_t TReader::readInt32() { return loadLE<int32_t>(need(4)); }

// Reads a count of units and checks it against the bytes left before anyone allocates for it.
// Dividing the remainder avoids overflow: with 10 bytes left and units of 2, a length of 6 exceeds
// 5 and is refused. The position goes back to the length field for the message.
int32_t TReader::readLength(int unitSize) {
  const qsizetype at = m_pos;
  const int32_t n = readInt32();
  if (n < 0 || n > (m_size - m_pos) / unitSize) {
    m_pos = at;
    Error(QStringLiteral("Invalid length %1").arg(n));
  }
  return n;
}

void TReader::ReadSignature() {
  if (m_size - m_pos < 4 || std::memcmp(m_data + m_pos, kFilerSignature, 4) != 0)
    Error(QStringLiteral("Invalid stream format"));
  m_pos += 4;
}

// Looks without moving on, and does not check the value: ReadComponent also uses it on a byte that
// may be filer flags or the length of a class name.
TValueType TReader::NextValue() {
  if (m_pos >= m_size) Error(QStringLiteral("Stream read error"));
  return static_cast<TValueType>(m_data[m_pos]);
}

TValueType TReader::ReadValue() {
  const uint8_t v = readByte();
  if (v > kLastValueType) {
    --m_pos;
    Error(QStringLiteral("Unknown value type %1").arg(v));
  }
  return static_cast<TValueType>(v);
}

void TReader::CheckValue(TValueType expected) {
  const qsizetype at = m_pos;
  if (ReadValue() != expected) {
    m_pos = at;
    Error(QStringLiteral("Invalid property value"));
  }
}

// Returns a view into the stream's bytes, so a caller that keeps the text longer than those bytes
// has to copy it.
QByteArrayView TReader::ReadStr() {
  const uint8_t n = readByte();
  const unsigned char* p = need(n);
  return QByteArrayView(reinterpret_cast<const char*>(p), n);
}

// Goes by the stored size, not the property's, and extends the sign: a vaInt8 byte of 0xFF gives
// -1. Range checks are left to the caller.
int64_t TReader::ReadInteger() {
  const qsizetype at = m_pos;
  switch (ReadValue()) {
    case vaInt8: return static_cast<int8_t>(readByte());
    case vaInt16: return loadLE<int16_t>(need(2));
    case vaInt32: return loadLE<int32_t>(need(4));
    case vaInt64: return loadLE<int64_t>(need(8));
    default:
      m_pos = at;
      Error(QStringLiteral("Invalid property value"));
  }
}

bool TReader::ReadBoolean() {
  const qsizetype at = m_pos;
  const TValueType t = ReadValue();
  if (t == vaTrue) return true;
  if (t == vaFalse) return false;
  m_pos = at;
  Error(QStringLiteral("Invalid property value"));
}

// Expects the type byte to have been read already; the position stands at the length.
QString TReader::readStringValue(TValueType type) {
  switch (type) {
    case vaString: {
      const uint8_t n = readByte();
      return Windows1252::decode(QByteArrayView(reinterpret_cast<const char*>(need(n)), n));
    }
    case vaLString: {
      const int32_t n = readLength();
      return Windows1252::decode(QByteArrayView(reinterpret_cast<const char*>(need(n)), n));
    }
    case vaWString: {
      const int32_t n = readLength(2);
      const unsigned char* p = need(qsizetype{n} * 2);
      // Need not be initialised, as the loop sets each of the n units. n has been checked against
      // the stream, so a damaged length cannot ask for a huge string.
      QString s(n, Qt::Uninitialized);
      for (int32_t i = 0; i < n; ++i) s[i] = QChar(Coding::DecodeFixed<char16_t>(p + 2 * i));
      return s;
    }
    case vaUTF8String: {
      const int32_t n = readLength();
      return QString::fromUtf8(reinterpret_cast<const char*>(need(n)), n);
    }
    default:
      Error(QStringLiteral("Invalid property value"));
  }
}

QString TReader::ReadString() {
  const qsizetype at = m_pos;
  const TValueType t = ReadValue();
  // Checked here, before readStringValue would refuse it, so that the error points at the type
  // byte.
  if (t != vaString && t != vaLString && t != vaWString && t != vaUTF8String) {
    m_pos = at;
    Error(QStringLiteral("Invalid property value"));
  }
  return readStringValue(t);
}

// Gives back the stored bytes of both narrow forms untouched; wide and UTF-8 values are converted
// to Windows-1252.
QByteArray TReader::ReadAnsiString() {
  const qsizetype at = m_pos;
  const TValueType t = ReadValue();
  if (t == vaString) {
    const uint8_t n = readByte();
    return QByteArray(reinterpret_cast<const char*>(need(n)), n);
  }
  if (t == vaLString) {
    const int32_t n = readLength();
    return QByteArray(reinterpret_cast<const char*>(need(n)), n);
  }
  if (t == vaWString || t == vaUTF8String) return Windows1252::encode(readStringValue(t));
  m_pos = at;
  Error(QStringLiteral("Invalid property value"));
}

// Also takes integers, so a floating-point property may be stored as a whole number. Currency is
// scaled back from ten-thousandths: 125000 gives 12.5.
long double TReader::readFloatValue(TValueType type) {
  switch (type) {
    case vaExtended: return Extended80::Decode(need(10));
    case vaDouble:
    case vaDate: return loadLE<double>(need(8));
    case vaSingle: return loadLE<float>(need(4));
    case vaCurrency: return static_cast<long double>(loadLE<int64_t>(need(8))) / 10000.0L;
    case vaInt8: return static_cast<int8_t>(readByte());
    case vaInt16: return loadLE<int16_t>(need(2));
    case vaInt32: return loadLE<int32_t>(need(4));
    case vaInt64: return static_cast<long double>(loadLE<int64_t>(need(8)));
    default: Error(QStringLiteral("Invalid property value"));
  }
}

long double TReader::ReadFloat() {
  const qsizetype at = m_pos;
  const TValueType t = ReadValue();
  switch (t) {
    case vaExtended: case vaDouble: case vaDate: case vaSingle: case vaCurrency:
    case vaInt8: case vaInt16: case vaInt32: case vaInt64:
      return readFloatValue(t);
    default:
      m_pos = at;
      Error(QStringLiteral("Invalid property value"));
  }
}

QByteArray TReader::ReadIdent() {
  const qsizetype at = m_pos;
  switch (ReadValue()) {
    case vaIdent: return ReadStr().toByteArray();
    case vaFalse: return "False";
    case vaTrue: return "True";
    case vaNil: return "nil";
    case vaNull: return "Null";
    default:
      m_pos = at;
      Error(QStringLiteral("Invalid property value"));
  }
}

// Moves past one whole value, nested ones included, without making objects. Lengths are still
// checked, so a damaged value fails here too.
void TReader::SkipValue() {
  const TValueType t = ReadValue();
  switch (t) {
    case vaNull: case vaFalse: case vaTrue: case vaNil: return;
    case vaList:
      if (++m_depth > kMaxStreamDepth) Error(QStringLiteral("Lists nest too deep"));
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      --m_depth;
      return;
    case vaInt8: need(1); return;
    case vaInt16: need(2); return;
    case vaInt32: need(4); return;
    case vaExtended: need(10); return;
    case vaString: case vaIdent: ReadStr(); return;
    case vaBinary: case vaLString: case vaUTF8String:
      need(readLength());
      return;
    case vaWString:
      need(qsizetype{readLength(2)} * 2);
      return;
    case vaSet:
      // The empty name that ends the set is consumed by the loop's own test.
      while (!ReadStr().isEmpty()) {}
      return;
    case vaCollection:
      if (++m_depth > kMaxStreamDepth) Error(QStringLiteral("Collections nest too deep"));
      while (!EndOfList()) {
        const TValueType n = NextValue();
        // An item may have an order number ahead of its property list; it is stepped over as in
        // ReadCollection.
        if (n == vaInt8 || n == vaInt16 || n == vaInt32) ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      --m_depth;
      return;
    case vaSingle: need(4); return;
    case vaCurrency: case vaDate: case vaInt64: case vaDouble: need(8); return;
  }
}

std::shared_ptr<TComponent> TReader::ReadRootComponent() {
  ReadSignature();
  return ReadComponent();
}

// Reads one component with its properties and children, calling itself for each child. The
// outermost call also runs Loaded on everything once the tree is complete.
std::shared_ptr<TComponent> TReader::ReadComponent() {
  ReaderContext context(*this);
  if (m_depth >= kMaxStreamDepth) Error(QStringLiteral("Components nest deeper than %1 levels").arg(kMaxStreamDepth));
  ++m_depth;

  // Filer flags (inherited, child position, inline): read and ignored.
  if ((NextValue() & 0xF0) == 0xF0) {
    // The high four bits marked this as a flags byte, otherwise it would be the length byte of the
    // class name. Bit 0x02 announces a position number: 0xF2 is followed by an integer, 0xF1 is
    // not.
    const uint8_t flags = readByte() & 0x0F;
    if (flags & 0x02) ReadInteger();
  }
  const QByteArrayView className = ReadStr();
  const QByteArrayView name = ReadStr();
  // Set as soon as the header is read, so that errors from here on name this class; the context
  // puts the parent's names back at the end.
  m_className = className;
  m_propName = QByteArrayView();

  const TClassInfo& cls = FindClass(className);
  // Has to precede the cast below, which is not checked at run time: a registered class need not
  // be a component, nor be one that can be created.
  if (!cls.InheritsFrom(TComponent::StaticClass()) || !cls.CreateFn())
    Error(QStringLiteral("Class %1 is not a component").arg(latin(className)));
  std::shared_ptr<TComponent> component = std::static_pointer_cast<TComponent>(cls.Create());
  // An empty list means this call started the tree, as nested calls find at least their parent in
  // it. The guard clears the list if reading fails; leftovers would make the next tree look
  // nested, and its Loaded calls would not run.
  const bool outermost = m_loaded.empty();
  struct LoadedList {
    std::vector<std::shared_ptr<TComponent>>& list;
    bool outermost;
    ~LoadedList() { if (outermost) list.clear(); }
  } loadedList{m_loaded, outermost};
  // Added before the children are read, so a parent's Loaded runs ahead of its children's.
  m_loaded.push_back(component);
  // Values equal to their default are not in the stream, so a property that is not mentioned must
  // already hold it.
  if (!cls.NewInstancesHoldDefaults(*component)) ResetToDefaults(*component);
  component->SetName(Windows1252::decode(name));

  ReadProperties(*component);
  // A "Name" property may give a longer name than the header's short string holds
  // (Windows-1252: one byte for each UTF-16 unit); such a component could not be
  // written back.
  if (component->GetName().size() > 255) {
    m_propName = QByteArrayView("Name");
    Error(QStringLiteral("Component name longer than 255 characters"));
  }
  while (!EndOfList()) {
    // The child comes back with its own properties and children read, and gets its parent after
    // that: its property setters cannot count on an owner yet.
    std::shared_ptr<TComponent> child = ReadComponent();
    child->SetParentComponent(component.get());
  }
  ReadListEnd();
  --m_depth;
  if (outermost) {
    // The whole tree is read: each component may now finish itself.
    std::vector<std::shared_ptr<TComponent>> loaded;
    // Empties the member before any Loaded runs, so a read started from there on this reader
    // counts as a tree of its own. The local list keeps the components alive until the last call.
    loaded.swap(m_loaded);
    for (const auto& c : loaded) c->Loaded();
  }
  return component;
}

void TReader::ReadProperties(TPersistent& instance) {
  while (!EndOfList()) ReadProperty(instance);
  ReadListEnd();
}

// Reads a name, finds the object and property it means, and reads the value into it. A name that
// no published property takes is offered to the object's DefineProperties; if that does not claim
// it either, it is an error and not skipped.
void TReader::ReadProperty(TPersistent& instance) {
  m_propName = QByteArrayView();
  const qsizetype start = m_pos;
  const QByteArrayView fullName = ReadStr();
  m_propName = fullName;
  if (fullName.isEmpty()) Error(QStringLiteral("Property name missing"));

  // Dotted names walk class-typed properties ("Lines.Strings", "Font.Size").
  TPersistent* target = &instance;
  QByteArrayView name = fullName;
  auto findDot = [](QByteArrayView n) -> qsizetype {
    for (qsizetype i = 0; i < n.size(); ++i)
      if (n[i] == '.') return i;
    return -1;
  };
  for (qsizetype dot = findDot(name); dot >= 0; dot = findDot(name)) {
    // A dotted name gives up the order hint, even if its last part belongs to the class the hint
    // was for.
    m_propHint = -1;
    const QByteArrayView part = name.first(dot);
    const TPropInfo* p = target->ClassType().FindProperty(part);
    if (!p || p->Kind != TPropKind::Class) {
      m_pos = start;
      Error(QStringLiteral("Property %1 does not exist").arg(latin(part)));
    }
    // The reader fills the object that is already there and does not create one, so a class must
    // have made its nested objects before its properties are read.
    TPersistent* inner = p->GetObject(target);
    if (!inner) Error(QStringLiteral("Property %1 is not assigned").arg(latin(part)));
    target = inner;
    name = name.sliced(dot + 1);
  }

  // Properties mostly come in table order: the one after the last is tried first.
  const TClassInfo& cls = target->ClassType();
  if (&cls != m_hintClass) {
    m_hintClass = &cls;
    m_propHint = -1;
  }
  // A published property that cannot be written is passed on like an unpublished one, and reported
  // as missing unless the class defines it itself.
  if (const TPropInfo* p = cls.FindProperty(name, m_propHint); p && p->Writable) {
    readPropValue(*target, *p);
    return;
  }
  // Not published: one of the properties the class defines itself.
  const QByteArrayView savedName = m_pendingName;
  // A read routine may read further objects and come back into this method, so the outer name and
  // flag are kept aside and put back.
  const bool savedHandled = m_handled;
  m_pendingName = name;
  m_handled = false;
  // The object calls back into DefineProperty or DefineBinaryProperty for each property it
  // defines, and the one matching m_pendingName reads the value and sets m_handled.
  target->DefineProperties(*this);
  const bool handled = m_handled;
  m_pendingName = savedName;
  m_handled = savedHandled;
  if (!handled) {
    m_pos = start;
    Error(QStringLiteral("Property %1 does not exist").arg(latin(name)));
  }
}

// Reads a value for an ordinal property and returns it in the form SetOrd takes: 0 or 1, an
// ordinal, the bits of a set, currency ticks or an integer. What is accepted depends on the
// property's kind, not just on the stored type.
int64_t TReader::readOrdinalFor(const TPropInfo& p) {
  const qsizetype at = m_pos;
  const TValueType t = ReadValue();
  // Ends in an exception, so code after a call to it does not run; the final return is there for
  // the compiler.
  auto invalid = [&](const QString& why) {
    m_pos = at;
    Error(why);
  };
  switch (p.Kind) {
    case TPropKind::Bool:
      if (t == vaTrue) return 1;
      if (t == vaFalse) return 0;
      if (t == vaIdent) {
        const QByteArrayView id = ReadStr();
        if (id.compare("True", Qt::CaseInsensitive) == 0) return 1;
        if (id.compare("False", Qt::CaseInsensitive) == 0) return 0;
        invalid(QStringLiteral("Invalid property value %1").arg(latin(id)));
      }
      break;
    case TPropKind::Enum: {
      // The writer stores an element named True or False as a bare type byte, so these two types
      // have to count as names here.
      if (t == vaIdent || t == vaFalse || t == vaTrue) {
        const QByteArrayView id = t == vaIdent ? ReadStr() : QByteArrayView(t == vaTrue ? "True" : "False");
        const int v = p.EnumType->Ordinal(id);
        if (v < 0)
          invalid(QStringLiteral("Invalid property value %1 (not a %2)").arg(latin(id), latin(p.TypeName)));
        return v;
      }
      if (t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64) {
        // Goes back to the type byte because ReadInteger reads it itself.
        m_pos = at;
        const int64_t v = ReadInteger();
        if (v < 0 || v >= p.EnumType->Count())
          invalid(QStringLiteral("Invalid property value %1 (not a %2)").arg(v).arg(latin(p.TypeName)));
        return v;
      }
      break;
    }
    case TPropKind::Set: {
      if (t != vaSet) break;
      int64_t bits = 0;
      for (;;) {
        const QByteArrayView id = ReadStr();
        if (id.isEmpty()) break;
        const int v = p.EnumType->Ordinal(id);
        // An ordinal of 32 or more has no bit in the value. A name that occurs twice just sets its
        // bit again.
        if (v < 0 || v >= 32)
          invalid(QStringLiteral("Invalid property value %1 (not a %2)").arg(latin(id), latin(p.EnumType->TypeName())));
        bits |= int64_t{1} << v;
      }
      return bits;
    }
    case TPropKind::Currency:
      // Ticks are taken as they are, without the rounding a detour through floating point could
      // bring; the other numeric types are converted and may be refused.
      if (t == vaCurrency) return loadLE<int64_t>(need(8));
      if (t == vaExtended || t == vaDouble || t == vaDate || t == vaSingle || t == vaInt8 ||
          t == vaInt16 || t == vaInt32 || t == vaInt64) {
        Currency c;
        if (!CurrencyFromFloat(readFloatValue(t), c)) invalid(QStringLiteral("Invalid property value"));
        return c.ticks;
      }
      break;
    default:  // integers
      if (t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64) {
        m_pos = at;
        int64_t v = ReadInteger();
        // Any stored integer fits, and the shifts below would not work for a width of 64 bits.
        if (p.Kind == TPropKind::Int64) return v;
        // Unsigned properties also take the signed form of their width, as
        // writers that hand the value over as a signed integer produce.
        const int bits = p.OrdSize() * 8;
        // The lowest signed value of the property's width. A UInt8 thus accepts -128 to 255, where
        // its own minimum would stop at 0.
        const int64_t lowest = -(int64_t{1} << (bits - 1));
        if (v < std::min(lowest, p.MinValue()) || v > p.MaxValue())
          invalid(QStringLiteral("Value %1 out of range for %2").arg(v).arg(QLatin1String(PropKindName(p.Kind))));
        // Turns the signed form back: for a UInt32 the writer stores 4294967295 as -1, and masking
        // with 32 bits gives 4294967295 again.
        if (!p.IsSigned()) v &= (int64_t{1} << bits) - 1;
        return v;
      }
      break;
  }
  invalid(QStringLiteral("Invalid property value"));
  return 0;
}

// Reads the value in the form the property's kind needs and hands it to the setter. Single and
// Double values too large for their type arrive as infinities.
void TReader::readPropValue(TPersistent& instance, const TPropInfo& p) {
  switch (p.Kind) {
    case TPropKind::String:
      if (p.RawBytes) p.SetBytes(&instance, ReadAnsiString());
      else p.SetStr(&instance, ReadString());
      return;
    case TPropKind::Single: p.SetFloat(&instance, ToSingleSafe(ReadFloat())); return;
    case TPropKind::Double:
    case TPropKind::DateTime: p.SetFloat(&instance, ToDoubleSafe(ReadFloat())); return;
    case TPropKind::Extended: p.SetFloat(&instance, ReadFloat()); return;
    case TPropKind::Class: {
      const qsizetype at = m_pos;
      const TValueType t = ReadValue();
      TPersistent* obj = p.GetObject(&instance);
      // Accepted, but leaves the object the property refers to as it is.
      if (t == vaNil) return;
      if (t == vaCollection) {
        // A null object gives null here as well, so a collection that is not assigned is refused
        // like one of the wrong kind.
        auto* collection = dynamic_cast<TCollection*>(obj);
        if (!collection) {
          m_pos = at;
          Error(QStringLiteral("Invalid property value"));
        }
        m_pos = at;
        ReadCollection(*collection);
        return;
      }
      m_pos = at;
      Error(QStringLiteral("Invalid property value"));
    }
    default:
      p.SetOrd(&instance, readOrdinalFor(p));
      return;
  }
}

// Replaces the collection's items by those in the stream. The update bracket holds back the change
// calls until the items are all read, and is closed on failure too, or the collection would stay
// silent afterwards.
void TReader::ReadCollection(TCollection& collection) {
  CheckValue(vaCollection);
  if (m_depth >= kMaxStreamDepth) Error(QStringLiteral("Collections nest deeper than %1 levels").arg(kMaxStreamDepth));
  ++m_depth;
  ReaderContext context(*this);
  collection.BeginUpdate();
  try {
    // The old items go before the new ones are read, so an error part way leaves the items read so
    // far, not the former ones.
    collection.Clear();
    while (!EndOfList()) {
      const TValueType n = NextValue();
      if (n == vaInt8 || n == vaInt16 || n == vaInt32) ReadInteger();  // order value, ignored
      ReadListBegin();
      TCollectionItem* item = collection.Add();
      if (!item->ClassType().NewInstancesHoldDefaults(*item)) ResetToDefaults(*item);
      m_className = item->ClassName();
      // Makes ReadProperty start its order hint afresh; otherwise the place after the previous
      // item's last property would be tried first.
      m_hintClass = nullptr;
      while (!EndOfList()) ReadProperty(*item);
      ReadListEnd();
      // Between items, errors should again name the object and property that hold the collection,
      // not the last item.
      m_className = context.className;
      m_propName = context.propName;
    }
    ReadListEnd();
  } catch (...) {
    collection.EndUpdate();
    throw;
  }
  collection.EndUpdate();
  --m_depth;
}

// Called by the class for each property it defines; acts when the name matches the pending one,
// ignoring case, and the first match wins. hasData matters to the writer alone.
void TReader::DefineProperty(const char* name, const std::function<void(TReader&)>& read,
                             const std::function<void(TWriter&)>&, bool) {
  if (m_handled || !read || m_pendingName.compare(name, Qt::CaseInsensitive) != 0) return;
  m_handled = true;
  const qsizetype at = m_pos;
  try {
    read(*this);
  } catch (const EPropertyDataError& e) {
    // A complaint of the class about its data becomes a read error that names the class, the
    // property and the start of the value. Other exceptions pass through unchanged.
    m_pos = at;
    Error(e.message());
  }
}

void TReader::DefineBinaryProperty(const char* name, const std::function<void(QByteArrayView)>& read,
                                   const std::function<void(QByteArray&)>&, bool) {
  if (m_handled || !read || m_pendingName.compare(name, Qt::CaseInsensitive) != 0) return;
  m_handled = true;
  CheckValue(vaBinary);
  const int32_t n = readLength();
  const qsizetype at = m_pos;
  // Claims the whole block before read sees it, so the stream goes on after the block however much
  // of it read uses. The view points into the stream's bytes, so read has to copy what it wants to
  // keep.
  const unsigned char* p = need(n);
  try {
    read(QByteArrayView(reinterpret_cast<const char*>(p), n));
  } catch (const EPropertyDataError& e) {
    m_pos = at;
    Error(e.message());
  }
}

// ---------------------------------------------------------------------------

QByteArray ComponentToBytes(const TComponent& component) {
  QByteArray out;
  TWriter writer(out);
  writer.WriteRootComponent(component);
  return out;
}

// Reads one component; bytes that follow it are not looked at.
std::shared_ptr<TComponent> ComponentFromBytes(QByteArrayView bytes) {
  TReader reader(bytes);
  return reader.ReadRootComponent();
}

void WriteComponentToStream(QIODevice& stream, const TComponent& component) {
  // The whole stream is built in memory first, so a component that cannot be stored raises its
  // error before the device is touched.
  const QByteArray bytes = ComponentToBytes(component);
  if (stream.write(bytes) != bytes.size())
    throw EWriteError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
}

std::shared_ptr<TComponent> ReadComponentFromStream(QIODevice& stream) {
  const qint64 start = stream.pos();
  const QByteArray bytes = stream.readAll();
  TReader reader(bytes);
  std::shared_ptr<TComponent> component = reader.ReadRootComponent();
  // readAll took everything the device had, so it is set back to just after the component for
  // whatever follows: a start of 100 and 40 bytes read give 140. A sequential device cannot go
  // back, and those bytes are gone from it.
  if (!stream.isSequential()) stream.seek(start + reader.Position());
  return component;
}
