#pragma once
// What the reminder run's progress window shows, kept apart from its widgets: one row
// per appointment, the counts, the status line, the caption and the button. Changed
// only on the main thread.

#include "integrations/AppointmentRemindersIntf.h"
#include "platform/SysUtils.h"

#include <QString>

#include <vector>

struct TReminderRow {
  QString Time, Length, PatientCode, PatientName, MobilePhone, Status;
  int Icon = -1;  // -1: none
};

// What a row shows of an item, taken on the thread that raised the event.
struct TReminderRowUpdate {
  int Row = -1;
  TReminderStatus Status = rsQueued;
  QString Message, PatientCode, PatientName, MobilePhone;

  static TReminderRowUpdate Of(const TPatientAppointment& item);
};

class TAppointmentRemindersProgress {
public:
  static const QString Caption;  // "Appointment Reminders"

  // The status's icon in the window's image list; -1 for the invalid-number statuses.
  static int StatusIcon(TReminderStatus status);

  int AddRow(TDateTime time, TDateTime length);
  void ShowValidated(const TReminderRowUpdate& update);
  void ShowStatus(const TReminderRowUpdate& update);
  void ShowFinished();
  void ShowTestMode();
  // The Cancel button: true when the run is to be told (once, while it runs).
  bool Cancel();
  bool CanClose() const { return m_finished; }

  const std::vector<TReminderRow>& Rows() const { return m_rows; }
  QString WindowCaption() const { return m_caption; }
  QString StatusText() const { return m_statusText; }
  bool StatusGreen() const { return m_finished; }
  QString ButtonCaption() const { return m_buttonCaption; }
  bool ButtonEnabled() const { return m_buttonEnabled; }
  bool Finished() const { return m_finished; }
  bool Cancelled() const { return m_cancelled; }
  int SentCount() const { return m_sent; }
  int ErrorCount() const { return m_errors; }

private:
  std::vector<TReminderRow> m_rows;
  QString m_caption = Caption;
  QString m_statusText = QStringLiteral("Sending reminders...");
  QString m_buttonCaption = QStringLiteral("Cancel");
  QString m_testModePrefix;
  bool m_buttonEnabled = true;
  bool m_finished = false;
  bool m_captionDone = false;
  bool m_cancelled = false;
  int m_sent = 0;
  int m_errors = 0;
};
