#pragma once
// The interfaces of the key file and its B-trees: a key (IKey) turns something into
// fixed-width key bytes and orders them; each key has a tree in the one key file,
// found through its binding (IKeyBinding) in the bindings table (IKeyBindings); the
// tree (IBTree) works on pages that the page server (IPageServer) reads, caches,
// allocates and frees.

#include "platform/Exceptions.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Raised for a damaged or foreign key file, a duplicate entry and a key that does not
// match its stored binding.
ARVALE_DECLARE_EXCEPTION(EBTreeError, Exception);

// Bytes of the key file that cannot be what they claim ("Key file damaged: ...").
// It reports itself as an EBTreeError.
class EKeyFileDamaged : public EBTreeError {
public:
  using EBTreeError::EBTreeError;
};

// The type of a key: the 16 bytes of its interface GUID as they lie in memory.
using TKeyType = std::array<uint8_t, 16>;

class IKeyBinding;
class TPage;
class PageRef;

class IKey {
public:
  virtual ~IKey() = default;

  virtual TKeyType GetKeyType() const = 0;
  // The key size in bytes: every entry of this key's tree has this many key bytes.
  virtual int GetSize() const = 0;
  virtual IKeyBinding* GetBinding() const = 0;
  // Orders two buffers of key bytes: negative, zero or positive.
  virtual int Compare(const uint8_t* a, const uint8_t* b) const = 0;
  // The tree's walking operations for this key: a data reference, or -1.
  virtual int32_t First() = 0;
  virtual int32_t Last() = 0;
  virtual int32_t Next() = 0;
  virtual int32_t Prior() = 0;
  // Free for the tree's use: it keeps the rekeying buffer of the key here.
  virtual intptr_t GetTag() const = 0;
  virtual void SetTag(intptr_t tag) = 0;
};

// A key that can print the value of its key bytes ("Duplicate key" messages).
class IKeyText {
public:
  virtual ~IKeyText() = default;
  virtual QString ValueToText(const uint8_t* keyBytes) const = 0;
};

// One level of a cursor: a page and the index of the last item visited in it (-1:
// none yet, the walk is in the page's left child).
struct TPathEntry {
  int32_t page;
  int32_t index;
};

// Where a key's cursor stands.
enum TCursorState : uint8_t {
  csBeforeFirst = 0,  // not positioned, or before the first entry
  csOnEntry = 1,
  csPastLast = 2,
};

class IKeyBinding {
public:
  virtual ~IKeyBinding() = default;
  virtual TKeyType GetKeyType() const = 0;
  virtual QString GetName() const = 0;
  virtual int32_t GetRootRef() const = 0;
  virtual void SetRootRef(int32_t offset) = 0;
  virtual int32_t GetSizeInBytes() const = 0;
  virtual const std::vector<TPathEntry>& GetPath() const = 0;
  virtual std::vector<TPathEntry>& GetPath() = 0;
  // The index of the cursor's deepest level; -1 when the path is empty.
  virtual int GetPathIndex() const = 0;
  virtual TCursorState GetCursorState() const = 0;
  virtual void ResetPath(TCursorState state) = 0;
  virtual void PushPath(int32_t page, int32_t index) = 0;
  virtual void PopPath() = 0;
};

class IKeyBindings {
public:
  virtual ~IKeyBindings() = default;
  virtual int GetCount() const = 0;
  virtual IKeyBinding* GetItem(int index) const = 0;
  // A binding was added since the table was last written.
  virtual bool IsModified() const = 0;
  // The binding of that name (any case); a new one for a new name. A stored binding
  // of another key type or size raises EBTreeError.
  virtual IKeyBinding* FindOrAdd(const QString& name, const IKey& key) = 0;
};

// The page server: owns the key file's bytes.
class IPageServer {
public:
  virtual ~IPageServer() = default;
  virtual int32_t GetPageSize() const = 0;
  virtual int32_t GetPagesInUse() const = 0;
  virtual int32_t GetFreePageCount() const = 0;
  // The page at a tree page offset, from the cache or read from the file; raises
  // EBTreeError when the offset or the bytes there cannot be a page of this key.
  virtual PageRef GetPage(int32_t offset, const IKey& key) = 0;
  virtual void WritePage(TPage& page) = 0;
  // A new empty leaf page at a newly allocated offset.
  virtual PageRef NewPage(const IKey& key) = 0;
  virtual void FreePage(int32_t offset) = 0;
  virtual void Flush() = 0;
  // Called before the tree changes a page (an insert or a delete begins).
  virtual void BeforeChange() {}
};

class IBTree {
public:
  virtual ~IBTree() = default;
  virtual int32_t Find(IKey& key, const uint8_t* keyBytes, int32_t dataRef, bool nearest) = 0;
  virtual int32_t Next(IKey& key) = 0;
  virtual int32_t Prior(IKey& key) = 0;
  virtual int32_t First(IKey& key) = 0;
  virtual int32_t Last(IKey& key) = 0;
  virtual void Insert(IKey& key, const uint8_t* keyBytes, int32_t dataRef) = 0;
  virtual void Delete(IKey& key, const uint8_t* keyBytes, int32_t dataRef) = 0;
  virtual void Replace(IKey& key, const uint8_t* oldKeyBytes, int32_t dataRef, const uint8_t* newKeyBytes) = 0;
  virtual int32_t GetKeyData(IKey& key, uint8_t* buffer) = 0;
  // Hands the entry at the cursor and each one after it, in key order, to the
  // visitor (its key bytes, valid during the call, and its data reference) until the
  // visitor answers false (the cursor stays on that entry) or the entries end (the
  // cursor is past the last): what GetKeyData and Next give one at a time. Nothing
  // when the cursor is not on an entry. The visitor must not change the tree.
  using TScanVisitor = std::function<bool(const uint8_t* keyBytes, int32_t dataRef)>;
  virtual void Scan(IKey& key, const TScanVisitor& visit) = 0;
  virtual bool IsRekeying() const = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void SetRekeying(bool on) = 0;
};
