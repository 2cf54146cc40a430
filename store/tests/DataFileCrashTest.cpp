// A save survives failed writes and syncs, torn writes, power cuts and kills: after
// reopening, every object reads back whole, at its acknowledged revision or (when its
// change was in flight) at the new one.

#include "store/testsupport/DataFileTestSupport.h"

#include "platform/Coding.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataFile.h"
#include "store/SaveJournal.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace datafiletest;

namespace {

constexpr int Absent = -1;

class DataFileCrashTest : public testsupport::TempFolders {
protected:
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
};

// What each object may read back as: its acknowledged state, or one of the states of
// changes that were in flight since.
class Expectations {
public:
  void starting(int id, int state) { m_inFlight[id].insert(state); }
  void acknowledgeAll() {
    for (auto& [id, states] : m_inFlight) {
      if (!states.empty()) m_acked[id] = m_last[id];
      states.clear();
    }
  }
  void done(int id, int state) { m_last[id] = state; }

  void check(const Scanned& scanned) const {
    ASSERT_TRUE(scanned.sound) << scanned.damage.toStdString();
    std::set<int> ids;
    for (const auto& [id, _] : m_acked) ids.insert(id);
    for (const auto& [id, _] : m_inFlight) ids.insert(id);
    for (const auto& [id, _] : scanned.objects) ids.insert(id);
    for (int id : ids) {
      const auto found = scanned.objects.find(id);
      const int state = found == scanned.objects.end() ? Absent : found->second.revision;
      const auto acked = m_acked.find(id);
      std::set<int> allowed{acked == m_acked.end() ? Absent : acked->second};
      if (const auto f = m_inFlight.find(id); f != m_inFlight.end()) allowed.insert(f->second.begin(), f->second.end());
      EXPECT_TRUE(allowed.count(state)) << "object " << id << " reads as " << state;
      if (found != scanned.objects.end()) {
        const Parsed& p = found->second;
        EXPECT_EQ(p.stream, testStream(id, p.revision, sizeFor(id, p.revision), seedFor(id, p.revision)))
            << "object " << id << " revision " << p.revision << " is not whole";
      }
    }
  }

  // Sizes vary so that saves append, move, split and leave slack.
  static int sizeFor(int id, int revision) { return 10 + int((uint32_t(id) * 2654435761u + uint32_t(revision) * 40503u) % 400); }
  static int seedFor(int id, int revision) { return id * 31 + revision; }

private:
  std::map<int, int> m_acked;
  std::map<int, int> m_last;
  std::map<int, std::set<int>> m_inFlight;
};

// The state of the objects as a workload sees it.
struct Workload {
  std::map<int, int64_t> position;
  std::map<int, int> revision;
  int nextID = 1;

  void adopt(const Scanned& scanned) {
    position = scanned.positions;
    revision.clear();
    for (const auto& [id, p] : scanned.objects) revision[id] = p.revision;
    nextID = std::max(nextID, scanned.highestID + 1);
    for (const auto& [id, _] : scanned.objects) nextID = std::max(nextID, id + 1);
  }
};

// One step of a random workload. Reports through `before` the state it is about to
// give an object and answers whether the step was a change.
template <typename Report>
void randomChange(TObjectDataFile& file, Workload& w, std::mt19937& random, Report before) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int roll = pick(random);
  if (roll < 25 || w.position.empty()) {
    const int id = w.nextID++;
    before(id, 1);
    file.noteID(id);
    w.position[id] = saveBlock(file, -1, testStream(id, 1, Expectations::sizeFor(id, 1), Expectations::seedFor(id, 1)));
    w.revision[id] = 1;
  } else {
    auto it = w.position.begin();
    std::advance(it, std::uniform_int_distribution<int>(0, int(w.position.size()) - 1)(random));
    const int id = it->first;
    if (roll < 35) {
      before(id, Absent);
      file.markBlockFree(it->second);
      file.commit();
      w.position.erase(it);
      w.revision.erase(id);
    } else {
      const int rev = w.revision[id] + 1;
      before(id, rev);
      w.position[id] = saveBlock(file, it->second, testStream(id, rev, Expectations::sizeFor(id, rev), Expectations::seedFor(id, rev)));
      w.revision[id] = rev;
    }
  }
  file.flush();
}

