#pragma once
// Those told of a course's changes: the chart, the treatment grid, the patient
// windows and the two pricing engines.

#include "model/decl/TreatmentCourseIntf.h"

#include <QString>

#include <cstdint>

class TTreatment;

// Told of every change of a course and of its items.
class ITreatmentObserver : public virtual IInterface {
public:
  // Kind 1: the item changed (changes says what); kind 2: it is being deleted.
  virtual void TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                                TTreatmentChanges changes) = 0;
  // The course itself changed; the course always passes kind 1.
  virtual void CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) = 0;
};

// An observer that is also told when it joins and leaves a course's list.
class ITreatmentObserver2 : public virtual ITreatmentObserver {
public:
  virtual void Attached(ITreatmentCourse& course) = 0;
  virtual void Detached(ITreatmentCourse& course) = 0;
};

// The treatment grid of a course.
class ITreatmentGridObserver : public virtual ITreatmentObserver2 {
public:
  // False: only items whose fee type is not 0 are shown.
  virtual bool GetShowAllItems() const = 0;
  virtual void SetShowAllItems(bool value) = 0;
  // The text of one column for an item.
  virtual void GetCellText(TTreatment& treatment, int32_t column, QString& text) = 0;
  // Applies text typed into a cell to the item. Columns: 0 date, 1 staff member,
  // 5 fee type, 6 code, 7 tooth, 8 surfaces, 9 description, 10 fee, 11 patient fee.
  virtual void SetCellText(TTreatment& treatment, int32_t column, const QString& text, int32_t row) = 0;
};
