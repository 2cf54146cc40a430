// The key rebuild: damaged data files rebuild to the right keys, the newest copy of
// a duplicated ID survives with its entries, failures leave the key file to be
// rebuilt, and the figures and progress are reported as the user sees them.

#include "store/testsupport/DataFileTestSupport.h"
#include "store/testsupport/RekeyTestSupport.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <unistd.h>

using namespace rekeytest;

namespace {

// Gives the tests the paths of one repository under a temporary folder. Opening is what starts a
// rebuild, so tests write or damage files first, call open(), and drop the server to close the
// files again.
class RekeyTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTestClasses();
    QDir(home()).mkpath(QStringLiteral("Server"));
    // FailOn belongs to the class and not to one server, so it is cleared on both sides of each
    // test; a value left by an aborted test would otherwise make the next one fail.
    TIndexedServer::FailOn().clear();
  }
  void TearDown() override {
    TIndexedServer::FailOn().clear();
    TempFolders::TearDown();
  }
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  QString keyPath() const { return path(QStringLiteral("Server/Arvale.key")); }
  QString duplicatesPath() const { return path(QStringLiteral("Server/DuplicateIDs.str")); }
  std::shared_ptr<TIndexedServer> open(Env* env = nullptr, TRekeyProgressEvent progress = {}) {
    auto server = TDataServer::Create<TIndexedServer>(dataPath(), std::move(progress), env);
    return server;
  }
  // A missing or unreadable file gives empty bytes, so comparing DuplicateIDs.str with an empty
  // expectation also covers the case that it was not made.
  static QByteArray fileBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static std::vector<std::pair<int32_t, int32_t>> byCount(TDataServer& server) {
    return entries(dynamic_cast<TIntegerKey&>(*server.GetServerKey(QStringLiteral("ByCount"))));
  }
  // The entries of the ID, FreeSpace and ByCount keys.
  struct KeyEntries {
    std::vector<std::pair<int32_t, int32_t>> ids, free, counts;
  };
  // Writes records that are made, grown, shrunk and deleted; answers the keys.
  KeyEntries writeMixedPractice() {
    // The vectors live outside the inner block so that the server closes before the method
    // returns; its callers remove or overwrite the key file of a closed repository.
    std::vector<std::pair<int32_t, int32_t>> ids, free, counts;
    {
      auto server = open();
      std::mt19937 random(5);
      std::vector<std::shared_ptr<TTestRecord>> records;
      server->BeginUpdate();
      for (int i = 0; i < 3000; ++i) {
        // Of ten rolls, 0 to 4 make a record, 5 to 7 rewrite one and 8 to 9 delete one, so records
        // pile up faster than they go. The fixed seed repeats the same 3000 steps on each run.
        const int roll = int(random() % 10);
        if (roll < 5 || records.empty()) {
          auto r = std::make_shared<TTestRecord>();
          r->Count = int(random() % 500);
          r->Name = QString(int(random() % 200), 'n');
          server->Save(r, false);
          records.push_back(r);
        } else if (roll < 8) {
          auto& r = records[random() % records.size()];
          r->Count = int(random() % 500);
          r->Name = QString(int(random() % 300), 'c');  // grows (moves) or shrinks (splits)
          server->Save(r, false);
        } else {
          const size_t at = random() % records.size();
          server->Delete(records[at]->GetID());
          records.erase(records.begin() + long(at));
        }
      }
      server->EndUpdate();
      ids = entries(*server->GetIDKey());
      free = entries(*server->GetFreeSpaceKey());
      counts = byCount(*server);
    }
    return {ids, free, counts};
  }
};

QString nameOf(const std::shared_ptr<IDataObject>& object) {
  auto r = std::dynamic_pointer_cast<TTestRecord>(object);
  return r ? r->Name : QStringLiteral("<none>");
}

// One damaged file and the state wanted after its rebuild. build gets a builder made with
// headerHighestID and returns a range in the built bytes; a length of 0 means that no range is
// compared.
struct DamageCase {
  const char* name;
  // Builds the file; answers the bytes that must be left exactly as they were
  // (position, length), if any.
  std::function<std::pair<int64_t, int64_t>(DataFileBuilder&)> build;
  int32_t headerHighestID;
  std::map<int32_t, QString> objects;                    // what loads after the rebuild
  std::vector<std::pair<int32_t, int32_t>> byCount;      // (Count, ID)
  std::vector<QString> logged;                           // lines that start so
  // The file holds bare object streams without block headers, so the expected bytes are what
  // recordStream gives for the older copy.
  QByteArray duplicates;                                 // DuplicateIDs.str afterwards
  // The larger of the header's value and the highest ID that was indexed: a header of 0 with
  // records 1 and 7 gives 7, a header of 3 with record 1 alone stays 3.
  int32_t highestID;
  int skipped;
};

