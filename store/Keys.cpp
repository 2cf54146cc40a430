/*
 * Turns typed values and object properties into fixed-width key bytes, orders those bytes, and
 * runs inserts, deletes and searches on a shared B-tree. A property key parses its definition into
 * segment handlers laid end to end; each handler converts one segment in both directions and can
 * compare it. The key encodes into its own work buffers while holding the tree's lock, then passes
 * itself and the bytes to the tree. Range queries position the tree's cursor and walk up to an
 * upper bound, collecting references or whole rows. Rows go into a raw data object that puts the
 * 4-byte reference before the key bytes and can be merged, streamed and read back.
 */
#include "store/Keys.h"

#include "platform/Coding.h"

#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/KeyTexts.h"
#include "platform/ScopedLock.h"
#include "platform/VectorState.h"
#include "platform/Windows1252.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

TKey::TKey(std::shared_ptr<IBTree> tree) : m_tree(std::move(tree)) {}

// Runs while m_tree is still held, since members are destroyed after this body. A tree that is not
// a TBTree fails the cast and is left alone.
TKey::~TKey() {
  if (m_tag != 0)
    if (auto* tree = dynamic_cast<TBTree*>(m_tree.get())) tree->DropRekeyBuffer(*this);
}

void TKey::Bind(const std::shared_ptr<IKeyBindings>& bindings, const QString& name) {
  m_binding = bindings->FindOrAdd(name, *this);
  m_bindings = bindings;
}

int32_t TKey::First() { return m_tree->First(*this); }
int32_t TKey::Last() { return m_tree->Last(*this); }
int32_t TKey::Next() { return m_tree->Next(*this); }
int32_t TKey::Prior() { return m_tree->Prior(*this); }

const TKeyType TIntegerKey::KeyType = {0x01, 0xF1, 0x74, 0x3F, 0x47, 0xEF, 0xD1, 0x11,
                                       0x9B, 0x04, 0x00, 0x60, 0x08, 0x22, 0x2C, 0x81};

TIntegerKey::TIntegerKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings,
                         const QString& name)
    : TKey(std::move(tree)) {
  // Called from the constructor of the concrete class, not from TKey's: FindOrAdd receives *this,
  // and virtual calls on it reach this class's overrides only once the base part is complete.
  Bind(bindings, name);
}

void TIntegerKey::Encode(int32_t value, uint8_t* out) { keyfile::putI32(out, value); }
int32_t TIntegerKey::Decode(const uint8_t* in) { return keyfile::getI32(in); }

