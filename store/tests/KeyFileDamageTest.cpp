// The clean flag, failures and power cuts at close, and key files whose bytes have
// been damaged: a key file either opens or raises EBTreeError, and afterwards every
// operation succeeds or raises within a bounded number of steps.

#include "store/testsupport/DataFileTestSupport.h"
#include "store/testsupport/KeyFileHarness.h"

#include "platform/FaultInjectionEnv.h"

#include <QFileInfo>
#include <functional>
#include <random>
#include <set>
#include <unistd.h>

using namespace keytest;

namespace {

class KeyFileDamageTest : public ::testing::Test {
protected:
  QString path() const { return m_dir.filePath("Arvale.key"); }
  QTemporaryDir m_dir;
};

// Fills a key file with the entries (v, v) of two keys, deletes some so that the
// free chain is not empty, and leaves it closed cleanly.
std::set<int32_t> buildFile(Env* env, const QString& path, int count = 3000) {
  OpenKeyFile f(env, path);
  auto key = f.integerKey("ID");
  auto code = f.bytesKey("Code", 120);
  std::set<int32_t> model;
  for (int32_t v = 0; v < count; ++v) {
    key->Insert(v * 7 % count, v * 7 % count);
    uint8_t bytes[120] = {};
    keyfile::putI32(bytes, v);
    f.tree->Insert(*code, bytes, v);
    model.insert(v);
  }
  for (int32_t v = 0; v < count; v += 3) {
    uint8_t bytes[120] = {};
    keyfile::putI32(bytes, v);
    f.tree->Delete(*code, bytes, v);
  }
  f.close();
  return model;
}

std::vector<int32_t> walk(TIntegerKey& key) {
  std::vector<int32_t> out;
  for (int32_t r = key.First(); r != -1; r = key.Next()) out.push_back(r);
  return out;
}

TEST_F(KeyFileDamageTest, CleanFlagIsSetOnlyByClose) {
  const auto flag = [&] { return readAll(path()).at(24); };
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_EQ(flag(), 0) << "a new file";
    f.integerKey("ID")->Insert(1, 1);
    f.close();
    EXPECT_EQ(flag(), 1) << "after close";
  }
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_TRUE(f.stream->GetClean());
    EXPECT_EQ(flag(), 0) << "while open";
    f.stream->Close();  // the flag in memory is still 1: closed clean again
    EXPECT_EQ(flag(), 1);
  }
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    f.stream->SetClean(false);  // e.g. a rebuild that did not finish
    f.close();
    EXPECT_EQ(flag(), 1) << "the harness's close says clean";
  }
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    f.stream->SetClean(false);
    f.stream->Close();
    EXPECT_EQ(flag(), 0) << "an owner that never said clean leaves it dirty";
  }
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_FALSE(f.stream->GetClean());
    EXPECT_EQ(f.bindings->GetCount(), 0) << "a dirty file is discarded";
  }
  // Only the byte 1 says clean.
  buildFile(Env::defaultEnv(), path());
  const QByteArray clean = readAll(path());
  for (char flag : {'\x02', '\xFF'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(flag)));
    QByteArray bytes = clean;
    bytes[24] = flag;
    writeAll(path(), bytes);
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_FALSE(f.stream->GetClean());
    EXPECT_EQ(f.bindings->GetCount(), 0);
  }
}

