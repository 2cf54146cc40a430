#pragma once
// The program's standard report of an exception that no operation handled: it is
// written to the text log as "%s (%s)" (message, class name) and shown in an error
// box; the silent abort (EAbort) ends its operation without either. It is the
// handler that platform/ApplicationException.h hands escaping exceptions to, and
// TArvaleApplication makes sure that no exception crosses Qt's event loop.

#include <QApplication>

#include <exception>

// Logs and shows the exception (nothing for EAbort). While the same thread is already
// three reports deep (an error box whose events fail again), further ones are only
// logged. Never raises.
void ShowApplicationException(const std::exception& e) noexcept;

// The application's standard error box for the exception (no log line): its message,
// with a full stop added unless it ends with one, a question mark or an exclamation.
void ShowExceptionBox(const std::exception& e);

// Installs ShowApplicationException as the application's exception handler.
void InstallApplicationExceptionHandler();

// The application object of both programs: installs the standard handler, and hands
// whatever an event handler or slot lets out to the application's exception handler
// instead of letting it unwind through the event loop.
class TArvaleApplication : public QApplication {
  Q_OBJECT
public:
  TArvaleApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
