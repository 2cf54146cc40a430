// Every program the build makes carries the build's version, and TVersionInfo reads
// it from the program file (not from the running program's memory).

#include "platform/VersionInfo.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(ToolVersion, TheToolsCarryTheBuildsVersion) {
  const TVersionInfo own(QCoreApplication::applicationFilePath());
  const QString version = own.GetStandardValue(2);
  ASSERT_FALSE(version.isEmpty());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch()) << version.toStdString();
  for (const char* tool : {ARVALE_KEYS_TOOL, ARVALE_CODESITE_VIEWER, ARVALE_STREAM_TOOL}) {
    SCOPED_TRACE(tool);
    const TVersionInfo info(QString::fromLocal8Bit(tool));
    EXPECT_EQ(info.GetStandardValue(2), version);  // FileVersion
    EXPECT_EQ(info.GetStandardValue(8), version);  // ProductVersion
    EXPECT_EQ(info.GetStandardValue(7), QStringLiteral("Arvale"));
  }
}

}  // namespace
