#pragma once
// The application's exception handler: where an exception ends that escaped from
// an event handler (a mouse click, a drop, a timer) and must not unwind through the
// event loop. The main window installs the handler that shows the message; until
// then the message is written to the debug output.

#include <QString>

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

// Runs `report` (a message box) from the event loop once the event being handled has
// returned; at once when there is no application object. For what a widget's own key
// or edit handling has to report (a cell editor's typing, an item view committing its
// editor): a box shown there runs its event loop under that handling, and the focus
// the box takes may close and destroy the widget before the handling resumes. Before
// the report, the events already waiting are handled (keys typed while the event was
// busy go to the widget they were typed into, not to the box). While a report of the
// same key waits, another is dropped, so a fault repeated within one action is
// reported once. Never throws (a report that throws is dropped).
void ReportAfterEvent(const QString& key, std::function<void()> report) noexcept;

// The exception handed to the installed handler as ReportAfterEvent runs a report,
// keyed by its message (nothing for the silent abort). Never throws.
void HandleApplicationExceptionLater(std::exception_ptr error) noexcept;

// Runs `action` inside a widget's key or edit handling, its exception reported after
// the event returns (HandleApplicationExceptionLater).
template <typename F>
void GuardEditorHandler(F&& action) noexcept {
  try {
    action();
  } catch (const std::exception&) {
    HandleApplicationExceptionLater(std::current_exception());
  }
}
