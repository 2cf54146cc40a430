/*
 * Keeps a page's view of the bundle, patient, course, fee scale and chart layout current. Each
 * setter ignores the value already held, then stores the new one and calls a virtual hook. A
 * course page shares one observer across its courses, so AfterConstruction has to create it before
 * the first course arrives.
 */
#include "patient/DentalTabReg.h"

#include "platform/TextLog.h"

void TDentalTabForm::BundleChanged() {
  // The cast comes before the base handler, so anything that handler sets off already finds the
  // new dental bundle.
  m_dentalBundle = std::dynamic_pointer_cast<IDentalPatientBundle>(Bundle());
  TPatientTabForm::BundleChanged();
}

void TDentalPatientTabForm::PatientChanged() {
  m_dentalPatient = DentalBundle() ? DentalBundle()->GetDentalPatient() : nullptr;
  TDentalTabForm::PatientChanged();
}

// ---------------------------------------------------------------------------------

TTreatmentTabForm::~TTreatmentTabForm() {
  // Comes first because CourseChanged tests Destroying() and then adds no observer.
  BeginDestroy();
  DetachCourse();
}

void TTreatmentTabForm::AfterConstruction() {
  TDentalTabForm::AfterConstruction();
  m_observer = std::make_shared<TTreatmentObserver>(
      [this](TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) {
        CourseEvent(sender, course, kind, what);
      },
      [this](TTreatmentObserver& sender, TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
        TreatmentItemChanged(sender, item, kind, changes);
      });
  m_noCourse = true;
}

void TTreatmentTabForm::SetFeeScale(const std::shared_ptr<IFeeScale2>& feeScale) {
  if (feeScale == m_feeScale) return;
  m_feeScale = feeScale;
  FeeScaleChanged();
}

void TTreatmentTabForm::SetCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  if (course == m_course) return;
  // DetachCourse works on m_course, so the old course must be detached before this assignment
  // replaces it.
  m_course = course;
  try {
    CourseChanged();
  } catch (const std::exception& e) {
    ShowAndLogException(e, MessageKind::Warning);
  }
}

void TTreatmentTabForm::SetNoCourse(bool value) {
  if (value == m_noCourse) return;
  m_noCourse = value;
  NoCourseChanged();
}

void TTreatmentTabForm::CourseChanged() {
  if (Destroying()) return;
  if (m_course) m_course->AddObserver(m_observer);
  SetNoCourse(m_course == nullptr);
}

void TTreatmentTabForm::DetachCourse() {
  if (m_course && m_observer) m_course->RemoveObserver(m_observer);
}

// ---------------------------------------------------------------------------------

void TChartingTabForm::SetLayout(const std::shared_ptr<IChartLayout>& layout) {
  if (layout == m_layout) return;
  // The hook still sees the old layout through Layout().
  BeforeLayoutChange();
  m_layout = layout;
  AfterLayoutChange();
}
