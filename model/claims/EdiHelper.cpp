/*
 * Finds or makes the stored EDI preferences and keeps one process-wide observer whose copy follows
 * later saves. The first CachedEdiPreferences call makes the observer, which loads the preferences
 * in its constructor, and registers it; later calls return the copy it holds. The holder's mutex
 * guards making, reloading and dropping the observer. The counter calls bypass the holder and ask
 * the connected server each time.
 */
#include "model/claims/EdiHelper.h"

#include "platform/Exceptions.h"

#include <mutex>

namespace {

struct ObserverHolder {
  std::mutex mutex;
  std::shared_ptr<TEdiPreferencesObserver> observer;
  // Weak, so that the holder does not keep a closed server alive.
  std::weak_ptr<IDataServer> registeredWith;
};

ObserverHolder& holder() {
  static ObserverHolder h;
  return h;
}

}  // namespace

std::shared_ptr<IEdiPreferences> TEdiHelper::GetOrCreateEdiPreferences() {
  auto s = ConnectedTarvisServer();
  if (auto object = s->Load(TEdiPreferences::FixedID)) {
    auto prefs = std::dynamic_pointer_cast<IEdiPreferences>(object);
    // Another class under the fixed ID is an error, not a missing record, so it is not overwritten
    // with defaults here.
    if (!prefs) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return prefs;
  }
  auto prefs = std::make_shared<TEdiPreferences>();
  TStringList numbers;
  for (const QString& number : TEdiPreferences::DefaultPhoneNumbers()) numbers.Add(number);
  prefs->SetPhoneNumbers(numbers);
  s->SaveDirect(prefs, true);
  return prefs;
}

void TEdiPreferencesObserver::ObjectSaved(const std::shared_ptr<IDataObject>& object) {
  if (object->GetID() != TEdiPreferences::FixedID) return;
  // When the cast fails, the earlier copy stays.
  if (auto prefs = std::dynamic_pointer_cast<IEdiPreferences>(object)) m_prefs = prefs;
}

std::shared_ptr<IEdiPreferences> TCountersHelper::CachedEdiPreferences() {
  ObserverHolder& h = holder();
  std::lock_guard lock(h.mutex);
  if (!h.observer) {
    auto s = ConnectedTarvisServer();
    auto observer = std::make_shared<TEdiPreferencesObserver>();
    s->AddObserver(observer);
    // Held only once AddObserver has returned; if that throws, the next call starts afresh.
    h.observer = observer;
    h.registeredWith = s;
  }
  return h.observer->GetEdiPreferences();
}

void TCountersHelper::ReloadEdiPreferences() {
  ObserverHolder& h = holder();
  std::lock_guard lock(h.mutex);
  if (h.observer) h.observer->Reload();
}

void TCountersHelper::ReleaseObserver() {
  ObserverHolder& h = holder();
  std::lock_guard lock(h.mutex);
  // Goes to the server the observer was registered with, which need not be the one connected now.
  if (auto s = h.registeredWith.lock(); s && h.observer) s->RemoveObserver(h.observer);
  h.observer.reset();
  h.registeredWith.reset();
}

int32_t TCountersHelper::NextEdiRef() { return ConnectedTarvisServer()->NextCounterValue(ctEdiRef); }
int32_t TCountersHelper::NextEdiFileNumber() { return ConnectedTarvisServer()->NextCounterValue(ctEdiFileNumber); }
int32_t TCountersHelper::NextEdiTransmissionSerialNo() { return ConnectedTarvisServer()->NextCounterValue(ctEdiTransmissionSerialNo); }
int32_t TCountersHelper::GetCounterValue(TCounterType counter) { return ConnectedTarvisServer()->GetCounterValue(counter); }
void TCountersHelper::SetEdiTransmissionSerialNo(int32_t value) {
  ConnectedTarvisServer()->SetCounterValue(ctEdiTransmissionSerialNo, value);
}