// Compares instead of subtracting, because x - y would overflow for values such as INT32_MIN and
// 1.
int TIntegerKey::Compare(const uint8_t* a, const uint8_t* b) const {
  const int32_t x = Decode(a), y = Decode(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void TIntegerKey::Insert(int32_t value, int32_t dataRef) {
  uint8_t bytes[4];
  Encode(value, bytes);
  m_tree->Insert(*this, bytes, dataRef);
}

void TIntegerKey::Delete(int32_t value, int32_t dataRef) {
  uint8_t bytes[4];
  Encode(value, bytes);
  m_tree->Delete(*this, bytes, dataRef);
}

void TIntegerKey::Replace(int32_t oldValue, int32_t newValue, int32_t dataRef) {
  uint8_t oldBytes[4], newBytes[4];
  Encode(oldValue, oldBytes);
  Encode(newValue, newBytes);
  m_tree->Replace(*this, oldBytes, dataRef, newBytes);
}

int32_t TIntegerKey::Find(int32_t value, int32_t dataRef, bool nearest) {
  uint8_t bytes[4];
  Encode(value, bytes);
  return m_tree->Find(*this, bytes, dataRef, nearest);
}

// The bytes start at zero, so value comes out as 0 if the tree writes no key. The returned
// reference tells the caller more than value does.
int32_t TIntegerKey::GetValue(int32_t& value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  const int32_t ref = m_tree->GetKeyData(*this, bytes);
  value = Decode(bytes);
  return ref;
}

QString TIntegerKey::ValueToText(const uint8_t* keyBytes) const { return QString::number(Decode(keyBytes)); }

// ---------------------------------------------------------------------------
// Value lists: each tag converted to what a handler family stores

namespace {

using Coding::DecodeFixed;
using Coding::EncodeFixed;

[[noreturn]] void unhandledType(int type) {
  throw EKeyError(QStringLiteral("Unhandled property type (%1)").arg(type));
}

// A variant converts as the typed constant of the value it holds; an empty one has
// none.
std::optional<TVarRec> unwrap(const TVarRec& value) {
  if (value.VType != vtVariant) return value;
  const QVariant& v = value.Var;
  // The empty result travels up through textOf, ordinalOf and floatOf to EncodeConstant, which
  // then writes nothing: the segment keeps whatever bytes the buffer held before.
  if (!v.isValid()) return std::nullopt;
  switch (v.typeId()) {
    case QMetaType::Bool: return TVarRec(v.toBool());
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
      return TVarRec::Tagged(vtInteger, v.toLongLong());
    case QMetaType::ULongLong: {
      const qulonglong u = v.toULongLong();
      // TVarRec carries a signed 64-bit integer, so larger unsigned values are held at the top:
      // 2^63 becomes 2^63 - 1 instead of turning negative.
      return TVarRec::Tagged(vtInteger, u > qulonglong(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u));
    }
    case QMetaType::Double: case QMetaType::Float: return TVarRec(static_cast<long double>(v.toDouble()));
    case QMetaType::QString: return TVarRec(v.toString());
    case QMetaType::QChar: {
      // A character that Windows-1252 does not have yields a negative code and is stored as the
      // substitute byte.
      const int byte = Windows1252::fromUnicode(v.toChar().unicode());
      return TVarRec(static_cast<char>(byte < 0 ? Windows1252::Substitute : byte));
    }
    default: unhandledType(vtVariant);
  }
}

// Text segments: Windows-1252 bytes.
std::optional<QByteArray> textOf(const TVarRec& given) {
  const std::optional<TVarRec> value = unwrap(given);
  if (!value) return std::nullopt;
  switch (value->VType) {
    case vtInteger: return QByteArray::number(static_cast<qlonglong>(value->Int));
    case vtBoolean: return QByteArray(value->Int ? "1" : "0");
    case vtChar: return QByteArray(1, static_cast<char>(value->Int));
    case vtExtended: return Windows1252::encode(keytexts::FloatText(value->Float));
    case vtString: case vtPChar: case vtAnsiString: return Windows1252::encode(value->Text);
    case vtCurrency: return Windows1252::encode(keytexts::CurrencyText(value->Int));
    default: unhandledType(value->VType);
  }
}

QString charText(int64_t byte) { return QString(QChar(Windows1252::toUnicode(static_cast<unsigned char>(byte)))); }

std::optional<int64_t> ordinalOf(const TVarRec& given) {
  const std::optional<TVarRec> value = unwrap(given);
  if (!value) return std::nullopt;
  switch (value->VType) {
    case vtInteger: return value->Int;
    case vtBoolean: return value->Int ? 1 : 0;
    // The mask undoes sign extension, so a byte above 127 gives 128 to 255 and not a negative
    // number.
    case vtChar: return value->Int & 0xFF;
    case vtExtended: return keytexts::TruncValue(value->Float);
    case vtString: case vtPChar: case vtAnsiString: return keytexts::TextToInteger(value->Text);
    case vtCurrency: return value->Int / 10000;  // towards zero
    default: unhandledType(value->VType);
  }
}

std::optional<long double> floatOf(const TVarRec& given) {
  const std::optional<TVarRec> value = unwrap(given);
  if (!value) return std::nullopt;
  switch (value->VType) {
    case vtInteger: return static_cast<long double>(value->Int);
    case vtBoolean: return value->Int ? 1.0L : 0.0L;
    case vtChar: return keytexts::TextToFloat(charText(value->Int));
    case vtExtended: return value->Float;
    case vtString: case vtPChar: case vtAnsiString: return keytexts::TextToFloat(value->Text);
    case vtCurrency: return static_cast<long double>(value->Int) / 10000.0L;
    default: unhandledType(value->VType);
  }
}

// Gives NaN a fixed place: equal to another NaN and above all numbers. With plain < and > it would
// compare equal to everything, and the order would no longer be consistent enough to search or
// sort by.
int compareNumbers(long double x, long double y) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <class T>
int compareValues(T x, T y) { return x < y ? -1 : (x > y ? 1 : 0); }

}  // namespace

// ---------------------------------------------------------------------------
// Segment handlers

TPropertyHandler::~TPropertyHandler() = default;

// Picks the handler from the property's raw kind. The size counts for text segments alone; for the
// other kinds the width follows from the kind and a size given in the definition is ignored.
std::unique_ptr<TPropertyHandler> TPropertyHandler::HandlerFor(const TClassInfo& cls, const TPropInfo& prop,
                                                               int32_t size) {
  TRawPropertyKind kind;
  if (!TryRawPropertyKindOf(prop, kind))
    throw EKeyError(QStringLiteral("No property handler registered for %1.%2")
                        .arg(QString::fromLatin1(cls.Name()), QString::fromLatin1(prop.Name)));
  switch (kind) {
    case rkString: return std::make_unique<TStringHandler>(prop, size);
    case rkShortInt: return std::make_unique<TShortIntHandler>(prop);
    case rkByte: return std::make_unique<TByteHandler>(prop);
    case rkSmallInt: return std::make_unique<TSmallIntHandler>(prop);
    case rkWord: return std::make_unique<TWordHandler>(prop);
    case rkLongint: return std::make_unique<TLongintHandler>(prop);
    case rkSingle: return std::make_unique<TSingleHandler>(prop);
    case rkDouble: return std::make_unique<TDoubleHandler>(prop);
    case rkExtended: return std::make_unique<TExtendedHandler>(prop);
    case rkComp: return std::make_unique<TCompHandler>(prop);
    case rkCurrency: return std::make_unique<TCurrencyHandler>(prop);
  }
  return nullptr;
}

// A size of zero or less means none was given and selects 32 characters. StoreBytes later fills
// m_width + 1 bytes, the extra one being the length.
TStringHandler::TStringHandler(const TPropInfo& prop, int32_t size)
    : TPropertyHandler(prop), m_width(size > 0 ? size : 32) {
  // One length byte counts the characters.
  if (m_width > 255)
    throw EKeyError(QStringLiteral("Text segment %1 is wider than 255 characters (%2)")
                        .arg(QString::fromLatin1(prop.Name), QString::number(m_width)));
}

// Writes the length, the text and zero padding: "abc" in a segment of width 5 becomes 3, 'a', 'b',
// 'c', 0, 0. Text longer than the width is cut without an error, and the length byte then holds
// the width.
void TStringHandler::StoreBytes(QByteArrayView bytes, uint8_t* segment) const {
  const auto length = static_cast<int>(std::min<qsizetype>(bytes.size(), m_width));
  segment[0] = static_cast<uint8_t>(length);
  // An empty text may have no bytes at all to copy from.
  if (length > 0) std::memcpy(segment + 1, bytes.data(), static_cast<size_t>(length));
  // The padding clears what a longer text left in a reused buffer. UpdateObject compares whole
  // keys byte for byte, so leftovers here would make equal texts look changed.
  std::memset(segment + 1 + length, 0, static_cast<size_t>(m_width - length));
}

// The length byte is capped at the width, so a larger value in stored bytes cannot lead the reader
// into the next segment.
static QByteArrayView segmentText(const uint8_t* segment, int width) {
  return QByteArrayView(reinterpret_cast<const char*>(segment + 1), std::min<int>(segment[0], width));
}

// Orders by byte value after raising a to z to upper case; accented letters are not folded, so
// their two cases stay different. The direction of folding matters for characters between the two
// alphabets: '_' is 95 and sorts after 'B' at 66, but would sort before 'b' at 98. If one text is
// the start of the other, the shorter comes first. Changing any of this would disagree with the
// order of entries already in a tree.
int TStringHandler::CompareText(QByteArrayView a, QByteArrayView b) {
  const auto fold = [](char c) -> int {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
  };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const int d = fold(a[i]) - fold(b[i]);
    if (d != 0) return d;
  }
  return compareValues(a.size(), b.size());
}

QString TStringHandler::ValueToText(const uint8_t* segment) const {
  return Windows1252::decode(segmentText(segment, m_width));
}

int TStringHandler::Compare(const uint8_t* a, const uint8_t* b) const {
  return CompareText(segmentText(a, m_width), segmentText(b, m_width));
}

// A value without content, such as an empty variant, leaves the segment as it was. The integer and
// float handlers follow the same rule, and walkRange relies on it as it does on missing values.
void TStringHandler::EncodeConstant(const TVarRec& value, uint8_t* segment) const {
  if (const std::optional<QByteArray> text = textOf(value)) StoreBytes(*text, segment);
}

// A property marked RawBytes hands over its bytes as they are; the others give Unicode text, which
// has to be encoded first so that both end up in the same single-byte form.
void TStringHandler::ReadProperty(const TPersistent& object, uint8_t* segment) const {
  const TPropInfo& prop = GetPropInfo();
  if (prop.RawBytes) StoreBytes(prop.GetBytes(&object), segment);
  else StoreBytes(Windows1252::encode(prop.GetStr(&object)), segment);
}

QString TIntegerHandler::ValueToText(const uint8_t* segment) const {
  return QString::number(static_cast<qlonglong>(LoadOrdinal(segment)));
}

int TIntegerHandler::Compare(const uint8_t* a, const uint8_t* b) const {
  return compareValues(LoadOrdinal(a), LoadOrdinal(b));
}

void TIntegerHandler::EncodeConstant(const TVarRec& value, uint8_t* segment) const {
  if (const std::optional<int64_t> ordinal = ordinalOf(value)) StoreOrdinal(*ordinal, segment);
}

void TIntegerHandler::ReadProperty(const TPersistent& object, uint8_t* segment) const {
  StoreOrdinal(GetPropInfo().GetOrd(&object), segment);
}

// Out-of-range values are held at the nearest limit instead of wrapping, here 300 to 255 and -5 to
// 0. The other integer handlers do the same with their own limits.
void TByteHandler::StoreOrdinal(int64_t value, uint8_t* segment) const {
  segment[0] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, UINT8_MAX));
}
int64_t TByteHandler::LoadOrdinal(const uint8_t* segment) const { return segment[0]; }

