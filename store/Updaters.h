#pragma once
// Updaters keep the keys of one stored class in step with the data file: the
// repository asks the updater of an object's exact class to move the object's key
// entries from its old version to its new one. A class with no updater of its own
// gets the null updater, which does nothing.
//
// Property updaters keep a list of property keys (Keys.h); a container class (a
// patient's courses, a patient's payments) can also keep keys over the items it
// holds through a sub-updater, which merges the old and new item lists by item ID.
// The entries of items point at the container object.
//
// Updaters are registered once per class at start-up in one process-wide list; each
// repository builds its own table from that list when it first needs an updater.

#include "store/DataObjects.h"
#include "store/Keys.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class IKeyedDataServer;

class IUpdater : public virtual IInterface {
public:
  // Old is null for an insert (a new object, or a rebuild), new is null for a delete.
  virtual void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                          const std::shared_ptr<IDataObject>& newObject) = 0;
  virtual void AfterSave(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                         const std::shared_ptr<IDataObject>& newObject) = 0;
  virtual void UpdateKeys(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                          const std::shared_ptr<IDataObject>& newObject) = 0;
};

// The base of the updater classes that a registration creates.
class TUpdater : public virtual IInterface {};

class TNullUpdater : public TUpdater, public virtual IUpdater {
public:
  void BeforeSave(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                  const std::shared_ptr<IDataObject>&) override {}
  void AfterSave(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                 const std::shared_ptr<IDataObject>&) override {}
  void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                  const std::shared_ptr<IDataObject>&) override {}
};

// Offered by containers whose items carry keys: calls back once per item.
class ISubObjectList {
public:
  virtual ~ISubObjectList() = default;
  virtual void GetSubObjects(const std::function<void(TIDItem& item)>& callback) = 0;
};

// Keeps the keys of the items of a container (and, nested, of their items).
class ISubUpdater : public virtual IInterface {
public:
  virtual int GetKeyCount() const = 0;
  virtual std::shared_ptr<IPropertyKey> GetKey(int index) const = 0;
  // Moves the entries of the old container's items to the new one's; every entry
  // points at the owner. A container that is null or holds no item list counts as
  // empty.
  virtual void Update(const std::shared_ptr<IKeyedDataServer>& server, TPersistent* oldContainer, int32_t ownerID,
                      TPersistent* newContainer) = 0;
};

// One level of item keys: the item class and the key names.
class ISubUpdaterInfo : public virtual IInterface {
public:
  virtual const TClassInfo& GetSubClass() const = 0;
  virtual QStringList GetKeyNames() const = 0;
};

class TSubUpdaterInfo : public ISubUpdaterInfo {
public:
  TSubUpdaterInfo(const TClassInfo& cls, QStringList keyNames) : m_class(cls), m_keyNames(std::move(keyNames)) {}
  const TClassInfo& GetSubClass() const override { return m_class; }
  QStringList GetKeyNames() const override { return m_keyNames; }

private:
  const TClassInfo& m_class;
  QStringList m_keyNames;
};

class IPropertyUpdater : public virtual IUpdater {
public:
  virtual void AddKey(const std::shared_ptr<IPropertyKey>& key) = 0;
};

class IPropertyUpdater2 : public virtual IPropertyUpdater {
public:
  // Builds the chain of sub-updaters: the first info gives this updater's
  // sub-updater, the second that one's nested sub-updater, and so on.
  virtual void SetSubUpdaterInfos(const std::shared_ptr<IKeyedDataServer>& server,
                                  const std::vector<std::shared_ptr<ISubUpdaterInfo>>& infos) = 0;
};

