#pragma once
// One course of treatment of one patient: its items, dates, default fee type and
// dentist, exemption, the NHS claim fields and the claim state, the eDental claim
// fields, the signatures, the tooth types of the chart ("Teeth") and the periodontal
// values ("Perio"). Courses are items of the patient's courses container and travel
// inside its stream. The stream reads and writes the fields plainly; only the
// interface's setters raise the modified flag or tell of a change.

#include "model/Treatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/decl/TreatmentObserverIntf.h"
#include "store/Updaters.h"

#include <array>
#include <vector>

// An enclosure sent with a claim: the stream keeps only how many there are.
class TEnclosure : public TCollectionItem {
  ARVALE_CLASS(TEnclosure, TCollectionItem)
};

class TTreatmentCourse : public TIDItem, public virtual ITreatmentCourse, public ISubObjectList {
  ARVALE_CLASS(TTreatmentCourse, TIDItem)
public:
  using TClock = TDateTime (*)();

  static constexpr int32_t FirstTooth = 11;
  static constexpr int32_t LastTooth = 50;
  static constexpr int TeethSize = LastTooth - FirstTooth + 1;
  static constexpr int SextantCount = 6;
  static constexpr int PocketCount = 32;
  static constexpr int PocketTextLength = 2;
  // Submissions under one claim reference.
  static constexpr int32_t MaxSubmissions = 10;

  // The item changes that make the totals stale: FeeType, Fee, PatientFee, Tooth and
  // Surfaces (a deletion always does).
  static constexpr uint32_t PriceChangesMask = 0x564;
  // The patient-charge cap of a course without exemption: no cap.
  static constexpr double NoChargeCap = 2147483647.0;

  // A course holding the declared defaults (what a stored course is read into).
  TTreatmentCourse();
  // Detaches both pricing engines.
  ~TTreatmentCourse() override;

  // The values a new course starts with: today's date and the claim state esOpen.
  // Given only where courses are made.
  void SetNewCourseValues();
  // Where the course takes today and now from (Now unless a test sets another).
  void SetClock(TClock clock) { m_clock = clock; }

  TTreatmentCollection& Treatments() { return m_treatments; }
  const TTreatmentCollection& Treatments() const { return m_treatments; }

