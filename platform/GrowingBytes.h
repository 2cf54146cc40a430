#pragma once
// A byte buffer that grows at its end without holding its bytes twice. Beyond 1 MB its
// room is an anonymous mapping that grows where it lies (mremap on Linux), so a buffer
// of n bytes takes about n bytes of memory, also while it grows; a std::vector holds
// its old and its new room at once while it copies, and the allocator may keep both.
// For results built a row at a time whose size is not known ahead (a key range's raw
// data).

#include <cstddef>
#include <cstdint>

class TGrowingBytes {
public:
  TGrowingBytes() = default;
  ~TGrowingBytes();
  TGrowingBytes(const TGrowingBytes&) = delete;
  TGrowingBytes& operator=(const TGrowingBytes&) = delete;

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  // n more bytes at the end, for the caller to fill: their address.
  uint8_t* extend(size_t n);
  void append(const void* bytes, size_t n);
  void assign(const void* bytes, size_t n);
  // Empty, with its room given back.
  void clear();

private:
  void grow(size_t capacity);

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  bool m_mapped = false;
};
