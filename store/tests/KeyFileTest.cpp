// The key file's bytes and its page server: header, pages, free chain, cache and
// info area, checked against layouts worked out by hand.

#include "store/testsupport/KeyFileHarness.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"
#include "store/CountersUnit.h"
#include "store/StoreClasses.h"

using namespace keytest;
using keyfile::getI32;

namespace {

class KeyFileTest : public ::testing::Test {
protected:
  QString path() const { return m_dir.filePath("Arvale.key"); }
  QTemporaryDir m_dir;
};

const char* kNewFile =
    "A0 D4 17 4A 42 37 D1 11 AF 31 44 45 53 54 00 00"  // signature
    "34 00 00 00"                                      // header size 52
    "00 10 00 00"                                      // page size 4096
    "00 00 00 00"                                      // clean flag 0, reserved
    "64 00 00 00"                                      // reserved 100
    "FF FF FF FF"                                      // no free page
    "00 00 00 00 00 00 00 00"                          // no info, no map
    "00 00 00 00 00 00 00 00";                         // no page in use, none free

TEST_F(KeyFileTest, ANewKeyFileIsItsHeader) {
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    EXPECT_FALSE(f.stream->GetClean());
    EXPECT_EQ(readAll(path()), testsupport::hex(kNewFile));
  }
  // Never closed: the next open creates it again.
  OpenKeyFile f(Env::defaultEnv(), path());
  EXPECT_FALSE(f.stream->GetClean());
  EXPECT_EQ(f.stream->NewPage(*f.integerKey("ID"))->GetOffset(), 4096);
}

TEST_F(KeyFileTest, AscendingKeysSplitTheRootOnce) {
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    auto key = f.integerKey("ID");
    for (int32_t i = 0; i < 341; ++i) key->Insert(i, i);
    f.close();
  }
  // The info area: the bindings table, whose one binding holds the root.
  const QByteArray info = testsupport::hex(
      "54 50 46 30 0C 54 4B 65 79 42 69 6E 64 69 6E 67 73 00"  // TPF0, "TKeyBindings", ""
      "08 42 69 6E 64 69 6E 67 73 0E"                           // "Bindings", collection
      "01 04 4E 61 6D 65 06 02 49 44"                           // item: Name "ID"
      "07 52 6F 6F 74 52 65 66 03 00 30"                        // RootRef 12288 (int16)
      "0B 53 69 7A 65 49 6E 42 79 74 65 73 02 04"               // SizeInBytes 4
      "04 47 55 49 44 0A 10 00 00 00"                           // GUID, 16 bytes
      "01 F1 74 3F 47 EF D1 11 9B 04 00 60 08 22 2C 81 00"      // {3F74F101-...}, end of item
      "00 00 00");                                              // collection, properties, children
  ASSERT_EQ(info.size(), 93);

  // The whole file, worked out from the layout: n = (4090 div 12) div 2 = 170, so the
  // 341st key splits the full leaf of keys 0..339: items 0..169 stay, 170 goes up into
  // a new root, 171..340 go to the new right leaf. The left leaf keeps the bytes of
  // the items it gave away behind its count (never read); other unused bytes are zero.
  QByteArray expected(4 * 4096, '\0');
  auto put = [&](qsizetype at, int32_t v) { keyfile::putI32(reinterpret_cast<uint8_t*>(expected.data() + at), v); };
  expected.replace(0, 52, testsupport::hex(
      "A0 D4 17 4A 42 37 D1 11 AF 31 44 45 53 54 00 00"  // signature
      "34 00 00 00 00 10 00 00"                          // header size 52, page size 4096
      "01 00 00 00 64 00 00 00"                          // clean, reserved 100
      "FF FF FF FF 5D 00 00 00 00 00 00 00"              // no free page, info 93 bytes, no map
      "03 00 00 00 00 00 00 00"));                       // three pages in use, none free
  expected.replace(52, info.size(), info);
  auto page = [&](qsizetype at, int32_t left, int32_t first, int32_t count, int32_t right, int32_t written) {
    put(at, left);
    expected[at + 4] = static_cast<char>(count & 0xFF);
    expected[at + 5] = static_cast<char>(count >> 8);
    for (int32_t i = 0; i < written; ++i) {
      const qsizetype item = at + 6 + 12 * i;
      put(item, right);          // right child
      put(item + 4, first + i);  // reference
      put(item + 8, first + i);  // key
    }
  };
  page(4096, -1, 0, 170, -1, 340);
  page(8192, -1, 171, 170, -1, 170);
  page(12288, 4096, 170, 1, 8192, 1);
  const QByteArray bytes = readAll(path());
  ASSERT_EQ(bytes.size(), expected.size());
  for (qsizetype at = 0; at < bytes.size(); at += 4096) {
    SCOPED_TRACE(at);
    EXPECT_EQ(bytes.mid(at, 4096).toHex(' ').toStdString(), expected.mid(at, 4096).toHex(' ').toStdString());
  }

  OpenKeyFile f(Env::defaultEnv(), path());
  EXPECT_TRUE(f.stream->GetClean());
  ASSERT_EQ(f.bindings->GetCount(), 1);
  EXPECT_EQ(f.bindings->GetItem(0)->GetRootRef(), 12288);
}

