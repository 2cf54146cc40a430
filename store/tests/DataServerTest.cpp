// The object repository: saves, loads, deletes, notifications, update brackets, the
// walk over every object, HighestID, the key file beside the data file, and what
// damaged or foreign blocks raise.

#include "store/testsupport/DataFileTestSupport.h"
#include "store/testsupport/TestClasses.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <map>
#include <set>

#include <sys/syscall.h>
#include <unistd.h>

// A stored class that records its hooks.
class TRecordingObject : public TDataObject {
  ARVALE_CLASS(TRecordingObject, TDataObject)
public:
  QString Text;
  static QStringList& Calls() {
    static QStringList calls;
    return calls;
  }
  void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) override {
    Calls() << QStringLiteral("BeforeSave %1 %2").arg(GetID()).arg(server ? "server" : "none");
  }
  void AfterSave(const std::shared_ptr<IKeyedDataServer>&) override {
    Calls() << QStringLiteral("AfterSave %1 rev %2").arg(GetID()).arg(GetRevision());
  }
  void BeforeDelete(const std::shared_ptr<IKeyedDataServer>&) override {
    Calls() << QStringLiteral("BeforeDelete %1").arg(GetID());
  }
  void AfterDelete(const std::shared_ptr<IKeyedDataServer>&) override {
    Calls() << QStringLiteral("AfterDelete %1").arg(GetID());
  }
};

ARVALE_DEFINE_CLASS(TRecordingObject, prop<&TRecordingObject::Text>("Text"))

namespace {

class Recorder : public IServerObserver {
public:
  explicit Recorder(QString name, QStringList& log) : m_name(std::move(name)), m_log(log) {}
  void ObjectSaved(const std::shared_ptr<IDataObject>& object) override {
    m_log << QStringLiteral("%1 saved %2").arg(m_name).arg(object->GetID());
  }
  void ObjectDeleted(int32_t id) override { m_log << QStringLiteral("%1 deleted %2").arg(m_name).arg(id); }

private:
  QString m_name;
  QStringList& m_log;
};

// Keeps the repository's log lines.
class TLoggingServer : public TDataServer {
public:
  QStringList lines;
  ~TLoggingServer() override { Close(); }
  // Where the lines also go, so that those of the close outlive the object.
  static QStringList& All() {
    static QStringList all;
    return all;
  }

protected:
  using TDataServer::TDataServer;
  friend class TDataServer;
  void Log(const QString& text) override {
    lines << text;
    All() << text;
  }
};

class DataServerTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTestClasses();
    static std::once_flag once;
    std::call_once(once, [] { RegisterClass(TRecordingObject::StaticClass()); });
    QDir(home()).mkpath(QStringLiteral("Server"));
    TRecordingObject::Calls().clear();
  }
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  QString keyPath() const { return path(QStringLiteral("Server/Arvale.key")); }
  std::shared_ptr<TDataServer> open(Env* env = nullptr) { return TDataServer::Create(dataPath(), TRekeyProgressEvent{}, env); }

  static std::shared_ptr<TTestRecord> record(const QString& name, int32_t id = 0) {
    auto r = std::make_shared<TTestRecord>();
    r->Name = name;
    r->SetID(id);
    return r;
  }
  static void setSetting(const char* name, bool value) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Settings"), true));
    registry.WriteBool(QLatin1String(name), value);
  }
  void patch(const QString& file, int64_t offset, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(offset);
    f.write(bytes);
  }
};

QString nameOf(const std::shared_ptr<IDataObject>& object) {
  return std::dynamic_pointer_cast<TTestRecord>(object)->Name;
}

TEST_F(DataServerTest, SavingANewObjectGivesItTheNextIDAndReportsAddedThenChanged) {
  QStringList log;
  {
    auto server = open();
    server->SetOnObjectChanged([&](IDataServer*, int32_t id, uint8_t kind) { log << QStringLiteral("event %1 %2").arg(id).arg(kind); });
    server->AddObserver(std::make_shared<Recorder>(QStringLiteral("first"), log));
    server->AddObserver(std::make_shared<Recorder>(QStringLiteral("second"), log));
    auto r = record(QStringLiteral("Smith"));
    server->Save(r, true);
    EXPECT_EQ(r->GetID(), 1);
    EXPECT_EQ(r->GetRevision(), 1);
    // The header holds the new ID as soon as the save returns.
    EXPECT_EQ(datafiletest::readAll(dataPath()).mid(20, 4), QByteArray("\1\0\0\0", 4));
    r->Name = QStringLiteral("Smithson");
    server->Save(r, true);
    EXPECT_EQ(r->GetRevision(), 2);
    EXPECT_EQ(log, (QStringList{"event 1 0", "first saved 1", "second saved 1", "event 1 1", "first saved 1", "second saved 1"}));
    server->Save(record(QStringLiteral("Jones")), true);
  }
  // Everything is there after reopening, and the file is sound.
  auto server = open();
  EXPECT_EQ(nameOf(server->Get(1)), QStringLiteral("Smithson"));
  EXPECT_EQ(server->Get(1)->GetRevision(), 2);
  EXPECT_EQ(nameOf(server->Get(2)), QStringLiteral("Jones"));
  EXPECT_EQ(server->GetHighestID(), 2);
  EXPECT_TRUE(QFile::exists(keyPath()));
}

