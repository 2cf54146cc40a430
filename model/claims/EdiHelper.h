#pragma once
// The EDI settings and running numbers for the claims code: TEdiHelper finds or
// makes the stored EDI preferences, TCountersHelper hands out the EDI numbers kept by
// the practice data server and a copy of the preferences that follows every save.
// Both work through the process-wide practice data server (TarvisServer()).

#include "model/claims/EdiPrefs.h"
#include "model/decl/TarvisServerIntf.h"

class TEdiHelper {
public:
  // The stored preferences; when there are none, new ones with the default dial-up
  // numbers, stored at once (with notification).
  static std::shared_ptr<IEdiPreferences> GetOrCreateEdiPreferences();
};

// Keeps the newest EDI preferences: told of every notified save.
class TEdiPreferencesObserver : public IServerObserver {
public:
  TEdiPreferencesObserver() { Reload(); }
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override;
  void ObjectDeleted(int32_t) override {}
  std::shared_ptr<IEdiPreferences> GetEdiPreferences() const { return m_prefs; }
  void Reload() { m_prefs = TEdiHelper::GetOrCreateEdiPreferences(); }

private:
  std::shared_ptr<IEdiPreferences> m_prefs;
};

class TCountersHelper {
public:
  // The preferences held by the observer, which is made and registered with the
  // data server on first use.
  static std::shared_ptr<IEdiPreferences> CachedEdiPreferences();
  static int32_t NextEdiRef();
  static int32_t NextEdiFileNumber();
  static int32_t NextEdiTransmissionSerialNo();
  static int32_t GetCounterValue(TCounterType counter);
  static void SetEdiTransmissionSerialNo(int32_t value);
  // Makes the held preferences read again from the data server (when an observer
  // is held; otherwise the next CachedEdiPreferences reads them anyway). The client
  // program calls it when another computer changed them: its proxy calls no server
  // observers.
  static void ReloadEdiPreferences();
  // Removes the observer from the data server it was registered with (when one is
  // still connected) and drops it; the next CachedEdiPreferences makes a new one.
  static void ReleaseObserver();
};
