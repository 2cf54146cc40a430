/*
 * Steps over weekends to find working days, and sorts a date by comparing it with the first two
 * after today.
 */
#include "integrations/ReminderDay.h"

#include "platform/Exceptions.h"

TDateTime NextWorkingDay(int count, TDateTime from) {
  if (count <= 0)
    throw EArvaleError(QStringLiteral("%1 is not a valid working day increment. It must be greater than zero.").arg(count));
  TDateTime day = DateOf(from);
  for (int i = 0; i < count; ++i) {
    // DayOfWeek gives Sunday 1 and Saturday 7: from a Friday the step lands on Saturday, and 2
    // more make Monday.
    day += 1;
    if (DayOfWeek(day) == 7) day += 2;       // Saturday
    else if (DayOfWeek(day) == 1) day += 1;  // Sunday
  }
  return day;
}

TReminderDayChoice ReminderDayChoice(TDateTime date, TDateTime today) {
  const TDateTime first = NextWorkingDay(1, today);
  if (DateOf(date) == first) return TReminderDayChoice::NextWorkingDay;
  if (DateOf(date) == NextWorkingDay(1, first)) return TReminderDayChoice::NextAgainWorkingDay;
  return TReminderDayChoice::AnotherDay;
}
