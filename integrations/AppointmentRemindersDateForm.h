#pragma once
// The reminder run's day dialog: a calendar from today on, opening on tomorrow, and
// the next working day, the one after it, or another day.

#include <QDialog>

class QCalendarWidget;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TAppointmentRemindersDateForm : public QDialog {
  Q_OBJECT
public:
  explicit TAppointmentRemindersDateForm(QWidget* parent = nullptr);

  QGroupBox* Group() const { return m_group; }
  QCalendarWidget* Calendar() const { return m_calendar; }
  QRadioButton* NextWorkingDayButton() const { return m_next; }
  QRadioButton* NextAgainButton() const { return m_nextAgain; }
  QRadioButton* AnotherDayButton() const { return m_another; }
  QPushButton* SendButton() const { return m_send; }
  QPushButton* CancelButton() const { return m_cancel; }

  // The calendar's date (a whole day).
  double Day() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  // The radio button that matches the calendar's date, checked and focused.
  void DateChanged();

  QGroupBox* m_group;
  QCalendarWidget* m_calendar;
  QRadioButton* m_next;
  QRadioButton* m_nextAgain;
  QRadioButton* m_another;
  QPushButton* m_send;
  QPushButton* m_cancel;
};
