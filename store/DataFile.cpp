#include "store/DataFile.h"

#include "platform/Coding.h"
#include "platform/AtomicFile.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "platform/CSIntf.h"
#include "store/SaveJournal.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <zlib.h>

static_assert(TDataFileHeader::HighestIDAt + 4 == TDataFileHeader::Size && TBlockHeader::ModifiedAt + 8 == TBlockHeader::Size);

const uint8_t TDataFileHeader::Signature[SignatureSize] = {0x00, 0x9E, 0xAE, 0xD7, 0x7C, 0xFE, 0xD1, 0x11,
                                                0x9B, 0x04, 0x00, 0x60, 0x08, 0x22, 0x2C, 0x81};

TDataFileHeader TDataFileHeader::fresh() {
  TDataFileHeader h;
  std::memcpy(h.signature, Signature, SignatureSize);
  return h;
}

QByteArray TDataFileHeader::encode() const {
  QByteArray out(Size, '\0');
  std::memcpy(out.data(), signature, SignatureSize);
  Coding::EncodeFixed<int32_t>(out.data() + VersionAt, Version);
  Coding::EncodeFixed<int32_t>(out.data() + HighestIDAt, HighestID);
  return out;
}

TDataFileHeader TDataFileHeader::decode(const char* bytes) {
  TDataFileHeader h;
  std::memcpy(h.signature, bytes, SignatureSize);
  h.Version = Coding::DecodeFixed<int32_t>(bytes + VersionAt);
  h.HighestID = Coding::DecodeFixed<int32_t>(bytes + HighestIDAt);
  return h;
}

bool TDataFileHeader::hasSignature() const { return std::memcmp(signature, Signature, SignatureSize) == 0; }

void TDataFileHeader::requireOpenable(const QString& fileName) const {
  if (!hasSignature()) throw EDataServerError(QStringLiteral("%1 is not an object data file").arg(fileName));
  if (Version != CurrentVersion)
    throw EDataServerError(QStringLiteral("%1 is an invalid file version (%2)").arg(fileName, QString::number(Version)));
}

void TBlockHeader::encode(char* out) const {
  out[FreeAt] = static_cast<char>(Free);
  out[ReservedAt] = static_cast<char>(Reserved);
  out[FormatAt] = static_cast<char>(Format);
  Coding::EncodeFixed<int32_t>(out + BlockSizeAt, BlockSize);
  Coding::EncodeFixed<int32_t>(out + DataLengthAt, DataLength);
  Coding::EncodeFixed<double>(out + CreatedAt, Created);
  Coding::EncodeFixed<double>(out + ModifiedAt, Modified);
}

TBlockHeader TBlockHeader::decode(const char* in) {
  TBlockHeader h;
  h.Free = static_cast<uint8_t>(in[FreeAt]);
  h.Reserved = static_cast<uint8_t>(in[ReservedAt]);
  h.Format = static_cast<uint8_t>(in[FormatAt]);
  h.BlockSize = Coding::DecodeFixed<int32_t>(in + BlockSizeAt);
  h.DataLength = Coding::DecodeFixed<int32_t>(in + DataLengthAt);
  h.Created = Coding::DecodeFixed<double>(in + CreatedAt);
  h.Modified = Coding::DecodeFixed<double>(in + ModifiedAt);
  return h;
}

uint32_t blockChecksum(const char* block, int64_t totalLength) {
  // zlib's crc32 is the IEEE 802.3 CRC: register from 0xFFFFFFFF, complemented.
  const int64_t n = std::max<int64_t>(0, totalLength - TBlockHeader::ChecksumSize);
  const bool logging = CodeSite().Enabled();
  QElapsedTimer timer;
  if (logging) timer.start();
  const auto crc = static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(block), static_cast<z_size_t>(n)));
  if (logging) CodeSite().LogText(Format(u"CRC calc took %d msecs for %d bytes", {timer.elapsed(), n}));
  return crc;
}

namespace {

// Now(), with the local-time conversion done at most once a second: every block
// written takes the time twice, and the conversion costs more than the rest of a
// save in a bracket.
double blockTime() {
  thread_local bool haveBase = false;
  thread_local int64_t baseMs = 0;
  thread_local double base = 0;
  const int64_t ms = QDateTime::currentMSecsSinceEpoch();
  if (!haveBase || ms < baseMs || ms - baseMs >= 1000) {
    haveBase = true;
    base = Now();
    baseMs = ms;
    return base;
  }
  return base + double(ms - baseMs) / 86400000.0;
}

}  // namespace