void TShortIntHandler::StoreOrdinal(int64_t value, uint8_t* segment) const {
  segment[0] = static_cast<uint8_t>(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX));
}
// The cast brings back the sign: -1 is stored as the byte 255 and must read as -1 again, or
// negatives would sort above positives.
int64_t TShortIntHandler::LoadOrdinal(const uint8_t* segment) const { return static_cast<int8_t>(segment[0]); }

void TWordHandler::StoreOrdinal(int64_t value, uint8_t* segment) const {
  EncodeFixed(segment, static_cast<uint16_t>(std::clamp<int64_t>(value, 0, UINT16_MAX)));
}
int64_t TWordHandler::LoadOrdinal(const uint8_t* segment) const { return DecodeFixed<uint16_t>(segment); }

void TSmallIntHandler::StoreOrdinal(int64_t value, uint8_t* segment) const {
  EncodeFixed(segment, static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX)));
}
int64_t TSmallIntHandler::LoadOrdinal(const uint8_t* segment) const {
  return DecodeFixed<int16_t>(segment);
}

void TLongintHandler::StoreOrdinal(int64_t value, uint8_t* segment) const {
  // Signed and unsigned 32-bit properties share the four bytes.
  EncodeFixed(segment, static_cast<uint32_t>(std::clamp<int64_t>(value, INT32_MIN, UINT32_MAX)));
}
// Reads the bytes as signed whatever the property's type, so an unsigned 3000000000 comes back,
// prints and sorts as -1294967296. TPropertyKey::Compare decodes this kind in the same way, and
// the two must stay alike.
int64_t TLongintHandler::LoadOrdinal(const uint8_t* segment) const {
  return DecodeFixed<int32_t>(segment);
}
QString TLongintHandler::ValueToText(const uint8_t* segment) const {
  return QString::number(DecodeFixed<int32_t>(segment));
}

QString TFloatHandler::ValueToText(const uint8_t* segment) const {
  return keytexts::FloatText(LoadFloat(segment));
}

// Going through long double could merge neighbouring 64-bit values on platforms where it is no
// wider than a double, which is exact only up to 2^53.
int TFloatHandler::Compare(const uint8_t* a, const uint8_t* b) const {
  // Comp and currency segments are whole numbers: compared exactly.
  if (GetRawKind() == rkComp || GetRawKind() == rkCurrency)
    return compareValues(DecodeFixed<int64_t>(a), DecodeFixed<int64_t>(b));
  return compareNumbers(LoadFloat(a), LoadFloat(b));
}

void TFloatHandler::EncodeConstant(const TVarRec& value, uint8_t* segment) const {
  if (const std::optional<long double> number = floatOf(value)) StoreFloat(*number, segment);
}

void TFloatHandler::ReadProperty(const TPersistent& object, uint8_t* segment) const {
  StoreFloat(GetPropInfo().GetFloat(&object), segment);
}

long double TSingleHandler::LoadFloat(const uint8_t* segment) const {
  return DecodeFixed<float>(segment);
}
void TSingleHandler::StoreFloat(long double value, uint8_t* segment) const {
  EncodeFixed(segment, ToSingleSafe(value));
}

long double TDoubleHandler::LoadFloat(const uint8_t* segment) const {
  return DecodeFixed<double>(segment);
}
void TDoubleHandler::StoreFloat(long double value, uint8_t* segment) const {
  EncodeFixed(segment, ToDoubleSafe(value));
}

