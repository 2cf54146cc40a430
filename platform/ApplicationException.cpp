#include "platform/ApplicationException.h"

#include "platform/Exceptions.h"
#include "platform/TextLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <QtGlobal>

namespace {
TExceptionHandler& installedHandler() {
  static TExceptionHandler handler;
  return handler;
}

// How long a report may spend handing on the events that came before it: a bound on a
// stream of events that never ends, not a wait.
constexpr int InputFlushBoundMs = 2000;

// The messages of the reports waiting for the event loop (main thread only).
QStringList& waitingReports() {
  static QStringList messages;
  return messages;
}

void handleStored(const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  } catch (...) {
  }
}
}  // namespace

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler) {
  TExceptionHandler previous = std::move(installedHandler());
  installedHandler() = std::move(handler);
  return previous;
}

void HandleApplicationException(const std::exception& e) noexcept {
  // The silent abort has ended its operation; there is nothing to report.
  if (dynamic_cast<const EAbort*>(&e)) return;
  try {
    if (const auto& handler = installedHandler()) {
      handler(e);
      return;
    }
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
      qWarning("%s (%s)", qUtf8Printable(ours->message()), ours->className());
    else
      qWarning("%s", e.what());
  } catch (...) {
    // A failing handler must not take the event loop down with it.
  }
}

void ReportAfterEvent(const QString& key, std::function<void()> report) noexcept {
  try {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      report();
      return;
    }
    if (waitingReports().contains(key)) return;
    waitingReports() << key;
    QMetaObject::invokeMethod(
        app,
        [key, report = std::move(report)] {
          // What the user typed or clicked while the event before was busy (a call
          // that waited long) reaches the widgets it was meant for, not the box; the
          // same report raised meanwhile is dropped.
          QCoreApplication::processEvents(QEventLoop::AllEvents, InputFlushBoundMs);
          waitingReports().removeOne(key);
          try {
            report();
          } catch (...) {
          }
        },
        Qt::QueuedConnection);
  } catch (...) {
  }
}

void HandleApplicationExceptionLater(std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    QString message;
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      return;
    } catch (const std::exception& e) {
      message = ExceptionMessage(e);
    }
    ReportAfterEvent(message, [error] { handleStored(error); });
  } catch (...) {
  }
}
