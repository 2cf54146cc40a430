/*
 * Checks the file layer in two halves: the plain environment from Env::defaultEnv, on locks, error
 * texts, short reads, renames and removals, and then FaultInjectionEnv, which fails, tears or
 * loses writes on request. The fault tests write what they need, arm a fault or cut the power, and
 * then read the file back through the same environment. Handles opened before a power cut stay
 * dead, so reading back needs a new one.
 */
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <set>
#include <gtest/gtest.h>

namespace {

class EnvTest : public ::testing::Test {
protected:
  QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

  // Opens a handle of its own, which is why it still works after a power cut has killed the test's
  // handle. The buffer is filled by readExactly, so a file that comes up short throws instead of
  // comparing as zero padding.
  static QByteArray contents(Env* env, const QString& path) {
    auto f = env->openFile(path, Env::ReadOnly);
    QByteArray bytes(static_cast<qsizetype>(f->size()), '\0');
    f->readExactly(0, bytes.data(), static_cast<size_t>(bytes.size()));
    return bytes;
  }

  static void write(StoreFile& f, int64_t offset, const char* text) { f.writeAt(offset, text, std::strlen(text)); }

  // GoogleTest builds a new fixture for each test, so every test starts with an empty folder and
  // can reuse names such as "f".
  QTemporaryDir m_dir;
};

TEST_F(EnvTest, ExclusiveOpenRefusesASecondOpen) {
  Env* env = Env::defaultEnv();
  auto first = env->openFile(path("a.key"), Env::Create | Env::Exclusive);
  EXPECT_THROW(env->openFile(path("a.key"), Env::Create | Env::Exclusive), EFileLocked);
  first.reset();
  std::unique_ptr<StoreFile> again;
  // The lock goes with its handle. Create is left out because the first open already made the
  // file.
  EXPECT_NO_THROW(again = env->openFile(path("a.key"), Env::Exclusive));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->path(), path("a.key"));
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
  // Six bytes are there and the read starts at 4, so two come back: a short read is no error for
  // readAt, while readExactly throws when it cannot get all it was asked for.
  EXPECT_EQ(f->readAt(4, buffer, sizeof buffer), 2u);
  EXPECT_EQ(QByteArray(buffer, 2), "ef");
  EXPECT_THROW(f->readExactly(4, buffer, 3), EFileError);
  f->truncate(2);
  EXPECT_EQ(f->size(), 2);
  EXPECT_EQ(f->readAt(0, buffer, sizeof buffer), 2u);
  EXPECT_EQ(QByteArray(buffer, 2), "ab");
}

TEST_F(EnvTest, RenameReplacesTheTarget) {
  Env* env = Env::defaultEnv();
  // The handle is a temporary and closes at the end of the statement, so neither file is open when
  // the rename runs.
  write(*env->openFile(path("new"), Env::Create), 0, "new");
  write(*env->openFile(path("old"), Env::Create), 0, "old");
  env->renameFile(path("new"), path("old"));
  EXPECT_FALSE(env->fileExists(path("new")));
  EXPECT_EQ(contents(env, path("old")), "new");
  env->removeFile(path("old"));
  EXPECT_FALSE(env->fileExists(path("old")));
  // Asks the disk through Qt as well, so the check does not rest on the environment's own answer.
  EXPECT_FALSE(QFile::exists(path("old")));
  // Removing a file that is not there is no error.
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
    // The case's name is also the file's name, so the second case does not start from the first
    // one's file.
    const QString p = path(c.name);
    auto f = env.openFile(p, Env::Create);
    write(*f, 0, "0123456789");
    // The count starts at 1 from this call: the next write passes and the one after it fails.
    // Torn, the four bytes "abcd" leave "ab" at offsets 4 and 5. The writes around it put back the
    // digits already there, so only the failed write can change the result.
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
  // The overwrite, the extension, the truncation and the write past the end are four; the failed
  // sync takes none of them off the count.
  EXPECT_EQ(env.unsyncedWrites(p), 4);

  env.powerCut();
  // The cut also brings back the bytes that the truncation to 5 had removed.
  EXPECT_EQ(contents(&env, p), "durable");
  EXPECT_THROW(f->size(), EFileError) << "files opened before the power cut stay dead";
  // Opened without Create, since the file outlives the cut. The sync below moves the durable state
  // on, so the second cut falls back to "xurable" and not to "durable".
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
  // A chance of 1.0 keeps every unsynced write: "aaaa" becomes "baaa" and then "baaacc".
  env.powerCut(1.0);
  EXPECT_EQ(contents(&env, p), "baaacc");
}

