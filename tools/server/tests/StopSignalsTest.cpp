// The stop signals of arvale-server stop its running server, and reach it only while
// the server is there.

#include "tools/server/StopSignals.h"

#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/server/WireServer.h"
#include "tools/server/WireSocket.h"
#include "wire/WireProtocol.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

const QString Version = QStringLiteral("7.1.0.0");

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
    options.Version = Version;
    return std::make_unique<TWireServer>(m_server, options);
  }

private:
  std::shared_ptr<TTarvisLocalServer> m_server;
  struct sigaction m_previousTerm{}, m_previousInt{};
};

// Whether the server answers a log-on now: it is running.
bool answersLogon(const TWireServer& wire) {
  try {
    TWireSocket client(wire.PortBase() + Wire::RequestPortOffset);
    return Wire::DecodeVersionReply(client.Exchange(Wire::EncodeRequest(Wire::TLogonRequest{}), 60000)) == Version;
  } catch (const EOSError&) {
    return false;
  }
}

// Runs the server on a thread of its own; `ended` waits for its Run to return, for a
// minute at most (a hang, not a slow machine).
struct RunningServer {
  explicit RunningServer(TWireServer& wire) : wire(wire), run(std::async(std::launch::async, [&wire] { wire.Run(); })) {}
  ~RunningServer() {
    wire.Stop();
    run.wait();
  }
  bool ended() { return run.wait_for(std::chrono::minutes(1)) == std::future_status::ready; }
  TWireServer& wire;
  std::future<void> run;
};

TEST_F(StopSignalsTest, ASignalStopsTheRunningServer) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto wire = wireServer();
    const TStopSignalTarget target(*wire);
    EXPECT_EQ(TStopSignalTarget::Current(), wire.get());
    RunningServer running(*wire);
    ASSERT_TRUE(answersLogon(*wire));
    ::kill(::getpid(), signal);
    EXPECT_TRUE(running.ended()) << "the signal did not stop the server";
  }
}

// A Run that throws leaves the target's scope by the exception: the server is then
// destroyed on the way out, and a signal that comes after is caught and stops no
// server (the sanitizer build also sees any use of the destroyed one).
TEST_F(StopSignalsTest, AfterARunThatThrowsASignalIsCaughtAndStopsNoServer) {
  auto wire = wireServer();
  try {
    const TStopSignalTarget target(*wire);
    throw EOSError(QStringLiteral("poll failed"));
  } catch (const EOSError&) {
  }
  EXPECT_EQ(TStopSignalTarget::Current(), nullptr);
  wire.reset();
  auto other = wireServer();
  RunningServer running(*other);
  ASSERT_TRUE(answersLogon(*other));
  ::raise(SIGTERM);  // caught: the test goes on
  EXPECT_TRUE(answersLogon(*other)) << "the signal stopped a server no target names";
}

}  // namespace
