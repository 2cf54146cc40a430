// Sending reminder texts through the fake SMS gateway on loopback over TLS: each text
// through the program's sender (the number converted, the body written, the POST, the
// reply read), beside libcurl posting the same body with the same headers to the same
// server and doing nothing more. Both sides make a new connection per text, as the
// sender does. Before timing, one text of each side must be accepted and its recorded
// body must be the same (the row's check). Plain timer; prints milliseconds per text
// (median and 99th percentile) beside libcurl's, and appends the row to the one CSV.
//
//   bench_sms_gateway [--size NAME] [--csv FILE] [--texts N]
//
// The size only labels the row (the gateway is the same on every practice); smoke
// sends 20 texts, any other 200, unless told otherwise.

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "integrations/PatientCommsSmsSender.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <string>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
  return size * count;
}

// The same request with libcurl alone.
QByteArray postRaw(const QString& url, const QString& caFile, const QByteArray& body) {
  Curl::THandle handle;
  CURL* curl = handle.Get();
  const QByteArray address = url.toUtf8(), ca = caFile.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, address.constData());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_slist* headers = nullptr;
  for (const char* h : {"Content-Type: application/json", "Accept: */*", "Accept-Encoding: *", "Expect:"})
    headers = curl_slist_append(headers, h);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, "ARVALE1");
  curl_easy_setopt(curl, CURLOPT_PASSWORD, "Tq7vLm2X");
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  QByteArray reply;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  handle.Perform();
  curl_slist_free_all(headers);
  return reply;
}

QByteArray lastRecordedBody(const QString& record) {
  QFile f(record);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no record");
  QByteArray last;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine().trimmed();
    if (!line.isEmpty()) last = line;
  }
  const int at = last.indexOf("\"body\": ");
  return at < 0 ? QByteArray() : last.mid(at);
}

int run(const QString& size, const QString& csvFile, int texts) {
  QTemporaryDir dir;
  const QString cert = dir.filePath("gateway.pem"), key = dir.filePath("gateway.key");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0) throw std::runtime_error("openssl failed");
  QProcess gateway;
  const QString record = dir.filePath("record.jsonl");
  gateway.start("python3", {QStringLiteral(ARVALE_SOURCE_DIR "/tools/fakesmsgateway/fake_sms_gateway.py"), "--cert",
                            cert, "--key", key, "--record", record});
  if (!gateway.waitForStarted(60000)) throw std::runtime_error("the gateway did not start");
  while (!gateway.canReadLine())
    if (!gateway.waitForReadyRead(60000)) throw std::runtime_error("the gateway did not start");
  const QString address = QStringLiteral("127.0.0.1:") + QString::fromLatin1(gateway.readLine().trimmed());

  Curl::TlsOptions tls;
  tls.caFile = cert;
  TPatientCommsSmsSender sender(TPatientCommsSmsSender::DefaultAPIKey, "Dental Practice", "SITE-1",
                                TPatientCommsSmsSender::DefaultPassword, TPatientCommsSmsSender::DefaultUsername,
                                TSmsGatewaySettings{address, "SITE-1", 60}, tls);
  const QString mobile = "07700 900123";
  const QString text = "This is a reminder for your dental appointment on Friday, 16th January 2026 at 10:30am. "
                       "Please call the practice if you are unable to attend.";
  const QByteArray body = sender.Body(447700900123LL, text);
  const QString url = TSmsGatewaySettings{address, {}, 60}.SingleSendURL();

  // Both sides send the same request, and the gateway takes it.
  if (sender.GetCredits(sender.Send(mobile, text)) != 2) throw std::runtime_error("the sender's text was refused");
  const QByteArray senderBody = lastRecordedBody(record);
  if (!postRaw(url, cert, body).contains("\"StatusId\": 1")) throw std::runtime_error("libcurl's text was refused");
  if (lastRecordedBody(record) != senderBody) throw std::runtime_error("the two bodies differ");

  std::vector<double> ours, theirs;
  for (int i = 0; i < texts; ++i) {
    auto start = std::chrono::steady_clock::now();
    sender.Send(mobile, text);
    ours.push_back(bench::MsSince(start));
    start = std::chrono::steady_clock::now();
    postRaw(url, cert, body);
    theirs.push_back(bench::MsSince(start));
  }
  std::printf("SMS gateway over TLS on loopback, per text (a new connection each), ms\n");
  PrintTableHeader(52, "libcurl");
  std::ofstream csv = AppendBenchCsv(csvFile, MachineFacts(dir.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableRow(52,
                ComparedTableRow("sms_text", "SMS: one reminder text sent (convert, JSON, POST, reply)", ours, theirs,
                                 true, std::to_string(texts) + " texts; reference: libcurl posting the same body"),
                csv, size);
  gateway.kill();
  gateway.waitForFinished(60000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString size = QStringLiteral("small"), csvFile;
  int texts = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QByteArray option(argv[i]), value(argv[i + 1]);
    if (option == "--texts") texts = value.toInt();
    else if (option == "--size") size = QString::fromLocal8Bit(value);
    else if (option == "--csv") csvFile = QString::fromLocal8Bit(value);
    else {
      std::fprintf(stderr, "usage: bench_sms_gateway [--size NAME] [--csv FILE] [--texts N]\n");
      return 2;
    }
  }
  if (texts <= 0) texts = size == u"smoke" ? 20 : 200;
  try {
    return run(size, csvFile, texts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sms_gateway: %s\n", e.what());
    return 1;
  }
}