TEST_F(DataServerTest, HooksRunInOrderAndNotifyOffSilencesOnlyTheEventAndObservers) {
  QStringList log;
  auto server = open();
  server->SetOnObjectChanged([&](IDataServer*, int32_t id, uint8_t kind) { log << QStringLiteral("event %1 %2").arg(id).arg(kind); });
  auto observer = std::make_shared<Recorder>(QStringLiteral("observer"), log);
  EXPECT_EQ(server->AddObserver(observer), 0);
  EXPECT_EQ(server->AddObserver(observer), 0);  // held once
  auto object = std::make_shared<TRecordingObject>();
  object->Text = QStringLiteral("quiet");
  server->Save(object, false);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(TRecordingObject::Calls(), (QStringList{"BeforeSave 1 server", "AfterSave 1 rev 1"}));

  TRecordingObject::Calls().clear();
  server->Delete(99);  // not stored: nothing happens, nobody hears
  EXPECT_TRUE(log.isEmpty());
  server->Delete(1);  // deletion always notifies
  EXPECT_EQ(TRecordingObject::Calls(), (QStringList{"BeforeDelete 1", "AfterDelete 1"}));
  EXPECT_EQ(log, (QStringList{"event 1 2", "observer deleted 1"}));
  EXPECT_EQ(server->Load(1), nullptr);
  try {
    server->Get(1);
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Object 1 does not exist"));
  }
  EXPECT_EQ(datafiletest::readAll(dataPath()).at(24), '\1');  // the block's Free byte

  server->RemoveObserver(observer);
  log.clear();
  server->Save(record(QStringLiteral("x")), true);
  EXPECT_EQ(log, QStringList{"event 2 0"});
}

TEST_F(DataServerTest, ObserversThatRemoveThemselvesDuringANotificationAreSafe) {
  QStringList log;
  auto server = open();
  struct Leaver : IServerObserver {
    TDataServer* server = nullptr;
    std::shared_ptr<IServerObserver> self, other;
    QStringList* log = nullptr;
    void ObjectSaved(const std::shared_ptr<IDataObject>&) override {
      *log << "leaver";
      server->RemoveObserver(other);
      server->RemoveObserver(self);
    }
    void ObjectDeleted(int32_t) override {}
  };
  auto leaver = std::make_shared<Leaver>();
  auto other = std::make_shared<Recorder>(QStringLiteral("other"), log);
  leaver->server = server.get();
  leaver->self = leaver;
  leaver->other = other;
  leaver->log = &log;
  server->AddObserver(leaver);
  server->AddObserver(other);
  server->Save(record(QStringLiteral("a")), true);
  EXPECT_EQ(log, QStringList{"leaver"});
  leaver->self.reset();
}

TEST_F(DataServerTest, GrowingShrinkingAndDeletingPlaceBlocksAsTheFileFormatSays) {
  auto server = open();
  auto r = record(QString(100, 'a'));
  server->Save(r, false);
  const int32_t first = server->GetIDKey()->Find(1, -1, false);
  EXPECT_EQ(first, 24);
  r->Name = QString(300, 'b');  // grown by 200: moves, the old block is free
  server->Save(r, false);
  const int32_t moved = server->GetIDKey()->Find(1, -1, false);
  EXPECT_GT(moved, first);
  EXPECT_EQ(server->GetFreeSpaceKey()->Find(server->GetDataFile().readBlockHeader(first).BlockSize, -1, false), first);
  const int32_t grownSize = server->GetDataFile().readBlockHeader(moved).BlockSize;
  r->Name = QString(200, 'c');  // shrunk by 100 (and a shorter length field): splits
  server->Save(r, false);
  const TBlockHeader h = server->GetDataFile().readBlockHeader(moved);
  EXPECT_EQ(server->GetIDKey()->Find(1, -1, false), moved);
  EXPECT_GE(grownSize - h.BlockSize, 100);
  EXPECT_EQ(server->GetFreeSpaceKey()->Find(grownSize - h.BlockSize, -1, false), moved + h.BlockSize);
  const int64_t size = server->GetDataSize();
  r->Name = QString(150, 'd');  // shrunk by 50: slack
  server->Save(r, false);
  EXPECT_EQ(server->GetDataFile().readBlockHeader(moved).BlockSize, h.BlockSize);
  EXPECT_EQ(server->GetDataSize(), size);
  EXPECT_EQ(nameOf(server->Get(1)), QString(150, 'd'));
  server->Delete(1);
  EXPECT_EQ(server->GetFreeSpaceKey()->Find(h.BlockSize, -1, false), moved);
}

TEST_F(DataServerTest, OneSyncPerSaveAndNoneInsideABracketUntilItsOutermostEnd) {
  FaultInjectionEnv env;
  auto server = open(&env);
  int syncs = env.syncCount();
  server->Save(record(QStringLiteral("one")), false);
  EXPECT_EQ(env.syncCount() - syncs, 1);

  server->BeginUpdate();
  server->BeginUpdate();
  syncs = env.syncCount();
  for (int i = 0; i < 1000; ++i) server->Save(record(QStringLiteral("bulk %1").arg(i)), false);
  server->EndUpdate();
  EXPECT_EQ(env.syncCount(), syncs);
  EXPECT_EQ(server->GetUpdateDepth(), 1);
  server->EndUpdate();
  // One sync of the journal makes the bracket's saves durable; the data file's own
  // writes wait for the next checkpoint (the journal replays them after a crash).
  EXPECT_EQ(env.syncCount() - syncs, 1);
  EXPECT_EQ(env.unsyncedWrites(QString(dataPath()).replace(QStringLiteral(".str"), QStringLiteral(".jnl"))), 0);
  server->EndUpdate();  // one too many: harmless
  EXPECT_EQ(server->GetUpdateDepth(), 0);
  syncs = env.syncCount();
  server->Save(record(QStringLiteral("after")), false);
  EXPECT_EQ(env.syncCount() - syncs, 1);
}

