/*
 * Lets the user pick the day for the reminders, with the calendar's selected date as the one
 * source of the answer. The radio buttons are shortcuts and a display: clicking one of the first
 * two moves the calendar, and a change of the calendar checks the button that fits. Day reads the
 * calendar alone, so it holds whichever way the date was set.
 */
#include "integrations/AppointmentRemindersDateForm.h"

#include "integrations/ReminderDay.h"
#include "platform/ApplicationException.h"
#include "ui/SharedWidgetRoutines.h"

#include <QCalendarWidget>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TAppointmentRemindersDateForm::TAppointmentRemindersDateForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AppointmentRemindersDateForm"));
  setWindowTitle(QStringLiteral("SMS Text Appointment Reminders"));
  m_group = new QGroupBox(QStringLiteral(" Send SMS Text Reminders for Appointments "));
  m_calendar = new QCalendarWidget;
  m_calendar->setObjectName(QStringLiteral("Calendar"));
  m_next = new QRadioButton(QStringLiteral("&Next working day"));
  m_nextAgain = new QRadioButton(QStringLiteral("Next again working &day"));
  m_another = new QRadioButton(QStringLiteral("&Another day"));
  // Through the layouts the three buttons end up with the group box as parent, which makes them
  // exclude each other and gives Qt their ownership.
  auto* radios = new QVBoxLayout;
  radios->addWidget(m_next);
  radios->addWidget(m_nextAgain);
  radios->addWidget(m_another);
  radios->addStretch(1);
  auto* groupLayout = new QHBoxLayout(m_group);
  groupLayout->addWidget(m_calendar);
  groupLayout->addLayout(radios);

  m_send = new QPushButton(QStringLiteral("Send"));
  m_send->setDefault(true);
  m_cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_send);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_group);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  const TDateTime today = Date();
  m_calendar->setMinimumDate(DateTimeToQDate(today));
  // Opens on tomorrow whether or not that is a working day; on a Friday it selects Saturday.
  m_calendar->setSelectedDate(DateTimeToQDate(today + 1));
  // Called by hand because the calendar's signal is connected further down; otherwise no button
  // would be checked at first.
  DateChanged();

  connect(m_calendar, &QCalendarWidget::selectionChanged, this, [this] { GuardEventHandler([this] { DateChanged(); }); });
  // Uses clicked, which setChecked does not emit, so the check made in DateChanged cannot move the
  // calendar again. The third button has no handler and leaves the date as it is.
  connect(m_next, &QRadioButton::clicked, this, [this] {
    GuardEventHandler([this] { m_calendar->setSelectedDate(DateTimeToQDate(NextWorkingDay(1, Date()))); });
  });
  connect(m_nextAgain, &QRadioButton::clicked, this, [this] {
    GuardEventHandler([this] { m_calendar->setSelectedDate(DateTimeToQDate(NextWorkingDay(2, Date()))); });
  });
  connect(m_send, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

double TAppointmentRemindersDateForm::Day() const { return QDateToDateTime(m_calendar->selectedDate()); }

void TAppointmentRemindersDateForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnScreen(this);
}

// Starts from the "another day" button and replaces it only when the date is one of the two
// working days counted from today.
void TAppointmentRemindersDateForm::DateChanged() {
  QRadioButton* button = m_another;
  switch (ReminderDayChoice(Day(), Date())) {
    case TReminderDayChoice::NextWorkingDay: button = m_next; break;
    case TReminderDayChoice::NextAgainWorkingDay: button = m_nextAgain; break;
    case TReminderDayChoice::AnotherDay: break;
  }
  button->setChecked(true);
  button->setFocus();
}
