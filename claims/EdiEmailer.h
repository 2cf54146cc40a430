#pragma once
// The N3 e-mail transport's workers: what each sender and the receiver is (one
// operation, the whole send or receive), the base that passes log lines and reports
// each file sent, and the mail settings they work with, read from the EDI
// preferences when a send or receive starts.

#include "claims/EdiProcessorIntf.h"
#include "claims/Logger.h"

#include <QString>

class TN3Preferences;

class IEdiEmailer {
public:
  virtual ~IEdiEmailer() = default;
  // The whole send or receive; raises on failure.
  virtual void Execute() = 0;
};

class TEdiEmailer : public TLogger, public IEdiEmailer {
public:
  TEdiEmailer(TLogCallback log, IEdiTransport::TFileSentEvent onFileSent);
  ~TEdiEmailer() override;

  // Calls the on-file-sent method, when there is one, with the file's full path.
  void FileSent(const QString& path) const;

private:
  IEdiTransport::TFileSentEvent m_onFileSent;
};

// The N3 mail settings as plain values (the EDI preferences are read on the main
// thread's objects once, when a send or receive starts).
struct TN3Values {
  QString EmailServer;
  int SmtpPort = 0;
  int ImapPort = 0;
  QString RecipientEmail;
  QString SenderEmail;
  QString Username;
  QString Password;

  static TN3Values Of(const TN3Preferences& preferences);
};

namespace EdiEmail {

// Raises EEdiProcessorError "<what> must be between 1 and 65535 (it is %d)." for a
// port outside 1-65535 and "No e-mail server is set." for a blank server: settings
// that cannot be used are refused before anything connects.
void CheckServer(const QString& host, int port, const QString& what);

// Raises EEdiProcessorError naming the value when text holds CR or LF, which would
// start a new header line of a message.
void CheckNoLineBreak(const QString& text, const QString& what);

}  // namespace EdiEmail
