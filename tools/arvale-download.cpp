// arvale-download: fetches one URL into a file the way the update check does (HTTP(S)
// by default, FTP for "FTP://" in any case), with the settings of the current user.
//
//   arvale-download [--progress] URL FILE
//
//   --progress  prints "position maximum" lines on standard output as the bytes come
//
// The file is replaced only by the whole download. Exit code 0 when it was fetched,
// 1 when it failed (the message on standard error), 2 for bad arguments.

#include "integrations/WebDownload.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

class PrintProgress : public IFeedbackProgress {
public:
  void Log(const QString&, int) override {}
  void LogFmt(const QString&, FormatArgs, int) override {}
  void SetStatus(const QString&) override {}
  void SetProgressMax(int maximum) override { m_max = maximum; }
  void SetProgress(int position) override {
    std::printf("%d %d\n", position, m_max);
    std::fflush(stdout);
  }

private:
  int m_max = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool progress = args.removeAll(QStringLiteral("--progress")) > 0;
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: arvale-download [--progress] URL FILE\n");
    return 2;
  }
  try {
    TWebDownloader downloader(progress ? std::make_shared<PrintProgress>() : nullptr);
    downloader.DownloadToFile(args[0], args[1]);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
