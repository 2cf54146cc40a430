// Start-up of both programs with a fake screen, a recording program launcher and
// mediators that the tests make: the display check, the testing switch, the note of
// the program's location and the main block's ways out.

#include "dataserver/TarvisServer.h"
#include "platform/Application.h"
#include "platform/NoteExeInRegistry.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/ArvaleStartup.h"
#include "shell/tests/ShellTestSupport.h"
#include "shell/tests/StartupTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A display with the measurements a test gives it, so both sides of each limit can be tried
// whatever the real screen is.
class FakeScreen : public IScreenInfo {
public:
  FakeScreen(int w, int h, int bpp) : width(w), height(h), bpp(bpp) {}
  int Width() override { return width; }
  int Height() override { return height; }
  int BitsPerPixel() override { return bpp; }
  int width, height, bpp;
};

// One recorded call of the launcher; no program is really started.
struct Launch {
  QString program;
  QStringList arguments;
};

class Startup : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    // The launcher holds a pointer to this fixture, so TearDown must put the previous one back
    // before the fixture is destroyed.
    m_previousLauncher = ProgramLaunch::SetLauncher([this](const QString& program, const QStringList& arguments) {
      launches.push_back({program, arguments});
      return false;  // the result is ignored
    });
    Application::ResetTerminated();
    // Some tests terminate the application on purpose; the empty handler lets them go on to their
    // checks.
    m_previousTerminate = Application::SetTerminateHandler([] {});
  }
  void TearDown() override {
    Application::SetTerminateHandler(m_previousTerminate);
    ProgramLaunch::SetLauncher(m_previousLauncher);
    SetScreenInfo(nullptr);
    // Arguments, terminated state, screen and server variables are all global, so whatever a test
    // changed is put back here for the next one.
    Application::ResetArguments();
    Application::ResetTerminated();
    ReleaseTarvisVariables();
    TempFolders::TearDown();
  }
  // Runs the main block; the main window's part only records that it was reached.
  int runMainBlock(const TMediatorMaker& maker) { return shelltest::runMainBlockCountingWindows(maker, windows); }

  testsupport::ScopedUserInteraction ui;
  std::vector<Launch> launches;
  int windows = 0;

private:
  ProgramLaunch::TLauncher m_previousLauncher;
  Application::TTerminateHandler m_previousTerminate;
};

// The first row sits exactly on all three limits, and each failing row misses just one of them by
// one: 799x600x16 fails on width alone.
TEST_F(Startup, TheDisplayNeedsAtLeast800By600At16BitsPerPixel) {
  struct Case {
    int width, height, bpp;
    bool passes;
  } cases[] = {
      {800, 600, 16, true}, {1920, 1080, 24, true}, {799, 600, 16, false},
      {800, 599, 16, false}, {800, 600, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
    SetScreenInfo(std::make_shared<FakeScreen>(c.width, c.height, c.bpp));
    // The cases share one fixture, so its records are emptied first; otherwise the second failing
    // case would find two messages and two launches.
    ui->messages.clear();
    launches.clear();
    windows = 0;
    int mediators = 0;
    // A display that fails the check is a normal end with code 0, not an error, and it comes
    // before the mediator: the maker is not called.
    EXPECT_EQ(runMainBlock([&](bool) { ++mediators; }), 0);
    EXPECT_EQ(windows, c.passes ? 1 : 0);
    EXPECT_EQ(mediators, c.passes ? 1 : 0);
    if (c.passes) {
      EXPECT_TRUE(ui->messages.empty());
      EXPECT_TRUE(launches.empty());
      continue;
    }
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(ui->messages[0].buttons, MessageButtons(MessageButton::Ok));
    // The message quotes the measured values, while the required ones are fixed text: 799x600x16
    // reads "799 by 600 pixels, with a colour depth of 16 bits per pixel".
    EXPECT_EQ(ui->messages[0].text,
              QString("The display is currently set to a resolution of %1 by %2 pixels, with a colour depth of %3 "
                      "bits per pixel.\r\rArvale requires a resolution of at least 800 by 600 pixels and a colour "
                      "depth of at least 16 bits per pixel.\r\rAfter you click OK, the display settings control "
                      "panel applet will be launched. Please select the Settings tab and adjust the colors to at "
                      "least 16-bit and the screen/desktop area to at least 800 by 600.")
                  .arg(c.width)
                  .arg(c.height)
                  .arg(c.bpp));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "control.exe");
    EXPECT_EQ(launches[0].arguments, QStringList({"desk.cpl"}));
  }
}

