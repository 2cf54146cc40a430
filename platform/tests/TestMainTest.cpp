// The test main keeps the tests' debug log away from a viewer the developer runs.

#include "platform/CSIntf.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(TestMain, SendsNoDebugLogToAViewerOnTheDefaultPath) {
  if (testsupport::DebugLogProbe()) {
    CodeSite().LogText(QStringLiteral("probe"));
    return;
  }
  EXPECT_EQ(testsupport::DebugLogFramesAtTheDefaultPath(), 0);
}

}  // namespace
