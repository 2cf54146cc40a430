#pragma once
// The application's exception handler: where an exception ends that escaped from
// an event handler (a mouse click, a drop, a timer) and must not unwind through the
// event loop. The main window installs the handler that shows the message; until
// then the message is written to the debug output.

#include <exception>
#include <functional>

using TExceptionHandler = std::function<void(const std::exception& e)>;

// Installs the handler (an empty one restores the default) and returns the previous.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler);

// Hands an exception to the installed handler (the silent abort, EAbort, to none);
// never throws.
void HandleApplicationException(const std::exception& e) noexcept;

// Runs `action`, handing any exception it raises to the application's handler.
template <typename F>
void GuardEventHandler(F&& action) noexcept {
  try {
    action();
  } catch (const std::exception& e) {
    HandleApplicationException(e);
  }
}
