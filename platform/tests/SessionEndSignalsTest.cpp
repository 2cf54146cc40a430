#include "platform/SessionEndSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>

#include <gtest/gtest.h>

namespace {

int handledAfter(int signal) {
  int calls = 0;
  {
    TSessionEndSignals session([&calls] { ++calls; });
    std::raise(signal);
    std::raise(signal);  // a second notice while the first waits: one call
    EXPECT_EQ(calls, 0) << "called inside the signal handler";
    QElapsedTimer timer;
    timer.start();
    while (calls == 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
  }
  return calls;
}

// The end of the session reaches the handler once, from the event loop.
TEST(SessionEndSignals, TermAndHangUpCallTheHandlerOnceFromTheEventLoop) {
  EXPECT_EQ(handledAfter(SIGTERM), 1);
  EXPECT_EQ(handledAfter(SIGHUP), 1);
  // Afterwards the default is back.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
