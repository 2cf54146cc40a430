/*
 * Registers the three SMS texts as stored properties and defines their default wording; a new
 * object starts with empty texts, not these.
 */
#include "model/SmsPreferences.h"

ARVALE_DEFINE_CLASS(TSmsPreferences,
  prop<&TSmsPreferences::m_sender>("Sender"),
  prop<&TSmsPreferences::m_remindersPrefix>("RemindersPrefix"),
  prop<&TSmsPreferences::m_remindersSuffix>("RemindersSuffix"))

const QString TSmsPreferences::DefaultSender = QStringLiteral("Dental Practice");
// Ends in a space because the appointment's date follows directly.
const QString TSmsPreferences::DefaultRemindersPrefix =
    QStringLiteral("This is a reminder for your dental appointment on ");
const QString TSmsPreferences::DefaultRemindersSuffix =
    QStringLiteral(". Please call the practice if you are unable to attend.");
