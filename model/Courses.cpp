/*
 * Keeps one patient's courses in a collection, finds them by scanning it and adds up their totals.
 * Searches compare on the plain items and turn only the matching index into a shared interface
 * pointer through courseAt. The current course is a stored number with a cached pointer: changing
 * the number marks the cache stale, and GetCurrentCourse looks the course up again when next
 * asked. Loaded has to run after reading and before AddCourse, because it sets the number from
 * which new courses are counted.
 */
#include "model/Courses.h"

#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"

#include <algorithm>
#include <limits>

ARVALE_DEFINE_CLASS(TCoursesCollection)

// The stream reads and writes the fields: reading reports nothing.
ARVALE_DEFINE_CLASS(TCourses,
  prop<&TCourses::m_currentCourseID>("CurrentCourseID"),
  prop<&TCourses::m_courses>("Courses"))

QStringList CourseIndexNames() {
  return {QStringLiteral("CourseByDate"),          QStringLiteral("CourseByUnreconciled"),
          QStringLiteral("CourseByEdiReady"),      QStringLiteral("CourseByTransmissionID"),
          QStringLiteral("CourseByEdiRef"),        QStringLiteral("CourseBySentDateID"),
          QStringLiteral("CourseByTransactionId"), QStringLiteral("CourseByEdiStatusSentDate"),
          QStringLiteral("CourseBySttlExpiry")};
}

// ---------------------------------------------------------------------------
// TCoursesCollection

TCoursesCollection::TCoursesCollection() : TCollection(TTreatmentCourse::StaticClass()) {}

// Counting starts from 0, so stored negative numbers have no effect: courses -5, 3 and 7 give 7,
// and the next new course gets 8.
void TCoursesCollection::ResetLastID() {
  m_lastID = 0;
  for (int i = 0; i < Count(); ++i) m_lastID = std::max(m_lastID, GetCourse(i)->GetID());
}

// The limit is tested before Add, so a refusal leaves the collection as it was. Deleting a course
// does not lower m_lastID: after course 7 is deleted the next one is still 8.
TTreatmentCourse* TCoursesCollection::AddCourse() {
  // Stored numbers may be anything (a damaged or hand-made file): the next one goes
  // above the highest, and stops at the largest number rather than wrapping round.
  if (m_lastID == std::numeric_limits<int32_t>::max())
    throw EArvaleError(QStringLiteral("No course number is left for another course"));
  auto* course = static_cast<TTreatmentCourse*>(Add());
  course->SetNewCourseValues();
  course->SetID(++m_lastID);
  return course;
}

// ---------------------------------------------------------------------------
// TCourses: finding courses

std::shared_ptr<ITreatmentCourse> TCourses::courseAt(int index) const {
  // The cast shares ownership with the item pointer and gives null if the item is not an
  // ITreatmentCourse.
  return std::dynamic_pointer_cast<ITreatmentCourse>(m_courses.ItemPtr(index));
}

// Answers a position in the collection, or -1. Should two courses carry the same number, the first
// one is found.
int TCourses::indexOf(int32_t id) const {
  for (int i = 0; i < m_courses.Count(); ++i)
    if (m_courses.GetCourse(i)->GetID() == id) return i;
  return -1;
}

std::shared_ptr<ITreatmentCourse> TCourses::GetCourse(int32_t index) const { return courseAt(index); }

std::shared_ptr<ITreatmentCourse> TCourses::FindCourse(int32_t id) const {
  const int index = indexOf(id);
  return index < 0 ? nullptr : courseAt(index);
}

