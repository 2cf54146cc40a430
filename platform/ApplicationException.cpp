#include "platform/ApplicationException.h"

#include "platform/Exceptions.h"

#include <QtGlobal>

namespace {
TExceptionHandler& installedHandler() {
  static TExceptionHandler handler;
  return handler;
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
