/*
 * Answers a fee query by one of two routes, the calculator or the fee scale, after first emptying
 * the outputs so that every early return means "nothing found".
 */
#include "model/FeeInformationService.h"

#include "model/Treatments.h"
#include "model/decl/FeeScalesIntf.h"

void TFeeInformationService::GetFeeInformation(TTreatment& treatment, QString& description, double& fee,
                                               double& patientCharge) {
  description.clear();
  fee = 0;
  patientCharge = 0;
  const std::shared_ptr<ITreatmentCourse> course = m_course.lock();
  if (!course) return;
  if (course->UsesCalculator() && treatment.GetFeeType() == TTreatment::NhsFeeType && treatment.GetIsCoded()) {
    // A held calculator ends the query here; the item does not fall through to the practice's fee
    // scale.
    if (CalculatorHeld()) return;
    MediatorPricingServices()->LookupFeeCode(treatment.GetText(), description, course->GetDate(), fee,
                                             patientCharge);
    return;
  }
  const std::shared_ptr<IFeeScale2> scale = treatment.GetFeeScale();
  int32_t index = scale->IndexOfCode(treatment.GetText());
  // The alternative code is tried only when the main code has no match.
  if (index < 0) index = scale->IndexOfAlternativeCode(treatment.GetText());
  if (index < 0) return;
  QString category, code, nhsCode;
  scale->GetFeeDetails(index, treatment.GetFeeType(), category, code, nhsCode, description, fee, patientCharge);
}