struct TObjectDataFile::Pending {
  TSaveJournal::Record record;
  int64_t end = 0;  // the file's end with the staged writes
  // Overwrites waiting inside a bracket for their records to be synced.
  std::vector<TSaveJournal::Write> deferred;
};

TObjectDataFile::TObjectDataFile(Env* env)
    : m_env(env ? env : Env::defaultEnv()), m_clock(&blockTime), m_pages(DefaultPageCacheBytes),
      m_pending(std::make_unique<Pending>()) {}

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
  m_holding = false;
  discard();
  m_pending->deferred.clear();
  m_deferredBytes = 0;
  m_journalUnsynced = false;
  dropWindow();
  m_pages.clear();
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
    const bool fresh = size < TDataFileHeader::Size;
    if (fresh) {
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
      m_header.requireOpenable(fileName);
    }
    m_file = std::move(file);
    m_size = size;
    m_writtenHighestID = m_header.HighestID;
    m_journalHighestID = m_header.HighestID;
    // A journal beside a new file belongs to a file that is gone: it is not replayed.
    if (!fresh) recover();
    m_checkpointSize = m_size;
    m_journal = std::make_unique<TSaveJournal>(m_env, journalFileName(), m_size);
    if (m_journal->durable()) ++m_syncs;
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

void TObjectDataFile::checkOpenable(Env* env, const QString& fileName) {
  const std::unique_ptr<StoreFile> file = (env ? env : Env::defaultEnv())->openFile(fileName, Env::ReadOnly);
  if (file->size() < TDataFileHeader::Size) return;
  char bytes[TDataFileHeader::Size];
  file->readExactly(0, bytes, sizeof bytes);
  TDataFileHeader::decode(bytes).requireOpenable(fileName);
}

void TObjectDataFile::recover() {
  const TSaveJournal::Contents left = TSaveJournal::read(m_env, journalFileName());
  if (!left.present) return;
  // Replay every whole record in order: each holds the full bytes it wrote, so
  // applying it again gives the same result.
  int64_t end = left.dataSize;
  int32_t highest = m_header.HighestID;
  for (const TSaveJournal::Record& record : left.records) {
    // No save writes past the file's limit (one that would is refused before its
    // record is made): a record that does is damage, and ends the replay as a torn
    // one does, before any of its writes.
    const bool inside = std::all_of(record.writes.begin(), record.writes.end(), [](const TSaveJournal::Write& w) {
      return w.offset <= MaxDataFileSize - w.bytes.size();
    });
    if (!inside) break;
    for (const TSaveJournal::Write& w : record.writes) {
      writeFile(w.offset, w.bytes.constData(), w.bytes.size());
      end = std::max<int64_t>(end, w.offset + w.bytes.size());
    }
    if (record.highestID < FirstFixedID) highest = std::max(highest, record.highestID);
  }
  // Bytes past the last change known to be whole belong to no acknowledged save.
  if (m_file->size() > end) m_file->truncate(end);
  if (highest != m_header.HighestID) {
    m_header.HighestID = highest;
    const QByteArray bytes = m_header.encode();
    writeFile(0, bytes.constData(), bytes.size());
  }
  m_file->sync();
  ++m_syncs;
  m_size = m_file->size();
  m_writtenHighestID = m_header.HighestID;
  m_recovered = true;
}

void TObjectDataFile::close() {
  if (!m_file) return;
  // A bracket still held at close is ended as its end would end it.
  m_holding = false;
  discard();
  dropWindow();
  m_pages.clear();
  if (m_broken) {
    m_tail.clear();
    m_pending->deferred.clear();
  }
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
  m_pending->deferred.clear();
  m_deferredBytes = 0;
  m_journalUnsynced = false;
  m_tail.clear();
  m_tailStart = -1;
  // Reads go on: they see the file as it is, without the bytes that never reached it.
  dropWindow();
  m_pages.clear();
  try {
    m_size = m_file->size();
  } catch (const EFileError&) {
  }
  throw EDataServerError(error.message());
}

void TObjectDataFile::setHighestID(int32_t value) {
  checkWritable();
  m_header.HighestID = value;
  commit();
}

