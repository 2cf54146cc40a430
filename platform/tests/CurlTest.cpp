// HTTPS through the shared libcurl handle against python3's server on loopback with a
// throwaway certificate: accepted with it as the CA file, refused without it,
// accepted with one warning when verification is off; debug lines carry no data.

#include "platform/Curl.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/TestSupport.h"

#include <QProcess>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// libcurl may call this several times for one body, so it appends. It returns the full byte count
// because libcurl treats any other number as a write error and aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
  return size * count;
}

// SetUp and TearDown run around every test here, so each one gets its own certificate and server
// process, including the settings test, which never connects.
class CurlTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), key(),
                   QStringLiteral("-out"), cert()});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    m_server.start(QStringLiteral("python3"),
                   {QStringLiteral(ARVALE_SOURCE_DIR "/platform/tests/https_server.py"), cert(), key()});
    ASSERT_TRUE(m_server.waitForStarted(60000));
    while (!m_server.canReadLine()) ASSERT_TRUE(m_server.waitForReadyRead(60000)) << "the server did not start";
    // The server's first output line is its port. toInt() gives 0 for text that is no number,
    // which the next assertion rejects.
    m_port = m_server.readLine().trimmed().toInt();
    ASSERT_GT(m_port, 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed assertion in SetUp; on a process that was
    // never started both calls simply return. Waiting after the kill makes sure the server is gone
    // before the base class cleans up.
    m_server.kill();
    m_server.waitForFinished(60000);
    TempFolders::TearDown();
  }

  QString cert() const { return path(QStringLiteral("server.pem")); }
  QString key() const { return path(QStringLiteral("server.key")); }
  QString url() const { return QStringLiteral("https://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/"); }

  // One GET; answers the body.
  QByteArray get(const Curl::TlsOptions& options, QStringList& warnings, QStringList& debugLines) {
    Curl::THandle handle;
    QByteArray body;
    const QByteArray address = url().toLatin1();
    curl_easy_setopt(handle.Get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle.Get(), CURLOPT_WRITEDATA, &body);
    // curl_easy_setopt is variadic and reads this option as a long, hence the L suffix.
    curl_easy_setopt(handle.Get(), CURLOPT_CONNECTTIMEOUT, 60L);
    handle.ApplyTls(options, url(), [&](const QString& line) { warnings << line; });
    handle.SetDebugLines([&](const QString& line) { debugLines << line; });
    // A refused connection leaves here as ECurlError, so no body is returned. The warnings and
    // debug lines are the caller's lists and keep what was added before the throw.
    handle.Perform();
    return body;
  }

private:
  QProcess m_server;
  int m_port = 0;
};

}  // namespace

TEST_F(CurlTest, TheServerCertificateIsCheckedUnlessTurnedOff) {
  struct {
    const char* name;
    bool withCaFile;
    bool verify;
    bool accepted;
    int warnings;
  } const cases[] = {
      {"the certificate as CA file", true, true, true, 0},
      {"the system's CAs only", false, true, false, 0},
      {"verification off", false, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Curl::TlsOptions options;
    options.caFile = c.withCaFile ? cert() : QString();
    options.verify = c.verify;
    QStringList warnings, debugLines;
    if (c.accepted) {
      EXPECT_EQ(get(options, warnings, debugLines), QByteArray("arvale-body-7f3a"));
      EXPECT_TRUE(debugLines.contains(QStringLiteral("HTTP/1.0 200 OK"))) << debugLines.join(u'|').toStdString();
    } else {
      try {
        get(options, warnings, debugLines);
        ADD_FAILURE() << "accepted an unknown certificate";
      } catch (const ECurlError& e) {
        // Looking for the word keeps an unrelated failure, such as a refused connection, from
        // passing as a rejected certificate.
        EXPECT_TRUE(e.message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << e.what();
      }
    }
    EXPECT_EQ(warnings.size(), c.warnings);
    for (const QString& line : debugLines) EXPECT_FALSE(line.contains(QStringLiteral("arvale-body-7f3a"))) << line.toStdString();
  }
}

TEST_F(CurlTest, TheSettingsGiveTheOptions) {
  Curl::TlsOptions defaults = Curl::TlsOptions::FromSettings();
  EXPECT_TRUE(defaults.verify);
  EXPECT_TRUE(defaults.caFile.isEmpty());
  {
    TMyRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true));
    registry.WriteString(QStringLiteral("CAFile"), cert());
    registry.WriteBool(QStringLiteral("VerifyServerCertificate"), false);
  }
  // Read again after the inner block has destroyed the registry object; values remembered from the
  // first call would fail here.
  Curl::TlsOptions set = Curl::TlsOptions::FromSettings();
  EXPECT_FALSE(set.verify);
  EXPECT_EQ(set.caFile, cert());
}