QByteArray unknownClassStream() {
  QByteArray bytes = DataFileBuilder::recordStream(4, 1, QStringLiteral("alien"), 40);
  const int at = bytes.indexOf("TTestRecord");
  // Index 10 is the last of the 11 letters. Replacing a letter keeps the name's length, so the
  // stream stays readable up to the class lookup.
  bytes[at + 10] = 'X';  // "TTestRecorX": a class nobody registered
  return bytes;
}

TEST_F(RekeyTest, DamagedDataFilesRebuildToTheRightKeys) {
  const std::vector<DamageCase> cases = {
      {"two copies of one ID: the higher revision survives wherever it lies",
       [](DataFileBuilder& b) {
         // Revision 5 lies in front of revision 3 here, while the next case has the newer copy
         // last; the choice has to come from the revision and not from the position.
         b.record(1, 5, QStringLiteral("newest"), 10);
         b.record(2, 1, QStringLiteral("two"), 20);
         b.record(1, 3, QStringLiteral("older"), 10);
         return std::make_pair(int64_t(0), int64_t(0));
       },
       50,
       {{1, "newest"}, {2, "two"}},
       {{10, 1}, {20, 2}},
       {"Duplicate object 1 (TTestRecord) moved to DuplicateIDs.str"},
       DataFileBuilder::recordStream(1, 3, QStringLiteral("older"), 10),
       50,  // never lowered to the highest ID found
       0},
      {"a move cut short by a crash: old copy not yet freed, new copy at the end",
       [](DataFileBuilder& b) {
         // A scan from the front meets this copy first, when it still looks like the valid one.
         // Its entry (1, 1) has to be gone once revision 2 has turned up, leaving (2, 1).
         b.record(1, 1, QStringLiteral("before"), 1);
         b.record(2, 1, QStringLiteral("two"), 20);
         b.record(1, 2, QStringLiteral("after the move"), 2);
         return std::make_pair(int64_t(0), int64_t(0));
       },
       2,
       {{1, "after the move"}, {2, "two"}},
       {{2, 1}, {20, 2}},  // no entry of the old copy's Count is left behind
       {"Duplicate object 1 (TTestRecord) moved to DuplicateIDs.str"},
       DataFileBuilder::recordStream(1, 1, QStringLiteral("before"), 1),
       2,
       0},
      {"a tail block cut off by the end of the file",
       [](DataFileBuilder& b) {
         b.record(1, 1, QStringLiteral("one"), 1);
         b.freeBlock(40);
         // The header asks for a block of 500 bytes, but 30 follow it before the file ends. The
         // block is reported and not counted as skipped.
         QByteArray cut(TBlockHeader::Size + 30, 'z');
         TBlockHeader h;
         h.BlockSize = 500;
         h.DataLength = 400;
         h.encode(cut.data());
         b.raw(cut);
         return std::make_pair(int64_t(0), int64_t(0));
       },
       0,
       {{1, "one"}},
       {{1, 1}},
       {"File corruption detected: position ("},
       {},
       1,
       0},
      {"a tail shorter than a block header",
       [](DataFileBuilder& b) {
         b.record(1, 1, QStringLiteral("one"), 1);
         b.record(7, 1, QStringLiteral("seven"), 7);
         b.raw(QByteArray(10, '\x01'));
         return std::make_pair(int64_t(0), int64_t(0));
       },
       0,
       {{1, "one"}, {7, "seven"}},
       {{1, 1}, {7, 7}},
       {"File corruption detected: 10 bytes at position"},
       {},
       7,
       0},
      {"a block size of zero stops the scan",
       [](DataFileBuilder& b) {
         b.record(1, 1, QStringLiteral("one"), 1);
         // A size of 0 gives no way to step to the next block, so record 3 behind it stays unread.
         // HighestID is 3 all the same, because the header says so.
         const int64_t at = b.raw(QByteArray(TBlockHeader::Size, '\0'));
         b.record(3, 1, QStringLiteral("beyond"), 3);
         return std::make_pair(at, int64_t(TBlockHeader::Size));
       },
       3,
       {{1, "one"}},
       {{1, 1}},
       {"File corruption detected: the block at position"},
       {},
       3,
       1},
      {"a bad checksum: the block is skipped and left as it is",
       [](DataFileBuilder& b) {
         const int64_t at = b.record(1, 1, QStringLiteral("damaged"), 1, true);
         // One flipped bit, 20 bytes into the data, breaks the checksum but leaves the block
         // header whole, so the scan can still step on to record 2.
         b.bytes()[int(at + TBlockHeader::Size + 20)] ^= 0x40;
         b.record(2, 1, QStringLiteral("two"), 2, true);
         return std::make_pair(at, b.size() - at);
       },
       2,
       {{2, "two"}},
       {{2, 2}},
       {"Exception EDataServerError: Object checksum error ("},
       {},
       2,
       1},
      {"a class that is not registered: skipped and left as it is",
       [](DataFileBuilder& b) {
         b.record(1, 1, QStringLiteral("one"), 1);
         const int64_t at = b.stream(unknownClassStream());
         b.record(2, 1, QStringLiteral("two"), 2);
         return std::make_pair(at, int64_t(TBlockHeader::Size + unknownClassStream().size()));
       },
       4,
       {{1, "one"}, {2, "two"}},
       {{1, 1}, {2, 2}},
       {"Exception EDataServerError: "},
       {},
       4,
       1},
      {"objects with IDs that no save gives (0, and -1 twice with one Count): skipped and left as they are",
       [](DataFileBuilder& b) {
         b.record(1, 1, QStringLiteral("one"), 1);
         // Both copies of -1 have Count 5, so they would give the same entry (5, -1) twice in
         // ByCount. The kept range runs from the first of them up to record 2 and spans three
         // blocks, which is also the skipped count.
         const int64_t at = b.record(-1, 1, QStringLiteral("minus one"), 5);
         b.record(-1, 2, QStringLiteral("minus one again"), 5, true);
         b.record(0, 1, QStringLiteral("zero"), 6);
         const int64_t end = b.record(2, 1, QStringLiteral("two"), 2);
         return std::make_pair(at, end - at);
       },
       2,
       {{1, "one"}, {2, "two"}},
       {{1, 1}, {2, 2}},
       {"Exception EDataServerError: The object at position"},
       {},
       2,
       3},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".str", ".key", ".jnl"}) QFile::remove(path(QStringLiteral("Server/Arvale")) + ext);
    QFile::remove(duplicatesPath());
    DataFileBuilder builder(c.headerHighestID);
    const auto [keepAt, keepLength] = c.build(builder);
    const QByteArray kept = builder.bytes().mid(int(keepAt), int(keepLength));
    builder.save(dataPath());

    testsupport::ScopedUserInteraction ui;
    testsupport::DebugLogCapture debugLog;
    auto server = open();
    for (const auto& [id, name] : c.objects) EXPECT_EQ(nameOf(server->Load(id)), name) << id;
    EXPECT_EQ(byCount(*server), c.byCount);
    // Each damage goes to the repository's log and, as an error, to the debug log.
    for (const QString& line : c.logged) {
      EXPECT_TRUE(std::any_of(server->lines.begin(), server->lines.end(),
                              [&](const QString& l) { return l.startsWith(line); }))
          << line.toStdString() << "\n" << server->lines.join('\n').toStdString();
      if (!line.startsWith(QStringLiteral("Duplicate object"))) {
        const auto messages = debugLog.messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const auto& m) { return m.first == csmError && m.second.startsWith(line); }))
            << line.toStdString();
      }
    }
    EXPECT_EQ(fileBytes(duplicatesPath()), c.duplicates);
    EXPECT_EQ(server->GetHighestID(), c.highestID);
    EXPECT_EQ(server->GetRekeyStatistics().skipped, c.skipped);
    if (keepLength > 0) {
      EXPECT_EQ(fileBytes(dataPath()).mid(int(keepAt), int(keepLength)), kept);
    }

    // What the rebuild mended holds: a new object goes where the next rebuild finds
    // it, and rebuilding again changes nothing.
    auto added = std::make_shared<TTestRecord>();
    added->Name = QStringLiteral("added");
    added->Count = 99;
    server->Save(added, false);
    const auto before = byCount(*server);
    server.reset();
    // Skipped blocks stay in the file, so the second rebuild is asked of the cases without them.
    // There the duplicates file must keep its bytes: the older copy left the data file in the
    // first rebuild and is not moved twice.
    if (c.skipped == 0) {
      QFile::remove(keyPath());
      server = open();
      EXPECT_EQ(byCount(*server), before);
      EXPECT_EQ(nameOf(server->Load(added->GetID())), QStringLiteral("added"));
      for (const auto& [id, name] : c.objects) EXPECT_EQ(nameOf(server->Load(id)), name) << id;
      EXPECT_EQ(fileBytes(duplicatesPath()), c.duplicates);
    }
  }
}

