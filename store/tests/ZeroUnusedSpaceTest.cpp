// Clearing a data file's unused space: every byte outside block headers and live data
// becomes zero, no earlier version of an object stays in the data file or its
// journal, every object reads back as it was, and a failing disk leaves every object
// whole.

#include "store/testsupport/DataFileTestSupport.h"

#include "platform/Coding.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataFile.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace datafiletest;

namespace {

class ZeroUnusedSpaceTest : public testsupport::TempFolders {
protected:
  QString dataPath() const { return path(QStringLiteral("Arvale.str")); }

  // New objects, then rewrites that shrink in place (slack), shrink enough to split,
  // and grow (the block moves; its old copy is a free block), in and out of brackets.
  // Answers the streams of the versions that were replaced.
  QList<QByteArray> build(TObjectDataFile& file, std::map<int32_t, int64_t>& at) {
    QList<QByteArray> replaced;
    for (int32_t id = 1; id <= 12; ++id) at[id] = saveBlock(file, -1, testStream(id, 1, 300, id));
    auto rewrite = [&](int32_t id, int n, int seed) {
      replaced << testStream(id, 1, 300, id);
      at[id] = saveBlock(file, at[id], testStream(id, 2, n, seed));
    };
    rewrite(2, 280, 50);  // slack of 20 bytes
    rewrite(4, 100, 51);  // split: a free block after it
    rewrite(6, 900, 52);  // moved
    file.setInUpdate(true);
    rewrite(8, 290, 53);
    rewrite(10, 1200, 54);
    file.endUpdate();
    file.setInUpdate(false);
    return replaced;
  }
};

TEST_F(ZeroUnusedSpaceTest, OnlyHeadersAndLiveDataRemainAndNoReplacedVersionStays) {
  for (const bool checksums : {false, true}) {
    SCOPED_TRACE(checksums ? "checksums" : "plain");
    QFile::remove(dataPath());
    std::map<int32_t, int64_t> at;
    QList<QByteArray> replaced;
    Scanned before;
    {
      TObjectDataFile file;
      file.setWriteChecksums(checksums);
      file.open(dataPath());
      replaced = build(file, at);
      file.flushAll();
      int64_t unused = 0;
      before = scanFile(dataPath());
      ASSERT_FALSE(unusedBytesAreZero(readAll(dataPath()), unused)) << "the file has nothing to clear";
      bool inJournal = false;
      for (const QByteArray& old : replaced) inJournal |= readAll(file.journalFileName()).contains(old);
      ASSERT_TRUE(inJournal) << "the journal holds no replaced version";

      int64_t lastPosition = 0;
      EXPECT_GT(file.zeroUnusedSpace([&](int64_t position, int64_t) { lastPosition = position; }), 0);
      EXPECT_EQ(lastPosition, file.size());
      // Still open: the walk left the read window as the file is.
      for (const auto& [id, position] : at) {
        TBlockHeader header;
        QByteArray data;
        ASSERT_TRUE(file.readBlock(position, header, data));
        EXPECT_EQ(data, before.objects.at(id).stream);
      }
      const QByteArray bytes = readAll(dataPath());
      EXPECT_TRUE(unusedBytesAreZero(bytes, unused));
      EXPECT_GT(unused, 0);
      for (const QByteArray& old : replaced) {
        EXPECT_FALSE(bytes.contains(old));
        EXPECT_FALSE(readAll(file.journalFileName()).contains(old));
      }
      // Nothing left to write the second time; saves go on as before.
      EXPECT_EQ(file.zeroUnusedSpace(), 0);
      at[3] = saveBlock(file, at[3], testStream(3, 2, 10, 60));
      file.close();
    }
    const Scanned after = scanFile(dataPath());
    ASSERT_TRUE(after.sound) << after.damage.toStdString();
    ASSERT_EQ(after.objects.size(), before.objects.size());
    for (const auto& [id, parsed] : after.objects)
      EXPECT_EQ(parsed.stream, id == 3 ? testStream(3, 2, 10, 60) : before.objects.at(id).stream) << id;
  }
}

TEST_F(ZeroUnusedSpaceTest, IsRefusedInsideAnUpdate) {
  TObjectDataFile file;
  file.open(dataPath());
  saveBlock(file, -1, testStream(1, 1, 40, 1));
  file.setInUpdate(true);
  EXPECT_THROW(file.zeroUnusedSpace(), EDataServerError);
  file.endUpdate();
  file.setInUpdate(false);
}

TEST_F(ZeroUnusedSpaceTest, AFailingDiskLeavesEveryObjectWhole) {
  // Each write and sync of the clearing fails in turn (torn writes too): the failure
  // is raised, the file takes no change until it is reopened, and then every object
  // reads back as it was.
  int writes = 0, syncs = 0;
  Scanned before;
  auto start = [&]() {
    QFile::remove(dataPath());
    QFile::remove(dataPath().chopped(4) + QStringLiteral(".jnl"));
    TObjectDataFile file;
    file.open(dataPath());
    std::map<int32_t, int64_t> at;
    build(file, at);
    file.close();
    before = scanFile(dataPath());
  };
  start();
  {
    FaultInjectionEnv env;
    TObjectDataFile file(&env);
    file.open(dataPath());
    const int w0 = env.writeCount(), s0 = env.syncCount();
    file.zeroUnusedSpace();
    writes = env.writeCount() - w0;
    syncs = env.syncCount() - s0;
    file.close();
  }
  ASSERT_GE(writes, 1);
  ASSERT_GE(syncs, 1);
  struct Fault {
    int k;
    bool sync;
    bool torn;
  };
  std::vector<Fault> faults;
  for (int k = 1; k <= writes; ++k) faults.push_back({k, false, false}), faults.push_back({k, false, true});
  for (int k = 1; k <= syncs; ++k) faults.push_back({k, true, false});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(QStringLiteral("%1 %2%3")
                     .arg(fault.sync ? QStringLiteral("sync") : QStringLiteral("write"))
                     .arg(fault.k)
                     .arg(fault.torn ? QStringLiteral(" torn") : QString())
                     .toStdString());
    start();
    {
      FaultInjectionEnv env;
      TObjectDataFile file(&env);
      file.open(dataPath());
      if (fault.sync) env.failSyncAt(fault.k);
      else env.failWriteAt(fault.k, fault.torn);
      EXPECT_THROW(file.zeroUnusedSpace(), EDataServerError);
      EXPECT_THROW(saveBlock(file, -1, testStream(40, 1, 10, 9)), EDataServerError);
    }
    TObjectDataFile reopened;
    reopened.open(dataPath());
    reopened.close();
    const Scanned after = scanFile(dataPath());
    ASSERT_TRUE(after.sound) << after.damage.toStdString();
    ASSERT_EQ(after.objects.size(), before.objects.size());
    for (const auto& [id, parsed] : after.objects) EXPECT_EQ(parsed.stream, before.objects.at(id).stream) << id;
  }
}

}  // namespace
