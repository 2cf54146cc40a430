// The e-mail transport as the EDI processor's factory makes it: over the practice's
// stored EDI preferences, whose N3 values a send uses.
#include "claims/EdiEmailTransport.h"
#include "claims/EmailSenderComponent.h"

#include "dataserver/TarvisServer.h"
#include "model/claims/EdiHelper.h"
#include "platform/Registry.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>

namespace {

// Stands in for the real mail component: it keeps the values it was set up with and sends nothing.
class RecordingComponent : public IEmailSenderComponent {
public:
  QStringList settings;
  void Initialize(const QString& host, int port, const QString& user, const QString& password, const QString& sender,
                  const QString& recipient) override {
    settings = {host, QString::number(port), user, password, sender, recipient};
  }
  // "OK" is the answer for success; the transport then reports the file as sent.
  QString SendFile(const QString&) override { return QStringLiteral("OK"); }
};

class EmailTransportMakerTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    // The classes are registered before the data file is opened.
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
  }
  // The maker, the creator and the data server are global to the process, so each is cleared here;
  // otherwise the next test would find this one's.
  void TearDown() override {
    RegisterEdiTransport(TEdiTransportKind::Email, {});
    EmailSenderComponent::SetCreator({});
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  std::shared_ptr<TTarvisLocalServer> server;
};

TEST_F(EmailTransportMakerTest, TheRegisteredMakerSendsWithTheStoredN3Settings) {
  auto preferences = std::dynamic_pointer_cast<TEdiPreferences>(TEdiHelper::GetOrCreateEdiPreferences());
  ASSERT_TRUE(preferences);
  TN3Preferences& n3 = preferences->GetN3Preferences();
  n3.EmailServer = QStringLiteral("mail.n3.test");
  n3.SmtpPort = 587;
  n3.RecipientEmail = QStringLiteral("edi@division.test");
  n3.SenderEmail = QStringLiteral("practice@nhs.test");
  n3.Username = QStringLiteral("practice");
  n3.Password = QStringLiteral("pass word ");  // trailing blank kept
  // Saved before the maker is used, as the transport is expected to take its values from the
  // stored preferences.
  server->SaveDirect(preferences, true);

  RegisterEdiEmailTransport();
  const TEdiTransportMaker maker = EdiTransportMaker(TEdiTransportKind::Email);
  ASSERT_TRUE(maker);
  QStringList log;
  const std::shared_ptr<IEdiTransport> transport = maker([&](const QString& text) { log.append(text); }, QString());
  ASSERT_TRUE(std::dynamic_pointer_cast<TEdiEmailTransport>(transport));

  auto component = std::make_shared<RecordingComponent>();
  // The lambda shares ownership, so the transport works with the same object that the test reads
  // afterwards.
  EmailSenderComponent::SetCreator([component] { return component; });
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true));
  // With this switch on, the send is expected to go through the component, so no mail server is
  // needed.
  settings.WriteBool(QStringLiteral("SendUsingDotNetOnly"), true);
  const QString outbox = path(QStringLiteral("Outbox/"));
  QDir().mkpath(outbox);
  QFile file(outbox + QStringLiteral("A0DPD007.snd"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("UNB'");
  // Closing flushes the bytes to disk before the transport reads the folder.
  file.close();
  QStringList reported;
  transport->SendFiles(outbox, [&](const QString& sent) { reported.append(sent); });
  // The callback gets the full path, not just the file name.
  EXPECT_EQ(reported, QStringList{outbox + QStringLiteral("A0DPD007.snd")});
  // The order is that of Initialize: host, port, user, password, sender, recipient. The blank at
  // the end of the password must survive both storing and loading.
  EXPECT_EQ(component->settings,
            (QStringList{QStringLiteral("mail.n3.test"), QStringLiteral("587"), QStringLiteral("practice"),
                         QStringLiteral("pass word "), QStringLiteral("practice@nhs.test"), QStringLiteral("edi@division.test")}));
}

}  // namespace
