#pragma once
// Payment schedules on the eDental channel applied to the stored schedule records:
// an "Acknowledge" naming a schedule request records its error; an arriving schedule
// updates (or makes) the record of its request, reconciles its paid items into the
// courses, writes its HTML report "Schedule yyyy-mm[ (n)].html" in EDI/Reports and
// tells the schedules window. Main thread only.

#include "claims/eDentalResponses.h"

class IScheduleInfo;

class TScheduleApplier : public IScheduleHandler {
public:
  bool HandleAcknowledge(const QString& transactionId, int32_t code, const QString& description,
                         const QString& details) override;
  void ApplySchedule(const TSchedule& schedule) override;

  // The free report name of the month: "Schedule yyyy-mm.html" in the folder, or with
  // " (2)", " (3)" ... before ".html" while a file of that name exists.
  static QString ReportFileName(const QString& folder, TDateTime scheduleDate);
  // The stored request record with the transaction identifier; null when none.
  // EConvertError for a text that is not a GUID.
  static std::shared_ptr<IScheduleInfo> FindByTransactionId(const QString& transactionId);
};
