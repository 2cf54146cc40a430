#pragma once
// TInterfaceList: a list of shared interface references; each entry keeps its object
// alive while it is in the list. Entries are compared as pointers. An index outside
// the list raises the list-index error (EListError).

#include "store/DataObjects.h"

#include <vector>

class IInterfaceList : public virtual IInterface {
public:
  virtual int GetCount() const = 0;
  virtual std::shared_ptr<IInterface> GetItem(int index) const = 0;
  // The new entry is taken before the old one is released.
  virtual void SetItem(int index, std::shared_ptr<IInterface> item) = 0;
  virtual int Add(std::shared_ptr<IInterface> item) = 0;
  // Releases every entry, from the last to the first.
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Exchange(int index1, int index2) = 0;
  // -1 when absent.
  virtual int IndexOf(const std::shared_ptr<IInterface>& item) const = 0;
  virtual void Insert(int index, std::shared_ptr<IInterface> item) = 0;
  virtual void Move(int currentIndex, int newIndex) = 0;
  // Removes the empty entries.
  virtual void Pack() = 0;
  // IndexOf, then Delete when found; nothing when absent.
  virtual void Remove(const std::shared_ptr<IInterface>& item) = 0;
};

class TInterfaceList : public IInterfaceList {
public:
  ~TInterfaceList() override;

  int GetCount() const override { return static_cast<int>(m_items.size()); }
  std::shared_ptr<IInterface> GetItem(int index) const override;
  void SetItem(int index, std::shared_ptr<IInterface> item) override;
  int Add(std::shared_ptr<IInterface> item) override;
  void Clear() override;
  void Delete(int index) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::shared_ptr<IInterface>& item) const override;
  void Insert(int index, std::shared_ptr<IInterface> item) override;
  void Move(int currentIndex, int newIndex) override;
  void Pack() override;
  void Remove(const std::shared_ptr<IInterface>& item) override;

private:
  void checkIndex(int index) const;
  std::vector<std::shared_ptr<IInterface>> m_items;
};
