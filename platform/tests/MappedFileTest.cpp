/*
 * Checks two ways to a file's bytes, a mapping by TMappedFile and a copy by ReadFileCopy, and
 * TMappedStream, which reads a range of memory as a Qt device. The stream takes only an address
 * and a size, so most of its tests run on plain arrays and one on a real mapping. Failures with
 * files arrive as EOSError, with the file's name and the system's error number in the message.
 */
#include "platform/MappedFile.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

class MappedFileTest : public testsupport::TempFolders {
protected:
  QString makeFile(const QString& name, const QByteArray& content) {
    QFile file(path(name));
    // ASSERT_TRUE works only in functions that return nothing, so a failed open is recorded here
    // and the test goes on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  }
};

TEST_F(MappedFileTest, MapsTheWholeFileReadOnly) {
  const QString name = makeFile("reply.dat", "EDI response");
  TMappedFile file(name);
  EXPECT_EQ(file.FileName(), name);
  // This has to stop the test on failure, because the next check reads 12 bytes from the address.
  ASSERT_EQ(file.Size(), 12);
  EXPECT_EQ(QByteArray(static_cast<const char*>(file.Address()), 12), "EDI response");
  EXPECT_GE(file.Handle(), 0);
}

TEST_F(MappedFileTest, ReadWriteModeWritesThrough) {
  const QString name = makeFile("counter.dat", "abc");
  {
    // The block ends the mapping before the file is read back.
    TMappedFile file(name, TMappedFile::ReadWrite);
    static_cast<char*>(file.Address())[1] = 'X';
  }
  QFile check(name);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), "aXc");
}

TEST_F(MappedFileTest, FailuresNameTheFileAndTheSystemError) {
  struct Case {
    const char* what;
    QString fileName;
    QString message;
  };
  const QString missing = path("missing.dat");
  const QString empty = makeFile("empty.dat", QByteArray());
  // Only the missing file fails at the open. An empty file opens, but a mapping of length zero is
  // refused with EINVAL; a folder opens for reading too, but cannot be mapped, which gives ENODEV.
  const Case cases[] = {
      {"missing file", missing, QString("Could not open file %1 (2)").arg(missing)},
      {"empty file", empty, QString("Could not create file mapping for %1 (%2)").arg(empty).arg(EINVAL)},
      {"folder", home(), QString("Could not create file mapping for %1 (%2)").arg(home()).arg(ENODEV)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      TMappedFile file(c.fileName);
      ADD_FAILURE() << "mapped";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }

  // Nothing stays open after a failure.
  const int before = ::open("/dev/null", O_RDONLY);
  // The empty file is used because its open succeeds and only the mapping fails, so there is a
  // descriptor to give back. The system hands out the lowest free number, so one left open would
  // push `after` beyond before + 1.
  for (int i = 0; i < 3; ++i) EXPECT_THROW(TMappedFile{empty}, EOSError);
  const int after = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(after, before + 1);
  ::close(before);
  ::close(after);
}

// A copy read once: the file's bytes as they were, whatever is done to the file after;
// the same open error as a mapping, and a read error naming the file.
TEST_F(MappedFileTest, ACopyIsTheFileAsItWasAndItsFailuresNameTheFile) {
  const QString name = makeFile("export.exp", QByteArray(100000, 'x') + "end");
  const QByteArray copy = ReadFileCopy(name);
  // Cuts the file to 10 bytes after the copy was taken; the copy must still hold all 100003.
  ASSERT_TRUE(QFile::resize(name, 10));
  EXPECT_EQ(copy, QByteArray(100000, 'x') + "end");
  // Unlike a mapping, a copy of an empty file is no error.
  EXPECT_EQ(ReadFileCopy(makeFile("empty.dat", QByteArray())), QByteArray());

  const QString missing = path("missing.dat");
  // The folder can be opened for reading, so it fails one step later, at the read, with EISDIR.
  const std::pair<QString, QString> failures[] = {
      {missing, QString("Could not open file %1 (2)").arg(missing)},
      {home(), QString("Could not read file %1 (%2)").arg(home()).arg(EISDIR)},
  };
  for (const auto& [fileName, message] : failures) {
    SCOPED_TRACE(fileName.toStdString());
    try {
      ReadFileCopy(fileName);
      ADD_FAILURE() << "read";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST_F(MappedFileTest, FilesOf4GBAndMoreKeepTheirFullSize) {
  const QString name = path("big.dat");
  // Kept in 32 bits, this size would come out as 10.
  const qint64 size = (qint64(1) << 32) + 10;  // sparse: costs no disk space
  {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
    ASSERT_TRUE(file.seek(size - 4));
    file.write("tail");
  }
  // Declared before the stream, so the mapping is still there when the stream is destroyed.
  TMappedFile file(name);
  EXPECT_EQ(file.Size(), size);
  TMappedStream stream(file.Address(), file.Size());
  EXPECT_EQ(stream.size(), size);
  ASSERT_TRUE(stream.seek(size - 4));
  // Ten bytes are asked for and the four that remain come back.
  EXPECT_EQ(stream.read(10), "tail");
}

TEST(MappedStreamTest, ReadsWithinItsRangeAndRaisesPastTheEnd) {
  const char memory[] = "0123456789";
  TMappedStream stream;
  // The range has other digits on both sides, so a read that strayed outside it would show up as
  // 0, 1, 8 or 9.
  stream.SetMemory(memory + 2, 6);  // "234567"
  EXPECT_EQ(stream.size(), 6);
  EXPECT_EQ(stream.read(4), "2345");
  char buffer[8] = {};
  stream.ReadBuffer(buffer, 2);
  EXPECT_EQ(QByteArray(buffer, 2), "67");
  EXPECT_TRUE(stream.atEnd());
  EXPECT_EQ(stream.read(1), "");

  ASSERT_TRUE(stream.seek(3));
  try {
    // From position 3 only "567" is left, one byte fewer than asked for. ReadBuffer gives all or
    // throws, where read gives what there is.
    stream.ReadBuffer(buffer, 4);
    ADD_FAILURE() << "read past the end";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.message(), "Stream read error");
  }
  EXPECT_EQ(stream.pos(), 3);  // a refused read reads nothing
  // With size 6, position 6 is the end and may be sought; 7 lies beyond it.
  EXPECT_FALSE(stream.seek(7));
  EXPECT_FALSE(stream.seek(-1));
  EXPECT_TRUE(stream.seek(6));
}

TEST(MappedStreamTest, WritingFailsAndLeavesTheMemoryUnchanged) {
  char memory[] = "unchanged";
  // The array is writable, so a write that got through would change the text and not crash. The
  // size of 9 leaves out the terminating zero.
  TMappedStream stream(memory, 9);
  try {
    stream.Write("XXXX", 4);
    ADD_FAILURE() << "wrote";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.message(), "Cannot write to a mapped file stream");
  }
  EXPECT_EQ(stream.write("XXXX", 4), -1);  // the generic device interface refuses too
  EXPECT_FALSE(stream.open(QIODevice::ReadWrite));
  EXPECT_STREQ(memory, "unchanged");
  EXPECT_EQ(stream.pos(), 0);
}

}  // namespace
