// The application object's own test program: TArvaleApplication must be the
// process's application, so it cannot share the widget tests' main.
#include "ui/ApplicationException.h"

#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/TextLog.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <gmock/gmock.h>

class ApplicationNotifyTest : public testsupport::TempFolders {};

// Exceptions thrown by slots and event handlers that the event loop runs end in the
// standard report that the application object installed; the loop goes on.
TEST_F(ApplicationNotifyTest, ExceptionsNeverLeaveTheEventLoop) {
  testsupport::ScopedUserInteraction ui;
  QEventLoop loop;
  bool reachedEnd = false;
  QTimer::singleShot(0, [] { throw EArvaleError(QStringLiteral("Could not save")); });
  QTimer::singleShot(1, [] { Abort(); });
  QTimer::singleShot(2, [] { throw std::logic_error("broken"); });
  QTimer::singleShot(3, [] { throw 42; });
  QTimer::singleShot(5, [&] {
    reachedEnd = true;
    loop.quit();
  });
  loop.exec();
  EXPECT_TRUE(reachedEnd);
  EXPECT_EQ(ui->messageTexts(), QStringList({"Could not save.", "broken.", "Unknown exception."}));

  QFile log(AppLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(text.contains(" Could not save (EArvaleError)\n"));
  EXPECT_TRUE(text.contains(" broken (std::logic_error)\n"));
  EXPECT_FALSE(text.contains("EAbort"));
}

// This main keeps the debug log away from a viewer the developer runs, as the others do.
TEST(ApplicationTestMain, SendsNoDebugLogToAViewerOnTheDefaultPath) {
  if (testsupport::DebugLogProbe()) {
    CodeSite().LogText(QStringLiteral("probe"));
    return;
  }
  EXPECT_EQ(testsupport::DebugLogFramesAtTheDefaultPath(), 0);
}

int main(int argc, char** argv) {
  testsupport::UsePrivateDebugLogSocket();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TArvaleApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
