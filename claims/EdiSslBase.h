#pragma once
// The TLS side of the SMTP sender and the IMAP receiver: TLS 1.2 or later with the
// server's certificate and name checked (the "CAFile" and "VerifyServerCertificate"
// settings, platform/Curl.h), the time-outs, and libcurl's debug text sent to the
// debug log as "EDI Transmission: <line>", never what goes to the server (the AUTH
// line carries the password).

#include "claims/EdiEmailer.h"
#include "platform/Curl.h"

// A mail server refused on trust (platform/Curl.h's ECurlTrustError): final, no other
// sender is handed the password or the claims.
ARVALE_DECLARE_EXCEPTION(EEdiServerNotTrusted, EEdiProcessorError);

struct TEdiMailTimeouts {
  // How long a server may take to answer a command, and to accept the connection
  // (the TLS handshake and greeting included).
  int responseMs = 15000;
  int connectMs = 15000;
};

class TEdiSslBase : public TEdiEmailer {
public:
  TEdiSslBase(TLogCallback log, IEdiTransport::TFileSentEvent onFileSent);
  ~TEdiSslBase() override;

  // The time-outs every new sender and receiver uses (tests shorten them).
  static TEdiMailTimeouts Timeouts();
  static void SetTimeouts(const TEdiMailTimeouts& timeouts);

protected:
  // Applies the TLS settings (read when this object was made), the time-outs and the
  // debug lines to a handle that connects to `address`; without verification the
  // warning goes to the log, once per connection.
  void PrepareHandle(Curl::THandle& handle, const QString& address) const;

private:
  Curl::TlsOptions m_tls;
  TEdiMailTimeouts m_timeouts;
};
