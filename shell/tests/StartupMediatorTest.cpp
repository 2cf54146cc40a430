// Start-up with the real mediator: an unreadable data file and a network data server
// that cannot be reached both end the program with their log line, their box and a
// non-zero exit code, with nothing left connected.

#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "platform/Application.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "platform/TextLog.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/ArvaleStartup.h"
#include "shell/tests/StartupTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A display above the 800 by 600, 16-bit minimum, so the start-up check passes and the main block
// goes on to make the mediator.
class WideScreen : public IScreenInfo {
public:
  int Width() override { return 1280; }
  int Height() override { return 1024; }
  int BitsPerPixel() override { return 24; }
};

class StartupWithMediator : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    SetScreenInfo(std::make_shared<WideScreen>());
    // With an empty handler in place, ending the application during a run leaves the test process
    // alive. TearDown puts the old one back.
    m_previousTerminate = Application::SetTerminateHandler([] {});
    // The terminated state outlives a test, and a failure while it is set shows no box, so a
    // leftover would break the one-message checks below.
    Application::ResetTerminated();
  }
  void TearDown() override {
    Application::SetTerminateHandler(m_previousTerminate);
    Application::ResetTerminated();
    SetScreenInfo(nullptr);
    ReleaseTarvisVariables();
    TempFolders::TearDown();
  }
  int run(TProgramKind kind) {
    // The main block hands its testing flag to the maker, which creates the real mediator for this
    // kind of program.
    return shelltest::runMainBlockCountingWindows([kind](bool testing) { TMediator::Create(testing, kind); },
                                                  windows);
  }

  testsupport::ScopedUserInteraction ui;
  int windows = 0;

private:
  Application::TTerminateHandler m_previousTerminate;
};

TEST_F(StartupWithMediator, AnUnreadableDataFileEndsTheFullProgramWithAnErrorCode) {
  QDir().mkpath(path("Server"));
  QFile garbage(path("Server/Arvale.str"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // The file exists and has a size, so the start must fail on its contents and not on a missing
  // file.
  garbage.write(QByteArray(4096, '\x5A'));
  garbage.close();
  EXPECT_NE(run(TProgramKind::pkFull), 0);
  EXPECT_EQ(windows, 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
  QString shown = ui->messages[0].text;
  // The box may end in a full stop that the log line leaves out before the class name: "Cannot
  // open." is looked for as "Cannot open (".
  if (shown.endsWith('.')) shown.chop(1);
  EXPECT_TRUE(testsupport::AppLogText().contains(shown + " (")) << testsupport::AppLogText().toStdString();
  EXPECT_EQ(DataServer(), nullptr);
  EXPECT_EQ(Mediator(), nullptr);
}

TEST_F(StartupWithMediator, AnUnreachableServerEndsTheClientWithAnErrorCode) {
  // A port nobody listens on.
  uint16_t port = 0;
  {
    int error = 0;
    // Port 0 lets the system choose a free port. The listener is closed at the end of this block,
    // which leaves a number that connections are refused on.
    TOwnedFd listener = Sockets::ListenLoopback(0, error);
    port = Sockets::LocalPort(listener.Get());
  }
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Software\\Arvale\\Transport", true));
  // The client's settings point at this machine and the closed port, so the attempt fails without
  // any outside network.
  registry.WriteString("ServerAddress", "127.0.0.1");
  registry.WriteInteger("PortBase", port);
  EXPECT_NE(run(TProgramKind::pkClient), 0);
  EXPECT_EQ(windows, 0);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
  EXPECT_FALSE(testsupport::AppLogText().isEmpty());
  EXPECT_EQ(DataServer(), nullptr);
}

}  // namespace
