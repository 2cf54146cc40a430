// The object data file: its bytes, placement, checksums, the size guard, the
// exclusive open and what bad block headers raise.

#include "store/testsupport/DataFileTestSupport.h"

#include "platform/Coding.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataFile.h"
#include "store/SaveJournal.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

using namespace datafiletest;

namespace {

class DataFileTest : public testsupport::TempFolders {
protected:
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("Server"));
  }
  void writeBytes(const QByteArray& bytes) {
    QFile f(dataPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  void patch(int64_t offset, const QByteArray& bytes) {
    QFile f(dataPath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(offset);
    f.write(bytes);
  }
};

QByteArray int32Bytes(int32_t v) {
  QByteArray b;
  Coding::PutFixed(b, v);
  return b;
}

// "%.8x" as the class library's Format writes it: eight upper-case digits.
QString upperHex8(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

TEST_F(DataFileTest, NewFileIsTheHeaderAloneAndACleanCloseLeavesNothingBeside) {
  {
    TObjectDataFile file;
    file.open(dataPath());
    EXPECT_FALSE(file.recovered());
    // The journal is made at the first change: opening alone writes nothing beside.
    EXPECT_FALSE(QFile::exists(file.journalFileName()));
    file.close();
    EXPECT_FALSE(QFile::exists(file.journalFileName()));
  }
  EXPECT_EQ(readAll(dataPath()), testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  00 01 00 00  00 00 00 00"));
  EXPECT_EQ(QDir(path(QStringLiteral("Server"))).entryList(QDir::Files), QStringList{QStringLiteral("Arvale.str")});

  // A stub shorter than a header counts as new; its first bytes are overwritten. A
  // journal left beside it belongs to another file and is not replayed.
  {
    TSaveJournal stale(Env::defaultEnv(), path(QStringLiteral("Server/Arvale.jnl")), 24);
    stale.append({7, {{5000, QByteArray(100, 'x')}}});
    stale.sync();
  }
  writeBytes("abc");
  TObjectDataFile file;
  file.open(dataPath());
  file.close();
  EXPECT_EQ(readAll(dataPath()).size(), 24);
  EXPECT_TRUE(TDataFileHeader::decode(readAll(dataPath()).constData()).hasSignature());
}

// The scripted sequence gives, byte for byte, the file that the fixture script
// assembles from the format alone (CRC from zlib).
class GoldenFileTest : public DataFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GoldenFileTest, ScriptedSequenceMatchesTheAssembledFile) {
  const bool checksums = GetParam();
  double now = 0;
  TObjectDataFile file;
  file.setClock([&] { return now; });
  file.setWriteChecksums(checksums);
  file.open(dataPath());

  now = 46000.25;
  ASSERT_EQ(file.newID(), 1);
  const int64_t a = saveBlock(file, -1, testStream(1, 1, 100, 1));
  now = 46000.5;
  ASSERT_EQ(file.newID(), 2);
  const int64_t b = saveBlock(file, -1, testStream(2, 1, 40, 2));
  EXPECT_EQ(a, 24);
  EXPECT_GT(b, a);

  now = 46001.0;  // grown by 200: moves to the end, the old block is freed
  const int64_t a2 = saveBlock(file, a, testStream(1, 2, 300, 3));
  EXPECT_GT(a2, b);
  EXPECT_TRUE(file.readBlockHeader(a).isFree());

  now = 46001.25;  // shrunk by 100: the block splits
  EXPECT_EQ(saveBlock(file, a2, testStream(1, 3, 200, 4)), a2);
  now = 46001.5;  // shrunk by 50: slack, the block keeps its size
  const int64_t sizeBefore = file.size();
  EXPECT_EQ(saveBlock(file, a2, testStream(1, 4, 150, 5)), a2);
  EXPECT_EQ(file.size(), sizeBefore);

  now = 46002.0;
  file.markBlockFree(a2);
  file.commit();
  file.close();

  const QString fixture = testsupport::fixturePath(QStringLiteral("store"),
                                                   checksums ? QStringLiteral("golden-crc.str") : QStringLiteral("golden-plain.str"));
  const QByteArray expected = readAll(fixture);
  ASSERT_FALSE(expected.isEmpty());
  EXPECT_EQ(readAll(dataPath()).toHex(' '), expected.toHex(' '));
}

INSTANTIATE_TEST_SUITE_P(Checksums, GoldenFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(DataFileTest, HighestIDIsWrittenWithTheSaveAndNeverCountsFixedIDs) {
  {
    TObjectDataFile file;
    file.open(dataPath());
    EXPECT_EQ(file.newID(), 1);
    saveBlock(file, -1, testStream(1, 1, 10, 1));
    EXPECT_EQ(readAll(dataPath()).mid(20, 4), int32Bytes(1));  // before close: durable with the save
    file.noteID(0x7F000001);  // a fixed ID
    EXPECT_EQ(file.highestID(), 1);
    file.noteID(40);  // an explicit ordinary ID above it
    EXPECT_EQ(file.highestID(), 40);
    file.noteID(7);
    EXPECT_EQ(file.highestID(), 40);
    saveBlock(file, -1, testStream(40, 1, 10, 1));
    EXPECT_EQ(readAll(dataPath()).mid(20, 4), int32Bytes(40));
    file.setHighestID(55);  // written at once
    EXPECT_EQ(readAll(dataPath()).mid(20, 4), int32Bytes(55));
  }
  TObjectDataFile file;
  file.open(dataPath());
  EXPECT_EQ(file.highestID(), 55);
}

TEST_F(DataFileTest, ChecksumsAreCheckedWhereverTheFormatAsksAndOnlyThere) {
  TObjectDataFile file;
  file.open(dataPath());
  const int64_t plain = saveBlock(file, -1, testStream(1, 1, 30, 1));  // Format 16
  file.setWriteChecksums(true);
  const int64_t summed = saveBlock(file, -1, testStream(2, 1, 30, 2));  // Format 17
  const int64_t rewritten = saveBlock(file, plain, testStream(1, 2, 20, 3));  // rewritten in place: Format 17
  EXPECT_EQ(rewritten, plain);
  EXPECT_EQ(file.readBlockHeader(plain).Format, 17);
  file.setWriteChecksums(false);
  TBlockHeader h;
  QByteArray data;
  ASSERT_TRUE(file.readBlock(summed, h, data));  // still read and checked
  EXPECT_EQ(data, testStream(2, 1, 30, 2));
  const int64_t third = saveBlock(file, -1, testStream(3, 1, 30, 4));
  file.close();

  // One changed data byte in a Format 17 block fails the next read with both values.
  const QByteArray before = readAll(dataPath());
  const int64_t flip = summed + TBlockHeader::Size + 40;
  patch(flip, QByteArray(1, char(before.at(qsizetype(flip)) ^ 0x20)));
  const uint32_t stored = Coding::DecodeFixed<uint32_t>(before.constData() + summed + h.BlockSize - 4);
  QByteArray changed = readAll(dataPath()).mid(summed, h.BlockSize);
  const uint32_t computed = blockChecksum(changed.constData(), changed.size());
  // ...and in a Format 16 block it goes unnoticed.
  patch(third + TBlockHeader::Size + 40, QByteArray(1, 'x'));
  // A block of another format (as imports write, Format 1) reads.
  patch(plain + 2, QByteArray(1, '\1'));

  file.open(dataPath());
  try {
    file.readBlock(summed, h, data);
    FAIL() << "no checksum error";
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Object checksum error (%1<>%2)").arg(upperHex8(stored), upperHex8(computed)));
  }
  EXPECT_TRUE(file.readBlock(third, h, data));
  ASSERT_TRUE(file.readBlock(plain, h, data));
  EXPECT_EQ(h.Format, 1);
  EXPECT_TRUE(data.startsWith("TPF0"));
}

TEST_F(DataFileTest, ChecksumsAreReportedToTheDebugLog) {
  testsupport::DebugLogCapture log;
  TObjectDataFile file;
  file.setWriteChecksums(true);
  file.open(dataPath());
  const QByteArray stream = testStream(1, 1, 30, 1);
  const int64_t at = saveBlock(file, -1, stream);
  const int total = TBlockHeader::Size + int(stream.size()) + 4;
  const QByteArray block = readAll(dataPath()).mid(at, total);
  const uint32_t crc = Coding::DecodeFixed<uint32_t>(block.constData() + total - 4);
  EXPECT_EQ(crc, uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(block.constData()), uInt(total - 4))));
  EXPECT_EQ(log.startingWith(QStringLiteral("Writing checksum")),
            QStringList{QStringLiteral("Writing checksum $%1 at offset %2").arg(upperHex8(crc)).arg(total - 4)});
  log.clear();
  TBlockHeader h;
  QByteArray data;
  ASSERT_TRUE(file.readBlock(at, h, data));
  EXPECT_EQ(log.startingWith(QStringLiteral("Checking stored checksum")),
            QStringList{QStringLiteral("Checking stored checksum $%1 against $%1 for %2 bytes").arg(upperHex8(crc)).arg(total - 4)});
  const QStringList timed = log.startingWith(QStringLiteral("CRC calc took "));
  ASSERT_EQ(timed.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^CRC calc took \\d+ msecs for %1 bytes$").arg(total - 4)).match(timed[0]).hasMatch())
      << timed[0].toStdString();
}

TEST_F(DataFileTest, BadBlockHeadersRaiseAClearErrorInsteadOfReadingBeyondTheBlock) {
  {
    TObjectDataFile file;
    file.open(dataPath());
    saveBlock(file, -1, testStream(1, 1, 30, 1));
    file.setWriteChecksums(true);
    saveBlock(file, -1, testStream(2, 1, 30, 1));
  }
  const QByteArray good = readAll(dataPath());
  const int64_t first = 24;
  const int64_t second = 24 + Coding::DecodeFixed<int32_t>(good.constData() + 24 + 3);
  struct Case {
    const char* what;
    int64_t position;  // of the read
    int64_t at;        // of the patch
    QByteArray bytes;
    const char* message;
  };
  const Case cases[] = {
      {"size below a header", first, first + 3, int32Bytes(26), "invalid size (26"},
      {"size zero", first, first + 3, int32Bytes(0), "invalid size (0"},
      {"negative size", first, first + 3, int32Bytes(-5), "invalid size (-5"},
      {"size past the end", first, first + 3, int32Bytes(100000), "invalid size (100000"},
      {"negative data length", first, first + 7, int32Bytes(-1), "invalid data length (-1"},
      {"data length beyond the block", first, first + 7, int32Bytes(1000), "invalid data length (1000"},
      {"checksummed block too short for its checksum", second, second + 7, int32Bytes(3), "invalid data length (3"},
      {"position inside the file header", 10, 0, {}, "No block can start at position 10"},
      {"position past the end", good.size(), 0, {}, "No block can start at position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(good);
    if (!c.bytes.isEmpty()) patch(c.at, c.bytes);
    TObjectDataFile file;
    file.open(dataPath());
    TBlockHeader h;
    QByteArray data;
    try {
      file.readBlock(c.position, h, data);
      ADD_FAILURE() << "no error";
    } catch (const EDataServerError& e) {
      EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
    }
  }
}

// A path is named exactly in the errors, even one that holds place markers of the
// message's own template ("%1").
TEST_F(DataFileTest, ErrorsNameAPathHoldingPlaceMarkersExactly) {
  const QString odd = path(QStringLiteral("Odd %1 %2/Arvale %3.str"));
  ASSERT_TRUE(QDir(home()).mkpath(QStringLiteral("Odd %1 %2")));
  {
    QFile f(odd);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  01 01 00 00  00 00 00 00"));
  }
  TObjectDataFile file;
  try {
    file.open(odd);
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message().toStdString(), (odd + QStringLiteral(" is an invalid file version (257)")).toStdString());
  }
  ASSERT_TRUE(QFile::remove(odd));
  file.open(odd);
  try {
    file.readBlockHeader(1);
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("No block can start at position 1 of ") + odd + " (file size "))
        << e.message().toStdString();
  }
}

// The check made before a file is put in place of the data file: it refuses with
// open's message what open refuses and passes what open opens, reading only.
TEST_F(DataFileTest, CheckOpenableRefusesWhatOpenRefusesAndWritesNothing) {
  const QByteArray header = testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  00 01 00 00  00 00 00 00");
  QByteArray otherKind = header;
  otherKind[5] = 'x';
  QByteArray otherVersion = header;
  otherVersion[16] = 1;
  const struct {
    const char* what;
    QByteArray bytes;
    QString refusal;  // empty: opens
  } cases[] = {
      {"another kind of file", otherKind, dataPath() + QStringLiteral(" is not an object data file")},
      {"another version", otherVersion, dataPath() + QStringLiteral(" is an invalid file version (257)")},
      {"a data file's header", header, {}},
      {"shorter than a header (new)", header.left(10), {}},
      {"empty (new)", {}, {}},
  };
  const auto refusal = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const EDataServerError& e) {
      return e.message();
    }
    return QString();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(c.bytes);
    EXPECT_EQ(refusal([&] { TObjectDataFile::checkOpenable(nullptr, dataPath()); }), c.refusal);
    EXPECT_EQ(readAll(dataPath()), c.bytes);
    EXPECT_EQ(QDir(QFileInfo(dataPath()).path()).entryList(QDir::Files), QStringList{QFileInfo(dataPath()).fileName()});
    TObjectDataFile file;
    EXPECT_EQ(refusal([&] { file.open(dataPath()); }), c.refusal);
  }
}

