#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AtomicFileTest : public testsupport::TempFolders {
protected:
  QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
};

TEST_F(AtomicFileTest, ReplacesTheFileAndKeepsItsPermissions) {
  const QString path = this->path("fees.nhf");
  AtomicFile::write(path, "first");
  EXPECT_EQ(read(path), "first");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  AtomicFile::write(path, QByteArray());
  EXPECT_EQ(read(path), "");
  AtomicFile::write(path, "second");
  EXPECT_EQ(read(path), "second");
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{"fees.nhf"});
}

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const QString path = this->path("export.csv");
  AtomicFile::write(path, "old");
  // A write or a sync of the temporary that fails, torn or not, leaves the old file.
  for (int fault = 0; fault < 3; ++fault) {
    FaultInjectionEnv env;
    if (fault == 0) env.failWriteAt(1);
    if (fault == 1) env.failWriteAt(1, true);
    if (fault == 2) env.failSyncAt(1);
    EXPECT_THROW(AtomicFile::write(path, "new content", &env), EInOutError) << fault;
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.csv"});
  }

  // A missing folder is reported with the path.
  try {
    AtomicFile::write(this->path("no/such/folder/x.txt"), "x");
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_TRUE(e.message().startsWith("Could not write file " + this->path("no/such/folder/x.txt") + ": "))
        << e.message().toStdString();
  }
}

// Content given piece by piece: whole when every piece arrives; when the giver fails
// half way, its own error goes on unchanged and the old file stays, with no temporary.
TEST_F(AtomicFileTest, ContentInPiecesIsWrittenWholeOrNotAtAll) {
  const QString path = this->path("update.bin");
  AtomicFile::writeWith(path, [](const AtomicFile::Append& append) {
    append("ab", 2);
    append("", 0);
    append("cde", 3);
  });
  EXPECT_EQ(read(path), "abcde");

  struct TransferBroken : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(AtomicFile::writeWith(path,
                                     [](const AtomicFile::Append& append) {
                                       append("xy", 2);
                                       throw TransferBroken("connection closed");
                                     }),
               TransferBroken);
  EXPECT_EQ(read(path), "abcde");
  EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{"update.bin"});

  // A piece the file layer cannot write is the file's failure, named as such.
  FaultInjectionEnv env;
  env.failWriteAt(2);
  try {
    AtomicFile::writeWith(path, [](const AtomicFile::Append& append) {
      append("12", 2);
      append("34", 2);
    }, &env);
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_TRUE(e.message().startsWith("Could not write file " + path + ": ")) << e.message().toStdString();
  }
  EXPECT_EQ(read(path), "abcde");
  EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{"update.bin"});
}

// A writer killed part way leaves its temporary; a later writer removes those of
// processes that have ended, never one a running process may still be writing.
TEST_F(AtomicFileTest, LeftOverTemporariesOfEndedProcessesAreRemoved) {
  // A process that has ended, and reported its ID before it did.
  QProcess reporter;
  reporter.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
  ASSERT_TRUE(reporter.waitForFinished(60000));
  const QByteArray gonePid = reporter.readAllStandardOutput().trimmed();
  ASSERT_FALSE(gonePid.isEmpty());

  const QString target = path("Import.str");
  struct Case {
    QString name;
    bool removed;
  };
  const Case cases[] = {
      {"Import.str.tmp-" + QString::fromLatin1(gonePid) + "-3", true},
      {"Import.str.tmp-" + QString::number(::getpid()) + "-0", false},   // this process's own
      {"Import.str.tmp-" + QString::number(::getppid()) + "-1", false},  // a running process
      {"Import.str.tmp-" + QString::fromLatin1(gonePid) + "-x", false},  // not a name it writes
      {"Import.str.tmp-" + QString::fromLatin1(gonePid), false},
      {"Other.str.tmp-" + QString::fromLatin1(gonePid) + "-3", false},  // another file's
  };
  for (const Case& c : cases) {
    QFile file(path(c.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  AtomicFile::removeLeftOvers(target);
  for (const Case& c : cases) EXPECT_EQ(QFile::exists(path(c.name)), !c.removed) << c.name.toStdString();
}

}  // namespace
