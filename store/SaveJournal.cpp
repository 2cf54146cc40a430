#include "store/SaveJournal.h"

#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

namespace {

const char Magic[8] = {'A', 'r', 'v', 'J', 'r', 'n', 'l', 0};
constexpr uint32_t Version = 1;
constexpr uint32_t RecordTag = 0x4C4E4A41;  // "AJNL"
// Writes smaller than this stay in memory until a sync or a reset.
constexpr int BufferLimit = 1 << 20;
// A journal is never read beyond this many bytes (records past it are ignored).
constexpr int64_t ReadLimit = int64_t(1) << 30;

uint32_t crc(uint32_t seed, const char* data, int64_t n) {
  return static_cast<uint32_t>(::crc32_z(seed, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}

template <typename T> void put(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  qToLittleEndian(value, bytes);
  out.append(bytes, sizeof(T));
}

template <typename T> T get(const char* p) { return qFromLittleEndian<T>(p); }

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
  if (memcmp(p, Magic, 8) != 0 || get<uint32_t>(p + 8) != Version ||
      get<uint32_t>(p + 28) != crc(0, p, 28))
    return contents;
  const uint32_t generation = get<uint32_t>(p + 12);
  const int64_t dataSize = get<int64_t>(p + 16);
  if (dataSize < 0) return contents;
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
    : m_env(env), m_path(path) {
  m_file = env->openFile(path, Env::Create | Env::Exclusive);
  m_file->truncate(0);
  writeHeader(dataSize);
  m_file->sync();
  env->syncFolder(QFileInfo(path).absolutePath());
}

TSaveJournal::~TSaveJournal() = default;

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

QByteArray TSaveJournal::encodeRecord(uint32_t generation, const Record& record) {
  QByteArray payload;
  for (const Write& w : record.writes) {
    put<int64_t>(payload, w.offset);
    put<uint32_t>(payload, static_cast<uint32_t>(w.bytes.size()));
    payload.append(w.bytes);
  }
  QByteArray out;
  out.reserve(RecordHeaderSize + payload.size());
  put<uint32_t>(out, RecordTag);
  put<uint32_t>(out, generation);
  put<uint32_t>(out, static_cast<uint32_t>(payload.size()));
  put<int32_t>(out, record.highestID);
  put<uint32_t>(out, crc(crc(0, out.constData() + 4, 12), payload.constData(), payload.size()));
  out.append(payload);
  return out;
}

void TSaveJournal::append(const Record& record) {
  m_buffer.append(encodeRecord(m_generation, record));
  if (m_buffer.size() >= BufferLimit) writeBuffer();
}

void TSaveJournal::writeBuffer() {
  if (m_buffer.isEmpty()) return;
  m_file->writeAt(m_end, m_buffer.constData(), static_cast<size_t>(m_buffer.size()));
  m_end += m_buffer.size();
  m_buffer.clear();
}

void TSaveJournal::sync() {
  writeBuffer();
  m_file->sync();
}

void TSaveJournal::reset(int64_t dataSize) {
  // Records of the old generation may stay in the file: they no longer match the
  // header. The new header is the one write that has to be durable.
  m_buffer.clear();
  ++m_generation;
  writeHeader(dataSize);
  m_file->sync();
  m_end = HeaderSize;
  m_file->truncate(HeaderSize);
}

void TSaveJournal::remove() {
  m_buffer.clear();
  m_file.reset();
  m_env->removeFile(m_path);
  m_env->syncFolder(QFileInfo(m_path).absolutePath());
}