TEST_F(DataFileTest, OpenRefusesFilesThatAreNotDataFilesAndReportsSystemErrors) {
  QByteArray bytes = testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  00 01 00 00  00 00 00 00");
  bytes[5] = 'x';
  writeBytes(bytes);
  TObjectDataFile file;
  try {
    file.open(dataPath());
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(), dataPath() + QStringLiteral(" is not an object data file"));
  }
  EXPECT_EQ(readAll(dataPath()), bytes);  // nothing written

  bytes = testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  01 01 00 00  00 00 00 00");
  writeBytes(bytes);
  try {
    file.open(dataPath());
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(), dataPath() + QStringLiteral(" is an invalid file version (257)"));
  }
  EXPECT_EQ(readAll(dataPath()), bytes);

  // A folder that does not exist is not a lock conflict: the system's error and the path.
  auto fake = std::make_shared<testsupport::FakeUserInteraction>();
  auto previous = UserInteraction::set(fake);
  const QString missing = path(QStringLiteral("Nowhere/Arvale.str"));
  try {
    file.open(missing);
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains(QStringLiteral("No such file or directory"))) << e.message().toStdString();
  }
  EXPECT_TRUE(fake->messages.empty());
  UserInteraction::set(previous);
}

TEST_F(DataFileTest, ASecondProcessGetsTheLockConflictReportAndAbortsSilently) {
  TObjectDataFile file;
  file.open(dataPath());
  saveBlock(file, -1, testStream(1, 1, 10, 1));
  const QByteArray before = readAll(dataPath());

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    auto fake = std::make_shared<testsupport::FakeUserInteraction>();
    UserInteraction::set(fake);
    QByteArray report;
    try {
      TObjectDataFile second;
      second.open(dataPath());
      report = "opened";
    } catch (const EAbort&) {
      report = "aborted";
    } catch (const std::exception& e) {
      report = QByteArray("other: ") + e.what();
    }
    for (const auto& m : fake->messages)
      report += "|" + m.text.toUtf8() + "|" + m.caption.toUtf8() + "|" + QByteArray::number(int(m.kind));
    (void)!write(pipeFds[1], report.constData(), size_t(report.size()));
    _exit(0);
  }
  close(pipeFds[1]);
  QByteArray report;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(report, QByteArray("aborted|Unable to open data file - another application instance appears to be using "
                               "this file.|Data Server|") + QByteArray::number(int(MessageKind::Error)));
  // The first holder goes on undisturbed.
  EXPECT_EQ(readAll(dataPath()), before);
  saveBlock(file, -1, testStream(2, 1, 10, 1));
  EXPECT_TRUE(scanFile(dataPath()).sound);
}

