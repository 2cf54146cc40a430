#include "ui/ApplicationException.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "platform/TextLog.h"

#include <stdexcept>

namespace {

thread_local int reportDepth = 0;
constexpr int MaxReportDepth = 3;

struct DepthGuard {
  DepthGuard() { ++reportDepth; }
  ~DepthGuard() { --reportDepth; }
};

}  // namespace

void ShowApplicationException(const std::exception& e) noexcept {
  if (dynamic_cast<const EAbort*>(&e)) return;
  // Deep inside error boxes whose events fail again only the box is dropped: the
  // log keeps every report.
  if (reportDepth >= MaxReportDepth) {
    WriteAppLogException(e);
    return;
  }
  DepthGuard depth;
  try {
    WriteAppLogException(e);
    ShowExceptionBox(e);
  } catch (...) {
  }
}

void ShowExceptionBox(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  QString text = own ? own->message() : QString::fromUtf8(e.what());
  // The standard error box: the message, with a full stop when it ends without one
  // (a question or an exclamation keeps its own mark).
  if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'?') && !text.endsWith(u'!')) text += u'.';
  UserInteraction::messageBox(text, QString(), MessageKind::Error, MessageButton::Ok);
}

void InstallApplicationExceptionHandler() { SetApplicationExceptionHandler(&ShowApplicationException); }

TArvaleApplication::TArvaleApplication(int& argc, char** argv) : QApplication(argc, argv) {
  InstallApplicationExceptionHandler();
}

bool TArvaleApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  } catch (...) {
    HandleApplicationException(std::runtime_error("Unknown exception"));
  }
  return false;
}
