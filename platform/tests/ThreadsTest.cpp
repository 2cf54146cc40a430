// Worker threads and their hand-over to the main thread: Synchronize, the
// self-owning TInterfacedThread and the one-method TDelegateThread.

#include "platform/DelegateThread.h"
#include "platform/Exceptions.h"
#include "platform/Synchronize.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace {

// A gate the worker waits on until the test opens it.
class Gate {
public:
  void open() {
    {
      std::lock_guard guard(m_lock);
      m_open = true;
    }
    m_changed.notify_all();
  }
  void wait() {
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return m_open; });
  }

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

// Records on which thread it was destroyed.
struct Witness {
  std::atomic<QThread*>* destroyedOn;
  ~Witness() { destroyedOn->store(QThread::currentThread()); }
};

QThread* mainThread() { return QCoreApplication::instance()->thread(); }

}  // namespace

TEST(SynchronizeTest, RunsOnTheMainThreadAndBringsItsErrorBackToTheWorker) {
  // On the main thread: at once.
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);

  QThread* ranOn = nullptr;
  QString caught;
  QString caughtClass;
  auto thread = TDelegateThread::Create(false, nullptr, false, [&](TDelegateThread&, const std::shared_ptr<void>&) {
    Synchronize([&] { ranOn = QThread::currentThread(); });
    try {
      Synchronize([] { throw EArvaleError(QStringLiteral("refused on the main thread")); });
    } catch (const Exception& e) {
      caughtClass = QString::fromLatin1(e.className());
      caught = e.message();
    }
  });
  thread->WaitFor();
  EXPECT_EQ(ranOn, mainThread());
  EXPECT_EQ(caughtClass, QStringLiteral("EArvaleError"));
  EXPECT_EQ(caught, QStringLiteral("refused on the main thread"));
  EXPECT_TRUE(thread->ExceptionClass().isEmpty());
}

TEST(SynchronizeTest, AMainThreadWaitingForItsWorkerServesTheWorkersCalls) {
  // Without serving, the worker would wait for the main thread and the main thread for
  // the worker, for ever.
  int served = 0;
  auto thread = TDelegateThread::Create(false, nullptr, false, [&](TDelegateThread&, const std::shared_ptr<void>&) {
    for (int i = 0; i < 200; ++i) Synchronize([&] { ++served; });
  });
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(served, 200);
}

// exit() called inside a call the main thread runs for a worker (the window system's
// lost connection ends the program so, from an event loop the call runs): the call
// never returns, yet the program's end, which waits for its threads, comes, as the
// worker stops waiting with EAbort. An exit handler registered before the thread
// started (so run after the program's own) writes what the worker saw.
TEST(SynchronizeTest, AnExitInsideAWorkersCallReleasesTheWorker) {
  const char* const variable = "ARVALE_EXIT_INSIDE_CALL_CHILD";
  const QString child = testsupport::ChildTestResultPath(variable);
  if (!child.isEmpty()) {
    static const QString resultPath = child;
    static std::atomic<bool> released{false};
    std::atexit([] {
      QFile result(resultPath);
      if (result.open(QIODevice::WriteOnly)) result.write(released.load() ? "released" : "still waiting");
    });
    auto thread = TDelegateThread::Create(false, nullptr, false, [](TDelegateThread&, const std::shared_ptr<void>&) {
      try {
        Synchronize([] { std::exit(7); });
      } catch (const EAbort&) {
        released.store(true);
      }
    });
    thread->WaitFor();
    std::exit(1);  // not reached
  }
  EXPECT_EQ(testsupport::ChildTestResult(variable, 7), QByteArray("released"));
}

