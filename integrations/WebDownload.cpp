/*
 * Fetches a URL into a stream or file through libcurl, with progress and a way to abort.
 * TWebDownloader picks the protocol class from the URL's prefix, keeps it in m_current while it
 * runs so that Abort can reach it, and adds the URL to error messages. The protocol class's
 * Transfer prepares a curl handle and calls Run, which installs the callbacks and performs the
 * transfer. Exceptions raised in the callbacks are held in TState, since they must not cross
 * curl's C code, and Run rethrows them.
 */
#include "integrations/WebDownload.h"

#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Curl.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto ReportInterval = std::chrono::milliseconds(100);

// Progress positions are ints: a size of 3,000,000,000 is shown as 2,147,483,647.
int clamped(int64_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

// One transfer's state, shared by the callbacks through curl's user pointer. It lives on Run's
// stack, so it serves a single Perform.
struct TBaseDownloader::TState {
  TBaseDownloader* self = nullptr;
  CURL* curl = nullptr;
  const TAppend* append = nullptr;
  bool http = false;
  bool begun = false;
  int64_t received = 0;
  int64_t reported = -1;
  Clock::time_point lastReport;
  QString statusLine;
  std::exception_ptr error;

  // The size is known: the maximum (0 without one), then position 0.
  void begin() {
    begun = true;
    // Stays -1 when the size is unknown: HTTP then sets the maximum to 0, FTP leaves the maximum
    // as it was.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!self->m_progress) return;
    if (http) {
      self->m_progress->SetProgressMax(length > 0 ? clamped(length) : 0);
      self->m_progress->SetProgress(0);
    } else {
      self->m_progress->SetProgress(0);
      if (length >= 0) self->m_progress->SetProgressMax(clamped(length));
    }
    reported = 0;
    lastReport = Clock::now();
  }

  void report(bool last) {
    if (!self->m_progress || received == reported) return;
    const auto now = Clock::now();
    // Blocks arriving 30 and 120 ms after the last report give one report, at the second, with the
    // bytes of both. The last report ignores the interval.
    if (!last && now - lastReport < ReportInterval) return;
    self->m_progress->SetProgress(clamped(received));
    reported = received;
    lastReport = now;
  }
};

size_t TBaseDownloader::writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TState*>(user);
  const size_t bytes = size * count;
  try {
    if (!state->begun) state->begin();
    (*state->append)(data, bytes);
    state->received += static_cast<int64_t>(bytes);
    state->report(false);
  } catch (...) {
    state->error = std::current_exception();
    // For an empty block 0 would equal `bytes` and mean success, so 1 is returned instead.
    return bytes == 0 ? 1 : 0;  // anything else than `bytes` ends the transfer
  }
  return bytes;
}

size_t TBaseDownloader::headerCallback(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TState*>(user);
  const size_t bytes = size * count;
  QByteArray line(data, static_cast<qsizetype>(bytes));
  line = line.trimmed();
  if (line.startsWith("HTTP/")) {
    state->statusLine = QString::fromLatin1(line);
    return bytes;
  }
  // The blank line ends a header block, and only then is the status judged. With 100 followed by
  // 200, the first blank line is passed over and the second begins the progress; a 404 raises its
  // status line as the message.
  if (!line.isEmpty()) return bytes;
  long code = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return bytes;  // an interim answer; the real one follows
  try {
    if (code < 200 || code > 299) throw EWebDownloadError(state->statusLine);
    state->begin();
  } catch (...) {
    state->error = std::current_exception();
    return 0;
  }
  return bytes;
}

int TBaseDownloader::progressCallback(void* user, int64_t, int64_t, int64_t, int64_t) {
  auto* state = static_cast<TState*>(user);
  // Curl calls this also while no data arrives, so an abort reaches a stalled transfer; a non-zero
  // result ends it.
  if (state->self->m_aborted.load()) return 1;
  try {
    if (state->begun) state->report(false);  // bytes that came before the line went quiet
  } catch (...) {
    state->error = std::current_exception();
    return 1;
  }
  return 0;
}

void TBaseDownloader::Run(Curl::THandle& handle, const TAppend& append, bool http) {
  CURL* curl = handle.Get();
  TState state;
  state.self = this;
  state.curl = curl;
  state.append = &append;
  state.http = http;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TBaseDownloader::writeCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  // FTP has no such header block; there begin() runs at the first data, or after the transfer if
  // the file is empty.
  if (http) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TBaseDownloader::headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  }
  // Curl leaves the progress callback uncalled unless this is 0, and aborting depends on that
  // callback.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TBaseDownloader::progressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  handle.SetDebugLines([](const QString& line) { CodeSite().LogText(line); });
  if (m_aborted.load()) throw EWebDownloadError(QStringLiteral("Download cancelled"));
  try {
    handle.Perform();
  } catch (const ECurlError&) {
    // Curl knows only that a callback stopped the transfer, so the held exception comes first as
    // the real cause, then the abort, and curl's own error last.
    if (state.error) std::rethrow_exception(state.error);
    if (m_aborted.load()) throw EWebDownloadError(QStringLiteral("Download cancelled"));
    throw;
  }
  if (!state.begun) state.begin();
  state.report(true);
}