TEST_F(KeyFileDamageTest, FailureAtCloseLeavesTheFileDirty) {
  struct Case {
    const char* name;
    std::function<void(FaultInjectionEnv&)> fault;
  } cases[] = {
      {"the page sync fails", [](FaultInjectionEnv& env) { env.failSyncAt(1); }},
      {"a page write fails", [](FaultInjectionEnv& env) { env.failWriteAt(2); }},
      {"a page write is torn", [](FaultInjectionEnv& env) { env.failWriteAt(3, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path());
    FaultInjectionEnv env;
    buildFile(&env, path());
    {
      OpenKeyFile f(&env, path());
      auto key = f.integerKey("ID");
      for (int32_t v = 5000; v < 6000; ++v) key->Insert(v, v);
      c.fault(env);
      EXPECT_THROW(f.close(), EFileError);
      EXPECT_EQ(readAll(path()).at(24), 0);
      EXPECT_THROW(key->Insert(7000, 7000), EBTreeError) << "a key file that failed a write is not used further";
    }
    OpenKeyFile f(&env, path());
    EXPECT_FALSE(f.stream->GetClean()) << "the next open discards it";
    EXPECT_EQ(f.bindings->GetCount(), 0);
  }
}

TEST_F(KeyFileDamageTest, PowerCutDuringCloseGivesACleanConsistentFileOrNone) {
  struct Session {
    const char* name;
    // Changes the open file and the model alike.
    std::function<void(TIntegerKey&, std::set<int32_t>&)> work;
  } sessions[] = {
      {"the file grows",
       [](TIntegerKey& key, std::set<int32_t>& model) {
         for (int32_t v = 3000; v < 9000; ++v) {
           key.Insert(v, v);
           model.insert(v);
         }
         for (int32_t v = 0; v < 9000; v += 5) {
           key.Delete(v, v);
           model.erase(v);
         }
       }},
      {"pages change in place",
       [](TIntegerKey& key, std::set<int32_t>& model) {
         for (int32_t v = 0; v < 3000; v += 4) {
           key.Delete(v, v);
           model.erase(v);
         }
       }},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    // How many writes, truncations and syncs a close makes here.
    int closeOps = 0;
    {
      FaultInjectionEnv env;
      std::set<int32_t> model = buildFile(&env, path());
      OpenKeyFile f(&env, path());
      session.work(*f.integerKey("ID"), model);
      const int before = env.writeCount() + env.syncCount();
      f.close();
      closeOps = env.writeCount() + env.syncCount() - before;
      QFile::remove(path());
    }
    ASSERT_GT(closeOps, 6);
    // The process stops before the first step of the close, in the middle of the
    // page writes, around the first sync, around the clean header and its sync,
    // and not at all.
    const std::vector<int> stops = {0, 1, closeOps / 2, closeOps - 4, closeOps - 3, closeOps - 2, closeOps - 1, closeOps};
    int cleanOutcomes = 0, discarded = 0;
    for (double keep : {0.0, 0.5, 0.9, 1.0}) {
      for (int stopAfter : stops) {
        SCOPED_TRACE(testing::Message() << "keep " << keep << ", stop after " << stopAfter);
        QFile::remove(path());
        FaultInjectionEnv env;
        std::set<int32_t> model = buildFile(&env, path());
        bool closed = false;
        {
          OpenKeyFile f(&env, path());
          session.work(*f.integerKey("ID"), model);
          env.dieAfter(stopAfter);
          try {
            f.close();
            closed = true;
          } catch (const EFileError&) {
          }
        }
        EXPECT_EQ(closed, stopAfter == closeOps);
        env.powerCut(keep, static_cast<uint32_t>(stopAfter + 1));
        OpenKeyFile f(&env, path());
        if (f.stream->GetClean()) {
          ++cleanOutcomes;
          const keyfile::CheckReport report = check(path());
          // The check runs while the file is open, so it is marked dirty on disk.
          EXPECT_EQ(report.errors.size(), 1) << report.toText().toStdString();
          auto key = f.integerKey("ID");
          EXPECT_EQ(walk(*key), std::vector<int32_t>(model.begin(), model.end()));
        } else {
          ++discarded;
          EXPECT_FALSE(closed && keep == 1.0) << "a completed close survives a power cut";
          EXPECT_EQ(f.bindings->GetCount(), 0);
        }
      }
    }
    EXPECT_GT(cleanOutcomes, 0);
    EXPECT_GT(discarded, 0);
  }
}

TEST_F(KeyFileDamageTest, ProcessKilledWhileOpenLeavesADirtyFile) {
  // Pages go out as the cache evicts them, without a sync; whichever of them reach
  // the disk, the file was marked dirty (durably) when it was opened.
  for (double keep : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(keep);
    QFile::remove(path());
    FaultInjectionEnv env;
    buildFile(&env, path());
    {
      OpenKeyFile f(&env, path());
      auto key = f.integerKey("ID");
      for (int32_t v = 3000; v < 20000; ++v) key->Insert(v, v);
      env.powerCut(keep);
    }
    OpenKeyFile f(&env, path());
    EXPECT_FALSE(f.stream->GetClean());
    EXPECT_EQ(f.bindings->GetCount(), 0);
    EXPECT_EQ(QFileInfo(path()).size(), 52);
  }
}

// A child process opens the key file and inserts until it is killed: as soon as it has
// opened the file, and once evicted pages have reached the file.
TEST_F(KeyFileDamageTest, KilledProcessLeavesADirtyFile) {
  for (bool waitForPages : {false, true}) {
    SCOPED_TRACE(waitForPages ? "killed while pages go out" : "killed just after opening");
    QFile::remove(path());
    buildFile(Env::defaultEnv(), path());
    const int64_t closedSize = QFileInfo(path()).size();
    ASSERT_NO_THROW(datafiletest::killAfter(
        [&](int fd) {
          OpenKeyFile f(Env::defaultEnv(), path());
          auto key = f.integerKey("ID");
          bool ready = false;
          for (int32_t v = 1000000;; ++v) {
            key->Insert(v, v);
            if (!ready && (!waitForPages || f.stream->GetFile().size() > closedSize)) {
              ready = write(fd, "R\n", 2) == 2;
            }
          }
        },
        1000));
    if (waitForPages) {
      EXPECT_GT(QFileInfo(path()).size(), closedSize);
    }
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_FALSE(f.stream->GetClean()) << "the killed process never closed the file";
    EXPECT_EQ(f.bindings->GetCount(), 0);
  }
}

// Damage that only shows while the file is in use (the header holds together) raises,
// and the file is then not closed clean: the next open discards it, and the owner
// rebuilds it, instead of trusting it again at every start.
TEST_F(KeyFileDamageTest, DamageFoundInUseIsNotClosedClean) {
  buildFile(Env::defaultEnv(), path());
  const keyfile::CheckReport report = check(path());
  ASSERT_TRUE(report.ok()) << report.toText().toStdString();
  const int32_t root = report.trees[0].rootRef;
  const QByteArray good = readAll(path());
  auto setI32 = [](QByteArray& b, qsizetype at, int32_t v) { keyfile::putI32(reinterpret_cast<uint8_t*>(b.data() + at), v); };
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
  } cases[] = {
      {"a child off the page grid", [&](QByteArray& b) { setI32(b, root, root + 100); }},
      {"a subtree reached from two items", [&](QByteArray& b) { setI32(b, root + 6, keyfile::getI32(reinterpret_cast<const uint8_t*>(b.constData() + root))); }},
      {"a bindings table of an unknown class", [&](QByteArray& b) { b[52 + 5] = 'X'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = good;
    c.damage(bytes);
    writeAll(path(), bytes);
    try {
      OpenKeyFile f(Env::defaultEnv(), path());
      ASSERT_TRUE(f.stream->GetClean()) << "the header holds together";
      auto key = f.integerKey("ID");
      EXPECT_THROW(for (int32_t r = key->First(); r != -1; r = key->Next()) {}, EBTreeError);
      EXPECT_FALSE(f.stream->GetClean());
      EXPECT_TRUE(f.stream->GetDamage().startsWith("Key file damaged")) << f.stream->GetDamage().toStdString();
      // Closed as the repository closes: the bindings written, the flag as it stands.
      f.stream->WriteInfo(f.bindings->SaveToBytes());
      f.stream->Close();
    } catch (const EBTreeError& e) {
      // The bindings table cannot be read: the open fails, and the file, marked
      // dirty when it was opened, is left so.
      EXPECT_TRUE(e.message().startsWith("Key file damaged: the bindings table")) << e.what();
    }
    EXPECT_EQ(readAll(path()).at(24), 0);
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_FALSE(f.stream->GetClean()) << "the next open discards it";
    EXPECT_EQ(f.bindings->GetCount(), 0);
  }
}

// Runs a bounded workload over a key file that may be damaged. Every operation
// either succeeds or raises EBTreeError; walks end within a bound.
void exercise(const QString& path) {
  std::unique_ptr<OpenKeyFile> f;
  try {
    f = std::make_unique<OpenKeyFile>(Env::defaultEnv(), path);
  } catch (const EBTreeError&) {
    return;
  }
  std::shared_ptr<TIntegerKey> key;
  try {
    key = f->integerKey("ID");
  } catch (const EBTreeError&) {
    return;
  }
  const int64_t bound = QFileInfo(path).size() / 4096 * 340 + 10;
  auto guarded = [](const std::function<void()>& op) {
    try {
      op();
    } catch (const EBTreeError&) {
    }
  };
  // A walk that succeeds gives each entry once, in order.
  const auto entry = [&](int32_t ref) {
    int32_t value = 0;
    key->GetValue(value);
    return std::pair{value, ref};
  };
  guarded([&] {
    int64_t steps = 0;
    std::pair<int32_t, int32_t> last{INT32_MIN, INT32_MIN};
    for (int32_t r = key->First(); r != -1 && steps <= bound; r = key->Next(), ++steps) {
      ASSERT_GT(entry(r), last) << "a forward walk gives an entry again";
      last = entry(r);
    }
    ASSERT_LE(steps, bound) << "a forward walk that does not end";
  });
  guarded([&] {
    int64_t steps = 0;
    std::pair<int32_t, int32_t> last{INT32_MAX, INT32_MAX};
    for (int32_t r = key->Last(); r != -1 && steps <= bound; r = key->Prior(), ++steps) {
      ASSERT_LT(entry(r), last) << "a backward walk gives an entry again";
      last = entry(r);
    }
    ASSERT_LE(steps, bound) << "a backward walk that does not end";
  });
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) {
    const int32_t v = static_cast<int32_t>(random() % 4000);
    switch (i % 3) {
      case 0: guarded([&] { key->Find(v, -1, i % 2 == 0); }); break;
      case 1: guarded([&] { key->Insert(v, v + 1); }); break;
      default: guarded([&] { key->Delete(v, v); }); break;
    }
  }
  guarded([&] { f->close(); });
}

// With the largest page size, each map entry lets the info size grow by a megabyte
// (by gigabytes with a full map): the check finds it larger than the file before it
// sizes anything by it.
TEST_F(KeyFileDamageTest, TheCheckRefusesAnInfoSizeBeyondTheFileBeforeReadingIt) {
  buildFile(Env::defaultEnv(), path());
  QByteArray bytes = readAll(path());
  auto setI32 = [&](qsizetype at, int32_t v) { keyfile::putI32(reinterpret_cast<uint8_t*>(bytes.data() + at), v); };
  setI32(20, 1 << 20);  // page size
  setI32(40, 3);        // info map count
  setI32(36, 3 << 20);  // info size
  writeAll(path(), bytes);
  const keyfile::CheckReport report = check(path());
  EXPECT_TRUE(report.errors.contains(QStringLiteral("info size %1 exceeds the file's %2 bytes").arg(3 << 20).arg(bytes.size())))
      << report.toText().toStdString();
}

TEST_F(KeyFileDamageTest, DamagedFilesOpenOrRaiseAndNeverRunAway) {
  buildFile(Env::defaultEnv(), path());
  const QByteArray good = readAll(path());
  const int32_t ps = 4096;
  const keyfile::CheckReport report = check(path());
  ASSERT_TRUE(report.ok()) << report.toText().toStdString();
  ASSERT_GT(report.header.freePages, 1);
  const int32_t root = report.trees[0].rootRef;
  const int32_t codeRoot = report.trees[1].rootRef;
  const int32_t freeHead = report.header.freeHead;

  auto setI32 = [](QByteArray& b, qsizetype at, int32_t v) { keyfile::putI32(reinterpret_cast<uint8_t*>(b.data() + at), v); };
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> damage;
  };
  std::vector<Case> cases = {
      {"a free page that points to itself", [&](QByteArray& b) { setI32(b, freeHead + 16, freeHead); }},
      {"a free chain that ends early", [&](QByteArray& b) { setI32(b, freeHead + 16, -1); }},
      {"a root whose child is the root", [&](QByteArray& b) { setI32(b, root, root); }},
      {"a child that is a free page", [&](QByteArray& b) { setI32(b, codeRoot, freeHead); }},
      {"a child off the page grid", [&](QByteArray& b) { setI32(b, codeRoot + 6, codeRoot + 100); }},
      {"a child past the end", [&](QByteArray& b) { setI32(b, root, static_cast<int32_t>(b.size()) + ps); }},
      {"a child in the header page", [&](QByteArray& b) { setI32(b, root, 0); }},
      {"a page with too many items", [&](QByteArray& b) { b[root + 4] = '\xFF'; b[root + 5] = '\x7F'; }},
      {"two children that are one page", [&](QByteArray& b) { setI32(b, codeRoot + 6, keyfile::getI32(reinterpret_cast<const uint8_t*>(b.constData() + codeRoot))); }},
      {"a subtree reached from two items", [&](QByteArray& b) { setI32(b, root + 6, keyfile::getI32(reinterpret_cast<const uint8_t*>(b.constData() + root))); }},
      {"two items swapped in the root", [&](QByteArray& b) {
         const QByteArray first = b.mid(root + 6 + 4, 8), second = b.mid(root + 6 + 12 + 4, 8);
         b.replace(root + 6 + 4, 8, second);
         b.replace(root + 6 + 12 + 4, 8, first);
       }},
      {"a wrong signature", [](QByteArray& b) { b[3] = 0; }},
      {"a wrong header size", [](QByteArray& b) { b[16] = 53; }},
      {"another page size", [](QByteArray& b) { b[21] = 0x20; }},
      {"a huge info map", [](QByteArray& b) { b[42] = 1; }},
      {"an info size past its map", [](QByteArray& b) { b[38] = 1; }},
      {"page counts that do not match the size", [](QByteArray& b) { b[44] = static_cast<char>(b[44] + 1); }},
  };
  for (qsizetype cut : {qsizetype(0), qsizetype(19), qsizetype(51), qsizetype(100), qsizetype(ps), qsizetype(ps + 1),
                        good.size() / 2, good.size() - ps, good.size() - 1}) {
    cases.push_back({"cut short", [cut](QByteArray& b) { b.truncate(cut); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = good;
    c.damage(bytes);
    writeAll(path(), bytes);
    exercise(path());
  }

  // Bytes flipped at random, anywhere and inside the pages.
  std::mt19937 random(11);
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(testing::Message() << "flip round " << i);
    QByteArray bytes = good;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int j = 0; j < flips; ++j) {
      const qsizetype at = i % 3 == 0 ? static_cast<qsizetype>(random() % 64) : static_cast<qsizetype>(random() % bytes.size());
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
    }
    writeAll(path(), bytes);
    exercise(path());
  }
}

}  // namespace