TEST_F(DataFileTest, AFileAtItsMaximumSizeRefusesToGrowAndChangesNothing) {
  // A sparse file whose one free block ends just short of the limit.
  const int64_t size = MaxDataFileSize - 200;
  QByteArray bytes = testsupport::hex("00 9E AE D7 7C FE D1 11 9B 04 00 60 08 22 2C 81  00 01 00 00  00 00 00 00");
  TBlockHeader free;
  free.Free = 1;
  free.BlockSize = int32_t(size - 24);
  QByteArray header(TBlockHeader::Size, '\0');
  free.encode(header.data());
  bytes += header;
  writeBytes(bytes);
  QFile::resize(dataPath(), size);

  TObjectDataFile file;
  file.open(dataPath());
  const int64_t fits = saveBlock(file, -1, testStream(1, 1, 100, 1));  // 178 bytes fit
  EXPECT_EQ(fits, size);
  const int64_t full = file.size();
  try {
    saveBlock(file, -1, testStream(2, 1, 100, 1));
    ADD_FAILURE();
  } catch (const EDataServerError& e) {
    EXPECT_EQ(e.message(),
              QStringLiteral("Object can't be saved as doing so would take the data file beyond its maximum size."));
  }
  EXPECT_EQ(file.size(), full);
  // A rewrite in place still works: nothing was left half done.
  EXPECT_EQ(saveBlock(file, fits, testStream(1, 2, 90, 1)), fits);
  file.close();
  EXPECT_EQ(QFileInfo(dataPath()).size(), full);
}