TEST_F(RekeyTest, AfterDeletingTheKeyFileEveryIndexAnswersAsBefore) {
  const KeyEntries before = writeMixedPractice();
  const auto& ids = before.ids;
  const auto& free = before.free;
  const auto& counts = before.counts;
  QFile::remove(keyPath());
  testsupport::ScopedUserInteraction ui;
  auto server = open();
  EXPECT_FALSE(server->lines.contains(QStringLiteral("Key file dirty - rekeying")));  // a new key file
  EXPECT_EQ(entries(*server->GetIDKey()), ids);
  EXPECT_EQ(entries(*server->GetFreeSpaceKey()), free);
  EXPECT_EQ(byCount(*server), counts);
  EXPECT_FALSE(QFile::exists(duplicatesPath()));
  // The figures, as the user reads them.
  ASSERT_EQ(ui->messages.size(), 1u);
  const TRekeyStatistics& s = server->GetRekeyStatistics();
  // Each object has an entry in the ID key and each free block one in the FreeSpace key, so the
  // two sizes add up to the blocks scanned.
  EXPECT_EQ(s.blocks(), int(ids.size() + free.size()));
  // The rate is left out at 0 ms, where it would divide by zero. 2000 blocks in 500 ms read as
  // 4000 blocks per sec; the product is taken in 64 bits because 32 would overflow beyond 2147483
  // blocks.
  const QString rate =
      s.milliseconds > 0 ? QStringLiteral(" - %1 blocks per sec").arg(int64_t(s.blocks()) * 1000 / s.milliseconds) : QString();
  EXPECT_EQ(ui->messages[0].text, QStringLiteral("%1 blocks reindexed in %2 ms%3").arg(s.blocks()).arg(s.milliseconds).arg(rate));
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Information);
}