void TObjectDataFile::secureHighestID() {
  checkWritable();
  // The written value is durable already: a synced journal record or a synced file
  // holds it.
  if (m_header.HighestID == m_writtenHighestID) return;
  try {
    if (m_beforeChange) m_beforeChange();
    // Only the header's own bytes: held or waiting changes stay where they are, and
    // bytes the bracket added at the end are cut off by the next open as before.
    writeHeaderNow();
    m_file->sync();
    ++m_syncs;
  } catch (const EFileError& e) {
    failed(e);
  }
}

int32_t TObjectDataFile::newID() {
  checkWritable();
  return ++m_header.HighestID;
}

void TObjectDataFile::noteID(int32_t id) {
  if (id > m_header.HighestID && id < FirstFixedID) m_header.HighestID = id;
}

const char* TObjectDataFile::view(int64_t position, int64_t n) {
  if (n < 0 || position < 0 || n > m_size - position)
    throw EDataServerError(QStringLiteral("Read of %1 bytes at position %2 is outside %3").arg(n).arg(position).arg(m_fileName));
  if (position >= m_windowStart && position + n <= m_windowStart + m_window.size())
    return m_window.constData() + (position - m_windowStart);
  // A rewrite waiting in a bracket over bytes the last checkpoint made durable is read
  // from memory over the file's bytes: settling it would sync the journal for every
  // such read (a counter saved with each object of an import reads its old block).
  // Held changes never settle before the bracket's end: every read of theirs is so.
  if (overlapsDeferred(position, position + n) && (position + n <= m_checkpointSize || m_holding)) {
    if (!m_tail.isEmpty() && position + n > m_tailStart) prepareRead(position, position + n);
    return viewOverlaid(position, n);
  }
  // Single reads go through the page cache; sequential walks read ahead a large
  // window past it (a scan would only push out the pages worth keeping), and so do
  // reads larger than the cache's bound on one read.
  if (!m_sequential && m_pages.enabled() && n <= CachedReadLimit) return viewPages(position, n);
  const int64_t ahead = m_sequential ? ReadAheadLimit : n;
  fillWindow(position, std::min(std::max(n, ahead), m_size - position));
  return m_window.constData();
}

void TObjectDataFile::fillWindow(int64_t position, int64_t n) {
  m_windowStart = -1;
  prepareRead(position, position + n);
  m_window.resize(static_cast<qsizetype>(n));
  try {
    m_file->readExactly(position, m_window.data(), static_cast<size_t>(n));
  } catch (const EFileError& e) {
    m_window.clear();
    throw EDataServerError(e.message());
  }
  // Held rewrites stay out of the file until the bracket's end: the window shows them.
  if (m_holding) overlayDeferred(m_window.data(), position, n);
  m_windowStart = position;
}

void TObjectDataFile::readAhead(int64_t begin, int64_t end) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  begin = std::max<int64_t>(begin, 0);
  end = std::min({end, m_size, begin + ReadAheadLimit});
  if (end <= begin || (begin >= m_windowStart && end <= m_windowStart + m_window.size())) return;
  // Bytes that wait in memory are not fetched early: reading them would write them
  // (a rewrite waiting in a bracket would make its records durable before the
  // bracket's end); the single reads there go their own way.
  if (overlapsDeferred(begin, end) || (!m_tail.isEmpty() && end > m_tailStart)) return;
  fillWindow(begin, end - begin);
}

void TObjectDataFile::prepareRead(int64_t begin, int64_t end) {
  // Overwrites waiting in a bracket and bytes added at the end in memory reach the
  // file before it is read there (held overwrites are laid over what is read instead).
  if (!m_holding && overlapsDeferred(begin, end)) settle();
  if (!m_tail.isEmpty() && end > m_tailStart) {
    try {
      flushTail();
    } catch (const EFileError& e) {
      failed(e);
    }
  }
}

