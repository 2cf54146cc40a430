#include "platform/Coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// Encodes and decodes one value, checking it against its bytes, both into a buffer
// and appended after bytes already in a QByteArray.
template <typename T> void checkValue(T value, QByteArray bytes) {
  SCOPED_TRACE(bytes.toHex().toStdString());
  ASSERT_EQ(bytes.size(), qsizetype(sizeof(T)));
  char buffer[sizeof(T) + 2] = {'<', 0};
  buffer[sizeof(T) + 1] = '>';
  Coding::EncodeFixed(buffer + 1, value);
  EXPECT_EQ(QByteArray(buffer, sizeof(T) + 2), "<" + bytes + ">") << "writes only its own bytes";
  QByteArray out("x");
  Coding::PutFixed(out, value);
  EXPECT_EQ(out, "x" + bytes);
  const T back = Coding::DecodeFixed<T>(bytes.constData());
  EXPECT_EQ(std::memcmp(&back, &value, sizeof(T)), 0);
}

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

}  // namespace

TEST(Coding, ValuesAgainstTheirBytes) {
  checkValue<uint8_t>(0xAB, hex("ab"));
  checkValue<int8_t>(-2, hex("fe"));
  checkValue<uint16_t>(0x1234, hex("3412"));
  checkValue<int16_t>(-2, hex("feff"));
  checkValue<int16_t>(std::numeric_limits<int16_t>::min(), hex("0080"));
  checkValue<uint32_t>(0x5F7988CB, hex("cb88795f"));
  checkValue<int32_t>(-1, hex("ffffffff"));
  checkValue<int32_t>(std::numeric_limits<int32_t>::min(), hex("00000080"));
  checkValue<uint64_t>(0x0102030405060708ull, hex("0807060504030201"));
  checkValue<int64_t>(std::numeric_limits<int64_t>::min(), hex("0000000000000080"));
  checkValue<int64_t>(-2, hex("feffffffffffffff"));
  checkValue<float>(1.0f, hex("0000803f"));
  checkValue<float>(-0.0f, hex("00000080"));
  checkValue<double>(1.0, hex("000000000000f03f"));
  checkValue<double>(-2.5, hex("00000000000004c0"));
  checkValue<double>(std::numeric_limits<double>::infinity(), hex("000000000000f07f"));
}

TEST(Coding, DecodesAtTheEndOfABufferWithoutReadingPastIt) {
  // The value's last byte is the buffer's last byte: under the address sanitizer a
  // read one byte further fails.
  const QByteArray bytes = hex("00112233445566778899");
  const auto tail = std::make_unique<char[]>(8);
  std::memcpy(tail.get(), bytes.constData() + 2, 8);
  EXPECT_EQ(Coding::DecodeFixed<uint64_t>(tail.get()), 0x9988776655443322ull);
  EXPECT_EQ(Coding::DecodeFixed<uint32_t>(tail.get() + 4), 0x99887766u);
  EXPECT_EQ(Coding::DecodeFixed<uint16_t>(tail.get() + 6), 0x9988u);
  EXPECT_EQ(Coding::DecodeFixed<uint8_t>(tail.get() + 7), 0x99u);
  // Unaligned positions decode as aligned ones.
  EXPECT_EQ(Coding::DecodeFixed<int32_t>(bytes.constData() + 1), 0x44332211);
}
