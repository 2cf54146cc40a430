#pragma once
// The reminder run's progress window: a row per appointment with its status, a red
// status line that becomes the green summary, and Cancel that becomes Close. Its
// operations run on the main thread; the driver carries the run's events here by
// queued calls. It refuses to close until the run has finished.

#include "integrations/AppointmentRemindersProgress.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTreeWidget;

class TAppointmentRemindersForm : public QDialog {
  Q_OBJECT
public:
  explicit TAppointmentRemindersForm(QWidget* parent = nullptr);

  const TAppointmentRemindersProgress& Progress() const { return m_progress; }
  QTreeWidget* List() const { return m_list; }
  QLabel* StatusLabel() const { return m_statusLabel; }
  QPushButton* Button() const { return m_button; }

  // Called when the window is first shown (the driver starts the run there).
  std::function<void()> OnShow;
  // Called by the Cancel button while the run goes on.
  std::function<void()> OnCancel;

  void AddRow(TDateTime time, TDateTime length);
  void ShowValidated(const TReminderRowUpdate& update);
  void ShowStatus(const TReminderRowUpdate& update);
  void ShowFinished();
  void ShowTestMode();
  // The text, trimmed, in an error box after the events already queued (main thread).
  void PostError(const QString& text);
  // The error text handed over and not yet shown.
  QString PendingError() const { return m_pendingError; }
  void TakePendingError() { m_pendingError.clear(); }

  void CancelButtonClick();
  // The run could not start: the window may close.
  void Abandon() { m_abandoned = true; }

  // The small status icons, by TAppointmentRemindersProgress::StatusIcon.
  static const QList<QIcon>& StatusIcons();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

private:
  void ShowRow(int row);
  void ShowState();

  TAppointmentRemindersProgress m_progress;
  QTreeWidget* m_list;
  QLabel* m_statusLabel;
  QPushButton* m_button;
  QString m_pendingError;
  bool m_shown = false;
  bool m_abandoned = false;
};
