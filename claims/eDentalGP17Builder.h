#pragma once
// The eDental claim document: one JSON claim object per course, its members in the
// order the eDental service reads them, into a list held in memory. claims/FORMAT.md
// gives the members. A course that cannot be claimed raises; the caller logs it
// against the course and sends nothing for it.

#include "claims/EdiBuilder.h"
#include "claims/eDentalPricing.h"
#include "store/JsonSerialization.h"

#include <cstdint>
#include <memory>

class IJsonResult;

class TeDentalGP17Builder : public TEdiBuilder, public virtual IGP17Builder {
public:
  // sttl: the claims' time to live in seconds, written into each claim's header.
  TeDentalGP17Builder(std::shared_ptr<IEdiErrorLogger> errorLogger, int32_t sttl);

  int32_t MessageCount() const override { return TEdiBuilder::MessageCount(); }
  // Builds the course's claim and appends it: true. The list number argument is not
  // used (the claim carries the patient's dentist's); the PIN is the claim's "pin".
  // Raises what fails, the list and the message count then as they were; the course
  // keeps the submission count and transaction identifier it was given.
  bool BuildCourse(const std::shared_ptr<IDentalPatient>& patient, const std::shared_ptr<ITreatmentCourse>& course,
                   int32_t listNumber, int32_t ediPin) override;
  // The list in its readable text (TJsonUtils::JsonToText).
  QByteArray GetText() override;

  const TJsonValue& Claims() const { return m_claims; }

protected:
  void WriteFile(const QString& path) override;
  void Finish() override {}

private:
  TJsonValue buildClaim(IDentalPatient& patient, ITreatmentCourse& course, int32_t ediPin);
  TJsonValue dentist(const IDentalPatient& patient) const;
  TJsonValue treatment(ITreatmentCourse& course);
  TJsonValue legacyTreatments(ITreatmentCourse& course);
  TJsonValue legacyChart(ITreatmentCourse& course);
  TJsonValue declaration(ITreatmentCourse& course);
  TJsonValue payment(const IDentalPatient& patient, ITreatmentCourse& course);

  int32_t m_sttl;
  TJsonValue m_claims = TJsonValue::array();
  // The calculator's answer for the completed items of the course being built.
  std::shared_ptr<IJsonResult> m_completed;
  std::shared_ptr<IeDentalPricing> m_pricing = std::make_shared<TeDentalPricing>();
};
