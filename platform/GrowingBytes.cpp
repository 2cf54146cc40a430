/*
 * Holds a byte buffer that at least doubles when it grows, in the heap while small and in an
 * anonymous memory mapping once large. m_mapped records which of the two holds the block and so
 * how it must be released. Growth may move the block, so a pointer from extend is good only until
 * the next growth or clear.
 */
#include "platform/GrowingBytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Below this the allocator's heap serves; from it on, a mapping of its own.
constexpr size_t MappedFrom = size_t(1) << 20;
constexpr size_t PageSize = 4096;

// 4097 becomes 8192; 4096 stays as it is.
size_t roundToPages(size_t n) { return (n + PageSize - 1) / PageSize * PageSize; }

}  // namespace

TGrowingBytes::~TGrowingBytes() { clear(); }

void TGrowingBytes::clear() {
  if (m_mapped) ::munmap(m_data, m_capacity);
  else std::free(m_data);
  m_data = nullptr;
  m_size = m_capacity = 0;
  m_mapped = false;
}

void TGrowingBytes::grow(size_t needed) {
  size_t capacity = std::max({needed, m_capacity * 2, size_t(256)});
  if (capacity < MappedFrom) {
    // On failure realloc leaves the old block intact, and the members change only after success,
    // so the content survives the bad_alloc.
    void* bigger = std::realloc(m_data, capacity);
    if (!bigger) throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(bigger);
    m_capacity = capacity;
    return;
  }
  // Pages of a mapping that were never written take no memory: the room ahead is
  // free until it is filled.
  capacity = roundToPages(capacity);
  if (m_mapped) {
#ifdef __linux__
    // Moves the pages to a new address range if needed, without copying their bytes.
    void* moved = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(moved);
    m_capacity = capacity;
    return;
#endif
  }
  void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  // Copied before the old block is released, whichever kind it was.
  if (m_size > 0) std::memcpy(mapped, m_data, m_size);
  if (m_mapped) ::munmap(m_data, m_capacity);
  else std::free(m_data);
  m_data = static_cast<uint8_t*>(mapped);
  m_capacity = capacity;
  m_mapped = true;
}

uint8_t* TGrowingBytes::extend(size_t n) {
  if (n > m_capacity - m_size) grow(m_size + n);
  uint8_t* at = m_data + m_size;
  m_size += n;
  return at;
}

void TGrowingBytes::append(const void* bytes, size_t n) {
  if (n == 0) return;
  std::memcpy(extend(n), bytes, n);
}

void TGrowingBytes::assign(const void* bytes, size_t n) {
  // Releases the old block first, so `bytes` must not point into this buffer.
  clear();
  append(bytes, n);
}
