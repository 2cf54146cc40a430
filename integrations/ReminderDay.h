#pragma once
// Which day a reminder run is for: working days (Monday to Friday) counted from a day,
// and which of the day dialog's choices a date is.

#include "platform/SysUtils.h"

// The count-th working day after `from` (its day part). EArvaleError "%d is not a valid
// working day increment. It must be greater than zero." for a count below 1.
TDateTime NextWorkingDay(int count, TDateTime from);

enum class TReminderDayChoice { NextWorkingDay, NextAgainWorkingDay, AnotherDay };

// The choice the date stands for, seen from today.
TReminderDayChoice ReminderDayChoice(TDateTime date, TDateTime today);
