#pragma once
// The parameters of one send of claim files by e-mail: the files, where to report
// each one sent and to log, and the N3 mail settings read when the send starts.

#include "claims/EdiEmailer.h"

#include <QStringList>

#include <memory>

class IEdiEmailSenderParameters {
public:
  virtual ~IEdiEmailSenderParameters() = default;
  virtual IEdiTransport::TFileSentEvent OnFileSent() const = 0;
  virtual QStringList Files() const = 0;
  virtual QString SenderEmail() const = 0;
  virtual QString Host() const = 0;
  virtual TLogCallback OnLog() const = 0;
  virtual QString Password() const = 0;
  virtual int Port() const = 0;
  virtual QString RecipientEmail() const = 0;
  virtual QString Username() const = 0;
};

class TEdiEmailSenderParameters : public IEdiEmailSenderParameters {
public:
  // `files` is copied; the N3 values are those of the send's start.
  TEdiEmailSenderParameters(IEdiTransport::TFileSentEvent onFileSent, const QStringList& files, const TN3Values& n3,
                            TLogCallback log);

  IEdiTransport::TFileSentEvent OnFileSent() const override { return m_onFileSent; }
  QStringList Files() const override { return m_files; }
  QString SenderEmail() const override { return m_n3.SenderEmail; }
  QString Host() const override { return m_n3.EmailServer; }
  TLogCallback OnLog() const override { return m_log; }
  QString Password() const override { return m_n3.Password; }
  int Port() const override { return m_n3.SmtpPort; }
  QString RecipientEmail() const override { return m_n3.RecipientEmail; }
  QString Username() const override { return m_n3.Username; }

  // The same send with another list of files and on-file-sent method.
  std::shared_ptr<TEdiEmailSenderParameters> With(const QStringList& files,
                                                  IEdiTransport::TFileSentEvent onFileSent) const;

  // Raises EEdiProcessorError when the settings cannot be used to send: a blank
  // server, a port outside 1-65535, a line break in the sender, the recipients or a
  // file's name (it would add header lines to the message).
  void Check() const;

private:
  IEdiTransport::TFileSentEvent m_onFileSent;
  QStringList m_files;
  TN3Values m_n3;
  TLogCallback m_log;
};

// The recipients of the recipient text: comma-separated, trimmed, blanks left out.
QStringList EdiRecipients(const QString& recipientText);
