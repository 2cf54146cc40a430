#pragma once
// TTreatmentObserver: a course observer made of two handlers, for those who follow a
// course without being an observer class themselves (the chart follows its items).

#include "model/decl/TreatmentObserverIntf.h"

#include <functional>

class TTreatmentObserver : public ITreatmentObserver {
public:
  using TCourseHandler =
      std::function<void(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges changes)>;
  using TTreatmentHandler = std::function<void(TTreatmentObserver& sender, TTreatment& treatment, uint8_t kind,
                                               TTreatmentChanges changes)>;

  // Either handler may be empty: its operation then does nothing.
  TTreatmentObserver(TCourseHandler courseChanged, TTreatmentHandler treatmentChanged)
      : m_courseChanged(std::move(courseChanged)), m_treatmentChanged(std::move(treatmentChanged)) {}

  void TreatmentChanged(ITreatmentCourse&, TTreatment& treatment, uint8_t kind, TTreatmentChanges changes) override {
    if (m_treatmentChanged) m_treatmentChanged(*this, treatment, kind, changes);
  }
  void CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) override {
    if (m_courseChanged) m_courseChanged(*this, course, kind, changes);
  }

private:
  TCourseHandler m_courseChanged;
  TTreatmentHandler m_treatmentChanged;
};
