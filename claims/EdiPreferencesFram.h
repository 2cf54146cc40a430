#pragma once
// The legacy dial-up mailbox of the EDI preferences window: network user ID, mailbox,
// password and the access phone numbers, one a line.

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class TEdiPreferencesEdit;

class TEdiPreferencesFrame : public QWidget {
  Q_OBJECT
public:
  explicit TEdiPreferencesFrame(QWidget* parent = nullptr);

  // The values into the controls, and back as typed.
  void LoadFrom(const TEdiPreferencesEdit& edit);
  void SaveTo(TEdiPreferencesEdit& edit) const;

  QLineEdit* NetworkUIDEdit() const { return m_networkUID; }
  QLineEdit* MailboxEdit() const { return m_mailbox; }
  QLineEdit* PasswordEdit() const { return m_password; }
  QPlainTextEdit* PhoneNumbersMemo() const { return m_phoneNumbers; }

private:
  QLineEdit* m_networkUID;
  QLineEdit* m_mailbox;
  QLineEdit* m_password;
  QPlainTextEdit* m_phoneNumbers;
};
