/*
 * Prepares libcurl handles for mail connections: TLS settings, debug lines and time-outs. The
 * time-outs are process-wide behind a mutex, and each object copies them when it is made, so
 * SetTimeouts affects only objects made later.
 */
#include "claims/EdiSslBase.h"

#include "platform/CSIntf.h"

#include <curl/curl.h>

#include <mutex>

namespace {

std::mutex timeoutsLock;
TEdiMailTimeouts currentTimeouts;

}  // namespace

TEdiSslBase::TEdiSslBase(TLogCallback log, IEdiTransport::TFileSentEvent onFileSent)
    : TEdiEmailer(std::move(log), std::move(onFileSent)), m_tls(Curl::TlsOptions::FromSettings()), m_timeouts(Timeouts()) {}

TEdiSslBase::~TEdiSslBase() = default;

TEdiMailTimeouts TEdiSslBase::Timeouts() {
  std::lock_guard<std::mutex> guard(timeoutsLock);
  return currentTimeouts;
}

void TEdiSslBase::SetTimeouts(const TEdiMailTimeouts& timeouts) {
  std::lock_guard<std::mutex> guard(timeoutsLock);
  currentTimeouts = timeouts;
}

void TEdiSslBase::PrepareHandle(Curl::THandle& handle, const QString& address) const {
  handle.ApplyTls(m_tls, address, [this](const QString& warning) { Log(warning); });
  handle.SetDebugLines([](const QString& line) { CodeSite().LogText(QStringLiteral("EDI Transmission: ") + line); },
                       false);
  // The connect limit is passed in milliseconds, the response limit rounded up to seconds: 15000
  // gives 15, 1500 gives 2, and 1 gives 1 where plain division would give 0.
  CURL* curl = handle.Get();
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeouts.connectMs));
  // Whole seconds: the option takes no less.
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((m_timeouts.responseMs + 999) / 1000));
}