  // ITreatmentCourse
  int32_t GetID() const override { return TIDItem::GetID(); }
  TDateTime GetDate() const override { return m_date; }
  void SetDate(TDateTime value) override;
  double GetTotal(int kind, int index) override;
  int32_t TreatmentCount() const override { return m_treatments.Count(); }
  std::shared_ptr<TTreatment> GetTreatment(int32_t index) const override;
  TDateTime GetCompletionDate() const override { return m_completionDate; }
  void SetCompletionDate(TDateTime value) override;
  bool IsComplete() const override { return m_completionDate != 0; }
  bool GetModified() const override { return m_modified; }
  TExemptionType GetExemption() const override { return m_exemption; }
  void SetExemption(TExemptionType value) override;
  double GetAG3Amount() const override { return m_AG3Amount / 100.0; }
  // EArvaleError for NaN or an amount beyond 32-bit pence; nothing is changed then.
  void SetAG3Amount(double value) override;
  std::shared_ptr<ICoursePricing> GetEstimatePricing() override;
  void SetEstimatePricing(const std::shared_ptr<ICoursePricing>& value) override;
  std::shared_ptr<ICoursePricing> GetCompletedPricing() override;
  void SetCompletedPricing(const std::shared_ptr<ICoursePricing>& value) override;
  uint8_t GetToothType(int32_t tooth) const override;
  void SetToothType(int32_t tooth, uint8_t type) override;
  bool GetReconciled() const override { return m_reconciled; }
  void SetReconciled(bool value) override;
  QByteArray GetTeethData() const override;
  std::shared_ptr<TTreatment> NewTreatment() override;
  void DeleteTreatment(int32_t index) override;
  // An item of another course (or none) frees nothing.
  void FreeTreatment(TTreatment* item) override;
  void AddObserver(const std::shared_ptr<ITreatmentObserver>& observer) override;
  void RemoveObserver(const std::shared_ptr<ITreatmentObserver>& observer) override;
  int32_t GetDefaultFeeType() const override { return m_defaultFeeType; }
  void SetDefaultFeeType(int32_t value) override;
  int32_t GetDefaultStaffID() const override { return m_defaultStaffID; }
  void SetDefaultStaffID(int32_t value) override { m_defaultStaffID = value; }
  void NoOperation() override {}
  void AssignToothFlags(const ITreatmentCourse* source, int32_t age) override;
  bool GetTrauma() const override { return m_trauma; }
  void SetTrauma(bool value) override;
  uint8_t GetBrushing(int32_t sextant) const override;
  uint8_t GetCpitn(int32_t sextant) const override;
  uint8_t GetInterdental(int32_t sextant) const override;
  QString GetPocketText(int32_t tooth) const override;
  void SetBrushing(int32_t sextant, uint8_t value) override;
  void SetCpitn(int32_t sextant, uint8_t value) override;
  void SetInterdental(int32_t sextant, uint8_t value) override;
  // Line breaks are dropped, then the first 2 characters are kept.
  void SetPocketText(int32_t tooth, const QString& text) override;
  int32_t EstimateOnlyCount() const override;
  // A course without a claim reference draws the next one from the practice's
  // counters and is then modified, so that the number shown is the one stored.
  int32_t GetEDIRef() override;
  void SetEDIRef(int32_t value) override;
  bool GetHasEdiRef() const override { return m_EDIRef != 0; }
  int32_t GetSubmissionCount() const override { return m_submissionCount; }
  TDateTime GetApprovalDate() const override { return m_approvalDate; }
  TTreatmentArrangements GetArrangements() const override { return m_arrangements; }
  TTypeOfClaim GetTypeOfClaim() const override { return m_typeOfClaim; }
  void SetApprovalDate(TDateTime value) override;
  void SetArrangements(TTreatmentArrangements value) override;
  void SetTypeOfClaim(TTypeOfClaim value) override;
  bool GetNeedsPriorApproval() const override { return m_needsPriorApproval; }
  bool AwaitsPriorApproval() const override { return m_needsPriorApproval && m_approvalDate == 0; }
  bool GetXRaysAvailable() const override { return m_xRaysAvailable; }
  void SetXRaysAvailable(bool value) override;
  bool GetModelsAvailable() const override { return m_modelsAvailable; }
  void SetModelsAvailable(bool value) override;
  QString GetObservations() const override { return m_observations; }
  void SetObservations(const QString& value) override;
  bool GetRegulation9() const override { return m_regulation9; }
  void SetRegulation9(bool value) override;
  bool GetSendGP17() const override { return m_sendGP17; }
  void SetSendGP17(bool value) override;
  bool GetIsEdiReady() const override;
  bool GetExemptionEvidence() const override { return m_exemptionEvidence; }
  void SetExemptionEvidence(bool value) override;
  QString GetSupportingDetails() const override { return m_supportingDetails; }
  void SetSupportingDetails(const QString& value) override;
  TEdiStatus GetEdiStatus() const override { return m_ediStatus; }
  void SetEdiStatus(TEdiStatus value) override;
  int32_t GetEdiTransmissionID() const override { return m_ediTransmissionID; }
  TDateTime GetEdiSentDate() const override { return m_ediSentDate; }
  void SetEdiTransmissionID(int32_t value) override { m_ediTransmissionID = value; }
  void SetEdiSentDate(TDateTime value) override { m_ediSentDate = value; }
  QString GetEdiErrorString() const override { return m_ediErrorString; }
  void SetEdiErrorString(const QString& value) override;
  TCollection& GetEnclosures() override { return m_enclosures; }
  void SetEnclosures(const TCollection& value) override;
  bool GetPFTR() const override { return m_PFTR; }
  void SetPFTR(bool value) override;
  QString GetApprovalRef() const override { return m_approvalRef; }
  void SetApprovalRef(const QString& value) override;
  TReferralReason GetReferralReason() const override { return m_referralReason; }
  void SetReferralReason(TReferralReason value) override;
  QString GetWhyNoRadiographs() const override { return m_whyNoRadiographs; }
  void SetWhyNoRadiographs(const QString& value) override;
  bool HasCpitnScores() const override;
  void SetEdiResult(TEdiStatus status, const QString& message, bool expired) override;
  void AddEdiError(const QString& message) override;
  QString GetTransactionIdText() const override { return m_transactionId; }
  bool GetIsTransactionIncomplete() const override;
  void NewTransactionId() override;
  bool GetIsOpenClaim() const override;
  void SetErrorsCorrected(bool value) override;
  bool GetErrorsCorrected() const override { return m_errorsCorrected; }
  void SetSttl(int32_t seconds) override;
  int32_t GetSttl() const override { return m_sttl; }
  double GetSttlExpiry() const override { return m_sttlExpiry; }
  bool GetSttlExpired() const override { return m_sttlExpired; }
  void SetRecipientForename(const QString& value) override;
  QString GetRecipientForename() const override { return m_recipientForename; }
  QString GetRecipientSurname() const override { return m_recipientSurname; }
  void SetRecipientSurname(const QString& value) override;
  void SetRecipientDOB(TDateTime value) override;
  TDateTime GetRecipientDOB() const override { return m_recipientDOB; }
  QString GetRecipientNINo() const override { return m_recipientNINo; }
  void SetRecipientNINo(const QString& value) override;
  bool GetExemptionStatusChanged() const override { return m_exemptionStatusChanged; }
  void SetExemptionStatusChanged(bool value) override;
  TExemptionType GetCompletionExType() const override { return m_completionExType; }
  void SetCompletionExType(TExemptionType value) override;
  bool GetCompletionEvidence() const override { return m_completionEvidence; }
  void SetCompletionEvidence(bool value) override;
  void SetCompletionForename(const QString& value) override;
  QString GetCompletionForename() const override { return m_completionForename; }
  QString GetCompletionSurname() const override { return m_completionSurname; }
  void SetCompletionSurname(const QString& value) override;
  void SetCompletionDOB(TDateTime value) override;
  TDateTime GetCompletionDOB() const override { return m_completionDOB; }
  QString GetCompletionNINo() const override { return m_completionNINo; }
  void SetCompletionNINo(const QString& value) override;
  double GetCompletionAG3() const override { return m_completionAG3; }
  void SetCompletionAG3(double value) override;
  bool GetNonGdsClaim() const override { return m_nonGdsClaim; }
  void SetNonGdsClaim(bool value) override;
  QString GetPftrObservations() const override { return m_pftrObservations; }
  QString GetRefusedObservations() const override { return m_refusedObservations; }
  bool GetRefusedTreatment() const override { return m_refusedTreatment; }
  void SetPftrObservations(const QString& value) override;
  void SetRefusedObservations(const QString& value) override;
  void SetRefusedTreatment(bool value) override;
  QString GetAcceptanceRepForename() const override { return m_acceptanceRepForename; }
  QString GetAcceptanceRepSurname() const override { return m_acceptanceRepSurname; }
  QString GetCompletionRepForename() const override { return m_completionRepForename; }
  QString GetCompletionRepSurname() const override { return m_completionRepSurname; }
  TDateTime GetDateSignedOnAcceptance() const override { return m_dateSignedOnAcceptance; }
  TDateTime GetDateSignedOnCompletion() const override { return m_dateSignedOnCompletion; }
  bool GetPatientSignedOnAcceptance() const override { return m_patientSignedOnAcceptance; }
  bool GetPatientSignedOnCompletion() const override { return m_patientSignedOnCompletion; }
  void SetAcceptanceRepForename(const QString& value) override;
  void SetAcceptanceRepSurname(const QString& value) override;
  void SetCompletionRepForename(const QString& value) override;
  void SetCompletionRepSurname(const QString& value) override;
  void SetDateSignedOnAcceptance(TDateTime value) override;
  void SetDateSignedOnCompletion(TDateTime value) override;
  void SetPatientSignedOnAcceptance(bool value) override;
  void SetPatientSignedOnCompletion(bool value) override;
  int32_t GetPatientID() const override { return m_patientID; }
  void SetPatientID(int32_t value) override;
  bool GetContinuationCase() const override { return m_continuationCase; }
  void SetContinuationCase(bool value) override;
  TExemptionType GetEffectiveExemption() const override;
  double GetAG3Charge() const override;
  bool GetUseLegacyFeeCalculator() const override { return m_useLegacyFeeCalculator; }
  void SetUseLegacyFeeCalculator(bool value) override;
  std::shared_ptr<ITreatmentCourse> GetNextCourse() const override { return neighbour(+1); }
  std::shared_ptr<ITreatmentCourse> GetPreviousCourse() const override { return neighbour(-1); }
  bool HasCompletedNhsItem() const override;
  // A new view on each call: TDotNetPricing when the course uses the calculator, else
  // TOldPricing (model/CoursePricingView.h).
  std::shared_ptr<ICoursePricingView> GetPricing() override;
  void ApplyCalculatedTotals(bool needsPriorApproval, double estimateFee, double estimateCharge,
                             double completedFee, double completedCharge) override;
  void AddScheduleAdjustment(double feeDifference, double chargeDifference) override;
  void AttachLegacyPricing() override;
  void DetachLegacyPricing() override;
  // At the tenth submission the course takes a new claim reference and counts from 1.
  int32_t NextSubmission() override;
  void CalculateTotals() override;
  void AttachPricingEngine() override;
  void DetachPricingEngine() override;
  void MarkTotalsValid() override;
  bool UsesCalculator() override;
  double GetPatientChargeCap() const override;

