// Downloading a large file from the update service's stand-in on loopback, over HTTPS
// and over anonymous FTP, through the program's downloader (into "<file>.$$$", synced,
// renamed into place) beside the curl program fetching the same URL into a file in the
// same run. Before timing, each side's file must have the source's SHA-256. Plain
// timer; prints milliseconds per download (median) and the ratio to curl.
//
//   bench_download [--megabytes N] [--samples N]   (defaults 50 and 5)

#include "bench/BenchSupport.h"
#include "integrations/WebDownload.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

QByteArray sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result();
}

void runCurl(const QString& url, const QString& caFile, const QString& target) {
  QProcess curl;
  curl.start(QStringLiteral("curl"), {"-sS", "--fail", "--cacert", caFile, "-o", target, url});
  if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
    throw std::runtime_error("curl failed: " + curl.readAllStandardError().toStdString());
}

int run(int megabytes, int samples) {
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
  const QString ftp = QStringLiteral("127.0.0.1:%1/big.bin").arg(QString::fromLatin1(ports.value(2)));

  struct TSide {
    const char* name;
    std::function<void(const QString& target)> fetch;
    std::vector<double> samples;
  };
  TSide sides[] = {
      {"downloader: https", [&](const QString& t) { TWebDownloader(nullptr).DownloadToFile(https, t); }, {}},
      {"curl program: https", [&](const QString& t) { runCurl(https, cert, t); }, {}},
      {"downloader: ftp", [&](const QString& t) { TWebDownloader(nullptr).DownloadToFile("FTP://" + ftp, t); }, {}},
      {"curl program: ftp", [&](const QString& t) { runCurl("ftp://" + ftp, cert, t); }, {}},
  };
  const QString target = dir.filePath("out/big.bin");
  QDir(dir.path()).mkpath("out");
  for (TSide& side : sides) {
    QFile::remove(target);
    side.fetch(target);
    if (sha256(target) != expected) throw std::runtime_error(std::string(side.name) + ": the file differs");
  }
  for (int i = 0; i < samples; ++i)
    for (TSide& side : sides) {
      QFile::remove(target);
      const auto start = std::chrono::steady_clock::now();
      side.fetch(target);
      side.samples.push_back(bench::MsSince(start));
    }
  std::printf("%-46s %10s %8s\n", QStringLiteral("Download of %1 MB on loopback").arg(megabytes).toUtf8().constData(),
              "median ms", "x curl");
  for (int i = 0; i < 4; ++i) {
    const double median = bench::Percentile(sides[i].samples, 0.5);
    const double reference = bench::Percentile(sides[i | 1].samples, 0.5);
    std::printf("%-46s %10.1f %8.2f\n", sides[i].name, median, median / reference);
  }
  server.kill();
  server.waitForFinished(60000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int megabytes = 50, samples = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--megabytes") megabytes = QByteArray(argv[i + 1]).toInt();
    if (QByteArray(argv[i]) == "--samples") samples = QByteArray(argv[i + 1]).toInt();
  }
  try {
    return run(megabytes, samples);
  } catch (const Exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.message().toUtf8().constData());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
}
