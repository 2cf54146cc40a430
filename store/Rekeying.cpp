// The repository's key rebuild: every block of the data file is read again and its
// entries go into the key file (ID, FreeSpace and, through the updaters, the
// property keys); then the copies of an ID that occurs more than once are moved out
// to "DuplicateIDs.str". Also the repository's side of the operation log.
//
// The key file is derived data, so the rebuild may stop at any point: it is only
// marked clean once the rebuild and the duplicate pass are complete. Blocks that
// cannot be read are left in the file as they are; anything that fails to write
// ends the rebuild and the open.

#include "store/DataServer.h"

#include "platform/AppPaths.h"
#include "platform/Coding.h"
#include "store/BTreeStreams.h"
#include "platform/CSIntf.h"
#include "platform/ScopedLock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace {

// Large read-ahead windows for a walk over the whole file.
class SequentialScope {
public:
  explicit SequentialScope(TObjectDataFile& file) : m_file(file) { m_file.setSequentialReads(true); }
  ~SequentialScope() { m_file.setSequentialReads(false); }
  SequentialScope(const SequentialScope&) = delete;
  SequentialScope& operator=(const SequentialScope&) = delete;

private:
  TObjectDataFile& m_file;
};

// What a rebuild holds in memory, whatever the size of the data file: the key file's
// page cache (4 KB a page) and the runs of entries gathered for the tree. The runs
// are sorted and each goes through its tree in order, so a page is read and written
// back about once a run, and the cache needs to hold little more than the paths
// from the roots down (a cache that held whole trees grew with the file: 64 MB for
// a practice of 575,000 appointments). Measured on such a practice, these take
// about as long as that cache did.
constexpr int kRekeyCachePages = 1024;
constexpr int64_t kRekeyRunBytes = int64_t(2) << 20;

// Progress is reported for the first block and every 33rd after it.
constexpr int kProgressEvery = 33;

QString rebuildFailed(const QString& fileName, const QString& reason) {
  return QStringLiteral("The keys of %1 could not be rebuilt: %2. The key file is left to be rebuilt at the next open.")
      .arg(fileName, reason);
}

QString messageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->message();
  return QString::fromUtf8(e.what());
}

}  // namespace

void TDataServer::Reindex() {
  {
    ScopedLock<TDataServer> lock(*this);
    LogOperation(soRebuildStarted, 0, nullptr);
    QElapsedTimer timer;
    timer.start();
    m_rekeyStatistics = TRekeyStatistics();
    const int64_t end = m_dataFile.size();
    const int cachePages = m_pageServer->GetIdleLimit();
    try {
      SequentialScope sequential(m_dataFile);
      m_pageServer->SetIdleLimit(std::max(cachePages, kRekeyCachePages));
      if (auto* tree = dynamic_cast<TBTree*>(m_tree.get())) tree->SetRekeyBudget(kRekeyRunBytes);
      m_tree->SetRekeying(true);
      ScanBlocks();
      Progress(end, end);
      m_tree->SetRekeying(false);
      m_pageServer->SetIdleLimit(cachePages);
    } catch (const std::exception& e) {
      AbandonRekeying();
      try {
        Progress(end, end);
      } catch (...) {
      }
      try {
        m_pageServer->SetIdleLimit(cachePages);
      } catch (...) {
        // The key file is dirty and is rebuilt at the next open either way.
      }
      KeysDamaged();
      const QString text = rebuildFailed(m_fileName, messageOf(e));
      CodeSite().LogError(text);
      Log(text);
      throw EDataServerError(text);
    }
    m_rekeyStatistics.milliseconds = timer.elapsed();
  }
  LogOperation(soRebuildFinished, 0, nullptr);
  if (ShowRekeyStatistics()) {
    const TRekeyStatistics& s = m_rekeyStatistics;
    const int64_t blocks = s.blocks();
    const QString rate =
        s.milliseconds > 0 ? QStringLiteral(" - %1 blocks per sec").arg(blocks * 1000 / s.milliseconds) : QString();
    UserInteraction::messageBox(QStringLiteral("%1 blocks reindexed in %2 ms%3").arg(blocks).arg(s.milliseconds).arg(rate),
                                QStringLiteral("Information"), MessageKind::Information, MessageButton::Ok);
  }
  MoveDuplicateIDs();
}

