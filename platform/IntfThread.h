#pragma once
// A worker thread owned through std::shared_ptr. From Resume until its end event has
// run on the main thread the thread holds a reference to itself, so the object lives
// at least that long: it is destroyed after its thread ended, on the main thread (or
// whichever thread drops the last reference after that), never on its own thread and
// never while it runs.

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TInterfacedThread : public std::enable_shared_from_this<TInterfacedThread> {
public:
  TInterfacedThread();
  virtual ~TInterfacedThread();
  TInterfacedThread(const TInterfacedThread&) = delete;
  TInterfacedThread& operator=(const TInterfacedThread&) = delete;

  // Starts the thread (once; later calls do nothing).
  void Resume();

  // The end event: called on the main thread after the thread ended. Set and read on
  // the main thread only.
  void SetOnTerminate(std::function<void()> handler);

  // Asks the work to stop; the work looks at Terminated between its steps. The
  // terminate request's handler, when set, then runs on the calling thread.
  void Terminate();
  bool Terminated() const { return m_terminated.load(); }
  // A work that blocks (waits on a socket) sets, before Resume, how a request to stop
  // reaches it; the handler may run on any thread.
  void SetOnTerminateRequest(std::function<void()> handler) { m_onTerminateRequest = std::move(handler); }

  bool Started() const { return m_started.load(); }
  bool Finished() const { return m_finished.load(); }

  // Main thread: waits until the thread has ended and its end event ran, serving the
  // calls it hands to the main thread meanwhile. Does nothing for a thread never
  // started.
  void WaitFor();

  // What left Execute, when something did (the thread's fatal exception).
  std::exception_ptr FatalException() const;

  // At the end of the program: every running thread is asked to stop and waited for.
  // Also run by exit() however it is reached (a lost X server ends the program so),
  // before the static objects the threads use are destroyed; on another thread than
  // the main one the threads are then only asked to stop.
  static void TerminateAndWaitAll();

protected:
  // The work, on the thread.
  virtual void Execute() = 0;

private:
  void Run();
  void EndOnMainThread();

  std::thread m_thread;
  std::shared_ptr<TInterfacedThread> m_self;  // from Resume until the end event ran
  std::function<void()> m_onTerminate;
  std::function<void()> m_onTerminateRequest;
  std::atomic<bool> m_terminated{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_ended{false};  // the end event ran
  mutable std::mutex m_lock;
  std::exception_ptr m_fatal;
};
