#pragma once
// Start-up of both programs: the checks that come before the main window (display,
// automated-testing switch, data module, mediator) and the main block that runs
// them, the main window and its message loop, and the closing.

#include <QString>

#include <functional>
#include <memory>

class QObject;

// The screen the program starts on, as the display check reads it; tests give their
// own.
class IScreenInfo {
public:
  virtual ~IScreenInfo() = default;
  virtual int Width() = 0;
  virtual int Height() = 0;
  virtual int BitsPerPixel() = 0;
};
// Replaces the screen (an empty one restores the primary QScreen); answers the previous.
std::shared_ptr<IScreenInfo> SetScreenInfo(std::shared_ptr<IScreenInfo> screen);

// The automated-testing switch.
extern const QString TestingSwitch;
// The display warning ("%d" width, height, bits per pixel).
extern const QString DisplayWarning;

// Colour depth of the screen in bits per pixel.
int DisplayBitsPerPixel();
// True when the screen has at least 800 by 600 pixels at 16 bits per pixel;
// otherwise warns and starts the display settings ("control.exe desk.cpl").
bool CheckDisplay();
// The switch is among the arguments; tells the debug log so.
bool IsTestingSwitchGiven();

// Makes the mediator with the testing flag (it connects the data server and may run
// the set-up wizard).
using TMediatorMaker = std::function<void(bool testing)>;

// The data module, the display, the switch, the mediator; true when the main window
// is to be made.
bool RunStartupChecks(QObject* application, const TMediatorMaker& makeMediator);

struct TMainBlockOptions {
  TMediatorMaker MakeMediator;
  // The full program ends at once, through the closing, when its session ends
  // (SIGTERM, SIGHUP); the client keeps the default.
  bool CloseAtSessionEnd = false;
  // Shows the main window and runs the loop; tests replace it.
  std::function<int()> RunMainWindow;
};

// The main block after the application object exists: the start-up checks, the main
// window and its loop, then the closing (the process-wide variables released, which
// closes the data files). A start-up that fails is logged "%s (%s)", shown unless
// the application is already terminating, closed the same way and answers 1; the
// silent abort answers 0 without a box. Answers the exit code.
int RunMainBlock(QObject* application, const TMainBlockOptions& options);

// The main window shown maximised and the message loop; the loop's result.
int RunMainWindowLoop();