// --- Failed and torn writes and syncs -------------------------------------------------

struct Operation {
  const char* name;
  // Changes object 1 (or adds object 4); answers the state it gives the object.
  int (*run)(TObjectDataFile& file, std::map<int, int64_t>& at);
  int object;
};

void buildStart(const QString& path, std::map<int, int64_t>& at, bool checksums) {
  TObjectDataFile file;
  file.setWriteChecksums(checksums);
  file.open(path);
  for (int id = 1; id <= 3; ++id) {
    file.newID();
    at[id] = saveBlock(file, -1, testStream(id, 1, 100 * id, id));
  }
}

const Operation operations[] = {
    {"new object", [](TObjectDataFile& f, std::map<int, int64_t>&) {
       f.newID();
       saveBlock(f, -1, testStream(4, 1, 50, 4));
       return 1;
     }, 4},
    {"rewrite in place", [](TObjectDataFile& f, std::map<int, int64_t>& at) {
       saveBlock(f, at[1], testStream(1, 2, 100, 9));
       return 2;
     }, 1},
    {"move", [](TObjectDataFile& f, std::map<int, int64_t>& at) {
       saveBlock(f, at[1], testStream(1, 2, 300, 9));
       return 2;
     }, 1},
    {"split", [](TObjectDataFile& f, std::map<int, int64_t>& at) {
       saveBlock(f, at[3], testStream(3, 2, 150, 9));
       return 2;
     }, 3},
    {"delete", [](TObjectDataFile& f, std::map<int, int64_t>& at) {
       f.markBlockFree(at[2]);
       f.commit();
       return Absent;
     }, 2},
};

QByteArray expectedStream(int id, int state, int newSize) {
  if (id == 4) return testStream(4, 1, 50, 4);
  if (state == 1) return testStream(id, 1, 100 * id, id);
  return testStream(id, state, newSize, 9);
}

TEST_F(DataFileCrashTest, AFailedWriteOrSyncLeavesEveryObjectAtItsOldOrNewRevision) {
  for (const bool checksums : {false, true}) {
    for (const Operation& op : operations) {
      // A dry run counts the writes and syncs of the operation.
      std::map<int, int64_t> at;
      QFile::remove(dataPath());
      buildStart(dataPath(), at, checksums);
      int writes = 0, syncs = 0;
      {
        FaultInjectionEnv env;
        TObjectDataFile file(&env);
        file.setWriteChecksums(checksums);
        file.open(dataPath());
        const int w0 = env.writeCount(), s0 = env.syncCount();
        op.run(file, at);
        file.flush();
        writes = env.writeCount() - w0;
        syncs = env.syncCount() - s0;
        file.close();
      }
      ASSERT_GT(writes, 0);
      ASSERT_EQ(syncs, 1) << op.name;

      struct Fault {
        int k;
        bool sync;
        bool torn;
      };
      std::vector<Fault> faults;
      for (int k = 1; k <= writes; ++k) faults.push_back({k, false, false}), faults.push_back({k, false, true});
      for (int k = 1; k <= syncs; ++k) faults.push_back({k, true, false});
      for (const Fault& fault : faults) {
        SCOPED_TRACE(QStringLiteral("%1, %2 %3%4, checksums %5")
                         .arg(QLatin1String(op.name), fault.sync ? QStringLiteral("sync") : QStringLiteral("write"))
                         .arg(fault.k)
                         .arg(fault.torn ? QStringLiteral(" torn") : QString())
                         .arg(checksums)
                         .toStdString());
        QFile::remove(dataPath());
        at.clear();
        buildStart(dataPath(), at, checksums);
        int newState = 0;
        {
          FaultInjectionEnv env;
          TObjectDataFile file(&env);
          file.setWriteChecksums(checksums);
          file.open(dataPath());
          if (fault.sync) env.failSyncAt(fault.k);
          else env.failWriteAt(fault.k, fault.torn);
          EXPECT_THROW(newState = op.run(file, at), EDataServerError);
          // After a failure the file takes no further change until it is reopened.
          EXPECT_THROW(saveBlock(file, -1, testStream(9, 1, 10, 9)), EDataServerError);
        }
        (void)newState;
        TObjectDataFile reopened;
        reopened.open(dataPath());
        const Scanned scanned = scanFile(dataPath());
        ASSERT_TRUE(scanned.sound) << scanned.damage.toStdString();
        const int newSize = op.object == 1 ? (std::string(op.name) == "move" ? 300 : 100) : 150;
        for (int id = 1; id <= 4; ++id) {
          const auto found = scanned.objects.find(id);
          if (id != op.object) {
            ASSERT_EQ(found != scanned.objects.end(), id != 4) << "object " << id;
            if (id != 4) {
              EXPECT_EQ(found->second.stream, expectedStream(id, 1, 0));
            }
            continue;
          }
          if (found == scanned.objects.end()) {
            EXPECT_TRUE(op.object == 4 || std::string(op.name) == "delete") << "object " << id << " lost";
            continue;
          }
          EXPECT_TRUE(found->second.stream == expectedStream(id, 1, newSize) ||
                      found->second.stream == expectedStream(id, 2, newSize))
              << "object " << id << " torn";
        }
        // The reopened file takes changes again.
        saveBlock(reopened, -1, testStream(20, 1, 10, 1));
        reopened.close();
        EXPECT_TRUE(scanFile(dataPath()).sound);
      }
    }
  }
}