// Keeps its keys, in the order added: each entry's reference is the object's ID.
class TPropertyUpdater : public TNullUpdater, public virtual IPropertyUpdater {
public:
  void AddKey(const std::shared_ptr<IPropertyKey>& key) override { m_keys.push_back(key); }
  void UpdateKeys(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                  const std::shared_ptr<IDataObject>& newObject) override;
  int GetKeyCount() const { return static_cast<int>(m_keys.size()); }
  const std::shared_ptr<IPropertyKey>& GetKey(int index) const { return m_keys.at(static_cast<size_t>(index)); }

private:
  std::vector<std::shared_ptr<IPropertyKey>> m_keys;
};

// A property updater that also keeps the keys of the container's items.
class TPropertyUpdater2 : public TPropertyUpdater, public virtual IPropertyUpdater2 {
public:
  void SetSubUpdaterInfos(const std::shared_ptr<IKeyedDataServer>& server,
                          const std::vector<std::shared_ptr<ISubUpdaterInfo>>& infos) override;
  void UpdateKeys(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                  const std::shared_ptr<IDataObject>& newObject) override;
  const std::shared_ptr<ISubUpdater>& GetSubUpdater() const { return m_subUpdater; }

private:
  std::shared_ptr<ISubUpdater> m_subUpdater;
};

class TSubUpdater : public ISubUpdater {
public:
  // Resolves the info's key names for its item class; the further infos make the
  // nested levels.
  TSubUpdater(const std::shared_ptr<IKeyedDataServer>& server,
              const std::vector<std::shared_ptr<ISubUpdaterInfo>>& infos, size_t level = 0);
  int GetKeyCount() const override { return static_cast<int>(m_keys.size()); }
  std::shared_ptr<IPropertyKey> GetKey(int index) const override { return m_keys.at(static_cast<size_t>(index)); }
  void Update(const std::shared_ptr<IKeyedDataServer>& server, TPersistent* oldContainer, int32_t ownerID,
              TPersistent* newContainer) override;
  const std::shared_ptr<ISubUpdater>& GetNested() const { return m_nested; }

private:
  const TClassInfo* m_class;
  std::vector<std::shared_ptr<IPropertyKey>> m_keys;
  std::shared_ptr<ISubUpdater> m_nested;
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

// --- Registrations -------------------------------------------------------------------

// Makes a new updater of one updater class.
using TUpdaterClass = std::function<std::shared_ptr<IUpdater>()>;

template <class T>
TUpdaterClass UpdaterClass() {
  return [] { return std::shared_ptr<IUpdater>(std::make_shared<T>()); };
}

struct TUpdaterInfo {
  TUpdaterClass updaterClass;
  const TClassInfo* storedClass = nullptr;
  QStringList keyNames;                                  // property registrations
  std::vector<std::shared_ptr<ISubUpdaterInfo>> subInfos;  // with item keys
  bool property = false;
};

// Called from start-up registration, before any repository exists.
void RegisterUpdaterClass(TUpdaterClass updaterClass, const TClassInfo& storedClass);
void RegisterPropertyUpdater(TUpdaterClass updaterClass, const TClassInfo& storedClass, const QStringList& keyNames);
void RegisterPropertyUpdater2(TUpdaterClass updaterClass, const TClassInfo& storedClass, const QStringList& keyNames,
                              const std::vector<std::shared_ptr<ISubUpdaterInfo>>& subInfos);
// Removes the registrations of a stored class (for tests that register their own).
void UnregisterUpdaters(const TClassInfo& storedClass);
// Every registration, in registration order.
std::vector<TUpdaterInfo> UpdaterRegistrations();

// A key of a repository for a class by name: "Name = definition" defines a property
// key on the spot; any other name is a server key of the repository that must be a
// property key able to handle the class (EDataServerError otherwise).
std::shared_ptr<IPropertyKey> ResolveUpdaterKey(const std::shared_ptr<IKeyedDataServer>& server, const QString& name,
                                                const TClassInfo& cls);

// Builds a repository's updater table from the registrations: each registration's
// updater, with its keys resolved, registered on the repository.
void BuildUpdaters(const std::shared_ptr<IKeyedDataServer>& server);
