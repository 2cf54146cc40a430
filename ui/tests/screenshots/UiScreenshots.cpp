// Draws the shared windows as a user sees them and saves the pictures as PNG files for
// people to look at: the internet progress window during a run (collapsed), and after
// a failed run with its details at "&Debug messages".
//   ui_screenshots <folder>

#include "ui/Pictures.h"
#include "ui/tests/InternetFormTest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>

using testsupport::Script;
using testsupport::ScriptThread;
using testsupport::TestInternetForm;

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  // The log file goes to the base folder: a temporary one here.
  QTemporaryDir base;
  qputenv("ARVALE_HOME", base.path().toUtf8());

  auto script = std::make_shared<Script>();
  script->steps = {
      [](ScriptThread& t) {
        t.SetStatus(QStringLiteral("Checking for updates..."));
        t.SetProgressMax(100);
        t.SetProgress(40);
      },
      [](ScriptThread& t) { t.Log(QStringLiteral("Connected to updates.example.net"), 1); },
      [](ScriptThread& t) { t.Log(QStringLiteral("GET /arvale/updates.ini: 200, 1.2 kB"), 16); },
      [](ScriptThread& t) { t.Log(QStringLiteral("Entry [Fees] has no DownloadTo: skipped"), -1); },
      [](ScriptThread& t) {
        t.SetProgress(70);
        t.Log(QStringLiteral("Update failed - please check below."), -2);
      },
  };
  TestInternetForm form(script);
  form.setWindowTitle(QStringLiteral("Arvale Update"));
  form.show();
  script->Advance(2);
  bool ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("internet-progress-collapsed.png")));
  script->Finish();
  form.ShowFilterMenu(QPoint(4, 4));
  for (QAction* action : form.FilterMenu()->actions())
    if (action->text() == QStringLiteral("&Debug messages")) action->trigger();
  form.FilterMenu()->hide();
  ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("internet-progress-details.png"))) && ok;
  return ok ? 0 : 1;
}
