#pragma once
// The one place where an exception that no operation handled ends: it is written to
// the text log as "%s (%s)" (message, class name) and shown in an error box; the
// silent abort (EAbort) ends its operation without either. No exception ever crosses
// Qt's event loop: TArvaleApplication catches whatever an event handler or slot lets
// out, and code that runs outside an event (a callback, a thread's main) can use
// RunGuarded.

#include <QApplication>

#include <exception>
#include <utility>

// Logs and shows the exception (nothing for EAbort). While the same thread is already
// three reports deep (an error box whose events fail again), further ones are dropped.
// Never raises.
void ApplicationException(std::exception_ptr exception) noexcept;

// Runs the action; an exception that leaves it goes to ApplicationException.
// Answers whether the action finished without one.
template <typename Action>
bool RunGuarded(Action&& action) noexcept {
  try {
    std::forward<Action>(action)();
    return true;
  } catch (...) {
    ApplicationException(std::current_exception());
    return false;
  }
}

// The application object of both programs.
class TArvaleApplication : public QApplication {
  Q_OBJECT
public:
  TArvaleApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
