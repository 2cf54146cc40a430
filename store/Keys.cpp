#include "store/Keys.h"

#include "store/BTreeStreams.h"

TKey::TKey(std::shared_ptr<IBTree> tree) : m_tree(std::move(tree)) {}

TKey::~TKey() = default;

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
  Bind(bindings, name);
}

void TIntegerKey::Encode(int32_t value, uint8_t* out) { keyfile::putI32(out, value); }
int32_t TIntegerKey::Decode(const uint8_t* in) { return keyfile::getI32(in); }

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

int32_t TIntegerKey::GetValue(int32_t& value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  const int32_t ref = m_tree->GetKeyData(*this, bytes);
  value = Decode(bytes);
  return ref;
}

QString TIntegerKey::ValueToText(const uint8_t* keyBytes) const { return QString::number(Decode(keyBytes)); }