// A save reads the old block of the object it rewrites: a rewrite lying just after that
// block in the file, still waiting for the bracket's sync, is left waiting (the read
// stops at the block), as when a bundle saves a patient whose block follows its
// containers'.
TEST_F(DataServerTest, ReadingAnOldBlockJustBeforeAWaitingRewriteDoesNotSyncEarly) {
  FaultInjectionEnv env;
  std::vector<int32_t> ids;
  {
    auto server = open(&env);
    for (int i = 0; i < 4; ++i) {
      auto r = record(QStringLiteral("old %1").arg(i));
      server->Save(r, false);
      ids.push_back(r->GetID());
    }
  }
  auto server = open(&env);
  server->Save(record(QStringLiteral("old 3"), ids[3]), false);  // the first change makes the journal
  const int syncs = env.syncCount();
  server->BeginUpdate();
  for (int i = 2; i >= 0; --i) server->Save(record(QStringLiteral("new %1").arg(i), ids[size_t(i)]), false);
  EXPECT_EQ(env.syncCount(), syncs);
  server->EndUpdate();
  EXPECT_EQ(env.syncCount() - syncs, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nameOf(server->Get(ids[size_t(i)])), QStringLiteral("new %1").arg(i));
}

// Rewrites inside a bracket (in place, moved, deleted, one saved twice) wait for the
// bracket's one sync: reads inside it see them, a power cut before its end leaves each
// object at its old or new revision, whole, and one after it leaves every new one.
TEST_F(DataServerTest, ABracketOfRewritesIsOneSyncAndAPowerCutKeepsItWholeOrAcknowledged) {
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended);
    for (const char* ext : {".str", ".key", ".jnl"}) QFile::remove(path(QStringLiteral("Server/Arvale")) + ext);
    FaultInjectionEnv env;
    std::vector<int32_t> ids;
    {
      auto server = open(&env);
      for (int i = 0; i < 6; ++i) {
        auto r = record(QStringLiteral("old %1").arg(i));
        server->Save(r, false);
        ids.push_back(r->GetID());
      }
      const int syncs = env.syncCount();
      server->BeginUpdate();
      for (int i = 0; i < 5; ++i) {
        // Shorter names fit in place; longer ones move the record.
        auto r = record(i % 2 ? QStringLiteral("new %1").arg(i) : QString(300, QChar(u'a' + i)), ids[size_t(i)]);
        server->Save(r, false);
      }
      server->Save(record(QStringLiteral("twice"), ids[0]), false);
      server->Delete(ids[5]);
      server->Save(record(QString(200, QChar(u'z'))), false);  // may reuse freed space
      EXPECT_EQ(nameOf(server->Get(ids[0])), QStringLiteral("twice"));
      EXPECT_EQ(nameOf(server->Get(ids[3])), QStringLiteral("new 3"));
      if (ended) {
        server->EndUpdate();
        EXPECT_LE(env.syncCount() - syncs, 2);  // the bracket's end, and a read of a waiting rewrite
      }
      env.powerCut();
    }
    auto server = open();
    for (int i = 0; i < 5; ++i) {
      const QString name = nameOf(server->Get(ids[size_t(i)]));
      const QString newName = i == 0 ? QStringLiteral("twice")
                              : i % 2 ? QStringLiteral("new %1").arg(i)
                                      : QString(300, QChar(u'a' + i));
      if (ended) {
        EXPECT_EQ(name, newName) << i;
      } else {
        EXPECT_TRUE(name == newName || name == QStringLiteral("old %1").arg(i) ||
                    (i == 0 && name == QString(300, QChar(u'a'))))
            << i << " " << name.toStdString();
      }
    }
    if (ended) {
      EXPECT_EQ(server->Load(ids[5]), nullptr);
    }
    server.reset();
  }
}

TEST_F(DataServerTest, AFailedBracketEndStillEndsTheBracketAndReleasesTheLock) {
  FaultInjectionEnv env;
  auto server = open(&env);
  server->Save(record(QStringLiteral("first")), false);  // the journal is durable from here
  server->BeginUpdate();
  server->Save(record(QStringLiteral("a")), false);
  env.failSyncAt(1);
  EXPECT_THROW(server->EndUpdate(), EDataServerError);
  EXPECT_EQ(server->GetUpdateDepth(), 0);
  // Another thread can take the lock (and the file refuses changes until reopened).
  auto other = std::async(std::launch::async, [&] { return server->Load(1) != nullptr; });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_THROW(server->Save(record(QStringLiteral("b")), false), EDataServerError);
  server.reset();
  env.clearFaults();
  // The bracket never ended, so its save was never acknowledged: it reads back
  // whole or not at all, and the file takes changes again.
  auto reopened = open();
  if (auto a = reopened->Load(2)) {
    EXPECT_EQ(nameOf(a), QStringLiteral("a"));
  }
  auto again = record(QStringLiteral("again"));
  reopened->Save(again, false);
  EXPECT_EQ(nameOf(reopened->Get(again->GetID())), QStringLiteral("again"));
}