// Merges claim changes from three sides: this copy, the container as it was read, and the
// container as stored now. Courses are paired by number because their positions may differ between
// the three. The container's own modified flag is not set here, so the caller must act on the
// answer.
bool TCourses::TakeUpClaimChanges(const TCourses& asRead, const TCourses& stored, bool& adjusted) {
  bool changed = false;
  for (int i = 0; i < m_courses.Count(); ++i) {
    TTreatmentCourse* course = m_courses.GetCourse(i);
    const int read = asRead.indexOf(course->GetID());
    const int now = stored.indexOf(course->GetID());
    // A course added in this copy has no counterpart in asRead, and one deleted elsewhere has none
    // in stored, so there is nothing to compare.
    if (read < 0 || now < 0) continue;
    // The call does not depend on `changed`, so a change in one course does not keep the later
    // ones from being merged.
    if (course->TakeUpClaimChanges(*asRead.m_courses.GetCourse(read), *stored.m_courses.GetCourse(now), adjusted))
      changed = true;
  }
  return changed;
}

std::shared_ptr<ITreatmentCourse> TCourses::FindCourseByEdiTransmissionID(int32_t id) const {
  for (int i = 0; i < m_courses.Count(); ++i)
    if (m_courses.GetCourse(i)->GetEdiTransmissionID() == id) return courseAt(i);
  return nullptr;
}

std::shared_ptr<ITreatmentCourse> TCourses::FindCourseByTransactionId(const QString& id) const {
  for (int i = 0; i < m_courses.Count(); ++i)
    if (TeDentalUtils::SameTransactionId(m_courses.GetCourse(i)->GetTransactionIdText(), id)) return courseAt(i);
  return nullptr;
}

std::shared_ptr<ITreatmentCourse> TCourses::FindCourseByEdiRef(int32_t ref) const {
  // The stored reference: asking the course for it would draw one for a course that
  // has none.
  for (int i = 0; i < m_courses.Count(); ++i)
    if (m_courses.GetCourse(i)->GetStoredEDIRef() == ref) return courseAt(i);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Adding and deleting

std::shared_ptr<ITreatmentCourse> TCourses::AddCourse() {
  TTreatmentCourse* course = m_courses.AddCourse();
  // The course is stored with its patient's number, as the container is.
  course->SetPatientID(GetPatientID());
  // A new course is to be saved even when nothing more is entered.
  course->SetModified();
  return courseAt(course->GetIndex());
}

void TCourses::DeleteCourse(int32_t id) {
  const int index = indexOf(id);
  if (index < 0) return;
  // Taken before the deletion, so the course can be compared with the cached one and stays alive
  // until this method returns.
  const std::shared_ptr<ITreatmentCourse> course = courseAt(index);
  // Without this the cache would go on answering the deleted course. The stored current number
  // stays, and the next GetCurrentCourse looks it up again.
  if (m_currentCourse == course) {
    m_currentCourse.reset();
    m_currentCourseStale = true;
  }
  m_courses.Delete(index);
  m_modified = true;
}

// ---------------------------------------------------------------------------
// The current course

void TCourses::SetCurrentCourseID(int32_t id) {
  // Setting the same number again must not mark the container modified; Loaded relies on this.
  if (id == m_currentCourseID) return;
  m_currentCourseID = id;
  m_currentCourseStale = true;
  m_modified = true;
}

std::shared_ptr<ITreatmentCourse> TCourses::GetCurrentCourse() {
  if (m_currentCourseStale) {
    // A number without a course is cached as null too, and is not searched for again until the
    // cache is marked stale.
    m_currentCourse = FindCourse(m_currentCourseID);
    m_currentCourseStale = false;
  }
  return m_currentCourse;
}

void TCourses::SetCurrentCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  // The stale test matters: with course 3 cached and the number since set to 5, setting course 3
  // again must not return here, or the number would stay 5.
  if (course == m_currentCourse && !m_currentCourseStale) return;
  SetCurrentCourseID(course ? course->GetID() : 0);
  // Must follow SetCurrentCourseID, which marks the cache stale whenever the number changes.
  m_currentCourse = course;
  m_currentCourseStale = false;
}