const char* TObjectDataFile::viewPages(int64_t position, int64_t n) {
  constexpr int P = TFilePageCache::PageSize;
  const int64_t first = position / P;
  const int64_t last = (position + std::max<int64_t>(n, 1) - 1) / P;
  // Whole pages held (the usual case for a block header and a small block): no read.
  if (first == last) {
    int length = 0;
    const char* page = m_pages.find(first, length);
    if (page && position + n <= first * P + length && !overlapsDeferred(position, position + n) &&
        (m_tail.isEmpty() || position + n <= m_tailStart))
      return page + (position - first * P);
  } else {
    bool held = true;
    for (int64_t p = first; p <= last && held; ++p) {
      int length = 0;
      held = m_pages.find(p, length) != nullptr && (p < last || position + n <= p * P + length);
    }
    if (held && !overlapsDeferred(position, position + n) && (m_tail.isEmpty() || position + n <= m_tailStart)) {
      m_spanned.resize(static_cast<qsizetype>(n));
      for (int64_t p = first; p <= last; ++p) {
        int length = 0;
        const char* page = m_pages.find(p, length);
        const int64_t from = std::max(position, p * P), to = std::min(position + n, p * P + P);
        std::memcpy(m_spanned.data() + (from - position), page + (from - p * P), static_cast<size_t>(to - from));
      }
      return m_spanned.constData();
    }
  }
  // Read the pages in one read, as far as the file goes, and keep them.
  const int64_t begin = first * P;
  const int64_t end = std::min((last + 1) * P, m_size);
  // Pages that take in a rewrite still waiting for the bracket's sync are not read:
  // the bytes asked for are, alone, so that only a read of a waiting rewrite itself
  // makes the bracket's records durable early (a save reads the old block of each
  // object it rewrites, and a patient's containers lie side by side).
  if (overlapsDeferred(begin, end) && !overlapsDeferred(position, position + n)) {
    prepareRead(position, position + n);
    m_spanned.resize(static_cast<qsizetype>(n));
    try {
      m_file->readExactly(position, m_spanned.data(), static_cast<size_t>(n));
    } catch (const EFileError& e) {
      throw EDataServerError(e.message());
    }
    return m_spanned.constData();
  }
  prepareRead(position, end);
  m_spanned.resize(static_cast<qsizetype>(end - begin));
  try {
    m_file->readExactly(begin, m_spanned.data(), static_cast<size_t>(end - begin));
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
  for (int64_t p = first; p <= last; ++p) {
    const int64_t at = p * P;
    const int length = static_cast<int>(std::min<int64_t>(P, end - at));
    if (char* slot = m_pages.slot(p)) {
      std::memcpy(slot, m_spanned.constData() + (at - begin), static_cast<size_t>(length));
      m_pages.fill(p, length);
    }
  }
  return m_spanned.constData() + (position - begin);
}

const char* TObjectDataFile::viewOverlaid(int64_t position, int64_t n) {
  m_spanned.resize(static_cast<qsizetype>(n));
  try {
    m_file->readExactly(position, m_spanned.data(), static_cast<size_t>(n));
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
  overlayDeferred(m_spanned.data(), position, n);
  return m_spanned.constData();
}

void TObjectDataFile::overlayDeferred(char* out, int64_t position, int64_t n) const {
  // In record order, as they will reach the file: a later write to the same bytes wins.
  for (const TSaveJournal::Write& w : m_pending->deferred) {
    const int64_t from = std::max(position, w.offset);
    const int64_t to = std::min(position + n, w.offset + int64_t(w.bytes.size()));
    if (from < to)
      std::memcpy(out + (from - position), w.bytes.constData() + (from - w.offset), static_cast<size_t>(to - from));
  }
}

void TObjectDataFile::dropWindow() {
  m_windowStart = -1;
  m_window.clear();
}

void TObjectDataFile::writeFile(int64_t offset, const char* bytes, int64_t n) {
  if (m_windowStart != -1 && offset < m_windowStart + m_window.size() && m_windowStart < offset + n) dropWindow();
  try {
    m_file->writeAt(offset, bytes, static_cast<size_t>(n));
  } catch (...) {
    // A write that fails half way leaves the bytes unknown.
    m_pages.invalidate(offset, offset + n);
    throw;
  }
  // The pages held keep what the file now holds: a block rewritten again and again (a
  // counter saved with each object) is read back without a read of the file.
  m_pages.update(offset, bytes, n);
}

TBlockHeader TObjectDataFile::rawBlockHeader(int64_t position) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (position < TDataFileHeader::Size || position > m_size - TBlockHeader::Size)
    throw EDataServerError(QStringLiteral("No block can start at position %1 of %2 (file size %3)")
                               .arg(QString::number(position), m_fileName, QString::number(m_size)));
  return TBlockHeader::decode(view(position, TBlockHeader::Size));
}

TBlockHeader TObjectDataFile::readBlockHeader(int64_t position) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (position < TDataFileHeader::Size || position > m_size - TBlockHeader::Size)
    throw EDataServerError(QStringLiteral("No block can start at position %1 of %2 (file size %3)")
                               .arg(QString::number(position), m_fileName, QString::number(m_size)));
  const TBlockHeader h = TBlockHeader::decode(view(position, TBlockHeader::Size));
  if (h.BlockSize < TBlockHeader::Size || h.BlockSize > m_size - position)
    throw EDataServerError(
        QStringLiteral("Block at position %1 of %2 has an invalid size (%3; file size %4)")
            .arg(QString::number(position), m_fileName, QString::number(h.BlockSize), QString::number(m_size)));
  if (!h.isFree()) {
    const int minimum = h.hasChecksum() ? TBlockHeader::ChecksumSize : 1;
    if (h.DataLength < minimum || h.DataLength > h.BlockSize - TBlockHeader::Size)
      throw EDataServerError(
          QStringLiteral("Block at position %1 of %2 has an invalid data length (%3; block size %4)")
              .arg(QString::number(position), m_fileName, QString::number(h.DataLength), QString::number(h.BlockSize)));
  }
  return h;
}