TEST_F(DataServerTest, HighestIDNeverGoesDownAndFixedIDsNeverRaiseIt) {
  {
    auto server = open();
    server->Save(record(QStringLiteral("a")), false);
    server->Save(record(QStringLiteral("explicit"), 40), false);  // above HighestID: raises it
    EXPECT_EQ(server->GetHighestID(), 40);
    server->Save(record(QStringLiteral("lower"), 7), false);
    EXPECT_EQ(server->GetHighestID(), 40);
    server->Save(std::make_shared<TTestSingleton>(), false);
    EXPECT_EQ(server->GetHighestID(), 40);
    EXPECT_EQ(server->Get(TTestSingleton::FixedID)->GetID(), TTestSingleton::FixedID);
    auto next = record(QStringLiteral("next"));
    server->Save(next, false);
    EXPECT_EQ(next->GetID(), 41);
    EXPECT_EQ(server->NewID(), 42);
    EXPECT_EQ(datafiletest::readAll(dataPath()).mid(20, 4), QByteArray("\x2A\0\0\0", 4));
    server->SetHighestID(100);  // written at once
    EXPECT_EQ(datafiletest::readAll(dataPath()).mid(20, 4), QByteArray("\x64\0\0\0", 4));
    // Never lowered: not to the highest stored ID (41), nor below it. IDs 42 to 100
    // may have been handed out.
    for (int32_t lower : {99, 41, 30}) {
      server->SetHighestID(lower);
      EXPECT_EQ(server->GetHighestID(), 100) << lower;
    }
    EXPECT_EQ(datafiletest::readAll(dataPath()).mid(20, 4), QByteArray("\x64\0\0\0", 4));
    EXPECT_EQ(server->NewID(), 101);
  }
  // Opening raises it to the highest ordinary ID in the ID key (here the header is
  // set back by hand, as an old or damaged file might have it).
  patch(dataPath(), 20, QByteArray("\x03\0\0\0", 4));
  auto server = open();
  EXPECT_EQ(server->GetHighestID(), 41);
  EXPECT_EQ(datafiletest::readAll(dataPath()).mid(20, 4), QByteArray("\x29\0\0\0", 4));
}

TEST_F(DataServerTest, ForEachObjectWalksEveryObjectAndSkipsOnlyWhatItIsToldTo) {
  setSetting("WriteChecksums", true);
  int64_t damaged = 0;
  {
    auto server = open();
    EXPECT_TRUE(server->GetWriteChecksums());
    for (const char* name : {"a", "b", "c"}) server->Save(record(QLatin1String(name)), false);
    damaged = server->GetIDKey()->Find(2, -1, false);
    EXPECT_EQ(server->GetDataFile().readBlockHeader(damaged).Format, 17);
    server->Delete(1);
  }
  auto walk = [](TDataServer& server, bool ignore) {
    QStringList seen;
    server.ForEachObject(ignore, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& o,
                                     int64_t position, const TBlockHeader& h) {
      seen << QStringLiteral("%1@%2:%3").arg(nameOf(o)).arg(position).arg(h.Format);
    });
    return seen;
  };
  {
    auto server = open();
    const QStringList all = walk(*server, false);
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].startsWith("b@")) << all[0].toStdString();
    // An error of the callback ends the walk when errors are not ignored...
    int calls = 0;
    EXPECT_THROW(server->ForEachObject(false, [&](auto&&...) {
      ++calls;
      throw EArvaleError(QStringLiteral("stop"));
    }),
                 EArvaleError);
    EXPECT_EQ(calls, 1);
    // ...and is passed over when they are.
    calls = 0;
    server->ForEachObject(true, [&](auto&&...) {
      ++calls;
      throw EArvaleError(QStringLiteral("stop"));
    });
    EXPECT_EQ(calls, 2);
  }
  patch(dataPath(), damaged + TBlockHeader::Size + 10, "Q");
  auto server = open();
  const QStringList seen = walk(*server, true);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith("c@"));
  try {
    walk(*server, false);
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_TRUE(e.message().startsWith("Object checksum error (")) << e.message().toStdString();
  }
  // A silent abort ends the walk whatever the flag.
  int calls = 0;
  // (and so does a block header that breaks the chain: there is no next block)
  {
    server.reset();
    const QByteArray original = datafiletest::readAll(dataPath()).mid(24 + 3, 4);
    patch(dataPath(), 24 + 3, QByteArray("\x03\0\0\0", 4));
    auto broken = open();
    try {
      walk(*broken, true);
      ADD_FAILURE();
    } catch (const EDataServerError& e) {
      EXPECT_TRUE(e.message().contains(QLatin1String("invalid size (3"))) << e.message().toStdString();
    }
    broken.reset();
    patch(dataPath(), 24 + 3, original);
  }
  server = open();
  EXPECT_THROW(server->ForEachObject(true, [&](auto&&...) {
    ++calls;
    Abort();
  }),
               EAbort);
  EXPECT_EQ(calls, 1);
}

