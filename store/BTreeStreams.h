#pragma once
// The key file's page server (TBTreeStream) and one B-tree page in memory (TPage).
// The byte layout is written down in store/FORMAT.md.

#include "store/BTreeIntf.h"

#include "platform/Coding.h"
#include "platform/Env.h"

#include <QByteArray>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace keyfile {

constexpr int32_t kHeaderSize = 52;
constexpr int32_t kPageSize = 4096;
// Header fields (FORMAT.md, "Key file"): the signature, then int32 fields, clean a byte.
constexpr int kSignatureSize = 16;
constexpr int kHeaderSizeAt = 16;
constexpr int kPageSizeAt = 20;
constexpr int kCleanAt = 24;
constexpr int kReservedAt = 28;
constexpr int kFreeHeadAt = 32;
constexpr int kInfoSizeAt = 36;
constexpr int kMapCountAt = 40;
constexpr int kPagesInUseAt = 44;
constexpr int kFreePagesAt = 48;
// The info map after the header: one int32 page offset per entry.
constexpr int kMapEntrySize = 4;
// A free page: kFreeSignature, then the offset of the next free page.
constexpr int kFreeNextAt = 16;
constexpr int kFreeMarkSize = 20;
// A page: int32 left child, uint16 count, then the items.
constexpr int32_t kPageHeaderSize = 6;
constexpr int kPageCountAt = 4;
// An item: int32 right child, int32 data reference, then the key.
constexpr int32_t kItemHeaderSize = 8;
constexpr int kItemDataRefAt = 4;
constexpr int kIdleLimit = 64;
constexpr int kEvictionBatch = 16;
// No tree in a key file below 2 GiB is deeper than this; a deeper walk means the
// children form a loop.
constexpr int kMaxDepth = 40;

extern const uint8_t kSignature[kSignatureSize];      // {4A17D4A0-3742-11D1-AF31-444553540000}
extern const uint8_t kFreeSignature[kSignatureSize];  // {4A17D4A5-3742-11D1-AF31-444553540000}

inline int32_t getI32(const uint8_t* p) { return Coding::DecodeFixed<int32_t>(p); }
inline void putI32(uint8_t* p, int32_t value) { Coding::EncodeFixed(p, value); }
inline uint16_t getU16(const uint8_t* p) { return Coding::DecodeFixed<uint16_t>(p); }
inline void putU16(uint8_t* p, uint16_t v) { Coding::EncodeFixed(p, v); }

// The 52-byte header, decoded.
struct Header {
  int32_t headerSize = kHeaderSize;
  int32_t pageSize = kPageSize;
  uint8_t clean = 0;
  int32_t reserved = 100;
  int32_t freeHead = -1;
  int32_t infoSize = 0;
  int32_t mapCount = 0;
  int32_t pagesInUse = 0;
  int32_t freePages = 0;

  void encode(uint8_t* out) const;  // 52 bytes, the signature included
  static Header decode(const uint8_t* in);
};

// Half the capacity of a page: a page holds at most 2n items, and every page but
// the root at least n.
inline int32_t halfCapacity(int32_t pageSize, int32_t keySize) {
  return ((pageSize - kPageHeaderSize) / (keySize + kItemHeaderSize)) / 2;
}

// The number of info-map pages that an info stream of s bytes needs.
int32_t mapPagesFor(int32_t pageSize, int64_t infoSize);

}  // namespace keyfile

class TBTreeStream;

// One B-tree page in memory: the page's bytes and the item operations of the tree.
// Pages are counted by PageRef; the server's loaded list holds one reference, and a
// page whose only remaining reference is the list's goes on the idle list.
class TPage {
public:
  // The buffer starts zeroed, or unset for a page whose bytes are read next.
  TPage(TBTreeStream* server, int32_t pageSize, int32_t offset, int32_t keySize, bool zeroed = true);
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  uint8_t* GetBuffer() { return m_buffer.get(); }
  const uint8_t* GetBuffer() const { return m_buffer.get(); }
  int32_t GetOffset() const { return m_offset; }
  void SetOffset(int32_t offset);
  int32_t GetLeftChild() const { return keyfile::getI32(m_buffer.get()); }
  void SetLeftChild(int32_t offset);
  bool IsDirty() const { return m_dirty; }
  void SetDirty(bool dirty) { m_dirty = dirty; }
  int GetRefCount() const { return m_refs; }
  int32_t GetHalfCapacity() const { return m_half; }
  int32_t GetCapacity() const { return m_capacity; }
  int32_t GetItemSize() const { return m_itemSize; }
  int32_t GetKeySize() const { return m_itemSize - keyfile::kItemHeaderSize; }
  int32_t GetCount() const { return keyfile::getU16(m_buffer.get() + keyfile::kPageCountAt); }
  void SetCount(int32_t count);
  bool IsLeaf() const { return GetLeftChild() == -1; }
  bool IsFreed() const { return m_freed; }
  void MarkFreed();