// --- Power cuts -----------------------------------------------------------------------

TEST_F(DataFileCrashTest, AfterAPowerCutEveryAcknowledgedSaveReadsBackWhole) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    QFile::remove(dataPath());
    std::mt19937 random(seed);
    const bool checksums = seed % 2 == 0;
    const double keep = seed % 3 == 0 ? 0.5 : 0.0;
    FaultInjectionEnv env;
    Expectations expect;
    Workload w;
    // Several cuts over the same file.
    for (int round = 0; round < 4; ++round) {
      {
        TObjectDataFile file(&env);
        file.setWriteChecksums(checksums);
        file.open(dataPath());
        w.adopt(scanFile(dataPath()));
        if (random() % 4 == 0) env.failWriteAt(1 + int(random() % 60), /*torn=*/true);
        else env.dieAfter(int(random() % 120));
        bool inBracket = false;
        try {
          for (int step = 0; step < 100000; ++step) {
            const int roll = int(random() % 100);
            if (!inBracket && roll < 8) {
              inBracket = true;
              file.setInUpdate(true);
            } else if (inBracket && roll < 12) {
              inBracket = false;
              file.setInUpdate(false);
              file.flushAll();
              expect.acknowledgeAll();
            } else {
              int id = 0, state = 0;
              randomChange(file, w, random, [&](int i, int s) {
                id = i;
                state = s;
                expect.starting(i, s);
              });
              expect.done(id, state);
              if (!inBracket) expect.acknowledgeAll();
            }
          }
          FAIL() << "the fault never came";
        } catch (const EDataServerError&) {
        }
      }
      env.clearFaults();
      env.powerCut(keep, seed * 7 + round);
      {
        TObjectDataFile reopened(&env);
        reopened.open(dataPath());
      }
      expect.check(scanFile(dataPath()));
      if (HasFailure()) return;
      // What reads back is what the next round starts from.
      Expectations settled;
      const Scanned now = scanFile(dataPath());
      for (const auto& [id, p] : now.objects) {
        settled.starting(id, p.revision);
        settled.done(id, p.revision);
      }
      settled.acknowledgeAll();
      expect = settled;
    }
  }
}

