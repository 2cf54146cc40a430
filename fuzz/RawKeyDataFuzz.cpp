// Raw key data as the client receives it: arbitrary bytes read as a component
// stream; whatever reads must then give every row and value without reading
// outside, and write back what it read: the binary properties ("PropList" and
// "RawData") that the input held come out byte for byte, and the written stream
// reads back to the same rows and writes the same bytes again.
#include "FuzzSupport.h"

#include "platform/Coding.h"
#include "store/Keys.h"
#include "store/StoreClasses.h"


#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

// The binary properties of a root stream whose properties are all binary, by
// lower-case name (names are read without regard to case; the last of a name
// counts); false for any other stream.
bool binaryProperties(QByteArrayView s, std::map<QByteArray, QByteArray>& out) {
  if (!s.startsWith(QByteArrayView("TPF0"))) return false;
  qsizetype at = 4;
  if (at < s.size() && static_cast<uint8_t>(s[at]) >= 0xF0) return false;  // a filer prefix
  for (int i = 0; i < 2; ++i) {  // class name, then name
    if (at >= s.size()) return false;
    at += 1 + static_cast<uint8_t>(s[at]);
  }
  while (true) {
    if (at >= s.size()) return false;
    const int length = static_cast<uint8_t>(s[at]);
    if (length == 0) return true;
    if (s.size() - at < 1 + length + 5) return false;
    const QByteArray name = s.sliced(at + 1, length).toByteArray().toLower();
    at += 1 + length;
    if (s[at] != 10) return false;  // vaBinary
    const auto n = Coding::DecodeFixed<int32_t>(s.data() + at + 1);
    at += 5;
    if (n < 0 || n > s.size() - at) return false;
    out[name] = s.sliced(at, n).toByteArray();
    at += n;
  }
}

// Every row's reference and values, as text.
QByteArray rowsOf(TRawKeyData& raw) {
  QByteArray out;
  for (int32_t row = 0; row < raw.GetCount(); ++row) {
    raw.SetPosition(row);
    out += QByteArray::number(raw.GetObjectID());
    for (int32_t i = 0; i < raw.GetPropertyCount(); ++i) {
      TRawPropertyInfo& info = raw.PropertyByName(raw.GetProperty(i).GetName());
      out += ' ';
      if (auto* s = dynamic_cast<TRawStringInfo*>(&info)) out += s->GetValue().toUtf8().toHex();
      else if (auto* n = dynamic_cast<TRawIntegerInfo*>(&info)) out += QByteArray::number(n->GetValue());
      else {
        const long double v = dynamic_cast<TRawFloatInfo&>(info).GetValue();
        out += QByteArray(reinterpret_cast<const char*>(&v), 10).toHex();
      }
    }
    out += '\n';
  }
  return out;
}

void appendI32(QByteArray& out, int32_t value) {
  char bytes[4];
  Coding::EncodeFixed<int32_t>(bytes, value);
  out.append(bytes, 4);
}

struct Descriptor {
  uint8_t kind;
  const char* name;
  int32_t size;
};

// A raw key data stream with these descriptors (laid end to end after the
// reference) and rows of bytes i * 7 + row.
QByteArray rawKeyStream(const std::vector<Descriptor>& descriptors, int rows) {
  QByteArray propList, rawData;
  int32_t rowSize = 4;
  appendI32(propList, static_cast<int32_t>(descriptors.size()));
  for (const Descriptor& d : descriptors) {
    propList.append(static_cast<char>(d.kind));
    propList.append(static_cast<char>(d.kind));
    appendI32(propList, rowSize);
    appendI32(propList, static_cast<int32_t>(std::strlen(d.name)));
    propList.append(d.name);
    if (d.kind == 0) appendI32(propList, d.size);
    rowSize += d.size;
  }
  appendI32(rawData, rowSize);
  appendI32(rawData, rowSize * rows);
  appendI32(rawData, rows);
  appendI32(rawData, rowSize * 64);
  for (int r = 0; r < rows; ++r) {
    appendI32(rawData, 10 + r);
    for (int i = 4; i < rowSize; ++i) rawData.append(static_cast<char>(i * 7 + r));
  }
  QByteArray stream("TPF0\x0bTRawKeyData", 16);
  stream.append('\0');
  if (!descriptors.empty()) {
    stream.append("\x08PropList\x0a");
    appendI32(stream, static_cast<int32_t>(propList.size()));
    stream.append(propList);
  }
  stream.append("\x07RawData\x0a");
  appendI32(stream, static_cast<int32_t>(rawData.size()));
  stream.append(rawData);
  stream.append(2, '\0');
  return stream;
}

// Raw key data with no descriptor, with a text and an integer, and with one of each
// kind.
void generateSeeds(const std::function<void(QByteArrayView)>& add) {
  add(rawKeyStream({}, 0));
  add(rawKeyStream({}, 2));
  add(rawKeyStream({{0, "Surname", 5}, {5, "Code", 4}}, 2));
  const int32_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 10, 8, 8};
  std::vector<Descriptor> all;
  static const char* names[] = {"Text", "Shortint", "Byte", "Smallint", "Word", "Longint",
                                "Single", "Double", "Extended", "Comp", "Currency"};
  for (uint8_t kind = 0; kind <= 10; ++kind) {
    const Descriptor d{kind, names[kind], kind == 0 ? 9 : sizes[kind]};
    add(rawKeyStream({d}, 3));
    all.push_back(d);
  }
  add(rawKeyStream(all, 3));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  RegisterStoreClasses();
  fuzzsupport::handleSeedOption(argc, argv, generateSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView input = fuzzsupport::view(data, size);
  std::shared_ptr<TRawKeyData> raw;
  try {
    raw = std::dynamic_pointer_cast<TRawKeyData>(ComponentFromBytes(input));
  } catch (const Exception&) {
  }
  if (!raw) return 0;

  const QByteArray rows = rowsOf(*raw);
  const QByteArray first = ComponentToBytes(*raw);
  std::map<QByteArray, QByteArray> in, out;
  if (binaryProperties(input, in)) {
    if (!binaryProperties(first, out)) fuzzsupport::fail("the written stream is not two binary properties", first);
    for (const auto& [name, bytes] : in) {
      if (name != "proplist" && name != "rawdata") continue;
      const auto it = out.find(name);
      if (it == out.end()) {
        if (name == "proplist" && raw->GetPropertyCount() == 0) continue;  // no descriptor: not written
        fuzzsupport::fail("a binary property read is not written", input, first);
      }
      if (it->second != bytes) fuzzsupport::fail(("the binary property " + name + " changed").constData(), bytes, it->second);
    }
  }
  std::shared_ptr<TRawKeyData> again;
  try {
    again = std::dynamic_pointer_cast<TRawKeyData>(ComponentFromBytes(first));
  } catch (const Exception& e) {
    fuzzsupport::fail(qPrintable(QStringLiteral("written raw key data does not read: ") + e.message()), first);
  }
  if (!again) fuzzsupport::fail("written raw key data reads as another class", first);
  if (rowsOf(*again) != rows) fuzzsupport::fail("the rows read back differ", rows, rowsOf(*again));
  const QByteArray second = ComponentToBytes(*again);
  if (second != first) fuzzsupport::fail("read, write, read, write gives other bytes", first, second);

  try {
    raw->Merge(raw);
    ComponentToBytes(*raw);
  } catch (const Exception&) {
  }
  return 0;
}