TEST_F(KeyFileTest, InfoAreaAddsMapPagesAsItGrows) {
  struct Case {
    int size;
    int mapPages;
  } cases[] = {
      {0, 0}, {1, 0}, {4044, 0}, {4045, 1}, {4044 + 4092, 1}, {4044 + 4092 + 1, 2}, {4141056, 1011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    QFile::remove(path());
    QByteArray info(c.size, '\0');
    for (int i = 0; i < c.size; ++i) info[i] = static_cast<char>(i * 7 + i / 251);
    {
      OpenKeyFile f(Env::defaultEnv(), path());
      f.stream->WriteInfo(info);
      f.stream->SetClean(true);
      f.stream->Close();
    }
    const QByteArray bytes = readAll(path());
    EXPECT_EQ(i32At(bytes, 40), c.mapPages);
    EXPECT_EQ(i32At(bytes, 36), c.size);
    EXPECT_EQ(i32At(bytes, 44), c.mapPages) << "map pages are pages in use";
    // The first piece fills the first page after the map; the rest goes a page at a
    // time to the map pages, which a new file allocates from 4096 on.
    const int first = std::min(c.size, 4096 - 52 - 4 * c.mapPages);
    EXPECT_EQ(bytes.mid(52 + 4 * c.mapPages, first), info.left(first));
    for (int j = 0, done = first; j < c.mapPages; ++j, done += 4096) {
      ASSERT_EQ(i32At(bytes, 52 + 4 * j), 4096 * (j + 1));
      ASSERT_EQ(bytes.mid(4096 * (j + 1), 4096), info.mid(done, 4096));
    }
    EXPECT_EQ(bytes.size(), c.mapPages == 0 ? 52 + first : 4096 * c.mapPages + (c.size - first - 4096 * (c.mapPages - 1)));
    // The layout holds together; the bytes are no bindings table, which is all the
    // checker may find wrong.
    const keyfile::CheckReport report = check(path());
    EXPECT_LE(report.errors.size(), c.size > 0 ? 1 : 0) << report.toText().toStdString();
    for (const QString& e : report.errors) EXPECT_TRUE(e.contains("the bindings table cannot be read")) << e.toStdString();
    auto stream = TBTreeStream::Open(Env::defaultEnv(), path());
    EXPECT_TRUE(stream->GetClean());
    EXPECT_EQ(stream->ReadInfo(), info);
  }
}

TEST_F(KeyFileTest, InfoAreaThatIsNoBindingsTableRaises) {
  RegisterStoreClasses();
  TKeyBindings table;
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    f.integerKey("ID");
    table.Bindings.Assign(&f.bindings->Bindings);
  }
  QByteArray shortGuid = table.SaveToBytes();
  const qsizetype guid = shortGuid.indexOf("GUID") + 4;
  ASSERT_EQ(shortGuid[guid + 1], 16);
  shortGuid[guid + 1] = 15;
  shortGuid.remove(guid + 5, 1);
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* message;
  } cases[] = {
      {"a bindings table", table.SaveToBytes(), nullptr},
      {"no stream", "not a stream", "Key file damaged: the bindings table cannot be read"},
      {"another class", ComponentToBytes(TCounters()), "Key file damaged: the info area holds a TCounters, not a TKeyBindings"},
      {"a GUID of 15 bytes", shortGuid, "Key file damaged: the bindings table cannot be read"},
      {"cut short", table.SaveToBytes().left(40), "Key file damaged: the bindings table cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      auto loaded = TKeyBindings::LoadFromBytes(c.bytes);
      EXPECT_EQ(c.message, nullptr);
      ASSERT_EQ(loaded->GetCount(), 1);
      EXPECT_EQ(loaded->GetItem(0)->GetKeyType(), TIntegerKey::KeyType);
      EXPECT_EQ(loaded->GetItem(0)->GetRootRef(), -1);
    } catch (const EBTreeError& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_TRUE(e.message().startsWith(c.message)) << e.what();
    }
  }
}