// Loading many objects in the order of their blocks: each ID handed over once, one
// with no object first, one that cannot be read with Load's error, the others as Load
// reads them, whatever order the IDs came in and wherever a rewrite moved a block;
// blocks close together come from one read of the file, not one each.
TEST_F(DataServerTest, LoadInFileOrderHandsOverEveryObjectReadingNeighboursTogether) {
  const auto named = [](int i, int size) { return QStringLiteral("%1 ").arg(i) + QString(size, u'x'); };
  std::vector<int32_t> ids;
  int64_t damaged = 0;
  {
    auto server = open();
    for (int i = 1; i <= 40; ++i) server->Save(record(named(i, 5000), i), false);
    // Grown, these move to the end of the file: the file's order is no longer the IDs'.
    for (int i : {5, 10, 15}) server->Save(record(named(i, 6000), i), false);
    damaged = server->GetIDKey()->Find(20, -1, false);
  }
  const qsizetype classAt = datafiletest::readAll(dataPath()).indexOf("TTestRecord", damaged);
  ASSERT_GT(classAt, 0);
  patch(dataPath(), classAt, "TTestRecorX");
  for (int32_t id = 40; id >= 1; --id) ids.push_back(id);
  ids.insert(ids.begin() + 7, 999);  // never stored

  FaultInjectionEnv env;
  auto server = open(&env);
  const int readsBefore = env.readCount(dataPath());
  std::vector<int32_t> handed;
  std::vector<int64_t> positions;
  server->LoadInFileOrder(ids, [&](int32_t id, const std::shared_ptr<IDataObject>& object,
                                  const std::exception* error) {
    handed.push_back(id);
    if (id == 999) {
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(error, nullptr);
      return;
    }
    positions.push_back(server->GetIDKey()->Find(id, -1, false));
    if (id == 20) {
      EXPECT_EQ(object, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(QString::fromUtf8(error->what()).contains(QLatin1String("Class TTestRecorX not found")))
          << error->what();
      return;
    }
    EXPECT_EQ(error, nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetID(), id);
    EXPECT_EQ(nameOf(object), named(id, id % 5 == 0 && id <= 15 ? 6000 : 5000));
  });
  const int reads = env.readCount(dataPath()) - readsBefore;
  ASSERT_EQ(handed.size(), ids.size());
  EXPECT_EQ(handed.front(), 999);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::set<int32_t>(handed.begin(), handed.end()).size(), ids.size());
  // 40 blocks of 5 KB and more (Load reads at least a page each) lie within a read's
  // reach of each other.
  EXPECT_LE(reads, 2);
}

// Inside a bracket, a rewrite waiting for the bracket's sync among the blocks read is
// not read ahead with them, which would make the bracket's records durable early.
TEST_F(DataServerTest, LoadInFileOrderLeavesAWaitingRewriteWaiting) {
  FaultInjectionEnv env;
  std::vector<int32_t> ids;
  {
    auto server = open(&env);
    for (int i = 1; i <= 10; ++i) server->Save(record(QStringLiteral("old %1").arg(i), i), false);
  }
  auto server = open(&env);
  server->Save(record(QStringLiteral("old 1"), 1), false);  // the first change makes the journal
  const int syncs = env.syncCount();
  server->BeginUpdate();
  server->Save(record(QStringLiteral("new 5"), 5), false);
  for (int32_t id = 1; id <= 10; ++id)
    if (id != 5) ids.push_back(id);
  QStringList names;
  server->LoadInFileOrder(ids, [&](int32_t, const std::shared_ptr<IDataObject>& object, const std::exception*) {
    names << nameOf(object);
  });
  EXPECT_EQ(env.syncCount(), syncs);
  server->EndUpdate();
  EXPECT_EQ(env.syncCount() - syncs, 1);
  EXPECT_EQ(names.size(), 9);
  EXPECT_EQ(nameOf(server->Get(5)), QStringLiteral("new 5"));
}

TEST_F(DataServerTest, BlocksThatDoNotHoldTheirObjectRaiseAClearError) {
  int64_t position = 0;
  {
    auto server = open();
    server->Save(record(QStringLiteral("victim"), 5), false);
    server->Save(record(QStringLiteral("other"), 6), false);
    position = server->GetIDKey()->Find(5, -1, false);
  }
  const QByteArray good = datafiletest::readAll(dataPath());
  const qsizetype idAt = good.indexOf(QByteArray("\x02" "ID\x02\x05", 5), position);
  ASSERT_GT(idAt, 0);
  const qsizetype classAt = good.indexOf("TTestRecord", position);
  struct Case {
    const char* what;
    qsizetype at;
    QByteArray bytes;
    const char* message;
  };
  const Case cases[] = {
      {"another object's ID", idAt + 4, "\x06", "Request to load object 5 resulted in object 6"},
      {"a class that is not registered", classAt, "TTestRecorX", "Class TTestRecorX not found"},
      {"a stream that does not parse", classAt - 5, "XXXX", "cannot be read"},
      {"a stream cut short", classAt + 11, QByteArray(1, char(0x7F)), "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile f(dataPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(good);
    f.close();
    patch(dataPath(), c.at, c.bytes);
    auto server = open();
    try {
      server->Load(5);
      ADD_FAILURE();
    } catch (const EDataServerError& e) {
      EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
    }
    EXPECT_EQ(nameOf(server->Get(6)), QStringLiteral("other"));
  }
}

TEST_F(DataServerTest, MessagesOfTheKeyedInterface) {
  auto server = open();
  try {
    server->GetServerKey(QStringLiteral("Surname"));
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Server key Surname does not exist"));
  }
  try {
    server->LookupUpdater(nullptr, nullptr);
    ADD_FAILURE();
  } catch (const EDataServerError&) {
    ADD_FAILURE() << "a general error is expected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Both objects are NIL in LookupUpdater"));
  }
  // A server key by any case; its IDs in key order.
  auto key = std::make_shared<TIntegerKey>(server->GetBTree(), server->GetKeyBindings(), QStringLiteral("Ages"));
  server->AddPropertyKey(key);
  key->Insert(30, 7);
  key->Insert(10, 9);
  EXPECT_EQ(server->GetServerKey(QStringLiteral("AGES")), key);
  EXPECT_EQ(server->ListKeyIDs(QStringLiteral("ages")), (std::vector<int32_t>{9, 7}));
  server->RemoveServerKey(key);
  EXPECT_THROW(server->GetServerKey(QStringLiteral("Ages")), EDataServerError);
}

