/*
 * Keeps every answer in a plain public field, so a value a test assigns directly and one passed to
 * a setter end in the same place, and the next getter call sees it. The staff and both kinds of
 * preferences start as default-built model objects, while the fee scales and the services start
 * null. Arguments such as patient, date or appointment do not influence an answer. The two
 * operations that would change the connection throw instead of pretending to work.
 */
#pragma once
// A mediator for tests of the layers below the real one: it hands out what the test
// puts in its fields and records what it is given; setters store without telling any
// window. Tests override a method where they need more.

#include "model/Appointments.h"
#include "model/FeeScaleTree.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/eDentalIntf.h"

#include <stdexcept>

namespace testsupport {

class TFakeMediator : public IMediator {
public:
  std::shared_ptr<IStaff> staff = std::make_shared<TStaff>();
  std::shared_ptr<IPracticePreferences> prefs = std::make_shared<TPracticePreferences>();
  std::shared_ptr<IAppointmentPrefs> appointmentPrefs = std::make_shared<TAppointmentPrefs>();
  // This pointer and the three service pointers below stay null until a test assigns them, and
  // their getters return the null unchanged.
  std::shared_ptr<IFeeScales> feeScales;
  std::shared_ptr<IeDentalServices> eDentalServices;
  std::shared_ptr<IPricingServices> pricingServices;
  std::shared_ptr<IFeeFilesServices> feeFilesServices;
  int32_t currentStaffID = 0;
  int16_t printerBin = 0;
  bool wizardRan = false;
  // Starts true, so a test of the ordinary mode must clear it first.
  bool testingMode = true;
  QString version = "1.0.0.0";
  int32_t feeScaleIDForPatient = 0;

  std::shared_ptr<IStaff> GetStaff() override { return staff; }
  void SetStaff(const std::shared_ptr<IStaff>& value) override { staff = value; }
  std::shared_ptr<IAppointmentPrefs> GetAppointmentPrefs() override { return appointmentPrefs; }
  void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& value) override { appointmentPrefs = value; }
  int32_t GetCurrentStaffID() override { return currentStaffID; }
  void SetCurrentStaffID(int32_t value) override { currentStaffID = value; }
  // Empty for every appointment; a test that checks the category text has to override this.
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>&, bool) override { return {}; }
  int16_t GetPrinterBin() override { return printerBin; }
  void SetPrinterBin(int16_t value) override { printerBin = value; }
  bool GetWizardRan() override { return wizardRan; }
  QString GetVersion() override { return version; }
  bool GetTestingMode() override { return testingMode; }
  void SetTestingMode(bool value) override { testingMode = value; }
  // Throws rather than doing nothing, so a test that gets here by accident does not carry on as if
  // reconnected.
  void Reconnect() override { throw std::logic_error("the fake mediator does not reconnect"); }
  void UseTestFile(const QString&) override { throw std::logic_error("the fake mediator has no test file"); }
  std::shared_ptr<IeDentalServices> GeteDentalServices() override { return eDentalServices; }
  std::shared_ptr<IPricingServices> GetPricingServices() override { return pricingServices; }
  std::shared_ptr<IFeeFilesServices> GetFeeFilesServices() override { return feeFilesServices; }
  std::shared_ptr<IFeeScales> GetFeeScales() override { return feeScales; }
  void SetFeeScales(const std::shared_ptr<IFeeScales>& value) override { feeScales = value; }
  // One ID answers for all patients and dates, 0 unless the test sets another.
  int32_t GetFeeScaleIDForPatient(int32_t, TDateTime) override { return feeScaleIDForPatient; }
  std::shared_ptr<IPracticePreferences> GetPracticePreferences() override { return prefs; }
};

}  // namespace testsupport
