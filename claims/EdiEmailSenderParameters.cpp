/*
 * Holds the files, callbacks and mail settings of one send, and can test whether they are usable.
 * The constructor tests nothing, so a sender relies on Check being called before the values are
 * used. A send can be narrowed to other files through With, which leaves the original object as it
 * was.
 */
#include "claims/EdiEmailSenderParameters.h"

#include <QFileInfo>

TEdiEmailSenderParameters::TEdiEmailSenderParameters(IEdiTransport::TFileSentEvent onFileSent,
                                                     const QStringList& files, const TN3Values& n3, TLogCallback log)
    : m_onFileSent(std::move(onFileSent)), m_files(files), m_n3(n3), m_log(std::move(log)) {}

std::shared_ptr<TEdiEmailSenderParameters> TEdiEmailSenderParameters::With(
    const QStringList& files, IEdiTransport::TFileSentEvent onFileSent) const {
  return std::make_shared<TEdiEmailSenderParameters>(std::move(onFileSent), files, m_n3, m_log);
}

void TEdiEmailSenderParameters::Check() const {
  EdiEmail::CheckServer(m_n3.EmailServer, m_n3.SmtpPort, QStringLiteral("The SMTP port"));
  EdiEmail::CheckNoLineBreak(m_n3.EmailServer, QStringLiteral("e-mail server"));
  EdiEmail::CheckNoLineBreak(m_n3.SenderEmail, QStringLiteral("sender's address"));
  EdiEmail::CheckNoLineBreak(m_n3.RecipientEmail, QStringLiteral("recipient's address"));
  // A text such as " , " is not empty yet names nobody, so the test is on the parsed list.
  if (EdiRecipients(m_n3.RecipientEmail).isEmpty())
    throw EEdiProcessorError(QStringLiteral("No recipient's address is set."));
  for (const QString& file : m_files) EdiEmail::CheckNoLineBreak(QFileInfo(file).fileName(), QStringLiteral("file name"));
}

QStringList EdiRecipients(const QString& recipientText) {
  QStringList recipients;
  for (const QString& part : recipientText.split(u','))
    if (!part.trimmed().isEmpty()) recipients.append(part.trimmed());
  return recipients;
}