bool TCourses::IsModified() const {
  if (m_modified) return true;
  for (int i = 0; i < m_courses.Count(); ++i)
    if (m_courses.GetCourse(i)->GetModified()) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Sums

TCourseTotals TCourses::sum(double* completedCoursesCharge) {
  TCourseTotals totals;
  double complete = 0;
  for (int i = 0; i < m_courses.Count(); ++i) {
    TTreatmentCourse& course = *m_courses.GetCourse(i);
    totals.EstimateFee += course.GetTotal(0, 0);
    totals.CompletedFee += course.GetTotal(0, 1);
    totals.EstimateCharge += course.GetTotal(1, 0);
    // Read once and used for two sums: a complete course with 20.00 and an open one with 15.00
    // give a CompletedCharge of 35.00, but 20.00 for the complete courses.
    const double completedCharge = course.GetTotal(1, 1);
    totals.CompletedCharge += completedCharge;
    if (course.IsComplete()) complete += completedCharge;
  }
  if (completedCoursesCharge) *completedCoursesCharge = complete;
  return totals;
}

// Each call adds up every course, so a caller needing several figures does better with GetTotals.
double TCourses::GetTotal(int kind, int index) {
  if (kind < 0 || kind > 1 || index < 0 || index > 1)
    throw ERangeError(QStringLiteral("No course total of kind %1 and index %2").arg(kind).arg(index));
  const TCourseTotals totals = sum(nullptr);
  if (kind == 0) return index == 0 ? totals.EstimateFee : totals.CompletedFee;
  return index == 0 ? totals.EstimateCharge : totals.CompletedCharge;
}

TCourseTotals TCourses::GetTotals() { return sum(nullptr); }

double TCourses::GetCompletedCoursesCharge() {
  double complete = 0;
  sum(&complete);
  return complete;
}

int32_t TCourses::OpenCourseCount() const {
  int32_t count = 0;
  for (int i = 0; i < m_courses.Count(); ++i)
    if (!m_courses.GetCourse(i)->IsComplete()) ++count;
  return count;
}

// Answers 0 when no item qualifies. The comparison is strict, so an item dated 0 never counts.
TDateTime TCourses::LatestCompletedItemDate() const {
  TDateTime latest = 0;
  for (int i = 0; i < m_courses.Count(); ++i) {
    const TTreatmentCollection& items = m_courses.GetCourse(i)->Treatments();
    for (int j = 0; j < items.Count(); ++j) {
      const TTreatment* item = items.GetItem(j);
      if (item->IsCompleted0101Or0111() && item->GetDate() > latest) latest = item->GetDate();
    }
  }
  return latest;
}

void TCourses::SetErrorsCorrected() {
  for (int i = 0; i < m_courses.Count(); ++i) {
    TTreatmentCourse* course = m_courses.GetCourse(i);
    // Courses already marked are passed over, so a second call changes nothing and does not make
    // the container modified.
    if (course->GetErrorsCorrected()) continue;
    CodeSite().LogFormat(QStringLiteral("Setting errors corrected to true for course %d (%d)"),
                         course->GetStoredEDIRef(), course->GetID());
    // The course's own flag stays as it is: the container is what is modified.
    course->StoreErrorsCorrected(true);
    m_modified = true;
  }
}

// ---------------------------------------------------------------------------
// Stream and sub-updater

void TCourses::GetSubObjects(const std::function<void(TIDItem& item)>& callback) {
  for (int i = 0; i < m_courses.Count(); ++i) callback(*m_courses.GetCourse(i));
}

void TCourses::Loaded() {
  TLinkedObject::Loaded();
  m_courses.ResetLastID();
  // Last means last in collection order, not by date: with 4 open, 5 complete, 6 open and 7
  // complete, course 6 becomes current. When no course is open, the stored number stays.
  const TTreatmentCourse* lastOpen = nullptr;
  for (int i = 0; i < m_courses.Count(); ++i) {
    TTreatmentCourse* course = m_courses.GetCourse(i);
    if (!course->GetToothTypesPresent()) course->AssignToothFlags(nullptr, 25);
    if (!course->IsComplete()) lastOpen = course;
  }
  // Modified only when this changes the stored number.
  if (lastOpen) SetCurrentCourseID(lastOpen->GetID());
}
