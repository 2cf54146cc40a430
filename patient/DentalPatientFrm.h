#pragma once
// The dental patient window: the patient window over a dental bundle (the patient
// with courses, payments and notes). It is the window the dental factory makes; its
// course bar and pages are added to it as they come.

#include "model/DentalPatientBundleUnit.h"
#include "patient/PatientFrm.h"

class TDentalPatientForm : public TPatientForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Dental Patient Details", until a patient is loaded

  explicit TDentalPatientForm(QWidget* owner = nullptr);

  // Makes the patient's course with that number the current one; EArvaleError when
  // no patient is loaded or the patient has no such course.
  void SetCourseID(int32_t courseID) override;

  // The bundle as the dental bundle.
  const std::shared_ptr<IDentalPatientBundle>& DentalBundle() const { return m_dentalBundle; }

protected:
  // Keeps the bundle's dental cast.
  void AfterConstruction() override;
  // A dental bundle.
  std::shared_ptr<IPatientBundle> CreateBundle() override;

private:
  std::shared_ptr<IDentalPatientBundle> m_dentalBundle;
};
