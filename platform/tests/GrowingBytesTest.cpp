#include "platform/GrowingBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The bytes a buffer holds after many small appends that take it from the heap into a
// mapping of its own and grow that mapping several times: each one where it was put.
TEST(GrowingBytesTest, KeepsEveryByteAsItGrowsPastTheHeapIntoAMapping) {
  TGrowingBytes bytes;
  EXPECT_TRUE(bytes.empty());
  std::vector<uint8_t> expected;
  uint32_t next = 1;
  while (expected.size() < (size_t(9) << 20)) {
    uint8_t row[21];
    for (uint8_t& b : row) b = static_cast<uint8_t>(next = next * 1103515245u + 12345u);
    bytes.append(row, sizeof row);
    expected.insert(expected.end(), row, row + sizeof row);
  }
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), expected.size()), 0);

  uint8_t* tail = bytes.extend(3);
  std::memcpy(tail, "end", 3);
  EXPECT_EQ(std::memcmp(bytes.data() + expected.size(), "end", 3), 0);

  bytes.assign("abc", 3);
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(std::memcmp(bytes.data(), "abc", 3), 0);
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  bytes.append("x", 1);
  EXPECT_EQ(bytes.data()[0], 'x');
}

}  // namespace
