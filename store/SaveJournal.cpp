#include "store/SaveJournal.h"

#include "platform/Coding.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace {

using J = TSaveJournal;

const char Magic[8] = {'A', 'r', 'v', 'J', 'r', 'n', 'l', 0};
constexpr uint32_t Version = 1;
constexpr uint32_t RecordTag = 0x4C4E4A41;  // "AJNL"
// Writes smaller than this stay in memory until a sync or a reset.
constexpr int BufferLimit = 1 << 20;
// The most room the buffer keeps once written: what doubling takes it to past the
// limit.
constexpr qsizetype KeptBufferRoom = 2 * BufferLimit;
// A journal is never read beyond this many bytes (records past it are ignored).
constexpr int64_t ReadLimit = int64_t(1) << 30;
// A record's CRC is checked in pieces of this size before the record is read whole.
constexpr uint32_t CrcChunk = 64u << 10;
// The file is kept longer than its records, with zero bytes written ahead: a record
// written over bytes already in the file changes no file size, so its sync writes
// the data alone, not the file's metadata as well. The file starts at the smallest
// step and grows by its own size, by the largest step at most.
constexpr int64_t SmallestStep = int64_t(64) << 10;
constexpr int64_t LargestStep = int64_t(4) << 20;

uint32_t crc(uint32_t seed, const char* data, int64_t n) {
  return static_cast<uint32_t>(::crc32_z(seed, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}

using Coding::DecodeFixed;
using Coding::PutFixed;

// The generation and data size of a header; false when it is not a whole one.
bool decodeHeader(const char* p, uint32_t& generation, int64_t& dataSize) {
  if (memcmp(p, Magic, sizeof(Magic)) != 0 || DecodeFixed<uint32_t>(p + J::HeaderVersionAt) != Version ||
      DecodeFixed<uint32_t>(p + J::HeaderCrcAt) != crc(0, p, J::HeaderCrcAt))
    return false;
  generation = DecodeFixed<uint32_t>(p + J::HeaderGenerationAt);
  dataSize = DecodeFixed<int64_t>(p + J::HeaderDataSizeAt);
  return dataSize >= 0;
}

// Whether the CRC in the record header `r` (at `at` in the file) matches its `length`
// bytes of writes, read in pieces of at most CrcChunk bytes.
bool payloadMatches(StoreFile& file, int64_t at, const char* r, uint32_t length) {
  std::vector<char> chunk(std::min<uint32_t>(length, CrcChunk));
  uint32_t sum = crc(0, r + J::RecordGenerationAt, J::RecordCrcAt - J::RecordGenerationAt);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min<uint32_t>(length - done, CrcChunk);
    if (file.readAt(at + J::RecordHeaderSize + done, chunk.data(), n) != n) return false;
    sum = crc(sum, chunk.data(), n);
    done += n;
  }
  return sum == Coding::DecodeFixed<uint32_t>(r + J::RecordCrcAt);
}

// The record whose header is at `r` and whose `length` bytes of writes, their CRC
// checked, are at `payload`; false when the writes are not whole ones.
bool decodeRecord(const char* r, const char* payload, uint32_t length, J::Record& record) {
  record.highestID = DecodeFixed<int32_t>(r + J::RecordHighestIDAt);
  uint32_t q = 0;
  while (q < length) {
    if (length - q < J::WriteHeaderSize) return false;
    const int64_t offset = DecodeFixed<int64_t>(payload + q);
    const uint32_t n = DecodeFixed<uint32_t>(payload + q + J::WriteLengthAt);
    q += J::WriteHeaderSize;
    if (offset < 0 || n == 0 || n > length - q || offset > INT64_MAX / 2) return false;
    record.writes.push_back({offset, QByteArray(payload + q, static_cast<qsizetype>(n))});
    q += n;
  }
  return true;
}

}  // namespace