  // The address of item i; i = count addresses the first free slot.
  uint8_t* GetItem(int32_t i) { return m_buffer.get() + keyfile::kPageHeaderSize + i * m_itemSize; }
  const uint8_t* GetItem(int32_t i) const {
    return m_buffer.get() + keyfile::kPageHeaderSize + i * m_itemSize;
  }
  static int32_t RightChild(const uint8_t* item) { return keyfile::getI32(item); }
  static void SetRightChild(uint8_t* item, int32_t offset) { keyfile::putI32(item, offset); }
  static int32_t DataRef(const uint8_t* item) { return keyfile::getI32(item + keyfile::kItemDataRefAt); }
  static const uint8_t* KeyBytes(const uint8_t* item) { return item + keyfile::kItemHeaderSize; }

  void InsertAt(int32_t index, const uint8_t* keyBytes, int32_t dataRef);
  // Inserts a whole item (right child, reference, key bytes) at the index.
  void InsertItemAt(int32_t index, const uint8_t* item);
  uint8_t* Insert(const IKey& key, const uint8_t* keyBytes, int32_t dataRef);
  void Append(const uint8_t* items, int32_t m);
  void DeleteAt(int32_t index);
  // Binary search by key bytes, then by data reference; dataRef -1 finds the first
  // item whose key is equal or greater and never reports a match. position is where
  // the pair is, or belongs; last is the index compared last.
  bool Search(const IKey& key, const uint8_t* keyBytes, int32_t dataRef, int32_t& last,
              int32_t& position) const;
  // Splits this full page for an item that goes in at index; the item buffer comes
  // back holding the middle item, and the result is the new right page's offset.
  int32_t Split(IPageServer& server, const IKey& key, uint8_t* item, int32_t index);
  // Repairs the child at childOffset, which has just fallen to n - 1 items; s is the
  // index of the item whose right child it is, -1 for the left child.
  void Balance(IPageServer& server, const IKey& key, int32_t childOffset, bool& underflow, int32_t s);

private:
  friend class PageRef;
  friend class TBTreeStream;
  void AddRef() { ++m_refs; }
  void Release();

  TBTreeStream* m_server;
  int32_t m_offset;
  std::unique_ptr<uint8_t[]> m_buffer;
  int32_t m_itemSize;
  int32_t m_half;
  int32_t m_capacity;
  int m_refs = 0;
  bool m_dirty = false;
  bool m_freed = false;
  bool m_idle = false;
  bool m_loaded = false;
  TPage* m_idlePrev = nullptr;  // the idle list, most recently released first
  TPage* m_idleNext = nullptr;
};

// A counted reference to a page.
class PageRef {
public:
  PageRef() = default;
  explicit PageRef(TPage* page) : m_page(page) {
    if (m_page) m_page->AddRef();
  }
  PageRef(const PageRef& other) : PageRef(other.m_page) {}
  PageRef(PageRef&& other) noexcept : m_page(other.m_page) { other.m_page = nullptr; }
  PageRef& operator=(PageRef other) noexcept {
    std::swap(m_page, other.m_page);
    return *this;
  }
  ~PageRef() {
    if (m_page) m_page->Release();
  }
  TPage* operator->() const { return m_page; }
  TPage& operator*() const { return *m_page; }
  TPage* get() const { return m_page; }
  explicit operator bool() const { return m_page != nullptr; }

private:
  TPage* m_page = nullptr;
};

// The page server over one key file: header, allocation, free chain, the idle page
// cache and the info area.
class TBTreeStream final : public IPageServer {
public:
  // Opens the key file, or creates it when the file is empty. A file that was not
  // closed cleanly, or whose header is inconsistent, is created again over its
  // bytes (GetClean() is then false; GetDamage() says what was wrong with a file
  // that claimed to be clean). A file that is not a key file raises EBTreeError and
  // is left as it was.
  TBTreeStream(std::unique_ptr<StoreFile> file, int32_t pageSize = keyfile::kPageSize);
  ~TBTreeStream() override;

