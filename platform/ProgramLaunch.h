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

// Why a start failed: the system's message and its error number.
struct TLaunchError {
  QString message;
  int code = 0;
};

// As Launch, started in `workingFolder` (empty: the caller's); a failed start fills
// `error`.
bool Launch(const QString& program, const QStringList& arguments, const QString& workingFolder, TLaunchError& error);

// What Launch does (default: QProcess::startDetached). An empty one restores the
// default. Answers the previous.
using TLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
TLauncher SetLauncher(TLauncher launcher);

// What the Launch with a working folder does; when none is set, a launcher set with
// SetLauncher serves it too (the folder unused), else the default. Answers the previous.
using TFolderLauncher = std::function<bool(const QString& program, const QStringList& arguments,
                                           const QString& workingFolder, TLaunchError& error)>;
TFolderLauncher SetFolderLauncher(TFolderLauncher launcher);

}  // namespace ProgramLaunch