TEST_F(RekeyTest, AKeyFileThatCannotBeReadIsMadeAgainFromTheDataFile) {
  const KeyEntries before = writeMixedPractice();
  const QByteArray goodKeys = fileBytes(keyPath());
  ASSERT_GT(goodKeys.size(), 4096);
  struct Case {
    const char* name;
    std::function<QByteArray()> bytes;
  };
  const std::vector<Case> cases = {
      {"not a key file", [] { return QByteArray(8192, 'x'); }},
      {"a bindings table of an unknown class", [&] { QByteArray b = goodKeys; b[52 + 5] = 'X'; return b; }},
      {"shorter than its header", [&] { return goodKeys.left(30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      QFile f(keyPath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.bytes());
    }
    testsupport::ScopedUserInteraction ui;
    {
      auto server = open();
      EXPECT_EQ(entries(*server->GetIDKey()), before.ids);
      EXPECT_EQ(entries(*server->GetFreeSpaceKey()), before.free);
      EXPECT_EQ(byCount(*server), before.counts);
      EXPECT_EQ(ui->messages.size(), 1u) << "the rebuild's figures";
      EXPECT_TRUE(server->lines.filter(QRegularExpression("^Key file (dirty|unreadable) - rekeying")).size() == 1)
          << server->lines.join('\n').toStdString();
    }
    // Closed cleanly: the next open trusts the new file.
    auto server = open();
    EXPECT_FALSE(server->lines.contains(QStringLiteral("Key file dirty - rekeying")));
    // The message count spans both opens because ui is declared outside the inner block: still 1
    // means that the second open did not rebuild.
    EXPECT_EQ(ui->messages.size(), 1u) << "no second rebuild";
    EXPECT_EQ(byCount(*server), before.counts);
  }
}

TEST_F(RekeyTest, ProgressComesAtTheFirstBlockAndEvery33rdThenAtTheEnd) {
  DataFileBuilder builder(100);
  std::vector<int64_t> positions;
  for (int i = 1; i <= 100; ++i) positions.push_back(builder.record(i, 1, QStringLiteral("r"), i));
  builder.save(dataPath());
  std::vector<std::pair<int64_t, int64_t>> seen;
  auto server = open(nullptr, [&](TDataServer*, int64_t p, int64_t m) { seen.emplace_back(p, m); });
  const int64_t size = builder.size();
  // Blocks 0, 33, 66 and 99, counted from 0, report their start position; the last call has the
  // file size in both values. That makes five calls for 100 blocks.
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{
                      {positions[0], size}, {positions[33], size}, {positions[66], size}, {positions[99], size}, {size, size}}));
}