  // Opens (creating when missing) a key file exclusively through the file layer.
  static std::shared_ptr<TBTreeStream> Open(Env* env, const QString& path,
                                            int32_t pageSize = keyfile::kPageSize);

  int32_t GetPageSize() const override { return m_header.pageSize; }
  int32_t GetPagesInUse() const override { return m_header.pagesInUse; }
  int32_t GetFreePageCount() const override { return m_header.freePages; }
  PageRef GetPage(int32_t offset, const IKey& key) override;
  void WritePage(TPage& page) override;
  PageRef NewPage(const IKey& key) override;
  void FreePage(int32_t offset) override;
  void Flush() override;
  void BeforeChange() override { MarkDirtyOnDisk(); }

  // The info stream; empty when none has been written.
  QByteArray ReadInfo();
  // Writes the info stream into the first page and the info-map pages, adding map
  // pages as needed; "Insufficient space for info map" when it cannot fit.
  void WriteInfo(const QByteArray& info);

  // True when the file was closed cleanly before this open, or once the owner has
  // rebuilt it and says so, until damage is found in it. Only Close() writes the
  // flag to the file (the open of a clean file writes it dirty, and syncs that only
  // before the first change: see MarkDirtyOnDisk).
  bool GetClean() const { return m_clean; }
  void SetClean(bool clean) { m_clean = clean; }
  // Makes the dirty mark on disk durable, unless it is already: the owner calls it
  // before anything the keys are derived from changes (the data file's first change
  // since the open), so that a crash from then on leaves a key file to rebuild. The
  // first write to the file does it too.
  void MarkDirtyOnDisk();
  // Damage found in the file while it is in use: it is no longer clean, so that the
  // next open discards it and the owner rebuilds it.
  void NoteDamage(const QString& what);
  // Why a file that claimed to be clean was discarded at open, or what damage was
  // found in it since; empty otherwise.
  const QString& GetDamage() const { return m_damage; }

  // Writes every dirty page and the header, syncs, and only then writes the header
  // with the clean flag (when GetClean()) and syncs again. A failure leaves the file
  // marked dirty on disk and raises. The stream cannot be used afterwards.
  void Close();

  // How many released pages the cache keeps before it writes and drops the oldest
  // (kIdleLimit unless raised, as the key rebuild does for its duration). Lowering
  // it writes and drops pages down to the new limit.
  int GetIdleLimit() const { return m_idleLimit; }
  void SetIdleLimit(int pages);

  const keyfile::Header& GetHeader() const { return m_header; }
  const std::vector<int32_t>& GetInfoMap() const { return m_infoMap; }
  StoreFile& GetFile() { return *m_file; }
  int LoadedPageCount() const { return static_cast<int>(m_loaded.size()); }
  int IdlePageCount() const { return m_idleCount; }

private:
  friend class TPage;
  void Create();
  QString Validate();
  void WriteHeader(bool cleanOnDisk);
  void WriteAt(int64_t offset, const void* data, size_t n);
  void Sync();
  void CheckUsable() const;
  int32_t AllocateOffset();
  // The end of the page space: offsets of pages that exist or have been allocated.
  int64_t PageLimit() const;
  void CheckPageOffset(int32_t offset, const char* what) const;
  void CheckPageBytes(const TPage& page) const;
  void PageReleased(TPage* page) noexcept;
  void Evict();
  void Unload(TPage* page);
  void IdleRemove(TPage* page);
  void IdlePushFront(TPage* page);

  std::unique_ptr<StoreFile> m_file;
  keyfile::Header m_header;
  bool m_headerChanged = false;
  bool m_clean = false;
  // The header that says dirty is durable: false from a clean open until the first
  // write or MarkDirtyOnDisk.
  bool m_markedDirty = true;
  std::vector<int32_t> m_infoMap;
  int64_t m_fileSize = 0;
  int64_t m_nextPagePosition = 0;
  std::unordered_map<int32_t, TPage*> m_loaded;
  // The page GetPage found last (walks ask for one page many times over); null when
  // it has left the loaded list.
  TPage* m_lastFound = nullptr;
  // The idle list (linked through the pages), most recently released first.
  TPage* m_idleHead = nullptr;
  TPage* m_idleTail = nullptr;
  int m_idleCount = 0;
  std::unordered_set<int32_t> m_freeSet;
  bool m_evicting = false;
  int m_idleLimit = keyfile::kIdleLimit;
  bool m_closed = false;
  QString m_failure;  // set by a failed write or sync: the file can no longer be trusted
  QString m_damage;
};
