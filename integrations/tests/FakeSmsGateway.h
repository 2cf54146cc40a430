#pragma once
// The fake SMS gateway (tools/fakesmsgateway) over TLS on loopback with a throwaway
// certificate, trusted through the "CAFile" option; its record read back by Python.

#include "integrations/PatientCommsSmsSender.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

class FakeSmsGateway {
public:
  // Makes the certificate and starts the gateway; files go into `folder`.
  void Start(const QString& folder) {
    m_folder = folder;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", file("gateway.key"), "-out", Cert()});
    ASSERT_TRUE(openssl.waitForFinished(120000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    m_server.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/tools/fakesmsgateway/fake_sms_gateway.py"),
                                              "--cert", Cert(), "--key", file("gateway.key"), "--record",
                                              Record(), "--kinds", file("kinds.json")});
    ASSERT_TRUE(m_server.waitForStarted(60000));
    while (!m_server.canReadLine()) ASSERT_TRUE(m_server.waitForReadyRead(60000)) << "the gateway did not start";
    m_port = m_server.readLine().trimmed().toInt();
    ASSERT_GT(m_port, 0);
  }
  ~FakeSmsGateway() {
    m_server.kill();
    m_server.waitForFinished(60000);
  }

  QString Cert() const { return file("gateway.pem"); }
  QString Record() const { return file("record.jsonl"); }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

  // How the gateway answers texts to each destination (international digits).
  void SetKinds(const QJsonObject& kinds) {
    QFile f(file("kinds.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(kinds).toJson());
  }

  // A sender to this gateway with the program's account, trusting its certificate.
  std::shared_ptr<TPatientCommsSmsSender> Sender(int timeoutSeconds = 60,
                                                 const QString& source = QStringLiteral("Dental Practice")) const {
    Curl::TlsOptions tls;
    tls.caFile = Cert();
    return std::make_shared<TPatientCommsSmsSender>(
        TPatientCommsSmsSender::DefaultAPIKey, source, QStringLiteral("SITE-17"),
        TPatientCommsSmsSender::DefaultPassword, TPatientCommsSmsSender::DefaultUsername,
        TSmsGatewaySettings{Address(), QStringLiteral("SITE-17"), timeoutSeconds}, tls);
  }

  // Every request recorded, read by Python's json: the method, path, headers and the
  // body's members as [name, Python type name, value].
  QJsonArray Requests() const {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {"-c",
                  "import json, sys, os\n"
                  "out = []\n"
                  "if os.path.exists(sys.argv[1]):\n"
                  "  for line in open(sys.argv[1], encoding='utf-8'):\n"
                  "    r = json.loads(line)\n"
                  "    body = json.loads(r['body'])\n"
                  "    r['members'] = [[k, type(v).__name__, v] for k, v in body.items()]\n"
                  "    out.append(r)\n"
                  "print(json.dumps(out))\n",
                  Record()});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
      ADD_FAILURE() << python.readAllStandardError().toStdString();
      return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  }

private:
  QString file(const char* name) const { return m_folder + u'/' + QString::fromLatin1(name); }

  QString m_folder;
  QProcess m_server;
  int m_port = 0;
};
