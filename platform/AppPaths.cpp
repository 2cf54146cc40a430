#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace AppPaths {

QString baseFolder() {
  QString folder = qEnvironmentVariable("ARVALE_HOME");
  if (folder.isEmpty()) {
    folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                          : QDir::currentPath();
  }
  folder = QDir::cleanPath(QDir(folder).absolutePath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

QString inBase(const QString& relative) { return baseFolder() + relative; }

QString settingsFolder() {
  QString folder = qEnvironmentVariable("ARVALE_SETTINGS");
  if (folder.isEmpty())
    folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Arvale");
  return QDir::cleanPath(QDir(folder).absolutePath());
}

}  // namespace AppPaths
