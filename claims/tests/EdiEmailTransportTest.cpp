// The N3 e-mail transport against real servers on loopback: an SMTP server that
// requires STARTTLS and dovecot's IMAP server over TLS, each with a certificate made
// for the test and trusted through the "CAFile" setting; Python reads what was sent
// and writes what is received. The e-mail sender component is a fake of the test's,
// or the registered fake program for its binding.
#include "claims/EdiCompositeEsmtpSender.h"
#include "claims/EdiDotNetEsmtpSender.h"
#include "claims/EdiEmailTransport.h"
#include "claims/EdiEmailer.h"
#include "claims/EdiImapsReceiver.h"
#include "claims/EdiSslBase.h"
#include "claims/EmailSenderComponent.h"

#include "claims/testsupport/MailPeers.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <thread>

namespace {

using mailpeers::RunScriptJson;

// The component as the tests want it: it records what it is given and answers each
// file as told ("OK" unless the file's name is in `answers`).
class FakeComponent : public IEmailSenderComponent {
public:
  // Holds the six arguments of the last Initialize call in parameter order, with the port as text.
  // An empty list means the component was never asked to connect, which the trust tests rely on.
  QStringList initialize;
  // Bare file names in the order they were handed over, including those answered with an error.
  QStringList files;
  QMap<QString, QString> answers;

  void Initialize(const QString& host, int port, const QString& user, const QString& password, const QString& sender,
                  const QString& recipient) override {
    initialize = {host, QString::number(port), user, password, sender, recipient};
  }
  // Records the call before answering, so a refused file still shows in `files`. Any text put in
  // `answers` other than "OK" stands for a failure, and the transport logs that text as the
  // reason.
  QString SendFile(const QString& path) override {
    files.append(QFileInfo(path).fileName());
    return answers.value(QFileInfo(path).fileName(), QStringLiteral("OK"));
  }
};

// Base fixture for sending and receiving. Each test gets its own folders, a server certificate and
// a "CAFile" setting that trusts it, so a test about trust only has to change the setting or the
// peer. The helpers build a transport from plain values and collect its log lines in `log`.
class EmailTransportTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    // The base class goes first because home() and path() are needed for the certificate and the
    // two folders.
    TempFolders::SetUp();
    certificate = mailpeers::MakeCertificate(home(), QStringLiteral("server"));
    SetSetting(QStringLiteral("CAFile"), certificate.cert);
    QDir().mkpath(outbox());
    QDir().mkpath(inbox());
  }
  void TearDown() override {
    // The component creator and the mail time-outs are static, so a value left behind would reach
    // the next test. Clearing the creator also releases the fake component that its lambda holds.
    EmailSenderComponent::SetCreator({});
    TEdiSslBase::SetTimeouts(TEdiMailTimeouts{});
    TempFolders::TearDown();
  }

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only; the
  // calling test runs on and is reported as failed.
  static void SetSetting(const QString& name, const QVariant& value) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true));
    // A boolean setting is stored with WriteBool and anything else as a string, so a test picks
    // the stored type by the type it passes.
    if (value.typeId() == QMetaType::Bool)
      registry.WriteBool(name, value.toBool());
    else
      registry.WriteString(name, value.toString());
  }

  // The trailing slash is needed, since the tests append file names directly to these paths.
  QString outbox() const { return path(QStringLiteral("EDI/Outbox/")); }
  QString inbox() const { return path(QStringLiteral("EDI/Inbox/")); }

  // Replaces any file of that name. The bytes are flushed and the file closed when `out` goes out
  // of scope, so a send started afterwards sees the whole content.
  void WriteFile(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // A file that cannot be opened gives a marker text instead of empty bytes, so a failed
  // comparison shows the difference between a missing file and an empty one.
  static QByteArray ReadFile(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
  }

  // Settings that match the loopback peers. The recipient field holds two addresses in one string,
  // which lets the tests check that it is split for the SMTP envelope but passed whole to the
  // component. Tests that only send can leave the IMAP port at its default.
  TN3Values N3(int smtpPort, int imapPort = 993) const {
    TN3Values n3;
    n3.EmailServer = QStringLiteral("127.0.0.1");
    n3.SmtpPort = smtpPort;
    n3.ImapPort = imapPort;
    n3.RecipientEmail = QStringLiteral("edi@division.test, copy@division.test");
    n3.SenderEmail = QStringLiteral("practice@nhs.test");
    n3.Username = QStringLiteral("edi");
    n3.Password = QStringLiteral("secret");
    return n3;
  }

  // The transport gets its settings and its log sink as callbacks. The settings are captured by
  // value, but the log callback holds `this`, so a transport must not outlive the fixture.
  std::shared_ptr<TEdiEmailTransport> Transport(const TN3Values& n3) {
    return std::make_shared<TEdiEmailTransport>([n3] { return n3; }, [this](const QString& text) { log.append(text); });
  }

  // Sends the outbox; the reported files' names come back in order.
  QStringList Send(const TN3Values& n3) {
    // The list comes back only when SendFiles returns normally. A test that needs the names
    // reported before a raise has to call SendFiles with a list of its own.
    QStringList reported;
    Transport(n3)->SendFiles(outbox(), [&](const QString& path) { reported.append(QFileInfo(path).fileName()); });
    return reported;
  }

  // The creator hands out the same object every time, so the test can set answers beforehand and
  // inspect the calls afterwards. Calling this again replaces the creator, which gives each case a
  // component without earlier calls.
  std::shared_ptr<FakeComponent> UseFakeComponent() {
    auto component = std::make_shared<FakeComponent>();
    EmailSenderComponent::SetCreator([component] { return component; });
    return component;
  }

  // Presented by the peers and, unless a test changes "CAFile", also the certificate that the
  // client trusts.
  mailpeers::TCertificate certificate;
  QStringList log;
};

