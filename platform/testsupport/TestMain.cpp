// The main of every test executable of the Qt Core layers: a QCoreApplication,
// then GoogleTest.
#include <QCoreApplication>
#include <gmock/gmock.h>

#include "platform/testsupport/TestSupport.h"

int main(int argc, char** argv) {
  testsupport::UsePrivateDebugLogSocket();
  QCoreApplication app(argc, argv);
  if (!testsupport::RequestedLocaleTookEffect()) return 1;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
