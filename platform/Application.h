#pragma once
// The parts of the application object that code below the windows needs: the
// command-line arguments and the request to end the program.
//
// Terminate asks the program to end: it sets the Terminated flag at once and ends
// the event loop as soon as it runs (before the loop starts, the program's main
// checks the flag and does not start it). Tests replace what Terminate does with a
// recorder, so that a test program's own event loop keeps running.

#include <QStringList>

#include <functional>

namespace Application {

// The command-line arguments after the program's name (QCoreApplication's, unless a
// test set others).
QStringList Arguments();
// Replaces the arguments (tests); ResetArguments restores the real ones.
void SetArguments(const QStringList& arguments);
void ResetArguments();

// True when one of the arguments after the program's name equals the text, letter
// case ignored (the whole argument must match).
bool HasCommandLineArgument(const QString& text);

// Asks the application to end; any thread.
void Terminate();
// True once Terminate was called.
bool Terminated();

// What Terminate does besides setting the flag (default: QCoreApplication::exit(0)
// on the main thread). An empty handler restores the default. Answers the previous.
using TTerminateHandler = std::function<void()>;
TTerminateHandler SetTerminateHandler(TTerminateHandler handler);
// Clears the Terminated flag (tests).
void ResetTerminated();

}  // namespace Application