// Contains a NUL, a byte above 0x7F and a CR LF, which text handling could cut or alter on the
// way. The length is passed explicitly because a plain C string would end at the NUL.
const QByteArray ClaimBytes("UNB+UNOA:1+\x00\xff'+A0DPD::'\r\nUNZ+1'", 28);

TEST_F(EmailTransportTest, SendsEachClaimFileAsAMessageOfItsOwnUnderVerifiedTls) {
  mailpeers::TSmtpPeer peer(path(QStringLiteral("smtp")), certificate);
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  // The upper-case extension shows that claim files are matched without regard to case, while
  // notes.txt below must be left alone. The explicit length keeps the NUL at the end.
  WriteFile(outbox() + QStringLiteral("A0DPD002.SND"), QByteArray("second'\x00", 8));
  WriteFile(outbox() + QStringLiteral("notes.txt"), "not a claim");
  // The capture has to be in place before the send, as it is the only source of the lines checked
  // below.
  testsupport::DebugLogCapture debugLog;
  const QStringList reported = Send(N3(peer.Port()));
  // libcurl's lines reach the debug log, but nothing sent to the server: the AUTH line
  // carries the password.
  const QStringList curlLines = debugLog.startingWith(QStringLiteral("EDI Transmission: "));
  // Without this check the loop below would pass on an empty list and prove nothing about the
  // password.
  EXPECT_FALSE(curlLines.isEmpty()) << debugLog.messages().size();
  // AUTH PLAIN sends user and password joined in one base64 string, while AUTH LOGIN sends the
  // password on its own, so both encoded forms are looked for whichever mechanism was used.
  for (const QString& line : curlLines) {
    EXPECT_FALSE(line.startsWith(QStringLiteral("EDI Transmission: AUTH"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("AGVkaQBzZWNyZXQ="))) << line.toStdString();  // "\0edi\0secret"
    EXPECT_FALSE(line.contains(QStringLiteral("c2VjcmV0"))) << line.toStdString();          // "secret"
  }
  // A missing "SendUsingDotNetOnly" reads as false and is not written.
  TRegistry settings;
  // Opened read-only so that the test does not create anything itself. The key already exists,
  // because SetUp wrote "CAFile" there.
  ASSERT_TRUE(settings.OpenKeyReadOnly(QStringLiteral("\\Software\\Arvale\\EDI")));
  EXPECT_FALSE(settings.ValueExists(QStringLiteral("SendUsingDotNetOnly")));
  EXPECT_EQ(reported, (QStringList{QStringLiteral("A0DPD001.snd"), QStringLiteral("A0DPD002.SND")}));
  const QStringList messages = peer.Messages();
  // Fatal on a mismatch, since the loop below indexes both `messages` and `reported` by position.
  ASSERT_EQ(messages.size(), 2);
  const QByteArray contents[] = {ClaimBytes, QByteArray("second'\x00", 8)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QString name = reported[i];
    // Python's mail parser reads the message, so the encoding is judged by an independent
    // implementation and not by the code that produced it.
    const QJsonObject message = RunScriptJson(QStringLiteral("mail_tool.py"), {QStringLiteral("parse"), messages[i]}).object();
    EXPECT_EQ(message[QStringLiteral("subject")].toString(), QStringLiteral("EDI Transmission: ") + name);
    EXPECT_EQ(message[QStringLiteral("body")].toString().trimmed(), QStringLiteral("Attachment: ") + name);
    EXPECT_EQ(message[QStringLiteral("from")].toString(), QStringLiteral("practice@nhs.test"));
    EXPECT_EQ(message[QStringLiteral("to")].toString(), QStringLiteral("edi@division.test, copy@division.test"));
    EXPECT_FALSE(message[QStringLiteral("date")].toString().isEmpty());
    EXPECT_EQ(message[QStringLiteral("mime_version")].toString(), QStringLiteral("1.0"));
    const QJsonArray attachments = message[QStringLiteral("attachments")].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toObject()[QStringLiteral("name")].toString(), name);
    // Compared as hex because JSON text cannot carry arbitrary bytes. Equality here means that the
    // NUL, the 0xFF and the line ends arrived unchanged.
    EXPECT_EQ(attachments[0].toObject()[QStringLiteral("hex")].toString(), QString::fromLatin1(contents[i].toHex()));
    // The peer keeps the SMTP envelope in a .json file beside each .eml file. The envelope decides
    // who receives the mail, so it is checked apart from the To header: the one recipient string
    // must give two RCPT addresses.
    QFile envelope(QString(messages[i]).replace(QStringLiteral(".eml"), QStringLiteral(".json")));
    ASSERT_TRUE(envelope.open(QIODevice::ReadOnly));
    const QJsonObject rcpt = QJsonDocument::fromJson(envelope.readAll()).object();
    EXPECT_EQ(rcpt[QStringLiteral("rcpt_tos")].toArray().size(), 2);
  }
  // Either mechanism is accepted, as libcurl chooses among those offered, but the login must have
  // taken place under TLS.
  EXPECT_TRUE(peer.Log().contains(QStringLiteral("AUTH PLAIN ok tls=True")) ||
              peer.Log().contains(QStringLiteral("AUTH LOGIN ok tls=True")))
      << peer.Log().toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Sending files...")));
  EXPECT_TRUE(log.contains(QStringLiteral("Sending A0DPD001.snd")));
  EXPECT_EQ(log.last(), QStringLiteral("Disconnecting from SMTP server"));
}

