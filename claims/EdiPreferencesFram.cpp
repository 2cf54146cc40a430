/*
 * Shows the legacy dial-up fields and copies them to and from a TEdiPreferencesEdit, which does
 * the loading and storing. What is typed stays in the widgets until SaveTo runs.
 */
#include "claims/EdiPreferencesFram.h"

#include "claims/EdiPreferencesEdit.h"
#include "claims/SettingsControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TEdiPreferencesFrame::TEdiPreferencesFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EdiPreferencesFrame"));
  m_networkUID = NewSettingsEdit("NetworkUIDEdit");
  m_mailbox = NewSettingsEdit("MailboxEdit");
  m_password = NewSettingsEdit("PasswordEdit");
  m_password->setEchoMode(QLineEdit::Password);
  m_phoneNumbers = new QPlainTextEdit;
  m_phoneNumbers->setObjectName(QStringLiteral("PhoneNumbersMemo"));
  // Tab leaves the memo; by default it would type a tab character into a phone number.
  m_phoneNumbers->setTabChangesFocus(true);
  m_phoneNumbers->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Stands only until LoadFrom, which replaces the whole text rather than adding to it.
  m_phoneNumbers->setPlainText(TEdiPreferences::DefaultPhoneNumbers().join(u'\n'));

  auto* group = new QGroupBox(QStringLiteral(" Global Crossing Information "));
  group->setObjectName(QStringLiteral("GlobalCrossingGroup"));
  auto* grid = new QGridLayout(group);
  AddSettingsRow(*grid, QStringLiteral("Network User ID (N&UI)"), m_networkUID);
  AddSettingsRow(*grid, QStringLiteral("&Mailbox name"), m_mailbox);
  AddSettingsRow(*grid, QStringLiteral("Pass&word"), m_password);
  QLabel* phones = AddSettingsRow(*grid, QStringLiteral("Access p&hone numbers"), m_phoneNumbers);
  // The memo is several lines tall, so its label is kept level with the first one.
  phones->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  layout->addStretch(1);
}

void TEdiPreferencesFrame::LoadFrom(const TEdiPreferencesEdit& edit) {
  m_networkUID->setText(edit.NetworkUID);
  m_mailbox->setText(edit.Mailbox);
  m_password->setText(edit.LegacyPassword);
  m_phoneNumbers->setPlainText(edit.PhoneNumbersText);
}

// Copies the texts untrimmed, the phone numbers with a line feed between them; any trimming is
// left to the edit object's Store().
void TEdiPreferencesFrame::SaveTo(TEdiPreferencesEdit& edit) const {
  edit.NetworkUID = m_networkUID->text();
  edit.Mailbox = m_mailbox->text();
  edit.LegacyPassword = m_password->text();
  edit.PhoneNumbersText = m_phoneNumbers->toPlainText();
}