TEST_F(KeyFileTest, InfoAreaTooLargeForTheMapWritesNothing) {
  OpenKeyFile f(Env::defaultEnv(), path());
  const QByteArray before = readAll(path());
  try {
    f.stream->WriteInfo(QByteArray(4141057, 'x'));
    FAIL() << "no error";
  } catch (const EBTreeError& e) {
    EXPECT_EQ(e.message(), "Insufficient space for info map");
  }
  EXPECT_EQ(readAll(path()), before);
  EXPECT_EQ(f.stream->GetPagesInUse(), 0);
}

TEST_F(KeyFileTest, FreedPagesAreReusedInChainOrder) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  std::vector<int32_t> offsets;
  for (int i = 0; i < 3; ++i) offsets.push_back(f.stream->NewPage(*key)->GetOffset());
  EXPECT_EQ(offsets, (std::vector<int32_t>{4096, 8192, 12288}));
  f.stream->Flush();
  EXPECT_EQ(f.stream->GetPagesInUse(), 3);

  f.stream->FreePage(4096);
  f.stream->FreePage(12288);
  EXPECT_EQ(f.stream->GetPagesInUse(), 1);
  EXPECT_EQ(f.stream->GetFreePageCount(), 2);
  const QByteArray bytes = readAll(path());
  EXPECT_EQ(bytes.mid(12288, 16), QByteArray(reinterpret_cast<const char*>(keyfile::kFreeSignature), 16));
  EXPECT_EQ(i32At(bytes, 12288 + 16), 4096) << "the chain leads on to the page freed before";
  EXPECT_EQ(i32At(bytes, 4096 + 16), -1);

  EXPECT_EQ(f.stream->NewPage(*key)->GetOffset(), 12288);
  EXPECT_EQ(f.stream->NewPage(*key)->GetOffset(), 4096);
  EXPECT_EQ(f.stream->NewPage(*key)->GetOffset(), 16384);
  EXPECT_EQ(f.stream->GetPagesInUse(), 4);
  EXPECT_EQ(f.stream->GetFreePageCount(), 0);
}

// Offsets are 32-bit: a file whose pages reach 2 GiB refuses a further page instead of
// wrapping its offset round.
TEST_F(KeyFileTest, AFullKeyFileRefusesANewPage) {
  const int64_t size = (int64_t(1) << 31) - 4096;  // the header page and 524286 pages, sparse
  {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    keyfile::Header h;
    h.clean = 1;
    h.pagesInUse = static_cast<int32_t>(size / 4096 - 1);
    uint8_t raw[52];
    h.encode(raw);
    f.write(reinterpret_cast<const char*>(raw), 52);
    ASSERT_TRUE(f.resize(size));
  }
  auto stream = TBTreeStream::Open(Env::defaultEnv(), path());
  ASSERT_TRUE(stream->GetClean()) << stream->GetDamage().toStdString();
  auto bindings = std::make_shared<TKeyBindings>();
  TIntegerKey key(std::make_shared<TBTree>(stream), bindings, "ID");
  try {
    stream->NewPage(key);
    FAIL() << "a page past 2 GiB";
  } catch (const EBTreeError& e) {
    EXPECT_EQ(e.message(), "The key file is full");
  }
  EXPECT_EQ(stream->GetPagesInUse(), 524286);
}