// The open after a crash replays the journal, syncs the data file and starts the
// journal afresh. Were the power to go while it starts afresh, with some of those
// writes kept and others not (disks reorder writes), the old header must never be left
// over records already erased: its data size would cut off everything the replay
// wrote, acknowledged saves included. Found by arvale-soak (powercut, seed 90210, cut
// 513).
TEST_F(DataFileCrashTest, APowerCutWhileTheJournalStartsAfreshLosesNoReplayedSave) {
  const QString journal = path(QStringLiteral("Server/Arvale.jnl"));
  for (int k = 0; k < 16; ++k) {
    for (const double keep : {0.25, 0.5, 0.75}) {
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(QStringLiteral("power cut after %1 operations, keep %2, seed %3").arg(k).arg(keep).arg(seed).toStdString());
        QFile::remove(dataPath());
        QFile::remove(journal);
        // Six acknowledged saves whose data-file writes were lost: only the journal
        // holds them.
        {
          FaultInjectionEnv env;
          TObjectDataFile file(&env);
          file.open(dataPath());
          for (int id = 1; id <= 6; ++id) {
            file.newID();
            saveBlock(file, -1, testStream(id, 1, 100 + 40 * id, id));
          }
          env.powerCut(0.0, seed);
        }
        // The open replays them; the power goes at its k-th file operation.
        {
          FaultInjectionEnv env;
          env.dieAfter(k);
          TObjectDataFile file(&env);
          try {
            file.open(dataPath());
          } catch (const EDataServerError&) {
          }
          env.clearFaults();
          env.powerCut(keep, seed);
        }
        TObjectDataFile reopened;
        reopened.open(dataPath());
        reopened.close();
        const Scanned scanned = scanFile(dataPath());
        ASSERT_TRUE(scanned.sound) << scanned.damage.toStdString();
        for (int id = 1; id <= 6; ++id) {
          const auto found = scanned.objects.find(id);
          ASSERT_NE(found, scanned.objects.end()) << "object " << id << " lost";
          EXPECT_EQ(found->second.stream, testStream(id, 1, 100 + 40 * id, id));
        }
        EXPECT_GE(scanned.highestID, 6);
      }
    }
  }
}

// --- The journal's own bytes ----------------------------------------------------------

TEST_F(DataFileCrashTest, ATornOrStaleJournalRecordEndsTheReplay) {
  const QString journal = path(QStringLiteral("Server/Arvale.jnl"));
  {
    TSaveJournal j(Env::defaultEnv(), journal, 24);
    j.append({5, {{24, "first"}}});
    j.append({6, {{29, "second"}, {40, "third"}}});
    j.sync();
  }
  TSaveJournal::Contents c = TSaveJournal::read(Env::defaultEnv(), journal);
  ASSERT_TRUE(c.present);
  EXPECT_EQ(c.dataSize, 24);
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].highestID, 6);
  ASSERT_EQ(c.records[1].writes.size(), 2u);
  EXPECT_EQ(c.records[1].writes[1].offset, 40);
  EXPECT_EQ(c.records[1].writes[1].bytes, QByteArray("third"));

  // The file runs on past the records in zero bytes, which end the replay too.
  const QByteArray whole = readAll(journal);
  const int firstEnd = TSaveJournal::HeaderSize + int(TSaveJournal::encodeRecord(1, {5, {{24, "first"}}}).size());
  const int recordsEnd = firstEnd + int(TSaveJournal::encodeRecord(1, {6, {{29, "second"}, {40, "third"}}}).size());
  ASSERT_GT(whole.size(), recordsEnd);
  EXPECT_EQ(whole.mid(recordsEnd), QByteArray(whole.size() - recordsEnd, '\0'));
  for (int cut = TSaveJournal::HeaderSize; cut <= recordsEnd; ++cut) {
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(whole.left(cut));
    f.close();
    c = TSaveJournal::read(Env::defaultEnv(), journal);
    EXPECT_EQ(c.records.size(), cut < firstEnd ? 0u : cut < recordsEnd ? 1u : 2u) << cut;
  }
  // One changed byte anywhere in the second record drops it alone.
  for (int at = firstEnd; at < recordsEnd; ++at) {
    QByteArray bad = whole;
    bad[at] = char(bad[at] ^ 1);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bad);
    f.close();
    EXPECT_EQ(TSaveJournal::read(Env::defaultEnv(), journal).records.size(), 1u) << at;
  }
  // After a reset, the old generation's records no longer count.
  {
    TSaveJournal j(Env::defaultEnv(), journal, 24);
    j.append({5, {{24, "first"}}});
    j.sync();
    j.reset(100);
  }
  c = TSaveJournal::read(Env::defaultEnv(), journal);
  EXPECT_EQ(c.dataSize, 100);
  EXPECT_TRUE(c.records.empty());
  // A damaged header: no journal at all.
  QByteArray header = readAll(journal);
  header[3] = 'x';
  QFile f(journal);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(header);
  f.close();
  EXPECT_FALSE(TSaveJournal::read(Env::defaultEnv(), journal).present);
}