TEST_F(DataServerTest, PropertyKeysAnswerFindsListsAndRawRows) {
  // A key over the records' names, kept by an updater of the class.
  struct NameUpdater : TNullUpdater {
    std::shared_ptr<IPropertyKey> key;
    void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& o,
                    const std::shared_ptr<IDataObject>& n) override {
      if (!o) key->InsertObject(*n->GetObject(), n->GetID());
      else if (!n) key->DeleteObject(*o->GetObject(), o->GetID());
      else key->UpdateObject(*o->GetObject(), *n->GetObject(), o->GetID());
    }
  };
  auto server = open();
  auto key = std::make_shared<TPropertyKey>(server->GetBTree(), server->GetKeyBindings(), QStringLiteral("Names"),
                                            TTestRecord::StaticClass(), QStringLiteral("Name"));
  server->AddPropertyKey(key);
  auto updater = std::make_shared<NameUpdater>();
  updater->key = key;
  server->RegisterUpdater(updater, TTestRecord::StaticClass());
  std::map<QString, int32_t> id;
  for (const char* name : {"Smith", "Jones", "Smithson", "Adams"}) {
    auto r = record(QLatin1String(name));
    server->Save(r, false);
    id[QLatin1String(name)] = r->GetID();
  }

  EXPECT_EQ(nameOf(server->FindByKey(QStringLiteral("names"), {"Jones"}, false, -1)), QStringLiteral("Jones"));
  EXPECT_EQ(server->FindByKey(QStringLiteral("Names"), {"Jonas"}, false, -1), nullptr);
  EXPECT_EQ(nameOf(server->FindByKey(QStringLiteral("Names"), {"Jonas"}, true, -1)), QStringLiteral("Jones"));
  EXPECT_EQ(server->ListByKeyValues(QStringLiteral("Names"), {"Smith"}, -1), std::vector<int32_t>{id["Smith"]});
  EXPECT_EQ(server->ListByKeyRange(QStringLiteral("Names"), {"Adams"}, {"Smith"}, -1, 0),
            (std::vector<int32_t>{id["Adams"], id["Jones"], id["Smith"]}));
  auto rows = server->QueryRawKeyData(QStringLiteral("Names"), {"A"}, {"Z"}, -1, 0);
  ASSERT_EQ(rows->GetCount(), 4);
  rows->SetPosition(3);
  EXPECT_EQ(rows->GetObjectID(), id["Smithson"]);

  // A name that is not a property key, a key that is only a server key, a removed key.
  auto ages = std::make_shared<TIntegerKey>(server->GetBTree(), server->GetKeyBindings(), QStringLiteral("Ages"));
  server->AddPropertyKey(ages);
  server->RemoveServerKey(key);
  for (const char* name : {"Nope", "Ages", "Names"}) {
    SCOPED_TRACE(name);
    try {
      server->QueryRawKeyData(QLatin1String(name), {}, {}, -1, 0);
      ADD_FAILURE();
    } catch (const EDataServerError&) {
      ADD_FAILURE() << "a general error is expected";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Property key %1 does not exist").arg(QLatin1String(name)));
    }
    EXPECT_THROW(server->FindByKey(QLatin1String(name), {"x"}, false, -1), Exception);
    EXPECT_THROW(server->ListByKeyRange(QLatin1String(name), {"x"}, {"y"}, -1, 0), Exception);
  }
}

TEST_F(DataServerTest, AKeyFailureAfterTheBlockIsWrittenRaisesAndTheKeysAreRebuilt) {
  struct Failing : TNullUpdater {
    void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>&,
                    const std::shared_ptr<IDataObject>&) override {
      throw EBTreeError(QStringLiteral("index trouble"));
    }
  };
  {
    auto server = open();
    server->Save(record(QStringLiteral("before")), false);
    server->RegisterUpdater(std::make_shared<Failing>(), TTestRecord::StaticClass());
    auto r = record(QStringLiteral("written"));
    EXPECT_THROW(server->Save(r, false), EBTreeError);
    EXPECT_EQ(nameOf(server->Get(r->GetID())), QStringLiteral("written"));  // the block stays written
  }
  TLoggingServer::All().clear();
  auto server = TDataServer::Create<TLoggingServer>(dataPath(), TRekeyProgressEvent{});
  EXPECT_TRUE(server->lines.contains(QStringLiteral("Key file dirty - rekeying")));
  EXPECT_EQ(nameOf(server->Get(2)), QStringLiteral("written"));
}

TEST_F(DataServerTest, UpdatersAreFoundByExactClass) {
  struct Counting : TNullUpdater {
    QStringList* log;
    explicit Counting(QStringList* l) : log(l) {}
    void UpdateKeys(const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& o,
                    const std::shared_ptr<IDataObject>& n) override {
      *log << QStringLiteral("%1->%2").arg(o ? o->GetRevision() : 0).arg(n ? n->GetRevision() : 0);
    }
  };
  QStringList log;
  auto server = open();
  server->RegisterUpdater(std::make_shared<Counting>(&log), TTestRecord::StaticClass());
  auto r = record(QStringLiteral("a"));
  server->Save(r, false);
  server->Save(r, false);
  server->Save(std::make_shared<TRecordingObject>(), false);  // another class: the null updater
  server->Delete(r->GetID());
  EXPECT_EQ(log, (QStringList{"0->1", "1->2", "2->0"}));
  server->ResetUpdaters();
  server->Save(record(QStringLiteral("b")), false);
  EXPECT_EQ(log.size(), 3);
}

