/*
 * Runs a caller's function on a thread of its own and copies the class name and message of an
 * Exception that ends it into strings, which stay readable after the exception object is gone.
 */
#include "platform/DelegateThread.h"

#include "platform/Exceptions.h"

std::shared_ptr<TDelegateThread> TDelegateThread::Create(bool createSuspended, std::shared_ptr<void> keepAlive,
                                                         bool reRaise, TMethod method) {
  auto thread = std::make_shared<TDelegateThread>(std::move(keepAlive), reRaise, std::move(method));
  if (!createSuspended) thread->Resume();
  return thread;
}

TDelegateThread::TDelegateThread(std::shared_ptr<void> keepAlive, bool reRaise, TMethod method)
    : m_keepAlive(std::move(keepAlive)), m_reRaise(reRaise), m_method(std::move(method)) {}

void TDelegateThread::Execute() {
  if (!m_method) return;
  try {
    m_method(*this, m_keepAlive);
  } catch (const Exception& error) {
    HandleException(error);
    // A bare throw passes on the same object with its derived class; throwing `error` would cut it
    // down to Exception.
    if (m_reRaise) throw;
  }
}

void TDelegateThread::HandleException(const Exception& error) {
  m_exceptionClass = QString::fromLatin1(error.className());
  m_exceptionMessage = error.message();
}
