/*
 * Keeps the B-tree pages of one key file in memory and on disk: pages shift, split and merge their
 * items, while the stream reads, checks, caches, allocates and frees them. A cached page that
 * nobody else holds goes on an idle list, whose tail is written if dirty and dropped. Free pages
 * form a chain through the file, and the info stream starts behind the header and continues in
 * mapped pages. The file is durably marked dirty before its clean state is overwritten; Close()
 * restores the clean flag last. A file without that flag, or one that fails validation, is emptied
 * when opened.
 */
#include "store/BTreeStreams.h"

#include <algorithm>
#include <limits>

using namespace keyfile;

namespace keyfile {

const uint8_t kSignature[kSignatureSize] = {0xA0, 0xD4, 0x17, 0x4A, 0x42, 0x37, 0xD1, 0x11,
                                0xAF, 0x31, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
// Starts every free page, followed by the offset of the next one in the chain. It differs from
// kSignature in its first byte.
const uint8_t kFreeSignature[kSignatureSize] = {0xA5, 0xD4, 0x17, 0x4A, 0x42, 0x37, 0xD1, 0x11,
                                    0xAF, 0x31, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

// The block is zeroed first, so bytes that no field covers reach the disk as zero.
void Header::encode(uint8_t* out) const {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kSignature, kSignatureSize);
  putI32(out + kHeaderSizeAt, headerSize);
  putI32(out + kPageSizeAt, pageSize);
  out[kCleanAt] = clean;
  putI32(out + kReservedAt, reserved);
  putI32(out + kFreeHeadAt, freeHead);
  putI32(out + kInfoSizeAt, infoSize);
  putI32(out + kMapCountAt, mapCount);
  putI32(out + kPagesInUseAt, pagesInUse);
  putI32(out + kFreePagesAt, freePages);
}

// Takes the values unchecked and skips the signature: the constructor compares that beforehand,
// and Validate() tests the fields before a file is accepted as clean.
Header Header::decode(const uint8_t* in) {
  Header h;
  h.headerSize = getI32(in + kHeaderSizeAt);
  h.pageSize = getI32(in + kPageSizeAt);
  h.clean = in[kCleanAt];
  h.reserved = getI32(in + kReservedAt);
  h.freeHead = getI32(in + kFreeHeadAt);
  h.infoSize = getI32(in + kInfoSizeAt);
  h.mapCount = getI32(in + kMapCountAt);
  h.pagesInUse = getI32(in + kPagesInUseAt);
  h.freePages = getI32(in + kFreePagesAt);
  return h;
}

// Each further page adds its own size but costs one map entry in the first page, a net gain of
// pageSize - 4. With 512-byte pages and 600 bytes too many, (600 + 508 - 1) / 508 gives 2 pages.
int32_t mapPagesFor(int32_t pageSize, int64_t infoSize) {
  // The least k with kHeaderSize + 4k + s <= (k + 1) * page size (4: kMapEntrySize).
  const int64_t over = kHeaderSize + infoSize - pageSize;
  if (over <= 0) return 0;
  const int64_t k = (over + (pageSize - kMapEntrySize) - 1) / (pageSize - kMapEntrySize);
  // A count beyond 32 bits is held at the maximum; WriteInfo() then refuses it because such a map
  // cannot fit the first page.
  return static_cast<int32_t>(std::min<int64_t>(k, std::numeric_limits<int32_t>::max()));
}

}  // namespace keyfile

namespace {

[[noreturn]] void notABTree() { throw EBTreeError(QStringLiteral("Stream does not contain a valid BTree")); }

[[noreturn]] void damaged(const QString& what) { throw EKeyFileDamaged(QStringLiteral("Key file damaged: %1").arg(what)); }

int compareRefs(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The next multiple of unit, or value itself if it is one: 1000 with unit 512 gives 1024.
int64_t roundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

// ---------------------------------------------------------------------------------
// TPage

TPage::TPage(TBTreeStream* server, int32_t pageSize, int32_t offset, int32_t keySize, bool zeroed)
    : m_server(server), m_offset(offset),
      m_buffer(zeroed ? new uint8_t[static_cast<size_t>(pageSize)]() : new uint8_t[static_cast<size_t>(pageSize)]),
      m_itemSize(keySize + kItemHeaderSize),
      m_half(halfCapacity(pageSize, keySize)), m_capacity(2 * m_half) {}

// One reference left on a loaded page is the cache's own, so the page has become idle. The call to
// the server must stay last, because it may delete this page.
void TPage::Release() {
  if (--m_refs == 0) {
    delete this;
    return;
  }
  if (m_refs == 1 && m_loaded && !m_idle && m_server) m_server->PageReleased(this);
}

// Only changes the page's own idea of its place; the stream's table of loaded pages is keyed by
// offset and is not updated here.
void TPage::SetOffset(int32_t offset) {
  if (offset != m_offset) {
    m_offset = offset;
    m_dirty = true;
  }
}

void TPage::SetLeftChild(int32_t offset) {
  if (offset != GetLeftChild()) {
    putI32(m_buffer.get(), offset);
    m_dirty = true;
  }
}

void TPage::SetCount(int32_t count) {
  if (count != GetCount()) {
    putU16(m_buffer.get() + kPageCountAt, static_cast<uint16_t>(count));
    m_dirty = true;
  }
}

// Clearing the dirty flag keeps Flush() and Evict() from writing the old contents over the free
// mark on disk.
void TPage::MarkFreed() {
  m_freed = true;
  m_dirty = false;
}

// Copies a whole item including its right child, so it also serves inner pages; InsertAt() builds
// a leaf item instead. The index may equal the count, which appends.
void TPage::InsertItemAt(int32_t index, const uint8_t* item) {
  const int32_t count = GetCount();
  if (count >= m_capacity || index < 0 || index > count) damaged(QStringLiteral("insert into a full page %1").arg(m_offset));
  std::memmove(GetItem(index + 1), GetItem(index), static_cast<size_t>((count - index) * m_itemSize));
  std::memcpy(GetItem(index), item, static_cast<size_t>(m_itemSize));
  SetCount(count + 1);
  m_dirty = true;
}

void TPage::InsertAt(int32_t index, const uint8_t* keyBytes, int32_t dataRef) {
  const int32_t count = GetCount();
  if (count >= m_capacity || index < 0 || index > count) damaged(QStringLiteral("insert into a full page %1").arg(m_offset));
  std::memmove(GetItem(index + 1), GetItem(index), static_cast<size_t>((count - index) * m_itemSize));
  uint8_t* item = GetItem(index);
  // No right child: the new entry belongs to a leaf, and CheckPageBytes() rejects a leaf item with
  // any other value.
  putI32(item, -1);
  putI32(item + kItemDataRefAt, dataRef);
  std::memcpy(item + kItemHeaderSize, keyBytes, static_cast<size_t>(GetKeySize()));
  SetCount(count + 1);
  m_dirty = true;
}

// The pair must not be in the page yet, as the search result is not looked at. The returned
// pointer goes stale as soon as items shift again.
uint8_t* TPage::Insert(const IKey& key, const uint8_t* keyBytes, int32_t dataRef) {
  int32_t last, position;
  Search(key, keyBytes, dataRef, last, position);
  InsertAt(position, keyBytes, dataRef);
  return GetItem(position);
}

void TPage::Append(const uint8_t* items, int32_t m) {
  // Split() and Balance() pass computed lengths that may be zero, for instance when the new item
  // lands right behind the middle.
  if (m <= 0) return;
  const int32_t count = GetCount();
  if (count + m > m_capacity) damaged(QStringLiteral("page %1 overfilled").arg(m_offset));
  std::memmove(GetItem(count), items, static_cast<size_t>(m * m_itemSize));
  SetCount(count + m);
  m_dirty = true;
}

void TPage::DeleteAt(int32_t index) {
  const int32_t count = GetCount();
  if (index < 0 || index >= count) damaged(QStringLiteral("no item %1 in page %2").arg(index).arg(m_offset));
  std::memmove(GetItem(index), GetItem(index + 1), static_cast<size_t>((count - index - 1) * m_itemSize));
  SetCount(count - 1);
  m_dirty = true;
}

// Binary search by key, then by data reference. A dataRef of -1 stands for any reference: an equal
// key then counts as greater than the wanted one, so the search runs on to the first of several
// equal keys and the result is false. Searching 7 in the keys 5, 7, 7, 9 that way gives position
// 1.
bool TPage::Search(const IKey& key, const uint8_t* keyBytes, int32_t dataRef, int32_t& last,
                   int32_t& position) const {
  const int32_t count = GetCount();
  if (count == 0) {
    last = -1;
    position = 0;
    return false;
  }
  int32_t l = 0, r = count - 1, k = 0;
  int c = 0;
  do {
    k = (l + r) / 2;
    const uint8_t* item = GetItem(k);
    c = key.Compare(keyBytes, KeyBytes(item));
    if (c == 0) c = dataRef == -1 ? -1 : compareRefs(dataRef, DataRef(item));
    // On an exact match both bounds move past k, which ends the loop with r + 1 equal to k.
    if (c <= 0) r = k - 1;
    if (c >= 0) l = k + 1;
  } while (r >= l);
  last = k;
  position = r + 1;  // the found item, or the first item that sorts after the pair
  return c == 0;
}

// Splits a full page of 2n items plus one new item that belongs at index: this page keeps the
// first n, the new right page takes the last n, and the middle one replaces the contents of item.
// The caller has to put that item into the parent with the returned offset as its right child,
// which is not set here. With n = 2, items A B C D and X at index 1, the page keeps A X, B goes up
// and C D move.
int32_t TPage::Split(IPageServer& server, const IKey& key, uint8_t* item, int32_t index) {
  const int32_t n = m_half;
  if (GetCount() != m_capacity || index < 0 || index > m_capacity) damaged(QStringLiteral("split of page %1").arg(m_offset));
  PageRef b = server.NewPage(key);
  std::vector<uint8_t> middle(static_cast<size_t>(m_itemSize));
  // The new item falls into the right half, so old item n is the middle. The right page is put
  // together from the items before the new one, the new one and those after it.
  if (index > n) {
    b->Append(GetItem(n + 1), index - n - 1);
    b->Append(item, 1);
    b->Append(GetItem(index), 2 * n - index);
    std::memcpy(middle.data(), GetItem(n), middle.size());
  } else {
    b->Append(GetItem(n), n);
    if (index < n) {
      // Item n - 1 is saved before the shift below overwrites it.
      std::memcpy(middle.data(), GetItem(n - 1), middle.size());
      std::memmove(GetItem(index + 1), GetItem(index), static_cast<size_t>((n - 1 - index) * m_itemSize));
      std::memcpy(GetItem(index), item, static_cast<size_t>(m_itemSize));
    } else {
      std::memcpy(middle.data(), item, middle.size());
    }
  }
  SetCount(n);
  m_dirty = true;
  std::memcpy(item, middle.data(), middle.size());
  // The subtree right of the middle item holds the keys between it and the new page's first item,
  // so it becomes the new page's left child.
  b->SetLeftChild(RightChild(item));
  return b->GetOffset();
}

// Repairs a child that has dropped to n - 1 items, using a neighbour under the same parent, which
// is this page. s is the index of the item whose right child is that page, or -1 for the left
// child. Items move over through the parent if the neighbour has more than n; otherwise the two
// pages merge and one is freed.
void TPage::Balance(IPageServer& server, const IKey& key, int32_t childOffset, bool& underflow, int32_t s) {
  const int32_t n = m_half;
  const int32_t count = GetCount();
  if (count < 1 || s < -1 || s >= count) damaged(QStringLiteral("balance of page %1").arg(m_offset));
  PageRef a = server.GetPage(childOffset, key);
  if (a->GetCount() != n - 1 || a.get() == this) damaged(QStringLiteral("page %1 holds too few items").arg(childOffset));
  const size_t itemSize = static_cast<size_t>(m_itemSize);

  if (s < count - 1) {
    // The neighbour is the right sibling; item s + 1 separates them.
    uint8_t* sep = GetItem(s + 1);
    PageRef b = server.GetPage(RightChild(sep), key);
    const int32_t mb = b->GetCount();
    if (mb < n || b.get() == a.get() || b.get() == this) damaged(QStringLiteral("page %1 holds too few items").arg(b->GetOffset()));
    // Number of items to take so that both pages end up about equal. With n = 4 and a neighbour of
    // 7, k is 2 and both hold 5 afterwards; with a neighbour of 4, k is 0 and the merge fills one
    // page with 3 + 1 + 4 = 8 items, exactly its capacity.
    const int32_t k = (mb - n + 1) / 2;
    uint8_t* down = a->GetItem(n - 1);
    std::memcpy(down, sep, itemSize);
    // The separator comes down between the two pages' items, so the subtree to its right is now
    // the neighbour's leftmost one.
    SetRightChild(down, b->GetLeftChild());
    a->SetCount(n);
    a->SetDirty(true);
    if (k > 0) {
      a->Append(b->GetItem(0), k - 1);
      uint8_t* up = b->GetItem(k - 1);
      // The item going up leaves its right subtree behind as the neighbour's new left child; in
      // the parent its right child has to be the neighbour itself.
      b->SetLeftChild(RightChild(up));
      std::memcpy(sep, up, itemSize);
      SetRightChild(sep, b->GetOffset());
      std::memmove(b->GetItem(0), b->GetItem(k), static_cast<size_t>(mb - k) * itemSize);
      b->SetCount(mb - k);
      b->SetDirty(true);
      m_dirty = true;
    } else {
      a->Append(b->GetItem(0), mb);
      server.FreePage(b->GetOffset());
      b->MarkFreed();
      // Removes the separator together with the link to the freed page. Its contents were copied
      // into the child above, so nothing is lost.
      DeleteAt(s + 1);
    }
  } else {
    // The neighbour is the left sibling; item s separates them.
    uint8_t* sep = GetItem(s);
    // The left neighbour hangs on the item before the separator, or is the parent's left child if
    // the separator is the first item.
    const int32_t bOffset = s == 0 ? GetLeftChild() : RightChild(GetItem(s - 1));
    PageRef b = server.GetPage(bOffset, key);
    const int32_t mb = b->GetCount();
    if (mb < n || b.get() == a.get() || b.get() == this) damaged(QStringLiteral("page %1 holds too few items").arg(bOffset));
    const int32_t k = (mb - n + 1) / 2;
    if (k > 0) {
      // Makes room for k items in front: the k - 1 last items of the neighbour and, behind them,
      // the old separator.
      std::memmove(a->GetItem(k), a->GetItem(0), static_cast<size_t>(n - 1) * itemSize);
      uint8_t* down = a->GetItem(k - 1);
      std::memcpy(down, sep, itemSize);
      SetRightChild(down, a->GetLeftChild());
      std::memcpy(a->GetItem(0), b->GetItem(mb - k + 1), static_cast<size_t>(k - 1) * itemSize);
      uint8_t* up = b->GetItem(mb - k);
      // The neighbour's item mb - k moves up, and the subtree right of it becomes the leftmost one
      // of this child.
      a->SetLeftChild(RightChild(up));
      std::memcpy(sep, up, itemSize);
      SetRightChild(sep, a->GetOffset());
      b->SetCount(mb - k);
      b->SetDirty(true);
      a->SetCount(n + k - 1);
      a->SetDirty(true);
      m_dirty = true;
    } else {
      // Here the left neighbour survives the merge and the child is freed, because the separator
      // being deleted is the item that points to the child.
      uint8_t* down = b->GetItem(mb);
      std::memcpy(down, sep, itemSize);
      SetRightChild(down, a->GetLeftChild());
      b->SetCount(mb + 1);
      b->Append(a->GetItem(0), n - 1);
      DeleteAt(s);
      server.FreePage(a->GetOffset());
      a->MarkFreed();
    }
  }
  // Tells the caller whether this page now needs the same repair one level up. It looks at the
  // count alone, so a root with fewer than n items reports true even if items were only moved.
  underflow = GetCount() < n;
}

// ---------------------------------------------------------------------------------
// TBTreeStream

TBTreeStream::TBTreeStream(std::unique_ptr<StoreFile> file, int32_t pageSize) : m_file(std::move(file)) {
  // The argument matters only for a file that is created or emptied here; a file accepted as clean
  // keeps the page size in its header.
  if (pageSize < 256 || pageSize > (1 << 20) || pageSize % 4 != 0)
    throw EBTreeError(QStringLiteral("Invalid key file page size %1").arg(pageSize));
  m_fileSize = m_file->size();
  if (m_fileSize == 0) {
    m_header.pageSize = pageSize;
    Create();
    return;
  }
  uint8_t raw[kHeaderSize];
  const size_t got = m_file->readAt(0, raw, kHeaderSize);
  // A file with other contents raises before anything is written, so a foreign file keeps its
  // bytes.
  if (got < kHeaderSizeAt + sizeof(int32_t) || std::memcmp(raw, kSignature, kSignatureSize) != 0) notABTree();
  if (getI32(raw + kHeaderSizeAt) != kHeaderSize || got < static_cast<size_t>(kHeaderSize)) notABTree();
  m_header = Header::decode(raw);
  if (m_header.clean == 1) {  // any other value is no promise of a clean close
    m_damage = Validate();
    if (m_damage.isEmpty()) {
      // Dirty on disk from now until Close(). The flag must be durable before any
      // page can be written over the clean state, and before anything the keys are
      // derived from changes: it is synced then (MarkDirtyOnDisk), so that opening to
      // read costs no sync. Until that sync a crash leaves the clean file it was.
      m_clean = true;
      WriteHeader(false);
      m_markedDirty = false;
      return;
    }
  }
  // Not closed cleanly or not valid: the contents are given up and the file starts again empty.
  // m_damage keeps the reason if validation found one.
  m_header = Header();
  m_header.pageSize = pageSize;
  Create();
}

TBTreeStream::~TBTreeStream() {
  // Without Close() the file stays marked dirty on disk; nothing is written.
  for (auto& [offset, page] : m_loaded) {
    // A page that a caller still holds outlives the stream. Without a server its last Release()
    // cannot call back into the destroyed object.
    page->m_server = nullptr;
    page->m_loaded = false;
    page->m_idle = false;
    page->Release();
  }
}

std::shared_ptr<TBTreeStream> TBTreeStream::Open(Env* env, const QString& path, int32_t pageSize) {
  return std::make_shared<TBTreeStream>(env->openFile(path, Env::Create | Env::Exclusive), pageSize);
}

// Also clears what a failed Validate() may have left behind, such as a partly filled free set or
// info map. Only the page size survives the reset.
void TBTreeStream::Create() {
  const int32_t pageSize = m_header.pageSize;
  m_header = Header();
  m_header.pageSize = pageSize;
  m_infoMap.clear();
  m_freeSet.clear();
  m_clean = false;
  m_nextPagePosition = 0;
  WriteHeader(false);
  m_file->truncate(kHeaderSize);
  m_fileSize = kHeaderSize;
  Sync();
}

// Checks a header that claims the file is clean against the file: the empty string
// when it holds together, else what is wrong. Reads the info map and walks the free
// chain.
QString TBTreeStream::Validate() {
  const Header& h = m_header;
  const int32_t ps = h.pageSize;
  if (ps < 256 || ps > (1 << 20) || ps % 4 != 0) return QStringLiteral("page size %1").arg(ps);
  const int32_t maxMap = (ps - kHeaderSize) / 4;
  if (h.mapCount < 0 || h.mapCount > maxMap) return QStringLiteral("info map count %1").arg(h.mapCount);
  // Room for the info stream: the first page and the mapped pages, less the header and the map.
  const int64_t infoCapacity = int64_t(h.mapCount + 1) * ps - kHeaderSize - kMapEntrySize * int64_t(h.mapCount);
  if (h.infoSize < 0 || h.infoSize > infoCapacity) return QStringLiteral("info size %1").arg(h.infoSize);
  if (h.pagesInUse < 0 || h.freePages < 0) return QStringLiteral("page counts %1, %2").arg(h.pagesInUse).arg(h.freePages);
  const int64_t pages = int64_t(h.pagesInUse) + h.freePages;
  // Rounded up, since the last piece of the info stream is written at its own length and the file
  // may end inside a page.
  const int64_t filePages = (m_fileSize + ps - 1) / ps;
  // The first page, which holds the header, is not counted in the header's figures. With 512-byte
  // pages, 3 in use and 1 free need 5 pages, a file of 2049 to 2560 bytes.
  if (pages == 0 ? m_fileSize > ps : filePages != pages + 1)
    return QStringLiteral("%1 pages in use and %2 free in a file of %3 bytes").arg(h.pagesInUse).arg(h.freePages).arg(m_fileSize);
  const int64_t limit = filePages * ps;
  auto isPage = [&](int32_t offset) { return offset >= ps && offset % ps == 0 && offset < limit; };

  // The free chain: exactly freePages distinct pages, each marked free.
  int32_t cur = h.freeHead;
  for (int32_t i = 0; i < h.freePages; ++i) {
    // The set built up here catches a chain that loops back, and later tells CheckPageOffset()
    // which pages are free.
    if (!isPage(cur) || m_freeSet.count(cur)) return QStringLiteral("free chain entry %1").arg(cur);
    uint8_t raw[kFreeMarkSize];
    if (m_file->readAt(cur, raw, kFreeMarkSize) != size_t(kFreeMarkSize) || std::memcmp(raw, kFreeSignature, kSignatureSize) != 0)
      return QStringLiteral("free page %1 has no free mark").arg(cur);
    m_freeSet.insert(cur);
    cur = getI32(raw + kFreeNextAt);
  }
  if (cur != -1) return QStringLiteral("free chain longer than %1 pages").arg(h.freePages);

  // The info map and the pieces of the info stream.
  if (h.mapCount > 0) {
    std::vector<uint8_t> raw(static_cast<size_t>(kMapEntrySize * h.mapCount));
    if (m_file->readAt(kHeaderSize, raw.data(), raw.size()) != raw.size()) return QStringLiteral("info map cut short");
    std::unordered_set<int32_t> seen;
    for (int32_t i = 0; i < h.mapCount; ++i) {
      const int32_t offset = getI32(raw.data() + kMapEntrySize * i);
      // A mapped page must be neither free nor listed twice, otherwise two uses would overwrite
      // each other.
      if (!isPage(offset) || m_freeSet.count(offset) || !seen.insert(offset).second)
        return QStringLiteral("info map entry %1").arg(offset);
      m_infoMap.push_back(offset);
    }
  }
  int64_t rest = h.infoSize;
  const int64_t firstAt = kHeaderSize + kMapEntrySize * int64_t(h.mapCount);
  int64_t piece = std::min<int64_t>(rest, ps - firstAt);
  if (firstAt + piece > m_fileSize) return QStringLiteral("info stream cut short");
  rest -= piece;
  for (size_t i = 0; rest > 0 && i < m_infoMap.size(); ++i) {
    piece = std::min<int64_t>(rest, ps);
    if (m_infoMap[i] + piece > m_fileSize) return QStringLiteral("info stream cut short");
    rest -= piece;
  }
  if (rest > 0) return QStringLiteral("info stream longer than its map");
  return {};
}

// Only the first finding is kept. With m_clean off, Close() leaves the file marked dirty, so the
// next open empties it.
void TBTreeStream::NoteDamage(const QString& what) {
  m_clean = false;
  if (m_damage.isEmpty()) m_damage = what;
}

void TBTreeStream::CheckUsable() const {
  if (m_closed) throw EBTreeError(QStringLiteral("The key file is closed"));
  if (!m_failure.isEmpty())
    throw EBTreeError(QStringLiteral("The key file cannot be used after a failed write: %1").arg(m_failure));
}

// The flag is set only after the sync has succeeded. Every write through WriteAt() passes here,
// but only the first one after a clean open pays for the sync.
void TBTreeStream::MarkDirtyOnDisk() {
  if (m_markedDirty) return;
  CheckUsable();
  Sync();
  m_markedDirty = true;
}

void TBTreeStream::WriteAt(int64_t offset, const void* data, size_t n) {
  // The first write over a file that is clean on disk: the header that says dirty,
  // written at the open, is durable before any byte of the clean state changes.
  MarkDirtyOnDisk();
  try {
    m_file->writeAt(offset, data, n);
  } catch (const Exception& e) {
    // Remembered so that CheckUsable() refuses later operations: after a failed write, memory and
    // file may no longer agree.
    m_failure = e.message();
    throw;
  }
  m_fileSize = std::max<int64_t>(m_fileSize, offset + static_cast<int64_t>(n));
}

void TBTreeStream::Sync() {
  try {
    m_file->sync();
  } catch (const Exception& e) {
    m_failure = e.message();
    throw;
  }
}

// Writes the header and the info map in one piece. The clean flag is set in a copy, and the map
// count is taken from m_infoMap, so the two cannot drift apart.
void TBTreeStream::WriteHeader(bool cleanOnDisk) {
  std::vector<uint8_t> raw(static_cast<size_t>(kHeaderSize + kMapEntrySize * m_infoMap.size()));
  m_header.mapCount = static_cast<int32_t>(m_infoMap.size());
  Header h = m_header;
  h.clean = cleanOnDisk ? 1 : 0;
  h.encode(raw.data());
  for (size_t i = 0; i < m_infoMap.size(); ++i) putI32(raw.data() + kHeaderSize + kMapEntrySize * i, m_infoMap[i]);
  WriteAt(0, raw.data(), raw.size());
  m_headerChanged = false;
}

// Includes pages that were allocated but not yet written. With 512-byte pages, a file of 1024
// bytes and one new page at 1024, the limit is 1536.
int64_t TBTreeStream::PageLimit() const {
  return std::max(roundUp(m_fileSize, m_header.pageSize), m_nextPagePosition);
}

// A page in use lies on a page boundary behind the first page and within the limit, and is neither
// free nor part of the info stream.
void TBTreeStream::CheckPageOffset(int32_t offset, const char* what) const {
  const int32_t ps = m_header.pageSize;
  bool ok = offset >= ps && offset % ps == 0 && offset < PageLimit() && !m_freeSet.count(offset);
  if (ok && !m_infoMap.empty()) ok = std::find(m_infoMap.begin(), m_infoMap.end(), offset) == m_infoMap.end();
  if (!ok) damaged(QStringLiteral("%1 %2 is not a page in use").arg(QLatin1String(what)).arg(offset));
}

// A left child of -1 makes the page a leaf, and then no item may have a child; otherwise every
// child offset must be a page in use. Key order is not checked.
void TBTreeStream::CheckPageBytes(const TPage& page) const {
  const int32_t count = page.GetCount();
  if (count > page.GetCapacity())
    damaged(QStringLiteral("page %1 holds %2 items, more than %3").arg(page.GetOffset()).arg(count).arg(page.GetCapacity()));
  const int32_t left = page.GetLeftChild();
  if (left == -1) {
    for (int32_t i = 0; i < count; ++i)
      if (TPage::RightChild(page.GetItem(i)) != -1) damaged(QStringLiteral("leaf page %1 has a child").arg(page.GetOffset()));
  } else {
    CheckPageOffset(left, "child");
    for (int32_t i = 0; i < count; ++i) CheckPageOffset(TPage::RightChild(page.GetItem(i)), "child");
  }
}

PageRef TBTreeStream::GetPage(int32_t offset, const IKey& key) {
  CheckUsable();
  const int32_t keySize = key.GetSize();
  TPage* page = m_lastFound && m_lastFound->GetOffset() == offset ? m_lastFound : nullptr;
  if (!page) {
    auto it = m_loaded.find(offset);
    if (it != m_loaded.end()) page = m_lastFound = it->second;
  }
  if (page) {
    // The item size depends on the key, so a page loaded for a key of another size would be read
    // at the wrong item positions.
    if (page->GetKeySize() != keySize) damaged(QStringLiteral("page %1 is shared by two keys").arg(offset));
    // A page in use must leave the idle list, or Evict() could drop it while the caller works on
    // it.
    if (page->m_idle) IdleRemove(page);
    return PageRef(page);
  }
  CheckPageOffset(offset, "page");
  if (halfCapacity(m_header.pageSize, keySize) < 1)
    throw EBTreeError(QStringLiteral("A key of %1 bytes does not fit a page").arg(keySize));
  // Owned by the unique_ptr until the checks have passed, so a damaged page never reaches the
  // cache. The buffer needs no zeroing because a short read is refused.
  std::unique_ptr<TPage> read(new TPage(this, m_header.pageSize, offset, keySize, false));
  size_t got;
  try {
    got = m_file->readAt(offset, read->GetBuffer(), static_cast<size_t>(m_header.pageSize));
  } catch (const Exception& e) {
    throw EKeyFileDamaged(e.message());
  }
  if (got != static_cast<size_t>(m_header.pageSize)) damaged(QStringLiteral("page %1 lies past the end of the file").arg(offset));
  CheckPageBytes(*read);
  TPage* p = read.release();
  p->m_loaded = true;
  // The cache's own reference, which keeps the page alive between uses; the returned PageRef holds
  // another.
  p->AddRef();
  m_loaded.emplace(offset, p);
  return PageRef(p);
}

PageRef TBTreeStream::NewPage(const IKey& key) {
  CheckUsable();
  const int32_t keySize = key.GetSize();
  if (halfCapacity(m_header.pageSize, keySize) < 1)
    throw EBTreeError(QStringLiteral("A key of %1 bytes does not fit a page").arg(keySize));
  const int32_t offset = AllocateOffset();
  auto* p = new TPage(this, m_header.pageSize, offset, keySize);
  p->SetLeftChild(-1);
  p->m_loaded = true;
  p->AddRef();
  auto old = m_loaded.find(offset);
  // The old entry has to go first, since emplace would keep it and leave the new page out of the
  // table.
  if (old != m_loaded.end()) Unload(old->second);  // a stale copy of a reused page
  m_loaded.emplace(offset, p);
  return PageRef(p);
}

// Takes the head of the free chain, or else extends the file. The free mark is read back and
// checked before any state changes, so a damaged chain raises with the counters untouched.
int32_t TBTreeStream::AllocateOffset() {
  const int32_t ps = m_header.pageSize;
  int32_t result;
  if (m_header.freeHead != -1) {
    result = m_header.freeHead;
    if (!m_freeSet.count(result)) damaged(QStringLiteral("free chain entry %1").arg(result));
    uint8_t raw[kFreeMarkSize];
    if (m_file->readAt(result, raw, kFreeMarkSize) != size_t(kFreeMarkSize)) damaged(QStringLiteral("free page %1 lies past the end").arg(result));
    // The message the file's own signature check gives.
    if (std::memcmp(raw, kFreeSignature, kSignatureSize) != 0) throw EKeyFileDamaged(QStringLiteral("Stream does not contain a valid BTree"));
    const int32_t next = getI32(raw + kFreeNextAt);
    // The chain must end exactly at the last counted free page; before that, the next offset has
    // to be a known free page.
    if (next == -1 ? m_header.freePages != 1 : (m_header.freePages <= 1 || !m_freeSet.count(next)))
      damaged(QStringLiteral("free chain entry %1").arg(next));
    m_freeSet.erase(result);
    m_header.freeHead = next;
    --m_header.freePages;
  } else {
    // The file only grows when a page is written, so m_nextPagePosition keeps two allocations in a
    // row apart. With 512-byte pages and a file of 1300 bytes the new page lies at 1536 and the
    // next at 2048.
    int64_t pos = std::max(m_nextPagePosition, m_fileSize);
    pos = pos < ps ? ps : roundUp(pos, ps);
    if (pos > std::numeric_limits<int32_t>::max() - int64_t(ps))
      throw EBTreeError(QStringLiteral("The key file is full"));
    result = static_cast<int32_t>(pos);
    m_nextPagePosition = pos + ps;
  }
  ++m_header.pagesInUse;
  m_headerChanged = true;
  return result;
}

// Puts the page at the head of the free chain. The mark goes to disk at once because
// AllocateOffset() reads the next link from there.
void TBTreeStream::FreePage(int32_t offset) {
  CheckUsable();
  CheckPageOffset(offset, "freed page");
  const int32_t ps = m_header.pageSize;
  if (offset >= m_fileSize) {
    // Never written: make the file cover the whole page first.
    const uint8_t pad[4] = {0, 0, 0, 0};
    // Writing the last four bytes stretches the file to the page's end: with 512-byte pages,
    // offset 1024 gives a file of 1536 bytes.
    WriteAt(int64_t(offset) + ps - 4, pad, 4);
  }
  uint8_t mark[kFreeMarkSize];
  std::memcpy(mark, kFreeSignature, kSignatureSize);
  putI32(mark + kFreeNextAt, m_header.freeHead);
  WriteAt(offset, mark, kFreeMarkSize);
  --m_header.pagesInUse;
  m_header.freeHead = offset;
  ++m_header.freePages;
  m_freeSet.insert(offset);
  m_headerChanged = true;
  auto it = m_loaded.find(offset);
  if (it != m_loaded.end()) {
    it->second->MarkFreed();
    Unload(it->second);
  }
}

void TBTreeStream::WritePage(TPage& page) {
  CheckUsable();
  if (page.GetOffset() == -1) page.SetOffset(AllocateOffset());
  WriteAt(page.GetOffset(), page.GetBuffer(), static_cast<size_t>(m_header.pageSize));
  // Reached only if the write succeeded; a page whose write failed stays dirty.
  page.SetDirty(false);
}

// Drops the page from the cache without writing it, so callers must have saved changes they want
// to keep. m_loaded is cleared before Release(), which would otherwise report the page idle again,
// and Release() comes last as it may delete the page.
void TBTreeStream::Unload(TPage* page) {
  if (page == m_lastFound) m_lastFound = nullptr;
  m_loaded.erase(page->GetOffset());
  page->m_loaded = false;
  if (page->m_idle) IdleRemove(page);
  page->Release();
}

// Called from TPage::Release() once only the cache holds the page. If eviction fails, the page
// still joins the idle list, which may then exceed its limit.
void TBTreeStream::PageReleased(TPage* page) noexcept {
  if (page->IsFreed()) {
    Unload(page);
    return;
  }
  if (m_idleCount >= m_idleLimit && !m_evicting && m_failure.isEmpty()) {
    try {
      Evict();
    } catch (...) {
      // The write failure is kept in m_failure; the next operation reports it.
    }
  }
  IdlePushFront(page);
}

void TBTreeStream::IdleRemove(TPage* page) {
  (page->m_idlePrev ? page->m_idlePrev->m_idleNext : m_idleHead) = page->m_idleNext;
  (page->m_idleNext ? page->m_idleNext->m_idlePrev : m_idleTail) = page->m_idlePrev;
  page->m_idlePrev = page->m_idleNext = nullptr;
  page->m_idle = false;
  --m_idleCount;
}

// The most recently released page stands at the head, so the tail is the one unused for longest.
void TBTreeStream::IdlePushFront(TPage* page) {
  page->m_idlePrev = nullptr;
  page->m_idleNext = m_idleHead;
  (m_idleHead ? m_idleHead->m_idlePrev : m_idleTail) = page;
  m_idleHead = page;
  page->m_idle = true;
  ++m_idleCount;
}

// The limit is at least one page. Eviction works in batches, so the list can end up shorter than
// the new limit.
void TBTreeStream::SetIdleLimit(int pages) {
  m_idleLimit = std::max(1, pages);
  while (m_idleCount > m_idleLimit && m_idleTail) {
    CheckUsable();
    Evict();
  }
}

// Writes and drops up to kEvictionBatch pages from the tail. If a write throws, that page stays in
// the list, still dirty, and the Reset object clears the flag on the way out.
void TBTreeStream::Evict() {
  m_evicting = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m_evicting};
  for (int i = 0; i < kEvictionBatch && m_idleTail; ++i) {
    TPage* page = m_idleTail;
    if (page->IsDirty()) WritePage(*page);
    Unload(page);
  }
}

void TBTreeStream::Flush() {
  CheckUsable();
  if (m_headerChanged) WriteHeader(false);
  std::vector<TPage*> pages;
  pages.reserve(m_loaded.size());
  // Unload() erases from m_loaded, so the work is done on a copy of the pointers, which also
  // allows writing in file order. Nothing is synced here.
  for (auto& [offset, page] : m_loaded) pages.push_back(page);
  std::sort(pages.begin(), pages.end(), [](TPage* a, TPage* b) { return a->GetOffset() < b->GetOffset(); });
  for (TPage* page : pages)
    if (page->IsDirty()) WritePage(*page);
  // A page that a caller still holds stays loaded, so that later changes to it
  // are not lost.
  for (TPage* page : pages)
    if (page->GetRefCount() == 1) Unload(page);
}

QByteArray TBTreeStream::ReadInfo() {
  CheckUsable();
  QByteArray info;
  const int64_t size = m_header.infoSize;
  if (size <= 0) return info;
  info.resize(static_cast<qsizetype>(size));
  const int32_t ps = m_header.pageSize;
  // The first piece follows the header and the map, so its place depends on the number of map
  // entries; every other piece starts at the beginning of its mapped page.
  const int64_t firstAt = kHeaderSize + kMapEntrySize * int64_t(m_infoMap.size());
  int64_t done = std::min<int64_t>(size, ps - firstAt);
  if (m_file->readAt(firstAt, info.data(), static_cast<size_t>(done)) != static_cast<size_t>(done))
    damaged(QStringLiteral("info stream cut short"));
  for (size_t i = 0; done < size; ++i) {
    if (i >= m_infoMap.size()) damaged(QStringLiteral("info stream longer than its map"));
    const int64_t piece = std::min<int64_t>(size - done, ps);
    if (m_file->readAt(m_infoMap[i], info.data() + done, static_cast<size_t>(piece)) != static_cast<size_t>(piece))
      damaged(QStringLiteral("info stream cut short"));
    done += piece;
  }
  return info;
}

// Stores the info stream, adding mapped pages as needed. The map never shrinks here: a shorter
// stream keeps its pages for later growth.
void TBTreeStream::WriteInfo(const QByteArray& info) {
  CheckUsable();
  if (!m_markedDirty && info.size() == m_header.infoSize) {
    // The same info again over a file unchanged since its clean open: nothing to write.
    try {
      if (ReadInfo() == info) return;
    } catch (const EBTreeError&) {
      // Written below.
    }
  }
  const int32_t ps = m_header.pageSize;
  const int64_t size = info.size();
  const int32_t needed = mapPagesFor(ps, size);
  // The whole map must fit the first page. This is tested before any page is allocated, so a
  // refusal changes nothing.
  if (kHeaderSize + kMapEntrySize * int64_t(needed) > ps) throw EBTreeError(QStringLiteral("Insufficient space for info map"));
  while (static_cast<int32_t>(m_infoMap.size()) < needed) m_infoMap.push_back(AllocateOffset());
  m_header.infoSize = static_cast<int32_t>(size);
  // Written before the data because a longer map moves the place where the first piece begins.
  WriteHeader(false);
  const int64_t firstAt = kHeaderSize + kMapEntrySize * int64_t(m_infoMap.size());
  int64_t done = std::min<int64_t>(size, ps - firstAt);
  if (done > 0) WriteAt(firstAt, info.constData(), static_cast<size_t>(done));
  for (size_t i = 0; done < size; ++i) {
    const int64_t piece = std::min<int64_t>(size - done, ps);
    WriteAt(m_infoMap[i], info.constData() + done, static_cast<size_t>(piece));
    done += piece;
  }
}

void TBTreeStream::Close() {
  CheckUsable();
  Flush();
  // Flush() comes first, because writing a dirty page there sets m_markedDirty and rules out this
  // short cut.
  if (!m_markedDirty && !m_headerChanged && m_clean) {
    // Nothing was written since the clean open: the pages on disk are the clean ones,
    // whatever became of the dirty flag written at the open; the clean flag goes back.
    m_markedDirty = true;
  } else {
    WriteHeader(false);
    // All pages and the dirty header must be durable before the clean flag is written, or a crash
    // could leave a file that claims to be clean with pages missing.
    Sync();
  }
  if (m_clean) {
    uint8_t raw[kHeaderSize];
    Header h = m_header;
    h.clean = 1;
    h.encode(raw);
    // The header alone is enough, as the info map behind it is already on disk.
    WriteAt(0, raw, kHeaderSize);
    Sync();
  }
  m_closed = true;
  m_file.reset();
}
