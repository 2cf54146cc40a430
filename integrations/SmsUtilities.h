#pragma once
// What the reminder run, the SMS sender and the SMS preferences window share: loading
// the stored settings, the reminder's wording, and mobile numbers in international form.

#include "model/SmsPreferences.h"
#include "platform/SysUtils.h"

#include <QString>

#include <memory>

class TSmsUtilities {
public:
  // The stored settings, or null when none are stored.
  static std::shared_ptr<ISmsPreferences> LoadSmsPreferences();
  // prefix + "Tuesday, 04th March 2014 at 10:30am" + suffix; English names whatever the locale.
  static QString ReminderText(const QString& prefix, const QString& suffix, TDateTime moment);
  static QString StripSpacesAndHyphens(const QString& text);
  // Blanks and hyphens gone; then a leading "+" is dropped, or a leading "00", or a
  // leading "0" becomes "44". Logged to the debug log.
  static QString ToInternationalNumber(const QString& mobileNumber);
};
