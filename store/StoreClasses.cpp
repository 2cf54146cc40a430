/*
 * Registers four store classes for streaming and gives TCounters a JSON serializer factory that
 * makes a fresh serializer at each call; std::call_once lets this run through once per process,
 * and a concurrent second caller waits until it is done.
 */
#include "store/StoreClasses.h"

#include "store/BTree.h"
#include "store/CountersUnit.h"
#include "store/JsonSerialization.h"
#include "store/Keys.h"
#include "store/PersistentList.h"

#include <mutex>

void RegisterStoreClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // In unit order: Keys (TRawKeyData), BTree (TKeyBindings), CountersUnit,
    // PersistentList.
    RegisterClass(TRawKeyData::StaticClass());
    RegisterClass(TKeyBindings::StaticClass());
    RegisterClass(TCounters::StaticClass());
    RegisterClass(TPersistentList::StaticClass());

    TJsonSerializationUtils::AddSerializerRegistration(TCounters::StaticClass(), [] {
      return std::make_shared<TComponentSerializer>(TCounters::StaticClass());
    });
  });
}