TEST_F(RekeyTest, AFailedRebuildFailsTheOpenAndTheNextOpenRebuilds) {
  struct FailureCase {
    const char* name;
    // Gets the write count measured on an undisturbed rebuild, so a fault can be placed inside the
    // rebuild whatever the number of pages. The updater case ignores it and fails on the record
    // named r1500.
    std::function<void(FaultInjectionEnv&, int writesDuringRebuild)> arm;
  };
  const std::vector<FailureCase> cases = {
      {"a key-file write fails", [](FaultInjectionEnv& env, int writes) { env.failWriteAt(writes / 2); }},
      {"an updater fails", [](FaultInjectionEnv&, int) { TIndexedServer::FailOn() = QStringLiteral("r1500"); }},
  };
  // Enough records that the rebuild writes key pages before it ends.
  DataFileBuilder builder(20000);
  for (int i = 1; i <= 20000; ++i) builder.record(i, 1, QStringLiteral("r%1").arg(i), i % 700);
  builder.save(dataPath());
  int writesDuringRebuild = 0;
  std::vector<std::pair<int32_t, int32_t>> expected;
  {
    // Declared before the server and so destroyed after it: the server is handed a bare pointer to
    // env. This first open runs without faults and gives both the write count and the entries that
    // the later rebuilds must reach.
    FaultInjectionEnv env;
    auto server = open(&env);
    writesDuringRebuild = env.writeCount();
    expected = byCount(*server);
  }
  ASSERT_GT(writesDuringRebuild, 4);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(keyPath());
    {
      FaultInjectionEnv env;
      c.arm(env, writesDuringRebuild);
      try {
        open(&env);
        ADD_FAILURE() << "the open succeeded";
      } catch (const EDataServerError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("could not be rebuilt"))) << e.message().toStdString();
      }
      env.clearFaults();
    }
    // The name in FailOn outlives the failed server and would stop this rebuild at the same
    // record.
    TIndexedServer::FailOn().clear();
    auto server = open();
    EXPECT_TRUE(server->lines.contains(QStringLiteral("Key file dirty - rekeying")));
    EXPECT_EQ(byCount(*server), expected);
    EXPECT_EQ(nameOf(server->Load(20000)), QStringLiteral("r20000"));
  }
}

