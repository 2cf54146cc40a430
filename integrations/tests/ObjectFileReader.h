/*
 * Steps through length-prefixed records and rebuilds a component from each one's payload.
 */
#pragma once
// For tests: the objects of an import object file ("Import.str"), in file order.

#include "platform/Coding.h"
#include "store/ComponentStream.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

inline std::vector<std::shared_ptr<TComponent>> readObjectFile(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<std::shared_ptr<TComponent>> objects;
  qsizetype at = 24;
  while (at + 27 <= bytes.size()) {
    // The length includes the 27 bytes before the payload: 127 means 100 payload bytes.
    const int32_t length = Coding::DecodeFixed<int32_t>(bytes.constData() + at + 3);
    objects.push_back(ComponentFromBytes(bytes.mid(at + 27, length - 27)));
    at += length;
  }
  // Left-over bytes too few for another record, or a last length running past the end, fail the
  // test here.
  EXPECT_EQ(at, bytes.size());
  return objects;
}
