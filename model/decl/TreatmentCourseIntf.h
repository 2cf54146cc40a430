/*
 * Declares the contract through which callers read and change one course of treatment: its items,
 * its tooth and gum records, its claim and its money. The enumerations give the claim fields their
 * values, and the two change sets separate changes to an item from changes to the course. Items
 * are reached by index or made by the course, and observers are added and removed on it. Pricing
 * can be attached and detached, and the calculated figures are handed back to the course as
 * estimated and completed amounts. The pricing, observer and item types are only forward-declared,
 * so including this header does not bring in their definitions.
 */
#pragma once
// The treatment course as the rest of the program sees it (ITreatmentCourse), with the
// enumerations of its claim fields that the patient, the utilities and the claims
// share, and the change sets that a course and its items report.

#include "model/decl/DentalIntf.h"
#include "platform/SysUtils.h"
#include "store/DataObjects.h"
#include "store/TypInfo.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

ARVALE_ENUM(TTypeOfClaim, tcInitialContinued, tcAnotherDentist, tcAnotherPractice, tcNotRegistered,
            tcReferred, tcFailedToReturn)
// Where a course's claim stands.
ARVALE_ENUM(TEdiStatus, esOpen, esDontSend, esDeliveryFailed, esRejectedByBoard, esReadyToSend,
            esWaitingInOutbox, esSent, esDelivered, esAcknowledged, esComplete)
ARVALE_ENUM(TTreatmentArrangement, taDoNotExtend, taTrauma, taOrthodontic, taSpecialNeeds)
ARVALE_SET(TTreatmentArrangements, TTreatmentArrangement)
ARVALE_ENUM(TReferralReason, rrFacilities, rrExperience, rrExpertise)

// What changed on a treatment item, one bit each (a 16-bit set).
enum class TTreatmentChange : uint8_t {
  // The numbers are bit positions. The highest is 11, which is why one byte is not enough; a value
  // of 16 or more would not fit the 16-bit set.
  Date = 0, StaffID = 1, FeeType = 2, Status = 3, Text = 4, Fee = 5, PatientFee = 6,
  Visit = 7, Tooth = 8, IconID = 9, Surfaces = 10, SpecialFillingInlay = 11,
};
using TTreatmentChanges = TSet<TTreatmentChange>;

// What changed on the course itself, one bit each (an 8-bit set).
enum TCourseChange : uint8_t { ccCompletionDate, ccDefaultFeeType, ccCharges, ccTeeth, ccPerio };
using TCourseChanges = TSet<TCourseChange>;

// Used below only by pointer, reference or shared_ptr, for which a declaration is enough; code
// that calls into one of these types must include its definition itself.
class TTreatment;
class TCollection;
class ICoursePricing;       // the NHS rules engine's pricing of a course
class ICoursePricingView;   // a course's money, whichever engine prices it
class ITreatmentObserver;   // told of a course's changes