TEST(DelegateThreadTest, RecordsWhatEndedTheMethod) {
  struct Case {
    const char* name;
    bool reRaise;
    std::function<void()> raise;
    QString exceptionClass;
    QString message;
    bool fatal;
  };
  const Case cases[] = {
      {"nothing raised", false, [] {}, {}, {}, false},
      {"an Exception is recorded and kept in the thread",
       false,
       [] { throw EConvertError(QStringLiteral("bad number")); },
       QStringLiteral("EConvertError"),
       QStringLiteral("bad number"),
       false},
      {"re-raised, it is the thread's fatal exception",
       true,
       [] { throw EArvaleError(QStringLiteral("no connection")); },
       QStringLiteral("EArvaleError"),
       QStringLiteral("no connection"),
       true},
      {"another object travels on, unrecorded",
       false,
       [] { throw std::runtime_error("not ours"); },
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int endEvents = 0;
    QThread* endedOn = nullptr;
    auto thread = TDelegateThread::Create(true, nullptr, c.reRaise,
                                          [&](TDelegateThread&, const std::shared_ptr<void>&) { c.raise(); });
    thread->SetOnTerminate([&] {
      ++endEvents;
      endedOn = QThread::currentThread();
    });
    thread->Resume();
    thread->WaitFor();
    QCoreApplication::processEvents();  // the end event's posted wake finds nothing more
    EXPECT_EQ(endEvents, 1);
    EXPECT_EQ(endedOn, mainThread());
    EXPECT_EQ(thread->ExceptionClass(), c.exceptionClass);
    EXPECT_EQ(thread->ExceptionMessage(), c.message);
    EXPECT_EQ(bool(thread->FatalException()), c.fatal);
  }
}

TEST(DelegateThreadTest, WithoutAMethodItEnds) {
  int endEvents = 0;
  auto thread = TDelegateThread::Create(true, nullptr, false, {});
  thread->SetOnTerminate([&] { ++endEvents; });
  thread->Resume();
  thread->WaitFor();
  EXPECT_EQ(endEvents, 1);
  EXPECT_TRUE(thread->Finished());
}

TEST(DelegateThreadTest, LivesUntilItsEndEventRanAndIsFreedOnTheMainThread) {
  // Nobody but the thread itself holds it while it runs; the keep-alive reference goes
  // with the thread object, after the end event, on the main thread.
  std::atomic<QThread*> destroyedOn{nullptr};
  std::weak_ptr<void> keepAlive;
  std::weak_ptr<TDelegateThread> weakThread;
  Gate gate;
  std::atomic<bool> sawKeepAlive{false};
  bool ended = false;
  {
    auto witness = std::shared_ptr<Witness>(new Witness{&destroyedOn});
    keepAlive = witness;
    auto thread = TDelegateThread::Create(true, std::move(witness), false,
                                          [&](TDelegateThread&, const std::shared_ptr<void>& held) {
                                            gate.wait();
                                            sawKeepAlive = held != nullptr;
                                          });
    thread->SetOnTerminate([&] { ended = true; });
    weakThread = thread;
    thread->Resume();
  }
  EXPECT_FALSE(weakThread.expired());  // running: it holds itself
  EXPECT_FALSE(keepAlive.expired());
  gate.open();
  WaitServingCalls([&] { return weakThread.expired(); });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(sawKeepAlive);
  EXPECT_TRUE(keepAlive.expired());
  EXPECT_EQ(destroyedOn.load(), mainThread());
}

TEST(DelegateThreadTest, TerminatedIsSeenByTheWork) {
  Gate gate;
  std::atomic<bool> sawTerminated{false};
  auto thread = TDelegateThread::Create(false, nullptr, false, [&](TDelegateThread& self, const std::shared_ptr<void>&) {
    gate.wait();
    sawTerminated = self.Terminated();
  });
  thread->Terminate();
  gate.open();
  thread->WaitFor();
  EXPECT_TRUE(sawTerminated);
}

TEST(DelegateThreadTest, AtTheEndRunningThreadsAreCancelledAndWaitedFor) {
  std::atomic<bool> sawTerminated{false};
  int endEvents = 0;
  std::weak_ptr<TDelegateThread> weak;
  {
    auto thread = TDelegateThread::Create(true, nullptr, false, [&](TDelegateThread& self, const std::shared_ptr<void>&) {
      while (!self.Terminated()) Synchronize([] {});  // reports until told to stop
      sawTerminated = true;
    });
    thread->SetOnTerminate([&] { ++endEvents; });
    thread->Resume();
    weak = thread;
  }
  TInterfacedThread::TerminateAndWaitAll();
  EXPECT_TRUE(sawTerminated);
  EXPECT_EQ(endEvents, 1);
  EXPECT_TRUE(weak.expired());
}
