/*
 * Supplies what the mail workers share: the report of a sent file, a plain copy of the mail
 * settings, and checks that throw before unusable settings reach a server. The copy is detached,
 * so later changes to the preferences do not touch a running send. The checks return nothing;
 * passing means no exception.
 */
#include "claims/EdiEmailer.h"

#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"

TEdiEmailer::TEdiEmailer(TLogCallback log, IEdiTransport::TFileSentEvent onFileSent)
    : TLogger(std::move(log)), m_onFileSent(std::move(onFileSent)) {}

TEdiEmailer::~TEdiEmailer() = default;

void TEdiEmailer::FileSent(const QString& path) const {
  if (m_onFileSent) m_onFileSent(path);
}

TN3Values TN3Values::Of(const TN3Preferences& preferences) {
  TN3Values values;
  values.EmailServer = preferences.EmailServer;
  values.SmtpPort = preferences.SmtpPort;
  values.ImapPort = preferences.ImapPort;
  values.RecipientEmail = preferences.RecipientEmail;
  values.SenderEmail = preferences.SenderEmail;
  values.Username = preferences.Username;
  values.Password = preferences.Password;
  return values;
}

namespace EdiEmail {

void CheckServer(const QString& host, int port, const QString& what) {
  if (host.trimmed().isEmpty()) throw EEdiProcessorError(QStringLiteral("No e-mail server is set."));
  // A TN3Values that was never filled has port 0 and is refused here.
  if (port < 1 || port > 65535)
    throw EEdiProcessorError(Format(u"%s must be between 1 and 65535 (it is %d).", {what, port}));
}

void CheckNoLineBreak(const QString& text, const QString& what) {
  // The offending breaks are turned into spaces in the error text, so the message stays on one
  // line.
  if (text.contains(u'\r') || text.contains(u'\n'))
    throw EEdiProcessorError(Format(u"The %s contains a line break, which a message cannot carry: %s",
                                    {what, QString(text).replace(u'\r', u' ').replace(u'\n', u' ')}));
}

}  // namespace EdiEmail
