#pragma once
// The course the eDental tests claim, and its claim.

#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/SysUtils.h"
#include "store/DataServer.h"
#include "store/JsonSerialization.h"

#include <memory>

namespace claimablecourse {

inline const TDateTime CourseDate = EncodeDate(2021, 2, 5);

// A new patient "Bell" and a container with one completed NHS course of 100.00 (20.00
// the patient's) dated CourseDate, in the claim state given, with the claim reference
// and a transaction identifier, saved through the data server given. Answers the
// container's ID.
inline int32_t Store(IDataServer& server, TEdiStatus status, int32_t ediRef) {
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
  patient->SetSurname(QStringLiteral("Bell"));
  server.Save(patient, false);
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(patient->GetID());
  const std::shared_ptr<ITreatmentCourse> course = courses->AddCourse();
  course->SetDate(CourseDate);
  course->SetEDIRef(ediRef);
  const std::shared_ptr<TTreatment> item = course->NewTreatment();
  item->BeginUpdate();
  item->SetFeeType(TTreatment::NhsFeeType);
  item->SetDate(CourseDate);
  item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete});
  item->SetText(QStringLiteral("Scale and polish"));
  item->SetFee(100);
  item->SetPatientFee(20);
  item->EndUpdate();
  course->SetCompletionDate(CourseDate);
  course->NewTransactionId();
  course->SetEdiStatus(status);
  server.Save(courses, false);
  return courses->GetID();
}

// The "batchClaims" request of the course's claim.
inline TJsonValue ClaimRequest(int32_t ediRef) {
  TJsonValue claim = TJsonValue::object();
  claim["reference"] = {{"claimReference", std::to_string(ediRef)}};
  claim["header"] = {{"sttl", 259200}};
  return {{"request", "batchClaims"}, {"params", claim}};
}

}  // namespace claimablecourse
