/*
 * Starts the programs that mail tests talk to and reads back what they leave behind. The peer
 * constructors go through startScriptPeer, which runs a Python script with the test's folder as
 * its first argument and blocks until the script has written its port there. From then on test and
 * script share nothing but the folder, where messages and logs are looked up by file name, and the
 * destructors stop the process. Failed starts are reported with EXPECT, so the calling code runs
 * on with a port of 0.
 */
#include "claims/testsupport/MailPeers.h"

#include "platform/Socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace mailpeers {

namespace {

QString script(const QString& name) { return QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/") + name; }

// Waits for the condition with a generous deadline (a loaded machine is slow).
bool waitUntil(const std::function<bool()>& condition, int ms = 60000) {
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  // The deadline is looked at between tests, so a slow condition can overrun it.
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QThread::msleep(20);
  }
  return true;
}

bool accepts(uint16_t port) {
  int error = 0;
  return Sockets::ConnectLoopback(port, error).Valid();
}

// Asks the process to end and gives it 30 seconds to clean up before killing it. The wait after
// kill() lets the QProcess member be destroyed with its process already gone.
void stopProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(10000);
  }
}

// Starts a peer script of claims/tests with the arguments and answers the port it
// writes to FOLDER/port once it listens (0 when it did not start).
uint16_t startScriptPeer(QProcess& process, const QString& name, const QString& folder, const QStringList& arguments) {
  // Give a peer a folder of its own: the wait below ends once a port file exists, whoever wrote
  // it.
  QDir().mkpath(folder);
  // The script's output goes straight to the test's own output, so its messages show up beside the
  // failure they explain.
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(Python, QStringList{script(name), folder} + arguments);
  EXPECT_TRUE(process.waitForStarted(60000));
  const QString portFile = folder + QStringLiteral("/port");
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(portFile) || process.state() == QProcess::NotRunning; }));
  QFile file(portFile);
  // A file that cannot be opened and text that is not a number both end as 0, which the check
  // below reports.
  const uint16_t port = file.open(QIODevice::ReadOnly) ? uint16_t(file.readAll().trimmed().toUInt()) : 0;
  EXPECT_NE(port, 0) << name.toStdString() << " did not start";
  return port;
}

}  // namespace

// The two output channels stay separate here, so error text cannot mix with the output a caller
// parses; it is shown when the exit code is not 0.
QByteArray RunScript(const QString& name, const QStringList& arguments) {
  QProcess process;
  process.start(Python, QStringList{script(name)} + arguments);
  EXPECT_TRUE(process.waitForFinished(120000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

// Output that is not valid JSON gives a null document, with no failure of its own.
QJsonDocument RunScriptJson(const QString& name, const QStringList& arguments) {
  return QJsonDocument::fromJson(RunScript(name, arguments));
}

// With folder /tmp/t and name "smtp" the files are /tmp/t/smtp-cert.pem and /tmp/t/smtp-key.pem.
// The folder must exist already, and -nodes leaves the key without a passphrase, so that a server
// can load it unattended.
TCertificate MakeCertificate(const QString& folder, const QString& name, const QString& altNames) {
  TCertificate certificate{folder + u'/' + name + QStringLiteral("-cert.pem"), folder + u'/' + name + QStringLiteral("-key.pem")};
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=") + altNames, QStringLiteral("-keyout"),
                 certificate.key, QStringLiteral("-out"), certificate.cert});
  EXPECT_TRUE(openssl.waitForFinished(120000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return certificate;
}

// Listening on port 0 lets the system choose a free port. Nothing reserves it after the return, so
// use it soon; 0 means that listening failed.
uint16_t FreePort() {
  int error = 0;
  TOwnedFd listener = Sockets::ListenLoopback(0, error);
  return listener.Valid() ? Sockets::LocalPort(listener.Get()) : 0;
}

TSmtpPeer::TSmtpPeer(const QString& folder, const TCertificate& certificate, const QStringList& options)
    : m_folder(folder) {
  m_port = startScriptPeer(m_process, QStringLiteral("smtp_peer.py"), folder,
                           QStringList{certificate.cert, certificate.key, QStringLiteral("edi"), QStringLiteral("secret")} +
                               options);
}

TSmtpPeer::~TSmtpPeer() { stopProcess(m_process); }

// Counts up from 1 and stops at the first number without a file: with msg-1 and msg-3 present,
// just msg-1 is listed.
QStringList TSmtpPeer::Messages() const {
  QStringList messages;
  for (int n = 1; QFile::exists(messagePath(n)); ++n) messages.append(messagePath(n));
  return messages;
}

QString TSmtpPeer::messagePath(int n) const { return m_folder + QStringLiteral("/msg-%1.eml").arg(n); }

// A log that does not exist yet reads as empty, so a test may poll for it.
QString TSmtpPeer::Log() const {
  QFile file(m_folder + QStringLiteral("/smtp.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TImapPeer::TImapPeer(const QString& folder, const TCertificate& certificate, const QString& user,
                     const QString& password) {
  m_port = startScriptPeer(m_process, QStringLiteral("imap_peer.py"), folder,
                           {certificate.cert, certificate.key, user, password});
  // The port file alone is not taken as proof that the server accepts clients, so a real
  // connection is tried as well.
  EXPECT_TRUE(waitUntil([&] { return accepts(m_port) || m_process.state() == QProcess::NotRunning; }));
  EXPECT_EQ(m_process.state(), QProcess::Running)
      << "dovecot did not start (scripts/install-deps; its log is in the test folder)";
}

TImapPeer::~TImapPeer() { stopProcess(m_process); }

TSilentImapPeer::TSilentImapPeer(const QString& folder, const TCertificate& certificate) : m_folder(folder) {
  m_port = startScriptPeer(m_process, QStringLiteral("imap_silent_peer.py"), folder, {certificate.cert, certificate.key});
}

TSilentImapPeer::~TSilentImapPeer() { stopProcess(m_process); }

// Skipping empty parts drops the piece after the last newline: "CAPABILITY\nLOGIN\n" gives two
// commands, not three.
QStringList TSilentImapPeer::Commands() const {
  QFile file(m_folder + QStringLiteral("/imap.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

}  // namespace mailpeers
