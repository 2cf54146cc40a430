#pragma once
// The test window of the internet forms: a progress window whose worker runs a
// script of steps, waiting on a gate before each one, so that a test decides when
// each report happens and can look at the window in between.

#include "platform/Synchronize.h"
#include "ui/InternetProgressFrm.h"

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

class ScriptThread;

// The steps of a run and the gate between them, shared by the window's runs.
class Script {
public:
  using Step = std::function<void(ScriptThread& thread)>;
  std::vector<Step> steps;

  // Main thread: lets the worker take `count` more steps and serves its reports
  // until it took them (or ended).
  void Advance(int count = 1);
  // Main thread: lets every remaining step run, and waits until the run ended (its
  // end event ran).
  void Finish();
  // Lets the worker go on without waiting for it (from any thread).
  void Open(int count);
  // Worker: waits until the gate lets step `index` run.
  void WaitForTurn(int index);
  void StepDone();
  int Done() const { return m_done.load(); }
  std::atomic<bool> ended{false};

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_allowed = 0;
  std::atomic<int> m_done{0};
};

class ScriptThread : public TInternetThread {
public:
  ScriptThread(TInternetForm* window, std::shared_ptr<Script> script, bool markSucceeded)
      : TInternetThread(window), m_script(std::move(script)), m_markSucceeded(markSucceeded), m_window(window) {}

protected:
  void Execute() override;

private:
  std::shared_ptr<Script> m_script;
  bool m_markSucceeded;
  QPointer<TInternetForm> m_window;  // read on the main thread only
};

class TestInternetForm : public TInternetProgressForm {
public:
  // `logFile`: the log file's name in the logs folder (empty: no log file).
  explicit TestInternetForm(std::shared_ptr<Script> script, QString logFile = QStringLiteral("UpdateLog.txt"))
      : m_script(std::move(script)), m_logFile(std::move(logFile)) {
    Initialize();
  }

  void Start() override {
    m_script->ended = false;
    TInternetProgressForm::Start();
  }
  void ThreadTerminated() override {
    TInternetProgressForm::ThreadTerminated();
    m_script->ended = true;
  }

  std::weak_ptr<ScriptThread> lastThread;
  int threadsMade = 0;
  // Whether the run marks itself succeeded when it starts (the update check does it
  // when it connected); a level -2 report clears it.
  bool markSucceeded = true;

protected:
  QString LogFileName(const QString& logsFolder) override {
    return m_logFile.isEmpty() ? QString() : logsFolder + m_logFile;
  }
  std::shared_ptr<IFeedbackThread> CreateThread() override {
    auto thread = std::make_shared<ScriptThread>(this, m_script, markSucceeded);
    lastThread = thread;
    ++threadsMade;
    return thread;
  }

private:
  std::shared_ptr<Script> m_script;
  QString m_logFile;
};

inline void Script::Open(int count) {
  {
    std::lock_guard guard(m_lock);
    m_allowed += count;
  }
  m_changed.notify_all();
}

inline void Script::Advance(int count) {
  const int target = m_done.load() + count;
  Open(count);
  WaitServingCalls([&] { return m_done.load() >= target || ended.load(); });
}

inline void Script::Finish() {
  Open(1 << 20);
  WaitServingCalls([&] { return ended.load(); });
}

inline void Script::WaitForTurn(int index) {
  std::unique_lock guard(m_lock);
  m_changed.wait(guard, [&] { return m_allowed > index; });
}

inline void Script::StepDone() {
  ++m_done;
  WakeMainThread();
}

inline void ScriptThread::Execute() {
  if (m_markSucceeded)
    Synchronize([&] {
      if (m_window) m_window->SetSucceeded(true);
    });
  const int first = m_script->Done();
  for (size_t i = 0; i < m_script->steps.size(); ++i) {
    m_script->WaitForTurn(first + static_cast<int>(i));
    if (Terminated()) break;
    m_script->steps[i](*this);
    m_script->StepDone();
  }
}

}  // namespace testsupport
