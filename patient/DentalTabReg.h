#pragma once
// The bases of the dental patient window's pages: pages that read the dental bundle,
// pages that show the dental patient, pages that show one course (followed through
// their own observer while it is theirs), and the charting pages with a chart layout.

#include "model/DentalPatientBundleUnit.h"
#include "model/TreatmentObserver.h"
#include "patient/PatientTabReg.h"

#include <memory>

class IChartLayout;
class IFeeScale2;

// A page that reads the bundle as the dental bundle.
class TDentalTabForm : public TPatientTabForm {
  Q_OBJECT
public:
  using TPatientTabForm::TPatientTabForm;
  // Null when the bundle is not a dental one.
  const std::shared_ptr<IDentalPatientBundle>& DentalBundle() const { return m_dentalBundle; }

protected:
  void BundleChanged() override;

private:
  std::shared_ptr<IDentalPatientBundle> m_dentalBundle;
};

// A page that shows the dental patient (payments, notes, personal details).
class TDentalPatientTabForm : public TDentalTabForm {
  Q_OBJECT
public:
  using TDentalTabForm::TDentalTabForm;
  const std::shared_ptr<IDentalPatient>& DentalPatient() const { return m_dentalPatient; }

protected:
  void PatientChanged() override;

private:
  std::shared_ptr<IDentalPatient> m_dentalPatient;
};

// A page that shows one course: its Observer is added to the course the page is
// given and removed by DetachCourse (the window calls it before it switches
// courses) and by the destructor. A course lists an observer as often as it is
// added; only SetCourse's "the same course does nothing" keeps it listed once.
class TTreatmentTabForm : public TDentalTabForm {
  Q_OBJECT
public:
  using TDentalTabForm::TDentalTabForm;
  ~TTreatmentTabForm() override;

  const std::shared_ptr<IFeeScale2>& FeeScale() const { return m_feeScale; }
  const std::shared_ptr<ITreatmentCourse>& Course() const { return m_course; }
  const std::shared_ptr<TTreatmentObserver>& Observer() const { return m_observer; }
  // True while the page has no course (at first).
  bool NoCourse() const { return m_noCourse; }

  void SetFeeScale(const std::shared_ptr<IFeeScale2>& feeScale);
  // The same course: nothing. Else CourseChanged; its error is logged and shown as
  // a warning, and the page keeps the course.
  void SetCourse(const std::shared_ptr<ITreatmentCourse>& course);
  void SetNoCourse(bool value);
  // Removes Observer from the course; Course stays set.
  virtual void DetachCourse();

protected:
  // Observer := one calling TreatmentItemChanged and CourseEvent.
  void AfterConstruction() override;
  virtual void FeeScaleChanged() {}
  // The course's notifications, the sender being the page's Observer.
  virtual void TreatmentItemChanged(TTreatmentObserver& sender, TTreatment& item, uint8_t kind,
                                    TTreatmentChanges changes) {
    (void)sender, (void)item, (void)kind, (void)changes;
  }
  virtual void CourseEvent(TTreatmentObserver& sender, ITreatmentCourse& course, uint8_t kind, TCourseChanges what) {
    (void)sender, (void)course, (void)kind, (void)what;
  }
  // Adds Observer to the new course, then NoCourse := no course. Nothing while the
  // page is being destroyed.
  virtual void CourseChanged();
  virtual void NoCourseChanged() {}

private:
  std::shared_ptr<IFeeScale2> m_feeScale;
  std::shared_ptr<ITreatmentCourse> m_course;
  std::shared_ptr<TTreatmentObserver> m_observer;
  bool m_noCourse = true;
};

// A course page that draws the chart through a chart layout.
class TChartingTabForm : public TTreatmentTabForm {
  Q_OBJECT
public:
  using TTreatmentTabForm::TTreatmentTabForm;
  const std::shared_ptr<IChartLayout>& Layout() const { return m_layout; }
  // Another layout: BeforeLayoutChange, the layout replaced, AfterLayoutChange.
  void SetLayout(const std::shared_ptr<IChartLayout>& layout);

protected:
  virtual void BeforeLayoutChange() {}
  virtual void AfterLayoutChange() {}

private:
  std::shared_ptr<IChartLayout> m_layout;
};
