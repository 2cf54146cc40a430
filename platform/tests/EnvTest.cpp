#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class EnvTest : public ::testing::Test {
protected:
  QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

  static QByteArray contents(Env* env, const QString& path) {
    auto f = env->openFile(path, Env::ReadOnly);
    QByteArray bytes(static_cast<qsizetype>(f->size()), '\0');
    f->readExactly(0, bytes.data(), static_cast<size_t>(bytes.size()));
    return bytes;
  }

  static void write(StoreFile& f, int64_t offset, const char* text) { f.writeAt(offset, text, std::strlen(text)); }

  QTemporaryDir m_dir;
};

TEST_F(EnvTest, ExclusiveOpenRefusesASecondOpen) {
  Env* env = Env::defaultEnv();
  auto first = env->openFile(path("a.key"), Env::Create | Env::Exclusive);
  EXPECT_THROW(env->openFile(path("a.key"), Env::Create | Env::Exclusive), EFileLocked);
  first.reset();
  EXPECT_NO_THROW(env->openFile(path("a.key"), Env::Exclusive));
}

TEST_F(EnvTest, OpenFailuresNameThePathAndTheCause) {
  try {
    Env::defaultEnv()->openFile(path("missing/a.key"), Env::Create);
    FAIL() << "opened a file in a missing folder";
  } catch (const EFileLocked&) {
    FAIL() << "a missing folder is not a lock conflict";
  } catch (const EFileError& e) {
    EXPECT_TRUE(e.message().contains(path("missing/a.key"))) << e.what();
    EXPECT_TRUE(e.message().contains("No such file")) << e.what();
  }
}

TEST_F(EnvTest, ReadsStopAtTheEnd) {
  auto f = Env::defaultEnv()->openFile(path("a"), Env::Create);
  write(*f, 0, "abcdef");
  char buffer[10];
  EXPECT_EQ(f->readAt(4, buffer, sizeof buffer), 2u);
  EXPECT_THROW(f->readExactly(4, buffer, 3), EFileError);
  f->truncate(2);
  EXPECT_EQ(f->size(), 2);
}

TEST_F(EnvTest, RenameReplacesTheTarget) {
  Env* env = Env::defaultEnv();
  write(*env->openFile(path("new"), Env::Create), 0, "new");
  write(*env->openFile(path("old"), Env::Create), 0, "old");
  env->renameFile(path("new"), path("old"));
  EXPECT_FALSE(env->fileExists(path("new")));
  EXPECT_EQ(contents(env, path("old")), "new");
  env->removeFile(path("old"));
  EXPECT_NO_THROW(env->removeFile(path("old")));
}

TEST_F(EnvTest, InjectedWriteFailures) {
  struct Case {
    const char* name;
    bool torn;
    const char* expected;
  } cases[] = {
      {"a failed write writes nothing", false, "0123456789"},
      {"a torn write writes its first half", true, "0123ab6789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjectionEnv env;
    const QString p = path(c.name);
    auto f = env.openFile(p, Env::Create);
    write(*f, 0, "0123456789");
    env.failWriteAt(2, c.torn);
    write(*f, 0, "0");  // the first write from now passes
    EXPECT_THROW(write(*f, 4, "abcd"), EFileError);
    write(*f, 9, "9");  // only the one write fails
    EXPECT_EQ(contents(&env, p), c.expected);
  }
}

TEST_F(EnvTest, PowerCutLosesWhatWasNotSynced) {
  FaultInjectionEnv env;
  const QString p = path("f");
  auto f = env.openFile(p, Env::Create);
  write(*f, 0, "durable");
  f->sync();
  write(*f, 0, "DUR");       // an overwrite in place
  write(*f, 7, "-tail");     // an extension
  f->truncate(5);            // and a truncation
  write(*f, 20, "far");      // a write past the end
  env.failSyncAt(1);
  EXPECT_THROW(f->sync(), EFileError);  // a failed sync makes nothing durable
  EXPECT_EQ(env.unsyncedWrites(p), 4);

  env.powerCut();
  EXPECT_EQ(contents(&env, p), "durable");
  EXPECT_THROW(f->size(), EFileError) << "files opened before the power cut stay dead";
  auto g = env.openFile(p, 0);
  write(*g, 0, "x");
  g->sync();
  env.powerCut();
  EXPECT_EQ(contents(&env, p), "xurable");
}

TEST_F(EnvTest, PowerCutMayKeepSomeWrites) {
  FaultInjectionEnv env;
  const QString p = path("f");
  {
    auto f = env.openFile(p, Env::Create);
    write(*f, 0, "aaaa");
    f->sync();
    write(*f, 0, "b");
    write(*f, 4, "cc");
  }
  env.powerCut(1.0);
  EXPECT_EQ(contents(&env, p), "baaacc");
}

TEST_F(EnvTest, DyingStopsEveryLaterOperation) {
  FaultInjectionEnv env;
  const QString p = path("f");
  auto f = env.openFile(p, Env::Create);
  env.dieAfter(2);
  write(*f, 0, "ab");
  f->sync();
  EXPECT_THROW(write(*f, 2, "cd"), EFileError);
  EXPECT_THROW(f->sync(), EFileError);
  EXPECT_THROW(env.openFile(p, 0), EFileError);
  EXPECT_EQ(env.writeCount(), 1);
  EXPECT_EQ(env.syncCount(), 1);
  env.powerCut();
  EXPECT_EQ(contents(&env, p), "ab");
}

}  // namespace
