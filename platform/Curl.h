#pragma once
// libcurl, once for every transport that speaks HTTP, FTP, SMTP or IMAP: the global
// initialisation, an easy handle that is freed on every path, the error text, TLS 1.2
// or later with the server's certificate and host checked against the system's CAs
// (plus the "CAFile" setting), and a debug callback that hands on text lines only.

#include "platform/Exceptions.h"

#include <QString>

#include <functional>

typedef void CURL;

ARVALE_DECLARE_EXCEPTION(ECurlError, Exception);
// The server was refused on trust: it offered no TLS where TLS is required (SMTP's
// STARTTLS), its certificate or host name did not verify, or no TLS 1.2 or later
// could be agreed.
ARVALE_DECLARE_EXCEPTION(ECurlTrustError, ECurlError);

namespace Curl {

// Initialises libcurl for the process, once; the program's start-up calls it, and
// every handle makes sure of it.
void GlobalInit();

// How the server's certificate is checked. The settings are the current user's
// `Software\Arvale\EDI` values "CAFile" (a PEM file of further trusted CAs, beside the
// system's) and "VerifyServerCertificate" (default true).
struct TlsOptions {
  QString caFile;
  bool verify = true;

  static TlsOptions FromSettings();
};

// Receives one line of text.
using LineSink = std::function<void(const QString& line)>;

// An easy handle, freed when it goes.
class THandle {
public:
  THandle();  // raises ECurlError when libcurl cannot make one
  ~THandle();
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  CURL* Get() const { return m_curl; }

  // TLS 1.2 or later; with verification the certificate chain and the host name are
  // checked. Without it, `warn` gets one warning naming the address, each time this
  // is applied (once per connection made).
  void ApplyTls(const TlsOptions& options, const QString& address, const LineSink& warn);

  // The debug output of libcurl as lines of text (its informational text and the
  // headers sent and received); data, in either direction, is never handed on.
  // Without `sentHeaders` what goes to the server is left out too (the commands of
  // SMTP and IMAP, whose AUTH line carries the password).
  void SetDebugLines(LineSink sink, bool sentHeaders = true);

  // Runs the transfer set up on the handle; raises ECurlError with libcurl's error
  // text (its message for the code when it wrote none), ECurlTrustError when the
  // server was refused on trust.
  void Perform();

private:
  static int debugCallback(CURL*, int type, char* data, size_t size, void* user);

  CURL* m_curl;
  char m_error[256];
  LineSink m_debugLines;
  bool m_sentHeaders = true;
};

}  // namespace Curl
