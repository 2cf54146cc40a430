/*
 * Sends the claim files one by one through the outside component, which is set up once per run and
 * answers for each file with a result text.
 */
#include "claims/EdiDotNetEsmtpSender.h"

#include "claims/EmailSenderComponent.h"
#include "platform/SysUtils.h"

#include <QFileInfo>

// The base is built before the member, so the callbacks are read while the pointer is still held
// and the move comes last.
TEdiDotNetEsmtpSender::TEdiDotNetEsmtpSender(std::shared_ptr<IEdiEmailSenderParameters> parameters)
    : TEdiEmailer(parameters->OnLog(), parameters->OnFileSent()), m_parameters(std::move(parameters)) {}

TEdiDotNetEsmtpSender::~TEdiDotNetEsmtpSender() = default;

void TEdiDotNetEsmtpSender::Execute() {
  const QStringList files = m_parameters->Files();
  if (files.isEmpty()) return;
  Log(QStringLiteral("Connecting to SMTP server using .Net"));
  const std::shared_ptr<IEmailSenderComponent> component = EmailSenderComponent::Create();
  component->Initialize(m_parameters->Host(), m_parameters->Port(), m_parameters->Username(),
                        m_parameters->Password(), m_parameters->SenderEmail(), m_parameters->RecipientEmail());
  Log(QStringLiteral("Sending files..."));
  m_failed = 0;
  for (const QString& path : files) {
    const QString name = QFileInfo(path).fileName();
    const QString result = component->SendFile(path);
    if (result.compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0) {
      Log(QStringLiteral("Sent ") + name);
      FileSent(path);
    } else {
      Log(Format(u"Error sending %s: %s", {name, result}));
      ++m_failed;
    }
  }
  // Raised only after every file has been tried; by then the files that did go have been reported
  // through FileSent.
  if (m_failed > 0)
    throw EEdiProcessorError(
        Format(u"Failed to send %d file%s.", {m_failed, m_failed == 1 ? QString() : QStringLiteral("s")}));
  Log(QStringLiteral("All files sent OK"));
}
