#pragma once
// Helpers of the data-file tests: the component stream of a small test class (ID,
// Revision, Data), a save that builds a block as the repository does, and an
// independent reader of a data file's bytes that walks the block chain, checks every
// checksum with zlib and answers the live objects by ID.

#include "store/DataFile.h"

#include <QByteArray>
#include <QString>

#include <QList>

#include <cstdint>
#include <functional>
#include <map>

namespace datafiletest {

// "TPF0" TTestObject { ID; Revision; Data = n bytes (i * 7 + seed) }.
QByteArray testStream(int32_t id, int32_t revision, int n, int seed);

struct Parsed {
  int32_t id = 0;
  int32_t revision = 0;
  QByteArray stream;
};
// The ID and revision of a test stream; false when it is not one.
bool parseTestStream(const QByteArray& stream, Parsed& out);

// Saves a block as the repository's save does: a new header or the old one reused,
// the stream, room for the checksum, placement, commit. Answers the new position.
int64_t saveBlock(TObjectDataFile& file, int64_t oldPosition, const QByteArray& stream);

struct Scanned {
  bool sound = true;
  QString damage;                       // what is wrong when not sound
  int32_t highestID = 0;
  std::map<int32_t, Parsed> objects;    // live objects by ID
  std::map<int32_t, int64_t> positions; // their block positions
  int blocks = 0;
};
// Walks a data file's bytes from offset 24 to the end.
Scanned scanBytes(const QByteArray& bytes);
Scanned scanFile(const QString& path);

QByteArray readAll(const QString& path);

// Whether every byte of a data file's bytes that is neither the file header, a block
// header nor an object's data is zero; unused gets how many such bytes there are.
bool unusedBytesAreZero(const QByteArray& bytes, int64_t& unused);

// Forks a child that runs work with the write end of a pipe (work writes "R\n" once
// it is ready and never returns), lets it run for the given microseconds after that,
// kills it with SIGKILL and answers the lines it wrote after "R". Throws
// std::runtime_error, after the child is gone, when there is no pipe or no child, when
// the child's first line is not "R" or when it stopped by itself.
QList<QByteArray> killAfter(const std::function<void(int fd)>& work, unsigned microseconds);

}  // namespace datafiletest
