/*
 * Turns enumeration values into display texts, holds three process-wide references, passes patient
 * changes to a handler, and builds and reads payment schedules. Callers set or clear a shared
 * reference through its accessor, which returns a reference into one object created on first use.
 * A schedule is filled from the top down: a detail is added first, then items through the
 * reference returned.
 */
#include "model/decl/DentalIntf.h"

#include "store/Classes.h"

namespace {

template <std::size_t N>
QString tableText(const std::array<const char*, N>& table, unsigned index) {
  // The unsigned index turns a negative value into a very large one, so a single comparison covers
  // both ends.
  return index < N ? QString::fromLatin1(table[index]) : QString();
}

// The three references, released in a fixed order when the process ends.
struct DentalVariables {
  std::shared_ptr<ITreatmentObserver2> nhsRulesObserver;
  std::shared_ptr<ITreatmentObserver2> calculatorObserver;
  std::shared_ptr<IFeeScalesManager> feeScalesManager;

  void release() {
    // Resetting an already empty pointer does nothing, so an early release can be followed by the
    // one at process end.
    feeScalesManager.reset();
    calculatorObserver.reset();
    nhsRulesObserver.reset();
  }
  ~DentalVariables() { release(); }
};

DentalVariables& variables() {
  static DentalVariables instance;
  return instance;
}

}  // namespace

QString PaymentTypeText(TPaymentType value) {
  return tableText(PaymentTypeTexts, static_cast<unsigned>(value));
}

QString TransmissionStatusText(TTransmissionStatus value) {
  return tableText(TransmissionStatusTexts, static_cast<unsigned>(value));
}

std::shared_ptr<ITreatmentObserver2>& NhsRulesObserver() { return variables().nhsRulesObserver; }
std::shared_ptr<ITreatmentObserver2>& CalculatorObserver() { return variables().calculatorObserver; }
std::shared_ptr<IFeeScalesManager>& FeeScalesManager() { return variables().feeScalesManager; }
void ReleaseDentalVariables() { variables().release(); }

void TDentalPatientObserver::PatientChanged(const std::shared_ptr<IDentalPatient>& patient,
                                            std::uint8_t kind) {
  // An empty handler is allowed and the change is then ignored; calling it would throw.
  if (m_handler) m_handler(patient, kind);
}

TScheduleItem& TScheduleDetail::AddItem(std::int32_t courseRef, const QString& chiNumber,
                                        double remission, double patientCharge, double amount) {
  TScheduleItem& item = m_items.emplace_back();
  item.CourseRef = courseRef;
  item.ChiNumber = chiNumber;
  item.Remission = remission;
  item.PatientCharge = patientCharge;
  item.Amount = amount;
  return item;
}

const TScheduleItem& TScheduleDetail::GetItem(int index) const {
  // Checked before the cast, which would turn -1 into a huge index.
  if (index < 0 || index >= ItemCount()) ListIndexError(index);
  return m_items[std::size_t(index)];
}

TScheduleDetail& TSchedule::AddDetail(const QString& listNumber, std::int32_t scheduleNumber) {
  return m_details.emplace_back(listNumber, scheduleNumber);
}

TScheduleDetail& TSchedule::GetDetail(int index) {
  if (index < 0 || index >= DetailCount()) ListIndexError(index);
  return m_details[std::size_t(index)];
}