bool TObjectDataFile::readBlock(int64_t position, TBlockHeader& header, QByteArray& data) {
  QByteArrayView stream;
  if (!viewBlock(position, header, stream)) {
    data.clear();
    return false;
  }
  data = stream.toByteArray();
  return true;
}

bool TObjectDataFile::viewBlock(int64_t position, TBlockHeader& header, QByteArrayView& data) {
  header = readBlockHeader(position);
  if (header.isFree()) {
    data = {};
    return false;
  }
  // The length has been checked against the block and the file: nothing is sized
  // from an unchecked value.
  const int64_t total = TBlockHeader::Size + header.DataLength;
  const char* block = view(position, total);
  int length = header.DataLength;
  if (header.hasChecksum()) {
    const int64_t checksumAt = total - TBlockHeader::ChecksumSize;
    const uint32_t stored = Coding::DecodeFixed<uint32_t>(block + checksumAt);
    const uint32_t computed = blockChecksum(block, total);
    if (CodeSite().Enabled())
      CodeSite().LogText(Format(u"Checking stored checksum $%.8x against $%.8x for %d bytes",
                                {int32_t(stored), int32_t(computed), checksumAt}));
    if (stored != computed)
      throw EDataServerError(Format(u"Object checksum error (%.8x<>%.8x)", {int32_t(stored), int32_t(computed)}));
    length -= TBlockHeader::ChecksumSize;
  }
  data = QByteArrayView(block + TBlockHeader::Size, length);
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
    if (h.DataLength < TBlockHeader::ChecksumSize) throw EDataServerError(QStringLiteral("A checksummed block needs room for its checksum"));
    const uint32_t checksum = blockChecksum(buffer.constData(), total);
    const int64_t checksumAt = total - TBlockHeader::ChecksumSize;
    Coding::EncodeFixed<uint32_t>(buffer.data() + checksumAt, checksum);
    if (CodeSite().Enabled())
      CodeSite().LogText(Format(u"Writing checksum $%.8x at offset %d", {int32_t(checksum), checksumAt}));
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
  // Outside a bracket every change is durable before it returns: its record is
  // synced. Inside one, records gather in the journal unsynced and the bracket's end
  // syncs them once. Until then a change that only adds bytes beyond the last synced
  // end is applied at once (a crash cuts it off); one that overwrites synced bytes
  // waits in memory for its record to be durable (reads see it through settle()).
  // The journal's first record also makes the journal itself durable: until then
  // no byte of the data file may change.
  // Held changes are never synced one by one (hold() made the journal durable).
  const bool syncNow = !m_holding && (!m_inUpdate || !m_journal->durable());
  if (record.writes.empty() && (m_inUpdate || m_holding)) return;  // the bracket's end writes it
  if (m_beforeChange) {
    try {
      m_beforeChange();
    } catch (...) {
      discard();
      throw;
    }
  }
  try {
    m_journal->append(record);
    m_journalHighestID = record.highestID;
    if (syncNow) {
      int synced = 0;
      const auto syncJournal = [&] { synced = m_journal->sync(); };
      if (m_syncGate && !m_inUpdate && m_pending->deferred.empty() && m_tail.isEmpty()) m_syncGate(syncJournal);
      else syncJournal();
      m_syncs += synced;
      m_journalUnsynced = false;
      applyDeferred();
    } else {
      m_journalUnsynced = true;
    }
    dropWindow();
    for (const TSaveJournal::Write& w : record.writes) {
      const int64_t end = w.offset + w.bytes.size();
      if (!syncNow && (w.offset < m_checkpointSize || overlapsDeferred(w.offset, end))) {
        // A rewrite over all the bytes of the last one waiting takes its place: only
        // the later bytes would reach the file (a counter saved with each object of a
        // long bracket waits once, not once a save).
        std::vector<TSaveJournal::Write>& deferred = m_pending->deferred;
        if (!deferred.empty() && w.offset <= deferred.back().offset &&
            deferred.back().offset + deferred.back().bytes.size() <= end) {
          m_deferredBytes -= deferred.back().bytes.size();
          deferred.back() = w;
        } else {
          deferred.push_back(w);
        }
        m_deferredBytes += w.bytes.size();
        m_size = std::max<int64_t>(m_size, end);
        continue;
      }
      if (!syncNow && w.offset == m_size) {
        // Bytes added at the end inside a bracket gather in memory and reach the file
        // in large writes; a crash cuts them off anyway.
        if (m_tail.isEmpty()) m_tailStart = w.offset;
        m_tail.append(w.bytes);
        m_size += w.bytes.size();
        if (m_tail.size() >= TailLimit) flushTail();
        continue;
      }
      if (!syncNow && !m_tail.isEmpty() && w.offset >= m_tailStart && end <= m_tailStart + m_tail.size()) {
        // A rewrite of bytes added in this bracket and not yet written: in memory.
        std::memcpy(m_tail.data() + (w.offset - m_tailStart), w.bytes.constData(), static_cast<size_t>(w.bytes.size()));
        continue;
      }
      // Bytes before the unwritten ones are written past them; the others after them.
      if (m_tail.isEmpty() || end > m_tailStart) flushTail();
      writeFile(w.offset, w.bytes.constData(), w.bytes.size());
      m_size = std::max<int64_t>(m_size, end);
    }
    if (syncNow && headerChanged) writeHeaderNow();
    m_dirtySinceCheckpoint = true;
    if (m_deferredBytes >= DeferredLimit && !m_holding) settleNow();
  } catch (const EFileError& e) {
    failed(e);
  }
  discard();
}