  // ISubObjectList: each item, in item order.
  void GetSubObjects(const std::function<void(TIDItem& item)>& callback) override;

  // Published, read-only: for the indexes.
  bool GetExempt() const { return m_exemption != etNone; }
  // True sets etIncomeSupport, false etNone.
  void SetExempt(bool value) { m_exemption = value ? etIncomeSupport : etNone; }
  bool GetIsIncomplete() const { return m_completionDate == 0; }
  bool GetIsUnreconciled() const;
  bool GetHasEdiTransmissionID() const { return m_ediTransmissionID != 0; }
  bool GetIsAwaitingEdiResponse() const;
  bool GetHasSttlExpiry() const { return m_sttlExpiry != 0 && GetIsTransactionIncomplete(); }

  // The stored form of the transaction identifier: the GUID's 16 bytes (a value of
  // another length that was read goes back as it came).
  QByteArray GetTransactionIdBytes() const;
  void SetTransactionIdBytes(const QByteArray& stored);

  // "Teeth" and "Perio" (model/FORMAT.md).
  void DefineProperties(TFiler& filer) override;
  bool GetToothTypesPresent() const { return m_toothTypesPresent; }

  // What the claims paths store on a course (claim state, EDI reference, transmission,
  // file number, sent date, error text, submission count, transaction identifier, time
  // to live, ErrorsCorrected, Reconciled, and the schedule adjustment items they add),
  // taken up from `stored` where it differs from `asRead`, the course as this copy
  // was read: a copy loaded before an answer or a schedule was applied keeps that
  // answer when it is saved. The claims paths' value wins over this copy's own change
  // of the same field. Answers whether anything changed (the course is then modified);
  // `adjusted` is set when an adjustment item was added (the totals changed).
  bool TakeUpClaimChanges(const TTreatmentCourse& asRead, const TTreatmentCourse& stored, bool& adjusted);

