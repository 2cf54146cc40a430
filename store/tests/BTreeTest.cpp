// The tree's operations through its keys: cursors, finds, duplicates, bindings that
// persist, bulk rekeying and the lock.

#include "store/testsupport/KeyFileHarness.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QFileInfo>
#include <atomic>
#include <random>
#include <thread>

using namespace keytest;

namespace {

class BTreeTest : public ::testing::Test {
protected:
  QString path() const { return m_dir.filePath("Arvale.key"); }
  QTemporaryDir m_dir;
};

enum Op { kFirst, kLast, kNext, kPrior };


// Runs small scripts of cursor moves over the entries 1 to 1000 and checks the returned reference
// and the cursor state after each move. Stepping off an end and repeating the step must leave the
// cursor there, and one step back must give the end entry again, not its neighbour.
TEST_F(BTreeTest, CursorStatesFollowTheWalk) {
  struct Step {
    Op op;
    int32_t result;
    TCursorState state;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"prior after a reset", {{kPrior, -1, csBeforeFirst}, {kNext, 1, csOnEntry}, {kNext, 2, csOnEntry}}},
      {"past the end and back",
       {{kLast, 1000, csOnEntry}, {kNext, -1, csPastLast}, {kNext, -1, csPastLast}, {kPrior, 1000, csOnEntry}, {kPrior, 999, csOnEntry}}},
      {"before the start and back", {{kFirst, 1, csOnEntry}, {kPrior, -1, csBeforeFirst}, {kPrior, -1, csBeforeFirst}, {kNext, 1, csOnEntry}}},
      {"across leaves", {{kFirst, 1, csOnEntry}, {kNext, 2, csOnEntry}, {kLast, 1000, csOnEntry}, {kPrior, 999, csOnEntry}}},
  };
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  // Inserting from 1000 down to 1 means the ascending walk can come only from key order, not from
  // insertion order.
  for (int32_t i = 1000; i >= 1; --i) key->Insert(i, i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts before the first entry, whatever position the previous case left behind.
    key->GetBinding()->ResetPath(csBeforeFirst);
    for (const Step& s : c.steps) {
      const int32_t r = s.op == kFirst ? key->First() : s.op == kLast ? key->Last() : s.op == kNext ? key->Next() : key->Prior();
      EXPECT_EQ(r, s.result);
      EXPECT_EQ(key->GetBinding()->GetCursorState(), s.state);
    }
  }
  // A walk over the page boundaries in both directions.
  int32_t expected = 1;
  // The forward walk leaves expected at 1001, one past the last entry. The backward walk
  // decrements before comparing, so it expects 1000 first and ends at 1.
  for (int32_t r = key->First(); r != -1; r = key->Next()) EXPECT_EQ(r, expected++);
  EXPECT_EQ(expected, 1001);
  for (int32_t r = key->Last(); r != -1; r = key->Prior()) EXPECT_EQ(r, --expected);
  EXPECT_EQ(expected, 1);
}

TEST_F(BTreeTest, EmptyTreeWalksNowhere) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  EXPECT_EQ(key->First(), -1);
  EXPECT_EQ(key->Last(), -1);
  EXPECT_EQ(key->Next(), -1);
  // In an empty tree Next leaves the cursor before the first entry, not past the last.
  EXPECT_EQ(key->GetBinding()->GetCursorState(), csBeforeFirst);
  EXPECT_EQ(key->Prior(), -1);
  EXPECT_EQ(key->Find(1, -1, true), -1);
  int32_t value;
  EXPECT_EQ(key->GetValue(value), -1);
}

