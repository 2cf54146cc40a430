/*
 * Registers the four claims record classes once per process, however often and from whichever
 * thread it is called.
 */
#include "claims/records/ClaimsRecordsClasses.h"
#include "claims/records/DpdResponse.h"
#include "claims/records/ScheduleInfo.h"
#include <mutex>
void RegisterClaimsRecordsClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClasses({&TDpdBulletin::StaticClass(), &TDpdRMUTable::StaticClass(),
                     &TDpdRMUItem::StaticClass(), &TScheduleInfo::StaticClass()});
  });
}