TEST_F(DataFileTest, ARewriteOfABlockWhoseSizeChangedUnderneathIsRefused) {
  TObjectDataFile file;
  file.open(dataPath());
  const int64_t at = saveBlock(file, -1, testStream(1, 1, 100, 1));
  TBlockHeader h = file.blockHeaderFor(nullptr);
  h.BlockSize = 999;
  QByteArray buffer(TBlockHeader::Size, '\0');
  buffer += testStream(1, 2, 100, 1);
  h.encode(buffer.data());
  try {
    file.placeBlock(buffer, at);
    ADD_FAILURE();
  } catch (const EDataServerError&) {
    ADD_FAILURE() << "wrong class";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Block size (178) in file does not match expected size (999)"));
  }
  file.discard();
  EXPECT_EQ(scanFile(dataPath()).objects.at(1).revision, 1);
}

TEST_F(DataFileTest, OneSyncPerSaveOutsideABracketAndNoneInsideUntilItsEnd) {
  FaultInjectionEnv env;
  TObjectDataFile file(&env);
  file.open(dataPath());
  int syncs = env.syncCount();
  const int64_t at = saveBlock(file, -1, testStream(1, 1, 100, 1));
  EXPECT_EQ(env.syncCount() - syncs, 1);
  syncs = env.syncCount();
  saveBlock(file, at, testStream(1, 2, 100, 1));  // in place
  EXPECT_EQ(env.syncCount() - syncs, 1);

  file.setInUpdate(true);
  syncs = env.syncCount();
  for (int i = 0; i < 200; ++i) {
    file.newID();
    saveBlock(file, -1, testStream(10 + i, 1, 50, i));
  }
  EXPECT_EQ(env.syncCount(), syncs);
  file.setInUpdate(false);
  file.flushAll();
  EXPECT_GT(env.syncCount(), syncs);
  EXPECT_EQ(env.unsyncedWrites(dataPath()), 0);
  EXPECT_EQ(scanFile(dataPath()).objects.size(), 201u);
}

