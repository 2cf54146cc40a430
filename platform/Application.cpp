/*
 * Keeps the argument list and the end-of-program handler in process-wide state under one mutex,
 * and the terminated flag as an atomic read without it. Terminate raises the flag first, then runs
 * the installed handler or, when that is empty, the default, which posts the exit to the
 * application object.
 */
#include "platform/Application.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

std::mutex g_mutex;
// A list that is set but empty still counts as set: Arguments then answers no arguments, not the
// real ones.
std::optional<QStringList> g_arguments;
Application::TTerminateHandler g_terminate;
std::atomic<bool> g_terminated{false};

void defaultTerminate() {
  // Queued, so that the loop ends from the main thread whichever thread asked.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace

namespace Application {

QStringList Arguments() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_arguments) return *g_arguments;
  }
  QStringList arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  if (!arguments.isEmpty()) arguments.removeFirst();
  return arguments;
}

void SetArguments(const QStringList& arguments) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_arguments = arguments;
}

void ResetArguments() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_arguments.reset();
}

bool HasCommandLineArgument(const QString& text) {
  for (const QString& argument : Arguments())
    if (argument.compare(text, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void Terminate() {
  g_terminated = true;
  // Copied under the lock and called after it, since a handler that calls SetTerminateHandler or
  // Arguments would otherwise lock g_mutex twice in one thread.
  TTerminateHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_terminate;
  }
  if (handler)
    handler();
  else
    defaultTerminate();
}

bool Terminated() { return g_terminated; }

TTerminateHandler SetTerminateHandler(TTerminateHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TTerminateHandler previous = std::move(g_terminate);
  g_terminate = std::move(handler);
  return previous;
}

void ResetTerminated() { g_terminated = false; }

}  // namespace Application