// With writes kept at random, every outcome is one that a disk which reorders
// writes can leave: the synced bytes with some of the later writes applied in their
// order. A write that survived is never covered by the bytes of an older one.
TEST_F(EnvTest, PowerCutOutcomesAreThoseOfSomeSurvivingWrites) {
  struct Op {
    int64_t offset;
    const char* text;  // nullptr: truncate at offset
  };
  const Op ops[] = {{0, "AAAAAA"}, {2, "BB"}, {6, nullptr}, {7, "C"}};
  std::set<QByteArray> possible;
  // Each bit of subset says whether the operation of that index survived, and going up through the
  // bits keeps their order. With all four, the bytes go "AAAAAA..", "AABBAA..", "AABBAA", and then
  // two zeros are added and C replaces the second.
  for (unsigned subset = 0; subset < 16; ++subset) {
    QByteArray bytes("........");
    for (unsigned i = 0; i < 4; ++i) {
      if (!(subset & (1u << i))) continue;
      const Op& op = ops[i];
      if (!op.text) {
        bytes.resize(op.offset);
        continue;
      }
      const qsizetype end = op.offset + static_cast<qsizetype>(std::strlen(op.text));
      // A write past the end leaves a gap that reads as zeros.
      if (bytes.size() < end) bytes.append(QByteArray(end - bytes.size(), '\0'));
      bytes.replace(op.offset, std::strlen(op.text), op.text);
    }
    possible.insert(bytes);
  }
  const QString p = path("f");
  std::set<QByteArray> seen;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    QFile::remove(p);
    FaultInjectionEnv env;
    {
      auto f = env.openFile(p, Env::Create);
      write(*f, 0, "........");
      f->sync();
      for (const Op& op : ops) {
        if (op.text) write(*f, op.offset, op.text);
        else f->truncate(op.offset);
      }
    }
    // The handle is closed by now, yet its later writes can still be lost: closing is not syncing.
    env.powerCut(0.5, seed);
    const QByteArray bytes = contents(&env, p);
    EXPECT_TRUE(possible.count(bytes)) << "seed " << seed << ": " << bytes.toHex(' ').toStdString();
    seen.insert(bytes);
  }
  // The 16 subsets all give different bytes, so this asks for more than half of them.
  EXPECT_GT(seen.size(), 8u) << "the power cuts keep different writes";
  // This needs the write before it and both operations after it to be lost, so a later write must
  // be able to survive an earlier one.
  EXPECT_TRUE(seen.count("..BB....")) << "the second write alone";
}

TEST_F(EnvTest, DyingStopsEveryLaterOperation) {
  FaultInjectionEnv env;
  const QString p = path("f");
  auto f = env.openFile(p, Env::Create);
  // Writes and syncs share one count: the write and the sync below use up the two. The refused
  // calls after them are not added to writeCount or syncCount.
  env.dieAfter(2);
  write(*f, 0, "ab");
  f->sync();
  EXPECT_THROW(write(*f, 2, "cd"), EFileError);
  EXPECT_THROW(f->sync(), EFileError);
  EXPECT_THROW(env.openFile(p, 0), EFileError);
  EXPECT_EQ(env.writeCount(), 1);
  EXPECT_EQ(env.syncCount(), 1);
  // The cut also ends the dead state, or contents could not open the file.
  env.powerCut();
  EXPECT_EQ(contents(&env, p), "ab");
}

}  // namespace