  // For the courses container: the stored claim reference (none is drawn), the
  // modified flag raised, and ErrorsCorrected stored without raising it.
  int32_t GetStoredEDIRef() const { return m_EDIRef; }
  void SetModified() { m_modified = true; }
  void StoreErrorsCorrected(bool value) { m_errorsCorrected = value; }

protected:
  // Told when the default fee type changes through the interface.
  virtual void DefaultFeeTypeChanged();

private:
  // One place in the observer list; marked when it leaves the list, so that a
  // notification under way skips it.
  struct TObserverEntry {
    std::shared_ptr<ITreatmentObserver> Observer;
    bool Removed = false;
  };

  // A change of the course itself: the course is modified, the totals stale when
  // asked, and every observer told.
  void CourseChanged(TCourseChanges changes, bool staleTotals);
  // Calls each observer listed when the notification begins, skipping those taken
  // out meanwhile.
  template <class Call>
  void notifyObservers(const Call& call);
  void attachCalculator();
  void detachCalculator();
  // The items priced outside the engines, added to the totals.
  void addOutsideItems();
  void attachEngine(bool calculator);
  // An item of the course reported a change or its deletion.
  void TreatmentChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes);
  // Stores the value and raises the modified flag when it differs.
  template <class T>
  void setModified(T& field, const T& value);
  // A completed NHS adjustment item "Schedule Adjustment" of the day and amounts.
  void addScheduleAdjustmentItem(TDateTime date, double feeDifference, double chargeDifference);
  // Runs after a change of CompletionDate.
  void UpdateClaimStateForCompletion();
  TDateTime now() const { return m_clock(); }
  int32_t nextEdiRef();
  std::shared_ptr<ITreatmentCourse> neighbour(int step) const;

  void readTeeth(QByteArrayView bytes);
  void writeTeeth(QByteArray& out) const;
  void readPerio(QByteArrayView bytes);
  void writePerio(QByteArray& out) const;

  int32_t m_lastID = 0;
  int32_t m_patientID = 0;
  TDateTime m_date = 0;
  TDateTime m_completionDate = 0;
  TTreatmentCollection m_treatments{this};
  int32_t m_defaultFeeType = 1;
  int32_t m_defaultFeeScaleID = 0;
  TExemptionType m_exemption = etNone;
  int32_t m_AG3Amount = 0;  // pence
  int32_t m_defaultStaffID = 0;
  bool m_reconciled = false;
  QString m_notes;
  QString m_estimateNotes;
  QString m_invoiceNotes;
  bool m_trauma = false;
  int32_t m_EDIRef = 0;
  int32_t m_submissionCount = 0;
  TDateTime m_approvalDate = 0;
  TTypeOfClaim m_typeOfClaim = tcInitialContinued;
  TTreatmentArrangements m_arrangements;
  bool m_needsPriorApproval = false;
  bool m_xRaysAvailable = false;
  bool m_modelsAvailable = false;
  QString m_observations;
  bool m_regulation9 = false;
  bool m_sendGP17 = true;
  QString m_supportingDetails;
  bool m_exemptionEvidence = true;
  TEdiStatus m_ediStatus = esDontSend;
  TDateTime m_ediSentDate = 0;
  int32_t m_ediFileNumber = 0;
  int32_t m_ediTransmissionID = 0;
  QString m_ediErrorString;
  TCollection m_enclosures{TEnclosure::StaticClass()};
  bool m_PFTR = false;
  QString m_approvalRef;
  TReferralReason m_referralReason = rrFacilities;
  QString m_whyNoRadiographs;
  QString m_transactionId;
  bool m_errorsCorrected = true;
  int32_t m_sttl = 0;
  double m_sttlExpiry = 0;
  bool m_sttlExpired = false;
  bool m_nonGdsClaim = false;
  bool m_refusedTreatment = false;
  QString m_refusedObservations;
  QString m_pftrObservations;
  TDateTime m_dateSignedOnAcceptance = 0;
  bool m_patientSignedOnAcceptance = true;
  QString m_acceptanceRepForename;
  QString m_acceptanceRepSurname;
  TDateTime m_dateSignedOnCompletion = 0;
  bool m_patientSignedOnCompletion = true;
  QString m_completionRepForename;
  QString m_completionRepSurname;
  QString m_recipientForename;
  QString m_recipientSurname;
  TDateTime m_recipientDOB = 0;
  QString m_recipientNINo;
  bool m_exemptionStatusChanged = false;
  TExemptionType m_completionExType = etNone;
  bool m_completionEvidence = false;
  QString m_completionForename;
  QString m_completionSurname;
  TDateTime m_completionDOB = 0;
  QString m_completionNINo;
  double m_completionAG3 = 0;
  bool m_continuationCase = false;
  bool m_useLegacyFeeCalculator = false;

  std::array<uint8_t, TeethSize> m_teeth{};
  bool m_toothTypesPresent = false;
  std::array<uint8_t, SextantCount> m_brushing{};
  std::array<uint8_t, SextantCount> m_interdental{};
  std::array<uint8_t, SextantCount> m_cpitn{};
  std::array<QString, PocketCount> m_pocketTexts;

  bool m_modified = false;
  bool m_totalsValid = false;
  bool m_calculatingTotals = false;
  // Estimate fee, completed fee, estimate patient charge, completed patient charge.
  std::array<double, 4> m_totals{};
  std::shared_ptr<ICoursePricing> m_estimatePricing;
  std::shared_ptr<ICoursePricing> m_completedPricing;
  // The observer list: it exists (is not empty) from the first observer until the
  // last one leaves.
  std::vector<std::shared_ptr<TObserverEntry>> m_observers;
  // The engines attached, held as attached (the process-wide ones may change).
  std::shared_ptr<ITreatmentObserver2> m_legacyEngine;
  std::shared_ptr<ITreatmentObserver2> m_calculator;
  TClock m_clock = &Now;
};