// The entries in key order are (10,1), (10,2), (10,3), (20,5), (30,7) and (30,8). An exact find
// for 10/4 returns -1 but still puts the cursor on (20,5), so Next gives 7. For 30/9 nothing
// follows, so even a nearest find gives -1 and so does Next.
TEST_F(BTreeTest, FindWithAndWithoutNearest) {
  struct Case {
    int32_t value, ref;
    bool nearest;
    int32_t result;
    int32_t next;  // what Next gives afterwards
  } cases[] = {
      {10, -1, false, 1, 2},  {10, 2, false, 2, 3},   {10, 4, false, -1, 7}, {10, 4, true, 5, 7},
      {15, -1, false, -1, 7}, {15, -1, true, 5, 7},   {5, -1, true, 1, 2},   {30, -1, false, 7, 8},
      {30, 9, true, -1, -1},  {30, 9, false, -1, -1}, {40, -1, true, -1, -1},
  };
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  for (auto [v, r] : std::vector<std::pair<int32_t, int32_t>>{{30, 8}, {10, 3}, {20, 5}, {10, 1}, {30, 7}, {10, 2}}) key->Insert(v, r);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.ref << (c.nearest ? " nearest" : ""));
    EXPECT_EQ(key->Find(c.value, c.ref, c.nearest), c.result);
    EXPECT_EQ(key->Next(), c.next);
  }
  // The last case left the cursor past the end, so a new find has to put it on an entry before
  // GetValue can read one.
  EXPECT_EQ(key->Find(20, -1, false), 5);
  int32_t value = 0;
  EXPECT_EQ(key->GetValue(value), 5);
  EXPECT_EQ(value, 20);
}

TEST_F(BTreeTest, DuplicatePairIsRefusedAndTheTreeUnchanged) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  auto bytes = f.bytesKey("Code");
  // Each of the 50 values gets ten references: value 10 holds 10, 60, 110 and so on up to 460. The
  // pair (10,10) used below is therefore already stored.
  for (int32_t i = 0; i < 500; ++i) key->Insert(i % 50, i);
  key->Insert(10, 100000);  // the same value with another reference is fine
  const uint8_t code[8] = {'A', 'B', 0, 0, 0, 0, 0, 1};
  f.tree->Insert(*bytes, code, 9);
  struct Case {
    IKey* key;
    const uint8_t* bytes;
    int32_t ref;
    const char* message;
  };
  uint8_t ten[4];
  // The cases insert through the tree, which takes encoded key bytes and not an integer.
  TIntegerKey::Encode(10, ten);
  // The message shows the data as the key formats it: an integer key in decimal, a bytes key in
  // hexadecimal.
  const Case cases[] = {
      {key.get(), ten, 10, "Duplicate key: ID, ID=10, Data=\"10\""},
      {bytes.get(), code, 9, "Duplicate key: Code, ID=9, Data=\"4142000000000001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      f.tree->Insert(*c.key, c.bytes, c.ref);
      FAIL() << "no error";
    } catch (const EBTreeError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_STREQ(e.className(), "EBTreeError");
    }
  }
  // The 500 entries of the loop and the extra (10,100000) make 501, so the refused insert neither
  // added nor removed one.
  int count = 0;
  for (int32_t r = key->First(); r != -1; r = key->Next()) ++count;
  EXPECT_EQ(count, 501);
  EXPECT_EQ(key->Find(10, 100000, false), 100000);
}

TEST_F(BTreeTest, ReplaceMovesAnEntryOnlyWhenTheKeyChanges) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  key->Insert(1, 7);
  // Old and new value are equal here, so the entry must still be there afterwards.
  key->Replace(1, 1, 7);
  EXPECT_EQ(key->Find(1, 7, false), 7);
  key->Replace(1, 2, 7);
  EXPECT_EQ(key->Find(1, 7, false), -1);
  EXPECT_EQ(key->Find(2, 7, false), 7);
  key->Delete(3, 7);  // absent: nothing happens
  // Only the moved entry (2,7) is left: First gives its reference and Next finds nothing more.
  EXPECT_EQ(key->First(), 7);
  EXPECT_EQ(key->Next(), -1);
}

