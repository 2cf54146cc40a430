#include "store/DataFile.h"

#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "store/SaveJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <zlib.h>

const uint8_t TDataFileHeader::Signature[16] = {0x00, 0x9E, 0xAE, 0xD7, 0x7C, 0xFE, 0xD1, 0x11,
                                                0x9B, 0x04, 0x00, 0x60, 0x08, 0x22, 0x2C, 0x81};

TDataFileHeader TDataFileHeader::fresh() {
  TDataFileHeader h;
  std::memcpy(h.signature, Signature, 16);
  return h;
}

QByteArray TDataFileHeader::encode() const {
  QByteArray out(Size, '\0');
  std::memcpy(out.data(), signature, 16);
  qToLittleEndian<int32_t>(Version, out.data() + 16);
  qToLittleEndian<int32_t>(HighestID, out.data() + 20);
  return out;
}

TDataFileHeader TDataFileHeader::decode(const char* bytes) {
  TDataFileHeader h;
  std::memcpy(h.signature, bytes, 16);
  h.Version = qFromLittleEndian<int32_t>(bytes + 16);
  h.HighestID = qFromLittleEndian<int32_t>(bytes + 20);
  return h;
}

bool TDataFileHeader::hasSignature() const { return std::memcmp(signature, Signature, 16) == 0; }

void TBlockHeader::encode(char* out) const {
  out[0] = static_cast<char>(Free);
  out[1] = static_cast<char>(Reserved);
  out[2] = static_cast<char>(Format);
  qToLittleEndian<int32_t>(BlockSize, out + 3);
  qToLittleEndian<int32_t>(DataLength, out + 7);
  qToLittleEndian<double>(Created, out + 11);
  qToLittleEndian<double>(Modified, out + 19);
}

TBlockHeader TBlockHeader::decode(const char* in) {
  TBlockHeader h;
  h.Free = static_cast<uint8_t>(in[0]);
  h.Reserved = static_cast<uint8_t>(in[1]);
  h.Format = static_cast<uint8_t>(in[2]);
  h.BlockSize = qFromLittleEndian<int32_t>(in + 3);
  h.DataLength = qFromLittleEndian<int32_t>(in + 7);
  h.Created = qFromLittleEndian<double>(in + 11);
  h.Modified = qFromLittleEndian<double>(in + 19);
  return h;
}

uint32_t blockChecksum(const char* block, int64_t totalLength) {
  // zlib's crc32 is the IEEE 802.3 CRC: register from 0xFFFFFFFF, complemented.
  const int64_t n = std::max<int64_t>(0, totalLength - 4);
  return static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(block), static_cast<z_size_t>(n)));
}

