#pragma once
// The SMTP sender of claim files: one message per file to the Division's mailbox
// over one SMTP connection with STARTTLS required (no AUTH ever goes in clear), the
// file as a base64 attachment under its own name. A send error raises and ends the
// loop (EEdiServerNotTrusted for a server refused on trust); the files sent before it
// were reported.

#include "claims/EdiEmailSenderParameters.h"
#include "claims/EdiSslBase.h"

#include <memory>

class TEdiNativeEsmtpSender : public TEdiSslBase {
public:
  explicit TEdiNativeEsmtpSender(std::shared_ptr<IEdiEmailSenderParameters> parameters);
  ~TEdiNativeEsmtpSender() override;

  void Execute() override;

private:
  void sendFile(Curl::THandle& handle, const QString& path, const QString& address);

  std::shared_ptr<IEdiEmailSenderParameters> m_parameters;
};
