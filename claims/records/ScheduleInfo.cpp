/*
 * Publishes the schedule record's properties and works out the values derived from them.
 * MonthNumber, IsScheduleForTheMonth and IsMonthlyOrHasErrors have no setter: they are computed
 * from the date, the item count, the existing schedule's ID, the received date and the errors at
 * each read. The transaction ID is converted on its way to and from its stored form.
 */
#include "claims/records/ScheduleInfo.h"

#include "model/eDentalUtils.h"

#include <cmath>

ARVALE_DEFINE_CLASS(TScheduleInfo,
  prop<&TScheduleInfo::GetDate, &TScheduleInfo::SetDate>("Date").AsDateTime(),
  prop<&TScheduleInfo::GetReceived, &TScheduleInfo::SetReceived>("Received").AsDateTime(),
  prop<&TScheduleInfo::GetNumberOfItems, &TScheduleInfo::SetNumberOfItems>("NumberOfItems").Default(0),
  prop<&TScheduleInfo::GetDateRequested, &TScheduleInfo::SetDateRequested>("DateRequested").AsDateTime(),
  prop<&TScheduleInfo::GetErrors, &TScheduleInfo::SetErrors>("Errors"),
  prop<&TScheduleInfo::GetTransactionIdBytes, &TScheduleInfo::SetTransactionIdBytes>("TransactionId"),
  prop<&TScheduleInfo::GetSttl, &TScheduleInfo::SetSttl>("Sttl"),
  prop<&TScheduleInfo::GetSttlExpiry, &TScheduleInfo::SetSttlExpiry>("SttlExpiry").AsDateTime(),
  prop<&TScheduleInfo::GetExistingScheduleId, &TScheduleInfo::SetExistingScheduleId>("ExistingScheduleId").Default(0),
  prop<&TScheduleInfo::GetReportFileName, &TScheduleInfo::SetReportFileName>("ReportFileName"),
  prop<&TScheduleInfo::GetMonthNumber, nullptr>("MonthNumber"),
  prop<&TScheduleInfo::GetIsScheduleForTheMonth, nullptr>("IsScheduleForTheMonth"),
  prop<&TScheduleInfo::GetIsMonthlyOrHasErrors, nullptr>("IsMonthlyOrHasErrors"))

namespace {
// The widest date the calendar routines take; beyond it a stored value is damaged.
constexpr double kMaxDateValue = 2958465.0;  // 31 December 9999
}

int32_t TScheduleInfo::GetMonthNumber() const {
  // An index key: a damaged date must not stop the record from being saved.
  if (!std::isfinite(m_date) || m_date < 0 || m_date > kMaxDateValue) return 0;
  int year, month, day;
  DecodeDate(m_date, year, month, day);
  // Months count from January 2000 as 1, so March 2021 gives 2021 * 12 + 3 - 24000 = 255. Earlier
  // years give 0, the same as a damaged date.
  return year > 1999 ? year * 12 + month - 24000 : 0;
}

bool TScheduleInfo::GetIsScheduleForTheMonth() const {
  return m_existingScheduleId == 0 && m_numberOfItems >= 1;
}

bool TScheduleInfo::GetIsMonthlyOrHasErrors() const {
  // A zero received date is enough by itself, whatever the item count or errors.
  return !m_errors.isEmpty() || m_received == 0 || GetIsScheduleForTheMonth();
}

void TScheduleInfo::MarkRequested(int32_t sttl, TDateTime dateRequested) {
  m_dateRequested = dateRequested;
  m_sttl = sttl;
  // The lifetime is in seconds and runs from the clock's present time, not from dateRequested, so
  // the two can differ.
  m_sttlExpiry = TeDentalUtils::AddSeconds(m_clock(), sttl);
}

void TScheduleInfo::AddError(const QString& text) {
  if (text.isEmpty()) return;
  if (m_errors.isEmpty()) {
    m_errors = text;
    return;
  }
  // The newest error goes on top with a blank line below it: adding "B" to "A" gives "B", two line
  // breaks, "A". Text that already ends in a break gets only one more.
  const bool endsWithBreak = text.endsWith(u'\n') || text.endsWith(u'\r');
  m_errors = text + (endsWithBreak ? QStringLiteral("\r\n") : QStringLiteral("\r\n\r\n")) + m_errors;
}

QByteArray TScheduleInfo::GetTransactionIdBytes() const {
  return TeDentalUtils::StoredTransactionId(m_transactionId);
}

void TScheduleInfo::SetTransactionIdBytes(const QByteArray& stored) {
  m_transactionId = TeDentalUtils::TransactionIdFromStored(stored);
}
