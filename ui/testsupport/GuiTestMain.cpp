// The main of every widget test executable: a QApplication (offscreen unless the
// environment says otherwise), then GoogleTest.
#include <QApplication>
#include <gmock/gmock.h>

#include "platform/testsupport/TestSupport.h"

int main(int argc, char** argv) {
  testsupport::UsePrivateDebugLogSocket();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!testsupport::RequestedLocaleTookEffect()) return 1;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