bool TObjectDataFile::overlapsDeferred(int64_t begin, int64_t end) const {
  for (const TSaveJournal::Write& d : m_pending->deferred)
    if (d.offset < end && begin < d.offset + d.bytes.size()) return true;
  return false;
}

void TObjectDataFile::applyDeferred() {
  if (m_pending->deferred.empty()) return;
  dropWindow();
  // In record order: a later write to the same bytes wins, as in the replay.
  for (const TSaveJournal::Write& w : m_pending->deferred)
    writeFile(w.offset, w.bytes.constData(), w.bytes.size());
  m_pending->deferred.clear();
  m_deferredBytes = 0;
}

void TObjectDataFile::settleNow() {
  if (m_journalUnsynced) {
    m_syncs += m_journal->sync();
    m_journalUnsynced = false;
  }
  // Held rewrites reach the file only with the bracket's end.
  if (m_holding) return;
  applyDeferred();
  // The header may be overwritten once a durable record holds its value.
  if (m_header.HighestID != m_writtenHighestID && m_header.HighestID == m_journalHighestID) writeHeaderNow();
}

void TObjectDataFile::settle() {
  checkWritable();
  try {
    settleNow();
  } catch (const EFileError& e) {
    failed(e);
  }
}

void TObjectDataFile::endUpdate() {
  if (m_holding) {
    // The held records are made durable before any of their rewrites reaches the file:
    // until that sync has returned, a failed end can still abandon them.
    checkWritable();
    try {
      if (m_journalUnsynced) {
        m_syncs += m_journal->sync();
        m_journalUnsynced = false;
      }
    } catch (const EFileError& e) {
      failed(e);
    }
    m_holding = false;
  }
  settle();
  // The bytes the bracket added at the end reach the file with it: the journal holds
  // them already, but the data file is what a copy or a listing of it reads.
  try {
    flushTail();
  } catch (const EFileError& e) {
    failed(e);
  }
  flush();
}

