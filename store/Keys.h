#pragma once
// Index keys: a key turns a value into fixed-width key bytes, orders them, and keeps
// (key bytes, data reference) entries in its own tree of the key file. TKey is the
// base every key shares; TIntegerKey is the plain 32-bit key of the repository's own
// bookkeeping (object ID to block position, block size to free block).

#include "store/BTreeIntf.h"

#include <memory>

class TKey : public IKey {
public:
  ~TKey() override;

  IKeyBinding* GetBinding() const override { return m_binding; }
  int32_t First() override;
  int32_t Last() override;
  int32_t Next() override;
  int32_t Prior() override;
  intptr_t GetTag() const override { return m_tag; }
  void SetTag(intptr_t tag) override { m_tag = tag; }

  IBTree& GetTree() const { return *m_tree; }

protected:
  explicit TKey(std::shared_ptr<IBTree> tree);
  // Finds or adds the binding of this name; a concrete key calls it once its type
  // and size are known. The table stays alive as long as the key.
  void Bind(const std::shared_ptr<IKeyBindings>& bindings, const QString& name);

  std::shared_ptr<IBTree> m_tree;
  std::shared_ptr<IKeyBindings> m_bindings;
  IKeyBinding* m_binding = nullptr;
  intptr_t m_tag = 0;
};

// The operations an integer key adds to IKey.
class IIntegerKey {
public:
  virtual ~IIntegerKey() = default;
  virtual void Insert(int32_t value, int32_t dataRef) = 0;
  virtual void Delete(int32_t value, int32_t dataRef) = 0;
  virtual void Replace(int32_t oldValue, int32_t newValue, int32_t dataRef) = 0;
  // The reference of the entry found (-1 = any reference), or -1; with nearest the
  // first entry at or after the value.
  virtual int32_t Find(int32_t value, int32_t dataRef, bool nearest) = 0;
  // The value and reference at the cursor; -1 when it is not on an entry.
  virtual int32_t GetValue(int32_t& value) = 0;
};

class TIntegerKey final : public TKey, public IIntegerKey, public IKeyText {
public:
  // {3F74F101-EF47-11D1-9B04-006008222C81}
  static const TKeyType KeyType;

  TIntegerKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name);

  TKeyType GetKeyType() const override { return KeyType; }
  int GetSize() const override { return 4; }
  int Compare(const uint8_t* a, const uint8_t* b) const override;

  void Insert(int32_t value, int32_t dataRef) override;
  void Delete(int32_t value, int32_t dataRef) override;
  void Replace(int32_t oldValue, int32_t newValue, int32_t dataRef) override;
  int32_t Find(int32_t value, int32_t dataRef, bool nearest) override;
  int32_t GetValue(int32_t& value) override;

  QString ValueToText(const uint8_t* keyBytes) const override;

  static void Encode(int32_t value, uint8_t* out);
  static int32_t Decode(const uint8_t* in);
};
