/*
 * Records what the eDental service answers to a schedule request. Both entry points find the
 * request's record by transaction ID: an acknowledgement only adds an error and the received time,
 * while a schedule also has its items reconciled and a report written. A schedule with details
 * saves its record twice, first with the date, count and messages, and again with the report's
 * name once the file is written. A failing item becomes a line of the report, so the items after
 * it are still reconciled.
 */
#include "claims/eDentalScheduleHandler.h"

#include "claims/DpdUtils.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/eDentalHooks.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Report levels.
constexpr int ErrorLevel = -2;

// Throws instead of returning null, so callers use the result without a check.
std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

// The record of the month other than `own`: the one that already holds the month's
// schedule. A schedule answered twice finds its own record there, which is no other.
std::shared_ptr<IScheduleInfo> otherRecordOfMonth(ITarvisServer& server, int32_t month, int32_t own) {
  // The lower and upper key are the same month number, which limits the rows to that one month.
  const std::shared_ptr<IRawKeyData> rows =
      server.QueryRawKeyData(QStringLiteral("ScheduleInfoByMonthNumber"), {month}, {month}, -1, 0);
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    rows->SetPosition(row);
    if (rows->GetObjectID() == own) continue;
    // A row whose object is not a schedule record is passed over and the search goes on.
    if (auto record = std::dynamic_pointer_cast<IScheduleInfo>(server.Get(rows->GetObjectID()))) return record;
  }
  return nullptr;
}

QString exceptionClass(const std::exception& e) {
  // Only the program's own exceptions carry a class name; others, such as std::bad_alloc, get the
  // fixed word.
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return QString::fromLatin1(ours->className());
  return QStringLiteral("Exception");
}

QString exceptionMessage(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->message();
  return QString::fromUtf8(e.what());
}

}  // namespace

QString TScheduleApplier::ReportFileName(const QString& folder, TDateTime scheduleDate) {
  const QString month = FormatDateTime(u"yyyy-mm", scheduleDate);
  QString suffix;
  // The folder is joined without a separator, so it must end in one.
  QString name = Format(u"%sSchedule %s%s.html", {folder, month, suffix});
  // With "Schedule 2024-03.html" and "Schedule 2024-03 (2).html" present, n = 2 gives a name that
  // exists, then n = 3 gives " (3)", which is free and ends the loop.
  for (int n = 2; QFileInfo::exists(name); ++n) {
    suffix = Format(u" (%d)", {n});
    name = Format(u"%sSchedule %s%s.html", {folder, month, suffix});
  }
  return name;
}

std::shared_ptr<IScheduleInfo> TScheduleApplier::FindByTransactionId(const QString& transactionId) {
  const std::shared_ptr<ITarvisServer> server = practiceServer();
  // The index is searched by the key value made from the text; a text that is not a GUID throws
  // here, before the query.
  const QString key = TeDentalUtils::TransactionIdKeyValue(transactionId);
  const std::shared_ptr<IRawKeyData> rows =
      server->QueryRawKeyData(QStringLiteral("ScheduleInfoByTransactionId"), {key}, {key}, -1, 0);
  if (rows->GetCount() == 0) return nullptr;
  // The position must be set before the object ID is read. Only the first match is used, and the
  // result is also null when that object is not a schedule record.
  rows->SetPosition(0);
  return std::dynamic_pointer_cast<IScheduleInfo>(server->Get(rows->GetObjectID()));
}

bool TScheduleApplier::HandleAcknowledge(const QString& transactionId, int32_t, const QString& description,
                                         const QString& details) {
  CodeSite().LogText(Format(u"Checking schedule for Acknowledge message with transaction ID %s", {transactionId}));
  QByteArray stored;
  // Tested first because FindByTransactionId throws on a malformed identifier; here such a text,
  // or an empty one, just means that the acknowledgement is not for a schedule.
  if (!TeDentalUtils::TryTransactionIdFromText(transactionId, stored) || stored.isEmpty()) return false;
  const std::shared_ptr<IScheduleInfo> record = FindByTransactionId(transactionId);
  if (!record) return false;
  CodeSite().LogText(QStringLiteral("Found schedule with transaction ID, updating"));
  // The code is ignored, so a matched acknowledgement is stored as an error whatever its code.
  // "Refused" with details "Unknown list" becomes "Error: Refused", a blank line, then "Unknown
  // list".
  record->AddError(Format(u"Error: %s\r\n\r\n%s", {description, details}));
  // The received time ends the waiting state: the window then shows the error image instead of
  // waiting or expired.
  record->SetReceived(Now());
  practiceServer()->SaveDirect(record, true);
  return true;
}