// Passes every call to the real file layer and keeps the largest single read: the
// journal reads each part of the file into a buffer of the read's size.
class LargestReadEnv final : public Env {
public:
  size_t largestRead = 0;

  std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) override {
    return std::make_unique<File>(*this, Env::defaultEnv()->openFile(path, flags));
  }
  bool fileExists(const QString& path) override { return Env::defaultEnv()->fileExists(path); }
  void renameFile(const QString& from, const QString& to) override { Env::defaultEnv()->renameFile(from, to); }
  void removeFile(const QString& path) override { Env::defaultEnv()->removeFile(path); }
  void syncFolder(const QString& folder) override { Env::defaultEnv()->syncFolder(folder); }

private:
  class File final : public StoreFile {
  public:
    File(LargestReadEnv& env, std::unique_ptr<StoreFile> base) : StoreFile(base->path()), m_env(env), m_base(std::move(base)) {}
    size_t readAt(int64_t offset, void* buffer, size_t n) override {
      m_env.largestRead = std::max(m_env.largestRead, n);
      return m_base->readAt(offset, buffer, n);
    }
    void writeAt(int64_t offset, const void* data, size_t n) override { m_base->writeAt(offset, data, n); }
    int64_t size() override { return m_base->size(); }
    void truncate(int64_t size) override { m_base->truncate(size); }
    void sync() override { m_base->sync(); }

  private:
    LargestReadEnv& m_env;
    std::unique_ptr<StoreFile> m_base;
  };
};

// A damaged journal is read one record at a time: a long run of bytes that are no
// record, or a record header claiming more bytes than the file holds, takes no memory
// beyond the largest whole record, and the records before it still count.
TEST_F(DataFileCrashTest, ADamagedJournalIsReadInMemoryBoundedByItsLargestRecord) {
  const QString journal = path(QStringLiteral("Server/Arvale.jnl"));
  const TSaveJournal::Record first{5, {{24, QByteArray(1000, 'a')}}};
  const QByteArray good = TSaveJournal::encodeRecord(1, first);
  const int64_t recordsEnd = TSaveJournal::HeaderSize + good.size();
  constexpr int64_t Huge = int64_t(256) << 20;
  const auto claiming = [](uint32_t length) {
    QByteArray r = TSaveJournal::encodeRecord(1, {6, {}});
    Coding::EncodeFixed<uint32_t>(r.data() + TSaveJournal::RecordLengthAt, length);
    return r;
  };
  struct Case {
    const char* what;
    QByteArray after;      // written after the good record
    int64_t fileSize;      // the journal's size, zero bytes up to it (sparse)
  };
  const Case cases[] = {
      {"zero bytes after the record", {}, Huge},
      {"a record longer than the file", claiming(0xFFFFFFF0u), recordsEnd + 64},
      {"a record as long as the rest of a large file, in zero bytes", claiming(uint32_t(Huge)), Huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TSaveJournal j(Env::defaultEnv(), journal, 24);
      j.append(first);
      j.sync();
    }
    {
      QFile f(journal);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.resize(c.fileSize));
      ASSERT_TRUE(f.seek(recordsEnd));
      f.write(c.after);
    }
    LargestReadEnv env;
    const TSaveJournal::Contents contents = TSaveJournal::read(&env, journal);
    EXPECT_TRUE(contents.present);
    EXPECT_EQ(contents.dataSize, 24);
    ASSERT_EQ(contents.records.size(), 1u);
    EXPECT_EQ(contents.records[0].writes[0].bytes, first.writes[0].bytes);
    // Far below the 256 MiB the damage claims.
    EXPECT_LT(env.largestRead, size_t(1) << 20);
  }
}

