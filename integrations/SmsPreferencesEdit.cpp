/*
 * Holds the SMS settings between loading and saving, apart from the window that shows them. The
 * fields keep the text exactly as typed; SampleText and Store trim on the way out, by the same
 * rule, so the sample shows the wording that will be stored.
 */
#include "integrations/SmsPreferencesEdit.h"

#include "integrations/SmsUtilities.h"
#include "model/decl/TarvisServerIntf.h"

QString TrimLeftBlanks(const QString& text) {
  // Stops at the first character above U+0020, so tabs and line ends go but a no-break space
  // stays.
  qsizetype first = 0;
  while (first < text.size() && text[first].unicode() <= u' ') ++first;
  return text.mid(first);
}

QString TrimRightBlanks(const QString& text) {
  qsizetype last = text.size();
  while (last > 0 && text[last - 1].unicode() <= u' ') --last;
  return text.left(last);
}

void TSmsPreferencesEdit::Load() {
  if (std::shared_ptr<ISmsPreferences> stored = TSmsUtilities::LoadSmsPreferences()) {
    Sender = stored->GetSender();
    Prefix = stored->GetRemindersPrefix();
    Suffix = stored->GetRemindersSuffix();
  } else {
    Sender = TSmsPreferences::DefaultSender;
    Prefix = TSmsPreferences::DefaultRemindersPrefix;
    Suffix = TSmsPreferences::DefaultRemindersSuffix;
  }
}

QString TSmsPreferencesEdit::SampleText() const {
  // A TDateTime counts days, so 1 is tomorrow and 10:30 adds 0.4375.
  return TSmsUtilities::ReminderText(TrimLeftBlanks(Prefix), TrimRightBlanks(Suffix),
                                     Date() + 1 + EncodeTime(10, 30, 0, 0));
}

QString TSmsPreferencesEdit::SenderRequiredText() {
  return QString::fromLatin1(SenderFieldName) + QStringLiteral(" is required.");
}

bool TSmsPreferencesEdit::Store() {
  const QString sender = TrimRightBlanks(TrimLeftBlanks(Sender));
  if (sender.isEmpty()) return false;
  // A stored object is changed and saved again; a new one is made just for the first save.
  std::shared_ptr<ISmsPreferences> preferences = TSmsUtilities::LoadSmsPreferences();
  if (!preferences) preferences = std::make_shared<TSmsPreferences>();
  preferences->SetSender(sender);
  preferences->SetRemindersPrefix(TrimLeftBlanks(Prefix));
  preferences->SetRemindersSuffix(TrimRightBlanks(Suffix));
  TarvisServer()->SaveDirect(preferences, true);
  return true;
}
