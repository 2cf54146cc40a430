#pragma once
// One B-tree per key in the one key file (TBTree), and the key bindings table that
// keeps each key's root page and cursor by the key's name (TKeyBindings).

#include "store/BTreeIntf.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The "Duplicate key" failure of an insert. It reports itself as an EBTreeError.
class EDuplicateKey : public EBTreeError {
public:
  using EBTreeError::EBTreeError;
};

class TKeyBinding final : public IKeyBinding {
public:
  TKeyBinding() = default;
  TKeyBinding(const QString& name, const TKeyType& keyType, int32_t size, int32_t rootRef = -1)
      : m_name(name), m_keyType(keyType), m_sizeInBytes(size), m_rootRef(rootRef) {}

  TKeyType GetKeyType() const override { return m_keyType; }
  QString GetName() const override { return m_name; }
  int32_t GetRootRef() const override { return m_rootRef; }
  void SetRootRef(int32_t offset) override { m_rootRef = offset; }
  int32_t GetSizeInBytes() const override { return m_sizeInBytes; }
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

private:
  friend class TKeyBindings;
  QString m_name;
  TKeyType m_keyType{};
  int32_t m_sizeInBytes = 0;
  int32_t m_rootRef = -1;
  std::vector<TPathEntry> m_path;
  TCursorState m_state = csBeforeFirst;
};

class TKeyBindings final : public IKeyBindings {
public:
  TKeyBindings() = default;

  int GetCount() const override { return static_cast<int>(m_bindings.size()); }
  IKeyBinding* GetItem(int index) const override;
  bool IsModified() const override { return m_modified; }
  IKeyBinding* FindOrAdd(const QString& name, const IKey& key) override;

  // The table as the key file's info area holds it; clears the modified flag.
  QByteArray SaveToBytes();
  // Reads a table from the info area; an empty area gives an empty table. Bytes
  // that are not a bindings table raise EBTreeError.
  static std::shared_ptr<TKeyBindings> LoadFromBytes(const QByteArray& bytes);

private:
  std::vector<std::unique_ptr<TKeyBinding>> m_bindings;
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
  bool IsRekeying() const override { return m_rekeying; }
  void Lock() override { m_lock.lock(); }
  void Unlock() override { m_lock.unlock(); }
  // Bulk mode: inserts are gathered per key in runs of 1000 and put into the tree a
  // run at a time. Keys must stay alive until bulk mode is switched off.
  void SetRekeying(bool on) override;
  // Leaves bulk mode without putting what it gathered into the tree (a rebuild that
  // failed: the key file stays dirty and is rebuilt again).
  void DiscardRekeying() noexcept;

  IPageServer& GetPageServer() const { return *m_server; }

  // Where the lines about entries skipped while rekeying go.
  using TLogSink = std::function<void(const QString&)>;
  static void SetLogSink(TLogSink sink);

  static constexpr int kRekeyRun = 1000;

private:
  struct RekeyBuffer;
  int32_t NextLocked(IKey& key);
  bool InsertInto(int32_t offset, IKey& key, uint8_t* item, int depth);
  bool DeleteFrom(int32_t offset, IKey& key, const uint8_t* keyBytes, int32_t dataRef, int depth);
  bool DeletePredecessor(int32_t offset, IKey& key, uint8_t* target, int depth);
  void InsertEntry(IKey& key, const uint8_t* keyBytes, int32_t dataRef);
  void FlushRekeyBuffer(IKey& key);

  std::shared_ptr<IPageServer> m_server;
  bool m_rekeying = false;
  std::vector<IKey*> m_rekeyKeys;
  std::vector<std::unique_ptr<RekeyBuffer>> m_rekeyBuffers;
  std::recursive_mutex m_lock;
};
