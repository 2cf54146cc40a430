#pragma once
// The observer that courses priced by the calculator carry: every change of such a
// course has the mediator's pricing services price it again and store its totals.

#include "model/decl/TreatmentObserverIntf.h"

class TDotNetCalculator : public ITreatmentObserver2 {
public:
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
  static void reprice(ITreatmentCourse& course);
};
