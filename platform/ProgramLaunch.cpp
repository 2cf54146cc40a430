/*
 * Starts detached programs through a replaceable launcher, falling back to QProcess. The two
 * launcher slots share one mutex, which is held only while a slot is copied or swapped, so a
 * launcher runs unlocked and may call back into this namespace.
 */
#include "platform/ProgramLaunch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_mutex;
ProgramLaunch::TLauncher g_launcher;
ProgramLaunch::TFolderLauncher g_folderLauncher;

// The error number of a start that failed: what the system says of the file, else
// the one exec gives a file it cannot run.
int startErrorOf(const QString& program, const QString& workingFolder) {
  // A relative program is looked for under the working folder: "bin/tool" with "/opt/app" gives
  // "/opt/app/bin/tool".
  const QString path = QFileInfo(program).isRelative() && !workingFolder.isEmpty()
                           ? workingFolder + u'/' + program
                           : program;
  // The folder is tested first, since one that cannot be entered stops the start whatever the
  // program is.
  if (!workingFolder.isEmpty() && ::access(QFile::encodeName(workingFolder).constData(), X_OK) != 0) return errno;
  if (::access(QFile::encodeName(path).constData(), X_OK) != 0) return errno;
  return ENOEXEC;
}

}  // namespace

namespace ProgramLaunch {

bool Launch(const QString& program, const QStringList& arguments) {
  TLauncher launcher;
  {
    std::lock_guard lock(g_mutex);
    launcher = g_launcher;
  }
  if (launcher) return launcher(program, arguments);
  return QProcess::startDetached(program, arguments);
}

bool Launch(const QString& program, const QStringList& arguments, const QString& workingFolder, TLaunchError& error) {
  TFolderLauncher folderLauncher;
  TLauncher launcher;
  {
    std::lock_guard lock(g_mutex);
    folderLauncher = g_folderLauncher;
    launcher = g_launcher;
  }
  // The folder launcher takes precedence; the plain one is asked only when that slot is empty.
  if (folderLauncher) return folderLauncher(program, arguments, workingFolder, error);
  if (launcher) return launcher(program, arguments);
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(workingFolder);
  if (process.startDetached()) return true;
  // startDetached answers just true or false, so the cause is worked out afterwards from the file
  // system.
  error.code = startErrorOf(program, workingFolder);
  error.message = QString::fromLocal8Bit(std::strerror(error.code));
  return false;
}

TLauncher SetLauncher(TLauncher launcher) {
  std::lock_guard lock(g_mutex);
  // After the swap the parameter holds the previous launcher, which is the answer.
  std::swap(g_launcher, launcher);
  return launcher;
}

TFolderLauncher SetFolderLauncher(TFolderLauncher launcher) {
  std::lock_guard lock(g_mutex);
  std::swap(g_folderLauncher, launcher);
  return launcher;
}

}  // namespace ProgramLaunch
