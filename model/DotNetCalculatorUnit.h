#pragma once
// The observer that courses priced by the calculator carry: every change of such a
// course has the pricing services price it again and store its totals (none while the
// calculator is held, TCalculatorHold). In the programs they are the mediator's; a
// process without a mediator (the network data server stand-in) gives the calculator
// a maker of its own.

#include "model/decl/TreatmentObserverIntf.h"

#include <functional>
#include <memory>
#include <mutex>

class IPricingServices;

class TDotNetCalculator : public ITreatmentObserver2 {
public:
  using TServicesMaker = std::function<std::shared_ptr<IPricingServices>()>;

  // Prices through the mediator's pricing services.
  TDotNetCalculator() = default;
  // Prices through services that `make` makes on first use (CreatePricingServices, as
  // the mediator makes its own); they are kept, and a failure keeps nothing, so the
  // next pricing makes them again.
  explicit TDotNetCalculator(TServicesMaker make);

  // Every change and deletion of an item, but for an item without text whose text
  // did not change (it is in no request, before or after).
  void TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                        TTreatmentChanges changes) override;
  // Only a change of the charges.
  void CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) override;
  void Attached(ITreatmentCourse& course) override;
  void Detached(ITreatmentCourse& course) override;

private:
  // Errors reach whoever changed the course.
  void reprice(ITreatmentCourse& course);
  std::shared_ptr<IPricingServices> services();

  TServicesMaker m_make;
  std::mutex m_lock;  // guards m_services
  std::shared_ptr<IPricingServices> m_services;
};
