// The self-update: version comparison, the download from a scripted server on
// 127.0.0.1, and the start of the downloaded program (a shell script that leaves a
// marker file).

#include "dataserver/ClientUpdate.h"

#include "LoopbackPeer.h"
#include "TransportTestSupport.h"

#include "platform/Coding.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/VersionInfo.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "wire/WireProtocol.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using testsupport::LoopbackPeer;
using namespace std::chrono_literals;
using testsupport::messageOf;

namespace {

// A script of exactly `size` bytes that writes its first argument into "marker" beside
// itself. It writes a side file and renames it, so "marker" never exists empty: the
// test reads it as soon as it appears.
QByteArray updateScript(int size) {
  QByteArray script =
      "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$1\" > \"$d/marker.part\" && mv \"$d/marker.part\" \"$d/marker\"\n#";
  script += QByteArray(size - script.size() - 1, 'x') + '\n';
  return script;
}

class ClientUpdateTest : public testsupport::ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    UpdateStarted = false;
    transport = TWinsockProxyTransport::Create(peer.portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    ClientUpdate::SetDownloadTimeout(2000);
  }
  void TearDown() override {
    joinServer();
    transport.reset();
    ClientUpdate::SetDownloadTimeout(0);
    ClientFixture::TearDown();
  }
  // Serves one download: checks the request byte, then sends the bytes given (and
  // closes the connection).
  void serve(QByteArray bytes) {
    m_server = std::thread([this, bytes] {
      int s = peer.accept(LoopbackPeer::Download);
      ASSERT_GE(s, 0);
      char request = 0;
      EXPECT_TRUE(LoopbackPeer::readExactly(s, &request, 1));
      EXPECT_EQ(request, '|');
      LoopbackPeer::writeAll(s, bytes);
      LoopbackPeer::closeSocket(s);
    });
  }
  void joinServer() {
    if (m_server.joinable()) m_server.join();
  }
  QStringList folder() const { return QDir(home()).entryList(QDir::Files | QDir::Hidden); }
  QString own() const { return TVersionInfo().GetStandardValue(2); }

  LoopbackPeer peer;
  std::shared_ptr<TWinsockProxyTransport> transport;
  testsupport::ScopedUserInteraction ui;

private:
  std::thread m_server;
};

// Another version on the server: the update arrives in pieces of 4096 bytes with the
// progress shown, is written whole, made executable and started with its own path;
// the program is asked to end.
TEST_F(ClientUpdateTest, DownloadsAndStartsTheUpdateProgram) {
  ASSERT_FALSE(own().isEmpty());
  const QByteArray payload = updateScript(4097);
  serve(Wire::EncodeUpdateHeader(4097) + payload);
  CheckServerVersion(*transport, QStringLiteral("9.9.9.9"));

  const QString file = path(QStringLiteral("ArvaleUpdate.exe"));
  QFile downloaded(file);
  ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
  EXPECT_EQ(downloaded.readAll(), payload);
  EXPECT_TRUE(downloaded.permissions() & QFileDevice::ExeOwner);
  ASSERT_EQ(ui->progressWindows.size(), 1u);
  const auto& progress = *ui->progressWindows[0];
  EXPECT_EQ(progress.caption, "Loading update to Arvale version 9.9.9.9 from Server");
  EXPECT_EQ(progress.max, 4097);
  EXPECT_EQ(progress.positions, (std::vector<int>{4096, 4097}));
  EXPECT_TRUE(progress.closed);
  EXPECT_TRUE(UpdateStarted);
  EXPECT_EQ(terminateCalls, 1);
  EXPECT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(path(QStringLiteral("marker"))); }));
  QFile marker(path(QStringLiteral("marker")));
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  EXPECT_EQ(marker.readAll().trimmed(), file.toUtf8());
}

// The same version (in any letter case) or no version from the server: nothing to do.
TEST_F(ClientUpdateTest, NoUpdateForTheSameVersionOrNone) {
  for (const QString& version : {own(), own().toLower(), QString()}) {
    CheckServerVersion(*transport, version);
    EXPECT_EQ(peer.accept(LoopbackPeer::Download, 50ms), -1);
  }
  EXPECT_FALSE(UpdateStarted);
  EXPECT_TRUE(ui->progressWindows.empty());
}

// A client started by the update that still sees another version stops: it never
// downloads again.
TEST_F(ClientUpdateTest, AnUpdatedClientDoesNotUpdateAgain) {
  Application::SetArguments({QStringLiteral("updated")});
  EXPECT_EQ(messageOf([&] { CheckServerVersion(*transport, QStringLiteral("9.9")); }),
            "EArvaleError: New version update error: looping");
  EXPECT_EQ(peer.accept(LoopbackPeer::Download, 50ms), -1);
  EXPECT_FALSE(UpdateStarted);
}

