/*
 * Keeps pages in a recency list, with a hash map from page index to list node, so lookup,
 * promotion and eviction need no search. A miss takes two steps: slot hands out a buffer and fill
 * gives it a length, which makes the page valid. The list and the map must change together, so
 * single pages are removed through erase, which also keeps one buffer for reuse.
 */
#include "store/FilePageCache.h"

#include <algorithm>

TFilePageCache::TFilePageCache(int64_t capacityBytes) { setCapacity(capacityBytes); }

void TFilePageCache::setCapacity(int64_t bytes) {
  // Rounds down to whole pages: 10000 bytes gives 2 pages, and 4095 gives 0, which turns caching
  // off.
  m_capacityPages = int(std::clamp<int64_t>(bytes / PageSize, 0, INT32_MAX));
  dropUnfilled();
  while (int64_t(m_map.size()) > m_capacityPages) erase(std::prev(m_pages.end()));
  if (m_capacityPages == 0) m_spare.reset();
}

const char* TFilePageCache::find(int64_t page, int& length) {
  dropUnfilled();
  const auto found = m_map.find(page);
  if (found == m_map.end()) return nullptr;
  const auto it = found->second;
  // Splicing relinks the node without moving it, so the iterator in the map stays valid.
  if (it != m_pages.begin()) m_pages.splice(m_pages.begin(), m_pages, it);
  length = it->length;
  return it->bytes.get();
}

char* TFilePageCache::slot(int64_t page) {
  dropUnfilled();
  if (m_capacityPages == 0) return nullptr;
  if (const auto found = m_map.find(page); found != m_map.end()) erase(found->second);
  // Evicting before the allocation below lets the new page take over the evicted page's buffer.
  if (int64_t(m_map.size()) >= m_capacityPages) erase(std::prev(m_pages.end()));
  Page fresh;
  fresh.index = page;
  fresh.bytes = m_spare ? std::move(m_spare) : std::make_unique<char[]>(PageSize);
  m_pages.push_front(std::move(fresh));
  m_map.emplace(page, m_pages.begin());
  m_unfilled = page;
  return m_pages.front().bytes.get();
}

void TFilePageCache::fill(int64_t page, int length) {
  const auto found = m_map.find(page);
  // The page is gone if invalidate or clear dropped it after slot, so the late fill is ignored.
  if (found == m_map.end()) return;
  found->second->length = std::clamp(length, 0, int(PageSize));
  if (m_unfilled == page) m_unfilled = -1;
}

void TFilePageCache::update(int64_t offset, const char* bytes, int64_t n) {
  dropUnfilled();
  if (m_map.empty() || n <= 0) return;
  const int64_t end = offset + n;
  const int64_t first = offset / PageSize, last = (end - 1) / PageSize;
  // With 3 pages held, a write touching 3 or more pages drops those it overlaps instead of
  // copying.
  if (last - first + 1 >= int64_t(m_map.size())) return invalidate(offset, end);
  for (int64_t page = first; page <= last; ++page) {
    const auto found = m_map.find(page);
    if (found == m_map.end()) continue;
    Page& held = *found->second;
    const int64_t start = page * PageSize;
    const int64_t from = std::max(offset, start), to = std::min(end, start + PageSize);
    // Bytes past a short page's end with a gap before them: the page is no longer known.
    if (from > start + held.length) {
      erase(found->second);
      continue;
    }
    std::copy(bytes + (from - offset), bytes + (to - offset), held.bytes.get() + (from - start));
    // A page with 100 valid bytes, written at 100 for 50 bytes, grows to 150; an overwrite inside
    // the valid part leaves the length alone.
    held.length = std::max(held.length, int(to - start));
  }
}

void TFilePageCache::invalidate(int64_t begin, int64_t end) {
  if (m_map.empty() || end <= begin) return;
  const int64_t first = begin / PageSize, last = (end - 1) / PageSize;
  if (last - first + 1 >= int64_t(m_map.size())) {
    // A long write: walk the pages held instead of the pages written.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
      // Taken first because erase destroys the node.
      const auto next = std::next(it);
      if (it->index >= first && it->index <= last) erase(it);
      it = next;
    }
    return;
  }
  for (int64_t page = first; page <= last; ++page)
    if (const auto found = m_map.find(page); found != m_map.end()) erase(found->second);
}

void TFilePageCache::clear() {
  m_map.clear();
  m_pages.clear();
  m_unfilled = -1;
}

void TFilePageCache::erase(std::list<Page>::iterator it) {
  if (it->index == m_unfilled) m_unfilled = -1;
  m_map.erase(it->index);
  if (!m_spare) m_spare = std::move(it->bytes);
  m_pages.erase(it);
}

void TFilePageCache::dropUnfilled() {
  if (m_unfilled == -1) return;
  const auto found = m_map.find(m_unfilled);
  m_unfilled = -1;
  if (found != m_map.end() && found->second->length < 0) erase(found->second);
}
