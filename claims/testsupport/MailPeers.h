#pragma once
// Real mail servers on loopback for the e-mail transport's tests, each in the test's
// temporary folder: an SMTP server (smtp_peer.py on Debian's python3 with aiosmtpd)
// and dovecot's IMAP server with implicit TLS (imap_peer.py), both with a certificate
// made there; Python's email and imaplib as the independent reader and writer of mail.
// The scripts live in claims/tests; a failure to start is a GoogleTest failure (outside
// a test, printed) and a port of 0.

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace mailpeers {

// Debian's own python3, where python3-aiosmtpd installs (another python3 first on the
// PATH may lack it).
inline const QString Python = QStringLiteral("/usr/bin/python3");

// Runs a script of claims/tests with the arguments; fails the test unless it ends
// with 0, and answers its standard output.
QByteArray RunScript(const QString& script, const QStringList& arguments);
QJsonDocument RunScriptJson(const QString& script, const QStringList& arguments);

struct TCertificate {
  QString cert, key;
};
// A self-signed certificate in the folder, as `openssl req -x509` makes it, for the
// names given as its subjectAltName (localhost and 127.0.0.1 unless told).
TCertificate MakeCertificate(const QString& folder, const QString& name,
                             const QString& altNames = QStringLiteral("DNS:localhost,IP:127.0.0.1"));

// A TCP port of 127.0.0.1 that nothing listens on just now.
uint16_t FreePort();

class TSmtpPeer {
public:
  TSmtpPeer(const QString& folder, const TCertificate& certificate, const QStringList& options = {});
  ~TSmtpPeer();
  uint16_t Port() const { return m_port; }
  // The messages stored so far, in order ("msg-1.eml", ...), full paths.
  QStringList Messages() const;
  QString Log() const;

private:
  QString messagePath(int n) const;

  QString m_folder;
  QProcess m_process;
  uint16_t m_port = 0;
};

class TImapPeer {
public:
  // One account, `user` with `password`.
  TImapPeer(const QString& folder, const TCertificate& certificate, const QString& user, const QString& password);
  ~TImapPeer();
  uint16_t Port() const { return m_port; }

private:
  QProcess m_process;
  uint16_t m_port = 0;
};

// An IMAP server over TLS (imap_silent_peer.py) that logs a client in and then never
// answers again.
class TSilentImapPeer {
public:
  TSilentImapPeer(const QString& folder, const TCertificate& certificate);
  ~TSilentImapPeer();
  uint16_t Port() const { return m_port; }
  // The commands it read so far, upper-cased ("CAPABILITY", "LOGIN", ...).
  QStringList Commands() const;

private:
  QString m_folder;
  QProcess m_process;
  uint16_t m_port = 0;
};

}  // namespace mailpeers
