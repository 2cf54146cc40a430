#include "platform/NoteExeInRegistry.h"

#include "platform/Registry.h"

#include <QFileInfo>

void NoteExeInRegistry(const QString& valueName, const QString& programPath) {
  try {
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Locations"), true)) return;
    registry.WriteString(valueName, QFileInfo(programPath).absoluteFilePath());
  } catch (const std::exception&) {
    // The note is a courtesy to other programs; start-up goes on without it.
  }
}