// A transport that cannot say where its server is cannot download.
TEST_F(ClientUpdateTest, TheTransportMustKnowItsServer) {
  class AddresslessTransport : public IProxyTransport {
  public:
    bool GetConnected() override { return true; }
    void SetConnected(bool) override {}
    QString GetHostName() override { return {}; }
    QString GetPeerAddress() override { return {}; }
    TNotificationEvent GetOnNotification() const override { return {}; }
    void SetOnNotification(TNotificationEvent) override {}
    TNotificationsLostEvent GetOnNotificationsLost() const override { return {}; }
    void SetOnNotificationsLost(TNotificationsLostEvent) override {}
    std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray&) override { return {}; }
  } addressless;
  EXPECT_EQ(messageOf([&] { CheckServerVersion(addressless, QStringLiteral("9.9")); }),
            "EWinsockError: Transport does not support IServerAddress interface");
}

// Whatever goes wrong, no file is left behind and the program goes on.
TEST_F(ClientUpdateTest, AFailedDownloadLeavesNoFile) {
  QByteArray wrongCase = Wire::EncodeUpdateHeader(10);
  wrongCase[5] = 'a';  // "arvaleUpdate"
  QByteArray huge(4, '\0');
  Coding::EncodeFixed<uint32_t>(huge.data(), ClientUpdate::MaxUpdateSize + 1);
  huge += Wire::EncodeUpdateHeader(1).mid(4);
  QByteArray notAProgram = QByteArray(100, '\x01');
  const struct {
    const char* what;
    QByteArray bytes;
    const char* message;
  } cases[] = {
      {"a signature in another case", wrongCase + "0123456789",
       "EWireError: Invalid update socket signature \"arvaleUpdate\""},
      // Refused with a message (departure recorded in the project's decisions, entry 38).
      {"an empty update", Wire::EncodeUpdateHeader(0),
       "EArvaleError: New version update error: the server sent an empty update program"},
      {"a size beyond the bound", huge,
       "EArvaleError: New version update error: the update program of 536870913 bytes is larger than 536870912 bytes"},
      {"a header cut short", Wire::EncodeUpdateHeader(4097).left(12), "EWinsockError: Connection closed by server"},
      {"a transfer dropped half way", Wire::EncodeUpdateHeader(9000) + updateScript(9000).left(5000),
       "EWinsockError: Connection closed by server"},
      {"a file that is no program", Wire::EncodeUpdateHeader(100) + notAProgram,
       "EArvaleError: New version update error: the update program %1 could not be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.bytes);
    EXPECT_EQ(messageOf([&] { CheckServerVersion(*transport, QStringLiteral("9.9")); }),
              QString::fromUtf8(c.message).replace(QStringLiteral("%1"), path(QStringLiteral("ArvaleUpdate.exe"))));
    joinServer();
    EXPECT_TRUE(folder().isEmpty()) << folder().join(u' ').toStdString();
    EXPECT_FALSE(UpdateStarted);
    EXPECT_EQ(terminateCalls, 0);
    EXPECT_TRUE(OpenSockets().isEmpty());
  }
}

}  // namespace

// The update is written through the one write-then-rename routine: when writing or
// syncing it fails, the program already there stays as it was and no temporary file
// is left beside it.
TEST_F(ClientUpdateTest, AFailedWriteOrSyncKeepsTheOldProgram) {
  const QString file = path(QStringLiteral("ArvaleUpdate.exe"));
  const QByteArray old = "#!/bin/sh\n# the old update program\n";
  const struct {
    const char* what;
    void (*fault)(FaultInjectionEnv&);
  } cases[] = {
      {"a write fails", [](FaultInjectionEnv& env) { env.failWriteAt(1); }},
      {"a write is torn", [](FaultInjectionEnv& env) { env.failWriteAt(1, true); }},
      {"the sync fails", [](FaultInjectionEnv& env) { env.failSyncAt(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(old);
    }
    FaultInjectionEnv env;
    c.fault(env);
    ClientUpdate::SetFileEnv(&env);
    serve(Wire::EncodeUpdateHeader(4097) + updateScript(4097));
    const QString message = messageOf([&] { CheckServerVersion(*transport, QStringLiteral("9.9")); });
    ClientUpdate::SetFileEnv(nullptr);
    joinServer();
    EXPECT_TRUE(message.startsWith("EArvaleError: New version update error: Could not write file " + file + ": "))
        << message.toStdString();
    EXPECT_EQ(folder(), QStringList({QStringLiteral("ArvaleUpdate.exe")}));
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old);
    EXPECT_FALSE(UpdateStarted);
    EXPECT_EQ(terminateCalls, 0);
  }
}
