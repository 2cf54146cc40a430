#pragma once
// What a treatment item costs and how it is described, for one course, while the
// user enters items in the treatment grid: the NHS items of a course the calculator
// prices are looked up by the calculator (the mediator's pricing services); every
// other item in the practice's fee scale of the course's date, by code, else by NHS
// code, with the fee and patient charge of the item's own fee type.

#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TreatmentCourseIntf.h"

#include <memory>

class TFeeInformationService : public IFeeInformationService {
public:
  // The course may be none; it is not kept alive.
  explicit TFeeInformationService(const std::shared_ptr<ITreatmentCourse>& course) : m_course(course) {}

  // Empty and 0 without a course (or once it is gone), for a code the fee scale
  // lacks and, while the calculator is held (TCalculatorHold), for what it prices. Raises the calculator's errors, and EArvaleError "No fee scale available
  // for date %s" when no fee scale applies.
  void GetFeeInformation(TTreatment& treatment, QString& description, double& fee, double& patientCharge) override;

private:
  std::weak_ptr<ITreatmentCourse> m_course;
};
