#pragma once
// The estimate written in Word: the practice's template chosen by the user, filled
// with the patient's name, the date, the patient's charge and a table of the course's
// estimated items, the cursor left at "Comments". The programs register its opener
// for the patient window's "&Estimate" (RegisterWordEstimateOpener, apps/).

#include "integrations/WordTemplates.h"

#include <QString>

#include <functional>
#include <memory>

class ITreatmentCourse;
class IFeeInformationService;
class TDentalPatientForm;
class QWidget;

// What the estimate's handlers read.
struct TWordEstimateSources {
  std::function<QString()> patientName;
  std::shared_ptr<ITreatmentCourse> course;
  std::shared_ptr<IFeeInformationService> feeInfo;
  std::function<QString(int32_t feeType)> feeTypeName;
};

// Registers the five handlers ("PatientName", "PrintDate", "PatientTotal", "Treatment",
// "Comments") on the template.
void AddWordEstimateHandlers(IWordTemplate& wordTemplate, const TWordEstimateSources& sources);

// The whole action over the window's current course: nothing without one; the
// template chooser; the run. The window's EstimateFeeInfo is set while it runs.
void RunWordEstimate(TDentalPatientForm& form);

// Registers RunWordEstimate as the patient window's "WordEstimate" opener.
void RegisterWordEstimateOpener();
