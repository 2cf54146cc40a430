#pragma once
// What the client-side tests share (the data server's and those of the layers above):
// recorders for the shutdown notice, the request to end the program and the clock, a
// wait that lets queued calls run (and arvale-server as a child process, ServerProcess.h).

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/SystemClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/WinsockTransport.h"
#include "dataserver/testsupport/ServerProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace testsupport {

// Runs queued calls until the condition holds or the wait is over; answers the condition.
// The default wait bounds a hang: it holds for a program started, or a thread run, on a
// loaded machine.
inline bool processEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds wait = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    QCoreApplication::processEvents();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    QThread::msleep(1);
  }
}

// Runs queued calls for a while (to show that something does not happen).
inline void processEventsFor(std::chrono::milliseconds wait) {
  processEventsUntil([] { return false; }, wait);
}

class RecordingNotice : public IServerShutdownNotice {
public:
  int shown = 0;
  void Show() override { ++shown; }
};

class RecordingClock : public ISystemClock {
public:
  std::vector<QDateTime> set;
  void SetSystemTime(const QDateTime& utc) override { set.push_back(utc); }
};

// Temporary folders, the recorders registered, the Terminated flag cleared; every
// socket must be closed again when the test ends.
class ClientFixture : public TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    Application::ResetTerminated();
    m_previousTerminate = Application::SetTerminateHandler([this] { ++terminateCalls; });
    m_previousNotice = ServerShutdownNotice::set(notice);
    m_previousClock = SystemClock::set(clock);
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenSockets().size(), 0) << "sockets left open";
    SystemClock::set(m_previousClock);
    ServerShutdownNotice::set(m_previousNotice);
    Application::SetTerminateHandler(m_previousTerminate);
    Application::ResetTerminated();
    Application::ResetArguments();
    TempFolders::TearDown();
  }

  std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
  int terminateCalls = 0;

private:
  Application::TTerminateHandler m_previousTerminate;
  std::shared_ptr<IServerShutdownNotice> m_previousNotice;
  std::shared_ptr<ISystemClock> m_previousClock;
};

}  // namespace testsupport
