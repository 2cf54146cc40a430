/*
 * Keeps the record of one schedule request: its transaction ID, when it was asked for and expires,
 * and what came back. NewScheduleRequest takes a new ID and the configured sttl, and
 * NewScheduleInfo puts them into a record through MarkRequested. The month number and the two
 * conditions are derived on each read and have no setter.
 */
#include "model/claims/ScheduleInfo.h"

#include "model/eDentalUtils.h"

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

int32_t TScheduleInfo::GetMonthNumber() const { return TeDentalUtils::MonthNumber(m_date); }

// Three items with an existing schedule ID of 0 give true; the same items with ID 12, or no items
// at all, give false.
bool TScheduleInfo::GetIsScheduleForTheMonth() const {
  return m_existingScheduleId == 0 && m_numberOfItems >= 1;
}

// A received time of 0 means none is set, so a request still without an answer counts too. False
// needs a received time, no errors, and either no items or an existing schedule ID.
bool TScheduleInfo::GetIsMonthlyOrHasErrors() const {
  return !m_errors.isEmpty() || m_received == 0 || GetIsScheduleForTheMonth();
}

void TScheduleInfo::MarkRequested(int32_t sttl, TDateTime dateRequested) {
  m_dateRequested = dateRequested;
  m_sttl = sttl;
  // Counted from the clock, not from dateRequested: an sttl of 600 expires ten minutes after
  // m_clock's time, even when dateRequested is earlier.
  m_sttlExpiry = TeDentalUtils::AddSeconds(m_clock(), sttl);
}

void TScheduleInfo::AddError(const QString& text) {
  // Earlier messages are passed in with the new one, so an error adds to the text instead of
  // replacing it.
  m_errors = TeDentalUtils::PrependMessage(m_errors, text, false, 0);
}

// The stored property "TransactionId" is written through this and read through
// SetTransactionIdBytes, so the two conversions must stay each other's inverse, or saved IDs would
// read back changed.
QByteArray TScheduleInfo::GetTransactionIdBytes() const {
  return TeDentalUtils::StoredTransactionId(m_transactionId);
}

void TScheduleInfo::SetTransactionIdBytes(const QByteArray& stored) {
  m_transactionId = TeDentalUtils::TransactionIdFromStored(stored);
}

std::shared_ptr<TScheduleInfo> NewScheduleInfo(const QString& transactionId, int32_t sttl,
                                               TDateTime requestTime) {
  auto info = std::make_shared<TScheduleInfo>();
  info->SetTransactionId(transactionId);
  info->MarkRequested(sttl, requestTime);
  return info;
}

std::shared_ptr<TScheduleInfo> NewScheduleRequest() {
  return NewScheduleInfo(TeDentalUtils::NewTransactionId(),
                         TeDentalUtils::ReadEdiSetting(QStringLiteral("ScheduleSTTL"), 600), Now());
}