// Position and letter case do not matter, but the whole argument must match: one character added
// at the end, a different last letter or a space in front each make it another argument.
TEST_F(Startup, TheTestingSwitchCountsAnywhereInAnyCaseButOnlyWhole) {
  struct Case {
    QStringList arguments;
    bool given;
  } cases[] = {
      {{"/testing=Qe4TzWb2RnLp"}, true},
      {{"SERVERNAME=x", "-y", "/TESTING=qe4tzwb2rnlp"}, true},
      {{"/testing=Qe4TzWb2RnLpX"}, false},
      {{"/testing=Qe4TzWb2RnLq"}, false},
      {{" /testing=Qe4TzWb2RnLp"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // Each case has its own capture, so a line logged for an earlier case is not counted again.
    testsupport::DebugLogCapture debugLog;
    Application::SetArguments(c.arguments);
    EXPECT_EQ(IsTestingSwitchGiven(), c.given) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(debugLog.startingWith("Starting up Arvale for automated testing").size(), c.given ? 1 : 0);
  }
  // The program's own path is never compared.
  EXPECT_EQ(QCoreApplication::arguments().size(), 1);
  // Back to the process's own arguments, of which the first is the program's path. Asking for that
  // very path must still answer false.
  Application::ResetArguments();
  EXPECT_FALSE(Application::HasCommandLineArgument(QCoreApplication::arguments().first()));

  // The mediator is made with the flag.
  SetScreenInfo(std::make_shared<FakeScreen>(1024, 768, 24));
  // The screen set above has to pass the display check, because after a failed one the maker is
  // not called and the flag would stay false whatever the switch says.
  Application::SetArguments({"/Testing=QE4TZWB2RNLP"});
  bool flag = false;
  runMainBlock([&](bool testing) { flag = testing; });
  EXPECT_TRUE(flag);
}

// Each note is a value named after the program, holding its path. The second ArvalePro note
// replaces the first, and the client's entry stays as it was.
TEST_F(Startup, TheLocationIsNotedAtEveryStart) {
  NoteExeInRegistry("ArvalePro", "/opt/arvale/bin/ArvalePro");
  NoteExeInRegistry("ArvaleProClient", "/opt/arvale/bin/ArvaleProClient");
  NoteExeInRegistry("ArvalePro", "/srv/moved/ArvalePro");
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\Arvale\\Locations"));
  EXPECT_EQ(registry.ReadString("ArvalePro"), "/srv/moved/ArvalePro");
  EXPECT_EQ(registry.ReadString("ArvaleProClient"), "/opt/arvale/bin/ArvaleProClient");

  // A settings store that cannot be written: nothing, and start-up goes on.
  registry.CloseKey();
  // A folder in place of the store's file makes it impossible to write, even for a user whom file
  // permissions do not stop.
  QFile::remove(registryFileName(HKEY_LOCAL_MACHINE));
  ASSERT_TRUE(QDir().mkpath(registryFileName(HKEY_LOCAL_MACHINE)));
  // There is nothing to compare afterwards; the test passes when this call returns without
  // throwing.
  NoteExeInRegistry("ArvalePro", "/elsewhere/ArvalePro");
}

TEST_F(Startup, AnUnopenableDataFileIsLoggedShownAndEndsWithAnErrorCode) {
  SetScreenInfo(std::make_shared<FakeScreen>(1024, 768, 24));
  RegisterTarvisServerClasses();
  QDir().mkpath(path("Server"));
  QFile garbage(path("Server/Arvale.str"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, '\x5A'));
  garbage.close();
  // The maker opens the data file itself, with no mediator in between. The exception leaves Create
  // before SetDataServer is called, so the global server is still null at the end.
  const int code = runMainBlock([&](bool) { SetDataServer(TTarvisServer::Create(path("Server/Arvale.str"))); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(windows, 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
  const QString box = ui->messages[0].text;
  ASSERT_FALSE(box.isEmpty());
  // The log line is the message and the class name.
  EXPECT_TRUE(testsupport::AppLogText().contains(QRegularExpression(" \\([A-Za-z]+\\)\\r?\\n"))) << testsupport::AppLogText().toStdString();
  // The full stop at the end of the box is cut off before the search, since the log line has the
  // class name in brackets there.
  EXPECT_TRUE(testsupport::AppLogText().contains(box.chopped(box.endsWith('.') ? 1 : 0))) << testsupport::AppLogText().toStdString();
  EXPECT_EQ(DataServer(), nullptr);
}

TEST_F(Startup, AFailureWhileTerminatingIsLoggedWithoutABoxAndTheSilentAbortEndsCleanly) {
  SetScreenInfo(std::make_shared<FakeScreen>(1024, 768, 24));
  // The exception comes after Terminate, so it is only logged. The unreadable data file in the
  // test above fails while the application is running and does get a box. The exit code reports an
  // error in both.
  int code = runMainBlock([](bool) {
    Application::Terminate();
    throw EArvaleError("Unable to connect to the server");
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_TRUE(testsupport::AppLogText().contains("Unable to connect to the server (EArvaleError)"));
  // Without this the next run would still count as terminating, and the missing box would say
  // nothing about EAbort.
  Application::ResetTerminated();

  // EAbort stops the start without a box and with code 0, unlike the other exceptions here, and
  // the main window is not reached.
  code = runMainBlock([](bool) { throw EAbort(); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_EQ(windows, 0);

  // The wizard cancelled: the application terminates, no window, a normal end.
  code = runMainBlock([](bool) { Application::Terminate(); });
  EXPECT_EQ(code, 0);
  // The maker returned normally this time, so it is the terminated state alone that keeps the main
  // window from being reached.
  EXPECT_EQ(windows, 0);
}

}  // namespace
