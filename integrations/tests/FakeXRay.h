#pragma once
// The fake x-ray program (tools/arvale-fake-xray, its FORMAT.md there) set up where the
// program looks for the x-ray program: its path in the machine's App Paths (the DDE
// link), its class in the classes root (the automation link); and its control file
// and record, in "FakeXRay" of the common application-data folder.

#include "platform/Registry.h"
#include "platform/SharedRoutines.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace FakeXRaySetup {

inline QString Folder() { return CommonAppDataFolder() + QStringLiteral("/FakeXRay"); }

inline void RegisterAppPath(const QString& exeName, const QString& program) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.OpenKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exeName, true);
  registry.WriteString(QString(), program);
}

inline void RegisterAutomation(const QString& program) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  registry.OpenKey(QStringLiteral("CLSID\\{E7D0A248-0C4C-11D6-8294-00B0D0403E92}\\LocalServer32"), true);
  registry.WriteString(QString(), program);
  registry.WriteString(QStringLiteral("Arguments"), QStringLiteral("/automation"));
}

inline void SetControl(const QJsonObject& control) {
  QDir().mkpath(Folder());
  const QString path = Folder() + QStringLiteral("/control.json");
  if (control.isEmpty()) {
    QFile::remove(path);
    QFile::remove(Folder() + QStringLiteral("/failed-once"));
    return;
  }
  QFile file(path + QStringLiteral(".tmp"));
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QJsonDocument(control).toJson());
    file.close();
    QFile::remove(path);
    file.rename(path);
  }
}

inline std::vector<QJsonObject> Recorded() {
  std::vector<QJsonObject> lines;
  QFile file(Folder() + QStringLiteral("/record.jsonl"));
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) lines.push_back(QJsonDocument::fromJson(line).object());
  return lines;
}

inline void ClearRecord() { QFile::remove(Folder() + QStringLiteral("/record.jsonl")); }

}  // namespace FakeXRaySetup
