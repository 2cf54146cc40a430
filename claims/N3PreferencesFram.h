#pragma once
// The N3 mail settings of the EDI preferences window: the health service's mail server
// and mailbox, and the practice's own mail account.

#include <QWidget>

class QLineEdit;
class QSpinBox;
class TEdiPreferencesEdit;

class TN3PreferencesFrame : public QWidget {
  Q_OBJECT
public:
  static constexpr int MinPort = 1;
  static constexpr int MaxPort = 65535;

  explicit TN3PreferencesFrame(QWidget* parent = nullptr);

  // The seven values into the controls, and back as typed.
  void LoadFrom(const TEdiPreferencesEdit& edit);
  void SaveTo(TEdiPreferencesEdit& edit) const;

  QLineEdit* EmailServerEdit() const { return m_emailServer; }
  QSpinBox* SmtpPortSpin() const { return m_smtpPort; }
  QSpinBox* ImapPortSpin() const { return m_imapPort; }
  QLineEdit* RecipientEmailEdit() const { return m_recipientEmail; }
  QLineEdit* SenderEmailEdit() const { return m_senderEmail; }
  QLineEdit* UsernameEdit() const { return m_username; }
  QLineEdit* PasswordEdit() const { return m_password; }

private:
  QLineEdit* m_emailServer;
  QSpinBox* m_smtpPort;
  QSpinBox* m_imapPort;
  QLineEdit* m_recipientEmail;
  QLineEdit* m_senderEmail;
  QLineEdit* m_username;
  QLineEdit* m_password;
};
