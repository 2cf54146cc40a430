#pragma once
// "eDental Patient Search": the modal wait for the answer of a CHI search. A timer
// counts whole seconds from the start on the replaceable clock; at the time-out it
// closes the window with Cancel and marks it timed out. An accepted answer closes it
// with OK (QDialog::Accepted), Cancel or Esc with Cancel (QDialog::Rejected).

#include "platform/SysUtils.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TeDentalPatientSearchProgressForm : public QDialog {
  Q_OBJECT
public:
  static const QString Caption;  // "eDental Patient Search"
  static constexpr int TimerInterval = 250;  // milliseconds

  explicit TeDentalPatientSearchProgressForm(QWidget* owner = nullptr);

  // Readies the window for one wait: the time-out in seconds, the timed-out flag
  // cleared, the bar from 0 to the time-out, the secondary label shown exactly for a
  // secondary search, the start at Now(), the timer restarted.
  void Prepare(int timeoutSeconds, bool secondarySearch);
  // One tick of the timer: the bar shows the whole seconds elapsed (at most the
  // time-out); at the time-out the timer stops and the window closes timed out.
  void Tick();

  bool TimedOut() const { return m_timedOut; }
  int Timeout() const { return m_timeout; }
  // Whole seconds since the start.
  int ElapsedSeconds() const;

  QLabel* WaitLabel() const { return m_waitLabel; }
  QLabel* SecondaryLabel() const { return m_secondaryLabel; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QPushButton* CancelButton() const { return m_cancelButton; }
  QTimer* Timer() const { return m_timer; }

private:
  QLabel* m_waitLabel;
  QLabel* m_secondaryLabel;
  QProgressBar* m_progress;
  QPushButton* m_cancelButton;
  QTimer* m_timer;
  int m_timeout = 0;
  TDateTime m_start = 0;
  bool m_timedOut = false;
};
