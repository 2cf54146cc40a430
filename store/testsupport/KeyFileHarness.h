#pragma once
// Opens a key file the way the repository does (page server, bindings table from the
// info area, one tree) and closes it again; and a test key that orders its first 8
// bytes as unsigned bytes (any further bytes ride along unlooked-at, as the bytes
// after a string segment's length do), for trees that are not integer keys.

#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/KeyFileCheck.h"
#include "store/Keys.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace keytest {

class TBytesKey final : public TKey, public IKeyText {
public:
  static constexpr TKeyType KeyType = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                       0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  TBytesKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name,
            int size = 8, TKeyType type = KeyType)
      : TKey(std::move(tree)), m_size(size), m_type(type) {
    Bind(bindings, name);
  }
  TKeyType GetKeyType() const override { return m_type; }
  int GetSize() const override { return m_size; }
  int Compare(const uint8_t* a, const uint8_t* b) const override {
    return std::memcmp(a, b, static_cast<size_t>(std::min(m_size, 8)));
  }
  QString ValueToText(const uint8_t* keyBytes) const override {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(keyBytes), std::min(m_size, 8)).toHex());
  }
  static keyfile::KeyComparator comparator() {
    return [](const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8); };
  }

private:
  int m_size;
  TKeyType m_type;
};

struct OpenKeyFile {
  OpenKeyFile(Env* env, const QString& path) {
    stream = TBTreeStream::Open(env, path);
    bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    tree = std::make_shared<TBTree>(stream);
  }
  std::shared_ptr<TIntegerKey> integerKey(const QString& name) {
    return std::make_shared<TIntegerKey>(tree, bindings, name);
  }
  std::shared_ptr<TBytesKey> bytesKey(const QString& name, int size = 8) {
    return std::make_shared<TBytesKey>(tree, bindings, name, size);
  }
  // Writes the bindings into the info area and closes the file as the repository
  // does once every key is consistent.
  void close() {
    stream->WriteInfo(bindings->SaveToBytes());
    stream->SetClean(true);
    stream->Close();
  }

  std::shared_ptr<TBTreeStream> stream;
  std::shared_ptr<TKeyBindings> bindings;
  std::shared_ptr<TBTree> tree;
};

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

inline int32_t i32At(const QByteArray& bytes, qsizetype at) {
  return keyfile::getI32(reinterpret_cast<const uint8_t*>(bytes.constData() + at));
}

inline keyfile::CheckReport check(const QString& path) {
  return keyfile::CheckKeyFile(Env::defaultEnv(), path, {{TBytesKey::KeyType, TBytesKey::comparator()}});
}

}  // namespace keytest
