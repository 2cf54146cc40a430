// Held updates: the changes of a bracket kept away from the bytes the data file held
// when they began, so that a run that cannot finish (its undo cannot be written) drops
// them all. Abandoned, whatever they were and however far they went (rewrites past the
// bytes a bracket keeps waiting, a journal past its limit, a failed write), the next
// open finds the file as it was; ended, they are durable as any bracket's.

#include "store/testsupport/DataFileTestSupport.h"
#include "store/testsupport/TestClasses.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"
#include "store/BTreeStreams.h"
#include "store/DataFile.h"
#include "store/DataServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

using namespace datafiletest;

namespace {

class HeldUpdateTest : public testsupport::TempFolders {
protected:
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  QString keyPath() const { return path(QStringLiteral("Server/Arvale.key")); }
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
  void removeFiles() {
    for (const char* ext : {".str", ".key", ".jnl"}) QFile::remove(path(QStringLiteral("Server/Arvale")) + ext);
  }
};

// Live objects as ID -> stream.
std::map<int32_t, QByteArray> streams(const Scanned& scanned) {
  std::map<int32_t, QByteArray> out;
  for (const auto& [id, parsed] : scanned.objects) out[id] = parsed.stream;
  return out;
}

constexpr int Blocks = 60;
// Those rewritten in place and split wait in memory past the 4 MiB a bracket keeps
// waiting before it settles them.
constexpr int BlockBytes = 200 * 1024;

// The changes of a held bracket over the Blocks objects, of every kind a save makes
// (one in six untouched), each followed by a read of what it changed, then a walk
// reading ahead over them all; answers the objects as the reads must see them.
std::map<int32_t, QByteArray> change(TObjectDataFile& file, std::map<int32_t, int64_t>& at,
                                     const std::map<int32_t, QByteArray>& before) {
  std::map<int32_t, QByteArray> expected;
  for (int32_t id = 1; id <= Blocks; ++id) {
    QByteArray stream;
    switch (id % 6) {
      case 0:
        expected[id] = before.at(id);
        continue;
      case 1:
        file.markBlockFree(at[id]);  // deleted
        file.commit();
        file.flush();  // as the repository does after each change
        at.erase(id);
        continue;
      case 2:
        stream = testStream(id, 2, BlockBytes + 500, 50 + id);  // moved
        break;
      case 3:
        stream = testStream(id, 2, BlockBytes / 2, 50 + id);  // split
        break;
      default:
        stream = testStream(id, 2, BlockBytes, 50 + id);  // in place
    }
    at[id] = saveBlock(file, at[id], stream);
    file.flush();
    expected[id] = stream;
    TBlockHeader header;
    QByteArray data;
    EXPECT_TRUE(file.readBlock(at[id], header, data));
    EXPECT_TRUE(data == stream) << "object " << id;
  }
  for (int32_t id = 100; id < 110; ++id) {
    file.newID();
    expected[id] = testStream(id, 1, 5000, id);
    at[id] = saveBlock(file, -1, expected[id]);
    file.flush();
  }
  // A walk that reads ahead from an untouched block over the waiting rewrites after it
  // sees them too.
  file.setSequentialReads(true);
  for (const auto& [id, stream] : expected) {
    TBlockHeader header;
    QByteArray data;
    EXPECT_TRUE(file.readBlock(at[id], header, data)) << "object " << id;
    EXPECT_TRUE(data == stream) << "object " << id << " read ahead";
  }
  file.setSequentialReads(false);
  return expected;
}

std::map<int32_t, int64_t> build(TObjectDataFile& file) {
  std::map<int32_t, int64_t> at;
  for (int32_t id = 1; id <= Blocks; ++id) {
    file.newID();
    at[id] = saveBlock(file, -1, testStream(id, 1, BlockBytes, id));
  }
  return at;
}

TEST_F(HeldUpdateTest, AnAbandonedHoldLeavesTheFileAsItWasAndAnEndedOneKeepsEveryChange) {
  struct Case {
    const char* what;
    bool end;          // the bracket's end is tried
    bool failAWrite;   // a write fails part way (as on a full disk)
    bool failTheEnd;   // the end's sync fails: the bracket is abandoned then
    bool cutPower;     // then the power goes
  };
  const Case cases[] = {
      {"abandoned", false, false, false, false},
      {"abandoned, then the power goes", false, false, false, true},
      {"abandoned after a failed write", false, true, false, false},
      {"abandoned after its end failed", true, false, true, false},
      {"ended, then the power goes", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    removeFiles();
    std::map<int32_t, QByteArray> before, expected;
    int32_t highest = 0;
    {
      FaultInjectionEnv env;
      TObjectDataFile file(&env);
      file.setJournalLimit(64 * 1024);  // the held changes go far past it
      file.open(dataPath());
      auto at = build(file);
      before = streams(scanFile(dataPath()));
      ASSERT_EQ(before.size(), size_t(Blocks));
      file.setInUpdate(true);
      file.hold();
      ASSERT_TRUE(file.holding());
      if (c.failAWrite) {
        env.failWriteAt(3, true);
        EXPECT_THROW(change(file, at, before), EDataServerError);
      } else {
        expected = change(file, at, before);
        // Nothing the held changes rewrote has reached the bytes the file held.
        EXPECT_TRUE(streams(scanFile(dataPath())).at(4) == before.at(4));
      }
      highest = file.highestID();
      if (c.end) {
        file.setInUpdate(false);
        if (c.failTheEnd) {
          env.failSyncAt(1);
          EXPECT_THROW(file.endUpdate(), EDataServerError);
        } else {
          file.endUpdate();
        }
      }
      if (!c.end || c.failTheEnd) {
        file.abandon();
        EXPECT_THROW(saveBlock(file, -1, testStream(200, 1, 10, 1)), EDataServerError);
      }
      if (c.cutPower) env.powerCut();
    }
    TObjectDataFile reopened;
    reopened.open(dataPath());
    const Scanned scanned = scanFile(dataPath());
    ASSERT_TRUE(scanned.sound) << scanned.damage.toStdString();
    const bool kept = c.end && !c.failTheEnd;
    EXPECT_TRUE(streams(scanned) == (kept ? expected : before)) << scanned.objects.size() << " objects";
    EXPECT_GE(reopened.highestID(), highest) << "HighestID never goes down";
    reopened.close();
  }
}

TEST_F(HeldUpdateTest, OnlyABracketHoldsAndOnlyAHoldIsAbandoned) {
  TObjectDataFile file;
  file.open(dataPath());
  EXPECT_THROW(file.hold(), EDataServerError);
  file.setInUpdate(true);
  EXPECT_THROW(file.abandon(), EDataServerError);
  file.hold();
  file.setInUpdate(false);
  file.endUpdate();
  EXPECT_FALSE(file.holding());
  EXPECT_THROW(file.abandon(), EDataServerError);
}

// HighestID secured inside a bracket, held or not, outlives the power going before the
// bracket's end, which takes back the bracket's changes: the IDs handed out before it
// are not handed out again; those after it may be.
TEST_F(HeldUpdateTest, HighestIDSecuredInsideABracketOutlivesItsLoss) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "not held");
    removeFiles();
    int32_t secured = 0;
    {
      FaultInjectionEnv env;
      TObjectDataFile file(&env);
      file.open(dataPath());
      file.newID();
      saveBlock(file, -1, testStream(1, 1, 100, 1));
      file.setInUpdate(true);
      if (held) file.hold();
      for (int i = 0; i < 3; ++i) file.newID();
      saveBlock(file, -1, testStream(file.highestID(), 1, 100, 2));
      file.secureHighestID();
      secured = file.highestID();
      file.newID();
      env.powerCut();
    }
    TObjectDataFile reopened;
    reopened.open(dataPath());
    EXPECT_EQ(reopened.highestID(), secured);
    EXPECT_EQ(scanFile(dataPath()).objects.size(), 1u);
    reopened.close();
  }
}

