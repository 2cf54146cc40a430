/*
 * Checks that the base folder follows ARVALE_HOME, ends in a slash, and becomes the program's own
 * folder as soon as the variable is unset.
 */
#include "platform/AppPaths.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>

class AppPathsTest : public testsupport::TempFolders {};

TEST_F(AppPathsTest, BaseFolderFollowsTheEnvironment) {
  EXPECT_EQ(AppPaths::baseFolder(), QDir(home()).absolutePath() + "/");
  EXPECT_EQ(AppPaths::inBase("Server/Arvale.str"), QDir(home()).absolutePath() + "/Server/Arvale.str");
  qunsetenv("ARVALE_HOME");
  EXPECT_EQ(AppPaths::baseFolder(), QCoreApplication::applicationDirPath() + "/");
}