long double TExtendedHandler::LoadFloat(const uint8_t* segment) const { return Extended80::Decode(segment); }
void TExtendedHandler::StoreFloat(long double value, uint8_t* segment) const { Extended80::Encode(value, segment); }

long double TCompHandler::LoadFloat(const uint8_t* segment) const {
  return static_cast<long double>(DecodeFixed<int64_t>(segment));
}
// Rounds half to even, so 2.5 is stored as 2 and 3.5 as 4. RoundValue throws for NaN, infinity and
// values beyond 64 bits, and the segment is then left unwritten.
void TCompHandler::StoreFloat(long double value, uint8_t* segment) const {
  EncodeFixed(segment, static_cast<int64_t>(keytexts::RoundValue(value)));
}

long double TCurrencyHandler::LoadFloat(const uint8_t* segment) const {
  return static_cast<long double>(DecodeFixed<int64_t>(segment)) / 10000.0L;
}
// Scales to ten-thousandths and rounds: 1.23456 becomes 12345.6, is stored as 12346 and reads back
// as 1.2346. The range check applies to the scaled number, so the largest amount is a
// ten-thousandth of the 64-bit limit.
void TCurrencyHandler::StoreFloat(long double value, uint8_t* segment) const {
  EncodeFixed(segment, static_cast<int64_t>(keytexts::RoundValue(value * 10000.0L)));
}
// Only a constant tagged as currency takes the direct way. Variants and all other tags become a
// float first and are rounded by StoreFloat.
void TCurrencyHandler::EncodeConstant(const TVarRec& value, uint8_t* segment) const {
  // Money given as money keeps every ten-thousandth.
  if (value.VType == vtCurrency) EncodeFixed(segment, static_cast<int64_t>(value.Int));
  else TFloatHandler::EncodeConstant(value, segment);
}
void TCurrencyHandler::ReadProperty(const TPersistent& object, uint8_t* segment) const {
  // A currency property hands out its ten-thousandths.
  EncodeFixed(segment, static_cast<int64_t>(GetPropInfo().GetOrd(&object)));
}

// ---------------------------------------------------------------------------
// TPropertyKey

const TKeyType TPropertyKey::KeyType = {0x20, 0x86, 0x85, 0x3F, 0xFB, 0x01, 0xD2, 0x11,
                                        0x9B, 0x04, 0x00, 0x60, 0x08, 0x22, 0x2C, 0x81};