namespace {

QString hex8(uint32_t value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')); }

}  // namespace

struct TObjectDataFile::Pending {
  TSaveJournal::Record record;
  int64_t end = 0;  // the file's end with the staged writes
};

TObjectDataFile::TObjectDataFile(Env* env)
    : m_env(env ? env : Env::defaultEnv()), m_clock([] { return Now(); }), m_pending(std::make_unique<Pending>()) {}

TObjectDataFile::~TObjectDataFile() {
  try {
    close();
  } catch (const std::exception&) {
    // The journal stays behind and the next open replays it.
  }
}

QString TObjectDataFile::journalFileName() const {
  const QFileInfo info(m_fileName);
  return info.dir().filePath(info.completeBaseName() + QStringLiteral(".jnl"));
}

void TObjectDataFile::open(const QString& fileName) {
  close();
  m_fileName = fileName;
  m_recovered = false;
  m_broken = false;
  m_brokenReason.clear();
  m_inUpdate = false;
  discard();
  const QString folder = QFileInfo(fileName).absolutePath();
  std::unique_ptr<StoreFile> file;
  try {
    file = m_env->openFile(fileName, Env::Create | Env::Exclusive);
  } catch (const EFileLocked&) {
    UserInteraction::messageBox(
        QStringLiteral("Unable to open data file - another application instance appears to be using this file."),
        QStringLiteral("Data Server"), MessageKind::Error, MessageButton::Ok);
    Abort();
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }

  try {
    int64_t size = file->size();
    if (size < TDataFileHeader::Size) {
      // New (or a stub shorter than a header): start it with a fresh header.
      m_header = TDataFileHeader::fresh();
      const QByteArray bytes = m_header.encode();
      file->writeAt(0, bytes.constData(), bytes.size());
      file->sync();
      ++m_syncs;
      m_env->syncFolder(folder);
      size = std::max<int64_t>(size, TDataFileHeader::Size);
    } else {
      char bytes[TDataFileHeader::Size];
      file->readExactly(0, bytes, sizeof bytes);
      m_header = TDataFileHeader::decode(bytes);
      if (!m_header.hasSignature())
        throw EDataServerError(QStringLiteral("%1 is not an object data file").arg(fileName));
      if (m_header.Version != TDataFileHeader::CurrentVersion)
        throw EDataServerError(
            QStringLiteral("%1 is an invalid file version (%2)").arg(fileName).arg(m_header.Version));
    }
    m_file = std::move(file);
    m_size = size;
    m_writtenHighestID = m_header.HighestID;
    recover();
    m_checkpointSize = m_size;
    m_journal = std::make_unique<TSaveJournal>(m_env, journalFileName(), m_size);
    ++m_syncs;
  } catch (const EFileError& e) {
    m_file.reset();
    m_journal.reset();
    throw EDataServerError(e.message());
  } catch (...) {
    m_file.reset();
    m_journal.reset();
    throw;
  }
}

void TObjectDataFile::recover() {
  const TSaveJournal::Contents left = TSaveJournal::read(m_env, journalFileName());
  if (!left.present) return;
  // Replay every whole record in order: each holds the full bytes it wrote, so
  // applying it again gives the same result.
  int64_t end = left.dataSize;
  int32_t highest = m_header.HighestID;
  for (const TSaveJournal::Record& record : left.records) {
    for (const TSaveJournal::Write& w : record.writes) {
      m_file->writeAt(w.offset, w.bytes.constData(), static_cast<size_t>(w.bytes.size()));
      end = std::max<int64_t>(end, w.offset + w.bytes.size());
    }
    if (record.highestID < FirstFixedID) highest = std::max(highest, record.highestID);
  }
  // Bytes past the last change known to be whole belong to no acknowledged save.
  if (m_file->size() > end) m_file->truncate(end);
  if (highest != m_header.HighestID) {
    m_header.HighestID = highest;
    const QByteArray bytes = m_header.encode();
    m_file->writeAt(0, bytes.constData(), bytes.size());
  }
  m_file->sync();
  ++m_syncs;
  m_size = m_file->size();
  m_writtenHighestID = m_header.HighestID;
  m_recovered = true;
}

void TObjectDataFile::close() {
  if (!m_file) return;
  discard();
  if (!m_broken) {
    try {
      if (m_dirtySinceCheckpoint || m_writtenHighestID != m_header.HighestID) checkpoint();
      m_journal->remove();
    } catch (...) {
      m_journal.reset();
      m_file.reset();
      throw;
    }
  }
  m_journal.reset();
  m_file.reset();
}

void TObjectDataFile::checkWritable() const {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (m_broken)
    throw EDataServerError(
        QStringLiteral("%1 cannot be changed after a failed write (%2); it must be opened again")
            .arg(m_fileName, m_brokenReason));
}

void TObjectDataFile::failed(const Exception& error) {
  // What reached the journal or the file is unknown now: refuse further changes;
  // the next open replays the journal and cuts off what is not whole.
  m_broken = true;
  m_brokenReason = error.message();
  discard();
  throw EDataServerError(error.message());
}

void TObjectDataFile::setHighestID(int32_t value) {
  checkWritable();
  m_header.HighestID = value;
  commit();
}

int32_t TObjectDataFile::newID() {
  checkWritable();
  return ++m_header.HighestID;
}

void TObjectDataFile::noteID(int32_t id) {
  if (id > m_header.HighestID && id < FirstFixedID) m_header.HighestID = id;
}

TBlockHeader TObjectDataFile::rawBlockHeader(int64_t position) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (position < TDataFileHeader::Size || position > m_size - TBlockHeader::Size)
    throw EDataServerError(QStringLiteral("No block can start at position %1 of %2 (file size %3)")
                               .arg(position).arg(m_fileName).arg(m_size));
  char bytes[TBlockHeader::Size];
  try {
    m_file->readExactly(position, bytes, sizeof bytes);
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
  return TBlockHeader::decode(bytes);
}

TBlockHeader TObjectDataFile::readBlockHeader(int64_t position) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (position < TDataFileHeader::Size || position > m_size - TBlockHeader::Size)
    throw EDataServerError(QStringLiteral("No block can start at position %1 of %2 (file size %3)")
                               .arg(position).arg(m_fileName).arg(m_size));
  char bytes[TBlockHeader::Size];
  try {
    m_file->readExactly(position, bytes, sizeof bytes);
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
  const TBlockHeader h = TBlockHeader::decode(bytes);
  if (h.BlockSize < TBlockHeader::Size || h.BlockSize > m_size - position)
    throw EDataServerError(
        QStringLiteral("Block at position %1 of %2 has an invalid size (%3; file size %4)")
            .arg(position).arg(m_fileName).arg(h.BlockSize).arg(m_size));
  if (!h.isFree()) {
    const int minimum = h.hasChecksum() ? 4 : 1;
    if (h.DataLength < minimum || h.DataLength > h.BlockSize - TBlockHeader::Size)
      throw EDataServerError(
          QStringLiteral("Block at position %1 of %2 has an invalid data length (%3; block size %4)")
              .arg(position).arg(m_fileName).arg(h.DataLength).arg(h.BlockSize));
  }
  return h;
}

bool TObjectDataFile::readBlock(int64_t position, TBlockHeader& header, QByteArray& data) {
  header = readBlockHeader(position);
  if (header.isFree()) {
    data.clear();
    return false;
  }
  // The length is checked against the block and the file: the buffer is never sized
  // from an unchecked value.
  QByteArray block(TBlockHeader::Size + header.DataLength, Qt::Uninitialized);
  try {
    m_file->readExactly(position, block.data(), static_cast<size_t>(block.size()));
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
  int length = header.DataLength;
  if (header.hasChecksum()) {
    const uint32_t stored = qFromLittleEndian<uint32_t>(block.constData() + block.size() - 4);
    const uint32_t computed = blockChecksum(block.constData(), block.size());
    if (stored != computed)
      throw EDataServerError(QStringLiteral("Object checksum error (%1<>%2)").arg(hex8(stored), hex8(computed)));
    length -= 4;
  }
  data = block.mid(TBlockHeader::Size, length);
  return true;
}

TBlockHeader TObjectDataFile::blockHeaderFor(const TBlockHeader* old) const {
  TBlockHeader h;
  const double t = m_clock();
  if (old) {
    h = *old;
    h.Free = 0;
  } else {
    h.Created = t;
  }
  h.Modified = t;
  h.Format = m_writeChecksums ? TBlockHeader::ChecksumFormat : TBlockHeader::PlainFormat;
  return h;
}

TBlockPlacement TObjectDataFile::placeBlock(QByteArray& buffer, int64_t oldPosition,
                                            const std::function<void(int64_t, const QByteArray&)>& writeAt) {
  checkWritable();
  const int64_t total = buffer.size();
  if (total < TBlockHeader::Size + 1)
    throw EDataServerError(QStringLiteral("A block needs a header and data (%1 bytes given)").arg(total));
  TBlockHeader h = TBlockHeader::decode(buffer.constData());
  TBlockPlacement result;
  if (oldPosition != -1) {
    const TBlockHeader old = readBlockHeader(oldPosition);
    if (old.BlockSize != h.BlockSize)
      throw Exception(QStringLiteral("Block size (%1) in file does not match expected size (%2)")
                          .arg(old.BlockSize).arg(h.BlockSize));
  }
  const int64_t diff = int64_t(h.BlockSize) - total;
  QByteArray tail;
  if (diff < 0) {
    // New, or grown beyond its block: to the end of the file.
    const int64_t end = std::max(m_size, m_pending->end);
    if (end + total > MaxDataFileSize)
      throw EDataServerError(
          QStringLiteral("Object can't be saved as doing so would take the data file beyond its maximum size."));
    result.position = end;
    h.BlockSize = static_cast<int32_t>(total);
    if (oldPosition != -1) {
      result.moved = true;
      result.oldPosition = oldPosition;
      result.oldBlockSize = TBlockHeader::decode(buffer.constData()).BlockSize;
    }
  } else {
    result.position = oldPosition;
    if (diff >= SplitThreshold) {
      // The freed tail gets its own header, written with the block in one write.
      TBlockHeader free;
      free.Free = 1;
      free.Format = TBlockHeader::PlainFormat;
      free.BlockSize = static_cast<int32_t>(diff);
      free.Created = free.Modified = m_clock();
      tail.resize(TBlockHeader::Size);
      free.encode(tail.data());
      h.BlockSize = static_cast<int32_t>(total);
      result.split = true;
      result.splitPosition = oldPosition + total;
      result.splitSize = static_cast<int32_t>(diff);
    }
  }
  h.DataLength = static_cast<int32_t>(total - TBlockHeader::Size);
  h.encode(buffer.data());
  if (h.hasChecksum()) {
    if (h.DataLength < 4) throw EDataServerError(QStringLiteral("A checksummed block needs room for its checksum"));
    qToLittleEndian<uint32_t>(blockChecksum(buffer.constData(), total), buffer.data() + total - 4);
  }
  const auto write = [&](int64_t position, const QByteArray& bytes) {
    if (writeAt) writeAt(position, bytes);
    else stageWrite(position, bytes);
  };
  write(result.position, tail.isEmpty() ? buffer : buffer + tail);
  // The old copy is freed by the same change that writes the new one.
  if (result.moved) write(result.oldPosition, QByteArray(1, '\1'));
  return result;
}

void TObjectDataFile::markBlockFree(int64_t position, const std::function<void(int64_t, const QByteArray&)>& writeAt) {
  checkWritable();
  readBlockHeader(position);
  if (writeAt) writeAt(position, QByteArray(1, '\1'));
  else stageWrite(position, QByteArray(1, '\1'));
}

void TObjectDataFile::stageWrite(int64_t position, const QByteArray& bytes) {
  checkWritable();
  if (position < TDataFileHeader::Size || bytes.isEmpty() || position + bytes.size() > MaxDataFileSize)
    throw EDataServerError(QStringLiteral("Write of %1 bytes at position %2 is outside the data file")
                               .arg(bytes.size()).arg(position));
  m_pending->record.writes.push_back({position, bytes});
  m_pending->end = std::max({m_pending->end, m_size, position + int64_t(bytes.size())});
}

void TObjectDataFile::discard() {
  m_pending->record.writes.clear();
  m_pending->end = 0;
}

void TObjectDataFile::commit() {
  checkWritable();
  TSaveJournal::Record& record = m_pending->record;
  const bool headerChanged = m_header.HighestID != m_writtenHighestID;
  if (record.writes.empty() && !headerChanged) return;
  record.highestID = m_header.HighestID;
  // Outside a bracket every change is durable before it returns. Inside one, a
  // change that only adds bytes beyond the last synced end can wait: until then a
  // crash cuts them off. Anything that overwrites synced bytes waits for its record.
  bool needSync = !m_inUpdate;
  for (const TSaveJournal::Write& w : record.writes)
    if (w.offset < m_checkpointSize) needSync = true;
  if (record.writes.empty() && m_inUpdate) return;  // the bracket's end writes it
  try {
    m_journal->append(record);
    if (needSync) {
      m_journal->sync();
      ++m_syncs;
    }
    for (const TSaveJournal::Write& w : record.writes) {
      m_file->writeAt(w.offset, w.bytes.constData(), static_cast<size_t>(w.bytes.size()));
      m_size = std::max<int64_t>(m_size, w.offset + w.bytes.size());
    }
    if (needSync && headerChanged) writeHeaderNow();
    m_dirtySinceCheckpoint = true;
  } catch (const EFileError& e) {
    failed(e);
  }
  discard();
}

void TObjectDataFile::writeHeaderNow() {
  const QByteArray bytes = m_header.encode();
  m_file->writeAt(0, bytes.constData(), bytes.size());
  m_writtenHighestID = m_header.HighestID;
}

void TObjectDataFile::checkpoint() {
  if (m_header.HighestID != m_writtenHighestID) {
    // The journal holds the new value before the header is overwritten.
    m_journal->append(TSaveJournal::Record{m_header.HighestID, {}});
    m_journal->sync();
    ++m_syncs;
    writeHeaderNow();
  }
  m_file->sync();
  ++m_syncs;
  m_journal->reset(m_size);
  ++m_syncs;
  m_checkpointSize = m_size;
  m_dirtySinceCheckpoint = false;
}

void TObjectDataFile::flush() {
  checkWritable();
  if (m_inUpdate) return;
  if (m_journal->recordBytes() > JournalLimit) {
    try {
      checkpoint();
    } catch (const EFileError& e) {
      failed(e);
    }
  }
}

void TObjectDataFile::flushAll() {
  checkWritable();
  if (!m_dirtySinceCheckpoint && m_header.HighestID == m_writtenHighestID) return;
  try {
    checkpoint();
  } catch (const EFileError& e) {
    failed(e);
  }
}

void TObjectDataFile::copyTo(const QString& path) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath()))
    throw EDataServerError(QStringLiteral("Cannot create the folder \"%1\"").arg(target.absolutePath()));
  const QString temporary = path + QStringLiteral(".tmp");
  try {
    auto out = m_env->openFile(temporary, Env::Create);
    out->truncate(0);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int64_t at = 0; at < m_size;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(chunk.size(), m_size - at));
      m_file->readExactly(at, chunk.data(), n);
      out->writeAt(at, chunk.constData(), n);
      at += static_cast<int64_t>(n);
    }
    // The header as it stands in memory: inside a bracket the file's may lag.
    const QByteArray header = m_header.encode();
    out->writeAt(0, header.constData(), header.size());
    out->sync();
    out.reset();
    m_env->renameFile(temporary, path);
  } catch (const EFileError& e) {
    try {
      m_env->removeFile(temporary);
    } catch (const EFileError&) {
    }
    throw EDataServerError(e.message());
  }
}