TEST_F(DataServerTest, ADirtyKeyFileIsRebuiltFromTheDataFile) {
  const QString copy = path(QStringLiteral("Crash/Arvale.str"));
  QDir(home()).mkpath(QStringLiteral("Crash"));
  {
    auto server = open();
    for (int i = 0; i < 50; ++i) server->Save(record(QStringLiteral("n%1").arg(i)), false);
    auto r = record(QString(400, 'x'));
    server->Save(r, false);
    r->Name = QStringLiteral("short");  // splits
    server->Save(r, false);
    server->Delete(3);
    // The files as a crash would leave them: the key file dirty, the journal beside.
    for (const char* ext : {".str", ".key", ".jnl"})
      QFile::copy(path(QStringLiteral("Server/Arvale")) + ext, path(QStringLiteral("Crash/Arvale")) + ext);
  }
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto server = TDataServer::Create<TLoggingServer>(copy, [&](TDataServer*, int64_t position, int64_t maximum) {
    progress.emplace_back(position, maximum);
  });
  EXPECT_TRUE(server->lines.contains(QStringLiteral("Opening DataServer")));
  EXPECT_TRUE(server->lines.contains(QStringLiteral("Opened DataServer")));
  EXPECT_EQ(server->Load(3), nullptr);
  EXPECT_EQ(nameOf(server->Get(51)), QStringLiteral("short"));
  for (int id : {1, 2, 4, 50}) EXPECT_EQ(nameOf(server->Get(id)), QStringLiteral("n%1").arg(id - 1));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, progress.back().second);
  EXPECT_EQ(server->GetHighestID(), 51);

  // Without a progress event, the progress window shows while the keys are rebuilt.
  server.reset();
  QFile::remove(path(QStringLiteral("Crash/Arvale.key")));
  testsupport::ScopedUserInteraction ui;
  auto silent = TDataServer::Create<TLoggingServer>(copy);
  EXPECT_FALSE(silent->lines.contains(QStringLiteral("Key file dirty - rekeying")));  // a new key file
  ASSERT_EQ(ui.fake->progressWindows.size(), 1u);
  EXPECT_EQ(ui.fake->progressWindows[0]->caption, QStringLiteral("Reindexing Object Repository"));
  EXPECT_TRUE(ui.fake->progressWindows[0]->closed);
  EXPECT_EQ(nameOf(silent->Get(51)), QStringLiteral("short"));
}

TEST_F(DataServerTest, AKeyFileLeftDirtyIsLoggedAndRebuilt) {
  QDir(home()).mkpath(QStringLiteral("Crash"));
  {
    auto server = open();
    server->Save(record(QStringLiteral("kept")), false);
    for (const char* ext : {".str", ".key"})
      QFile::copy(path(QStringLiteral("Server/Arvale")) + ext, path(QStringLiteral("Crash/Arvale")) + ext);
  }
  TLoggingServer::All().clear();
  auto server = TDataServer::Create<TLoggingServer>(path(QStringLiteral("Crash/Arvale.str")), TRekeyProgressEvent{});
  EXPECT_EQ(nameOf(server->Get(1)), QStringLiteral("kept"));
  server.reset();
  EXPECT_EQ(TLoggingServer::All(), (QStringList{"Opening DataServer", "Key file dirty - rekeying", "Opened DataServer",
                                                "Closing DataServer", "Closed DataServer"}));
}

TEST_F(DataServerTest, CopyToGivesAFileThatOpensWithEveryObject) {
  auto server = open();
  for (int i = 0; i < 20; ++i) server->Save(record(QStringLiteral("n%1").arg(i)), false);
  server->BeginUpdate();
  server->Save(record(QStringLiteral("in bracket")), false);
  const QString target = path(QStringLiteral("Backups/2024/Arvale.str"));
  server->CopyTo(target);
  server->EndUpdate();
  EXPECT_EQ(server->GetFileName(), dataPath());
  auto copy = TDataServer::Create(target);
  EXPECT_EQ(copy->GetHighestID(), 21);
  EXPECT_EQ(nameOf(copy->Get(21)), QStringLiteral("in bracket"));
  EXPECT_EQ(nameOf(copy->Get(5)), QStringLiteral("n4"));
}

TEST_F(DataServerTest, ASecondRepositoryOnTheSameFileGetsTheLockConflict) {
  auto server = open();
  testsupport::ScopedUserInteraction ui;
  EXPECT_THROW(open(), EAbort);
  ASSERT_EQ(ui.fake->messages.size(), 1u);
  EXPECT_EQ(ui.fake->messages[0].caption, QStringLiteral("Data Server"));
  server->Save(record(QStringLiteral("still fine")), false);
}

}  // namespace

namespace {

// How long a test waits for a thread that should get somewhere: the deadline of a
// hang, far beyond the machine's speed (a wait that is met ends at once).
constexpr std::chrono::seconds HangBound{120};

// The file layer, with the next sync of the journal held until the test lets it go.
class HeldJournalSyncEnv : public Env {
public:
  void holdNextJournalSync() {
    std::lock_guard guard(m_lock);
    m_hold = true;
  }
  // Waits until a sync is held; false when only a hang would keep it waiting.
  bool waitUntilHeld() {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, HangBound, [&] { return m_held; });
  }
  void release() {
    std::lock_guard guard(m_lock);
    m_hold = m_held = false;
    m_changed.notify_all();
  }

