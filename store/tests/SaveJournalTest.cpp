// The save journal's buffer of records not yet written. A bracket appends thousands
// of records to it between writes, so its room must grow by doubling: grown by each
// record's size alone, every save would copy the whole buffer.

#include "platform/testsupport/TestSupport.h"
#include "store/SaveJournal.h"

#include <QDir>

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace {

class SaveJournalTest : public testsupport::TempFolders {
protected:
  QString journalPath() const { return path(QStringLiteral("Server/Arvale.jnl")); }
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
};

// Room that doubles changes at most about once for each bit of its largest size.
int mostReallocations(qsizetype largest) { return 2 * std::bit_width(uint64_t(largest)); }

// The i-th record of a bracket of new saves: a block at the file's end and the header.
TSaveJournal::Record savedRecord(int i, int size) {
  return {1000 + i, {{24 + int64_t(i) * size, QByteArray(size, char('a' + i % 26))}, {0, QByteArray(24, 'h')}}};
}

TEST_F(SaveJournalTest, RecordsAppendedToOneBufferReallocateItOnlyAsItDoubles) {
  const struct {
    const char* name;
    int records;
    std::function<TSaveJournal::Record(int)> record;
  } cases[] = {
      {"small saves of one size", 10000, [](int i) { return savedRecord(i, 150); }},
      {"saves growing a byte at a time", 3000, [](int i) { return savedRecord(i, 1 + i); }},
      {"small saves between large ones", 400,
       [](int i) { return savedRecord(i, i % 50 == 0 ? 200000 : 100); }},
      {"header-only changes", 20000, [](int i) { return TSaveJournal::Record{i, {}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray buffer, expected;
    int reallocations = 0;
    for (int i = 0; i < c.records; ++i) {
      const qsizetype before = buffer.capacity();
      const TSaveJournal::Record record = c.record(i);
      TSaveJournal::appendRecord(buffer, 7, record);
      if (buffer.capacity() != before) ++reallocations;
      expected += TSaveJournal::encodeRecord(7, record);
    }
    EXPECT_LE(reallocations, mostReallocations(buffer.capacity()));
    // A record appended after others is the record encoded alone.
    EXPECT_EQ(buffer, expected);
  }
}

TEST_F(SaveJournalTest, ABracketOfSavesKeepsTheBufferAcrossItsWritesAndLosesNoRecord) {
  // Far more than the buffer holds before it is written to the file: it is written
  // many times inside the bracket, and keeps its room each time.
  constexpr int Saves = 50000, Size = 200;
  {
    TSaveJournal journal(Env::defaultEnv(), journalPath(), 24);
    int reallocations = 0;
    qsizetype largest = 0;
    for (int i = 0; i < Saves; ++i) {
      const qsizetype before = journal.bufferCapacity();
      journal.append(savedRecord(i, Size));
      if (journal.bufferCapacity() != before) ++reallocations;
      largest = std::max(largest, journal.bufferCapacity());
    }
    EXPECT_LE(reallocations, mostReallocations(largest));
    journal.sync();
  }
  const TSaveJournal::Contents contents = TSaveJournal::read(Env::defaultEnv(), journalPath());
  ASSERT_TRUE(contents.present);
  ASSERT_EQ(contents.records.size(), size_t(Saves));
  for (int i : {0, 1, Saves / 2, Saves - 1}) {
    SCOPED_TRACE(i);
    const TSaveJournal::Record expected = savedRecord(i, Size);
    const TSaveJournal::Record& record = contents.records[size_t(i)];
    EXPECT_EQ(record.highestID, expected.highestID);
    ASSERT_EQ(record.writes.size(), expected.writes.size());
    for (size_t w = 0; w < expected.writes.size(); ++w) {
      EXPECT_EQ(record.writes[w].offset, expected.writes[w].offset);
      EXPECT_EQ(record.writes[w].bytes, expected.writes[w].bytes);
    }
  }
}

TEST_F(SaveJournalTest, TheRoomOfALargeRecordIsGivenBackOnceItIsWritten) {
  // A document of many megabytes saved once must not hold its room in memory for as
  // long as the journal is open.
  constexpr int Large = 8 << 20;
  TSaveJournal journal(Env::defaultEnv(), journalPath(), 24);
  journal.append(savedRecord(0, 100));
  journal.append(savedRecord(1, Large));
  EXPECT_LT(journal.bufferCapacity(), Large);
  journal.append(savedRecord(2, 100));
  journal.sync();
  EXPECT_EQ(TSaveJournal::read(Env::defaultEnv(), journalPath()).records.size(), 3u);
}

}  // namespace