TEST_F(RekeyTest, AKeyErrorAfterTheBlockIsWrittenLeavesTheKeysToBeRebuilt) {
  struct Case {
    const char* name;
    std::function<void(TDataServer&)> operation;
    std::vector<std::pair<int32_t, int32_t>> afterRebuild;  // ByCount
  };
  const auto record = [](const QString& name, int count) {
    auto r = std::make_shared<TTestRecord>();
    r->Name = name;
    r->Count = count;
    return r;
  };
  // The save that threw has still left its record in the data file, so it comes back as (30, 3).
  // The delete that threw has left record 2 there, which keeps (20, 2).
  const std::vector<Case> cases = {
      {"a save", [&](TDataServer& s) { s.Save(record(QStringLiteral("boom"), 30), false); }, {{10, 1}, {20, 2}, {30, 3}}},
      {"a delete", [&](TDataServer& s) { s.Delete(2); }, {{10, 1}, {20, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".str", ".key", ".jnl"}) QFile::remove(path(QStringLiteral("Server/Arvale")) + ext);
    testsupport::ScopedUserInteraction ui;
    {
      auto server = open();
      server->Save(record(QStringLiteral("a"), 10), false);
      server->Save(record(QStringLiteral("boom"), 20), false);
      // Set after both records are saved; "boom" is already the name of the second one, which has
      // to get in without a failure.
      TIndexedServer::FailOn() = QStringLiteral("boom");
      EXPECT_THROW(c.operation(*server), EDataServerError);
      TIndexedServer::FailOn().clear();
    }
    auto server = open();
    EXPECT_TRUE(server->lines.contains(QStringLiteral("Key file dirty - rekeying")));
    EXPECT_EQ(byCount(*server), c.afterRebuild);
  }
}

// What each record may read back as after a crash: its acknowledged Count (Absent:
// no record), or one of the Counts of changes in flight since. A change outside an
// update bracket is acknowledged when it returns; one inside, when the outermost
// EndUpdate returns.
class Acknowledgements {
public:
  static constexpr int Absent = -1;

  // Called before the change starts, because a crash may come while it runs. States add up until
  // they are acknowledged, so a record changed twice in a bracket has both as possible outcomes.
  void changing(int32_t id, int state) { m_inFlight[id].insert(state); }
  void changed(int32_t id, int state, bool inBracket) {
    m_current[id] = state;
    if (!inBracket) acknowledge(id);
  }
  // Example: a record acknowledged at 3 and changed to 4 and 5 in a bracket may read back as 3, 4
  // or 5; once the bracket has ended, as 5 alone.
  void bracketEnded() {
    for (const auto& [id, states] : m_inFlight)
      if (m_current.count(id)) m_acked[id] = m_current[id];
    m_inFlight.clear();
  }
  // The records as the program sees them (not deleted).
  std::vector<int32_t> present() const {
    std::vector<int32_t> ids;
    for (const auto& [id, state] : m_current)
      if (state != Absent) ids.push_back(id);
    return ids;
  }
  int current(int32_t id) const { return m_current.at(id); }

  // Checks every record up to HighestID, then starts again from what was read back.
  void check(TDataServer& server) {
    std::map<int32_t, int> found;
    for (int32_t id = 1; id <= server.GetHighestID(); ++id) {
      auto r = std::dynamic_pointer_cast<TTestRecord>(server.Load(id));
      const int state = r ? r->Count : Absent;
      // A record with no acknowledged state counts as Absent, so a new one in flight may be there
      // or not; an ID unknown to both maps must read as nothing.
      std::set<int> allowed = m_inFlight.count(id) ? m_inFlight[id] : std::set<int>{};
      allowed.insert(m_acked.count(id) ? m_acked[id] : Absent);
      EXPECT_TRUE(allowed.count(state)) << "record " << id << " reads as " << state;
      if (r) {
        // Count is set to the coming revision before each save, so the two differ if the content
        // of one save turns up with the revision of another.
        EXPECT_EQ(r->Count, r->GetRevision()) << "record " << id;
      }
      found[id] = state;
    }
    // The loop above stops at HighestID. An acknowledged record beyond it would go unseen, so a
    // HighestID that fell back is caught here.
    for (const auto& [id, state] : m_acked) {
      if (state != Absent) {
        EXPECT_LE(id, server.GetHighestID()) << id;
      }
    }
    // What was read back becomes the acknowledged base of the next round, whichever of its
    // possible states a change in flight has settled on.
    m_acked = m_current = found;
    m_inFlight.clear();
  }

private:
  void acknowledge(int32_t id) {
    m_acked[id] = m_current[id];
    m_inFlight.erase(id);
  }
  std::map<int32_t, int> m_acked, m_current;
  std::map<int32_t, std::set<int>> m_inFlight;
};

// The ByCount entries that the records in the file call for.
std::vector<std::pair<int32_t, int32_t>> expectedByCount(TDataServer& server) {
  std::vector<std::pair<int32_t, int32_t>> expected;
  // Loads by ID and does not look at ByCount, so a missing entry and a leftover one both show in
  // the comparison. Sorting the pairs gives the order of the key, by Count and then by ID.
  for (int32_t id = 1; id <= server.GetHighestID(); ++id)
    if (auto r = std::dynamic_pointer_cast<TTestRecord>(server.Load(id))) expected.emplace_back(r->Count, id);
  std::sort(expected.begin(), expected.end());
  return expected;
}

// One random change: a new record, a changed one (its Count follows its revision;
// its size changes, so that it moves or splits) or a deleted one.
void randomChange(TDataServer& server, Acknowledgements& acks, std::mt19937& random, bool inBracket) {
  const std::vector<int32_t> present = acks.present();
  const int roll = int(random() % 10);
  if (roll < 4 || present.empty()) {
    auto r = std::make_shared<TTestRecord>();
    r->Count = 1;
    r->Name = QString(int(random() % 200), 'n');
    // The prediction has to be made before the save: if the power goes during it, the test does
    // not learn which ID was assigned. The check after the save confirms the prediction.
    const int32_t next = server.GetHighestID() + 1;  // the ID a new record gets
    acks.changing(next, 1);
    server.Save(r, false);
    EXPECT_EQ(r->GetID(), next);
    acks.changed(next, 1, inBracket);
    return;
  }
  const int32_t id = present[random() % present.size()];
  if (roll < 8) {
    auto r = std::dynamic_pointer_cast<TTestRecord>(server.Get(id));
    // The revision goes up by one with a save, so Count and revision agree again afterwards, which
    // check() relies on.
    r->Count = r->GetRevision() + 1;
    r->Name = QString(int(random() % 300), 'c');
    acks.changing(id, r->Count);
    server.Save(r, false);
    acks.changed(id, r->Count, inBracket);
  } else {
    acks.changing(id, Acknowledgements::Absent);
    server.Delete(id);
    acks.changed(id, Acknowledgements::Absent, inBracket);
  }
}

// After a power cut at any point of a run of saves and deletes, in and out of update
// brackets, the reopened repository rebuilds its keys: every acknowledged change reads
// back (one in flight: old or new), and the index holds exactly the records that are
// there.
TEST_F(RekeyTest, AfterAPowerCutTheRebuiltKeysMatchEveryObject) {
  testsupport::ScopedUserInteraction ui;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    for (const char* ext : {".str", ".key", ".jnl"}) QFile::remove(path(QStringLiteral("Server/Arvale")) + ext);
    std::mt19937 random(seed);
    // env and acks outlast the three rounds, so a later round starts from the files that the
    // previous power cut and rebuild left.
    FaultInjectionEnv env;
    Acknowledgements acks;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      {
        auto server = open(&env);
        env.dieAfter(20 + int(random() % 300));
        int depth = 0;
        // The loop has no exit of its own; the exception raised once env has died ends it. The
        // server is then destroyed while env is still dead, so closing it adds nothing to the
        // files.
        try {
          for (;;) {
            const int roll = int(random() % 100);
            if (roll < 6 && depth < 2) {
              server->BeginUpdate();
              ++depth;
            } else if (roll < 10 && depth > 0) {
              server->EndUpdate();
              // The depth drops after EndUpdate has returned. If it throws, the bracket's changes
              // stay in flight and old and new states are both accepted. Brackets nest up to 2
              // deep, and the inner end acknowledges nothing.
              if (--depth == 0) acks.bracketEnded();
            } else {
              randomChange(*server, acks, random, depth > 0);
            }
          }
        } catch (const Exception&) {
        }
      }
      env.clearFaults();
      env.powerCut(seed % 2 ? 0.5 : 0.0, seed * 10 + uint32_t(round));
      bool rebuilt = false;
      auto server = open(&env, [&](TDataServer*, int64_t, int64_t) { rebuilt = true; });
      EXPECT_TRUE(rebuilt);
      acks.check(*server);
      EXPECT_EQ(byCount(*server), expectedByCount(*server));
      // Later rounds build on the state read back, so after a failure they would report follow-up
      // errors.
      if (HasFailure()) return;
    }
  }
}

