#include "claims/testsupport/MailPeers.h"

#include "platform/Socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailpeers {

namespace {

QString script(const QString& name) { return QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/") + name; }

// Waits for the condition with a generous deadline (a loaded machine is slow).
bool waitUntil(const std::function<bool()>& condition, int ms = 60000) {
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
  QDir().mkpath(folder);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(Python, QStringList{script(name), folder} + arguments);
  EXPECT_TRUE(process.waitForStarted(60000));
  const QString portFile = folder + QStringLiteral("/port");
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(portFile) || process.state() == QProcess::NotRunning; }));
  QFile file(portFile);
  const uint16_t port = file.open(QIODevice::ReadOnly) ? uint16_t(file.readAll().trimmed().toUInt()) : 0;
  EXPECT_NE(port, 0) << name.toStdString() << " did not start";
  return port;
}

}  // namespace

QByteArray RunScript(const QString& name, const QStringList& arguments) {
  QProcess process;
  process.start(Python, QStringList{script(name)} + arguments);
  EXPECT_TRUE(process.waitForFinished(120000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QJsonDocument RunScriptJson(const QString& name, const QStringList& arguments) {
  return QJsonDocument::fromJson(RunScript(name, arguments));
}

TCertificate MakeCertificate(const QString& folder, const QString& name) {
  TCertificate certificate{folder + u'/' + name + QStringLiteral("-cert.pem"), folder + u'/' + name + QStringLiteral("-key.pem")};
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"),
                 certificate.key, QStringLiteral("-out"), certificate.cert});
  EXPECT_TRUE(openssl.waitForFinished(120000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  return certificate;
}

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

QStringList TSmtpPeer::Messages() const {
  QStringList messages;
  for (int n = 1; QFile::exists(messagePath(n)); ++n) messages.append(messagePath(n));
  return messages;
}

QString TSmtpPeer::messagePath(int n) const { return m_folder + QStringLiteral("/msg-%1.eml").arg(n); }

QString TSmtpPeer::Log() const {
  QFile file(m_folder + QStringLiteral("/smtp.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TImapPeer::TImapPeer(const QString& folder, const TCertificate& certificate, const QString& user,
                     const QString& password) {
  QDir().mkpath(folder + QStringLiteral("/base"));
  QDir().mkpath(folder + QStringLiteral("/state"));
  QDir().mkpath(folder + QStringLiteral("/mail"));
  // As root the mail user is the package's "dovecot" (uid 0 is refused): it owns the
  // mail folder and must be able to enter the folders above it.
  QString mailUser = QString::fromLocal8Bit(getpwuid(getuid())->pw_name);
  if (getuid() == 0) {
    mailUser = QStringLiteral("dovecot");
    const passwd* account = getpwnam("dovecot");
    EXPECT_NE(account, nullptr) << "the dovecot user is missing (scripts/install-deps)";
    if (account) {
      EXPECT_EQ(chown(QFile::encodeName(folder + QStringLiteral("/mail")).constData(), account->pw_uid, account->pw_gid), 0);
      for (QDir dir(folder); !dir.isRoot(); dir.cdUp()) {
        const QByteArray path = QFile::encodeName(dir.absolutePath());
        struct stat info {};
        if (::stat(path.constData(), &info) == 0) ::chmod(path.constData(), info.st_mode | S_IXOTH);
        if (dir.absolutePath() == QDir::tempPath()) break;
      }
    }
  }
  QFile passwd(folder + QStringLiteral("/passwd"));
  EXPECT_TRUE(passwd.open(QIODevice::WriteOnly));
  passwd.write((user + QStringLiteral(":{PLAIN}") + password + u'\n').toUtf8());
  passwd.close();
  m_port = FreePort();
  const QString conf = QStringLiteral(
                           "base_dir = %1/base\n"
                           "state_dir = %1/state\n"
                           "log_path = %1/dovecot.log\n"
                           "protocols = imap\n"
                           "listen = 127.0.0.1\n"
                           "ssl = required\n"
                           "ssl_min_protocol = TLSv1.2\n"
                           "ssl_cert = <%2\n"
                           "ssl_key = <%3\n"
                           "first_valid_uid = 1\n"
                           "default_internal_user = %5\n"
                           "default_login_user = %5\n"
                           "service imap-login {\n"
                           "  inet_listener imap {\n    port = 0\n  }\n"
                           "  inet_listener imaps {\n    port = %4\n    ssl = yes\n  }\n"
                           "}\n"
                           "passdb {\n  driver = passwd-file\n  args = %1/passwd\n}\n"
                           "userdb {\n  driver = static\n  args = uid=%5 gid=%5 home=%1/mail\n}\n"
                           "mail_location = maildir:%1/mail\n")
                           .arg(folder, certificate.cert, certificate.key, QString::number(m_port), mailUser);
  QFile file(folder + QStringLiteral("/dovecot.conf"));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(conf.toUtf8());
  file.close();
  m_process.setProcessChannelMode(QProcess::ForwardedChannels);
  m_process.start(QStringLiteral("dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), file.fileName()});
  EXPECT_TRUE(m_process.waitForStarted(60000)) << "dovecot is missing (scripts/install-deps)";
  EXPECT_TRUE(waitUntil([&] { return accepts(m_port) || m_process.state() == QProcess::NotRunning; }));
  EXPECT_EQ(m_process.state(), QProcess::Running) << "dovecot did not start (see its log in the test folder)";
}

TImapPeer::~TImapPeer() { stopProcess(m_process); }

TSilentImapPeer::TSilentImapPeer(const QString& folder, const TCertificate& certificate) : m_folder(folder) {
  m_port = startScriptPeer(m_process, QStringLiteral("imap_silent_peer.py"), folder, {certificate.cert, certificate.key});
}

TSilentImapPeer::~TSilentImapPeer() { stopProcess(m_process); }

QStringList TSilentImapPeer::Commands() const {
  QFile file(m_folder + QStringLiteral("/imap.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

}  // namespace mailpeers
