#pragma once
// The downloaders: HTTP(S) and anonymous FTP through libcurl (platform/Curl.h), and
// the one callers use, which picks the protocol by the URL and adds the URL to every
// error. Progress goes to the feedback sink (the size when known, then the bytes so
// far, about ten reports a second at most, and the last).

#include "integrations/WebDownloadIntf.h"
#include "model/decl/Feedback.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Curl {
class THandle;
}

class TBaseDownloader : public TFeedbackProgress, public IWebDownloader {
public:
  explicit TBaseDownloader(const std::shared_ptr<IFeedbackProgress>& feedback) : TFeedbackProgress(feedback) {}

  void DownloadToStream(const QString& url, QIODevice& stream) override;
  // Into "<file>.$$$" beside the file (its folder made when missing), synced, renamed
  // over the file, the folder synced.
  void DownloadToFile(const QString& url, const QString& fileName) override;
  // Sets the flag the transfer's progress callback reads.
  void Abort() override { m_aborted.store(true); }

  // The file's temporary name while it downloads.
  static QString TemporaryName(const QString& fileName) { return fileName + QStringLiteral(".$$$"); }

protected:
  using TAppend = std::function<void(const char* data, size_t size)>;
  // Fetches the address, handing the bytes on as they come.
  virtual void Transfer(const QString& address, const TAppend& append) = 0;
  // Runs the transfer set up on the handle: progress, abort, and (http) the answer's
  // status checked at its headers.
  void Run(Curl::THandle& handle, const TAppend& append, bool http);

private:
  struct TState;
  static size_t writeCallback(char* data, size_t size, size_t count, void* user);
  static size_t headerCallback(char* data, size_t size, size_t count, void* user);
  static int progressCallback(void* user, int64_t total, int64_t now, int64_t, int64_t);

  std::atomic<bool> m_aborted{false};
};

class THTTPDownloader : public TBaseDownloader {
public:
  using TBaseDownloader::TBaseDownloader;

protected:
  // Answers outside 200-299 fail, redirects too (not followed); a short body fails.
  void Transfer(const QString& address, const TAppend& append) override;
};

class TFTPDownloader : public TBaseDownloader {
public:
  using TBaseDownloader::TBaseDownloader;

  static const QString Password;  // the anonymous login's, in the form of an e-mail address

protected:
  // The address is "host[:port]/path"; without a "/" it raises
  // "\"%s\" in not a valid FTP address".
  void Transfer(const QString& address, const TAppend& append) override;
};

class TWebDownloader : public TFeedbackProgress, public IWebDownloader {
public:
  explicit TWebDownloader(const std::shared_ptr<IFeedbackProgress>& feedback) : TFeedbackProgress(feedback) {}

  // "FTP://" in any case: FTP with those six characters removed; else HTTP with the URL
  // whole. Each download gets a fresh protocol downloader. Errors are raised again
  // with "%s while attempting to download %s" (and " to file %s") as their message.
  void DownloadToStream(const QString& url, QIODevice& stream) override;
  void DownloadToFile(const QString& url, const QString& fileName) override;
  // Ends the download under way, and refuses every later one.
  void Abort() override;
  bool Aborted() const { return m_aborted.load(); }

private:
  void download(const QString& url, const std::function<void(IWebDownloader&, const QString& address)>& run);

  std::mutex m_lock;
  std::shared_ptr<IWebDownloader> m_current;  // under m_lock
  std::atomic<bool> m_aborted{false};
};
