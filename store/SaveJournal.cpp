#include "store/SaveJournal.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace {

const char Magic[8] = {'A', 'r', 'v', 'J', 'r', 'n', 'l', 0};
constexpr uint32_t Version = 1;
constexpr uint32_t RecordTag = 0x4C4E4A41;  // "AJNL"
// Writes smaller than this stay in memory until a sync or a reset.
constexpr int BufferLimit = 1 << 20;
// A journal is never read beyond this many bytes (records past it are ignored).
constexpr int64_t ReadLimit = int64_t(1) << 30;
// The file is kept longer than its records, with zero bytes written ahead: a record
// written over bytes already in the file changes no file size, so its sync writes
// the data alone, not the file's metadata as well. The file starts at the smallest
// step and grows by its own size, by the largest step at most.
constexpr int64_t SmallestStep = int64_t(64) << 10;
constexpr int64_t LargestStep = int64_t(4) << 20;

uint32_t crc(uint32_t seed, const char* data, int64_t n) {
  return static_cast<uint32_t>(::crc32_z(seed, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}

template <typename T> void put(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  qToLittleEndian(value, bytes);
  out.append(bytes, sizeof(T));
}

template <typename T> T get(const char* p) { return qFromLittleEndian<T>(p); }

// The generation and data size of a header; false when it is not a whole one.
bool decodeHeader(const char* p, uint32_t& generation, int64_t& dataSize) {
  if (memcmp(p, Magic, 8) != 0 || get<uint32_t>(p + 8) != Version || get<uint32_t>(p + 28) != crc(0, p, 28))
    return false;
  generation = get<uint32_t>(p + 12);
  dataSize = get<int64_t>(p + 16);
  return dataSize >= 0;
}

}  // namespace

TSaveJournal::Contents TSaveJournal::read(Env* env, const QString& path) {
  Contents contents;
  if (!env->fileExists(path)) return contents;
  auto file = env->openFile(path, Env::ReadOnly);
  const int64_t size = std::min(file->size(), ReadLimit);
  if (size < HeaderSize) return contents;
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  const size_t got = file->readAt(0, bytes.data(), static_cast<size_t>(size));
  bytes.truncate(static_cast<qsizetype>(got));
  if (bytes.size() < HeaderSize) return contents;
  const char* p = bytes.constData();
  uint32_t generation = 0;
  int64_t dataSize = 0;
  if (!decodeHeader(p, generation, dataSize)) return contents;
  contents.present = true;
  contents.dataSize = dataSize;

  // Whole records of this generation, up to the first that is torn or stale.
  int64_t at = HeaderSize;
  const int64_t end = bytes.size();
  while (end - at >= RecordHeaderSize) {
    const char* r = p + at;
    if (get<uint32_t>(r) != RecordTag || get<uint32_t>(r + 4) != generation) break;
    const uint32_t length = get<uint32_t>(r + 8);
    if (length > uint64_t(end - at - RecordHeaderSize)) break;
    const char* payload = r + RecordHeaderSize;
    if (crc(crc(0, r + 4, 12), payload, length) != get<uint32_t>(r + 16)) break;
    Record record;
    record.highestID = get<int32_t>(r + 12);
    bool sound = true;
    uint32_t q = 0;
    while (q < length) {
      if (length - q < 12) { sound = false; break; }
      const int64_t offset = get<int64_t>(payload + q);
      const uint32_t n = get<uint32_t>(payload + q + 8);
      q += 12;
      if (offset < 0 || n == 0 || n > length - q || offset > INT64_MAX / 2) { sound = false; break; }
      record.writes.push_back({offset, QByteArray(payload + q, static_cast<qsizetype>(n))});
      q += n;
    }
    if (!sound) break;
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
  header.append(Magic, 8);
  put<uint32_t>(header, Version);
  put<uint32_t>(header, m_generation);
  put<int64_t>(header, dataSize);
  put<uint32_t>(header, 0);
  put<uint32_t>(header, crc(0, header.constData(), header.size()));
  m_file->writeAt(0, header.constData(), static_cast<size_t>(header.size()));
}

void TSaveJournal::appendRecord(QByteArray& out, uint32_t generation, const Record& record) {
  const qsizetype start = out.size();
  qsizetype length = 0;
  for (const Write& w : record.writes) length += 12 + w.bytes.size();
  out.reserve(start + RecordHeaderSize + length);
  put<uint32_t>(out, RecordTag);
  put<uint32_t>(out, generation);
  put<uint32_t>(out, static_cast<uint32_t>(length));
  put<int32_t>(out, record.highestID);
  put<uint32_t>(out, 0);  // the CRC, below
  for (const Write& w : record.writes) {
    put<int64_t>(out, w.offset);
    put<uint32_t>(out, static_cast<uint32_t>(w.bytes.size()));
    out.append(w.bytes);
  }
  const char* r = out.constData() + start;
  const uint32_t sum = crc(crc(0, r + 4, 12), r + RecordHeaderSize, length);
  qToLittleEndian<uint32_t>(sum, out.data() + start + 16);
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
  m_buffer.clear();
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

void TSaveJournal::remove() {
  m_buffer.clear();
  if (!m_file) return;  // never made
  m_file.reset();
  m_env->removeFile(m_path);
  m_env->syncFolder(QFileInfo(m_path).absolutePath());
}