// A server refused on trust ends the send with its error, with the e-mail sender
// component registered: the component, which would not check the server, is handed
// neither the password nor the claims.
TEST_F(EmailTransportTest, ServersThatCannotBeTrustedGetNeitherPasswordNorClaims) {
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  struct Case {
    // Shown by SCOPED_TRACE, so that a failure names its case.
    const char* name;
    QStringList peerOptions;
    std::function<void()> trust;  // the "CAFile" setting for the case
  };
  const QString ours = certificate.cert;
  // The first two cases trust the right certificate, so only the missing or outdated TLS can cause
  // the refusal. The third leaves TLS in order and trusts a certificate the server does not hold.
  const std::vector<Case> cases = {
      {"no STARTTLS offered", {QStringLiteral("--no-starttls")}, [&] { SetSetting(QStringLiteral("CAFile"), ours); }},
      {"TLS below 1.2", {QStringLiteral("--tls-below-1.2")}, [&] { SetSetting(QStringLiteral("CAFile"), ours); }},
      {"another key's certificate trusted", {},
       [&] { SetSetting(QStringLiteral("CAFile"), mailpeers::MakeCertificate(home(), QStringLiteral("other")).cert); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The setting is written before the send in every case, because the case before it may have
    // left another certificate trusted.
    c.trust();
    mailpeers::TSmtpPeer peer(path(QStringLiteral("untrusted%1").arg(i)), certificate, c.peerOptions);
    auto component = UseFakeComponent();
    log.clear();
    // This must be the SMTP error itself and not "Send files failed.", which is what the tests
    // below expect when the component has been tried as well. The expected text stops at the colon
    // because the port differs from run to run.
    testsupport::expectRefusal([&] { Send(N3(peer.Port())); }, "SMTP server 127.0.0.1:");
    // The peer logs the AUTH it receives, so no such entry means that the client gave up before
    // sending the password.
    EXPECT_FALSE(peer.Log().contains(QStringLiteral("AUTH"))) << peer.Log().toStdString();
    EXPECT_TRUE(peer.Messages().isEmpty());
    EXPECT_TRUE(component->initialize.isEmpty()) << component->initialize.join(u' ').toStdString();
    EXPECT_TRUE(component->files.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("All files sent OK"))) << log.join(u'\n').toStdString();
  }
  {
    SCOPED_TRACE("a certificate for another host name");
    // This certificate is itself the trusted one, so the trust check has nothing to object to.
    // Only the name is wrong: it is issued for mail.elsewhere.test while the client connects to
    // 127.0.0.1.
    const mailpeers::TCertificate elsewhere =
        mailpeers::MakeCertificate(home(), QStringLiteral("elsewhere"), QStringLiteral("DNS:mail.elsewhere.test"));
    SetSetting(QStringLiteral("CAFile"), elsewhere.cert);
    mailpeers::TSmtpPeer peer(path(QStringLiteral("elsewhere")), elsewhere);
    auto component = UseFakeComponent();
    testsupport::expectRefusal([&] { Send(N3(peer.Port())); }, "SMTP server 127.0.0.1:");
    EXPECT_FALSE(peer.Log().contains(QStringLiteral("AUTH")));
    EXPECT_TRUE(component->initialize.isEmpty());
    EXPECT_TRUE(component->files.isEmpty());
  }
  SetSetting(QStringLiteral("CAFile"), ours);
  mailpeers::TSmtpPeer peer(path(QStringLiteral("smtp")), certificate);
  {
    SCOPED_TRACE("verification turned off");
    // The trusted certificate again does not belong to the server, as in the third case above. The
    // send can therefore succeed only because "VerifyServerCertificate" is false.
    SetSetting(QStringLiteral("CAFile"), mailpeers::MakeCertificate(home(), QStringLiteral("third")).cert);
    SetSetting(QStringLiteral("VerifyServerCertificate"), false);
    log.clear();
    EXPECT_EQ(Send(N3(peer.Port())).size(), 1);
    EXPECT_EQ(peer.Messages().size(), 1);
    // Sending without the check must leave exactly one notice in the log.
    EXPECT_TRUE(log.filter(QStringLiteral("is not checked")).size() == 1) << log.join(u'\n').toStdString();
  }
}

TEST_F(EmailTransportTest, TheComponentGetsOnlyTheFilesTheSmtpSenderDidNotDeliver) {
  // The peer refuses the second message at DATA. A0DPD001.snd is thus delivered by SMTP and
  // A0DPD002.snd is left for the component, which is a partial failure on a server that was
  // trusted.
  mailpeers::TSmtpPeer peer(path(QStringLiteral("smtp")), certificate, {QStringLiteral("--refuse-data"), QStringLiteral("2")});
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  WriteFile(outbox() + QStringLiteral("A0DPD002.snd"), ClaimBytes);
  auto component = UseFakeComponent();
  const QStringList reported = Send(N3(peer.Port()));
  // Each file is reported once, whichever sender delivered it. A file reported twice or sent by
  // both senders would mean a claim submitted twice.
  EXPECT_EQ(reported, (QStringList{QStringLiteral("A0DPD001.snd"), QStringLiteral("A0DPD002.snd")}));
  EXPECT_EQ(peer.Messages().size(), 1);
  EXPECT_EQ(component->files, QStringList{QStringLiteral("A0DPD002.snd")});
  // The component receives the settings as they were entered, with both recipients still in one
  // string.
  EXPECT_EQ(component->initialize,
            (QStringList{QStringLiteral("127.0.0.1"), QString::number(peer.Port()), QStringLiteral("edi"),
                         QStringLiteral("secret"), QStringLiteral("practice@nhs.test"),
                         QStringLiteral("edi@division.test, copy@division.test")}));
  // The refusal is logged although the send as a whole succeeds, so the log still explains why the
  // component was used.
  EXPECT_EQ(log.filter(QStringLiteral("Error: SMTP server 127.0.0.1:")).size(), 1) << log.join(u'\n').toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Connecting to SMTP server using .Net")));
  EXPECT_TRUE(log.contains(QStringLiteral("Sent A0DPD002.snd")));
  EXPECT_EQ(log.last(), QStringLiteral("All files sent OK"));
}

TEST_F(EmailTransportTest, BothSendersDownFailTheSendAndLeaveTheFiles) {
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  QStringList reported;
  {
    SCOPED_TRACE("no component registered");
    // Nothing listens on the free port, so SMTP fails to connect. Unlike a refusal on trust, this
    // lets the transport go on to the component, which is not registered either.
    testsupport::expectRefusal([&] { reported = Send(N3(mailpeers::FreePort())); }, "Send files failed.");
    EXPECT_TRUE(log.contains(QStringLiteral("Error: E-mail sender component is not installed (class "
                                            "{A32F494B-9A01-4108-8B94-7FA37FF89E36} is not registered)")))
        << log.join(u'\n').toStdString();
  }
  {
    SCOPED_TRACE("the component failing every file");
    auto component = UseFakeComponent();
    // Any answer but "OK" counts as a failure, and its text must appear in the log next to the
    // file's name.
    component->answers[QStringLiteral("A0DPD001.snd")] = QStringLiteral("No route to the mail server");
    log.clear();
    testsupport::expectRefusal([&] { reported = Send(N3(mailpeers::FreePort())); }, "Send files failed.");
    EXPECT_TRUE(log.contains(QStringLiteral("Error sending A0DPD001.snd: No route to the mail server")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Failed to send 1 file.")));
  }
  EXPECT_TRUE(reported.isEmpty());
  // An undelivered claim has to stay in the outbox, or it would be lost.
  EXPECT_TRUE(QFile::exists(outbox() + QStringLiteral("A0DPD001.snd")));
}

TEST_F(EmailTransportTest, TheSettingSendsThroughTheComponentOnly) {
  // The server is running and would accept the claim. Its empty message list therefore shows that
  // the setting kept SMTP out, not that SMTP failed.
  mailpeers::TSmtpPeer peer(path(QStringLiteral("smtp")), certificate);
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  auto component = UseFakeComponent();
  component->answers[QStringLiteral("A0DPD001.snd")] = QStringLiteral("ok");  // any case counts
  SetSetting(QStringLiteral("SendUsingDotNetOnly"), true);
  EXPECT_EQ(Send(N3(peer.Port())), QStringList{QStringLiteral("A0DPD001.snd")});
  EXPECT_TRUE(peer.Messages().isEmpty());
  // The log opens with the reason, so that someone reading it can see why no SMTP attempt follows.
  EXPECT_EQ(log.first(),
            QStringLiteral("Only trying .Net emailer owing to registry setting (HKCU\\Software\\Arvale\\EDI\\SendUsingDotNetOnly)"));
  EXPECT_EQ(component->files, QStringList{QStringLiteral("A0DPD001.snd")});
}

TEST_F(EmailTransportTest, TheComponentFailingOneOfTwoReportsTheOtherAndFailsTheSend) {
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  WriteFile(outbox() + QStringLiteral("A0DPD002.snd"), ClaimBytes);
  auto component = UseFakeComponent();
  component->answers[QStringLiteral("A0DPD001.snd")] = QStringLiteral("Mailbox full");
  QStringList reported;
  // SendFiles is called directly because the Send helper would lose its list when the call raises.
  // The successful file must be reported even though the send ends in an error, otherwise it would
  // be sent again next time.
  testsupport::expectRefusal(
      [&] { Transport(N3(mailpeers::FreePort()))->SendFiles(outbox(), [&](const QString& p) { reported.append(QFileInfo(p).fileName()); }); },
      "Send files failed.");
  EXPECT_EQ(reported, QStringList{QStringLiteral("A0DPD002.snd")});
  // The failure of the first file does not stop the second from being tried.
  EXPECT_EQ(component->files, (QStringList{QStringLiteral("A0DPD001.snd"), QStringLiteral("A0DPD002.snd")}));
  EXPECT_TRUE(log.contains(QStringLiteral("Error sending A0DPD001.snd: Mailbox full")));
  EXPECT_TRUE(log.contains(QStringLiteral("Error: Failed to send 1 file.")));
}

TEST_F(EmailTransportTest, SettingsThatCannotBeUsedAreRefusedBeforeAnythingConnects) {
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  auto component = UseFakeComponent();
  // Each case changes one value of otherwise usable settings and names a part of the message
  // expected for it. An address list of " , " holds only blanks once split, and a server name of
  // spaces counts as none.
  struct Case {
    const char* what;
    std::function<void(TN3Values&)> change;
    const char* message;
  } cases[] = {
      {"CR in the sender", [](TN3Values& n3) { n3.SenderEmail += QStringLiteral("\r\nBcc: x@evil.test"); }, "line break"},
      {"LF in a recipient", [](TN3Values& n3) { n3.RecipientEmail += QStringLiteral(",a@b\nBcc: x@evil.test"); }, "line break"},
      {"no recipient", [](TN3Values& n3) { n3.RecipientEmail = QStringLiteral(" , "); }, "No recipient"},
      {"port 0", [](TN3Values& n3) { n3.SmtpPort = 0; }, "between 1 and 65535 (it is 0)"},
      {"port 65536", [](TN3Values& n3) { n3.SmtpPort = 65536; }, "between 1 and 65535 (it is 65536)"},
      {"no server", [](TN3Values& n3) { n3.EmailServer = QStringLiteral("  "); }, "No e-mail server is set."},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    // Built anew for each case, so that one case's change does not carry over to the next.
    TN3Values n3 = N3(25);
    item.change(n3);
    log.clear();
    testsupport::expectRefusal([&] { Send(n3); }, item.message);
    // An empty log shows that the refusal came before the first step that would be logged, such as
    // connecting or sending a file.
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
  }
  {
    SCOPED_TRACE("a line break in a file's name");
    // The file's name goes into the Subject header, where a line break would start a header of its
    // own. The same holds for the addresses above, so such values are refused and not cleaned up.
    WriteFile(outbox() + QStringLiteral("A0DPD002\r\nBcc: x.snd"), ClaimBytes);
    testsupport::expectRefusal([&] { Send(N3(25)); }, "line break");
  }
  EXPECT_TRUE(component->files.isEmpty());
  // Constructing the receiver with port 0 is accepted; the port is checked when Execute runs.
  TEdiImapsReceiver receiver(inbox(), N3(25, 0), {});
  testsupport::expectRefusal([&] { receiver.Execute(); }, "The IMAP port must be between 1 and 65535 (it is 0).");
}

TEST_F(EmailTransportTest, AnOutboxWithoutClaimFilesMakesNoSender) {
  WriteFile(outbox() + QStringLiteral("A0DPD001.txt"), ClaimBytes);
  auto component = UseFakeComponent();
  // With no claim file to send there is no error, although nothing listens on the port and the
  // component is available. The empty log and the untouched component show that neither sender was
  // started.
  EXPECT_TRUE(Send(N3(mailpeers::FreePort())).isEmpty());
  EXPECT_TRUE(log.isEmpty());
  EXPECT_TRUE(component->initialize.isEmpty());
  auto transport = Transport(N3(1));
  // Connect returns true without a mail server at the given port, so its result says nothing about
  // whether the server can be reached.
  EXPECT_TRUE(transport->Connect());
  EXPECT_FALSE(transport->IsAsync());
}

TEST_F(EmailTransportTest, AWrongPasswordNamesTheServer) {
  mailpeers::TSmtpPeer peer(path(QStringLiteral("smtp")), certificate);
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  TN3Values n3 = N3(peer.Port());
  n3.Password = QStringLiteral("wrong");
  // A rejected login, unlike a refusal on trust, lets the transport try the component. None is
  // registered, so the general error is raised and the server's own error is found in the log.
  testsupport::expectRefusal([&] { Send(n3); }, "Send files failed.");
  const QString server = QStringLiteral("Error: SMTP server 127.0.0.1:%1: ").arg(peer.Port());
  EXPECT_EQ(log.filter(server).size(), 1) << log.join(u'\n').toStdString();
  // The error text is passed on to the log, and it must not bring the password with it.
  EXPECT_FALSE(log.join(u'\n').contains(QStringLiteral("wrong")));
}

TEST_F(EmailTransportTest, ASilentServerEndsTheSendAndTheReceiveAtTheTimeOut) {
  // Short limits keep the test quick. They are set before any transport is made, and TearDown puts
  // the defaults back.
  TEdiSslBase::SetTimeouts(TEdiMailTimeouts{1000, 1000});
  int error = 0;
  // The socket listens but nothing accepts on it. The system completes the connection from the
  // backlog, so the client connects and then waits for a greeting that never comes. Port 0 lets
  // the system choose, and LocalPort reads the choice back.
  TOwnedFd silent = Sockets::ListenLoopback(0, error);  // connects, never speaks
  ASSERT_TRUE(silent.Valid());
  const int port = Sockets::LocalPort(silent.Get());
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  testsupport::expectRefusal([&] { Send(N3(port)); }, "Send files failed.");
  EXPECT_EQ(log.filter(QStringLiteral("Error: SMTP server 127.0.0.1:")).size(), 1) << log.join(u'\n').toStdString();
  log.clear();
  // Both ports point at the silent socket, so the receive meets the same silence. It has no second
  // way to go, so the IMAP error is raised directly.
  testsupport::expectRefusal([&] { Transport(N3(port, port))->ReceiveFiles(inbox(), QStringLiteral("*.R*")); },
                             "IMAP server 127.0.0.1:");
  EXPECT_EQ(log.last(), QStringLiteral("Disconnecting from IMAP server"));
}

TEST_F(EmailTransportTest, AnImapServerSilentAfterLoginEndsTheReceiveAtTheTimeOut) {
  // The second limit is left far longer than the first, so an early end can only come from the
  // first.
  TEdiSslBase::SetTimeouts(TEdiMailTimeouts{1000, 60000});
  mailpeers::TSilentImapPeer peer(path(QStringLiteral("imap")), certificate);
  testsupport::expectRefusal([&] { Transport(N3(25, peer.Port()))->ReceiveFiles(inbox(), QStringLiteral("*.R*")); },
                             QStringLiteral("IMAP server 127.0.0.1:%1 did not answer in time").arg(peer.Port()).toUtf8().constData());
  // Logged in, then asked for the mailboxes: the silence came after the login.
  const QStringList commands = peer.Commands();
  EXPECT_TRUE(commands.contains(QStringLiteral("LOGIN"))) << commands.join(u' ').toStdString();
  EXPECT_EQ(commands.constLast(), QStringLiteral("LIST")) << commands.join(u' ').toStdString();
  EXPECT_EQ(log.last(), QStringLiteral("Disconnecting from IMAP server"));
}

// Adds helpers that put messages on the IMAP server and count them there through mail_tool.py.
// Since they do not use the receiver under test, an error in it cannot hide itself in the set-up
// or in the counts.
class EmailReceiveTest : public EmailTransportTest {
protected:
  // Writes one .eml file and returns its path for Append. The description goes to the script as
  // compact JSON in a single argument.
  QString Message(const QString& name, const QJsonArray& attachments, bool nested = false) {
    const QString file = path(name + QStringLiteral(".eml"));
    QJsonObject spec{{QStringLiteral("attachments"), attachments}, {QStringLiteral("nested"), nested}};
    mailpeers::RunScript(QStringLiteral("mail_tool.py"),
                         {QStringLiteral("build"), file, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
    return file;
  }
  // The bytes travel as hex, because JSON text cannot hold a NUL or 0xFF as raw data.
  static QJsonObject Attachment(const QString& name, const QByteArray& bytes) {
    return {{QStringLiteral("name"), name}, {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}};
  }
  // The tests depend on the order of `files`: it decides which of two equal attachment names gets
  // the lower number, and which message is number 1.
  void Append(const mailpeers::TImapPeer& peer, const QString& mailbox, const QStringList& files) {
    mailpeers::RunScript(QStringLiteral("mail_tool.py"),
                         QStringList{QStringLiteral("append"), QString::number(peer.Port()), certificate.cert,
                                     QStringLiteral("edi"), QStringLiteral("secret"), mailbox} +
                             files);
  }
  // Gives the number of messages per mailbox, keyed by mailbox name.
  QJsonObject Counts(const mailpeers::TImapPeer& peer) {
    return RunScriptJson(QStringLiteral("mail_tool.py"),
                         {QStringLiteral("count"), QString::number(peer.Port()), certificate.cert, QStringLiteral("edi"),
                          QStringLiteral("secret")})
        .object();
  }
};

TEST_F(EmailReceiveTest, SavesEveryNamedAttachmentInsideTheInboxUnderANameOfItsOwn) {
  mailpeers::TImapPeer peer(path(QStringLiteral("imap")), certificate, QStringLiteral("edi"), QStringLiteral("secret"));
  const QByteArray first("A'\x00\xff first", 11), second("second \xff", 8), nested("nested"), escaped("escaped"),
      accented("accented"), dots("dots");
  Append(peer, QStringLiteral("INBOX"),
         {Message(QStringLiteral("m1"), {Attachment(QStringLiteral("A0DPD001.RCV"), first)}),
          Message(QStringLiteral("m2"), {Attachment(QStringLiteral("A0DPD001.RCV"), second)}),
          Message(QStringLiteral("m3"), {Attachment(QStringLiteral("B.OUT"), nested)}, true),
          Message(QStringLiteral("m4"), {Attachment(QStringLiteral("../x.RCV"), escaped)}),
          Message(QStringLiteral("m5"), {Attachment(QStringLiteral(".."), dots)}),
          Message(QStringLiteral("m6"), {Attachment(QStringLiteral(u"caf\u00e9.OUT"), accented)}),
          Message(QStringLiteral("m7"), {})});
  Append(peer, QStringLiteral("[Junk]"), {Message(QStringLiteral("j1"), {Attachment(QStringLiteral("junk.RCV"), "junk")})});
  Append(peer, QStringLiteral("Other"), {Message(QStringLiteral("o1"), {Attachment(QStringLiteral("C.RCV"), "other")})});
  // This file takes the name before the receive starts. The attachments of m1 and m2, which share
  // it, must therefore become "(2)" and "(3)" and leave the waiting file as it is.
  WriteFile(inbox() + QStringLiteral("A0DPD001.RCV"), "waiting to be read");

  TN3Values n3 = N3(25, peer.Port());
  // The pattern does not choose the attachments: B.OUT does not match "*.R*" and is still saved
  // below.
  Transport(n3)->ReceiveFiles(inbox(), QStringLiteral("*.R*"));

  const QStringList saved = QDir(inbox()).entryList(QDir::Files, QDir::Name);
  // Seven files: the one already waiting, five from INBOX and one from Other. The attachment named
  // ".." has no usable file name and gives none, and "../x.RCV" keeps only its last part.
  EXPECT_EQ(saved, (QStringList{QStringLiteral("A0DPD001 (2).RCV"), QStringLiteral("A0DPD001 (3).RCV"),
                                QStringLiteral("A0DPD001.RCV"), QStringLiteral("B.OUT"), QStringLiteral("C.RCV"),
                                QStringLiteral(u"caf\u00e9.OUT"), QStringLiteral("x.RCV")}));
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("A0DPD001.RCV")), QByteArray("waiting to be read"));
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("A0DPD001 (2).RCV")), first);
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("A0DPD001 (3).RCV")), second);
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("B.OUT")), nested);
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("x.RCV")), escaped);
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral(u"caf\u00e9.OUT")), accented);
  // This is where "../x.RCV" would have landed if its folder part had been followed.
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("EDI/x.RCV"))));
  // Saved messages are expunged; the one whose attachment could not be saved and the
  // one without attachments stay, as does the skipped mailbox.
  const QJsonObject counts = Counts(peer);
  // Seven messages went in and five were saved and removed. The two left are m5, whose attachment
  // is named "..", and m7, which has none; the log has a "kept on the server" line for each.
  EXPECT_EQ(counts[QStringLiteral("INBOX")].toInt(), 2);
  EXPECT_EQ(counts[QStringLiteral("Other")].toInt(), 0);
  EXPECT_EQ(counts[QStringLiteral("[Junk]")].toInt(), 1);
  EXPECT_EQ(log.first(), QStringLiteral("Connecting to IMAP server"));
  EXPECT_EQ(log.filter(QStringLiteral("Found mailboxes ")).size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Ignoring [Junk]")));
  EXPECT_TRUE(log.contains(QStringLiteral("Retrieving messages from INBOX")));
  EXPECT_TRUE(log.contains(QStringLiteral("Retrieving messages from Other")));
  EXPECT_TRUE(log.contains(QStringLiteral("Received A0DPD001 (2).RCV")));
  EXPECT_TRUE(log.contains(QStringLiteral("Received C.RCV")));
  EXPECT_EQ(log.filter(QStringLiteral("is kept on the server")).size(), 2) << log.join(u'\n').toStdString();
  EXPECT_EQ(log.last(), QStringLiteral("Disconnecting from IMAP server"));

  log.clear();
  n3.Password = QStringLiteral("wrong");
  testsupport::expectRefusal([&] { Transport(n3)->ReceiveFiles(inbox(), QString()); },
                             QStringLiteral("IMAP server 127.0.0.1:%1").arg(peer.Port()).toUtf8().constData());
}

