#include "platform/Synchronize.h"

#include "platform/CSIntf.h"
#include "platform/Exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// A call a worker waits for in Synchronize.
struct Call {
  std::mutex lock;
  std::condition_variable ran;
  bool done = false;
  std::exception_ptr error;
};

// Ends the worker's wait, once: with the call's error, if any.
void finish(Call& call, std::exception_ptr error) {
  {
    std::lock_guard guard(call.lock);
    if (call.done) return;
    call.error = std::move(error);
    call.done = true;
  }
  call.ran.notify_all();
}

struct Pending {
  std::mutex lock;
  std::condition_variable changed;  // a call was handed over, or WakeMainThread
  std::deque<std::function<void()>> calls;
  unsigned long long wakes = 0;
  // The Synchronize calls the main thread runs now, the innermost last.
  std::vector<std::shared_ptr<Call>> running;
};

Pending& pending() {
  static Pending* instance = new Pending;  // never destroyed: threads may outlive statics
  return *instance;
}

void handOver(std::function<void()> call) {
  Pending& p = pending();
  {
    std::lock_guard guard(p.lock);
    p.calls.push_back(std::move(call));
    ++p.wakes;
  }
  p.changed.notify_all();
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

}  // namespace

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& work) {
  if (IsMainThread()) {
    work();
    return;
  }
  auto call = std::make_shared<Call>();
  handOver([call, &work] {
    Pending& p = pending();
    {
      std::lock_guard guard(p.lock);
      p.running.push_back(call);
    }
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard guard(p.lock);
      std::erase(p.running, call);
    }
    finish(*call, std::move(error));
  });
  std::unique_lock guard(call->lock);
  call->ran.wait(guard, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
}

void Queue(std::function<void()> work) {
  handOver([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      CodeSite().LogError(QStringLiteral("Queued call failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
      CodeSite().LogError(QStringLiteral("Queued call failed"));
    }
  });
}

bool CheckSynchronize() {
  Pending& p = pending();
  bool ran = false;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard guard(p.lock);
      if (p.calls.empty()) return ran;
      call = std::move(p.calls.front());
      p.calls.pop_front();
    }
    call();
    ran = true;
  }
}

void WaitServingCalls(const std::function<bool()>& done) {
  Pending& p = pending();
  for (;;) {
    unsigned long long seen;
    {
      std::lock_guard guard(p.lock);
      seen = p.wakes;
    }
    CheckSynchronize();
    if (done()) return;
    // A call or a wake since `seen` means: look again at once. The bounded wait only
    // guards against a condition that changes without a wake.
    std::unique_lock guard(p.lock);
    p.changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return p.wakes != seen || !p.calls.empty(); });
  }
}

void AbandonCallsRunning() {
  std::vector<std::shared_ptr<Call>> abandoned;
  {
    Pending& p = pending();
    std::lock_guard guard(p.lock);
    abandoned.swap(p.running);
  }
  // What the worker passed by reference stays on the main thread's stack, below
  // exit(), which never returns to it.
  for (const auto& call : abandoned) finish(*call, std::make_exception_ptr(EAbort()));
}

void WakeMainThread() {
  Pending& p = pending();
  {
    std::lock_guard guard(p.lock);
    ++p.wakes;
  }
  p.changed.notify_all();
}
