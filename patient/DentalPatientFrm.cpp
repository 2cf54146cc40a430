#include "patient/DentalPatientFrm.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

const QString TDentalPatientForm::Caption = QStringLiteral("Dental Patient Details");

TDentalPatientForm::TDentalPatientForm(QWidget* owner) : TPatientForm(owner) {
  setObjectName(QStringLiteral("DentalPatientForm"));
  setWindowTitle(Caption);
}

void TDentalPatientForm::AfterConstruction() {
  TPatientForm::AfterConstruction();
  m_dentalBundle = std::dynamic_pointer_cast<IDentalPatientBundle>(Bundle());
}

std::shared_ptr<IPatientBundle> TDentalPatientForm::CreateBundle() { return std::make_shared<TDentalPatientBundle>(); }

void TDentalPatientForm::SetCourseID(int32_t courseID) {
  const auto patient = m_dentalBundle ? m_dentalBundle->GetDentalPatient() : nullptr;
  if (!patient) throw EArvaleError(QStringLiteral("No patient is loaded in the patient window"));
  const auto courses = m_dentalBundle->GetCourses();
  const auto course = courses ? courses->FindCourse(courseID) : nullptr;
  if (!course) throw EArvaleError(Format(u"%s has no course %d", {patient->GetFullName(), courseID}));
  courses->SetCurrentCourse(course);
}