// A run that saved a message's attachment and marked the message deleted, but ended
// (killed, the line cut) before its CLOSE expunged it, took that message: the next run
// neither saves it again nor keeps it on the server.
TEST_F(EmailReceiveTest, AMessageMarkedDeletedByAnEarlierRunIsNotSavedAgain) {
  mailpeers::TImapPeer peer(path(QStringLiteral("imap")), certificate, QStringLiteral("edi"), QStringLiteral("secret"));
  Append(peer, QStringLiteral("INBOX"),
         {Message(QStringLiteral("m1"), {Attachment(QStringLiteral("A0DPD201.RCV"), "taken")}),
          Message(QStringLiteral("m2"), {Attachment(QStringLiteral("A0DPD202.RCV"), "new")})});
  // Sets the \Deleted flag on the first message without expunging it, which is the state such an
  // interrupted run leaves behind.
  mailpeers::RunScript(QStringLiteral("mail_tool.py"),
                       {QStringLiteral("flag"), QString::number(peer.Port()), certificate.cert, QStringLiteral("edi"),
                        QStringLiteral("secret"), QStringLiteral("INBOX"), QStringLiteral("1"), QStringLiteral("\\Deleted")});

  Transport(N3(25, peer.Port()))->ReceiveFiles(inbox(), QStringLiteral("*.R*"));

  EXPECT_EQ(QDir(inbox()).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("A0DPD202.RCV")})
      << log.join(u'\n').toStdString();
  EXPECT_EQ(ReadFile(inbox() + QStringLiteral("A0DPD202.RCV")), QByteArray("new"));
  // Both messages are gone: the second was saved by this run, and the first was removed by its
  // earlier flag without being saved.
  EXPECT_EQ(Counts(peer)[QStringLiteral("INBOX")].toInt(), 0);
}

