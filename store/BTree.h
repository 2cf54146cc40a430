#pragma once
// One B-tree per key in the one key file (TBTree), and the key bindings table that
// keeps each key's root page and cursor by the key's name (TKeyBindings).
// TKeyBindings is registered for streaming by RegisterStoreClasses().

#include "store/BTreeIntf.h"
#include "store/Classes.h"

#include <QByteArray>
#include <memory>
#include <mutex>
#include <vector>

// The "Duplicate key" failure of an insert. It reports itself as an EBTreeError.
class EDuplicateKey : public EBTreeError {
public:
  using EBTreeError::EBTreeError;
};

// One named entry of the bindings table: a key's type, size and root page, stored;
// and its cursor, in memory only.
class TKeyBinding final : public TCollectionItem, public IKeyBinding {
  ARVALE_CLASS(TKeyBinding, TCollectionItem)
public:
  TKeyBinding() = default;

  TKeyType GetKeyType() const override { return m_keyType; }
  QString GetName() const override { return Name; }
  int32_t GetRootRef() const override { return RootRef; }
  void SetRootRef(int32_t offset) override { RootRef = offset; }
  int32_t GetSizeInBytes() const override { return SizeInBytes; }
  const std::vector<TPathEntry>& GetPath() const override { return m_path; }
  std::vector<TPathEntry>& GetPath() override { return m_path; }
  int GetPathIndex() const override { return static_cast<int>(m_path.size()) - 1; }
  TCursorState GetCursorState() const override { return m_state; }
  void ResetPath(TCursorState state) override {
    m_path.clear();
    m_state = state;
  }
  void PushPath(int32_t page, int32_t index) override {
    m_path.push_back({page, index});
    m_state = csOnEntry;
  }
  void PopPath() override {
    if (!m_path.empty()) m_path.pop_back();
    if (m_path.empty()) m_state = csBeforeFirst;
  }

  // The key type is stored as the binary property "GUID" (16 bytes).
  void DefineProperties(TFiler& filer) override;
  void Assign(const TPersistent* source) override;

  // Stored properties.
  QString Name;
  int32_t RootRef = 0;  // a new binding gets -1 (an empty tree) from FindOrAdd
  int32_t SizeInBytes = 0;

private:
  friend class TKeyBindings;
  TKeyType m_keyType{};
  std::vector<TPathEntry> m_path;
  TCursorState m_state = csBeforeFirst;
};

// The bindings table, stored in the key file's info area as a root component.
class TKeyBindings final : public TComponent, public IKeyBindings {
  ARVALE_CLASS(TKeyBindings, TComponent)
public:
  TKeyBindings();

  int GetCount() const override { return Bindings.Count(); }
  IKeyBinding* GetItem(int index) const override;
  bool IsModified() const override { return m_modified; }
  IKeyBinding* FindOrAdd(const QString& name, const IKey& key) override;

  // The table as the key file's info area holds it; clears the modified flag.
  QByteArray SaveToBytes();
  // Reads a table from the info area; an empty area gives an empty table. Bytes
  // that are not a bindings table raise EBTreeError.
  static std::shared_ptr<TKeyBindings> LoadFromBytes(const QByteArray& bytes);

  // Stored property: the collection of TKeyBinding.
  TCollection Bindings;

private:
  bool m_modified = false;
};

class TBTree final : public IBTree {
public:
  explicit TBTree(std::shared_ptr<IPageServer> server);
  ~TBTree() override;

  int32_t Find(IKey& key, const uint8_t* keyBytes, int32_t dataRef, bool nearest) override;
  int32_t Next(IKey& key) override;
  int32_t Prior(IKey& key) override;
  int32_t First(IKey& key) override;
  int32_t Last(IKey& key) override;
  void Insert(IKey& key, const uint8_t* keyBytes, int32_t dataRef) override;
  void Delete(IKey& key, const uint8_t* keyBytes, int32_t dataRef) override;
  void Replace(IKey& key, const uint8_t* oldKeyBytes, int32_t dataRef, const uint8_t* newKeyBytes) override;
  int32_t GetKeyData(IKey& key, uint8_t* buffer) override;
  void Scan(IKey& key, const TScanVisitor& visit) override;
  bool IsRekeying() const override { return m_rekeying; }
  void Lock() override {
    m_lock.lock();
    ++m_lockDepth;
  }
  void Unlock() override {
    --m_lockDepth;
    m_lock.unlock();
  }
  // For the thread that holds the lock: lets it go however deep it is held (answers
  // the depth), and takes it again to that depth.
  int ReleaseLock() {
    const int depth = m_lockDepth;
    for (int i = 0; i < depth; ++i) Unlock();
    return depth;
  }
  void RetakeLock(int depth) {
    for (int i = 0; i < depth; ++i) Lock();
  }
  // Bulk mode: inserts are gathered per key in runs of 1000 and put into the tree a
  // run at a time; a duplicate entry is skipped with a line to the debug log, any
  // other failure passes on. Keys must stay alive until bulk mode is switched off.
  void SetRekeying(bool on) override;
  // Longer runs for a rebuild: with a budget above 0, a key's run is no longer put
  // into the tree at 1000 entries; once the runs of all keys together hold that many
  // bytes, the longest is. A long sorted run goes through each page of its tree about
  // once, so a small page cache serves it, where runs of 1000 scattered entries
  // would each read and write back most of the tree's pages. 0 (the default) keeps
  // runs of 1000. Set it before bulk mode is switched on; it goes back to 0 when
  // bulk mode ends.
  void SetRekeyBudget(int64_t bytes) { m_rekeyBudget = bytes; }
  int64_t GetRekeyBudget() const { return m_rekeyBudget; }
  // Leaves bulk mode without putting what it gathered into the tree (a rebuild that
  // failed: the key file stays dirty and is rebuilt again).
  void DiscardRekeying() noexcept;

  IPageServer& GetPageServer() const { return *m_server; }
  // A key that goes away while its entries are buffered takes its buffer with it
  // (TKey's destructor calls this); nothing else refers to the key afterwards.
  void DropRekeyBuffer(IKey& key) noexcept;

  static constexpr int kRekeyRun = 1000;

private:
  struct RekeyBuffer;
  // Runs an operation of the tree; damage it finds in the key file is noted on the
  // page server (the file is then no longer clean) before it passes on.
  template <class Op>
  auto Watch(Op&& op) -> decltype(op());
  int32_t NextLocked(IKey& key);
  bool InsertInto(int32_t offset, IKey& key, uint8_t* item, int depth);
  bool DeleteFrom(int32_t offset, IKey& key, const uint8_t* keyBytes, int32_t dataRef, int depth);
  bool DeletePredecessor(int32_t offset, IKey& key, uint8_t* target, int depth);
  void InsertEntry(IKey& key, const uint8_t* keyBytes, int32_t dataRef);
  void FlushRekeyBuffer(IKey& key);
  // The key whose run holds the most bytes (with a budget, the one flushed first).
  IKey* LongestRekeyRun() const;
  static void SortRekeyRun(IKey& key, RekeyBuffer& buffer);

  std::shared_ptr<IPageServer> m_server;
  bool m_rekeying = false;
  int64_t m_rekeyBudget = 0;
  int64_t m_rekeyBytes = 0;  // in the runs of all keys
  std::vector<IKey*> m_rekeyKeys;
  std::vector<std::unique_ptr<RekeyBuffer>> m_rekeyBuffers;
  std::recursive_mutex m_lock;
  int m_lockDepth = 0;  // how deep Lock() holds m_lock (changed by its holder only)
};
