#pragma once
// Feedback of long operations: a log, a status line and a progress bar. Each
// interface extends the one before; windows and threads implement them.

#include "platform/SysUtils.h"

#include <QString>

#include <functional>

class ISimpleFeedbackLog {
public:
  virtual ~ISimpleFeedbackLog() = default;
  virtual void Log(const QString& text, int level) = 0;
};

class IFeedbackLog : public ISimpleFeedbackLog {
public:
  // The format is the class library's (%s %d %.2f ...), filled with the arguments.
  virtual void LogFmt(const QString& format, FormatArgs arguments, int level) = 0;
};

class IFeedbackStatus : public IFeedbackLog {
public:
  virtual void SetStatus(const QString& text) = 0;
};

class IFeedbackProgress : public IFeedbackStatus {
public:
  virtual void SetProgressMax(int maximum) = 0;
  virtual void SetProgress(int position) = 0;
};

// A feedback thread as the window that started it holds it: started with Resume; the
// end event runs on the main thread; DetachForm makes its reports reach nothing;
// Cancel asks the work to stop between its steps.
class IFeedbackThread : public IFeedbackStatus {
public:
  virtual void SetOnTerminate(std::function<void()> handler) = 0;
  virtual void Resume() = 0;
  virtual void DetachForm() = 0;
  virtual void Cancel() = 0;
};