TSaveJournal::Contents TSaveJournal::read(Env* env, const QString& path) {
  Contents contents;
  if (!env->fileExists(path)) return contents;
  auto file = env->openFile(path, Env::ReadOnly);
  const int64_t end = std::min(file->size(), ReadLimit);
  char header[HeaderSize];
  if (end < HeaderSize || file->readAt(0, header, HeaderSize) != size_t(HeaderSize)) return contents;
  uint32_t generation = 0;
  int64_t dataSize = 0;
  if (!decodeHeader(header, generation, dataSize)) return contents;
  contents.present = true;
  contents.dataSize = dataSize;

  // Whole records of this generation, up to the first that is torn or stale. They are
  // read one at a time; a record's length is checked against the bytes the file still
  // holds, and its CRC in pieces, before its room is taken: memory never exceeds the
  // largest whole record, whatever a damaged length claims.
  int64_t at = HeaderSize;
  QByteArray payload;
  while (end - at >= RecordHeaderSize) {
    char r[RecordHeaderSize];
    if (file->readAt(at, r, RecordHeaderSize) != size_t(RecordHeaderSize)) break;
    if (DecodeFixed<uint32_t>(r) != RecordTag || DecodeFixed<uint32_t>(r + RecordGenerationAt) != generation) break;
    const uint32_t length = DecodeFixed<uint32_t>(r + RecordLengthAt);
    if (length > uint64_t(end - at - RecordHeaderSize)) break;
    if (!payloadMatches(*file, at, r, length)) break;
    payload.resize(static_cast<qsizetype>(length));
    if (file->readAt(at + RecordHeaderSize, payload.data(), length) != length) break;
    Record record;
    if (!decodeRecord(r, payload.constData(), length, record)) break;
    contents.records.push_back(std::move(record));
    at += RecordHeaderSize + length;
  }
  return contents;
}

TSaveJournal::TSaveJournal(Env* env, const QString& path, int64_t dataSize)
    : m_env(env), m_path(path), m_dataSize(dataSize) {
  if (!env->fileExists(path)) return;  // made at the first sync
  m_file = env->openFile(path, Env::Create | Env::Exclusive);
  // A journal left behind keeps its records until the new header is durable: were
  // they erased first and the power went, its old header could be left over nothing,
  // and its data size would cut off what the replay wrote. The new header takes the
  // next generation, so that the old records stop counting the moment it is written.
  char old[HeaderSize];
  uint32_t previous = 0;
  int64_t oldSize = 0;
  const bool readable = m_file->size() >= HeaderSize && m_file->readAt(0, old, HeaderSize) == size_t(HeaderSize) &&
                        decodeHeader(old, previous, oldSize);
  if (!readable && m_file->size() > 0) {
    // No header that counts, so nothing here counts: it can go first.
    m_file->truncate(0);
    m_file->sync();
  }
  m_generation = readable && previous + 1 != 0 ? previous + 1 : 1;
  writeHeader(dataSize);
  m_file->sync();
  m_file->truncate(HeaderSize);
  allocate(HeaderSize);
  m_file->sync();
  env->syncFolder(QFileInfo(path).absolutePath());
}

TSaveJournal::~TSaveJournal() = default;

void TSaveJournal::create() {
  m_file = m_env->openFile(m_path, Env::Create | Env::Exclusive);
  try {
    m_file->truncate(0);
    m_generation = 1;
    writeHeader(m_dataSize);
    m_allocated = 0;
    allocate(HeaderSize);
  } catch (...) {
    m_file.reset();
    throw;
  }
  m_folderPending = true;
}

void TSaveJournal::writeHeader(int64_t dataSize) {
  QByteArray header;
  header.append(Magic, sizeof(Magic));
  PutFixed<uint32_t>(header, Version);
  PutFixed<uint32_t>(header, m_generation);
  PutFixed<int64_t>(header, dataSize);
  PutFixed<uint32_t>(header, 0);
  PutFixed<uint32_t>(header, crc(0, header.constData(), header.size()));
  m_file->writeAt(0, header.constData(), static_cast<size_t>(header.size()));
}

