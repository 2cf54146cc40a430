#include "model/DotNetCalculatorUnit.h"

#include "model/Treatments.h"
#include "model/decl/PricingServicesIntf.h"

TDotNetCalculator::TDotNetCalculator(TServicesMaker make) : m_make(std::move(make)) {}

std::shared_ptr<IPricingServices> TDotNetCalculator::services() {
  if (!m_make) return MediatorPricingServices();
  std::lock_guard lock(m_lock);
  if (!m_services) m_services = m_make();
  return m_services;
}

void TDotNetCalculator::reprice(ITreatmentCourse& course) {
  if (CalculatorHeld()) return;
  services()->RepriceCourse(course);
}

void TDotNetCalculator::TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                                         TTreatmentChanges changes) {
  if (kind == 0) return;
  // An item without text is in no pricing request, and was in none before this change
  // when its text did not change: the calculator would answer what it answered last
  // (a new item, made blank and then filled in, is priced once).
  if (treatment.GetText().trimmed().isEmpty() && !changes.Contains(TTreatmentChange::Text)) return;
  reprice(course);
}

void TDotNetCalculator::CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) {
  if (kind == 1 && changes.Contains(ccCharges)) reprice(course);
}

void TDotNetCalculator::Attached(ITreatmentCourse& course) { reprice(course); }

void TDotNetCalculator::Detached(ITreatmentCourse&) {}
