// The stop signals of arvale-server reach its server only while the server is there.

#include "tools/server/StopSignals.h"

#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/server/WireServer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

class StopSignalsTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    sigaction(SIGTERM, nullptr, &m_previousTerm);
    sigaction(SIGINT, nullptr, &m_previousInt);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Server"))));
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    sigaction(SIGTERM, &m_previousTerm, nullptr);
    sigaction(SIGINT, &m_previousInt, nullptr);
    TempFolders::TearDown();
  }
  std::unique_ptr<TWireServer> wireServer() {
    TWireServerOptions options;
    options.PortBase = 0;
    options.Log = [](const QString&) {};
    return std::make_unique<TWireServer>(m_server, options);
  }

private:
  std::shared_ptr<TTarvisLocalServer> m_server;
  struct sigaction m_previousTerm{}, m_previousInt{};
};

TEST_F(StopSignalsTest, ASignalStopsTheRunningServer) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto wire = wireServer();
    const TStopSignalTarget target(*wire);
    EXPECT_EQ(TStopSignalTarget::Current(), wire.get());
    std::thread sender([signal] { ::kill(::getpid(), signal); });
    wire->Run();  // returns once the signal has come
    sender.join();
  }
}

// A Run that throws: the server is destroyed on the way out, and a signal that comes
// after must not reach it.
TEST_F(StopSignalsTest, AfterARunThatThrowsASignalReachesNoDestroyedServer) {
  auto wire = wireServer();
  try {
    const TStopSignalTarget target(*wire);
    throw EOSError(QStringLiteral("poll failed"));
  } catch (const EOSError&) {
  }
  EXPECT_EQ(TStopSignalTarget::Current(), nullptr);
  wire.reset();
  ::raise(SIGTERM);  // caught, and reaches nothing (the sanitizer build sees any use of the server)
}

}  // namespace
