// A whole EDI run over the N3 e-mail transport as the programs register it: the
// practice's stored N3 settings, the real worker thread, an SMTP server that requires
// STARTTLS and dovecot's IMAP server on loopback, both trusted through "CAFile".
// Python's email reads what arrived; the transmissions are read back from the data file.
#include "claims/tests/EdiRunFixture.h"

#include "claims/EdiEmailTransport.h"
#include "claims/EdiSslBase.h"
#include "claims/testsupport/MailPeers.h"
#include "model/claims/EdiPrefs.h"
#include "platform/Registry.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace edirun;

namespace {

class EdiEmailRunTest : public EdiRunTest {
protected:
  // The base goes first, since the certificate is written into its home folder. The same
  // certificate is then named in the "CAFile" setting, so the client can verify the loopback
  // servers.
  void SetUp() override {
    EdiRunTest::SetUp();
    certificate = mailpeers::MakeCertificate(home(), QStringLiteral("server"));
    TRegistry settings;
    ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true));
    settings.WriteString(QStringLiteral("CAFile"), certificate.cert);
    RegisterEdiEmailTransport();
  }
  void TearDown() override {
    // The timeouts are static and outlive the test, so they go back to their defaults before the
    // next one.
    TEdiSslBase::SetTimeouts(TEdiMailTimeouts{});
    EdiRunTest::TearDown();
  }

  // Stores the practice's N3 settings for the servers' ports.
  void storeN3(int smtpPort, int imapPort) {
    auto preferences = std::dynamic_pointer_cast<TEdiPreferences>(TEdiHelper::GetOrCreateEdiPreferences());
    ASSERT_TRUE(preferences);
    TN3Preferences& n3 = preferences->GetN3Preferences();
    n3.EmailServer = QStringLiteral("127.0.0.1");
    n3.SmtpPort = smtpPort;
    n3.ImapPort = imapPort;
    n3.RecipientEmail = QStringLiteral("edi@division.test");
    n3.SenderEmail = QStringLiteral("practice@nhs.test");
    n3.Username = QStringLiteral("edi");
    n3.Password = QStringLiteral("secret");
    server->SaveDirect(preferences, true);
  }

  // Puts a message carrying the named attachments into the IMAP server's INBOX.
  void appendResponse(const mailpeers::TImapPeer& peer, const QString& name, const QByteArray& bytes) {
    const QString file = path(name + QStringLiteral(".eml"));
    const QJsonObject spec{{QStringLiteral("attachments"),
                            QJsonArray{QJsonObject{{QStringLiteral("name"), name},
                                                   {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}}}}};
    mailpeers::RunScript(QStringLiteral("mail_tool.py"),
                         {QStringLiteral("build"), file, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
    mailpeers::RunScript(QStringLiteral("mail_tool.py"), {QStringLiteral("append"), QString::number(peer.Port()),
                                                          certificate.cert, QStringLiteral("edi"), QStringLiteral("secret"),
                                                          QStringLiteral("INBOX"), file});
  }

  static QByteArray readBytes(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
  }

  // A claim interchange with a segment of bytes a text transfer would spoil.
  static QByteArray claimWithRawBytes(int serial) {
    QByteArray bytes = claimFile(serial);
    // Goes in just after the first segment's apostrophe. The length 9 must be given, since the
    // zero byte would otherwise end the literal after "FTX+". Of the last three characters, ?' is
    // a released apostrophe, which is data, and the final one ends the segment.
    return bytes.insert(bytes.indexOf('\'') + 1, QByteArray("FTX+\x00\xff?''", 9));
  }

  mailpeers::TCertificate certificate;
};

}  // namespace

TEST_F(EdiEmailRunTest, ARunSendsEachClaimFileAsAMessageAndFetchesTheResponsesIntoTheInbox) {
  // Both servers present the certificate that SetUp registered as trusted, and each needs a folder
  // of its own.
  mailpeers::TSmtpPeer smtp(path(QStringLiteral("smtp")), certificate);
  mailpeers::TImapPeer imap(path(QStringLiteral("imap")), certificate, QStringLiteral("edi"), QStringLiteral("secret"));
  storeN3(smtp.Port(), imap.Port());
  const QByteArray response = responseFile(9, QStringLiteral("BRDCST"), {QStringLiteral("BRDCST")});
  // Placed in the mailbox before the run, so the receiving half has something to fetch.
  appendResponse(imap, QStringLiteral("A0DPD009.RCV"), response);
  // Each claim file needs a stored transmission with the same serial; it is the record whose
  // status is checked at the end.
  storeTransmission(41);
  storeTransmission(42);
  const QByteArray claims[] = {claimWithRawBytes(41), claimWithRawBytes(42)};
  writeFile(root + "Outbox/A0DPD041.snd", claims[0]);
  writeFile(root + "Outbox/A0DPD042.snd", claims[1]);

  const auto processor = TEdiProcessor::Create(root);
  QStringList lines;
  // Collects the run's log, which is both searched for errors and printed when a check fails.
  processor->SetOnLog([&lines](IEdiProcessor&, const QString& text) { lines << text; });
  runAndWait(processor, IEdiProcessor::RunSend | IEdiProcessor::RunReceive);

  EXPECT_EQ(lines.filter(QStringLiteral("*** ERROR!")), QStringList()) << lines.join(u'\n').toStdString();
  EXPECT_EQ(files(processor->Outbox()), QStringList());
  // A sent file moves from Outbox to Sent, so it must be gone from the one and present in the
  // other.
  EXPECT_EQ(files(processor->Sent()), (QStringList{"A0DPD041.snd", "A0DPD042.snd"}));
  const QStringList messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The loop index gives the serial's last digit: 0 makes A0DPD041.snd and 1 makes A0DPD042.snd.
    // The messages are expected in that order.
    const QString name = QStringLiteral("A0DPD04%1.snd").arg(i + 1);
    const QJsonObject message =
        mailpeers::RunScriptJson(QStringLiteral("mail_tool.py"), {QStringLiteral("parse"), messages[i]}).object();
    EXPECT_EQ(message[QStringLiteral("subject")].toString(), QStringLiteral("EDI Transmission: ") + name);
    EXPECT_EQ(message[QStringLiteral("body")].toString().trimmed(), QStringLiteral("Attachment: ") + name);
    const QJsonArray attachments = message[QStringLiteral("attachments")].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toObject()[QStringLiteral("name")].toString(), name);
    // Compared as hex, so the zero byte, the 0xFF and the apostrophes must all arrive unchanged.
    EXPECT_EQ(attachments[0].toObject()[QStringLiteral("hex")].toString(), QString::fromLatin1(claims[i].toHex()));
  }
  // The server's own log shows that the connection was encrypted, which the received messages
  // alone could not.
  EXPECT_TRUE(smtp.Log().contains(QStringLiteral(" ok tls=True"))) << smtp.Log().toStdString();
  EXPECT_EQ(files(processor->Inbox()), QStringList{"A0DPD009.RCV"});
  EXPECT_EQ(readBytes(processor->Inbox() + QStringLiteral("A0DPD009.RCV")), response);
  EXPECT_TRUE(lines.contains(QStringLiteral("Received A0DPD009.RCV"))) << lines.join(u'\n').toStdString();

  // The data is opened again so that the statuses come from what was stored, not from objects
  // still in memory.
  reopen();
  for (const int serial : {41, 42}) {
    const auto stored = transmissionsWithSerial(serial);
    ASSERT_EQ(stored.size(), 1u) << serial;
    EXPECT_EQ(stored[0]->GetStatus(), TTransmissionStatus::tsSent) << serial;
  }
}