// A read of a block whose rewrite waits in a bracket sees the new bytes from memory:
// it neither syncs the journal nor brings the rewrite into the file before the
// bracket's end.
TEST_F(DataFileTest, ReadsOfRewritesWaitingInABracketSyncNothingAndWriteNothing) {
  FaultInjectionEnv env;
  TObjectDataFile file(&env);
  file.open(dataPath());
  const int64_t a = saveBlock(file, -1, testStream(1, 1, 300, 1));
  const int64_t b = saveBlock(file, -1, testStream(2, 1, 300, 2));
  file.flushAll();
  const QByteArray before = readAll(dataPath());
  file.setInUpdate(true);
  struct Case {
    const char* what;
    int64_t at;
    QByteArray stream;
  };
  const Case cases[] = {
      {"rewritten in place", a, testStream(1, 2, 300, 3)},
      {"the same bytes rewritten again", a, testStream(1, 3, 300, 4)},
      {"shrunk, its tail split off", b, testStream(2, 2, 20, 5)},
  };
  // The first record of a bracket syncs the journal itself (a durable journal).
  saveBlock(file, a, testStream(1, 2, 300, 3));
  const int syncs = env.syncCount();
  for (const Case& c : cases) {
    saveBlock(file, c.at, c.stream);
    TBlockHeader header;
    QByteArray data;
    ASSERT_TRUE(file.readBlock(c.at, header, data)) << c.what;
    EXPECT_EQ(data, c.stream) << c.what;
    EXPECT_EQ(env.syncCount(), syncs) << c.what;
  }
  EXPECT_EQ(readAll(dataPath()), before);
  file.setInUpdate(false);
  file.endUpdate();
  file.close();
  const Scanned onDisk = scanFile(dataPath());
  ASSERT_TRUE(onDisk.sound) << onDisk.damage.toStdString();
  EXPECT_EQ(onDisk.objects.at(1).stream, cases[1].stream);
  EXPECT_EQ(onDisk.objects.at(2).stream, cases[2].stream);
}