namespace {

// The class library's comma text of a string list: items are separated by commas
// and by blanks (any character up to the space), double quotes group (a doubled
// quote inside stands for one); a comma at the very end adds an empty item.
QStringList commaTextItems(const QString& text) {
  QStringList items;
  const qsizetype n = text.size();
  // The zero character is left out of the blanks because the main loop treats it as the end of the
  // text.
  const auto blank = [&](qsizetype p) { return p < n && text[p].unicode() >= 1 && text[p].unicode() <= ' '; };
  qsizetype p = 0;
  while (blank(p)) ++p;
  while (p < n && text[p].unicode() != 0) {
    QString item;
    if (text[p] == u'"') {
      ++p;
      // Inside quotes, blanks and commas belong to the item. A doubled quote adds one quote and
      // goes on, a single one closes the item, and a quote that is never closed runs to the end of
      // the text.
      while (p < n) {
        if (text[p] == u'"') {
          if (p + 1 < n && text[p + 1] == u'"') {
            item += u'"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const qsizetype start = p;
      while (p < n && text[p].unicode() > ' ' && text[p] != u',') ++p;
      item = text.mid(start, p - start);
    }
    items << item;
    while (blank(p)) ++p;
    if (p < n && text[p] == u',') {
      // The main loop ends with the text and would not see the item after a last comma, so it is
      // added here: "a," gives "a" and an empty item. Two commas in a row need no such step, since
      // the next round reads an empty item between them.
      if (p + 1 == n) items << QString();
      do ++p;
      while (blank(p));
    }
  }
  return items;
}

}  // namespace

TPropertyKey::TPropertyKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings,
                           const QString& name, const TClassInfo& cls, const QString& definition)
    : TPropertyKey(std::move(tree), bindings, name, cls, commaTextItems(definition)) {}

// The order of the steps matters. define works out the segments and m_size, and throws on a bad
// definition before a binding is touched; Bind then presents a key whose size is known; the work
// buffers are sized last from m_size.
TPropertyKey::TPropertyKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings,
                           const QString& name, const TClassInfo& cls, const QStringList& definition)
    : TKey(std::move(tree)), m_class(cls) {
  define(definition);
  Bind(bindings, name);
  m_buffer1.assign(static_cast<size_t>(m_size), 0);
  m_buffer2.assign(static_cast<size_t>(m_size), 0);
}

TPropertyKey::~TPropertyKey() = default;

// Builds the segments from items of the form "Name" or "Name:size" and takes out the "Name?"
// items, which set the condition. Segments follow each other without gaps in the order of the
// definition, which is also their rank in the sort order. Two 32-bit properties, for instance, get
// offsets 0 and 4 and make a key of 8 bytes.
void TPropertyKey::define(const QStringList& definition) {
  const QString className = QString::fromLatin1(m_class.Name());
  const auto published = [&](const QString& propName) -> const TPropInfo& {
    const TPropInfo* prop = m_class.FindProperty(propName.toLatin1());
    if (!prop || propName.isEmpty())
      throw EKeyError(QStringLiteral("There is no published property %1.%2").arg(className, propName));
    return *prop;
  };

  // From the last item to the first: an item ending in "?" names the condition
  // (the first such item of the definition is the one that stays).
  QStringList items = definition;
  // Going backwards also means that removing an item does not shift those still to be visited. A
  // condition that is later replaced by an earlier item must still name a published boolean
  // property.
  for (qsizetype i = items.size() - 1; i >= 0; --i) {
    if (!items[i].endsWith(u'?')) continue;
    const QString propName = items[i].chopped(1);
    const TPropInfo& prop = published(propName);
    if (prop.Kind != TPropKind::Bool)
      throw EKeyError(QStringLiteral("%1.%2 is not a boolean property").arg(className, propName));
    m_condition = &prop;
    items.removeAt(i);
  }

  int64_t total = 0;
  for (const QString& item : items) {
    const qsizetype colon = item.indexOf(u':');
    // Items split from a text hold blanks only if they were quoted, but the list constructor can
    // pass in blanks around either part. A colon with nothing after it makes TextToInteger throw;
    // no colon at all gives 0, the default width for text.
    const QString propName = (colon < 0 ? item : item.left(colon)).trimmed();
    const int32_t size = colon < 0 ? 0 : keytexts::TextToInteger(item.mid(colon + 1).trimmed());
    const TPropInfo& prop = published(propName);
    std::unique_ptr<TPropertyHandler> handler = TPropertyHandler::HandlerFor(m_class, prop, size);
    // The offset is taken before the size is added, so the first segment starts at 0 and total
    // ends as the length of the whole key.
    handler->SetOffset(static_cast<int32_t>(total));
    total += handler->GetSize();
    m_handlers.push_back(std::move(handler));
  }
  if (m_handlers.empty())
    throw EKeyError(QStringLiteral("A key on %1 needs at least one key property").arg(className));
  // Far beyond what a key-file page holds; the tree refuses what does not fit.
  if (total > 0x7FFF) throw EKeyError(QStringLiteral("Key on %1 is too long (%2 bytes)").arg(className, QString::number(total)));
  m_size = static_cast<int32_t>(total);
  // A flat copy of what Compare needs, made once the segments are final. The plain handler
  // pointers stay good because m_handlers owns each handler on the heap; replacing a handler would
  // mean rebuilding this list.
  for (const auto& handler : m_handlers)
    m_compareSteps.push_back({handler->GetOffset(), handler->GetRawKind(), handler.get()});
}

int TPropertyKey::Compare(const uint8_t* a, const uint8_t* b) const {
  // Every search and every sort of a rebuild compares keys: the fixed-width kinds
  // are compared here as their handlers compare them, without a call per segment.
  for (const CompareStep& step : m_compareSteps) {
    const uint8_t* x = a + step.offset;
    const uint8_t* y = b + step.offset;
    int result;
    // Each case must give the same result as the handler's own Compare, or the order would depend
    // on which of the two is called. Text, single, extended, comp and currency segments take the
    // default branch to their handler.
    switch (step.kind) {
    case rkByte:
      result = compareValues(x[0], y[0]);
      break;
    case rkShortInt:
      result = compareValues(static_cast<int8_t>(x[0]), static_cast<int8_t>(y[0]));
      break;
    case rkWord:
      result = compareValues(DecodeFixed<uint16_t>(x), DecodeFixed<uint16_t>(y));
      break;
    case rkSmallInt:
      result = compareValues(DecodeFixed<int16_t>(x), DecodeFixed<int16_t>(y));
      break;
    case rkLongint:
      result = compareValues(DecodeFixed<int32_t>(x), DecodeFixed<int32_t>(y));
      break;
    case rkDouble: {
      result = compareNumbers(DecodeFixed<double>(x), DecodeFixed<double>(y));
      break;
    }
    default:
      result = step.handler->Compare(x, y);
      break;
    }
    // The first segment that differs decides, so later ones matter only among equals: ("Smith",
    // 30) and ("Smith", 25) tie on the name and are ordered by the number.
    if (result != 0) return result;
  }
  return 0;
}

QString TPropertyKey::ValueToText(const uint8_t* keyBytes) const {
  QStringList texts;
  for (const auto& handler : m_handlers) texts << handler->ValueToText(keyBytes + handler->GetOffset());
  return texts.join(QStringLiteral(", "));
}

// Objects of derived classes are accepted too, in line with the test in checkClass.
bool TPropertyKey::HandlesClass(const TClassInfo& cls) const { return cls.InheritsFrom(m_class); }

TPropertyHandler& TPropertyKey::GetSegment(int32_t index) const {
  if (index < 0 || index >= GetSegmentCount())
    throw EKeyError(QStringLiteral("Index out of range (%1 outside %2..%3)").arg(index).arg(0).arg(GetSegmentCount() - 1));
  return *m_handlers[static_cast<size_t>(index)];
}

// The values go to the leading segments, and fewer values than segments are allowed. The rest of
// the buffer is not touched, so the caller decides what it holds: zeros in FindValues, the low
// bound in walkRange. The count is checked before the first byte is written, but a conversion that
// fails midway leaves the earlier segments encoded.
void TPropertyKey::EncodeValues(const TConstArray& values, uint8_t* buffer) const {
  if (values.size() > m_handlers.size())
    throw EKeyError(QStringLiteral("Too many values (%1>%2)").arg(values.size()).arg(m_handlers.size()));
  for (size_t i = 0; i < values.size(); ++i)
    m_handlers[i]->EncodeConstant(values[i], buffer + m_handlers[i]->GetOffset());
}

void TPropertyKey::checkClass(const TPersistent& object) const {
  // The handlers read through the class's accessors, which take the object as
  // that class.
  if (!object.InheritsFrom(m_class))
    throw EKeyError(QStringLiteral("Key %1 cannot handle object class %2")
                        .arg(m_binding ? m_binding->GetName() : QString::fromLatin1(m_class.Name()),
                             QString::fromLatin1(object.ClassName())));
}

// Clearing the buffer first makes the result depend on the object alone, which the byte comparison
// in UpdateObject needs. The buffer must hold m_size bytes.
void TPropertyKey::ReadKey(const TPersistent& object, uint8_t* buffer) const {
  checkClass(object);
  std::memset(buffer, 0, static_cast<size_t>(m_size));
  for (const auto& handler : m_handlers) handler->ReadProperty(object, buffer + handler->GetOffset());
}

// The class is checked even for a key without a condition, because the accessor below takes the
// object as m_class. A key without a condition covers all objects of its class.
bool TPropertyKey::conditionHolds(const TPersistent& object) const {
  checkClass(object);
  return !m_condition || m_condition->GetOrd(&object) != 0;
}

void TPropertyKey::InsertObject(const TPersistent& object, int32_t dataRef) {
  ScopedLock<IBTree> lock(*m_tree);  // a key's work buffers belong to one caller at a time
  // An object that fails the condition is skipped without an error and gets no entry in this key.
  if (!conditionHolds(object)) return;
  ReadKey(object, m_buffer1.data());
  m_tree->Insert(*this, m_buffer1.data(), dataRef);
}

// The condition is not consulted here, unlike in InsertObject: the tree is asked to delete the
// object's key and reference whatever the condition says.
void TPropertyKey::DeleteObject(const TPersistent& object, int32_t dataRef) {
  ScopedLock<IBTree> lock(*m_tree);
  ReadKey(object, m_buffer1.data());
  m_tree->Delete(*this, m_buffer1.data(), dataRef);
}

// Handles the entry's four cases from the old and new condition: both hold, delete and insert;
// only the old, delete; only the new, insert; neither, leave the tree alone. Both objects are
// checked and read before the first change to the tree, so one of a foreign class throws with the
// tree as it was. That is also why two buffers are needed.
void TPropertyKey::UpdateObject(const TPersistent& oldObject, const TPersistent& newObject, int32_t dataRef) {
  ScopedLock<IBTree> lock(*m_tree);
  const bool oldCondition = conditionHolds(oldObject);
  const bool newCondition = conditionHolds(newObject);
  ReadKey(oldObject, m_buffer1.data());
  ReadKey(newObject, m_buffer2.data());
  // Byte for byte, not by the key's order: a text that changes only in case compares
  // equal, yet its entry must carry the new text to the rows a query hands out.
  if (oldCondition == newCondition && std::memcmp(m_buffer1.data(), m_buffer2.data(), static_cast<size_t>(m_size)) == 0)
    return;
  if (oldCondition) m_tree->Delete(*this, m_buffer1.data(), dataRef);
  if (newCondition) m_tree->Insert(*this, m_buffer2.data(), dataRef);
}

int32_t TPropertyKey::FindValues(const TConstArray& values, int32_t dataRef, bool nearest) {
  ScopedLock<IBTree> lock(*m_tree);
  // Segments without a value stay zero, which reads as an empty text or the number 0. Without this
  // the key of the previous call would show through.
  std::fill(m_buffer1.begin(), m_buffer1.end(), 0);
  EncodeValues(values, m_buffer1.data());
  return m_tree->Find(*this, m_buffer1.data(), dataRef, nearest);
}

// Visits the rows from the low key up to and including the high key while holding the tree's lock.
// The high key is written over the low one, so on a text and number key a low of ("A", 1) with a
// high of ("B") ends at ("B", 1), and a row ("B", 2) is past the end. The bytes given to visit
// belong to the tree's walk, so a visitor that wants to keep them copies them.
template <class Visit>
void TPropertyKey::walkRange(const TConstArray& low, const TConstArray& high, int32_t startRef, Visit&& visit) {
  ScopedLock<IBTree> lock(*m_tree);
  // Both value lists are checked before the cursor moves.
  if (high.size() > m_handlers.size()) EncodeValues(high, m_buffer2.data());
  std::fill(m_buffer1.begin(), m_buffer1.end(), 0);
  EncodeValues(low, m_buffer1.data());
  // The walk below tests the upper bound only. That no row lies under the low key rests on where
  // this search leaves the cursor.
  const int32_t ref = m_tree->Find(*this, m_buffer1.data(), startRef, true);
  // Segments without a high value keep the low value's bytes.
  EncodeValues(high, m_buffer1.data());
  // Tested after the high values are encoded, so a high value that cannot be converted throws even
  // when the search found nothing.
  if (ref == -1) return;
  // What ran before (a Qt string hash) may have left the vector registers in a state
  // that makes every row several times slower.
  VectorState::ClearUpperHalves();
  m_tree->Scan(*this, [&](const uint8_t* keyBytes, int32_t dataRef) {
    // Keys come in ascending order, so the first one above the bound ends the walk; a key equal to
    // the bound is still visited.
    if (Compare(keyBytes, m_buffer1.data()) > 0) return false;
    visit(dataRef, keyBytes);
    return true;
  });
}

std::vector<int32_t> TPropertyKey::ListRange(const TConstArray& low, const TConstArray& high, int32_t startRef,
                                             int32_t) {
  std::vector<int32_t> refs;
  walkRange(low, high, startRef, [&](int32_t ref, const uint8_t*) { refs.push_back(ref); });
  return refs;
}

// Using one list for both ends selects the rows that compare equal to it. For text this disregards
// the case of a to z, so "smith" also finds "Smith".
std::vector<int32_t> TPropertyKey::ListEqual(const TConstArray& values, int32_t startRef) {
  return ListRange(values, values, startRef, 0);
}

std::shared_ptr<IRawKeyData> TPropertyKey::RawRange(const TConstArray& low, const TConstArray& high,
                                                    int32_t startRef, int32_t) {
  auto data = std::make_shared<TRawKeyData>();
  // Has to come before the walk, because AppendRow takes the row size from it. The rows are
  // copied, so the result stays usable after the tree changes.
  data->SetupFromKey(*this);
  walkRange(low, high, startRef, [&](int32_t ref, const uint8_t* keyBytes) { data->AppendRow(ref, keyBytes); });
  return data;
}

int32_t TPropertyKey::GetValue(uint8_t* buffer) { return m_tree->GetKeyData(*this, buffer); }

// ---------------------------------------------------------------------------
// TRawKeyData

ARVALE_DEFINE_CLASS(TRawKeyData)

TRawKeyData::TRawKeyData() = default;
TRawKeyData::~TRawKeyData() = default;

// Lays out a row as the reference in 4 bytes followed by the key bytes, so the segment offsets
// move up by 4: an 8-byte key with segments at 0 and 4 gives rows of 12 bytes with properties at 4
// and 8. The property objects all look at this object's m_cursor through its address, and so
// follow the current row without being told.
void TRawKeyData::SetupFromKey(const TPropertyKey& key) {
  m_rowSize = key.GetSize() + 4;
  m_growthStep = m_rowSize * 64;
  m_props.clear();
  for (int32_t i = 0; i < key.GetSegmentCount(); ++i) {
    const TPropertyHandler& handler = key.GetSegment(i);
    m_props.push_back(TRawPropertyInfo::Create(handler.GetRawKind(), handler.GetSize(), handler.GetOffset() + 4,
                                               handler.GetName()));
    m_props.back()->SetCursor(&m_cursor);
  }
  refreshCursor();
}

// Copies one row to the end; keyBytes must supply m_rowSize - 4 bytes. The total is held within 32
// bits because writeRawData stores the byte count as an int32.
void TRawKeyData::AppendRow(int32_t dataRef, const uint8_t* keyBytes) {
  if (m_rowSize < 4) throw ERawKeyDataError(QStringLiteral("Raw key data has no row layout"));
  if (static_cast<int64_t>(m_rows.size()) + m_rowSize > INT32_MAX)
    throw ERawKeyDataError(QStringLiteral("Raw key data cannot hold more than 2 GB"));
  uint8_t ref[4];
  EncodeFixed(ref, dataRef);
  uint8_t* row = m_rows.extend(static_cast<size_t>(m_rowSize));
  std::memcpy(row, ref, 4);
  std::memcpy(row + 4, keyBytes, static_cast<size_t>(m_rowSize - 4));
  ++m_count;
  // Growing may have moved the rows to new memory, which would leave the cursor's row pointer on
  // the old block.
  refreshCursor();
}

// Brings the shared cursor in line with the position, the count and the rows' current address.
// Each change to one of these must be followed by this call. A position outside the rows gives a
// null row, which GetObjectID tests for.
void TRawKeyData::refreshCursor() {
  m_cursor.Position = m_position;
  m_cursor.Count = m_count;
  m_cursor.Row = m_position >= 0 && m_position < m_count
                     ? m_rows.data() + static_cast<size_t>(m_position) * static_cast<size_t>(m_rowSize)
                     : nullptr;
}

TRawPropertyInfo& TRawKeyData::PropertyByName(const QString& name) {
  for (const auto& info : m_props)
    if (info->GetName().compare(name, Qt::CaseInsensitive) == 0) return *info;
  throw ERawKeyDataError(QStringLiteral("Key property %1 does not exist").arg(name));
}

// Reads back the reference that AppendRow put in the first 4 bytes of the row. With no rows the
// message shows the range as 0..-1.
int32_t TRawKeyData::GetObjectID() const {
  if (!m_cursor.Row)
    throw ERawKeyDataError(
        QStringLiteral("Raw key position (%1) out of bounds (0..%2)").arg(m_position).arg(m_count - 1));
  return DecodeFixed<int32_t>(m_cursor.Row);
}

// The present position is accepted before the range test, so setting it again does not throw even
// when there are no rows. Otherwise a refused index leaves the position and cursor unchanged.
void TRawKeyData::SetPosition(int32_t index) {
  if (index == m_position) return;
  if (index < 0 || index >= m_count)
    throw ERawKeyDataError(QStringLiteral("Raw key position (%1) out of bounds (0..%2)").arg(index).arg(m_count - 1));
  m_position = index;
  refreshCursor();
}

void TRawKeyData::SaveToStream(QIODevice& stream) { WriteComponentToStream(stream, *this); }

// Rows can be joined as plain bytes only if each property has the same kind, place and width in
// both. The properties must also come in the same order and agree in name, apart from case; the
// growth step is not compared.
bool TRawKeyData::sameLayout(const TRawKeyData& other) const {
  if (other.m_rowSize != m_rowSize || other.m_props.size() != m_props.size()) return false;
  for (size_t i = 0; i < m_props.size(); ++i) {
    const TRawPropertyInfo& a = *m_props[i];
    const TRawPropertyInfo& b = *other.m_props[i];
    if (a.GetKind() != b.GetKind() || a.GetOffset() != b.GetOffset() || a.GetSize() != b.GetSize() ||
        a.GetName().compare(b.GetName(), Qt::CaseInsensitive) != 0)
      return false;
  }
  return true;
}

// Appends the other's rows behind the existing ones, without sorting and without dropping
// duplicates; the position stays where it was. Null or empty data is accepted before the layout is
// looked at, so an empty result without a layout can be merged too. All tests come before the
// first change.
void TRawKeyData::Merge(const std::shared_ptr<IRawKeyData>& other) {
  if (!other || other->GetDataSize() == 0) return;
  const auto source = std::dynamic_pointer_cast<TRawKeyData>(other);
  if (!source || !sameLayout(*source))
    throw ERawKeyDataError(QStringLiteral("Cannot merge raw key data of another row layout"));
  if (static_cast<int64_t>(m_rows.size()) + static_cast<int64_t>(source->m_rows.size()) > INT32_MAX)
    throw ERawKeyDataError(QStringLiteral("Raw key data cannot hold more than 2 GB"));
  // Copied first when the other is this very object: growing moves the rows.
  const int32_t count = source->m_count;
  if (source.get() == this) {
    const std::vector<uint8_t> rows(m_rows.data(), m_rows.data() + m_rows.size());
    m_rows.append(rows.data(), rows.size());
  } else {
    m_rows.append(source->m_rows.data(), source->m_rows.size());
  }
  m_count += count;
  refreshCursor();
}

// The two streamed properties can arrive in either order, so whether rows are missing can be
// judged only now that reading has finished.
void TRawKeyData::Loaded() {
  inherited::Loaded();
  if (!m_props.empty() && !m_rawDataRead)
    throw EReadError(QStringLiteral("Error reading TRawKeyData.RawData: key properties without row data"));
}

// The descriptors are written only if there are some, the row data in all cases. Data without
// descriptors therefore reads back without an error, whereas descriptors without row data are
// refused by Loaded.
void TRawKeyData::DefineProperties(TFiler& filer) {
  inherited::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "PropList", [this](QByteArrayView bytes) { readPropList(bytes); },
      [this](QByteArray& bytes) { writePropList(bytes); }, !m_props.empty());
  filer.DefineBinaryProperty(
      "RawData", [this](QByteArrayView bytes) { readRawData(bytes); },
      [this](QByteArray& bytes) { writeRawData(bytes); }, true);
}