// The repository: a held bracket abandoned leaves no object of its own and no key
// entry of it at the next open; the IDs it took are not handed out again.
TEST_F(HeldUpdateTest, TheRepositoryAbandonsItsBracketAndTheNextOpenRebuildsTheKeys) {
  RegisterTestClasses();
  auto named = [](const QString& name, int32_t id = 0) {
    auto r = std::make_shared<TTestRecord>();
    r->Name = name;
    r->SetID(id);
    return r;
  };
  std::vector<int32_t> ids;
  int32_t taken = 0;
  {
    auto server = TDataServer::Create(dataPath());
    EXPECT_THROW(server->HoldUpdate(), EDataServerError);
    for (int i = 0; i < 5; ++i) {
      auto r = named(QStringLiteral("kept %1").arg(i));
      server->Save(r, false);
      ids.push_back(r->GetID());
    }
    server->BeginUpdate();
    server->BeginUpdate();  // nested: the hold is the outermost bracket's
    server->HoldUpdate();
    server->Save(named(QString(400, u'x'), ids[0]), false);  // moved
    server->Save(named(QStringLiteral("k"), ids[1]), false);  // in place
    server->Delete(ids[2]);
    auto added = named(QStringLiteral("added"));
    server->Save(added, false);
    taken = added->GetID();
    server->AbandonUpdate();
    EXPECT_EQ(server->GetUpdateDepth(), 0);
    EXPECT_THROW(server->Save(named(QStringLiteral("after")), false), EDataServerError);
    server->EndUpdate();  // the caller's brackets end as they would
  }
  {
    auto server = TDataServer::Create(dataPath());
    for (int i = 0; i < 5; ++i) {
      const auto r = std::dynamic_pointer_cast<TTestRecord>(server->Load(ids[size_t(i)]));
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->Name, QStringLiteral("kept %1").arg(i));
      EXPECT_EQ(r->GetRevision(), 1);
    }
    EXPECT_FALSE(server->Load(taken));
    EXPECT_EQ(server->GetIDKey()->Find(taken, -1, false), -1);
    EXPECT_GT(server->NewID(), taken);
  }
  QFile keys(keyPath());
  ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
  EXPECT_EQ(keys.read(keyfile::kCleanAt + 1).at(keyfile::kCleanAt), char(1));
}

