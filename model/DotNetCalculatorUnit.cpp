#include "model/DotNetCalculatorUnit.h"

#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Exceptions.h"

void TDotNetCalculator::reprice(ITreatmentCourse& course) {
  const std::shared_ptr<IMediator> mediator = Mediator();
  const std::shared_ptr<IPricingServices> services = mediator ? mediator->GetPricingServices() : nullptr;
  if (!services) throw EArvaleError(QStringLiteral("The NHS fee calculator's pricing services are not available"));
  services->RepriceCourse(course);
}

void TDotNetCalculator::TreatmentChanged(ITreatmentCourse& course, TTreatment&, uint8_t kind, TTreatmentChanges) {
  if (kind != 0) reprice(course);
}

void TDotNetCalculator::CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) {
  if (kind == 1 && changes.Contains(ccCharges)) reprice(course);
}

void TDotNetCalculator::Attached(ITreatmentCourse& course) { reprice(course); }

void TDotNetCalculator::Detached(ITreatmentCourse&) {}
