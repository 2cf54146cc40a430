// The main of every test executable of the Qt Core layers: a QCoreApplication,
// then GoogleTest.
#include <QCoreApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
