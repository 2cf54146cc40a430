#pragma once
// The update service's stand-in (tools/fakeupdateserver) on loopback: HTTPS with a
// throwaway certificate trusted through the "CAFile" setting, plain HTTP, anonymous
// FTP over a folder; its script written by the test, its record read back by Python.
// Also a feedback sink that records every report.

#include "model/decl/FeedbackIntf.h"
#include "platform/Registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

class FakeUpdateServer {
public:
  // Makes the certificate, trusts it, starts the server; files go into `folder`, FTP
  // serves `folder`/ftp.
  void Start(const QString& folder) {
    m_folder = folder;
    QDir(folder).mkpath(QStringLiteral("ftp"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", file("server.key"), "-out", Cert()});
    ASSERT_TRUE(openssl.waitForFinished(120000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    SetTrusted(true);
    SetScript({});
    m_server.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ARVALE_SOURCE_DIR "/tools/fakeupdateserver/fake_update_server.py"), "--cert", Cert(),
                    "--key", file("server.key"), "--script", file("script.json"), "--record", Record(), "--ftp",
                    FtpFolder()});
    ASSERT_TRUE(m_server.waitForStarted(60000));
    while (!m_server.canReadLine()) ASSERT_TRUE(m_server.waitForReadyRead(60000)) << "the server did not start";
    const QList<QByteArray> ports = m_server.readLine().trimmed().split(' ');
    ASSERT_EQ(ports.size(), 3);
    m_https = ports[0].toInt();
    m_http = ports[1].toInt();
    m_ftp = ports[2].toInt();
    ASSERT_GT(m_https, 0);
  }
  ~FakeUpdateServer() {
    m_server.kill();
    m_server.waitForFinished(60000);
  }

  QString Cert() const { return file("server.pem"); }
  QString Record() const { return file("record.jsonl"); }
  QString FtpFolder() const { return file("ftp"); }
  QString Https(const QString& path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(m_https).arg(path); }
  QString Http(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_http).arg(path); }
  // "ftp://127.0.0.1:port/" + path (the scheme as given).
  QString Ftp(const QString& path, const QString& scheme = QStringLiteral("ftp://")) const {
    return scheme + QStringLiteral("127.0.0.1:%1/%2").arg(m_ftp).arg(path);
  }

  // The certificate as the "CAFile" setting (or none).
  static void SetTrustedFile(const QString& caFile) {
    TRegistry registry;
    registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true);
    registry.WriteString(QStringLiteral("CAFile"), caFile);
  }
  void SetTrusted(bool trusted) const { SetTrustedFile(trusted ? Cert() : QString()); }

  // Each path's answer: {"status", "body" | "body_file", "chunked", "short", "stall",
  // "rate", "location"} (tools/fakeupdateserver/FORMAT.md).
  void SetScript(const QJsonObject& script) {
    QFile f(file("script.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(script).toJson());
  }

  // The requests' paths (with their queries) in order, each "scheme path".
  QStringList Requests() const {
    QStringList out;
    QFile f(Record());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.trimmed().isEmpty()) continue;
      const QJsonObject r = QJsonDocument::fromJson(line).object();
      out << r[QStringLiteral("scheme")].toString() + u' ' + r[QStringLiteral("path")].toString();
    }
    return out;
  }
  void ClearRequests() const { QFile::remove(Record()); }

  QString file(const char* name) const { return m_folder + u'/' + QString::fromLatin1(name); }

private:
  QString m_folder;
  QProcess m_server;
  int m_https = 0, m_http = 0, m_ftp = 0;
};

// Random bytes of a size, written to the file; answers their SHA-256.
inline QByteArray WriteRandomFile(const QString& path, qint64 size, quint32 seed = 7) {
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 x = seed;
  for (qint64 i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write " << path.toStdString();
  f.write(bytes);
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

inline QByteArray FileSha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Records every report, from any thread.
class RecordingFeedback : public IFeedbackProgress {
public:
  struct Report {
    QString kind;  // "log", "status", "max", "position"
    QString text;
    int number = 0;
  };

  void Log(const QString& text, int level) override { add({QStringLiteral("log"), text, level}); }
  void LogFmt(const QString& format, FormatArgs arguments, int level) override { Log(Format(format, arguments), level); }
  void SetStatus(const QString& text) override { add({QStringLiteral("status"), text, 0}); }
  void SetProgressMax(int maximum) override { add({QStringLiteral("max"), QString(), maximum}); }
  void SetProgress(int position) override {
    add({QStringLiteral("position"), QString(), position});
    if (onProgress) onProgress(position);
  }

  std::vector<Report> Reports() const {
    std::lock_guard lock(m_lock);
    return m_reports;
  }
  std::vector<int> Numbers(const QString& kind) const {
    std::vector<int> out;
    for (const Report& r : Reports())
      if (r.kind == kind) out.push_back(r.number);
    return out;
  }
  QStringList Texts(const QString& kind) const {
    QStringList out;
    for (const Report& r : Reports())
      if (r.kind == kind) out << r.text;
    return out;
  }
  // Log lines of a level.
  QStringList Lines(int level) const {
    QStringList out;
    for (const Report& r : Reports())
      if (r.kind == QLatin1String("log") && r.number == level) out << r.text;
    return out;
  }

  std::function<void(int position)> onProgress;  // on the reporting thread

private:
  void add(Report report) {
    std::lock_guard lock(m_lock);
    m_reports.push_back(std::move(report));
  }
  mutable std::mutex m_lock;
  std::vector<Report> m_reports;
};
