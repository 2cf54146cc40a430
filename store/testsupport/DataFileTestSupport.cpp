/*
 * Produces data files with predictable content and judges their raw bytes. Streams made by
 * testStream go through saveBlock into a TObjectDataFile; scanBytes later walks the file from
 * block to block, using only the header decoders, and stops at the first damage.
 * unusedBytesAreZero follows the same chain but looks at what lies outside the live data.
 * killAfter ends a child process in the middle of its work, so that what it left behind can be
 * examined. The functions share no state beyond the files themselves.
 */
#include "store/testsupport/DataFileTestSupport.h"

#include "platform/Coding.h"

#include <algorithm>
#include <QFile>

#include <zlib.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace datafiletest {

namespace {

void putInt32(QByteArray& out, int32_t v) { Coding::PutFixed(out, v); }

}  // namespace

// Each name follows its length byte, and a type byte precedes each value: 4 for a 32-bit integer,
// 10 for a length with that many bytes. Data wraps at 256: with seed 50, byte 0 is 50 and byte 30
// is 260 - 256 = 4. The whole stream takes 51 + n bytes.
QByteArray testStream(int32_t id, int32_t revision, int n, int seed) {
  QByteArray out("TPF0");
  out.append(char(11)).append("TTestObject").append(char(0));
  out.append(char(2)).append("ID").append(char(4));
  putInt32(out, id);
  out.append(char(8)).append("Revision").append(char(4));
  putInt32(out, revision);
  out.append(char(4)).append("Data").append(char(10));
  putInt32(out, n);
  for (int i = 0; i < n; ++i) out.append(char((i * 7 + seed) & 0xFF));
  out.append(char(0)).append(char(0));
  return out;
}

// The prefix is 21 bytes, so the ID is at 21. Ten bytes of length, name and type follow it, which
// puts the revision at 35 and the least size at 39. Nothing after the revision is checked, and out
// is left alone on false.
bool parseTestStream(const QByteArray& s, Parsed& out) {
  static const QByteArray prefix = QByteArray("TPF0") + char(11) + "TTestObject" + char(0) + char(2) + "ID" + char(4);
  if (!s.startsWith(prefix) || s.size() < prefix.size() + 4 + 10 + 4) return false;
  out.id = Coding::DecodeFixed<int32_t>(s.constData() + prefix.size());
  out.revision = Coding::DecodeFixed<int32_t>(s.constData() + prefix.size() + 4 + 10);
  out.stream = s;
  return true;
}

// An oldPosition of -1 means a new object. The block may move, so callers must keep the returned
// position for the next save.
int64_t saveBlock(TObjectDataFile& file, int64_t oldPosition, const QByteArray& stream) {
  TBlockHeader header;
  if (oldPosition != -1) {
    const TBlockHeader old = file.readBlockHeader(oldPosition);
    header = file.blockHeaderFor(&old);
  } else {
    header = file.blockHeaderFor(nullptr);
  }
  QByteArray buffer(TBlockHeader::Size, '\0');
  buffer.append(stream);
  if (header.hasChecksum()) buffer.append(4, '\0');
  // Taken after the checksum's room is added, so it counts those 4 bytes: a stream of 351 bytes
  // gives 355 with a checksum.
  header.DataLength = int32_t(buffer.size() - TBlockHeader::Size);
  header.encode(buffer.data());
  const TBlockPlacement placed = file.placeBlock(buffer, oldPosition);
  file.commit();
  return placed.position;
}

