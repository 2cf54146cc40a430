#pragma once
// Starting another program the way the Windows shell starts one: the program and
// its arguments as a list (never through a shell), detached, the result ignored by
// the caller. Tests replace the launcher with a recorder.

#include <QString>
#include <QStringList>

#include <functional>

namespace ProgramLaunch {

// Starts the program detached; true when it started.
bool Launch(const QString& program, const QStringList& arguments);

// What Launch does (default: QProcess::startDetached). An empty one restores the
// default. Answers the previous.
using TLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
TLauncher SetLauncher(TLauncher launcher);

}  // namespace ProgramLaunch
