#pragma once
// Updaters keep the keys of one stored class in step with the data file: the
// repository asks the updater of an object's exact class to move the object's key
// entries from its old version to its new one. A class with no updater of its own
// gets the null updater, which does nothing.

#include "store/DataObjects.h"

#include <memory>
#include <vector>

class IKeyedDataServer;

class IUpdater : public virtual IInterface {
public:
  // Old is null for an insert, new is null for a delete.
  virtual void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                          const std::shared_ptr<IDataObject>& newObject) = 0;
  virtual void AfterSave(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                         const std::shared_ptr<IDataObject>& newObject) = 0;
  virtual void UpdateKeys(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                          const std::shared_ptr<IDataObject>& newObject) = 0;
};

class TNullUpdater : public IUpdater {
public:
  void BeforeSave(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                  const std::shared_ptr<IDataObject>&) override {}
  void AfterSave(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                 const std::shared_ptr<IDataObject>&) override {}
  void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                  const std::shared_ptr<IDataObject>&) override {}
};

// A repository's updater table: updater by exact class.
class IUpdaters : public virtual IInterface {
public:
  virtual void Add(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) = 0;
  // The updater of exactly this class (a descendant does not inherit its
  // ancestor's), else the null updater.
  virtual std::shared_ptr<IUpdater> Find(const TClassInfo& cls) = 0;
};

class TUpdaters : public IUpdaters {
public:
  TUpdaters();
  void Add(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) override;
  std::shared_ptr<IUpdater> Find(const TClassInfo& cls) override;

private:
  struct Item {
    const TClassInfo* cls;
    std::shared_ptr<IUpdater> updater;
  };
  std::vector<Item> m_items;
  bool m_sorted = true;
  std::shared_ptr<IUpdater> m_null;
};