TEST_F(KeyFileTest, FreeingAPageNeverWrittenExtendsTheFile) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  const int32_t offset = f.stream->NewPage(*key)->GetOffset();
  EXPECT_EQ(QFileInfo(path()).size(), 52);
  f.stream->FreePage(offset);
  const QByteArray bytes = readAll(path());
  EXPECT_EQ(bytes.size(), 8192);
  EXPECT_EQ(i32At(bytes, 4096 + 16), -1);
  EXPECT_EQ(f.stream->NewPage(*key)->GetOffset(), 4096);
}

TEST_F(KeyFileTest, The65thIdlePageWritesTheSixteenOldest) {
  FaultInjectionEnv env;
  OpenKeyFile f(&env, path());
  auto key = f.integerKey("ID");
  std::vector<PageRef> held;
  for (int i = 0; i < 66; ++i) held.push_back(f.stream->NewPage(*key));
  const int before = env.writeCount();
  for (int i = 0; i < 64; ++i) held[static_cast<size_t>(i)] = PageRef();
  EXPECT_EQ(env.writeCount(), before) << "64 idle pages are kept";
  EXPECT_EQ(f.stream->IdlePageCount(), 64);
  held[64] = PageRef();
  EXPECT_EQ(env.writeCount(), before + 16);
  EXPECT_EQ(f.stream->IdlePageCount(), 49);
  EXPECT_EQ(f.stream->LoadedPageCount(), 50);
  EXPECT_EQ(QFileInfo(path()).size(), 4096 + 16 * 4096) << "the 16 least recently released went out";

  // A page taken back from the cache leaves the idle list; one read again comes
  // from the file.
  PageRef cached = f.stream->GetPage(4096 + 20 * 4096, *key);
  EXPECT_EQ(f.stream->IdlePageCount(), 48);
  PageRef reread = f.stream->GetPage(4096, *key);
  EXPECT_EQ(reread->GetLeftChild(), -1);
  EXPECT_FALSE(reread->IsDirty());
}

TEST_F(KeyFileTest, APageHeldAcrossAFlushKeepsItsLaterChanges) {
  {
    OpenKeyFile f(Env::defaultEnv(), path());
    auto key = f.integerKey("ID");
    key->Insert(1, 1);
    PageRef held = f.stream->GetPage(key->GetBinding()->GetRootRef(), *key);
    f.stream->Flush();
    uint8_t bytes[4];
    TIntegerKey::Encode(2, bytes);
    held->Insert(*key, bytes, 2);  // changed after the flush, then let go
    held = PageRef();
    f.close();
  }
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  EXPECT_EQ(key->Find(2, -1, false), 2);
}

TEST_F(KeyFileTest, AFailedEvictionStopsTheFileFromBeingUsed) {
  FaultInjectionEnv env;
  OpenKeyFile f(&env, path());
  auto key = f.integerKey("ID");
  std::vector<PageRef> held;
  for (int i = 0; i < 65; ++i) held.push_back(f.stream->NewPage(*key));
  env.failWriteAt(1);
  held.clear();  // the 65th idle page makes the cache write out 16: the first fails
  EXPECT_THROW(f.stream->NewPage(*key), EBTreeError);
  EXPECT_THROW(key->Insert(1, 1), EBTreeError);
  EXPECT_THROW(f.close(), EBTreeError);
  EXPECT_EQ(readAll(path()).at(24), 0) << "the file stays dirty";
}

TEST_F(KeyFileTest, SearchOrdersByKeyThenReference) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  PageRef page = f.stream->NewPage(*key);
  for (auto [k, r] : std::vector<std::pair<int32_t, int32_t>>{{10, 1}, {20, 1}, {20, 2}, {20, 5}, {30, 1}}) {
    uint8_t bytes[4];
    TIntegerKey::Encode(k, bytes);
    page->Insert(*key, bytes, r);
  }
  struct Case {
    int32_t key, ref;
    bool found;
    int32_t position;
  } cases[] = {
      {20, -1, false, 1}, {20, 2, true, 2},  {20, 3, false, 3}, {20, 9, false, 4},
      {5, -1, false, 0},  {40, -1, false, 5}, {30, 1, true, 4},  {20, INT32_MIN, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "/" << c.ref);
    uint8_t bytes[4];
    TIntegerKey::Encode(c.key, bytes);
    int32_t last, position;
    EXPECT_EQ(page->Search(*key, bytes, c.ref, last, position), c.found);
    EXPECT_EQ(position, c.position);
  }
}

