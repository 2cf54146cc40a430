/*
 * Takes the program from its first checks to its exit code. RunMainBlock calls RunStartupChecks,
 * then the main window's loop, turns the exceptions it catches into an exit code and releases the
 * process-wide variables last. The display check reads the screen through a replaceable object,
 * which g_mutex guards because it is shared by the whole process.
 */
#include "shell/ArvaleStartup.h"

#include "model/decl/TarvisServerIntf.h"
#include "platform/Application.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/ProgramLaunch.h"
#include "platform/SessionEndSignals.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"
#include "shell/TarvisMain.h"
#include "ui/ApplicationException.h"
#include "ui/TarvisModule.h"

#include <QApplication>
#include <QScreen>

#include <mutex>

const QString TestingSwitch = QStringLiteral("/testing=Qe4TzWb2RnLp");

const QString DisplayWarning = QStringLiteral(
    "The display is currently set to a resolution of %d by %d pixels, with a colour depth of %d bits per "
    "pixel.\r\rArvale requires a resolution of at least 800 by 600 pixels and a colour depth of at least 16 "
    "bits per pixel.\r\rAfter you click OK, the display settings control panel applet will be launched. Please "
    "select the Settings tab and adjust the colors to at least 16-bit and the screen/desktop area to at least "
    "800 by 600.");

namespace {

// Asks for the primary screen at each call. Having none reads as 0, which fails the display check.
class TPrimaryScreen : public IScreenInfo {
public:
  int Width() override { return screen() ? screen()->geometry().width() : 0; }
  int Height() override { return screen() ? screen()->geometry().height() : 0; }
  int BitsPerPixel() override { return screen() ? screen()->depth() : 0; }

private:
  static QScreen* screen() { return QGuiApplication::primaryScreen(); }
};

std::mutex g_mutex;
std::shared_ptr<IScreenInfo> g_screen;

// Makes the default on first use. The shared pointer handed out keeps the screen alive even if
// SetScreenInfo replaces it meanwhile; calls on it run outside the lock.
std::shared_ptr<IScreenInfo> screenInfo() {
  std::lock_guard lock(g_mutex);
  if (!g_screen) g_screen = std::make_shared<TPrimaryScreen>();
  return g_screen;
}

}  // namespace

std::shared_ptr<IScreenInfo> SetScreenInfo(std::shared_ptr<IScreenInfo> screen) {
  std::lock_guard lock(g_mutex);
  // After the swap the parameter holds the previous screen, which is empty if none was set or used
  // before.
  std::swap(g_screen, screen);
  return screen;
}

int DisplayBitsPerPixel() { return screenInfo()->BitsPerPixel(); }

bool CheckDisplay() {
  const int bitsPerPixel = DisplayBitsPerPixel();
  const int width = screenInfo()->Width();
  const int height = screenInfo()->Height();
  // The limits are inclusive: 800 by 600 at 16 bits passes, 1024 by 768 at 8 bits does not.
  if (bitsPerPixel >= 16 && width >= 800 && height >= 600) return true;
  UserInteraction::messageBox(Format(DisplayWarning, {width, height, bitsPerPixel}), QString(),
                              MessageKind::Warning, MessageButton::Ok);
  ProgramLaunch::Launch(QStringLiteral("control.exe"), {QStringLiteral("desk.cpl")});
  return false;
}

bool IsTestingSwitchGiven() {
  const bool given = Application::HasCommandLineArgument(TestingSwitch);
  if (given) CodeSite().LogText(QStringLiteral("Starting up Arvale for automated testing"));
  return given;
}

bool RunStartupChecks(QObject* application, const TMediatorMaker& makeMediator) {
  if (!TarvisModule()) new TTarvisModule(application);
  if (!CheckDisplay()) return false;
  const bool testing = IsTestingSwitchGiven();
  // Runs only once the display has passed; makeMediator must not be empty.
  makeMediator(testing);
  // Making the mediator can end the application, and no main window may follow then. RunMainBlock
  // still answers 0 in that case, as it does after a failed display check.
  return !Application::Terminated();
}

int RunMainWindowLoop() {
  // Local to this function, so the window is gone before RunMainBlock releases the variables.
  TMainForm form;
  // Without a window manager (a bare X server) maximising does nothing: the window
  // takes the screen's work area itself first.
  if (QScreen* screen = QGuiApplication::primaryScreen()) form.setGeometry(screen->availableGeometry());
  form.showMaximized();
  return QApplication::exec();
}

int RunMainBlock(QObject* application, const TMainBlockOptions& options) {
  // Declared outside the try block so that it lives until after the closing.
  std::unique_ptr<TSessionEndSignals> sessionEnd;
  if (options.CloseAtSessionEnd)
    sessionEnd = std::make_unique<TSessionEndSignals>([] {
      // The session ends: no further messages, straight to the closing below.
      Application::Terminate();
      // This ends a loop that is already running. During start-up there is none, and the
      // Terminated check in RunStartupChecks stops the main window instead.
      QCoreApplication::exit(0);
    });
  int code = 0;
  try {
    if (RunStartupChecks(application, options.MakeMediator))
      code = options.RunMainWindow ? options.RunMainWindow() : RunMainWindowLoop();
  } catch (const EAbort&) {
    code = 0;  // the silent abort: the client updates itself, or the data file is full
  } catch (const Exception& e) {
    // Logged first, so the record exists even if the box is suppressed or fails.
    WriteAppLogException(e);
    if (!Application::Terminated()) {
      // A failure to show the box must not keep the release below from running.
      try {
        ShowExceptionBox(e);
      } catch (...) {
      }
    }
    code = 1;
  }
  // Reached after a normal end, a refused start and the exceptions handled above alike.
  ReleaseTarvisVariables();
  return code;
}
