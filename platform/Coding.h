#pragma once
// Fixed-width little-endian values, as every stored and wire format of the program
// lays them out: integers of 8, 16, 32 and 64 bits, signed or unsigned, and IEEE
// single and double floats, written into a byte buffer or appended to a QByteArray
// and read back from bytes. The caller checks that the bytes are there; the decoders
// read exactly sizeof(T) bytes and no more.
//
// The 10-byte x87 extended of the component stream is Extended80 (store/ComponentStream.h).

#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Coding {

// The kinds of value the formats hold: integers (bool excluded) and float/double.
template <typename T>
concept FixedValue = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> ||
                     std::is_same_v<T, double>;

namespace detail {
template <typename T> void toLittleEndian(unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  }
}
}  // namespace detail

// Writes value's sizeof(T) little-endian bytes at dst.
template <FixedValue T> inline void EncodeFixed(void* dst, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  detail::toLittleEndian<T>(bytes);
  std::memcpy(dst, bytes, sizeof(T));
}

// The value whose sizeof(T) little-endian bytes start at src.
template <FixedValue T> inline T DecodeFixed(const void* src) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, src, sizeof(T));
  detail::toLittleEndian<T>(bytes);
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Appends value's sizeof(T) little-endian bytes to out.
template <FixedValue T> inline void PutFixed(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  EncodeFixed(bytes, value);
  out.append(bytes, sizeof(T));
}

}  // namespace Coding
