#pragma once
// A bounded cache of a file's bytes in aligned pages of PageSize bytes, least recently
// used first out. It holds what the file holds: the owner reads a missing page into
// the slot it is given, and drops the pages a write touches (invalidate) or all of
// them when the file's contents are no longer known (clear). A page at the end of the
// file may be short; its length says how many bytes are valid. Not thread-safe: the
// owner's lock covers it.

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

class TFilePageCache {
public:
  static constexpr int PageSize = 4096;

  explicit TFilePageCache(int64_t capacityBytes);

  // The most bytes held (whole pages; below one page nothing is cached). Lowering it
  // drops the least recently used pages down to the new bound.
  void setCapacity(int64_t bytes);
  int64_t capacity() const { return int64_t(m_capacityPages) * PageSize; }
  int64_t bytesHeld() const { return int64_t(m_map.size()) * PageSize; }
  bool enabled() const { return m_capacityPages > 0; }

  // The page's bytes and how many are valid, or null when it is not held.
  const char* find(int64_t page, int& length);
  // A slot of PageSize bytes for the page (the least recently used page makes room),
  // to be filled by the caller and then given its length with fill(); a slot never
  // filled is dropped at the next call.
  char* slot(int64_t page);
  void fill(int64_t page, int length);

  // The n bytes written at the offset, copied into the pages held that they touch (a
  // short page grows with bytes that follow its end); a write over more pages than
  // are held drops them instead.
  void update(int64_t offset, const char* bytes, int64_t n);
  // Drops the pages that overlap the bytes [begin, end).
  void invalidate(int64_t begin, int64_t end);
  void clear();

private:
  struct Page {
    int64_t index = -1;
    int length = -1;  // -1: a slot not yet filled
    std::unique_ptr<char[]> bytes;
  };
  void erase(std::list<Page>::iterator it);
  void dropUnfilled();

  int m_capacityPages = 0;
  std::list<Page> m_pages;  // most recently used first
  std::unordered_map<int64_t, std::list<Page>::iterator> m_map;
  std::unique_ptr<char[]> m_spare;  // the bytes of a dropped page, for the next slot
  int64_t m_unfilled = -1;          // the page of the slot handed out and not filled
};
