#pragma once
// Prepares one accreditation use case's claim: a new completed NHS course for a test
// patient with the exemption, claim options and treatments the request names, stored
// with the patient; answers the course's completed fee and patient charge.

#include "store/JsonSerialization.h"

#include <memory>

class IDentalPatientBundle;
class ITreatmentCourse;

class TeDentalPrepareAccreditationClaim {
public:
  TeDentalPrepareAccreditationClaim();
  ~TeDentalPrepareAccreditationClaim();
  // {"charge": completed fee, "patientCharge": completed patient charge}.
  TJsonValue Prepare(const TJsonValue& request);

private:
  void LoadPatient();
  void AddCourse();
  void ApplyOption(const QString& name, const QString& value);
  void AddTreatments();
  void AdjustAge(int exemption);

  TJsonValue m_request;
  QString m_useCase;
  std::shared_ptr<IDentalPatientBundle> m_bundle;
  std::shared_ptr<ITreatmentCourse> m_course;
};
