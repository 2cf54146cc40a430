/*
 * Keeps index keys in step with stored objects as they are inserted, changed or deleted.
 * Registrations collect in one process-wide list guarded by a mutex; BuildUpdaters later turns
 * each into an updater for a given server, resolves its key names and hands it to that server, so
 * a class must be registered before that call to be included. An update passes the old and new
 * version of an object to each key, then, where item keys are configured, compares the items
 * inside both versions by ID, level by level. A null old version means an insertion, a null new
 * one a deletion.
 */
#include "store/Updaters.h"

#include "store/DataFile.h"
#include "store/DataServer.h"

#include <algorithm>
#include <mutex>

// --- The table -----------------------------------------------------------------------

TUpdaters::TUpdaters() : m_null(std::make_shared<TNullUpdater>()) {}

// Appending leaves the table unsorted, so the flag makes the next Find sort again before its
// binary search.
void TUpdaters::Add(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) {
  m_items.push_back({&cls, updater});
  m_sorted = false;
}

// Matches the exact class by the address of its type information: a subclass does not pick up its
// parent's updater, and a class with no entry gets the shared null updater instead of a null
// pointer. The first call after an Add reorders the table, so a look-up can also be a write.
std::shared_ptr<IUpdater> TUpdaters::Find(const TClassInfo& cls) {
  // std::less gives a total order over unrelated pointers, which the built-in < does not promise.
  const auto before = [](const Item& a, const Item& b) { return std::less<const TClassInfo*>()(a.cls, b.cls); };
  if (!m_sorted) {
    // Being stable, the sort keeps entries for one class in the order they were added, and
    // lower_bound then finds the earliest of them.
    std::stable_sort(m_items.begin(), m_items.end(), before);
    m_sorted = true;
  }
  const Item probe{&cls, nullptr};
  const auto it = std::lower_bound(m_items.begin(), m_items.end(), probe, before);
  return it != m_items.end() && it->cls == &cls ? it->updater : m_null;
}

// --- Property updaters ---------------------------------------------------------------

void TPropertyUpdater::UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& oldObject,
                                  const std::shared_ptr<IDataObject>& newObject) {
  // At least one of the two versions must be set. When both are, the entry is updated under the
  // old object's ID, so both versions are expected to carry the same one.
  for (const std::shared_ptr<IPropertyKey>& key : m_keys) {
    if (!oldObject) key->InsertObject(*newObject->GetObject(), newObject->GetID());
    else if (!newObject) key->DeleteObject(*oldObject->GetObject(), oldObject->GetID());
    else key->UpdateObject(*oldObject->GetObject(), *newObject->GetObject(), oldObject->GetID());
  }
}

// The infos run from the outermost item level to the innermost. An empty list turns item keys off.
void TPropertyUpdater2::SetSubUpdaterInfos(const std::shared_ptr<IKeyedDataServer>& server,
                                           const std::vector<std::shared_ptr<ISubUpdaterInfo>>& infos) {
  m_subUpdater = infos.empty() ? nullptr : std::make_shared<TSubUpdater>(server, infos);
}

void TPropertyUpdater2::UpdateKeys(const std::shared_ptr<IKeyedDataServer>& server,
                                   const std::shared_ptr<IDataObject>& oldObject,
                                   const std::shared_ptr<IDataObject>& newObject) {
  TPropertyUpdater::UpdateKeys(server, oldObject, newObject);
  if (!m_subUpdater) return;
  // A deletion has no new version, so the ID then comes from the old one.
  const int32_t owner = newObject ? newObject->GetID() : oldObject->GetID();
  m_subUpdater->Update(server, oldObject ? oldObject->GetObject() : nullptr, owner,
                       newObject ? newObject->GetObject() : nullptr);
}

// --- Sub-updaters --------------------------------------------------------------------

