// Downloading a large file from the update service's stand-in on loopback, over HTTPS
// and over anonymous FTP, through the program's downloader (into "<file>.$$$", synced,
// renamed into place) beside the curl program fetching the same URL into a file in the
// same run (curl's own time of the transfer, its time_total, without the program's
// start, and its file synced after it); over plain HTTP the same. Before timing, each side's file must have the
// source's SHA-256 (the rows' check). Plain timer; prints milliseconds per download
// (median and 99th percentile) beside curl's, and appends the rows to the one CSV.
//
//   bench_download [--size NAME] [--csv FILE] [--megabytes N] [--samples N]
//
// The size only labels the rows (the download is the same on every practice); smoke
// takes 2 MB and one sample, any other 50 MB and 5 samples, unless told otherwise.

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "integrations/WebDownload.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result();
}

// curl's own time of the transfer in milliseconds (its time_total: the program's
// start and end are not in it), and the time of syncing the file it wrote, as the
// downloader syncs its own before it renames it into place.
double runCurl(const QString& url, const QString& caFile, const QString& target) {
  QProcess curl;
  curl.start(QStringLiteral("curl"),
             {"-sS", "--fail", "--cacert", caFile, "-o", target, "-w", "%{time_total}\n", url});
  if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
    throw std::runtime_error("curl failed: " + curl.readAllStandardError().toStdString());
  const double transfer = curl.readAllStandardOutput().trimmed().toDouble() * 1000;
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync curl's file");
  ::close(fd);
  return transfer + bench::MsSince(start);
}

int run(const QString& size, const QString& csvFile, int megabytes, int samples) {
  QTemporaryDir dir;
  qputenv("ARVALE_SETTINGS", dir.filePath("settings").toLocal8Bit());
  QDir(dir.path()).mkpath("settings");
  QDir(dir.path()).mkpath("ftp");
  const QString cert = dir.filePath("server.pem"), key = dir.filePath("server.key");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0) throw std::runtime_error("openssl failed");
  {
    TRegistry registry;
    registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true);
    registry.WriteString(QStringLiteral("CAFile"), cert);
  }
  // The source file, served over HTTPS and FTP.
  const QString source = dir.filePath("ftp/big.bin");
  {
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the source");
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 42;
    for (int m = 0; m < megabytes; ++m) {
      for (char& c : block) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
      f.write(block);
    }
  }
  const QByteArray expected = sha256(source);
  QFile script(dir.filePath("script.json"));
  script.open(QIODevice::WriteOnly);
  script.write(QStringLiteral("{\"/big.bin\": {\"body_file\": \"%1\"}}").arg(source).toUtf8());
  script.close();

  QProcess server;
  server.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ARVALE_SOURCE_DIR "/tools/fakeupdateserver/fake_update_server.py"), "--cert", cert, "--key",
                key, "--script", script.fileName(), "--record", dir.filePath("record.jsonl"), "--ftp", dir.filePath("ftp")});
  if (!server.waitForStarted(60000)) throw std::runtime_error("the server did not start");
  while (!server.canReadLine())
    if (!server.waitForReadyRead(60000)) throw std::runtime_error("the server did not start");
  const QList<QByteArray> ports = server.readLine().trimmed().split(' ');
  const QString https = QStringLiteral("https://127.0.0.1:%1/big.bin").arg(QString::fromLatin1(ports.value(0)));
  const QString http = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(QString::fromLatin1(ports.value(1)));
  const QString ftp = QStringLiteral("127.0.0.1:%1/big.bin").arg(QString::fromLatin1(ports.value(2)));

  struct TSide {
    std::string id, label;
    // Answers its own time of the transfer in ms, or NaN to be timed from outside.
    std::function<double(const QString& target)> fetch;
    std::vector<double> samples;
  };
  TSide sides[] = {
      {"download_https", "download: one file over HTTPS", [&](const QString& t) { TWebDownloader(nullptr).DownloadToFile(https, t); return NAN; }, {}},
      {"curl_https", "curl program: https", [&](const QString& t) { return runCurl(https, cert, t); }, {}},
      {"download_http", "download: one file over HTTP", [&](const QString& t) { TWebDownloader(nullptr).DownloadToFile(http, t); return NAN; }, {}},
      {"curl_http", "curl program: http", [&](const QString& t) { return runCurl(http, cert, t); }, {}},
      {"download_ftp", "download: one file over FTP", [&](const QString& t) { TWebDownloader(nullptr).DownloadToFile("FTP://" + ftp, t); return NAN; }, {}},
      {"curl_ftp", "curl program: ftp", [&](const QString& t) { return runCurl("ftp://" + ftp, cert, t); }, {}},
  };
  const QString target = dir.filePath("out/big.bin");
  QDir(dir.path()).mkpath("out");
  for (TSide& side : sides) {
    QFile::remove(target);
    side.fetch(target);
    if (sha256(target) != expected) throw std::runtime_error(side.label + ": the file differs");
  }
  for (int i = 0; i < samples; ++i)
    for (TSide& side : sides) {
      QFile::remove(target);
      const auto start = std::chrono::steady_clock::now();
      const double own = side.fetch(target);
      side.samples.push_back(std::isnan(own) ? bench::MsSince(start) : own);
    }
  const std::string mb = std::to_string(megabytes) + " MB";
  std::printf("Download of %s on loopback: the downloader (to \"<file>.$$$\", synced, renamed) beside curl, ms\n",
              mb.c_str());
  PrintTableHeader(44, "curl");
  std::ofstream csv = AppendBenchCsv(csvFile, MachineFacts(dir.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  for (size_t i = 0; i < std::size(sides); i += 2) {
    // Both files had the source's SHA-256 before timing (a difference ended the run).
    const TTableRow row = ComparedTableRow(sides[i].id, sides[i].label + " (" + mb + ")", sides[i].samples,
                                           sides[i + 1].samples, true, mb + "; reference: curl's own time_total, same server and URL, and its file synced");
    PrintTableRow(44, row, csv, size);
  }
  server.kill();
  server.waitForFinished(60000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString size = QStringLiteral("small"), csvFile;
  int megabytes = 0, samples = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QByteArray option(argv[i]), value(argv[i + 1]);
    if (option == "--megabytes") megabytes = value.toInt();
    else if (option == "--samples") samples = value.toInt();
    else if (option == "--size") size = QString::fromLocal8Bit(value);
    else if (option == "--csv") csvFile = QString::fromLocal8Bit(value);
    else {
      std::fprintf(stderr, "usage: bench_download [--size NAME] [--csv FILE] [--megabytes N] [--samples N]\n");
      return 2;
    }
  }
  if (megabytes <= 0) megabytes = size == u"smoke" ? 2 : 50;
  if (samples <= 0) samples = size == u"smoke" ? 1 : 5;
  try {
    return run(size, csvFile, megabytes, samples);
  } catch (const Exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.message().toUtf8().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
}