// A record whose writes reach past the file's limit was never made by a save: the
// replay stops before it, so the file neither grows past the limit nor takes the
// records after it.
TEST_F(DataFileCrashTest, AJournalRecordPastTheFileLimitEndsTheReplay) {
  const QString journal = path(QStringLiteral("Server/Arvale.jnl"));
  {
    QFile f(dataPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(TDataFileHeader::fresh().encode());
  }
  for (const int64_t offset : {MaxDataFileSize - 4, MaxDataFileSize + 1, int64_t(1) << 40}) {
    {
      TSaveJournal j(Env::defaultEnv(), journal, 24);
      j.append({5, {{24, "first"}}});
      j.append({6, {{30, "second"}, {offset, "beyond"}}});
      j.append({7, {{40, "third"}}});
      j.sync();
    }
    TObjectDataFile file;
    file.open(dataPath());
    EXPECT_TRUE(file.recovered());
    EXPECT_EQ(file.size(), 29) << offset;
    EXPECT_EQ(file.highestID(), 5) << offset;
    file.close();
    EXPECT_EQ(readAll(dataPath()).mid(24), QByteArray("first")) << offset;
  }
}

// --- Kills ----------------------------------------------------------------------------

// The child: saves at random, in and out of brackets, and reports every change before
// it starts ("S id state") and every acknowledgement ("K").
[[noreturn]] void saveForever(const QString& dataPath, int fd, uint32_t seed) {
  auto say = [fd](const QByteArray& line) { (void)!write(fd, line.constData(), size_t(line.size())); };
  try {
    std::mt19937 random(seed);
    TObjectDataFile file;
    file.setWriteChecksums(seed % 2 == 0);
    file.open(dataPath);
    Workload w;
    w.adopt(scanFile(dataPath));
    say("R\n");
    bool inBracket = false;
    for (;;) {
      const int roll = int(random() % 100);
      if (!inBracket && roll < 5) {
        inBracket = true;
        file.setInUpdate(true);
      } else if (inBracket && roll < 8) {
        inBracket = false;
        file.setInUpdate(false);
        file.flushAll();
        say("K\n");
      } else {
        randomChange(file, w, random, [&](int id, int state) { say(QByteArray("S ") + QByteArray::number(id) + ' ' + QByteArray::number(state) + '\n'); });
        if (!inBracket) say("K\n");
      }
    }
  } catch (const std::exception& e) {
    say(QByteArray("E ") + e.what() + '\n');
  }
  _exit(1);
}

QString dataTool() { return QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"); }

TEST_F(DataFileCrashTest, AKilledWriterLosesNoAcknowledgedSave) {
  Expectations expect;
  std::mt19937 random(2024);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    QList<QByteArray> report;
    ASSERT_NO_THROW(report = killAfter([&](int fd) { saveForever(dataPath(), fd, uint32_t(round + 1)); },
                                       1000 + random() % 40000));
    if (HasFailure()) return;
    for (const QByteArray& line : report) {
      if (line.startsWith("S ")) {
        const QList<QByteArray> parts = line.split(' ');
        expect.starting(parts[1].toInt(), parts[2].toInt());
        expect.done(parts[1].toInt(), parts[2].toInt());
      } else if (line == "K") {
        expect.acknowledgeAll();
      } else {
        ASSERT_TRUE(line.isEmpty()) << line.toStdString();
      }
    }
    {
      TObjectDataFile reopened;
      reopened.open(dataPath());
    }
    const Scanned scanned = scanFile(dataPath());
    expect.check(scanned);
    {
      QProcess tool;
      tool.start(dataTool(), {QStringLiteral("--verify"), dataPath()});
      ASSERT_TRUE(tool.waitForFinished(60000));
      EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardOutput().toStdString()
                                    << tool.readAllStandardError().toStdString();
    }
    if (HasFailure()) return;
    Expectations settled;
    for (const auto& [id, p] : scanned.objects) {
      settled.starting(id, p.revision);
      settled.done(id, p.revision);
    }
    settled.acknowledgeAll();
    expect = settled;
  }
}

}  // namespace