// One block rewritten over and over in a long bracket, read back after each rewrite
// (a counter saved with every object of an import): it waits in memory once, so that
// the bracket syncs nothing before its end however many times it is rewritten.
TEST_F(DataFileTest, ABlockRewrittenOverAndOverInABracketSyncsNothingBeforeItsEnd) {
  FaultInjectionEnv env;
  TObjectDataFile file(&env);
  file.open(dataPath());
  const int64_t at = saveBlock(file, -1, testStream(1, 1, 1000, 1));
  file.flushAll();
  file.setInUpdate(true);
  saveBlock(file, at, testStream(1, 2, 1000, 2));  // the bracket's first record syncs the journal
  const int syncs = env.syncCount();
  QByteArray last;
  // Past the bytes of waiting rewrites a bracket holds before it settles them.
  for (int revision = 3; revision < 3 + 6000; ++revision) {
    last = testStream(1, revision, 1000, revision);
    saveBlock(file, at, last);
    TBlockHeader header;
    QByteArray data;
    ASSERT_TRUE(file.readBlock(at, header, data));
    ASSERT_EQ(data, last) << "revision " << revision;
  }
  EXPECT_EQ(env.syncCount(), syncs);
  file.setInUpdate(false);
  file.endUpdate();
  file.close();
  EXPECT_EQ(scanFile(dataPath()).objects.at(1).stream, last);
}

// A block a bracket added at the end is in the data file once the bracket ends, not
// only in its journal: a listing or a copy of the file made while the program runs
// reads it.
TEST_F(DataFileTest, ABracketsNewBlocksAreInTheDataFileAtItsEnd) {
  TObjectDataFile file;
  file.open(dataPath());
  const int64_t first = saveBlock(file, -1, testStream(1, 1, 1000, 1));
  file.flushAll();
  file.setInUpdate(true);
  saveBlock(file, first, testStream(1, 2, 1000, 1));  // the bracket's first record syncs the journal
  const QByteArray added = testStream(2, 1, 1000, 2);
  saveBlock(file, -1, added);
  file.setInUpdate(false);
  file.endUpdate();
  const auto onDisk = scanFile(dataPath());
  ASSERT_EQ(onDisk.objects.count(2), 1u);
  EXPECT_EQ(onDisk.objects.at(2).stream, added);
  file.close();
}