void TDataServer::AbandonRekeying() noexcept {
  if (auto* tree = dynamic_cast<TBTree*>(m_tree.get())) tree->DiscardRekeying();
  else {
    try {
      m_tree->SetRekeying(false);
    } catch (...) {
    }
  }
}

void TDataServer::ScanBlocks() {
  const int64_t end = m_dataFile.size();
  int64_t position = TDataFileHeader::Size;
  int64_t lastGood = 0;
  int32_t highest = 0;
  int progress = 0;
  const auto report = [this](const QString& text) {
    CodeSite().LogError(text);
    Log(text);
  };
  while (position < end) {
    if (progress == 0) Progress(position, end);
    if (++progress == kProgressEvery) progress = 0;

    if (end - position < TBlockHeader::Size) {
      // A tail too short for a header: it becomes a free block of a header's size.
      report(QStringLiteral("File corruption detected: %1 bytes at position %2 are too few for a block header; "
                            "they become a free block of %3 bytes")
                 .arg(end - position).arg(position).arg(TBlockHeader::Size));
      TBlockHeader free;
      free.Free = 1;
      free.BlockSize = TBlockHeader::Size;
      QByteArray bytes(TBlockHeader::Size, '\0');
      free.encode(bytes.data());
      m_dataFile.stageWrite(position, bytes);
      m_dataFile.commit();
      m_freeSpaceKey->Insert(free.BlockSize, static_cast<int32_t>(position));
      ++m_rekeyStatistics.freeBlocks;
      break;
    }
    const TBlockHeader header = m_dataFile.rawBlockHeader(position);
    if (header.BlockSize < TBlockHeader::Size) {
      // No next block can be found from here: stop rather than guess, and say so.
      const QString text =
          QStringLiteral("File corruption detected: the block at position %1 has the size %2, below a block "
                         "header's %3 bytes - last good object at position %4. The %5 bytes from there on are "
                         "not indexed; the data file needs repair.")
              .arg(position).arg(header.BlockSize).arg(TBlockHeader::Size).arg(lastGood).arg(end - position);
      report(text);
      UserInteraction::messageBox(text, QStringLiteral("Data Server"), MessageKind::Warning, MessageButton::Ok);
      ++m_rekeyStatistics.skipped;
      break;
    }
    if (header.BlockSize > end - position) {
      // Cut off: what is left of it becomes a free block that ends at the end of the
      // file, so that blocks added later start where a scan finds them. Only the
      // Free byte and the size change; the bytes that are left stay as they are.
      report(QStringLiteral("File corruption detected: position (%1) + block size (%2) > stream size (%3) - last "
                            "good object at position %4")
                 .arg(position).arg(header.BlockSize).arg(end).arg(lastGood));
      // The header up to its block size, marked free.
      QByteArray bytes(TBlockHeader::DataLengthAt, '\0');
      bytes[TBlockHeader::FreeAt] = 1;
      bytes[TBlockHeader::ReservedAt] = static_cast<char>(header.Reserved);
      bytes[TBlockHeader::FormatAt] = static_cast<char>(header.Format);
      const auto size = static_cast<int32_t>(end - position);
      Coding::EncodeFixed<int32_t>(bytes.data() + TBlockHeader::BlockSizeAt, size);
      m_dataFile.stageWrite(position, bytes);
      m_dataFile.commit();
      m_freeSpaceKey->Insert(size, static_cast<int32_t>(position));
      ++m_rekeyStatistics.freeBlocks;
      break;
    }
    if (header.isFree()) {
      m_freeSpaceKey->Insert(header.BlockSize, static_cast<int32_t>(position));
      ++m_rekeyStatistics.freeBlocks;
    } else {
      TBlockHeader h;
      std::shared_ptr<IDataObject> object;
      try {
        ReadBlock(position, h, object);
        // No save gives an ID below 1; as a data reference, -1 would even stand for
        // "no entry" in the keys.
        if (object && object->GetID() <= 0) {
          const int32_t id = object->GetID();
          object.reset();
          throw EDataServerError(QStringLiteral("The object at position %1 of %2 has the ID %3, which no object can have")
                                     .arg(QString::number(position), m_fileName, QString::number(id)));
        }
      } catch (const Exception& e) {
        // Unreadable (a bad stream, a checksum error, a class not registered, an ID
        // below 1): left where it is, untouched, and counted.
        report(QStringLiteral("Exception %1: %2 (Last Position=%3, Position=%4)")
                   .arg(QLatin1String(e.className()), e.message(), QString::number(lastGood),
                        QString::number(position)));
        ++m_rekeyStatistics.skipped;
      }
      if (object) {
        const int32_t id = object->GetID();
        m_idKey->Insert(id, static_cast<int32_t>(position));
        if (id < FirstFixedID && id > highest) highest = id;
        LookupUpdater(nullptr, object)->UpdateKeys(Self(), nullptr, object);
        ++m_rekeyStatistics.objects;
      }
    }
    lastGood = position;
    position += header.BlockSize;
  }
  // HighestID never goes down: an ID once given stays used.
  if (highest > m_dataFile.highestID()) m_dataFile.setHighestID(highest);
}

