// Starting a program in a working folder, and why a start failed.

#include "platform/ProgramLaunch.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>

using ProgramLaunchTest = testsupport::TempFolders;

TEST_F(ProgramLaunchTest, StartsInTheWorkingFolderOrSaysWhyItCouldNot) {
  QDir(home()).mkpath(QStringLiteral("run"));
  const QString script = path(QStringLiteral("run/where.sh"));
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes under a temporary name and renames it, so where.txt appears complete.
    // Without the rename, the loop below could see the file before pwd had filled it.
    f.write("#!/bin/sh\npwd > where.txt.part && mv where.txt.part where.txt\n");
  }
  const QString notExecutable = path(QStringLiteral("run/plain.sh"));
  QFile::copy(script, notExecutable);
  QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
  // Setting the whole permission set leaves no execute bit, which is what makes the start fail
  // with EACCES rather than ENOENT.
  QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  const struct {
    const char* name;
    QString program;
    bool started;
    int code;
  } cases[] = {
      {"started", script, true, 0},
      {"missing", path(QStringLiteral("run/absent.sh")), false, ENOENT},
      {"not executable", notExecutable, false, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramLaunch::TLaunchError error;
    EXPECT_EQ(ProgramLaunch::Launch(c.program, {}, path(QStringLiteral("run")), error), c.started);
    EXPECT_EQ(error.code, c.code);
    if (!c.started) {
      EXPECT_EQ(error.message, QString::fromLocal8Bit(std::strerror(c.code)));
    }
  }
  // The started script wrote the folder it ran in.
  const QString where = path(QStringLiteral("run/where.txt"));
  // The test does not rely on the script having finished when Launch returns, so it polls every 20
  // ms. The deadline turns a script that never ran into a failed open below instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!QFileInfo::exists(where) && std::chrono::steady_clock::now() < deadline) QThread::msleep(20);
  QFile f(where);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Both sides are made canonical because pwd may spell the temporary folder differently when a
  // symbolic link is part of its path.
  EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(f.readAll().trimmed())).canonicalFilePath(),
            QFileInfo(path(QStringLiteral("run"))).canonicalFilePath());
}
