#include "platform/ProgramLaunch.h"

#include <QProcess>

#include <mutex>

namespace {

std::mutex g_mutex;
ProgramLaunch::TLauncher g_launcher;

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

TLauncher SetLauncher(TLauncher launcher) {
  std::lock_guard lock(g_mutex);
  std::swap(g_launcher, launcher);
  return launcher;
}

}  // namespace ProgramLaunch