// The power goes at each write or sync of an abandon (a write cut short, or the
// process stopped there) or just after it returned, and the writes not yet synced are
// all lost or all kept: the next open finds the data file as the hold found it. The
// held changes reached the file's end before (a read of what they added writes it), and
// the abandon syncs the file for the IDs they took; a torn write of the journal's header
// makes the open ignore the journal, so nothing but the abandon itself cuts them off.
TEST_F(HeldUpdateTest, APowerCutAnywhereInAnAbandonLeavesTheFileAsTheHoldFoundIt) {
  RegisterTestClasses();
  auto named = [](const QString& name, int32_t id = 0) {
    auto r = std::make_shared<TTestRecord>();
    r->Name = name;
    r->SetID(id);
    return r;
  };
  const QString duplicates = path(QStringLiteral("Server/DuplicateIDs.str"));
  for (const bool torn : {true, false}) {
    for (const double keep : {0.0, 1.0}) {
      bool returned = false;
      for (int k = torn ? 1 : 0; !returned; ++k) {
        SCOPED_TRACE(QStringLiteral("%1 %2, unsynced writes %3")
                         .arg(torn ? QStringLiteral("write torn at") : QStringLiteral("stopped after"))
                         .arg(k)
                         .arg(keep > 0 ? QStringLiteral("kept") : QStringLiteral("lost"))
                         .toStdString());
        ASSERT_LT(k, 40) << "the abandon never returned";
        removeFiles();
        QFile::remove(duplicates);
        std::vector<int32_t> ids;
        int32_t added = 0, addedAfter = 0;
        QByteArray held;
        {
          FaultInjectionEnv env;
          auto server = TDataServer::Create(dataPath(), TRekeyProgressEvent{}, &env);
          for (int i = 0; i < 4; ++i) {
            auto r = named(QStringLiteral("kept %1").arg(i));
            server->Save(r, false);
            ids.push_back(r->GetID());
          }
          server->BeginUpdate();
          server->HoldUpdate();
          held = readAll(dataPath());
          server->Save(named(QString(400, u'x'), ids[0]), false);  // moved to the end
          server->Save(named(QStringLiteral("k"), ids[1]), false);  // in place
          server->Delete(ids[2]);
          auto r = named(QStringLiteral("added"));
          server->Save(r, false);
          added = r->GetID();
          EXPECT_TRUE(server->Load(added));
          ASSERT_GT(QFileInfo(dataPath()).size(), held.size()) << "the held changes never reached the file";
          server->SetHighestID(added);  // as an import secures the IDs it names
          r = named(QStringLiteral("added after"));
          server->Save(r, false);
          addedAfter = r->GetID();
          if (torn) env.failWriteAt(k, true);
          else env.dieAfter(k);
          try {
            server->AbandonUpdate();
            returned = true;
          } catch (const std::exception&) {
          }
          env.clearFaults();
          env.powerCut(keep);
        }
        {
          auto server = TDataServer::Create(dataPath());
          for (int i = 0; i < 4; ++i) {
            const auto r = std::dynamic_pointer_cast<TTestRecord>(server->Load(ids[size_t(i)]));
            ASSERT_TRUE(r) << "record " << i;
            EXPECT_EQ(r->Name.toStdString(), QStringLiteral("kept %1").arg(i).toStdString());
            EXPECT_EQ(r->GetRevision(), 1);
          }
          EXPECT_FALSE(server->Load(added));
          EXPECT_FALSE(server->Load(addedAfter));
          // The IDs secured stay taken; once the abandon returned, those after too.
          EXPECT_GT(server->NewID(), returned ? addedAfter : added);
        }
        EXPECT_EQ(readAll(dataPath()).mid(TDataFileHeader::Size), held.mid(TDataFileHeader::Size));
        EXPECT_FALSE(QFile::exists(duplicates));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
