#pragma once
// Fetching one URL, over HTTP(S) or anonymous FTP, into a stream or a file.

#include "platform/Exceptions.h"

#include <QString>

class QIODevice;

class IWebDownloader {
public:
  virtual ~IWebDownloader() = default;
  virtual void DownloadToStream(const QString& url, QIODevice& stream) = 0;
  // The file is replaced only by the whole download; on any failure it stays as it was.
  virtual void DownloadToFile(const QString& url, const QString& fileName) = 0;
  // From another thread: the transfer under way ends within about a second.
  virtual void Abort() = 0;
};

ARVALE_DECLARE_EXCEPTION(EWebDownloadError, Exception);