void TBaseDownloader::DownloadToStream(const QString& url, QIODevice& stream) {
  Transfer(url, [&stream](const char* data, size_t size) {
    // A short write counts as a failure. The throw happens inside writeCallback, which holds it
    // for Run.
    if (stream.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
      throw EWebDownloadError(stream.errorString());
  });
}

void TBaseDownloader::DownloadToFile(const QString& url, const QString& fileName) {
  const QString folder = QFileInfo(fileName).absolutePath();
  // The folder must exist before the file is written into it.
  if (!QDir().mkpath(folder)) throw EWebDownloadError(Format(u"Unable to create folder %s", {folder}));
  AtomicFile::writeWith(
      fileName, [&](const AtomicFile::Append& append) { Transfer(url, append); }, nullptr, TemporaryName(fileName));
}

void THTTPDownloader::Transfer(const QString& address, const TAppend& append) {
  Curl::THandle handle;
  CURL* curl = handle.Get();
  const QByteArray url = address.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so a 302 is the final answer and headerCallback raises it as an
  // error.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  handle.ApplyTls(Curl::TlsOptions::FromSettings(), address, {});
  Run(handle, append, true);
}

const QString TFTPDownloader::Password = QStringLiteral("arvale@arvale.invalid");

void TFTPDownloader::Transfer(const QString& address, const TAppend& append) {
  if (!address.contains(u'/')) throw EWebDownloadError(Format(u"\"%s\" in not a valid FTP address", {address}));
  Curl::THandle handle;
  CURL* curl = handle.Get();
  const qsizetype slash = address.indexOf(u'/');
  const QByteArray url = QStringLiteral("ftp://%1/%2")
                             .arg(address.left(slash), QString::fromLatin1(QUrl::toPercentEncoding(address.mid(slash + 1), "/")))
                             .toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERNAME, "anonymous");
  const QByteArray password = Password.toUtf8();
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  handle.ApplyTls(Curl::TlsOptions::FromSettings(), address, {});
  Run(handle, append, false);
}

void TWebDownloader::download(const QString& url,
                              const std::function<void(IWebDownloader&, const QString& address)>& run) {
  if (m_aborted.load()) throw EWebDownloadError(QStringLiteral("Download cancelled"));
  const bool ftp = url.startsWith(QStringLiteral("FTP://"), Qt::CaseInsensitive);
  const QString address = ftp ? url.mid(6) : url;
  std::shared_ptr<IWebDownloader> downloader;
  {
    // Held only while the downloader is made and published, not during run(), or Abort would wait
    // for the transfer to finish.
    std::lock_guard lock(m_lock);
    if (ftp)
      downloader = std::make_shared<TFTPDownloader>(m_progress);
    else
      downloader = std::make_shared<THTTPDownloader>(m_progress);
    m_current = downloader;
    if (m_aborted.load()) downloader->Abort();  // an Abort that came while it was made
  }
  // Clears m_current on an exception too, so that a later Abort does not reach a finished
  // downloader.
  struct Drop {
    TWebDownloader* self;
    ~Drop() {
      std::lock_guard lock(self->m_lock);
      self->m_current.reset();
    }
  } drop{this};
  run(*downloader, address);
}

void TWebDownloader::DownloadToStream(const QString& url, QIODevice& stream) {
  try {
    download(url, [&](IWebDownloader& downloader, const QString& address) { downloader.DownloadToStream(address, stream); });
  } catch (Exception& e) {
    // The exception is changed in place and rethrown, so it keeps its type.
    e.setMessage(Format(u"%s while attempting to download %s", {e.message(), url}));
    throw;
  }
}

void TWebDownloader::DownloadToFile(const QString& url, const QString& fileName) {
  try {
    download(url, [&](IWebDownloader& downloader, const QString& address) {
      downloader.DownloadToFile(address, fileName);
    });
  } catch (Exception& e) {
    e.setMessage(Format(u"%s while attempting to download %s to file %s", {e.message(), url, fileName}));
    throw;
  }
}

void TWebDownloader::Abort() {
  // With the flag set under the lock download() takes, either download() sees the flag or this
  // sees m_current; no abort falls between them.
  std::lock_guard lock(m_lock);
  m_aborted.store(true);
  if (m_current) m_current->Abort();
}
