#include "model/claims/ClaimsRecordsClasses.h"

#include "model/claims/DpdResponse.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "store/JsonSerialization.h"

#include <mutex>

void RegisterClaimsRecordsClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // In the order of their units: EdiPrefs, ScheduleInfo, DpdResponseIntf,
    // DpdResponse, EdiTransmission.
    RegisterClasses({&TEdiPreferences::StaticClass(), &TScheduleInfo::StaticClass(),
                     &TDpdRMUItem::StaticClass(), &TDpdBulletin::StaticClass(),
                     &TDpdRMUTable::StaticClass(), &TEdiTransmission::StaticClass()});

    // Both stored records that the support desk reads are components with their owned
    // components; the EDI preferences add their mail settings after that.
    using TJsonSerializationUtils::AddSerializerRegistration;
    AddSerializerRegistration(TEdiTransmission::StaticClass(), [] {
      return std::make_shared<TComponentSerializer>(TEdiTransmission::StaticClass());
    });
    AddSerializerRegistration(TEdiPreferences::StaticClass(), [] {
      return std::make_shared<TEdiPreferencesSerializer>();
    });
  });
}
