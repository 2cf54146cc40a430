/*
 * Turns the run's events into plain values for the progress window. Of copies what a row needs out
 * of an appointment item, and ShowValidated or ShowStatus later writes that copy into the row
 * AddRow made for it. The sent and error counts grow only in ShowStatus, and ShowFinished reads
 * them for the closing text. Cancel changes only the state held here and reports whether the run
 * is still to be told; the button stays disabled until ShowFinished turns it into Close.
 */
#include "integrations/AppointmentRemindersProgress.h"

#include "platform/SharedRoutines.h"

const QString TAppointmentRemindersProgress::Caption = QStringLiteral("Appointment Reminders");

TReminderRowUpdate TReminderRowUpdate::Of(const TPatientAppointment& item) {
  TReminderRowUpdate update;
  // ListItem carries the row number plus one as a pointer value: 1 gives row 0, and null gives -1,
  // which the Show methods ignore.
  update.Row = static_cast<int>(reinterpret_cast<intptr_t>(item.ListItem)) - 1;
  update.Status = item.Status;
  update.Message = item.Message;
  if (item.Patient) {
    update.PatientCode = QString::number(item.Patient->GetCode());
    update.PatientName = item.Patient->GetFullName();
    update.MobilePhone = item.Patient->GetMobilePhone();
  }
  return update;
}

int TAppointmentRemindersProgress::StatusIcon(TReminderStatus status) {
  switch (status) {
    case rsQueued: return 0;
    case rsSending: return 2;
    case rsSentOk: return 3;
    case rsSendError: return 4;
    default: return -1;
  }
}

int TAppointmentRemindersProgress::AddRow(TDateTime time, TDateTime length) {
  TReminderRow row;
  row.Time = FormatDateTime(u"hh:nn", time);
  row.Length = FormatDateTime(u"hh:nn", length);
  m_rows.push_back(row);
  return static_cast<int>(m_rows.size()) - 1;
}

void TAppointmentRemindersProgress::ShowValidated(const TReminderRowUpdate& update) {
  if (update.Row < 0 || update.Row >= static_cast<int>(m_rows.size())) return;
  TReminderRow& row = m_rows[static_cast<size_t>(update.Row)];
  row.Icon = StatusIcon(update.Status);
  row.PatientCode = update.PatientCode;
  row.PatientName = update.PatientName;
  row.MobilePhone = update.MobilePhone;
  // A patient that could not be read shows why.
  row.Status = update.Message.isEmpty() ? ReminderStatusText(update.Status) : update.Message;
}

void TAppointmentRemindersProgress::ShowStatus(const TReminderRowUpdate& update) {
  if (update.Row < 0 || update.Row >= static_cast<int>(m_rows.size())) return;
  TReminderRow& row = m_rows[static_cast<size_t>(update.Row)];
  row.Icon = StatusIcon(update.Status);
  row.Status = update.Message;
  // Counts updates, not rows, so a second rsSentOk for the same row would count again.
  if (update.Status == rsSentOk) ++m_sent;
  if (update.Status == rsSendError) ++m_errors;
}

void TAppointmentRemindersProgress::ShowFinished() {
  const QString word = m_cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Finished");
  // A repeated call rebuilds the status text but adds no second suffix to the caption.
  if (!m_captionDone) {
    m_caption += QStringLiteral(" - ") + word;
    m_captionDone = true;
  }
  m_finished = true;
  // The prefix is put in again because this text replaces the one ShowTestMode prepended it to.
  m_statusText = QStringLiteral("%1%2! %3 reminders sent, %4 error%5")
                     .arg(m_testModePrefix, word)
                     .arg(m_sent)
                     .arg(m_errors)
                     .arg(PluralSuffix(m_errors));
  m_buttonCaption = QStringLiteral("Close");
  m_buttonEnabled = true;
}

void TAppointmentRemindersProgress::ShowTestMode() {
  m_testModePrefix = QStringLiteral("TEST MODE!!! ");
  m_statusText.prepend(m_testModePrefix);
}

bool TAppointmentRemindersProgress::Cancel() {
  if (m_finished || m_cancelled) return false;
  m_buttonCaption = QStringLiteral("Cancelling...");
  m_buttonEnabled = false;
  m_cancelled = true;
  return true;
}
