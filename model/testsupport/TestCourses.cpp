/*
 * Builds and registers the test container of courses, with or without its index updater.
 */
#include "model/testsupport/TestCourses.h"

#include <mutex>

ARVALE_DEFINE_CLASS(TTestCourses,
  prop<&TTestCourses::m_courses>("Courses"))

TTreatmentCourse* TTestCourses::NewCourse(int32_t id) {
  auto* course = static_cast<TTreatmentCourse*>(m_courses.Add());
  // The defaults go in before the ID, so the given number stands whatever they contain.
  course->SetNewCourseValues();
  course->SetID(id);
  return course;
}

void TTestCourses::GetSubObjects(const std::function<void(TIDItem& item)>& callback) {
  for (int i = 0; i < m_courses.Count(); ++i) callback(*GetCourse(i));
}

void RegisterTestCourses() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterClasses({&TTestCourses::StaticClass()}); });
}

void RegisterTestCoursesUpdater() {
  static std::once_flag once;
  std::call_once(once, [] {
    // This has its own once_flag, so the nested call cannot deadlock and repeats no earlier
    // registration.
    RegisterTestCourses();
    RegisterPropertyUpdater2(UpdaterClass<TPropertyUpdater2>(), TTestCourses::StaticClass(), {},
                             {std::make_shared<TSubUpdaterInfo>(TTreatmentCourse::StaticClass(), CourseIndexNames())});
  });
}
