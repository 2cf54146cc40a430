#include "ui/ApplicationException.h"

#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "store/SharedRoutines.h"

namespace {

thread_local int reportDepth = 0;
constexpr int MaxReportDepth = 3;

struct DepthGuard {
  DepthGuard() { ++reportDepth; }
  ~DepthGuard() { --reportDepth; }
};

// The standard error box: the message, with a full stop when it has none.
void showError(const QString& message) {
  const QString text = message.isEmpty() || message.endsWith(u'.') ? message : message + u'.';
  UserInteraction::messageBox(text, QString(), MessageKind::Error, MessageButton::Ok);
}

}  // namespace

void ApplicationException(std::exception_ptr exception) noexcept {
  if (!exception || reportDepth >= MaxReportDepth) return;
  DepthGuard depth;
  try {
    std::rethrow_exception(exception);
  } catch (const EAbort&) {
    // The silent abort: the operation has ended, nothing to report.
  } catch (const Exception& e) {
    try {
      WriteAppLogException(e);
      showError(e.message());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      WriteAppLogException(e);
      showError(QString::fromUtf8(e.what()));
    } catch (...) {
    }
  } catch (...) {
    try {
      WriteAppLog(QStringLiteral("Unknown exception (unknown)"));
      showError(QStringLiteral("Unknown exception"));
    } catch (...) {
    }
  }
}

TArvaleApplication::TArvaleApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TArvaleApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}
