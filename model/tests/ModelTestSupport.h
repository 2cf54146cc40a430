#pragma once
// Helpers of the model's tests: fixtures and component-stream round trips.

#include "platform/testsupport/TestSupport.h"
#include "store/DataObjects.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace modeltest {

// The bytes of a committed fixture of the model's tests.
inline QByteArray fixture(const char* name) {
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QString::fromLatin1(name)));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << name;
    return {};
  }
  return file.readAll();
}

// Reads a root stream that must hold an object of class T.
template <class T>
std::shared_ptr<T> read(const QByteArray& bytes) {
  std::shared_ptr<TComponent> component = ComponentFromBytes(bytes);
  auto object = std::dynamic_pointer_cast<T>(component);
  EXPECT_TRUE(object) << "read a " << (component ? component->ClassName().constData() : "nothing");
  return object;
}

// Replaces the only occurrence of `from` by `to` (hand-made variants of a fixture).
inline QByteArray patched(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
  EXPECT_EQ(bytes.count(from), 1) << "pattern not found once";
  return bytes.replace(from, to);
}

// Bytes as readable hex, for comparisons whose failure shows the difference.
inline std::string hexOf(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }

// A short string as the stream writes names: length byte, then the bytes.
inline QByteArray shortString(const char* text) {
  const QByteArray bytes(text);
  return char(bytes.size()) + bytes;
}

}  // namespace modeltest