Scanned scanBytes(const QByteArray& bytes) {
  Scanned result;
  // What was found before the damage stays in the result.
  auto fail = [&](const QString& why) {
    result.sound = false;
    result.damage = why;
    return result;
  };
  if (bytes.size() < TDataFileHeader::Size) return fail(QStringLiteral("shorter than a header"));
  const TDataFileHeader fileHeader = TDataFileHeader::decode(bytes.constData());
  if (!fileHeader.hasSignature() || fileHeader.Version != 256) return fail(QStringLiteral("bad header"));
  result.highestID = fileHeader.HighestID;
  int64_t at = TDataFileHeader::Size;
  const int64_t end = bytes.size();
  while (at < end) {
    if (end - at < TBlockHeader::Size) return fail(QStringLiteral("partial header at %1").arg(at));
    const TBlockHeader h = TBlockHeader::decode(bytes.constData() + at);
    // The lower bound keeps the walk moving forward, the upper one keeps it inside the bytes.
    if (h.BlockSize < TBlockHeader::Size || h.BlockSize > end - at)
      return fail(QStringLiteral("block size %1 at %2").arg(h.BlockSize).arg(at));
    ++result.blocks;
    if (!h.isFree()) {
      if (h.DataLength < 4 || h.DataLength > h.BlockSize - TBlockHeader::Size)
        return fail(QStringLiteral("data length %1 at %2").arg(h.DataLength).arg(at));
      int length = h.DataLength;
      // The checksum is the last 4 bytes of the data and covers the block header and the stream
      // before it.
      if (h.hasChecksum()) {
        length -= TBlockHeader::ChecksumSize;
        const auto stored = Coding::DecodeFixed<uint32_t>(bytes.constData() + at + TBlockHeader::Size + length);
        const auto computed = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + at),
                                             uInt(TBlockHeader::Size + length)));
        if (stored != computed) return fail(QStringLiteral("checksum at %1").arg(at));
      }
      Parsed p;
      if (!parseTestStream(bytes.mid(at + TBlockHeader::Size, length), p))
        return fail(QStringLiteral("stream at %1").arg(at));
      // A block that moved must leave its old copy free; two live copies of an ID count as damage.
      if (result.objects.count(p.id)) return fail(QStringLiteral("two copies of %1").arg(p.id));
      result.objects[p.id] = p;
      result.positions[p.id] = at;
    }
    at += h.BlockSize;
  }
  return result;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

Scanned scanFile(const QString& path) { return scanBytes(readAll(path)); }

QList<QByteArray> killAfter(const std::function<void(int fd)>& work, unsigned microseconds) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("killAfter: no pipe");
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("killAfter: no fork");
  }
  if (child == 0) {
    close(fds[0]);
    work(fds[1]);
    // Reached only if work returns. _exit skips the exit handlers and stream buffers inherited
    // from the parent.
    _exit(1);
  }
  // While the parent held this end open, the reads below would never see the end of the pipe.
  close(fds[1]);
  // Wait until it is ready, then let it run.
  char c = 0;
  QByteArray ready;
  while (c != '\n' && read(fds[0], &c, 1) == 1) ready.append(c);
  if (ready == "R\n") usleep(microseconds);
  ::kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  QByteArray report;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(fds[0]);
  if (ready != "R\n") throw std::runtime_error("killAfter: the child said \"" + ready.toStdString() + "\"");
  if (!WIFSIGNALED(status)) throw std::runtime_error("killAfter: the child stopped by itself");
  // The final newline leaves an empty piece, dropped below; a last line cut short by the kill is
  // kept.
  QList<QByteArray> lines = report.split('\n');
  lines.removeAll(QByteArray());
  return lines;
}

bool unusedBytesAreZero(const QByteArray& bytes, int64_t& unused) {
  unused = 0;
  bool zero = true;
  for (int64_t position = TDataFileHeader::Size; position + TBlockHeader::Size <= bytes.size();) {
    const TBlockHeader h = TBlockHeader::decode(bytes.constData() + position);
    // Such a size could stop the walk from advancing; unused then holds only the count so far.
    if (h.BlockSize < TBlockHeader::Size) return false;
    const int64_t from = position + TBlockHeader::Size + (h.isFree() ? 0 : h.DataLength);
    const int64_t end = std::min<int64_t>(position + h.BlockSize, bytes.size());
    for (int64_t i = from; i < end; ++i) {
      ++unused;
      if (bytes[qsizetype(i)] != 0) zero = false;
    }
    position += h.BlockSize;
  }
  return zero;
}

}  // namespace datafiletest