// Each case stores a key with one type and size and then tries to open it as an integer key of
// four bytes. The first case has the right type but eight bytes; the second has the right size but
// another type. The second is also looked up as "other", and the message still gives the stored
// spelling.
TEST_F(BTreeTest, BindingsPersistAndRefuseAnotherTypeOrSize) {
  struct Case {
    const char* stored;
    TKeyType type;
    int size;
    const char* boundAs;
    const char* message;
  } cases[] = {
      {"ID", TIntegerKey::KeyType, 8, "ID", "\"ID\" is not compatible with existing key binding (8<>4)"},
      {"Other", TBytesKey::KeyType, 4, "other", "\"Other\" is not compatible with existing key binding type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this the binding of the previous case would still be in the file and the count of 1
    // below would fail.
    QFile::remove(path());
    {
      OpenKeyFile f(Env::defaultEnv(), path());
      TBytesKey stored(f.tree, f.bindings, c.stored, c.size, c.type);
      EXPECT_TRUE(f.bindings->IsModified());
      // Eight bytes are enough for both key sizes in the table.
      uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      f.tree->Insert(stored, bytes, 1);
      // Closing writes the new binding to the file, which is why the bindings read back below are
      // not modified.
      f.close();
    }
    OpenKeyFile f(Env::defaultEnv(), path());
    ASSERT_EQ(f.bindings->GetCount(), 1);
    EXPECT_FALSE(f.bindings->IsModified());
    // A tree with no entries has the root -1, so another value shows that the link to the stored
    // entry persisted too.
    EXPECT_NE(f.bindings->GetItem(0)->GetRootRef(), -1);
    try {
      f.integerKey(c.boundAs);
      FAIL() << "no error";
    } catch (const EBTreeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(f.bindings->GetCount(), 1) << "nothing added";
    // The right type and size are accepted even after the refused attempt, and the entry stored
    // before the reopen is found.
    TBytesKey same(f.tree, f.bindings, QString(c.boundAs).toUpper(), c.size, c.type);
    EXPECT_EQ(same.First(), 1) << "the stored tree is found again by name, in any case";
  }
}

TEST_F(BTreeTest, RekeyingBuffersRunsOfAThousand) {
  testsupport::DebugLogCapture log;
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  f.tree->SetRekeying(true);
  EXPECT_TRUE(f.tree->IsRekeying());
  // These 999 entries leave the run one short of full. The duplicate (5,5) below is the thousandth
  // and sends the run into the tree, where 999 entries go in and one is logged.
  for (int32_t i = 0; i < 999; ++i) key->Insert(i, i);
  EXPECT_EQ(key->Find(0, -1, false), -1) << "invisible until the run is full";
  key->Insert(5, 5);  // a duplicate inside the run: logged and skipped
  EXPECT_EQ(key->Find(0, -1, false), 0);
  EXPECT_EQ(log.startingWith("Rekeying exception"), QStringList{"Rekeying exception EBTreeError on dataref 5: Duplicate key: ID, ID=5, Data=\"5\""});
  // Of these 1501 entries, 999 to 1998 fill a second run and become visible. The 501 from 1999 to
  // 2499 stay gathered until rekeying is switched off.
  for (int32_t i = 999; i < 2500; ++i) key->Insert(i, i);
  EXPECT_EQ(key->Find(1998, -1, false), 1998);
  EXPECT_EQ(key->Find(1999, -1, false), -1);
  f.tree->SetRekeying(false);
  EXPECT_FALSE(f.tree->IsRekeying());
  EXPECT_EQ(key->GetTag(), 0);
  int32_t expected = 0;
  for (int32_t r = key->First(); r != -1; r = key->Next()) EXPECT_EQ(r, expected++);
  EXPECT_EQ(expected, 2500);
  EXPECT_EQ(log.messages().size(), 1u);
}

// A rebuild's runs: with a byte budget, runs outgrow 1000 entries and the longest
// goes into the tree when the runs together reach the budget; entries arriving in
// no order come out whole and in order, with a duplicate logged and skipped.
TEST_F(BTreeTest, RekeyingWithABudgetPutsTheLongestRunInWhenTheBudgetIsReached) {
  testsupport::DebugLogCapture log;
  OpenKeyFile f(Env::defaultEnv(), path());
  auto wide = f.integerKey("Wide");
  auto narrow = f.integerKey("Narrow");
  // An entry counts as eight bytes, four of key and four of reference, so the budget is 24000
  // bytes shared by the runs of both keys.
  f.tree->SetRekeyBudget(8 * 3000);  // 3000 entries of an integer key
  f.tree->SetRekeying(true);
  std::vector<int32_t> values(2500);
  for (int32_t i = 0; i < 2500; ++i) values[size_t(i)] = i;
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  for (int32_t v : values) wide->Insert(v, v);
  EXPECT_EQ(wide->Find(0, -1, false), -1) << "still gathered past 1000 entries";
  // The wide run now has 2501 entries, the duplicate included. The 499 narrow ones below bring the
  // total to exactly 3000, and the wide run, being longer, is the one that goes in.
  wide->Insert(values[3], values[3]);  // a duplicate: it goes in with its run, logged and skipped
  for (int32_t i = 0; i < 499; ++i) narrow->Insert(i, i);
  EXPECT_EQ(wide->Find(0, -1, false), 0) << "the budget is reached: the longest run is in";
  EXPECT_EQ(narrow->Find(0, -1, false), -1) << "the shorter run is still gathered";
  EXPECT_EQ(log.startingWith("Rekeying exception").size(), 1);
  // These 500 entries and the 499 narrow ones stay below the budget, so they wait until
  // SetRekeying(false) puts them in.
  for (int32_t i = 2500; i < 3000; ++i) wide->Insert(i, i);
  f.tree->SetRekeying(false);
  EXPECT_EQ(f.tree->GetRekeyBudget(), 0) << "the budget holds for one bulk pass";
  int32_t expected = 0;
  for (int32_t r = wide->First(); r != -1; r = wide->Next()) EXPECT_EQ(r, expected++);
  EXPECT_EQ(expected, 3000);
  expected = 0;
  for (int32_t r = narrow->First(); r != -1; r = narrow->Next()) EXPECT_EQ(r, expected++);
  EXPECT_EQ(expected, 499);
}

// A page server that fails to allocate once, as a full disk would.
class FailingPageServer final : public IPageServer {
public:
  // Passes the calls through to a real stream, apart from the one page allocation chosen by
  // failAt.
  explicit FailingPageServer(std::shared_ptr<TBTreeStream> inner) : m_inner(std::move(inner)) {}
  int32_t GetPageSize() const override { return m_inner->GetPageSize(); }
  int32_t GetPagesInUse() const override { return m_inner->GetPagesInUse(); }
  int32_t GetFreePageCount() const override { return m_inner->GetFreePageCount(); }
  PageRef GetPage(int32_t offset, const IKey& key) override { return m_inner->GetPage(offset, key); }
  void WritePage(TPage& page) override { m_inner->WritePage(page); }
  PageRef NewPage(const IKey& key) override {
    // With failAt at n, the nth call from now throws and leaves failAt at 0, which switches the
    // failure off again. With 2, the first call counts down to 1 and succeeds, and the second
    // throws.
    if (failAt > 0 && --failAt == 0) throw EFileError("Cannot write \"Arvale.key\": No space left on device");
    return m_inner->NewPage(key);
  }
  void FreePage(int32_t offset) override { m_inner->FreePage(offset); }
  void Flush() override { m_inner->Flush(); }
  int failAt = 0;

private:
  std::shared_ptr<TBTreeStream> m_inner;
};

TEST_F(BTreeTest, RekeyFlushPassesOnEveryFailureButADuplicate) {
  testsupport::DebugLogCapture log;
  // The tree is put together by hand so that the failing server sits between it and the stream.
  auto stream = TBTreeStream::Open(Env::defaultEnv(), path());
  auto server = std::make_shared<FailingPageServer>(stream);
  auto tree = std::make_shared<TBTree>(server);
  auto bindings = std::make_shared<TKeyBindings>();
  TIntegerKey key(tree, bindings, "ID");
  tree->SetRekeying(true);
  // The entries are only gathered here, so no page is allocated before failAt is set.
  for (int32_t i = 0; i < 999; ++i) key.Insert(i, i);
  // The first page allocated is the tree's first leaf, which takes the entries 0 to 339. Entry 340
  // needs a second page, and that allocation fails.
  server->failAt = 2;  // the first split of the run
  EXPECT_THROW(key.Insert(999, 999), EFileError);
  EXPECT_TRUE(tree->IsRekeying()) << "rekeying mode is restored";
  EXPECT_TRUE(log.messages().empty()) << "a failure other than a duplicate is not logged and skipped";
  EXPECT_EQ(key.Find(339, -1, false), 339);
  EXPECT_EQ(key.Find(340, -1, false), -1);

  // The failure has switched itself off, so the rest goes in now. The count of 1000 includes entry
  // 999, whose insert was the call that threw.
  tree->SetRekeying(false);  // the entries not yet inserted were kept
  int32_t expected = 0;
  for (int32_t r = key.First(); r != -1; r = key.Next()) EXPECT_EQ(r, expected++);
  EXPECT_EQ(expected, 1000);
}

// The dropped key is destroyed while rekeying is still on. Its gathered entries have to go with
// it, or the final pass would work on a key that no longer exists.
TEST_F(BTreeTest, AKeyDroppedWhileRekeyingTakesItsBufferAlong) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto kept = f.integerKey("Kept");
  f.tree->SetRekeying(true);
  {
    auto dropped = f.integerKey("Dropped");
    for (int32_t i = 0; i < 10; ++i) dropped->Insert(i, i);
    kept->Insert(1, 1);
  }
  f.tree->SetRekeying(false);
  EXPECT_EQ(kept->First(), 1);
  // The binding outlives its key object and is the second one made, so it is item 1. The root -1
  // shows that none of the ten entries reached the tree.
  EXPECT_EQ(f.bindings->GetItem(1)->GetRootRef(), -1) << "its buffered entries went with it";
}

// The lock counts its holds: after two calls of Lock, one Unlock must still keep the other thread
// out and only the second lets it in.
TEST_F(BTreeTest, LockIsReentrantOnItsThreadAndExcludesOthers) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  f.tree->Lock();
  f.tree->Lock();
  key->Insert(1, 1);  // takes the lock once more
  // Both threads use this flag without holding the tree's lock, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread other([&] {
    key->Insert(2, 2);
    done = true;
  });
  // Gives the other thread time to start and reach the lock before the flag is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  f.tree->Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  f.tree->Unlock();
  // The join makes sure the second insert is finished before the flag and the entry are checked.
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(key->Find(2, -1, false), 2);
}