// A repeated answer is applied in full again, to the same record but with a report under the next
// free number.
void TScheduleApplier::ApplySchedule(const TSchedule& schedule) {
  TSchedule& walked = const_cast<TSchedule&>(schedule);  // GetDetail is not const
  const std::shared_ptr<ITarvisServer> server = practiceServer();

  // 1. The report's name.
  const QString folder = TDpdUtils::EdiSubFolder(QStringLiteral("Reports\\"));
  // Creates missing parent folders too, since the report is saved there further down.
  QDir().mkpath(folder);
  const QString reportName = ReportFileName(folder, schedule.ScheduleDate);

  // 2. The record of the request.
  std::shared_ptr<IScheduleInfo> record = FindByTransactionId(schedule.TransactionId);
  if (!record) {
    CodeSite().LogWarning(
        Format(u"Schedule with transaction ID %s not found. Creating a new one with date %s and STTL %d.",
               {schedule.TransactionId, FormatDateTime(u"dd-mmm-yyyy", schedule.ScheduleDate), schedule.STTL}));
    record = NewScheduleInfo(schedule.TransactionId, schedule.STTL, schedule.TimeReceived);
  } else {
    CodeSite().LogText(Format(u"Updating schedule %s, schedule date %s, items %d, errors \"%s\".",
                              {schedule.TransactionId, FormatDateTime(u"dd-mmm-yyyy", schedule.ScheduleDate),
                               schedule.DetailCount(), schedule.Messages}));
  }
  const std::shared_ptr<IScheduleInfo> monthRecord =
      otherRecordOfMonth(*server, TeDentalUtils::MonthNumber(schedule.ScheduleDate), record->GetID());
  if (monthRecord) {
    // Only this record is marked, and the window shows it as "Duplicate"; the month's other record
    // stays unchanged.
    record->SetExistingScheduleId(monthRecord->GetID());
    CodeSite().LogText(Format(u"Schedule for month %d already exists with ID %d",
                              {monthRecord->GetMonthNumber(), monthRecord->GetID()}));
  }
  // A zero date or an empty detail list leaves the stored value as it was, so an answer with only
  // messages does not wipe the date or item count.
  if (schedule.ScheduleDate != 0) record->SetDate(schedule.ScheduleDate);
  record->SetReceived(Now());
  if (schedule.DetailCount() > 0) record->SetNumberOfItems(schedule.DetailCount());
  if (!schedule.Messages.isEmpty()) record->AddError(schedule.Messages);
  // The report's name is stored only once the report is there (below), so that no
  // window offers a file that was never written.
  server->SaveDirect(record, true);

  // 3. The report.
  if (schedule.DetailCount() > 0) {
    THTMLDpdReportBuilder report(nullptr);
    // One update bracket over the items' saves: the end makes them all durable with one
    // sync instead of one per item. It is ended on every path, so that what was saved
    // before a failure is kept.
    server->BeginUpdate();
    try {
      report.StartProcessing(QStringLiteral("n/a"));
      report.InterchangeInfo(0, QStringLiteral("Schedule"), schedule.TimeReceived);
      if (!schedule.Messages.isEmpty()) report.Log(schedule.Messages, ErrorLevel);
      for (int d = 0; d < schedule.DetailCount(); ++d) {
        const TScheduleDetail& detail = walked.GetDetail(d);
        for (int i = 0; i < detail.ItemCount(); ++i) {
          const TScheduleItem& item = detail.GetItem(i);
          // Catches per item, inside the loop, so the report names the failing course and the walk
          // continues. The outer catch takes failures of the walk itself, which end it.
          try {
            TDpdUtils::ReconcileScheduleItem(item, report);
          } catch (const std::exception& e) {
            report.Log(Format(u"EDI ref %d: %s (%s)", {item.CourseRef, exceptionMessage(e), exceptionClass(e)}),
                       ErrorLevel);
          }
        }
      }
    } catch (const std::exception& e) {
      report.Log(Format(u"%s (%s)", {exceptionMessage(e), exceptionClass(e)}), ErrorLevel);
    }
    server->EndUpdate();
    report.FinishProcessing();
    report.SaveToFile(reportName);
    // Reached only when SaveToFile did not throw; otherwise the record keeps the state of the
    // first save.
    record->SetReportFileName(reportName);
    server->SaveDirect(record, true);
  }

  // 4. The schedules window's status line.
  const QString now = FormatDateTime(u"dd-mmm-yyyy HH:nn", Now());
  // Messages replace the date and count in the status line, even when items were applied.
  // Otherwise one detail reads "1 item." and none reads "0 items.".
  if (!schedule.Messages.isEmpty())
    ScheduleStatusReceiver().Send(Format(u"%s: Schedule response - %s", {now, schedule.Messages}));
  else
    ScheduleStatusReceiver().Send(Format(u"%s: Schedule received dated %s with %d item%s.",
                                         {now, FormatDateTime(u"dd-mmm-yyyy", schedule.ScheduleDate),
                                          schedule.DetailCount(),
                                          schedule.DetailCount() == 1 ? QString() : QStringLiteral("s")}));
}
