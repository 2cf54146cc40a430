/*
 * Wraps one libcurl easy handle so that a transfer either finishes or throws. A handle is made,
 * given its TLS rules and, if wanted, a sink for debug lines, then run with Perform, which turns
 * libcurl's result code into one of two exceptions. libcurl keeps pointers to the error buffer and
 * to the object itself, so the object must stay at one address while the handle exists.
 */
#include "platform/Curl.h"

#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace Curl {

void GlobalInit() {
  static std::once_flag once;
  // Handles may be made on several threads at once; call_once holds later callers back until the
  // first has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TlsOptions TlsOptions::FromSettings() {
  TlsOptions options;
  TMyRegistry registry;
  // A missing key or value leaves the defaults: no extra CA file, verification on.
  if (registry.OpenKeyReadOnly(QStringLiteral("\\Software\\Arvale\\EDI"))) {
    if (registry.ValueExists(QStringLiteral("CAFile")))
      options.caFile = registry.ReadString(QStringLiteral("CAFile")).trimmed();
    if (registry.ValueExists(QStringLiteral("VerifyServerCertificate")))
      options.verify = registry.ReadBool(QStringLiteral("VerifyServerCertificate"), true);
  }
  return options;
}

THandle::THandle() {
  GlobalInit();
  m_curl = curl_easy_init();
  if (!m_curl) throw ECurlError(QStringLiteral("Could not start a network transfer"));
  m_error[0] = '\0';
  curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_error);
  curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM
}

// libcurl can still report debug text while it closes connections here; the sink is a member, so
// it outlives this call.
THandle::~THandle() { curl_easy_cleanup(m_curl); }

void THandle::ApplyTls(const TlsOptions& options, const QString& address, const LineSink& warn) {
  curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
  curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
  if (!options.caFile.isEmpty()) {
    // The file takes the place of the default bundle; the system's CA folder (the
    // default CA path, kept) still answers for every other server.
    curl_easy_setopt(m_curl, CURLOPT_CAINFO, options.caFile.toLocal8Bit().constData());
  }
  if (!options.verify) {
    const QString text =
        Format(u"WARNING! The server certificate of %s is not checked (VerifyServerCertificate is off)", {address});
    CodeSite().LogWarning(text);
    if (warn) warn(text);
  }
}

void THandle::SetDebugLines(LineSink sink, bool sentHeaders) {
  m_debugLines = std::move(sink);
  m_sentHeaders = sentHeaders;
  curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, m_debugLines ? &THandle::debugCallback : nullptr);
  curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(m_curl, CURLOPT_VERBOSE, m_debugLines ? 1L : 0L);
}

int THandle::debugCallback(CURL*, int type, char* data, size_t size, void* user) {
  auto* self = static_cast<THandle*>(user);
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  if (type == CURLINFO_HEADER_OUT && !self->m_sentHeaders) return 0;
  // The data has no closing NUL, so the size bounds it. One call can bring several lines: "A:
  // 1\r\nB: 2\r\n" splits into "A: 1\r", "B: 2\r" and an empty rest, and the sink gets "A: 1" and
  // "B: 2".
  const QString text = QString::fromLatin1(data, static_cast<qsizetype>(size));
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (!line.isEmpty()) self->m_debugLines(line);
  }
  return 0;
}

void THandle::Perform() {
  // Text left by an earlier transfer on this handle would otherwise be reported as the reason for
  // this one.
  m_error[0] = '\0';
  const CURLcode code = curl_easy_perform(m_curl);
  if (code == CURLE_OK) return;
  const QString text = m_error[0] ? QString::fromLocal8Bit(m_error) : QString::fromLatin1(curl_easy_strerror(code));
  switch (code) {
    case CURLE_USE_SSL_FAILED:           // TLS required, the server offers none
    case CURLE_PEER_FAILED_VERIFICATION: // certificate or host name
    case CURLE_SSL_CONNECT_ERROR:        // no handshake: TLS below 1.2 among others
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      throw ECurlTrustError(text);
    default:
      throw ECurlError(text);
  }
}

}  // namespace Curl