// A repository opened over a clean key file writes and syncs nothing until its first
// change; that change must still leave the key file to be rebuilt when the power goes
// before the keys reach the file (here: nothing at all is written after the save).
TEST_F(RekeyTest, APowerCutAfterTheFirstSaveOverACleanKeyFileRebuildsTheKeys) {
  testsupport::ScopedUserInteraction ui;
  FaultInjectionEnv env;
  {
    auto server = open(&env);
    auto first = std::make_shared<TTestRecord>();
    first->Count = 7;
    server->Save(first, false);
  }  // closed clean
  const int syncs = env.syncCount();
  auto second = std::make_shared<TTestRecord>();
  second->Count = 9;
  std::vector<std::pair<int32_t, int32_t>> counts;
  {
    auto server = open(&env);
    EXPECT_EQ(env.syncCount(), syncs) << "an open over clean files syncs nothing";
    server->Save(second, false);  // acknowledged
    counts = byCount(*server);
    // Must come while the server is still open: closing it could otherwise bring the keys to the
    // file, and there would be nothing left to rebuild.
    env.dieAfter(0);  // the process goes: not a byte more
  }
  env.clearFaults();
  env.powerCut(0.0, 3);
  bool rebuilt = false;
  auto server = open(&env, [&](TDataServer*, int64_t, int64_t) { rebuilt = true; });
  EXPECT_TRUE(rebuilt) << "the key file was marked dirty, durably, before the save";
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(byCount(*server), counts);
  EXPECT_EQ(nameOf(server->Load(second->GetID())), second->Name);
}

// --- A killed repository -------------------------------------------------------------