namespace {
void appendI32(QByteArray& out, int32_t value) { Coding::PutFixed(out, value); }

// The fewest bytes one descriptor takes in "PropList": two kind bytes, offset,
// name length.
constexpr int kMinDescriptorBytes = 10;
}  // namespace

// Writes the count, then a kind byte ahead of each descriptor's own bytes. readPropList needs that
// byte first, to create the right kind of object before it reads the rest.
void TRawKeyData::writePropList(QByteArray& bytes) const {
  appendI32(bytes, static_cast<int32_t>(m_props.size()));
  for (const auto& info : m_props) {
    bytes.append(static_cast<char>(info->GetKind()));
    info->WriteToStream(bytes);
  }
}

void TRawKeyData::readPropList(QByteArrayView bytes) {
  TBinaryReader reader(bytes, "TRawKeyData.PropList");
  const int32_t count = reader.ReadInt32();
  // Limits the count by what the remaining bytes could hold, before the loop allocates anything:
  // 35 bytes allow at most 3 descriptors.
  if (count < 0 || count > reader.Remaining() / kMinDescriptorBytes)
    reader.Error(QStringLiteral("descriptor count %1 does not fit the %2 bytes that follow").arg(count).arg(reader.Remaining()));
  std::vector<std::unique_ptr<TRawPropertyInfo>> props;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TRawPropertyInfo> info = TRawPropertyInfo::Create(reader.ReadByte(), reader);
    info->ReadFromStream(reader);
    props.push_back(std::move(info));
  }
  if (reader.Remaining() != 0) reader.Error(QStringLiteral("%1 bytes after the descriptors").arg(reader.Remaining()));
  // Whichever of the two properties is read second checks the layout, as both parts are needed for
  // it. The new list is still local here, so a failure leaves m_props as it was.
  if (m_rawDataRead) checkLayout(props, m_rowSize, reader);
  m_props = std::move(props);
  for (const auto& info : m_props) info->SetCursor(&m_cursor);
}