void TSaveJournal::appendRecord(QByteArray& out, uint32_t generation, const Record& record) {
  const qsizetype start = out.size();
  qsizetype length = 0;
  for (const Write& w : record.writes) length += WriteHeaderSize + w.bytes.size();
  // The room doubles: a bracket appends thousands of records before a write, and room
  // for just this one more record would copy the whole buffer at each of them.
  const qsizetype needed = start + RecordHeaderSize + length;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  PutFixed<uint32_t>(out, RecordTag);
  PutFixed<uint32_t>(out, generation);
  PutFixed<uint32_t>(out, static_cast<uint32_t>(length));
  PutFixed<int32_t>(out, record.highestID);
  PutFixed<uint32_t>(out, 0);  // the CRC, below
  for (const Write& w : record.writes) {
    PutFixed<int64_t>(out, w.offset);
    PutFixed<uint32_t>(out, static_cast<uint32_t>(w.bytes.size()));
    out.append(w.bytes);
  }
  const char* r = out.constData() + start;
  const uint32_t sum = crc(crc(0, r + RecordGenerationAt, RecordCrcAt - RecordGenerationAt), r + RecordHeaderSize, length);
  Coding::EncodeFixed<uint32_t>(out.data() + start + RecordCrcAt, sum);
}

QByteArray TSaveJournal::encodeRecord(uint32_t generation, const Record& record) {
  QByteArray out;
  appendRecord(out, generation, record);
  return out;
}

void TSaveJournal::append(const Record& record) {
  appendRecord(m_buffer, m_generation, record);
  if (m_buffer.size() >= BufferLimit) writeBuffer();
}

void TSaveJournal::writeBuffer() {
  if (m_buffer.isEmpty()) return;
  if (!m_file) create();
  m_file->writeAt(m_end, m_buffer.constData(), static_cast<size_t>(m_buffer.size()));
  m_end += m_buffer.size();
  // The buffer keeps its room for the records that follow, unless a large record
  // took more than the buffer's ordinary size.
  if (m_buffer.capacity() <= KeptBufferRoom) m_buffer.resize(0);
  else m_buffer.clear();
  if (m_end > m_allocated) allocate(m_end);
}

void TSaveJournal::allocate(int64_t end) {
  // Zero bytes after the last record end the replay as a torn record would.
  static const QByteArray zeros(SmallestStep, '\0');
  const int64_t step = std::clamp(m_allocated, SmallestStep, LargestStep);
  const int64_t target = (std::max(end, m_allocated + step) + SmallestStep - 1) / SmallestStep * SmallestStep;
  for (int64_t at = end; at < target;) {
    const int64_t n = std::min<int64_t>(zeros.size(), target - at);
    m_file->writeAt(at, zeros.constData(), static_cast<size_t>(n));
    at += n;
  }
  m_allocated = target;
}

int TSaveJournal::sync() {
  if (!m_file) create();
  writeBuffer();
  m_file->sync();
  if (!m_folderPending) return 1;
  // A new file: its name is durable once its folder is.
  m_env->syncFolder(QFileInfo(m_path).absolutePath());
  m_folderPending = false;
  return 2;
}

void TSaveJournal::reset(int64_t dataSize) {
  // Records of the old generation stay in the file and are overwritten by the new
  // ones: they no longer match the header, and a sync of a record written over them
  // changes no file size. The new header is the one write that has to be durable.
  m_buffer.clear();
  m_end = HeaderSize;
  m_dataSize = dataSize;
  if (!m_file) return;  // the file, when made, starts with this size
  ++m_generation;
  writeHeader(dataSize);
  m_file->sync();
  m_end = HeaderSize;
}

void TSaveJournal::zeroOldRecords() {
  if (!m_file || hasRecords()) return;
  static const QByteArray zeros(SmallestStep, '\0');
  const int64_t end = m_file->size();
  for (int64_t at = HeaderSize; at < end;) {
    const int64_t n = std::min<int64_t>(zeros.size(), end - at);
    m_file->writeAt(at, zeros.constData(), static_cast<size_t>(n));
    at += n;
  }
  m_file->sync();
}

void TSaveJournal::remove() {
  m_buffer.clear();
  if (!m_file) return;  // never made
  m_file.reset();
  m_env->removeFile(m_path);
  m_env->syncFolder(QFileInfo(m_path).absolutePath());
}