// The child: saves, changes and deletes records at random, in and out of brackets,
// and reports through the pipe each change before it starts ("S id state"), each one
// that returned ("D id state"), each bracket it begins ("B") and each bracket whose
// end returned ("K").
[[noreturn]] void changeRecordsForever(const QString& dataPath, int fd, uint32_t seed) {
  // Writes to the pipe without a buffer, so each line is handed over before the next step starts
  // and is not lost when the process is killed.
  auto say = [fd](const QByteArray& line) { (void)!write(fd, line.constData(), size_t(line.size())); };
  try {
    std::mt19937 random(seed);
    auto server = TDataServer::Create<TIndexedServer>(dataPath, TRekeyProgressEvent{});
    std::vector<int32_t> present;
    for (int32_t id = 1; id <= server->GetHighestID(); ++id)
      if (server->Load(id)) present.push_back(id);
    say("R\n");
    bool inBracket = false;
    for (;;) {
      // Outside a bracket, rolls 0 to 4 open one; inside, 0 to 7 close it. Of the rest, those up
      // to 29 make a record, 30 to 84 change one and 85 to 99 delete one.
      const int roll = int(random() % 100);
      if (!inBracket && roll < 5) {
        inBracket = true;
        server->BeginUpdate();
        say("B\n");
      } else if (inBracket && roll < 8) {
        server->EndUpdate();
        inBracket = false;
        // A kill between the return of EndUpdate and this line leaves the bracket in flight for
        // the parent, which then accepts the old states as well as the new.
        say("K\n");
      } else if (roll < 30 || present.empty()) {
        auto r = std::make_shared<TTestRecord>();
        r->Count = 1;
        r->Name = QString(int(random() % 300), 'n');
        const int32_t next = server->GetHighestID() + 1;  // the ID a new record gets
        say("S " + QByteArray::number(next) + " 1\n");
        server->Save(r, false);
        // The parent has been told the predicted ID, so a different one would make its account
        // wrong; the exception ends the child with an "E" line, which the parent counts as a
        // failure.
        if (r->GetID() != next) throw Exception(QStringLiteral("new record %1, not %2").arg(r->GetID()).arg(next));
        present.push_back(next);
        say("D " + QByteArray::number(next) + " 1\n");
      } else {
        const size_t at = random() % present.size();
        const int32_t id = present[at];
        if (roll < 85) {
          auto r = std::dynamic_pointer_cast<TTestRecord>(server->Get(id));
          r->Count = r->GetRevision() + 1;
          r->Name = QString(int(random() % 300), QChar(u'a' + int(random() % 26)));
          say("S " + QByteArray::number(id) + ' ' + QByteArray::number(r->Count) + '\n');
          server->Save(r, false);
          say("D " + QByteArray::number(id) + ' ' + QByteArray::number(r->Count) + '\n');
        } else {
          say("S " + QByteArray::number(id) + " -1\n");
          server->Delete(id);
          present.erase(present.begin() + long(at));
          say("D " + QByteArray::number(id) + " -1\n");
        }
      }
    }
  } catch (const std::exception& e) {
    say(QByteArray("E ") + e.what() + '\n');
  }
  // Ends the child without running exit handlers or flushing buffers that belong to the test
  // process it came from.
  _exit(1);
}

// A child saving at random is killed (SIGKILL) at random moments, many times over;
// each time the file reopens through the key rebuild with every acknowledged change,
// keys for exactly the records there are, and a data file the tool finds intact.
TEST_F(RekeyTest, AKilledRepositoryReopensThroughTheRebuildWithEveryAcknowledgedSave) {
  testsupport::ScopedUserInteraction ui;
  Acknowledgements acks;
  std::mt19937 random(77);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    QList<QByteArray> report;
    // The seeds fix the child's random choices and the delay passed here, but not where the kill
    // lands, so the point of interruption may differ between runs.
    ASSERT_NO_THROW(report = datafiletest::killAfter(
                        [&](int fd) { changeRecordsForever(dataPath(), fd, uint32_t(round + 100)); },
                        2000 + random() % 50000));
    if (HasFailure()) return;
    bool inBracket = false;
    // Replays the child's report. A line "S 12 4" without its "D 12 4" leaves 4 as a possible
    // state of record 12 beside the acknowledged one; a "B" without its "K" does the same for the
    // changes in that bracket.
    for (const QByteArray& line : report) {
      const QList<QByteArray> parts = line.split(' ');
      if (line.startsWith("S ")) {
        acks.changing(parts[1].toInt(), parts[2].toInt());
      } else if (line.startsWith("D ")) {
        acks.changed(parts[1].toInt(), parts[2].toInt(), inBracket);
      } else if (line == "B") {
        inBracket = true;
      } else if (line == "K") {
        acks.bracketEnded();
        inBracket = false;
      } else {
        ADD_FAILURE() << line.toStdString();
      }
    }
    bool rebuilt = false;
    auto server = open(nullptr, [&](TDataServer*, int64_t, int64_t) { rebuilt = true; });
    EXPECT_TRUE(rebuilt);
    acks.check(*server);
    EXPECT_EQ(byCount(*server), expectedByCount(*server));
    // The tool is another process, so the server has to close the file before the tool reads it.
    server.reset();
    QProcess tool;
    tool.start(QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"), {QStringLiteral("--verify"), dataPath()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardOutput().toStdString();
    if (HasFailure()) return;
  }
}

}  // namespace
