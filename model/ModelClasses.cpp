#include "model/ModelClasses.h"

#include "model/Appointments.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "store/JsonSerialization.h"

#include <mutex>

namespace {

// The model's stored classes in one call, in the program's registration order; the
// other classes of that call join it as their units are built. The staff members
// follow their list.
void registerStoredClasses() {
  RegisterClasses({&TStaff::StaticClass(), &TStaffMember::StaticClass(),
                   &TDentist::StaticClass(), &THygienist::StaticClass(),
                   &TCategory::StaticClass(), &TAppointment::StaticClass(),
                   &TAppointmentPrefs::StaticClass()});
}

void registerSerializers() {
  TJsonSerializationUtils::AddSerializerRegistration(TStaff::StaticClass(), [] {
    return std::make_shared<TComponentSerializer>(TStaff::StaticClass());
  });
}

}  // namespace

void RegisterModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerStoredClasses();
    registerSerializers();
    RegisterPracticePrefs();
  });
}
