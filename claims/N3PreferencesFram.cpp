/*
 * Builds the page that edits the N3 mail settings and copies them to and from a
 * TEdiPreferencesEdit. The constructor makes the controls and lays them out in two group boxes
 * with caption columns of one width. The page keeps no settings beyond what its controls hold:
 * LoadFrom fills them and SaveTo reads them back. LoadFrom therefore has to run first, or SaveTo
 * overwrites the record with the controls' initial values.
 */
#include "claims/N3PreferencesFram.h"

#include "claims/EdiPreferencesEdit.h"
#include "claims/SettingsControls.h"

#include <QGridLayout>
#include <QLayoutItem>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

TN3PreferencesFrame::TN3PreferencesFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("N3PreferencesFrame"));
  m_emailServer = NewSettingsEdit("EmailServerEdit");
  m_smtpPort = NewSettingsSpin("SmtpPortSpin", MinPort, MaxPort);
  m_imapPort = NewSettingsSpin("ImapPortSpin", MinPort, MaxPort);
  m_recipientEmail = NewSettingsEdit("RecipientEmailEdit");
  m_senderEmail = NewSettingsEdit("SenderEmailEdit");
  m_username = NewSettingsEdit("UsernameEdit");
  m_password = NewSettingsEdit("PasswordEdit");
  // Only the display is masked; text() still returns the real characters, which SaveTo relies on.
  m_password->setEchoMode(QLineEdit::Password);

  auto* server = new QGroupBox(QStringLiteral(" NHSNet / N3 Mail Server Settings "));
  server->setObjectName(QStringLiteral("ServerGroup"));
  auto* serverGrid = new QGridLayout(server);
  // The letters after "&" differ across both groups (M, T, I, N, then P, U, W), so no two captions
  // claim the same shortcut. Keep this when adding a row.
  AddSettingsRow(*serverGrid, QStringLiteral("E-&mail Server"), m_emailServer);
  AddSettingsRow(*serverGrid, QStringLiteral("SM&TP Port (sending)"), m_smtpPort);
  AddSettingsRow(*serverGrid, QStringLiteral("&IMAP Port (receiving)"), m_imapPort);
  AddSettingsRow(*serverGrid, QStringLiteral("&N3 E-mail Address"), m_recipientEmail);

  auto* practice = new QGroupBox(QStringLiteral(" Dental Practice Settings "));
  practice->setObjectName(QStringLiteral("PracticeGroup"));
  auto* practiceGrid = new QGridLayout(practice);
  AddSettingsRow(*practiceGrid, QStringLiteral("&Practice E-mail Address"), m_senderEmail);
  AddSettingsRow(*practiceGrid, QStringLiteral("&Username"), m_username);
  AddSettingsRow(*practiceGrid, QStringLiteral("Pass&word"), m_password);

  // The fields of both groups start at one edge.
  int captionWidth = 0;
  // Runs after all rows are added, since it takes the widest caption of either grid: hints of 120
  // and 140 give both columns 140.
  for (QGridLayout* grid : {serverGrid, practiceGrid})
    for (int row = 0; row < grid->rowCount(); ++row)
      if (QLayoutItem* caption = grid->itemAtPosition(row, 0))
        captionWidth = std::max(captionWidth, caption->sizeHint().width());
  serverGrid->setColumnMinimumWidth(0, captionWidth);
  practiceGrid->setColumnMinimumWidth(0, captionWidth);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(server);
  layout->addWidget(practice);
  layout->addStretch(1);
}

void TN3PreferencesFrame::LoadFrom(const TEdiPreferencesEdit& edit) {
  m_emailServer->setText(edit.EmailServer);
  m_smtpPort->setValue(edit.SmtpPort);
  m_imapPort->setValue(edit.ImapPort);
  m_recipientEmail->setText(edit.RecipientEmail);
  m_senderEmail->setText(edit.SenderEmail);
  m_username->setText(edit.Username);
  m_password->setText(edit.N3Password);
}

// Copies the texts untrimmed and unchecked, and leaves the other members of edit alone.
void TN3PreferencesFrame::SaveTo(TEdiPreferencesEdit& edit) const {
  edit.EmailServer = m_emailServer->text();
  edit.SmtpPort = m_smtpPort->value();
  edit.ImapPort = m_imapPort->value();
  edit.RecipientEmail = m_recipientEmail->text();
  edit.SenderEmail = m_senderEmail->text();
  edit.Username = m_username->text();
  edit.N3Password = m_password->text();
}
