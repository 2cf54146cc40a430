#include "model/ModelClasses.h"

#include "model/Appointments.h"
#include "model/ChartButtons.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/FeeScaleTree.h"
#include "model/NotesUnit.h"
#include "model/PaymentsUnit.h"
#include "model/FeeScales2.h"
#include "model/PracticePrefs.h"
#include "model/SmsPreferences.h"
#include "model/StaffUnit.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "store/JsonSerialization.h"

#include <mutex>

namespace {

// The model's stored classes in one call, in the program's registration order; the
// other classes of that call join it as their units are built. The staff members
// follow their list.
void registerStoredClasses() {
  RegisterClasses({&TStaff::StaticClass(), &TStaffMember::StaticClass(),
                   &TDentist::StaticClass(), &THygienist::StaticClass(),
                   &TFeeItem::StaticClass(), &TFeeScale::StaticClass(),
                   &TFeeScaleFolder::StaticClass(), &TFeeFolder::StaticClass(),
                   &TFeeScaleProxy::StaticClass(), &TFeeScales::StaticClass(),
                   &TNamedFeeScale::StaticClass(), &TCategory::StaticClass(), &TChartLayout::StaticClass(),
                   &TAppointment::StaticClass(),
                   &TAppointmentPrefs::StaticClass(), &TTreatmentCourse::StaticClass(),
                   &TTreatment::StaticClass(), &TCourses::StaticClass(), &TDentalPatient::StaticClass(),
                   &TPayments::StaticClass(), &TPayment::StaticClass(), &TNotes::StaticClass(),
                   &TNote::StaticClass(), &TSmsPreferences::StaticClass()});
  // Older records name the patient class "TPatient".
  RegisterClassAlias(TDentalPatient::StaticClass(), "TPatient");
}

void registerSerializers() {
  TJsonSerializationUtils::AddSerializerRegistration(TStaff::StaticClass(), [] {
    return std::make_shared<TComponentSerializer>(TStaff::StaticClass());
  });
  TJsonSerializationUtils::AddSerializerRegistration(TChartLayout::StaticClass(), [] {
    return std::make_shared<TComponentSerializer>(TChartLayout::StaticClass());
  });
}

}  // namespace

void RegisterModelClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerStoredClasses();
    registerSerializers();
    RegisterChartButtons();
    RegisterFeeScales2();
    RegisterPracticePrefs();
    // The process-wide cache of the stored fee scales, working through the data
    // server of the moment.
    FeeScalesManager() = std::make_shared<TFeeScalesManager>();
    // The one dental factory, released with the mediator and the data server.
    SetDentalFactory(std::make_shared<TDentalFactory>());
  });
}
