#include "platform/Synchronize.h"

#include "platform/CSIntf.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {

struct Pending {
  std::mutex lock;
  std::condition_variable changed;  // a call was handed over, or WakeMainThread
  std::deque<std::function<void()>> calls;
  unsigned long long wakes = 0;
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
  struct Call {
    std::mutex lock;
    std::condition_variable ran;
    bool done = false;
    std::exception_ptr error;
  };
  auto call = std::make_shared<Call>();
  handOver([call, &work] {
    try {
      work();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard guard(call->lock);
      call->done = true;
    }
    call->ran.notify_all();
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

void WakeMainThread() {
  Pending& p = pending();
  {
    std::lock_guard guard(p.lock);
    ++p.wakes;
  }
  p.changed.notify_all();
}