void TDataServer::MoveDuplicateIDs() {
  // The ID key holds one entry per copy, ordered by ID and then by position.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> duplicates;
  {
    ScopedLock<TDataServer> lock(*this);
    int32_t previous = 0;
    int32_t previousRef = -1;
    for (int32_t ref = m_idKey->First(); ref != -1; ref = m_idKey->Next()) {
      int32_t id = 0;
      m_idKey->GetValue(id);
      if (previousRef != -1 && id == previous) {
        if (duplicates.empty() || duplicates.back().first != id) duplicates.push_back({id, {previousRef}});
        duplicates.back().second.push_back(ref);
      }
      previous = id;
      previousRef = ref;
    }
  }
  for (const auto& [id, positions] : duplicates) MoveDuplicate(id, positions);
}

void TDataServer::MoveDuplicate(int32_t id, const std::vector<int32_t>& positions) {
  ScopedLock<TDataServer> lock(*this);
  struct Copy {
    int32_t position;
    TBlockHeader header;
    QByteArray stream;
    std::shared_ptr<IDataObject> object;
  };
  std::vector<Copy> copies;
  for (int32_t position : positions) {
    Copy c{position, {}, {}, {}};
    m_dataFile.readBlock(position, c.header, c.stream);
    c.object = DataObjectFromBytes(c.stream);
    copies.push_back(std::move(c));
  }
  // The survivor: the highest revision; of equal ones, the copy written last (the
  // higher position: a block that moved went to the end of the file).
  size_t keep = 0;
  for (size_t i = 1; i < copies.size(); ++i)
    if (copies[i].object->GetRevision() >= copies[keep].object->GetRevision()) keep = i;

  // Every copy's entries out, then the survivor's in: entries the copies shared were
  // entered only once, and the survivor must end up with all of its own.
  for (const Copy& c : copies) LookupUpdater(c.object, nullptr)->UpdateKeys(Self(), c.object, nullptr);
  LookupUpdater(nullptr, copies[keep].object)->UpdateKeys(Self(), nullptr, copies[keep].object);

  const QString fileName = QFileInfo(m_fileName).absoluteDir().filePath(QStringLiteral("DuplicateIDs.str"));
  for (size_t i = 0; i < copies.size(); ++i) {
    if (i == keep) continue;
    const Copy& c = copies[i];
    {
      // The copy is safe in the duplicates file before its block is freed.
      const bool existed = m_env->fileExists(fileName);
      std::unique_ptr<StoreFile> file = m_env->openFile(fileName, Env::Create);
      file->writeAt(file->size(), c.stream.constData(), static_cast<size_t>(c.stream.size()));
      file->sync();
      if (!existed) m_env->syncFolder(QFileInfo(fileName).absolutePath());
    }
    Log(QStringLiteral("Duplicate object %1 (%2) moved to DuplicateIDs.str").arg(id).arg(c.object->GetClassName()));
    // Freeing the copy deletes it from the data file: recorded as a delete is.
    LogOperation(soDelete, id, nullptr);
    MarkBlockFree(c.position, c.header.BlockSize);
    m_idKey->Delete(id, c.position);
  }
}

// --- Operation log -----------------------------------------------------------------

void TDataServer::OpenOperationLog() {
  if (m_operationLog) return;
  auto log = std::make_unique<TOperationLog>(m_env);
  log->open(AppPaths::inBase(QStringLiteral("SrvLog.dat")));
  m_operationLog = std::move(log);
}

void TDataServer::CloseOperationLog() {
  if (!m_operationLog) return;
  std::unique_ptr<TOperationLog> log = std::move(m_operationLog);
  log->close();
}

void TDataServer::LogOperation(uint8_t operation, int32_t id, const std::shared_ptr<IDataObject>& object) {
  if (m_operationLog) m_operationLog->write(operation, id, object.get());
}