// The 16 reserved bytes are the four 32-bit numbers ahead of the rows. Their order must match
// readRawData.
void TRawKeyData::writeRawData(QByteArray& bytes) const {
  bytes.reserve(bytes.size() + 16 + static_cast<qsizetype>(m_rows.size()));
  appendI32(bytes, m_rowSize);
  appendI32(bytes, static_cast<int32_t>(m_rows.size()));
  appendI32(bytes, m_count);
  appendI32(bytes, m_growthStep);
  bytes.append(reinterpret_cast<const char*>(m_rows.data()), static_cast<qsizetype>(m_rows.size()));
}

// Tests the header against itself, the bytes that follow and the descriptors before a member is
// changed. A row size of 0 passes if there are no rows, which lets empty data through.
void TRawKeyData::readRawData(QByteArrayView bytes) {
  TBinaryReader reader(bytes, "TRawKeyData.RawData");
  const int32_t rowSize = reader.ReadInt32();
  const int32_t inUse = reader.ReadInt32();
  const int32_t count = reader.ReadInt32();
  const int32_t growthStep = reader.ReadInt32();
  if (rowSize < 0 || count < 0 || inUse < 0)
    reader.Error(QStringLiteral("negative row size, byte count or row count (%1, %2, %3)").arg(rowSize).arg(inUse).arg(count));
  if (count > 0 && rowSize < 4) reader.Error(QStringLiteral("row size %1 below 4").arg(rowSize));
  // Multiplied in 64 bits: 65536 rows of 65536 bytes would wrap to 0 in 32 bits and agree with a
  // byte count of 0. A consistent header is, for example, 3 rows of 12 bytes with 36 in use.
  if (static_cast<int64_t>(count) * rowSize != inUse)
    reader.Error(QStringLiteral("%1 bytes in use for %2 rows of %3 bytes").arg(inUse).arg(count).arg(rowSize));
  if (inUse != reader.Remaining())
    reader.Error(QStringLiteral("%1 bytes in use but %2 bytes of rows").arg(inUse).arg(reader.Remaining()));
  if (!m_props.empty()) checkLayout(m_props, rowSize, reader);
  const QByteArrayView rows = reader.ReadBytes(inUse);
  m_rows.assign(rows.data(), static_cast<size_t>(rows.size()));
  m_rowSize = rowSize;
  m_count = count;
  m_growthStep = growthStep;
  m_rawDataRead = true;
  // The old rows are gone, so the cursor must be pointed at the new ones. A position beyond the
  // new count gives a null row.
  refreshCursor();
}

// Requires each property to end within the row: 4 bytes at offset 8 fit a row of 12, 5 bytes do
// not. The sum is taken in 64 bits so that a large offset read from a stream cannot wrap round to
// a small one.
void TRawKeyData::checkLayout(const std::vector<std::unique_ptr<TRawPropertyInfo>>& props, int32_t rowSize,
                              const TBinaryReader& reader) {
  for (const auto& info : props) {
    if (static_cast<int64_t>(info->GetOffset()) + info->GetSize() > rowSize)
      reader.Error(QStringLiteral("key property %1 at %2 (%3 bytes) lies outside the row of %4 bytes")
                       .arg(info->GetName(), QString::number(info->GetOffset()), QString::number(info->GetSize()),
                            QString::number(rowSize)));
  }
}
