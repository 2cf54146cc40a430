#include "platform/IntfThread.h"

#include "platform/CSIntf.h"
#include "platform/Synchronize.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The threads that run now (started, end event not yet run), for the program's end.
struct Running {
  std::mutex lock;
  std::vector<std::weak_ptr<TInterfacedThread>> threads;
};

Running& running() {
  static Running* instance = new Running;
  return *instance;
}

void forget(const TInterfacedThread* thread) {
  Running& r = running();
  std::lock_guard guard(r.lock);
  std::erase_if(r.threads, [thread](const std::weak_ptr<TInterfacedThread>& w) {
    auto t = w.lock();
    return !t || t.get() == thread;
  });
}

// The running threads now, held while they are asked to stop.
std::vector<std::shared_ptr<TInterfacedThread>> runningNow() {
  std::vector<std::shared_ptr<TInterfacedThread>> threads;
  Running& r = running();
  std::lock_guard guard(r.lock);
  for (const auto& w : r.threads)
    if (auto t = w.lock()) threads.push_back(std::move(t));
  return threads;
}

void endAllAtExit() { TInterfacedThread::TerminateAndWaitAll(); }

// exit() from anywhere runs this before it destroys the statics made before the first
// thread started (the debug log among them). Only the main thread can wait: it serves
// the calls the threads hand over. A call it was running when exit() was called
// inside it never ends: its worker is released first, or the wait would never end.
void endAllAtProcessExit() {
  if (IsMainThread()) {
    AbandonCallsRunning();
    TInterfacedThread::TerminateAndWaitAll();
    return;
  }
  for (const auto& t : runningNow()) t->Terminate();
}

}  // namespace

TInterfacedThread::TInterfacedThread() = default;

TInterfacedThread::~TInterfacedThread() {
  // The self reference keeps a started thread alive until its end event ran, so the
  // thread function has returned or is about to: joining does not wait on work.
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();  // cannot happen through the self reference; never join oneself
    else
      m_thread.join();
  }
}

void TInterfacedThread::Resume() {
  if (m_started.exchange(true)) return;
  m_self = shared_from_this();
  {
    Running& r = running();
    std::lock_guard guard(r.lock);
    r.threads.push_back(m_self);
  }
  static std::once_flag atExit;
  if (QCoreApplication::instance()) std::call_once(atExit, [] { qAddPostRoutine(endAllAtExit); });
  static std::once_flag atProcessExit;
  std::call_once(atProcessExit, [] {
    CodeSite();  // made first, so that it is destroyed after the threads ended
    std::atexit(endAllAtProcessExit);
  });
  m_thread = std::thread([this] { Run(); });
}

void TInterfacedThread::Terminate() {
  m_terminated.store(true);
  if (m_onTerminateRequest) m_onTerminateRequest();
}

void TInterfacedThread::SetOnTerminate(std::function<void()> handler) { m_onTerminate = std::move(handler); }

void TInterfacedThread::Run() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard guard(m_lock);
    m_fatal = std::current_exception();
  }
  m_finished.store(true);
  // The self reference travels with the end event; after handing it over the thread
  // function touches nothing of the object.
  Queue([self = std::move(m_self)] { self->EndOnMainThread(); });
  WakeMainThread();
}

void TInterfacedThread::EndOnMainThread() {
  if (m_ended.exchange(true)) return;
  forget(this);
  if (std::function<void()> handler = m_onTerminate) handler();
  WakeMainThread();
}

void TInterfacedThread::WaitFor() {
  if (!m_started.load()) return;
  WaitServingCalls([this] { return m_ended.load(); });
}

std::exception_ptr TInterfacedThread::FatalException() const {
  std::lock_guard guard(m_lock);
  return m_fatal;
}

void TInterfacedThread::TerminateAndWaitAll() {
  const std::vector<std::shared_ptr<TInterfacedThread>> threads = runningNow();
  for (const auto& t : threads) t->Terminate();
  for (const auto& t : threads) t->WaitFor();
}