  std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) override {
    return std::make_unique<File>(*this, Env::defaultEnv()->openFile(path, flags));
  }
  bool fileExists(const QString& path) override { return Env::defaultEnv()->fileExists(path); }
  void renameFile(const QString& from, const QString& to) override { Env::defaultEnv()->renameFile(from, to); }
  void removeFile(const QString& path) override { Env::defaultEnv()->removeFile(path); }
  void syncFolder(const QString& folder) override { Env::defaultEnv()->syncFolder(folder); }

private:
  class File : public StoreFile {
  public:
    File(HeldJournalSyncEnv& env, std::unique_ptr<StoreFile> base)
        : StoreFile(base->path()), m_env(env), m_base(std::move(base)) {}
    size_t readAt(int64_t offset, void* buffer, size_t n) override { return m_base->readAt(offset, buffer, n); }
    void writeAt(int64_t offset, const void* data, size_t n) override { m_base->writeAt(offset, data, n); }
    int64_t size() override { return m_base->size(); }
    void truncate(int64_t size) override { m_base->truncate(size); }
    void sync() override {
      if (path().endsWith(QStringLiteral(".jnl"))) {
        std::unique_lock guard(m_env.m_lock);
        if (m_env.m_hold) {
          m_env.m_held = true;
          m_env.m_changed.notify_all();
          m_env.m_changed.wait(guard, [&] { return !m_env.m_hold; });
        }
      }
      m_base->sync();
    }

  private:
    HeldJournalSyncEnv& m_env;
    std::unique_ptr<StoreFile> m_base;
  };

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_hold = false;
  bool m_held = false;
};

// Lets a held sync go when it ends, on every way out of a test (a failed assertion
// too), so that no thread of the test is left waiting for ever.
class LetGo {
public:
  explicit LetGo(HeldJournalSyncEnv& env) : m_env(env) {}
  ~LetGo() { m_env.release(); }

private:
  HeldJournalSyncEnv& m_env;
};

// Whether the thread of this process sleeps on a lock (a futex wait): what the kernel
// says it is doing.
bool SleepsOnALock(pid_t thread) {
  QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
  return file.open(QIODevice::ReadOnly) && file.readAll().startsWith(QByteArray::number(SYS_futex) + ' ');
}

}  // namespace

// With reads let in during a sync, a reader that comes while a save waits for its
// sync is answered at once, from what was acknowledged before that save: neither the
// rewrite nor the new object in flight is seen until the save is durable. Without it,
// the reader waits for the save.
TEST_F(DataServerTest, AReaderComesInDuringASavesSyncAndSeesOnlyWhatWasAcknowledged) {
  using namespace std::chrono_literals;
  for (const bool readsDuringSync : {true, false}) {
    SCOPED_TRACE(readsDuringSync ? "reads during the sync" : "reads wait");
    QDir(path(QStringLiteral("Server"))).removeRecursively();
    QDir(home()).mkpath(QStringLiteral("Server"));
    HeldJournalSyncEnv env;
    auto server = open(&env);
    server->SetReadsDuringSync(readsDuringSync);
    auto first = record(QStringLiteral("first"));
    server->Save(first, false);
    const int32_t id = first->GetID();
    for (const bool rewrite : {true, false}) {
      auto changed = rewrite ? server->Load(id) : std::static_pointer_cast<IDataObject>(record(QStringLiteral("new")));
      if (rewrite) std::dynamic_pointer_cast<TTestRecord>(changed)->Name = QStringLiteral("second");
      env.holdNextJournalSync();
      std::future<void> saving;
      std::future<std::pair<std::shared_ptr<IDataObject>, std::shared_ptr<IDataObject>>> read;
      const LetGo letGo(env);  // before the futures wait for their threads
      saving = std::async(std::launch::async, [&] { server->Save(changed, false); });
      ASSERT_TRUE(env.waitUntilHeld());
      std::atomic<pid_t> reader{0};
      read = std::async(std::launch::async, [&] {
        reader = ::gettid();
        return std::make_pair(server->Load(id), server->Load(id + 1));
      });
      if (readsDuringSync) {
        ASSERT_EQ(read.wait_for(HangBound), std::future_status::ready);
        const auto [old, unsaved] = read.get();
        EXPECT_EQ(nameOf(old), rewrite ? QStringLiteral("first") : QStringLiteral("second"));
        EXPECT_EQ(unsaved, nullptr);
        env.release();
        saving.get();
      } else {
        // The reader gets as far as the server's lock and sleeps there while the
        // save holds it.
        const auto deadline = std::chrono::steady_clock::now() + HangBound;
        while (!(reader != 0 && SleepsOnALock(reader)) && read.wait_for(1ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_NE(read.wait_for(0s), std::future_status::ready) << "the reader did not wait for the save";
        env.release();
        saving.get();
        const auto [now, added] = read.get();
        EXPECT_EQ(nameOf(now), QStringLiteral("second"));
        EXPECT_EQ(added != nullptr, !rewrite);
      }
      EXPECT_EQ(nameOf(server->Load(changed->GetID())), rewrite ? QStringLiteral("second") : QStringLiteral("new"));
    }
    server.reset();
  }
}
