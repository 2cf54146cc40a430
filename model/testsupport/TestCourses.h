#pragma once
// A stored container of treatment courses for tests and fuzzing: a data object with
// the collection "Courses", offering its courses to the item keys. The patient's own
// courses container takes its place where the program stores courses.

#include "model/Courses.h"
#include "model/TreatmentCourse.h"
#include "store/DataObjects.h"
#include "store/Updaters.h"

class TTestCourses : public TDataObject, public ISubObjectList {
  ARVALE_CLASS(TTestCourses, TDataObject)
public:
  TCollection& Courses() { return m_courses; }
  TTreatmentCourse* GetCourse(int index) const { return m_courses.ItemAs<TTreatmentCourse>(index); }
  // A new course at the end with a new course's values and the number given.
  TTreatmentCourse* NewCourse(int32_t id);

  void GetSubObjects(const std::function<void(TIDItem& item)>& callback) override;

private:
  TCollection m_courses{TTreatmentCourse::StaticClass()};
};

// Registers TTestCourses for the stream reader (once).
void RegisterTestCourses();
// Registers TTestCourses with a property updater whose sub-updater keeps the course
// indexes, as the patient's courses container will.
void RegisterTestCoursesUpdater();