TSubUpdater::TSubUpdater(const std::shared_ptr<IKeyedDataServer>& server,
                         const std::vector<std::shared_ptr<ISubUpdaterInfo>>& infos, size_t level)
    : m_class(&infos.at(level)->GetSubClass()) {
  // The at() in the initialiser has already thrown for a level out of range, so plain indexing is
  // enough here. Each level resolves its keys against its own item class, then builds the next
  // level until the infos run out.
  for (const QString& name : infos[level]->GetKeyNames()) m_keys.push_back(ResolveUpdaterKey(server, name, *m_class));
  if (level + 1 < infos.size()) m_nested = std::make_shared<TSubUpdater>(server, infos, level + 1);
}

namespace {

// The items of a container by ascending ID. Items without an ID of their own (0 or
// below) cannot be matched between versions, so they carry no entries.
std::vector<TIDItem*> itemsOf(TPersistent* container) {
  // The pointers refer to items the container holds, so they are good only while it lives and is
  // left unchanged. A null container, or one that is not an ISubObjectList, yields an empty list,
  // which makes whole-object insertions and deletions work without a special case.
  std::vector<TIDItem*> items;
  auto* list = dynamic_cast<ISubObjectList*>(container);
  if (!list) return items;
  list->GetSubObjects([&](TIDItem& item) {
    if (item.GetID() > 0) items.push_back(&item);
  });
  // The merge relies on ascending IDs; the check spares the sort when the items already come in
  // order.
  if (!std::is_sorted(items.begin(), items.end(), [](TIDItem* a, TIDItem* b) { return a->GetID() < b->GetID(); }))
    std::stable_sort(items.begin(), items.end(), [](TIDItem* a, TIDItem* b) { return a->GetID() < b->GetID(); });
  return items;
}

// Walks two ID-ordered lists side by side: step(old, new) with both for the same ID,
// with old null for an item only in the new list, new null for one only in the old.
template <class Step>
void merge(const std::vector<TIDItem*>& olds, const std::vector<TIDItem*>& news, Step step) {
  size_t j = 0, k = 0;
  while (j < olds.size() || k < news.size()) {
    TIDItem* o = j < olds.size() ? olds[j] : nullptr;
    TIDItem* n = k < news.size() ? news[k] : nullptr;
    // Takes the new item when the old list is used up or its ID is not lower. Old IDs 1, 3 against
    // new IDs 3, 4 give step(1, null), step(3, 3) and step(null, 4).
    if (n && (!o || o->GetID() >= n->GetID())) {
      if (o && o->GetID() == n->GetID()) {
        step(o, n);
        ++j;
      } else {
        step(nullptr, n);
      }
      ++k;
    } else {
      step(o, nullptr);
      ++j;
    }
  }
}

}  // namespace

// The owner ID goes down through the levels unchanged, so entries for nested items also carry the
// ID of the outermost object, not that of the item around them. An item present in one version
// only passes null for the other side, so its own sub-items are all inserted or all deleted.
void TSubUpdater::Update(const std::shared_ptr<IKeyedDataServer>& server, TPersistent* oldContainer, int32_t ownerID,
                         TPersistent* newContainer) {
  const std::vector<TIDItem*> olds = itemsOf(oldContainer);
  const std::vector<TIDItem*> news = itemsOf(newContainer);
  for (const std::shared_ptr<IPropertyKey>& key : m_keys) {
    merge(olds, news, [&](TIDItem* o, TIDItem* n) {
      if (o && n) key->UpdateObject(*o, *n, ownerID);
      else if (n) key->InsertObject(*n, ownerID);
      else key->DeleteObject(*o, ownerID);
    });
  }
  // The next level once per item pair, not once per key of this level.
  if (m_nested) merge(olds, news, [&](TIDItem* o, TIDItem* n) { m_nested->Update(server, o, ownerID, n); });
}

// --- Registrations -------------------------------------------------------------------

namespace {

// Created on first use, as is the list below, so static initialisers in other source files can
// register whatever order they run in.
std::mutex& registrationsLock() {
  static std::mutex lock;
  return lock;
}

std::vector<TUpdaterInfo>& registrations() {
  static std::vector<TUpdaterInfo> list;
  return list;
}

void addRegistration(TUpdaterInfo info) {
  std::lock_guard guard(registrationsLock());
  registrations().push_back(std::move(info));
}

}  // namespace

