/*
 * Resolves the program's folders from environment variables with fallbacks, afresh on each call
 * with nothing cached, so a later change of variable shows at once.
 */
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {

QString baseFolder() {
  QString folder = qEnvironmentVariable("ARVALE_HOME");
  if (folder.isEmpty()) {
    // Before the application object exists, the folder of the running program file.
    folder = QCoreApplication::instance()
                 ? QCoreApplication::applicationDirPath()
                 : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
  }
  folder = QDir::cleanPath(QDir(folder).absolutePath());
  // cleanPath drops a trailing slash except on the root: "/srv/a/" comes here as "/srv/a" and
  // regains it, while "/" stays single.
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString inBase(const QString& relative) { return baseFolder() + relative; }

QString settingsFolder() {
  QString folder = qEnvironmentVariable("ARVALE_SETTINGS");
  if (folder.isEmpty())
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Arvale");
  // A relative folder is resolved against the current directory.
  return QDir::cleanPath(QDir(folder).absolutePath());
}

}  // namespace AppPaths
