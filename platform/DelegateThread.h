#pragma once
// A worker thread that runs one method: the EDI exchange, the automation server and
// the reminder run use it. An error of the Exception family that ends the method is
// recorded (class name and message); nothing thrown leaves the thread function.

#include "platform/IntfThread.h"

#include <QString>

#include <functional>
#include <memory>

class Exception;

class TDelegateThread : public TInterfacedThread {
public:
  // The method gets the thread and the keep-alive reference.
  using TMethod = std::function<void(TDelegateThread& thread, const std::shared_ptr<void>& keepAlive)>;

  // Not suspended: started at once. The keep-alive reference (may be empty) lives as
  // long as the thread object, which is after the end event ran on the main thread.
  // With `reRaise` an Exception of the method is kept, after it was recorded, as the
  // thread's fatal exception (FatalException).
  static std::shared_ptr<TDelegateThread> Create(bool createSuspended, std::shared_ptr<void> keepAlive, bool reRaise,
                                                 TMethod method);

  TDelegateThread(std::shared_ptr<void> keepAlive, bool reRaise, TMethod method);

  // The class name and message of the Exception that ended the method; empty when
  // none. Read after the thread ended.
  QString ExceptionClass() const { return m_exceptionClass; }
  QString ExceptionMessage() const { return m_exceptionMessage; }

protected:
  void Execute() override;
  // Records the exception; descendants may add to it (called on the thread).
  virtual void HandleException(const Exception& error);

private:
  std::shared_ptr<void> m_keepAlive;
  bool m_reRaise;
  TMethod m_method;
  QString m_exceptionClass;
  QString m_exceptionMessage;
};
