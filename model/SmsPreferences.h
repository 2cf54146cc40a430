#pragma once
// The practice's SMS settings: the sender name recipients see and the texts around
// the appointment's date in a reminder. One stored record with a fixed ID.

#include "store/DataObjects.h"

class ISmsPreferences : public virtual IDataObject {
public:
  virtual QString GetSender() const = 0;
  virtual QString GetRemindersPrefix() const = 0;
  virtual QString GetRemindersSuffix() const = 0;
  virtual void SetRemindersPrefix(const QString& value) = 0;
  virtual void SetRemindersSuffix(const QString& value) = 0;
  virtual void SetSender(const QString& value) = 0;
};

class TSmsPreferences : public TDataObject, public virtual ISmsPreferences {
  ARVALE_CLASS(TSmsPreferences, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFF5;
  // What the settings window starts from when none are stored.
  static const QString DefaultSender;
  static const QString DefaultRemindersPrefix;
  static const QString DefaultRemindersSuffix;

  int32_t GetID() const override { return FixedID; }

  QString GetSender() const override { return m_sender; }
  QString GetRemindersPrefix() const override { return m_remindersPrefix; }
  QString GetRemindersSuffix() const override { return m_remindersSuffix; }
  void SetRemindersPrefix(const QString& value) override { m_remindersPrefix = value; }
  void SetRemindersSuffix(const QString& value) override { m_remindersSuffix = value; }
  void SetSender(const QString& value) override { m_sender = value; }

private:
  QString m_sender;
  QString m_remindersPrefix;
  QString m_remindersSuffix;
};
