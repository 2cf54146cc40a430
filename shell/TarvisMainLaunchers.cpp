// The main window's program launchers: Word and Excel found through their automation
// servers, the practice's own toolbar settings and the App Paths, and the fixed
// Calculator, Notepad and WordPad.

#include "shell/TarvisMain.h"

#include "platform/CSIntf.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"

#include <QAction>
#include <QFileInfo>
#include <QProcess>
#include <QToolButton>

namespace {

QString captionOf(const QToolButton* button) { return button->defaultAction()->text(); }
void setCaption(QToolButton* button, const QString& caption) { button->defaultAction()->setText(caption); }
void setHint(QToolButton* button, const QString& hint) {
  button->defaultAction()->setToolTip(hint);
  button->setToolTip(hint);
}
int tagOf(const QToolButton* button) { return button->property("Tag").toInt(); }

}  // namespace

QString TMainForm::ServerCommandLine(const QString& value) {
  // A switch follows a blank; a Unix path's own slashes do not.
  const QString line = value.trimmed();
  const qsizetype slash = line.indexOf(QStringLiteral(" /"));
  return (slash < 0 ? line : line.left(slash)).trimmed();
}

void TMainForm::DetectComServer(QToolButton* button, const QString& progID, const QString& hint) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (!registry.OpenKeyReadOnly(progID + QStringLiteral("\\CLSID"))) return;
  const QString classID = registry.ReadString(QString()).trimmed();
  if (classID.isEmpty()) return;
  registry.CloseKey();
  // A class whose server line cannot be read keeps its caption; the rest applies.
  if (registry.OpenKeyReadOnly(Format(u"CLSID\\%s\\LocalServer32", {classID})))
    setCaption(button, ServerCommandLine(registry.ReadString(QString())));
  setHint(button, hint);
  button->setProperty("Tag", 1);
  button->setProperty("Launch", true);
}

void TMainForm::ApplyToolBarValues(QToolButton* button, const QStringList& names) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\ToolBar"))) return;
  // A later name overrides an earlier one; the click handler stays as it was.
  for (const QString& name : names) {
    if (!registry.ValueExists(name)) continue;
    setCaption(button, registry.ReadString(name));
    if (registry.ValueExists(name + QStringLiteral("Hint"))) setHint(button, registry.ReadString(name + QStringLiteral("Hint")));
    button->setProperty("Tag", 1);
  }
}

void TMainForm::ResolveAppPaths() {
  for (const char* name : {"WordButton", "ExcelButton", "WordPadButton", "NotepadButton", "CalcButton"}) {
    QToolButton* button = ToolButton(QString::fromLatin1(name));
    if (!button || tagOf(button) != 0) continue;
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
                                 captionOf(button)))
      setCaption(button, registry.ReadString(QString()));
  }
}

void TMainForm::DetectToolbarPrograms() {
  try {
    if (QToolButton* word = ToolButton(QStringLiteral("WordButton")))
      DetectComServer(word, QStringLiteral("word.application"), QStringLiteral("Microsoft Word"));
    if (QToolButton* excel = ToolButton(QStringLiteral("ExcelButton")))
      DetectComServer(excel, QStringLiteral("excel.application"), QStringLiteral("Microsoft Excel"));
    if (QToolButton* word = ToolButton(QStringLiteral("WordButton")))
      ApplyToolBarValues(word, {QStringLiteral("WordProcessor"), QStringLiteral("Word"), QStringLiteral("WP")});
    if (QToolButton* excel = ToolButton(QStringLiteral("ExcelButton")))
      ApplyToolBarValues(excel, {QStringLiteral("Excel"), QStringLiteral("Spreadsheet"), QStringLiteral("SS")});
    ResolveAppPaths();
  } catch (const std::exception& e) {
    // Unreadable settings leave the launchers as they are.
    WriteAppLogException(e);
  }
}

void TMainForm::RunCommandLine(const QString& commandLine) {
  const QStringList parts = QProcess::splitCommand(commandLine);
  if (!parts.isEmpty()) ProgramLaunch::Launch(parts.first(), parts.mid(1));
}

void TMainForm::AppLaunchClick(QToolButton* button) {
  // A program the settings name with its folder must be there.
  const QString commandLine = captionOf(button);
  const QStringList parts = QProcess::splitCommand(commandLine);
  if (parts.isEmpty()) return;
  const QString& program = parts.first();
  const bool hasFolder = program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'));
  if (hasFolder && !QFileInfo::exists(program)) {
    CodeSite().LogWarning(Format(u"%s: program not found: %s", {button->toolTip(), program}));
    return;
  }
  RunCommandLine(commandLine);
}

void TMainForm::AppNotPresentClick(QToolButton* button) {
  UserInteraction::messageBox(captionOf(button) + QStringLiteral(" does not appear to be installed"), Caption,
                              MessageKind::Information, MessageButton::Ok);
}
