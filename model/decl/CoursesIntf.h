#pragma once
// All treatment courses of one patient, stored as one data object linked to the
// patient (its ParentID is the patient's ID).

#include "model/decl/TreatmentCourseIntf.h"
#include "store/DataObjects.h"

#include <QString>

#include <cstdint>
#include <memory>

// The four money sums of a patient's courses, in pounds.
struct TCourseTotals {
  double EstimateFee = 0;
  double CompletedFee = 0;
  double EstimateCharge = 0;
  double CompletedCharge = 0;
};

class ICourses : public virtual ILinkedObject {
public:
  virtual int32_t CourseCount() const = 0;
  // EListError for an index outside the courses.
  virtual std::shared_ptr<ITreatmentCourse> GetCourse(int32_t index) const = 0;
  // The first course with the number; null when none.
  virtual std::shared_ptr<ITreatmentCourse> FindCourse(int32_t id) const = 0;
  virtual std::shared_ptr<ITreatmentCourse> FindCourseByEdiTransmissionID(int32_t id) const = 0;
  // Two empty identifiers match.
  virtual std::shared_ptr<ITreatmentCourse> FindCourseByTransactionId(const QString& id) const = 0;
  // Compares the stored claim references: 0 finds the first course without one, and
  // the search hands out no reference.
  virtual std::shared_ptr<ITreatmentCourse> FindCourseByEdiRef(int32_t ref) const = 0;
  // A new course at the end with the next number, modified.
  virtual std::shared_ptr<ITreatmentCourse> AddCourse() = 0;
  // Frees the first course with the number; nothing when none.
  virtual void DeleteCourse(int32_t id) = 0;
  virtual int32_t GetPatientID() const = 0;
  // Does not make the container modified.
  virtual void SetPatientID(int32_t id) = 0;
  // The course numbered CurrentCourseID; null when none.
  virtual std::shared_ptr<ITreatmentCourse> GetCurrentCourse() = 0;
  virtual void SetCurrentCourse(const std::shared_ptr<ITreatmentCourse>& course) = 0;
  // The container or any of its courses is modified.
  virtual bool IsModified() const = 0;
  // Kind 0 fee, 1 patient charge; Index 0 estimate, 1 completed: summed over the
  // courses.
  virtual double GetTotal(int kind, int index) = 0;
  virtual TCourseTotals GetTotals() = 0;
  // The completed patient charge of the complete courses only.
  virtual double GetCompletedCoursesCharge() = 0;
  // Courses without a completion date.
  virtual int32_t OpenCourseCount() const = 0;
  // The latest date of a completed 0101 or 0111 item; 0 when none.
  virtual TDateTime LatestCompletedItemDate() const = 0;
  // Marks the errors of every course's claim corrected.
  virtual void SetErrorsCorrected() = 0;
};