// Marked as not a property updater, so BuildUpdaters resolves no keys for it. Only the address of
// the class description is kept.
void RegisterUpdaterClass(TUpdaterClass updaterClass, const TClassInfo& storedClass) {
  addRegistration({std::move(updaterClass), &storedClass, {}, {}, false});
}

void RegisterPropertyUpdater(TUpdaterClass updaterClass, const TClassInfo& storedClass, const QStringList& keyNames) {
  addRegistration({std::move(updaterClass), &storedClass, keyNames, {}, true});
}

void RegisterPropertyUpdater2(TUpdaterClass updaterClass, const TClassInfo& storedClass, const QStringList& keyNames,
                              const std::vector<std::shared_ptr<ISubUpdaterInfo>>& subInfos) {
  addRegistration({std::move(updaterClass), &storedClass, keyNames, subInfos, true});
}

// Drops every registration of exactly this class, not those of its subclasses. Only the list
// changes; updaters already handed to a server are not touched.
void UnregisterUpdaters(const TClassInfo& storedClass) {
  std::lock_guard guard(registrationsLock());
  auto& list = registrations();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const TUpdaterInfo& i) { return i.storedClass == &storedClass; }),
             list.end());
}

// Returns a copy, so BuildUpdaters can run factories and call the server without holding the lock,
// which is not recursive.
std::vector<TUpdaterInfo> UpdaterRegistrations() {
  std::lock_guard guard(registrationsLock());
  return registrations();
}

// A name with an equals sign defines a new key on the server's tree: "ByOwner=OwnerID" gives the
// name ByOwner and the definition OwnerID. The split is at the first sign, and only the left part
// is trimmed. Any other name must refer to a key of the server that is an IPropertyKey and handles
// the class.
std::shared_ptr<IPropertyKey> ResolveUpdaterKey(const std::shared_ptr<IKeyedDataServer>& server, const QString& name,
                                                const TClassInfo& cls) {
  const qsizetype equals = name.indexOf(QLatin1Char('='));
  if (equals >= 0)
    return std::make_shared<TPropertyKey>(server->GetBTree(), server->GetKeyBindings(), name.left(equals).trimmed(), cls,
                                          name.mid(equals + 1));
  const std::shared_ptr<IKey> key = server->GetServerKey(name);
  auto propertyKey = std::dynamic_pointer_cast<IPropertyKey>(key);
  // The cast also gives null for a null key, so both cases end in this exception.
  if (!propertyKey) throw EDataServerError(QStringLiteral("Server key %1 does not support IPropertyKey").arg(name));
  if (!propertyKey->HandlesClass(cls))
    throw EDataServerError(QStringLiteral("Server key %1 cannot handle object class %2")
                               .arg(name, QString::fromLatin1(cls.Name())));
  return propertyKey;
}

// Works in registration order and stops at the first exception, when the updaters of earlier
// registrations are already with the server.
void BuildUpdaters(const std::shared_ptr<IKeyedDataServer>& server) {
  for (const TUpdaterInfo& info : UpdaterRegistrations()) {
    std::shared_ptr<IUpdater> updater = info.updaterClass();
    if (info.property) {
      auto propertyUpdater = std::dynamic_pointer_cast<IPropertyUpdater>(updater);
      if (!propertyUpdater)
        throw EDataServerError(QStringLiteral("The updater of %1 is not a property updater")
                                   .arg(QString::fromLatin1(info.storedClass->Name())));
      for (const QString& name : info.keyNames)
        propertyUpdater->AddKey(ResolveUpdaterKey(server, name, *info.storedClass));
      if (!info.subInfos.empty()) {
        auto withItems = std::dynamic_pointer_cast<IPropertyUpdater2>(updater);
        if (!withItems)
          throw EDataServerError(QStringLiteral("The updater of %1 cannot keep item keys")
                                     .arg(QString::fromLatin1(info.storedClass->Name())));
        withItems->SetSubUpdaterInfos(server, info.subInfos);
      }
    }
    // Comes last, so the server receives an updater only once its keys and item levels are in
    // place.
    server->RegisterUpdater(updater, *info.storedClass);
  }
}