TEST_F(DataFileTest, TheJournalStaysWithinItsLimitInsideALongBracket) {
  TObjectDataFile file;
  file.setJournalLimit(64 * 1024);
  file.open(dataPath());
  std::vector<int64_t> at;
  for (int i = 0; i < 20; ++i) at.push_back(saveBlock(file, -1, testStream(i + 1, 1, 200, i)));
  // Rewrites in place overwrite synced bytes, so each goes through the journal.
  file.setInUpdate(true);
  int64_t largest = 0;
  for (int i = 0; i < 2000; ++i) {
    saveBlock(file, at[i % 20], testStream(i % 20 + 1, 2 + i / 20, 200, i));
    file.flush();
    largest = std::max<int64_t>(largest, file.journalBytes());
  }
  EXPECT_GT(largest, 60 * 1024);
  EXPECT_LT(largest, 64 * 1024 + 1024);  // the limit and at most one record more
  file.setInUpdate(false);
  file.flushAll();
  file.close();
  EXPECT_EQ(scanFile(dataPath()).objects.size(), 20u);
  EXPECT_EQ(scanFile(dataPath()).objects.at(20).revision, 101);
}

TEST_F(DataFileTest, CopyToGivesTheWholeFileUnderItsName) {
  TObjectDataFile file;
  file.open(dataPath());
  file.newID();
  saveBlock(file, -1, testStream(1, 1, 100, 1));
  file.setInUpdate(true);
  file.newID();
  saveBlock(file, -1, testStream(2, 1, 100, 1));  // header not yet written in the file
  const QString target = path(QStringLiteral("Backup/Deep/Copy.str"));
  file.copyTo(target);
  const Scanned copy = scanFile(target);
  EXPECT_TRUE(copy.sound) << copy.damage.toStdString();
  EXPECT_EQ(copy.objects.size(), 2u);
  EXPECT_EQ(copy.highestID, 2);
  EXPECT_FALSE(QFile::exists(target + QStringLiteral(".tmp")));
}

TEST_F(DataFileTest, TheDataToolFindsEachKindOfDamage) {
  {
    TObjectDataFile file;
    file.setWriteChecksums(true);
    file.open(dataPath());
    saveBlock(file, -1, testStream(1, 1, 30, 1));
    saveBlock(file, -1, testStream(2, 1, 30, 1));
  }
  const QByteArray good = readAll(dataPath());
  const int64_t second = 24 + Coding::DecodeFixed<int32_t>(good.constData() + 24 + 3);
  struct Case {
    const char* what;
    int64_t at;
    QByteArray bytes;
    int exitCode;
    const char* report;
  };
  const Case cases[] = {
      {"intact", 0, {}, 0, "2 blocks: 2 objects, 0 free (0 bytes); intact"},
      {"changed data byte", second + 40, "x", 1, "checksum"},
      {"block size below a header", 24 + 3, int32Bytes(3), 1, "has size 3"},
      {"block running past the end", second + 3, int32Bytes(5000), 1, "has size 5000"},
      {"data length beyond the block", 24 + 7, int32Bytes(900), 1, "data length 900"},
      {"no component stream", 24 + TBlockHeader::Size, "XXXX", 1, "checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(good);
    if (!c.bytes.isEmpty()) patch(c.at, c.bytes);
    QProcess tool;
    tool.start(QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"), {dataPath()});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_EQ(tool.exitCode(), c.exitCode) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String(c.report))) << output.toStdString();
  }
  // Two live copies of one ID (as a crash in the middle of a move left them in files
  // written without a journal).
  {
    QFile::remove(dataPath());
    TObjectDataFile file;
    file.open(dataPath());
    saveBlock(file, -1, testStream(1, 1, 30, 1));
    saveBlock(file, -1, testStream(1, 2, 30, 1));
  }
  {
    QProcess tool;
    tool.start(QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"), {QStringLiteral("--verify"), dataPath()});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const QString output = QString::fromUtf8(tool.readAllStandardOutput());
    EXPECT_EQ(tool.exitCode(), 1) << output.toStdString();
    const int64_t second = 24 + TBlockHeader::Size + testStream(1, 1, 30, 1).size();
    EXPECT_TRUE(output.contains(QStringLiteral("object 1 is stored twice, in the blocks at 24 and %1").arg(second)))
        << output.toStdString();
  }
  // The listing names each block's ID and class.
  writeBytes(good);
  QProcess tool;
  tool.start(QStringLiteral(ARVALE_BINARY_DIR "/tools/arvale-data"), {dataPath()});
  ASSERT_TRUE(tool.waitForFinished(30000));
  const QString listing = QString::fromUtf8(tool.readAllStandardOutput());
  EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("\\n24 +112 +17 +no +ok +1 +TTestObject\\n"))))
      << listing.toStdString();
}

}  // namespace

