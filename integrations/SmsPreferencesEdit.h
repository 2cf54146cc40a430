#pragma once
// What the SMS preferences window edits: the sender and the reminder's two texts, the
// sample they make, and storing them.

#include "model/SmsPreferences.h"

#include <QString>

class TSmsPreferencesEdit {
public:
  static constexpr int MaxSenderLength = 14;
  static constexpr const char* SenderFieldName = "Message Sender";

  // The stored settings, or the defaults when none are stored.
  void Load();

  QString Sender;
  QString Prefix;
  QString Suffix;

  // The reminder for tomorrow at 10:30 as the texts stand (prefix without leading
  // blanks, suffix without trailing ones).
  QString SampleText() const;

  // False when the sender is blank: nothing is stored (the window then raises
  // SenderRequiredText). Else stores the trimmed texts, replacing the stored ones, and
  // tells the other windows.
  bool Store();
  static QString SenderRequiredText();
};

// Blanks and control characters off one end.
QString TrimLeftBlanks(const QString& text);
QString TrimRightBlanks(const QString& text);
