#pragma once
// Which engine prices an NHS course: from the cut-over date the outside fee
// calculator, before it the legacy NHS rules engine. The developer switch
// "UseLegacyFeeCalculator" (current user, Software\Arvale\Debugging) forces the legacy
// engine for every course.

#include "platform/SysUtils.h"

// 1 July 2018: courses dated on or after it are priced by the calculator.
TDateTime FeeCalculatorCutOverDate();

// The switch, read once on first use (never at start-up of the process, when the
// settings folder may not be known yet). The key is opened without being created and
// the value is never written; a missing value, or one that is no boolean, reads
// false. When true, "UseLegacyFeeCalculator set in Arvale registry debugging
// section." goes to the debug log as a warning.
bool ForceLegacyFeeCalculator();
// Sets the switch for the rest of the process, instead of reading it (tests and the
// command-line tools).
void SetForceLegacyFeeCalculator(bool value);
// Forgets the switch: the next use reads the settings again (tests).
void ForgetForceLegacyFeeCalculator();
