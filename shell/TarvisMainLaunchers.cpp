// The main window's program launchers: Word and Excel found through their automation
// servers, the practice's own toolbar settings and the App Paths; Calculator, Notepad
// and WordPad the first of the desktop's own programs found on the PATH.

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
#include <QStandardPaths>
#include <QToolButton>

#include <vector>

namespace {

QString captionOf(const QToolButton* button) { return button->defaultAction()->text(); }
void setCaption(QToolButton* button, const QString& caption) { button->defaultAction()->setText(caption); }
void setHint(QToolButton* button, const QString& hint) {
  button->defaultAction()->setToolTip(hint);
  button->setToolTip(hint);
}
int tagOf(const QToolButton* button) { return button->property("Tag").toInt(); }

// One program a desktop button may start, with its arguments.
struct TDesktopCommand {
  QString Program;
  QStringList Arguments;
};

// What the Calculator, Notepad and WordPad buttons look for, in order: the calculators,
// plain text editors and word processors of the common Linux desktops.
const std::vector<TDesktopCommand>& desktopCommandsOf(const QString& button) {
  static const QHash<QString, std::vector<TDesktopCommand>> commands = {
      {QStringLiteral("CalcButton"),
       {{"gnome-calculator", {}}, {"kcalc", {}}, {"galculator", {}}, {"mate-calc", {}}, {"qalculate-gtk", {}},
        {"xcalc", {}}}},
      {QStringLiteral("NotepadButton"),
       {{"gnome-text-editor", {}}, {"gedit", {}}, {"kwrite", {}}, {"mousepad", {}}, {"pluma", {}}, {"xed", {}}}},
      {QStringLiteral("WordPadButton"),
       {{"lowriter", {}}, {"libreoffice", {"--writer"}}, {"abiword", {}}}},
  };
  static const std::vector<TDesktopCommand> none;
  const auto found = commands.constFind(button);
  return found == commands.cend() ? none : *found;
}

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

void TMainForm::AppNotPresentClick(QToolButton* button) { ProgramNotInstalled(captionOf(button)); }

void TMainForm::ProgramNotInstalled(const QString& name) {
  UserInteraction::messageBox(Format(u"%s does not appear to be installed", {name}), Caption,
                              MessageKind::Information, MessageButton::Ok);
}

void TMainForm::LaunchDesktopProgram(const QString& buttonName) {
  QToolButton* button = ToolButton(buttonName);
  const QString name = button ? button->toolTip() : buttonName;
  QStringList tried;
  for (const TDesktopCommand& command : desktopCommandsOf(buttonName)) {
    tried << command.Program;
    const QString program = QStandardPaths::findExecutable(command.Program);
    if (program.isEmpty()) continue;
    if (ProgramLaunch::Launch(program, command.Arguments)) return;
    CodeSite().LogWarning(Format(u"%s: %s could not be started", {name, program}));
    ProgramNotInstalled(name);
    return;
  }
  CodeSite().LogWarning(Format(u"%s: none of %s found on the PATH", {name, tried.join(QStringLiteral(", "))}));
  ProgramNotInstalled(name);
}

void TMainForm::CalcButtonClick() { LaunchDesktopProgram(QStringLiteral("CalcButton")); }

void TMainForm::NotepadButtonClick() { LaunchDesktopProgram(QStringLiteral("NotepadButton")); }

void TMainForm::WordPadButtonClick() { LaunchDesktopProgram(QStringLiteral("WordPadButton")); }
