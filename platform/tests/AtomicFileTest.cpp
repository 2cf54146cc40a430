#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include <sys/stat.h>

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

}  // namespace