TEST_F(KeyFileTest, SplitKeepsHalfAndSendsTheMiddleUp) {
  const int32_t n = 170;
  for (int32_t index : {0, n - 1, n, n + 1, 2 * n}) {
    SCOPED_TRACE(index);
    OpenKeyFile f(Env::defaultEnv(), path());
    auto key = f.integerKey("ID");
    PageRef page = f.stream->NewPage(*key);
    // Keys 0, 2, 4, ...; the new key is odd and belongs at the index.
    for (int32_t i = 0; i < 2 * n; ++i) {
      uint8_t bytes[4];
      TIntegerKey::Encode(2 * i, bytes);
      page->InsertAt(i, bytes, 2 * i);
    }
    std::vector<uint8_t> item(12);
    keyfile::putI32(item.data(), 777777);  // the right child the caller gives it
    keyfile::putI32(item.data() + 4, 2 * index - 1);
    keyfile::putI32(item.data() + 8, 2 * index - 1);
    const int32_t right = page->Split(*f.stream, *key, item.data(), index);
    PageRef b = f.stream->GetPage(right, *key);
    EXPECT_EQ(page->GetCount(), n);
    EXPECT_EQ(b->GetCount(), n);
    EXPECT_EQ(b->GetLeftChild(), TPage::RightChild(item.data())) << "B's left child is the middle item's right child";
    if (index == n) {
      EXPECT_EQ(TPage::DataRef(item.data()), 2 * n - 1) << "the new item itself goes up";
    }
    std::vector<int32_t> all;
    for (int32_t i = 0; i < n; ++i) all.push_back(TPage::DataRef(page->GetItem(i)));
    all.push_back(TPage::DataRef(item.data()));
    for (int32_t i = 0; i < n; ++i) all.push_back(TPage::DataRef(b->GetItem(i)));
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 2 * n; ++i) expected.push_back(2 * i);
    expected.insert(expected.begin() + index, 2 * index - 1);
    EXPECT_EQ(all, expected);
    QFile::remove(path());
  }
}

TEST_F(KeyFileTest, DeletionBorrowsFromARichNeighbourAndMergesWithAPoorOne) {
  OpenKeyFile f(Env::defaultEnv(), path());
  auto key = f.integerKey("ID");
  for (int32_t i = 0; i < 342; ++i) key->Insert(i, i);  // leaves of 170 and 171
  IKeyBinding* binding = key->GetBinding();
  ASSERT_EQ(binding->GetRootRef(), 12288);

  key->Delete(0, 0);  // the left leaf falls to 169 and borrows one
  {
    PageRef root = f.stream->GetPage(12288, *key);
    PageRef left = f.stream->GetPage(4096, *key), right = f.stream->GetPage(8192, *key);
    EXPECT_EQ(left->GetCount(), 170);
    EXPECT_EQ(right->GetCount(), 170);
    EXPECT_EQ(TPage::DataRef(root->GetItem(0)), 171);
    EXPECT_EQ(TPage::DataRef(left->GetItem(169)), 170);
  }
  key->Delete(1, 1);  // now both hold n: they merge and the empty root goes
  EXPECT_EQ(binding->GetRootRef(), 4096);
  PageRef leaf = f.stream->GetPage(4096, *key);
  EXPECT_EQ(leaf->GetCount(), 340);
  EXPECT_EQ(f.stream->GetFreePageCount(), 2);
  EXPECT_EQ(f.stream->GetPagesInUse(), 1);
  leaf = PageRef();
  f.close();
  EXPECT_TRUE(check(path()).ok()) << check(path()).toText().toStdString();
}

}  // namespace