void TObjectDataFile::flushTail() {
  if (m_tail.isEmpty()) return;
  writeFile(m_tailStart, m_tail.constData(), m_tail.size());
  m_tail.clear();
  m_tailStart = -1;
}

void TObjectDataFile::writeHeaderNow() {
  const QByteArray bytes = m_header.encode();
  writeFile(0, bytes.constData(), bytes.size());
  m_writtenHighestID = m_header.HighestID;
}

void TObjectDataFile::checkpoint() {
  // Held changes end here (at close): they are made durable with the rest.
  m_holding = false;
  settleNow();
  flushTail();
  if (m_header.HighestID != m_writtenHighestID) {
    if (m_beforeChange) m_beforeChange();
    // The journal holds the new value before the header is overwritten.
    m_journal->append(TSaveJournal::Record{m_header.HighestID, {}});
    m_journalHighestID = m_header.HighestID;
    m_syncs += m_journal->sync();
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
  // Outside a bracket the change is durable already; in or out, a journal past its
  // limit is emptied (inside a long bracket that makes the changes so far durable),
  // unless the changes are held: then it grows until the bracket's end.
  if (m_journal->recordBytes() > m_journalLimit && !m_holding) {
    try {
      checkpoint();
    } catch (const EFileError& e) {
      failed(e);
    }
  }
}

int64_t TObjectDataFile::journalBytes() const { return m_journal ? m_journal->recordBytes() : 0; }

void TObjectDataFile::hold() {
  checkWritable();
  if (!m_inUpdate) throw EDataServerError(QStringLiteral("Changes to %1 are held only inside an update").arg(m_fileName));
  if (m_holding) return;
  try {
    // The changes before are made durable and written into the file: from here on its
    // bytes below this size change only with the bracket's end.
    if (m_dirtySinceCheckpoint || m_writtenHighestID != m_header.HighestID || !m_tail.isEmpty() ||
        !m_pending->deferred.empty())
      checkpoint();
    // A journal that is not durable yet would have the first held change synced and
    // written on its own.
    if (!m_journal->durable()) m_syncs += m_journal->sync();
  } catch (const EFileError& e) {
    failed(e);
  }
  m_holding = true;
  m_heldSize = m_checkpointSize;
}

void TObjectDataFile::abandon() {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (!m_holding) throw EDataServerError(QStringLiteral("No held update of %1 to abandon").arg(m_fileName));
  m_holding = false;
  // Nothing of the held changes that still waits in memory reaches the file.
  discard();
  m_pending->deferred.clear();
  m_deferredBytes = 0;
  m_tail.clear();
  m_tailStart = -1;
  m_journalUnsynced = false;
  dropWindow();
  m_pages.clear();
  if (!m_broken) {
    m_broken = true;
    m_brokenReason = QStringLiteral("its update was abandoned");
  }
  try {
    // The journal's header is what makes the next open cut off the bytes the held
    // changes added at the end (some may be in the file, synced even: a read of them
    // writes them, a secured HighestID syncs the file). A power cut part way through
    // writing it leaves a header the open ignores, and with it the cut: so the file is
    // made durable as the hold found it first. HighestID with it: were the held records
    // dropped and this lost, the IDs the held changes took would be handed out again.
    bool changed = false;
    if (m_header.HighestID != m_writtenHighestID) {
      writeHeaderNow();
      changed = true;
    }
    if (m_file->size() > m_heldSize) {
      m_file->truncate(m_heldSize);
      changed = true;
    }
    m_size = m_heldSize;
    if (changed) {
      m_file->sync();
      ++m_syncs;
    }
    // Only now may the header change: whole, none of the held records counts any more;
    // torn, the journal counts for nothing, and the file is as it was anyway.
    m_journal->reset(m_heldSize);
    ++m_syncs;
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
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

int64_t TObjectDataFile::zeroUnusedSpace(const std::function<void(int64_t, int64_t)>& progress) {
  checkWritable();
  if (m_inUpdate) throw EDataServerError(QStringLiteral("The unused space of %1 cannot be cleared inside an update").arg(m_fileName));
  // Every save is in the data file and synced, and the journal holds nothing that
  // counts: the zeros below touch no byte a replay or a reader needs.
  flushAll();
  int64_t written = 0;
  const bool sequential = m_sequential;
  m_sequential = true;
  try {
    // The zeros go into the read window, and each window's changed span is written
    // back in one write before the walk leaves it: the live bytes inside the span go
    // back as they are, so a write cut short leaves them as they were.
    int64_t dirtyFrom = -1, dirtyTo = -1;
    const auto writeBack = [&] {
      if (dirtyFrom < 0) return;
      m_pages.invalidate(dirtyFrom, dirtyTo);
      m_file->writeAt(dirtyFrom, m_window.constData() + (dirtyFrom - m_windowStart),
                      static_cast<size_t>(dirtyTo - dirtyFrom));
      dirtyFrom = dirtyTo = -1;
    };
    const auto bytesAt = [&](int64_t at, int64_t n) {
      if (dirtyFrom >= 0 && (at < m_windowStart || at + n > m_windowStart + m_window.size())) writeBack();
      return view(at, n);
    };
    static const QByteArray zeros(64 * 1024, '\0');
    int64_t reported = 0;
    for (int64_t position = TDataFileHeader::Size; position + TBlockHeader::Size <= m_size;) {
      const TBlockHeader h = TBlockHeader::decode(bytesAt(position, TBlockHeader::Size));
      if (h.BlockSize < TBlockHeader::Size || h.BlockSize > m_size - position ||
          (!h.isFree() && h.DataLength > h.BlockSize - TBlockHeader::Size))
        throw EDataServerError(
            QStringLiteral("Block at position %1 of %2 is damaged (size %3, data length %4): the unused space after it "
                           "was not cleared")
                .arg(QString::number(position), m_fileName, QString::number(h.BlockSize), QString::number(h.DataLength)));
      const int64_t end = position + h.BlockSize;
      for (int64_t at = position + TBlockHeader::Size + (h.isFree() ? 0 : h.DataLength); at < end;) {
        const int64_t n = std::min<int64_t>(zeros.size(), end - at);
        const char* bytes = bytesAt(at, n);
        if (std::memcmp(bytes, zeros.constData(), static_cast<size_t>(n)) != 0) {
          std::memset(m_window.data() + (at - m_windowStart), 0, static_cast<size_t>(n));
          dirtyFrom = dirtyFrom < 0 ? at : std::min(dirtyFrom, at);
          dirtyTo = std::max(dirtyTo, at + n);
          written += n;
        }
        at += n;
      }
      position = end;
      if (progress && position - reported >= (int64_t(1) << 20)) {
        // The file as the window holds it before anyone else is called.
        writeBack();
        reported = position;
        progress(position, m_size);
      }
    }
    writeBack();
    if (written > 0) {
      m_file->sync();
      ++m_syncs;
    }
    m_journal->zeroOldRecords();
    ++m_syncs;
  } catch (const EFileError& e) {
    m_sequential = sequential;
    failed(e);
  } catch (...) {
    m_sequential = sequential;
    throw;
  }
  m_sequential = sequential;
  if (progress) progress(m_size, m_size);
  return written;
}

void TObjectDataFile::copyTo(const QString& path) {
  if (!m_file) throw EDataServerError(QStringLiteral("The data file is not open"));
  if (m_holding) throw EDataServerError(QStringLiteral("%1 cannot be copied while its changes are held").arg(m_fileName));
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath()))
    throw EDataServerError(QStringLiteral("Cannot create the folder \"%1\"").arg(target.absolutePath()));
  try {
    settleNow();
    flushTail();
  } catch (const EFileError& e) {
    failed(e);
  }
  try {
    AtomicFile::writeWith(
        path,
        [&](const AtomicFile::Append& append) {
          // The header as it stands in memory: inside a bracket the file's may lag.
          const QByteArray header = m_header.encode();
          append(header.constData(), size_t(header.size()));
          QByteArray chunk(1 << 20, Qt::Uninitialized);
          for (int64_t at = header.size(); at < m_size;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(chunk.size(), m_size - at));
            m_file->readExactly(at, chunk.data(), n);
            append(chunk.constData(), n);
            at += static_cast<int64_t>(n);
          }
        },
        m_env);
  } catch (const EFileError& e) {
    throw EDataServerError(e.message());
  }
}
