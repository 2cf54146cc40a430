#pragma once
// The parts of a date typed in the short date format, before they are made a date:
// what tells a text of another form from a day that does not exist.

#include <QStringView>

// The year, month and day of a text in the short date format as TryStrToDate
// (SysUtils.h) reads it, whether or not that day exists; false for a text of another
// form.
bool TryReadDateParts(QStringView text, int& year, int& month, int& day);
