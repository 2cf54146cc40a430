#pragma once
// All treatment courses of one patient, stored as one data object linked to the
// patient through its ParentID and found by the index "CoursesByPatientID". It
// numbers new courses, remembers the patient's current course and sums the courses'
// totals. Its sub-updater keeps the course indexes, whose entries point at it.

#include "model/TreatmentCourse.h"
#include "model/decl/CoursesIntf.h"
#include "store/DataObjects.h"
#include "store/Updaters.h"

// The courses of a container, with the last number handed out. Numbers are never
// handed out twice while the container is in memory.
class TCoursesCollection : public TCollection {
  ARVALE_CLASS(TCoursesCollection, TCollection)
public:
  TCoursesCollection();

  TTreatmentCourse* GetCourse(int index) const { return ItemAs<TTreatmentCourse>(index); }
  int32_t GetLastID() const { return m_lastID; }
  // The last number becomes the highest number present (0 without courses).
  void ResetLastID();
  // A new course at the end with a new course's values and the next number.
  TTreatmentCourse* AddCourse();

private:
  int32_t m_lastID = 0;
};

class TCourses : public TLinkedObject, public virtual ICourses, public ISubObjectList {
  ARVALE_CLASS(TCourses, TLinkedObject)
public:
  TCourses() = default;

  TCoursesCollection& Courses() { return m_courses; }
  const TCoursesCollection& Courses() const { return m_courses; }
  int32_t GetCurrentCourseID() const { return m_currentCourseID; }
  // A new number marks the cached current course stale and makes the container
  // modified. (The stream reads the stored number plainly, as it reads every
  // stored field: reading raises nothing.)
  void SetCurrentCourseID(int32_t id);

  // ICourses
  int32_t CourseCount() const override { return m_courses.Count(); }
  std::shared_ptr<ITreatmentCourse> GetCourse(int32_t index) const override;
  std::shared_ptr<ITreatmentCourse> FindCourse(int32_t id) const override;
  std::shared_ptr<ITreatmentCourse> FindCourseByEdiTransmissionID(int32_t id) const override;
  std::shared_ptr<ITreatmentCourse> FindCourseByTransactionId(const QString& id) const override;
  std::shared_ptr<ITreatmentCourse> FindCourseByEdiRef(int32_t ref) const override;
  std::shared_ptr<ITreatmentCourse> AddCourse() override;
  // Makes the container modified, so that the course stays deleted once saved.
  void DeleteCourse(int32_t id) override;
  int32_t GetPatientID() const override { return GetLinkID(); }
  void SetPatientID(int32_t id) override { SetLinkID(id); }
  std::shared_ptr<ITreatmentCourse> GetCurrentCourse() override;
  void SetCurrentCourse(const std::shared_ptr<ITreatmentCourse>& course) override;
  bool IsModified() const override;
  double GetTotal(int kind, int index) override;
  TCourseTotals GetTotals() override;
  double GetCompletedCoursesCharge() override;
  int32_t OpenCourseCount() const override;
  TDateTime LatestCompletedItemDate() const override;
  void SetErrorsCorrected() override;

  // Each course's claims changes (TTreatmentCourse::TakeUpClaimChanges) taken up from
  // the stored container where they differ from the container as this copy read it;
  // courses missing from either are left as they are. Answers whether any changed;
  // `adjusted` is set when a schedule adjustment was added to one.
  bool TakeUpClaimChanges(const TCourses& asRead, const TCourses& stored, bool& adjusted);

  // ISubObjectList: each course, in order.
  void GetSubObjects(const std::function<void(TIDItem& item)>& callback) override;

  // After reading: numbering goes on from the highest number, courses stored without
  // tooth types get the adult ones, and the current course is the last open one.
  void Loaded() override;

private:
  std::shared_ptr<ITreatmentCourse> courseAt(int index) const;
  int indexOf(int32_t id) const;
  // The sums of every course's totals, and the completed charge of the complete ones.
  TCourseTotals sum(double* completedCoursesCharge);

  int32_t m_currentCourseID = 0;
  TCoursesCollection m_courses;
  std::shared_ptr<ITreatmentCourse> m_currentCourse;
  bool m_currentCourseStale = true;
  bool m_modified = false;
};

// The indexes kept over a container's courses, in the order its updater keeps them.
QStringList CourseIndexNames();
