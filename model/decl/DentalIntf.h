#pragma once
// Shared declarations of the dental units: the enumerations with their stored value
// names and display texts, the process-wide engine and fee-scale variables, the
// patient-observer adapter and the payment-schedule classes.
//
// The enumerations are scoped: several share a prefix (pt, st, ts) with another
// enumeration. Their stored value names are those of the declarations, in order.

#include "model/decl/ScopedEnum.h"

#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// Interfaces declared here and specified with their own units.
class ITreatmentObserver2;  // the pricing engines' course observer
class IFeeScalesManager;    // the fee scales of the practice
class IDentalPatient;       // a stored dental patient

// Payment types and the texts shown for them.
ARVALE_SCOPED_ENUM(TPaymentType, ptCash, ptCheque, ptCreditCard, ptSwitch, ptStandingOrder,
                   ptDirectDebit, ptVoucher, ptAdjustment, ptRefund, ptOther)
inline constexpr std::array<const char*, 10> PaymentTypeTexts = {
    "Cash", "Cheque", "Credit Card", "Debit Card", "StandingOrder",
    "Direct Debit", "Voucher", "Adjustment", "Refund", "Other"};

// Fee types of a patient.
ARVALE_SCOPED_ENUM(TPatientType, ptNHS, ptDenplan, ptBUPA, ptPrivate, ptHDP)

// The patient's sex.
ARVALE_ENUM(TSex, sexMale, sexFemale)

// What a patient record holds of its care and standing.
ARVALE_SCOPED_ENUM(TCareType, ctNone, ctNHS, ctPrivate, ctInsured, ctDenplanA, ctDenplanB,
                   ctDenplanC, ctDenplanD, ctDenplanE, ctBupa, ctInHouseCap, ctInHouseScreen)
// The older status of a patient record; TPatientStatus is the one in use (it has
// stNormal second).
ARVALE_SCOPED_ENUM(TStatus, stNone, stCapitation, stContinuingCare, stCareOfAnotherGDP,
                   stOccasionalTreatment, stReferral, stNotReaccepted, stDeceased)
ARVALE_SCOPED_ENUM(TExemptions, etNull, etFullExemption, etPartialExemption, etExpectantMother,
                   etNursingMother, etFTEducation)
// How recalls are sent.
ARVALE_SCOPED_ENUM(TRecallType, rtLetter, rtEmail, rtSms)

// Patient flags.
ARVALE_SCOPED_ENUM(TDentalState, dsRecall, dsHygienistRecall, dsMedicalAlert)
ARVALE_SET(TDentalStatus, TDentalState)

ARVALE_SCOPED_ENUM(TPatientStatus, stNone, stNormal, stCapitation, stContinuingCare,
                   stCareOfAnotherGDP, stOccasionalTreatment, stReferral, stNotReaccepted,
                   stDeceased)

// The patient's exemption from NHS charges.
ARVALE_ENUM(TExemptionType, etNone, etUnder18, etStudent18, etExpectingBaby, etNursingBaby,
            etIncomeSupport, etFamilyCredit, etDisability, etJobSeekers, etAG2, etAG3, etIRESA,
            etUniversalCredit)

// The surfaces of a tooth.
ARVALE_ENUM(TSurface, sfBuccal, sfLingual, sfIncisal, sfPalatal, sfMedial, sfDistal, sfOcclusal)
ARVALE_SET(TSurfaces, TSurface)

// Preventative care given.
ARVALE_SCOPED_ENUM(TPreventativeCareOption, pcSmokingCessation, pcOralCancerScreening,
                   pcOralHygieneInfo)
ARVALE_SET(TPreventativeCareOptions, TPreventativeCareOption)

// Where an electronic claim transmission stands, and the texts shown for it.
ARVALE_SCOPED_ENUM(TTransmissionStatus, tsPrepared, tsSent, tsDelivered, tsAcknowledged,
                   tsClosed, tsDeliveryFailed, tsRejected)
inline constexpr std::array<const char*, 7> TransmissionStatusTexts = {
    "Waiting in Outbox", "Sent", "Delivered to DPD", "Acknowledged by DPD", "Completed",
    "Delivery to DPD Failed", "Rejected by DPD"};

// The display text of a value; empty for a value outside the enumeration (a damaged
// record must not index past the table).
QString PaymentTypeText(TPaymentType value);
QString TransmissionStatusText(TTransmissionStatus value);

// Process-wide references: the one NHS rules engine, the one fee calculator and the
// fee-scales manager. They are released at the end of the process in the order
// fee-scales manager, calculator observer, NHS rules observer.
std::shared_ptr<ITreatmentObserver2>& NhsRulesObserver();
std::shared_ptr<ITreatmentObserver2>& CalculatorObserver();
std::shared_ptr<IFeeScalesManager>& FeeScalesManager();
// Releases the three now, in that order (also done at the end of the process).
void ReleaseDentalVariables();

// Told when a stored patient changes; kinds: 0 recall date, 1 hygienist recall date,
// 2 balance, 3 acceptance date, 4 lapse date.
class IDentalPatientObserver {
public:
  virtual ~IDentalPatientObserver() = default;
  virtual void PatientChanged(const std::shared_ptr<IDentalPatient>& patient,
                              std::uint8_t kind) = 0;
};

// Turns a window's method into a patient observer.
class TDentalPatientObserver : public IDentalPatientObserver {
public:
  using Handler = std::function<void(const std::shared_ptr<IDentalPatient>&, std::uint8_t)>;
  explicit TDentalPatientObserver(Handler handler) : m_handler(std::move(handler)) {}
  void PatientChanged(const std::shared_ptr<IDentalPatient>& patient, std::uint8_t kind) override;

private:
  Handler m_handler;
};

// One paid item of a payment schedule.
struct TScheduleItem {
  double Remission = 0;
  double Amount = 0;
  double PatientCharge = 0;
  QString ChiNumber;
  std::int32_t CourseRef = 0;
};

// One list of a payment schedule with its items.
class TScheduleDetail {
public:
  TScheduleDetail() = default;
  TScheduleDetail(QString listNumber, std::int32_t scheduleNumber)
      : ListNumber(std::move(listNumber)), ScheduleNumber(scheduleNumber) {}

  QString ListNumber;
  std::int32_t ScheduleNumber = 0;

  // Appends one item filled with the values given.
  TScheduleItem& AddItem(std::int32_t courseRef, const QString& chiNumber, double remission,
                         double patientCharge, double amount);
  int ItemCount() const { return int(m_items.size()); }
  // The item at the index; EListError for an index outside the items.
  const TScheduleItem& GetItem(int index) const;

private:
  std::deque<TScheduleItem> m_items;  // references stay valid as items are added
};

// A payment schedule received from the health service: its lists in order.
class TSchedule {
public:
  TSchedule(QString transactionId, std::int32_t sttl, double timeReceived, double scheduleDate,
            QString messages)
      : TransactionId(std::move(transactionId)), STTL(sttl), TimeReceived(timeReceived),
        ScheduleDate(scheduleDate), Messages(std::move(messages)) {}

  QString TransactionId;
  std::int32_t STTL = 0;      // seconds
  double TimeReceived = 0;    // date-time
  double ScheduleDate = 0;    // date-time
  QString Messages;

  TScheduleDetail& AddDetail(const QString& listNumber, std::int32_t scheduleNumber);
  int DetailCount() const { return int(m_details.size()); }
  // The detail at the index; EListError for an index outside the details.
  TScheduleDetail& GetDetail(int index);

private:
  std::deque<TScheduleDetail> m_details;
};