TEST_F(BTreeTest, DeletingEverythingFreesEveryPageForTheNextFill) {
  std::vector<int32_t> values(30000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i);
  // The same orders every round: the same number of pages is then needed again.
  std::mt19937 random(7);
  std::shuffle(values.begin(), values.end(), random);
  std::vector<int32_t> deletions = values;
  // Deleting in another order than inserting empties pages all over the trees, not in the order
  // they filled.
  std::shuffle(deletions.begin(), deletions.end(), random);
  int64_t filledSize = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round opens the file the previous round emptied, so the freed pages must still be known
    // after a close.
    OpenKeyFile f(Env::defaultEnv(), path());
    auto key = f.integerKey("ID");
    auto code = f.bytesKey("Code");
    for (int32_t v : values) {
      // Thirty references share each value, so the reference has to be part of both the order and
      // the delete.
      key->Insert(v % 1000, v);
      uint8_t bytes[8] = {};
      // The product grows with v, so each v has a code of its own, and the largest, 29999 * 7919 =
      // 237562081, still fits in 32 bits. The delete loop builds the same bytes to find the entry
      // again.
      keyfile::putI32(bytes + 4, v * 7919);
      f.tree->Insert(*code, bytes, v);
    }
    // Pages still in memory have to reach the file before its size is compared.
    f.stream->Flush();
    if (round == 0) filledSize = QFileInfo(path()).size();
    else EXPECT_EQ(QFileInfo(path()).size(), filledSize) << "the file does not grow";
    for (int32_t v : deletions) {
      key->Delete(v % 1000, v);
      uint8_t bytes[8] = {};
      keyfile::putI32(bytes + 4, v * 7919);
      f.tree->Delete(*code, bytes, v);
    }
    // A tree that loses its last entry gives up its root page as well, so both roots are -1 and no
    // page stays in use.
    EXPECT_EQ(key->GetBinding()->GetRootRef(), -1);
    EXPECT_EQ(code->GetBinding()->GetRootRef(), -1);
    EXPECT_EQ(f.stream->GetPagesInUse(), 0);
    EXPECT_EQ(key->First(), -1);
    f.close();
    const keyfile::CheckReport report = check(path());
    EXPECT_TRUE(report.ok()) << report.toText().toStdString();
    // The number of free pages kept in the header must match the length the checker finds for the
    // free chain, so no freed page is lost.
    EXPECT_EQ(report.header.freePages, report.freeChainLength);
  }
}

}  // namespace