// One course of treatment of one patient. References do not keep the course alive:
// its courses container owns it.
class ITreatmentCourse : public virtual IInterface {
public:
  // Read only in this contract, unlike the patient number, which has a setter.
  virtual int32_t GetID() const = 0;
  virtual TDateTime GetDate() const = 0;
  virtual void SetDate(TDateTime value) = 0;
  // Kind 0 fee, 1 patient charge; Index 0 estimate, 1 completed.
  virtual double GetTotal(int kind, int index) = 0;
  // Valid indexes for GetTreatment run from 0 to this count less one. With 3 items, index 2 is the
  // last and index 3 raises EListError.
  virtual int32_t TreatmentCount() const = 0;
  // EListError for an index outside the items.
  virtual std::shared_ptr<TTreatment> GetTreatment(int32_t index) const = 0;
  // A plain date. Ask IsComplete whether the course is finished instead of drawing that from the
  // date.
  virtual TDateTime GetCompletionDate() const = 0;
  virtual void SetCompletionDate(TDateTime value) = 0;
  virtual bool IsComplete() const = 0;
  // There is no matching setter here, so a caller holding only this interface cannot mark or clear
  // the state directly.
  virtual bool GetModified() const = 0;
  virtual TExemptionType GetExemption() const = 0;
  virtual void SetExemption(TExemptionType value) = 0;
  // Pounds; kept as whole pence.
  virtual double GetAG3Amount() const = 0;
  virtual void SetAG3Amount(double value) = 0;
  // The estimate and the completed work each have their own pricing object. These are the rules
  // engine's objects; GetPricing gives the view that serves whichever engine is in use.
  virtual std::shared_ptr<ICoursePricing> GetEstimatePricing() = 0;
  virtual void SetEstimatePricing(const std::shared_ptr<ICoursePricing>& value) = 0;
  virtual std::shared_ptr<ICoursePricing> GetCompletedPricing() = 0;
  virtual void SetCompletedPricing(const std::shared_ptr<ICoursePricing>& value) = 0;
  // Teeth 11 to 50; 0 and nothing outside.
  virtual uint8_t GetToothType(int32_t tooth) const = 0;
  // These tooth numbers are not those of the pocket texts, which run from 1 to 32. Tooth 5 has a
  // pocket text but no type, and tooth 40 a type but no pocket text; a number from 11 to 32 is
  // accepted by both.
  virtual void SetToothType(int32_t tooth, uint8_t type) = 0;
  virtual bool GetReconciled() const = 0;
  virtual void SetReconciled(bool value) = 0;
  // The 40 tooth-type bytes of teeth 11 to 50.
  virtual QByteArray GetTeethData() const = 0;
  virtual std::shared_ptr<TTreatment> NewTreatment() = 0;
  // Removes by position, while FreeTreatment takes the item itself. Do not count on an index
  // worked out before a removal still naming the same item; read TreatmentCount again when
  // looping.
  virtual void DeleteTreatment(int32_t index) = 0;
  virtual void FreeTreatment(TTreatment* item) = 0;
  virtual void AddObserver(const std::shared_ptr<ITreatmentObserver>& observer) = 0;
  // The observer is named by its reference, so whoever adds one has to keep hold of it to be able
  // to take it off again.
  virtual void RemoveObserver(const std::shared_ptr<ITreatmentObserver>& observer) = 0;
  virtual int32_t GetDefaultFeeType() const = 0;
  virtual void SetDefaultFeeType(int32_t value) = 0;
  virtual int32_t GetDefaultStaffID() const = 0;
  virtual void SetDefaultStaffID(int32_t value) = 0;
  virtual void NoOperation() = 0;
  // From the source course, or without one the defaults of the patient's age.
  virtual void AssignToothFlags(const ITreatmentCourse* source, int32_t age) = 0;
  virtual bool GetTrauma() const = 0;
  virtual void SetTrauma(bool value) = 0;
  // Sextants 1 to 6, teeth 1 to 32; 0 or empty and nothing outside.
  virtual uint8_t GetBrushing(int32_t sextant) const = 0;
  // An answer of 0 does not prove that a sextant was scored 0, since sextant 7 gives 0 as well.
  // HasCpitnScores answers for the course as a whole.
  virtual uint8_t GetCpitn(int32_t sextant) const = 0;
  virtual uint8_t GetInterdental(int32_t sextant) const = 0;
  virtual QString GetPocketText(int32_t tooth) const = 0;
  virtual void SetBrushing(int32_t sextant, uint8_t value) = 0;
  virtual void SetCpitn(int32_t sextant, uint8_t value) = 0;
  virtual void SetInterdental(int32_t sextant, uint8_t value) = 0;
  virtual void SetPocketText(int32_t tooth, const QString& text) = 0;
  virtual int32_t EstimateOnlyCount() const = 0;
  // Not const, unlike GetHasEdiRef, so the contract lets this read alter the course. Code that
  // only wants to know whether there is a reference should ask GetHasEdiRef, which also works on a
  // const course.
  virtual int32_t GetEDIRef() = 0;
  virtual void SetEDIRef(int32_t value) = 0;
  virtual bool GetHasEdiRef() const = 0;
  virtual int32_t GetSubmissionCount() const = 0;
  virtual TDateTime GetApprovalDate() const = 0;
  // A set, so several arrangements can hold at once, or none; the type of claim and the referral
  // reason are single values.
  virtual TTreatmentArrangements GetArrangements() const = 0;
  virtual TTypeOfClaim GetTypeOfClaim() const = 0;
  virtual void SetApprovalDate(TDateTime value) = 0;
  virtual void SetArrangements(TTreatmentArrangements value) = 0;
  virtual void SetTypeOfClaim(TTypeOfClaim value) = 0;
  // Has no setter of its own: in this interface the value is passed in only by
  // ApplyCalculatedTotals, together with the totals. AwaitsPriorApproval is a separate question.
  virtual bool GetNeedsPriorApproval() const = 0;
  virtual bool AwaitsPriorApproval() const = 0;
  virtual bool GetXRaysAvailable() const = 0;
  virtual void SetXRaysAvailable(bool value) = 0;
  virtual bool GetModelsAvailable() const = 0;
  virtual void SetModelsAvailable(bool value) = 0;
  virtual QString GetObservations() const = 0;
  virtual void SetObservations(const QString& value) = 0;
  virtual bool GetRegulation9() const = 0;
  virtual void SetRegulation9(bool value) = 0;
  virtual bool GetSendGP17() const = 0;
  virtual void SetSendGP17(bool value) = 0;
  virtual bool GetIsEdiReady() const = 0;
  virtual bool GetExemptionEvidence() const = 0;
  virtual void SetExemptionEvidence(bool value) = 0;
  virtual QString GetSupportingDetails() const = 0;
  virtual void SetSupportingDetails(const QString& value) = 0;
  // Do not read the order of the values as progress: esRejectedByBoard comes before esReadyToSend,
  // so a comparison by order ranks a rejected claim below one not yet sent.
  virtual TEdiStatus GetEdiStatus() const = 0;
  virtual void SetEdiStatus(TEdiStatus value) = 0;
  virtual int32_t GetEdiTransmissionID() const = 0;
  virtual TDateTime GetEdiSentDate() const = 0;
  virtual void SetEdiTransmissionID(int32_t value) = 0;
  virtual void SetEdiSentDate(TDateTime value) = 0;
  virtual QString GetEdiErrorString() const = 0;
  virtual void SetEdiErrorString(const QString& value) = 0;
  // Gives a reference that can be changed in place, which is why it is not const. It must not be
  // kept longer than the course, whose life belongs to its container.
  virtual TCollection& GetEnclosures() = 0;
  virtual void SetEnclosures(const TCollection& value) = 0;
  virtual bool GetPFTR() const = 0;
  virtual void SetPFTR(bool value) = 0;
  virtual QString GetApprovalRef() const = 0;
  virtual void SetApprovalRef(const QString& value) = 0;
  virtual TReferralReason GetReferralReason() const = 0;
  virtual void SetReferralReason(TReferralReason value) = 0;
  virtual QString GetWhyNoRadiographs() const = 0;
  virtual void SetWhyNoRadiographs(const QString& value) = 0;
  virtual bool HasCpitnScores() const = 0;
  // Takes status, message and expiry in one call, so an outcome need not be pieced together from
  // SetEdiStatus and SetEdiErrorString.
  virtual void SetEdiResult(TEdiStatus status, const QString& message, bool expired) = 0;
  virtual void AddEdiError(const QString& message) = 0;
  virtual QString GetTransactionIdText() const = 0;
  virtual bool GetIsTransactionIncomplete() const = 0;
  // Returns nothing; the identifier is read through GetTransactionIdText.
  virtual void NewTransactionId() = 0;
  virtual bool GetIsOpenClaim() const = 0;
  virtual void SetErrorsCorrected(bool value) = 0;
  virtual bool GetErrorsCorrected() const = 0;
  // The period is given in whole seconds, but the expiry is read back as a double and cannot be
  // set directly.
  virtual void SetSttl(int32_t seconds) = 0;
  virtual int32_t GetSttl() const = 0;
  virtual double GetSttlExpiry() const = 0;
  virtual bool GetSttlExpired() const = 0;
  virtual void SetRecipientForename(const QString& value) = 0;
  virtual QString GetRecipientForename() const = 0;
  virtual QString GetRecipientSurname() const = 0;
  virtual void SetRecipientSurname(const QString& value) = 0;
  virtual void SetRecipientDOB(TDateTime value) = 0;
  virtual TDateTime GetRecipientDOB() const = 0;
  virtual QString GetRecipientNINo() const = 0;
  virtual void SetRecipientNINo(const QString& value) = 0;
  virtual bool GetExemptionStatusChanged() const = 0;
  virtual void SetExemptionStatusChanged(bool value) = 0;
  // The completion fields stand beside the exemption and recipient fields above and have their own
  // setters, so a caller must choose the stage it means.
  virtual TExemptionType GetCompletionExType() const = 0;
  virtual void SetCompletionExType(TExemptionType value) = 0;
  virtual bool GetCompletionEvidence() const = 0;
  virtual void SetCompletionEvidence(bool value) = 0;
  virtual void SetCompletionForename(const QString& value) = 0;
  virtual QString GetCompletionForename() const = 0;
  virtual QString GetCompletionSurname() const = 0;
  virtual void SetCompletionSurname(const QString& value) = 0;
  virtual void SetCompletionDOB(TDateTime value) = 0;
  virtual TDateTime GetCompletionDOB() const = 0;
  virtual QString GetCompletionNINo() const = 0;
  virtual void SetCompletionNINo(const QString& value) = 0;
  virtual double GetCompletionAG3() const = 0;
  virtual void SetCompletionAG3(double value) = 0;
  virtual bool GetNonGdsClaim() const = 0;
  virtual void SetNonGdsClaim(bool value) = 0;
  virtual QString GetPftrObservations() const = 0;
  virtual QString GetRefusedObservations() const = 0;
  virtual bool GetRefusedTreatment() const = 0;
  virtual void SetPftrObservations(const QString& value) = 0;
  virtual void SetRefusedObservations(const QString& value) = 0;
  virtual void SetRefusedTreatment(bool value) = 0;
  // Acceptance and completion each have a representative's forename and surname, a signing date
  // and a patient-signed flag. The names differ in one word only, so check the stage when copying
  // a call.
  virtual QString GetAcceptanceRepForename() const = 0;
  virtual QString GetAcceptanceRepSurname() const = 0;
  virtual QString GetCompletionRepForename() const = 0;
  virtual QString GetCompletionRepSurname() const = 0;
  virtual TDateTime GetDateSignedOnAcceptance() const = 0;
  virtual TDateTime GetDateSignedOnCompletion() const = 0;
  virtual bool GetPatientSignedOnAcceptance() const = 0;
  virtual bool GetPatientSignedOnCompletion() const = 0;
  virtual void SetAcceptanceRepForename(const QString& value) = 0;
  virtual void SetAcceptanceRepSurname(const QString& value) = 0;
  virtual void SetCompletionRepForename(const QString& value) = 0;
  virtual void SetCompletionRepSurname(const QString& value) = 0;
  virtual void SetDateSignedOnAcceptance(TDateTime value) = 0;
  virtual void SetDateSignedOnCompletion(TDateTime value) = 0;
  virtual void SetPatientSignedOnAcceptance(bool value) = 0;
  virtual void SetPatientSignedOnCompletion(bool value) = 0;
  virtual int32_t GetPatientID() const = 0;
  virtual void SetPatientID(int32_t value) = 0;
  virtual bool GetContinuationCase() const = 0;
  virtual void SetContinuationCase(bool value) = 0;
  // No setter: change it through the exemption fields, not here. The same goes for GetAG3Charge,
  // which is separate from the amount set by SetAG3Amount.
  virtual TExemptionType GetEffectiveExemption() const = 0;
  virtual double GetAG3Charge() const = 0;
  virtual bool GetUseLegacyFeeCalculator() const = 0;
  virtual void SetUseLegacyFeeCalculator(bool value) = 0;
  // The neighbouring course in the container's order; null for the last (first).
  virtual std::shared_ptr<ITreatmentCourse> GetNextCourse() const = 0;
  // As with other references to a course, the result does not keep the neighbour alive, so do not
  // hold it across changes to the container.
  virtual std::shared_ptr<ITreatmentCourse> GetPreviousCourse() const = 0;
  virtual bool HasCompletedNhsItem() const = 0;
  virtual std::shared_ptr<ICoursePricingView> GetPricing() = 0;
  // Four amounts of the same type, so a swapped pair still compiles. In GetTotal's (kind, index)
  // terms the order is (0,0), (1,0), (0,1), (1,1): estimated fee, estimated charge, completed fee,
  // completed charge.
  virtual void ApplyCalculatedTotals(bool needsPriorApproval, double estimateFee, double estimateCharge,
                                     double completedFee, double completedCharge) = 0;
  // Takes differences, not new totals, with the fee before the charge.
  virtual void AddScheduleAdjustment(double feeDifference, double chargeDifference) = 0;
  // Attaching is a call apart from SetUseLegacyFeeCalculator, and the rules engine has its own
  // attach and detach pair below; detach with the call that matches the attach.
  virtual void AttachLegacyPricing() = 0;
  virtual void DetachLegacyPricing() = 0;
  // The next submission under the claim reference (1 to 10).
  virtual int32_t NextSubmission() = 0;
  virtual void CalculateTotals() = 0;
  virtual void AttachPricingEngine() = 0;
  virtual void DetachPricingEngine() = 0;
  // Separate from CalculateTotals: it takes no figures, so amounts worked out elsewhere have to be
  // handed over by ApplyCalculatedTotals.
  virtual void MarkTotalsValid() = 0;
  virtual bool UsesCalculator() = 0;
  virtual double GetPatientChargeCap() const = 0;
};