TEST_F(EmailTransportTest, TheComponentsBindingRunsTheRegisteredProgramOnAWorkerThread) {
  const QString record = path(QStringLiteral("component.txt"));
  {
    // The inner block closes the registry key before the transport looks the component up. The
    // default value names the program, and "Arguments" holds the script and the record file
    // separated by a comma.
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("CLSID\\{A32F494B-9A01-4108-8B94-7FA37FF89E36}\\LocalServer32"), true));
    registry.WriteString(QString(), mailpeers::Python);
    registry.WriteString(QStringLiteral("Arguments"),
                         QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fake_email_sender.py,") + record);
  }
  WriteFile(outbox() + QStringLiteral("A0DPD001.snd"), ClaimBytes);
  // The fake program refuses this file, so one run covers both answers that can come back from the
  // process.
  WriteFile(outbox() + QStringLiteral("A0DPD002-fail.snd"), ClaimBytes);
  SetSetting(QStringLiteral("SendUsingDotNetOnly"), true);
  QStringList reported;
  QString failure;
  // An exception leaving a thread function would end the whole test program. It is caught here and
  // its message kept for the checks below.
  std::thread worker([&] {
    try {
      Transport(N3(587))->SendFiles(outbox(), [&](const QString& p) { reported.append(QFileInfo(p).fileName()); });
    } catch (const Exception& e) {
      failure = e.message();
    }
  });
  // The checks read `reported`, `failure` and `log` without a lock, which is sound only because
  // the worker has ended.
  worker.join();
  EXPECT_EQ(failure, QStringLiteral("Send files failed."));
  EXPECT_EQ(reported, QStringList{QStringLiteral("A0DPD001.snd")});
  EXPECT_TRUE(log.contains(QStringLiteral("Error sending A0DPD002-fail.snd: Refused by the fake")));
  const QStringList lines = QString::fromUtf8(ReadFile(record)).split(u'\n', Qt::SkipEmptyParts);
  // One line for the initialisation and one for each of the two files, so the program was set up
  // once for the whole send. The port is written as a number, the other values as strings.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral(
                          "I [\"127.0.0.1\",587,\"edi\",\"secret\",\"practice@nhs.test\",\"edi@division.test, copy@division.test\"]"));
  EXPECT_EQ(lines[1], QStringLiteral("P ") + outbox() + QStringLiteral("A0DPD001.snd"));
}

}  // namespace