// Reads through the page cache against what was saved: blocks of many sizes (several
// to a page, and across pages), rewritten in place, shrunk (a split), grown (moved),
// in brackets (overwrites wait in memory, appends gather at the end) and out, with
// checkpoints and reopens between; each cache bound from none to less than a block.
class DataFilePageCacheTest : public DataFileTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(DataFilePageCacheTest, ReadsSeeEveryChangeWhateverTheCacheHolds) {
  TObjectDataFile file;
  file.setPageCacheBytes(GetParam());
  file.open(dataPath());
  struct Saved {
    int64_t position = -1;
    int32_t revision = 0;
    QByteArray stream;
  };
  std::map<int32_t, Saved> saved;
  uint32_t seed = 12345;
  const auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const auto check = [&](int32_t id) {
    TBlockHeader header;
    QByteArray data;
    ASSERT_TRUE(file.readBlock(saved[id].position, header, data)) << "ID " << id;
    ASSERT_EQ(data, saved[id].stream) << "ID " << id << " revision " << saved[id].revision;
  };
  for (int step = 0; step < 1500; ++step) {
    const int32_t id = int32_t(next(60)) + 1;
    // Mostly small blocks (several to a page), some of a few pages, a few past the
    // bound of a cached read.
    const uint32_t kind = next(20);
    const int n = kind < 15 ? int(next(200)) + 1 : kind < 19 ? int(next(9000)) + 1 : int(next(80000)) + 1;
    Saved& s = saved[id];
    s.stream = testStream(id, ++s.revision, n, step);
    if (s.position == -1) file.noteID(id);
    s.position = saveBlock(file, s.position, s.stream);
    check(id);
    for (int i = 0; i < 3; ++i) {
      const int32_t other = int32_t(next(60)) + 1;
      if (saved.count(other)) check(other);
    }
    switch (next(100)) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        file.setInUpdate(!file.inUpdate());
        if (!file.inUpdate()) file.endUpdate();
        break;
      case 8:
        if (!file.inUpdate()) file.flushAll();
        break;
      case 9:
        if (!file.inUpdate()) {
          file.close();
          file.open(dataPath());
        }
        break;
      default:
        break;
    }
    if (HasFatalFailure()) return;
  }
  file.setInUpdate(false);
  file.endUpdate();
  for (const auto& [id, s] : saved) check(id);
  file.close();
  const Scanned onDisk = scanFile(dataPath());
  ASSERT_TRUE(onDisk.sound) << onDisk.damage.toStdString();
  for (const auto& [id, s] : saved) EXPECT_EQ(onDisk.objects.at(id).stream, s.stream) << "ID " << id;
}

INSTANTIATE_TEST_SUITE_P(Bounds, DataFilePageCacheTest,
                         ::testing::Values(int64_t(0), int64_t(4096), int64_t(3 * 4096), TObjectDataFile::DefaultPageCacheBytes),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST_F(DataFileTest, ThePageCacheStaysWithinItsBound) {
  TObjectDataFile file;
  file.setPageCacheBytes(16 * 4096);
  file.open(dataPath());
  std::vector<int64_t> at;
  for (int i = 0; i < 400; ++i) {
    file.newID();
    at.push_back(saveBlock(file, -1, testStream(i + 1, 1, 900, i)));
  }
  for (int round = 0; round < 3; ++round)
    for (const int64_t position : at) {
      TBlockHeader header;
      QByteArray data;
      file.readBlock(position, header, data);
      EXPECT_LE(file.pageCache().bytesHeld(), 16 * 4096);
    }
  EXPECT_EQ(file.pageCache().bytesHeld(), 16 * 4096);
  file.setPageCacheBytes(4 * 4096);
  EXPECT_EQ(file.pageCache().bytesHeld(), 4 * 4096);
}
