#pragma once
// The object dump of the debug log (TCodeSite::LogObject): one line per published
// property, walked through the property tables.

#include "store/TypInfo.h"

#include <QStringList>

// The lines of the dump, two blanks of indentation per nesting level:
//   Name=value                   integers in decimal, enumerations by name
//   Text='text'                  text in single quotes; empty text as nothing
//   When=<date-time>             with `dateTimeFormat` (empty: short date and time)
//   Colours=[TColours]           a set: then one line per possible member,
//     tcRed=True                 indented two more blanks
//   Sub=(TSub)                   an object that is not a component, then its own
//     Size=0                     dump one level deeper; a component by its name;
//   Ref=nil                      nothing assigned
//   Big=<<Not Implemented Yet>>  64-bit integers
QStringList ObjectPropertyDump(const TPersistent& object, const QString& dateTimeFormat = QString());
