/*
 * Supplies the stored SMS settings, the reminder wording and the number format to the SMS code.
 * The functions keep no state of their own.
 */
#include "integrations/SmsUtilities.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "store/DataServer.h"

std::shared_ptr<ISmsPreferences> TSmsUtilities::LoadSmsPreferences() {
  return std::dynamic_pointer_cast<ISmsPreferences>(DataServer()->Load(TSmsPreferences::FixedID));
}

QString TSmsUtilities::ReminderText(const QString& prefix, const QString& suffix, TDateTime moment) {
  // The quoted %s passes through the date format untouched and then becomes the day's ordinal
  // ending. This is done before the user's texts are joined on, so a "%s" in those stays as typed.
  const QString when = FormatDateTime(u"dddd, dd\"%s\" mmmm yyyy \"at\" hh:nnam/pm", moment);
  return prefix + QString(when).replace(QStringLiteral("%s"), DayOrdinalSuffix(moment)) + suffix;
}

QString TSmsUtilities::StripSpacesAndHyphens(const QString& text) {
  QString result;
  result.reserve(text.size());
  for (QChar c : text)
    if (c != u' ' && c != u'-') result += c;
  return result;
}

QString TSmsUtilities::ToInternationalNumber(const QString& mobileNumber) {
  QString result = StripSpacesAndHyphens(mobileNumber);
  if (!result.isEmpty()) {
    if (result.startsWith(u'+'))
      result.remove(0, 1);
    else if (result.size() >= 2) {
      // "00" is tested before "0", else "00447123" would become "440447123". "07 12-3" gives
      // "447123"; a lone "0" stays.
      if (result.startsWith(QStringLiteral("00")))
        result.remove(0, 2);
      else if (result.startsWith(u'0'))
        result.replace(0, 1, QStringLiteral("44"));
    }
  }
  CodeSite().LogFormat(QStringLiteral("Converted mobile number %s to international format %s"), mobileNumber, result);
  return result;
}
