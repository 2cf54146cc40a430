#pragma once
// The claimed course the claims benchmarks answer: a patient with one completed NHS
// course of 100.00 (20.00 the patient's) under the claim reference, in the EDI state
// given, stored with its container.

#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/SysUtils.h"

#include <QString>

#include <memory>

namespace bench {

struct ClaimedCourse {
  std::shared_ptr<TDentalPatient> patient;
  std::shared_ptr<TCourses> courses;
};

inline ClaimedCourse StoreClaimedCourse(IDataServer& server, int32_t ediRef, TEdiStatus status) {
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
  patient->SetSurname(QStringLiteral("Patient %1").arg(ediRef));
  server.Save(patient, false);
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(patient->GetID());
  const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
  const TDateTime date = EncodeDate(2025, 6, 2);
  course->SetDate(date);
  course->SetEDIRef(ediRef);
  const std::shared_ptr<TTreatment> item = course->NewTreatment();
  item->BeginUpdate();
  item->SetFeeType(TTreatment::NhsFeeType);
  item->SetDate(date);
  item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
  item->SetText(QStringLiteral("Examination"));
  item->SetFee(100);
  item->SetPatientFee(20);
  item->EndUpdate();
  course->SetCompletionDate(date);
  course->SetEdiStatus(status);
  server.Save(courses, false);
  patient->SetCoursesID(courses->GetID());
  server.Save(patient, false);
  return {patient, courses};
}

}  // namespace bench
