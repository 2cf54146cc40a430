#pragma once
// The object data file: a 24-byte file header, then blocks laid end to end, each a
// 27-byte block header followed by an object's component stream (and a CRC-32 when
// checksums are on). FORMAT.md beside this file gives the bytes.
//
// TObjectDataFile owns the open file and does the block-level work of the
// repository: open or create with an exclusive lock, read and check a block, place
// and write a block (append, move, split, slack), mark a block free, keep the
// header's HighestID, flush, copy. It knows nothing of keys: placement answers what
// the repository must change in its ID and FreeSpace keys.
//
// Every change reaches the file through the save journal (SaveJournal.h): the bytes
// of one save form one journal record, which is made durable before the data file is
// overwritten, so that a save survives a process kill or a power cut (outside an
// update bracket: one sync per save). Callers hold the repository lock.

#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/FilePageCache.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

ARVALE_DECLARE_EXCEPTION(EDataServerError, Exception);

class TSaveJournal;

// The file header at offset 0.
struct TDataFileHeader {
  static constexpr int Size = 24;
  static constexpr int SignatureSize = 16;
  static constexpr int VersionAt = 16;
  static constexpr int HighestIDAt = 20;
  static constexpr int32_t CurrentVersion = 256;
  static const uint8_t Signature[SignatureSize];

  uint8_t signature[SignatureSize] = {};
  int32_t Version = CurrentVersion;
  int32_t HighestID = 0;

  static TDataFileHeader fresh();
  QByteArray encode() const;
  static TDataFileHeader decode(const char* bytes);
  bool hasSignature() const;
  // EDataServerError naming the file unless the header is a data file's of this
  // version: what open refuses.
  void requireOpenable(const QString& fileName) const;
};

// The header in front of every block (packed, little-endian).
struct TBlockHeader {
  static constexpr int Size = 27;
  static constexpr int FreeAt = 0;
  static constexpr int ReservedAt = 1;
  static constexpr int FormatAt = 2;
  static constexpr int BlockSizeAt = 3;
  static constexpr int DataLengthAt = 7;
  static constexpr int CreatedAt = 11;
  static constexpr int ModifiedAt = 19;
  // A block of a checksum format ends in the CRC of its other bytes (uint32).
  static constexpr int ChecksumSize = 4;
  static constexpr uint8_t PlainFormat = 16;
  static constexpr uint8_t ChecksumFormat = 17;

  uint8_t Free = 0;
  uint8_t Reserved = 0;
  uint8_t Format = PlainFormat;
  int32_t BlockSize = 0;
  int32_t DataLength = 0;
  double Created = 0;
  double Modified = 0;

  // A block with a non-zero Free byte or no data holds no object.
  bool isFree() const { return Free != 0 || DataLength == 0; }
  bool hasChecksum() const { return Format >= 16 && (Format & 1) != 0; }

  void encode(char* out) const;
  static TBlockHeader decode(const char* in);
};

// Objects at and above this ID are the fixed single-instance records; they never
// count towards HighestID.
constexpr int32_t FirstFixedID = 0x7F000000;
// The file never grows beyond this.
constexpr int64_t MaxDataFileSize = 0x7FFFFFFF;
// A rewritten block this many bytes (or more) longer than its new content is split.
constexpr int32_t SplitThreshold = 91;

// The CRC-32 of a block: over its header as it stands and its data without the last
// four bytes (where the value itself is kept).
uint32_t blockChecksum(const char* block, int64_t totalLength);

// What placing a block did, for the repository's keys.
struct TBlockPlacement {
  int64_t position = -1;      // where the block now is
  bool moved = false;         // a block that existed went to a new position...
  int64_t oldPosition = -1;   // ...and its old block, of this size, is free now
  int32_t oldBlockSize = 0;
  bool split = false;         // the block kept its position and gave up its tail:
  int64_t splitPosition = -1; // a free block at this position of this size
  int32_t splitSize = 0;
};

class TObjectDataFile {
public:
  // The time stamps of blocks (default: Now(), the local time as a day-based double).
  using Clock = TClock;

  explicit TObjectDataFile(Env* env = nullptr);
  ~TObjectDataFile();
  TObjectDataFile(const TObjectDataFile&) = delete;
  TObjectDataFile& operator=(const TObjectDataFile&) = delete;

  // Opens the file, or creates it with a fresh header, and holds it exclusively.
  // A journal left by a run that did not close replays first. When another process
  // (or another open) holds the file, shows the "Data Server" message box and aborts
  // silently (EAbort). Other failures raise EDataServerError naming the file and the
  // system's error.
  void open(const QString& fileName);
  // Raises what open would for the file's header (another kind of file, another
  // version), reading only: nothing is written, and a file shorter than a header
  // passes, as open takes it for a new one. EFileError when it cannot be read.
  static void checkOpenable(Env* env, const QString& fileName);
  // Makes everything durable, removes the journal and closes the file. Safe when
  // nothing is open.
  void close();
  bool isOpen() const { return m_file != nullptr; }
  const QString& fileName() const { return m_fileName; }
  QString journalFileName() const;
  // True when the last open found a journal to replay: the keys may be behind.
  bool recovered() const { return m_recovered; }

  Env* env() const { return m_env; }
  void setClock(Clock clock) { m_clock = std::move(clock); }
  void setWriteChecksums(bool on) { m_writeChecksums = on; }
  bool writeChecksums() const { return m_writeChecksums; }

  // The header kept in memory.
  const TDataFileHeader& header() const { return m_header; }
  int32_t highestID() const { return m_header.HighestID; }
  // Sets HighestID and makes it durable at once (outside an update bracket).
  void setHighestID(int32_t value);
  // Makes HighestID as it stands durable now, inside an update bracket too (held or
  // not): the header is written and the data file synced, so that whatever becomes of
  // the bracket's changes (a kill, an abandon) the IDs handed out so far stay taken.
  void secureHighestID();
  // Raises HighestID by one for a new object and answers it. The new value is
  // written with the save that uses it (or at once when no save follows).
  int32_t newID();
  // Raises HighestID to an ordinary ID saved with an explicit value above it.
  void noteID(int32_t id);

  int64_t size() const { return m_size; }

  // The header of the block at a position as it lies in the file, unchecked: the
  // key rebuild judges damaged headers itself. The position must leave room for a
  // header inside the file.
  TBlockHeader rawBlockHeader(int64_t position);
  // Reads and checks the header of the block at a position.
  TBlockHeader readBlockHeader(int64_t position);
  // Reads the block at a position. For an object block, data receives its component
  // stream (without the checksum, which is checked) and the answer is true; a free
  // block answers false.
  bool readBlock(int64_t position, TBlockHeader& header, QByteArray& data);
  // The same without a copy: data points into the file's read buffers and is valid
  // until the next read or write of the file.
  bool viewBlock(int64_t position, TBlockHeader& header, QByteArrayView& data);

  // A new header for a block, or the old one reused: Modified now, Format after the
  // write-checksums switch.
  TBlockHeader blockHeaderFor(const TBlockHeader* old) const;

  // Places and writes an object's block. buffer holds the 27-byte header (its
  // BlockSize that of the old block, 0 for a new one), the stream and, for Format
  // 17, four bytes for the checksum; oldPosition is -1 for an object with no block.
  // writeAt, when given, is the write primitive (default: the journal).
  TBlockPlacement placeBlock(QByteArray& buffer, int64_t oldPosition,
                             const std::function<void(int64_t, const QByteArray&)>& writeAt = {});
  // Frees the block at a position (writes its Free byte).
  void markBlockFree(int64_t position,
                     const std::function<void(int64_t, const QByteArray&)>& writeAt = {});

  // Called before each change reaches the journal, while nothing of it is durable
  // yet (the repository marks its key file dirty there, once). A failure passes on
  // and the change is not made.
  void setBeforeChange(std::function<void()> hook) { m_beforeChange = std::move(hook); }

  // Adds bytes to the change being built (the default write primitive).
  void stageWrite(int64_t position, const QByteArray& bytes);
  // Makes the change built so far durable (outside an update bracket) and applies it.
  void commit();
  // Drops a change that was built but not committed.
  void discard();

  // Runs a save's journal sync (outside a bracket) for the owner, which may let
  // readers in meanwhile: nothing a read sees changes until the sync is done, the
  // change staged is applied only after it. Not used inside a bracket, nor while
  // overwrites or appended bytes wait in memory (a read would write them).
  using SyncGate = std::function<void(const std::function<void()>& sync)>;
  void setJournalSyncGate(SyncGate gate) { m_syncGate = std::move(gate); }

  // Update brackets: inside one, saves are not synced one by one; the bracket's end
  // makes them all durable at once.
  void setInUpdate(bool inUpdate) { m_inUpdate = inUpdate; }
  bool inUpdate() const { return m_inUpdate; }
  // Holds the changes from now to the end of the bracket away from the bytes the file
  // holds now, so that abandon() can drop them all: the changes before are made durable
  // first (a checkpoint), and until the bracket ends no rewrite reaches those bytes (they
  // wait in memory, reads see them there), no checkpoint is made and the journal grows
  // as it must. Inside a bracket only. endUpdate() makes the held changes durable as any
  // bracket's.
  void hold();
  bool holding() const { return m_holding; }
  // Drops the held changes (a failed write before is no hindrance): the file is cut back
  // to the size it had when hold() was called and synced with HighestID as it stands
  // (the IDs they took are not handed out again), then the journal starts a new
  // generation over that size, so that none of their records counts after a kill or at
  // the next open, whatever becomes of that header's write. The file then refuses
  // changes until it is opened again. Raises
  // EDataServerError when no change is held or the file cannot be written; the held
  // changes then stand as a kill would leave them.
  void abandon();
  // Makes the changes so far durable with one sync of the journal (none when they
  // are already) and applies the overwrites that waited for it; the data file itself
  // is synced at a checkpoint only.
  void settle();
  // The end of the outermost bracket: settle(), then the journal's limit as flush().
  void endUpdate();
  // Called after a save or delete: the save is already durable (outside a bracket);
  // this only empties the journal when it has grown past its limit.
  void flush();
  // Makes every change durable and syncs the data file (a checkpoint); at close.
  void flushAll();

  // Copies the whole file to a temporary name beside the target, syncs it and
  // renames it into place.
  void copyTo(const QString& path);

  // Overwrites with zeros, straight through the file layer, every byte that holds
  // neither a block header nor live data: the bodies of free blocks and the slack after
  // each object block's data (bytes that are zero already are not written), and the
  // save journal's old records; then syncs. Everything pending is made durable first,
  // so that a crash part way leaves every object whole. Not inside an update bracket.
  // progress gets (position, file size) as the walk goes. Answers the bytes written.
  int64_t zeroUnusedSpace(const std::function<void(int64_t, int64_t)>& progress = {});

  // Walks read ahead ReadAheadLimit bytes at a time while this is on, past the page
  // cache.
  void setSequentialReads(bool on) { m_sequential = on; }
  // Reads the bytes [begin, end), at most ReadAheadLimit of them, with one read into
  // the read window, where the reads that follow find them until the next read
  // outside it or a change: for a caller that knows which blocks it reads next. Bytes
  // of changes still waiting in memory are not read ahead.
  void readAhead(int64_t begin, int64_t end);
  static constexpr int64_t ReadAheadLimit = 1 << 20;

  // Single reads (a block's header, a block up to CachedReadLimit bytes) go through a
  // cache of the file's pages, bounded in bytes (0: none). Every write to the file
  // drops the pages it touches; a failed write, an open and a close drop them all.
  static constexpr int64_t DefaultPageCacheBytes = 2 << 20;
  static constexpr int64_t CachedReadLimit = 64 << 10;
  void setPageCacheBytes(int64_t bytes) { m_pages.setCapacity(bytes); }
  const TFilePageCache& pageCache() const { return m_pages; }

  // Counts the syncs of both files.
  int syncCount() const { return m_syncs; }

  // The journal grows to this size before the data file is synced and it is emptied.
  static constexpr int64_t JournalLimit = 16 * 1024 * 1024;
  void setJournalLimit(int64_t bytes) { m_journalLimit = bytes; }
  // Bytes of journal records since the data file was last synced.
  int64_t journalBytes() const;

private:
  void checkWritable() const;
  [[noreturn]] void failed(const Exception& error);
  void writeHeaderNow();
  void checkpoint();
  void recover();
  // The bytes [position, position + n) of the file, through the read window; valid
  // until the next read or write.
  const char* view(int64_t position, int64_t n);
  const char* viewPages(int64_t position, int64_t n);
  // The bytes read from the file with the waiting rewrites over them; for bytes below
  // the last checkpoint's size (all in the file).
  const char* viewOverlaid(int64_t position, int64_t n);
  // Lays the waiting rewrites over n bytes read from the position.
  void overlayDeferred(char* out, int64_t position, int64_t n) const;
  // Reads the n bytes at the position into the read window.
  void fillWindow(int64_t position, int64_t n);
  // Brings waiting overwrites and the unwritten tail into the file before the bytes
  // [begin, end) are read from it.
  void prepareRead(int64_t begin, int64_t end);
  void dropWindow();
  // Every write to the data file: drops what the caches hold of those bytes.
  void writeFile(int64_t offset, const char* bytes, int64_t n);
  void flushTail();
  // settle() without the failure handling (the caller turns file errors into a
  // broken file).
  void settleNow();
  void applyDeferred();
  bool overlapsDeferred(int64_t begin, int64_t end) const;

  Env* m_env;
  std::unique_ptr<StoreFile> m_file;
  std::unique_ptr<TSaveJournal> m_journal;
  QString m_fileName;
  TDataFileHeader m_header;
  int32_t m_writtenHighestID = 0;  // the HighestID that the file's header holds
  int64_t m_size = 0;              // the file's size, committed changes included
  int64_t m_checkpointSize = 0;    // the size at the last sync of the data file
  Clock m_clock;
  std::function<void()> m_beforeChange;
  SyncGate m_syncGate;
  bool m_writeChecksums = false;
  bool m_inUpdate = false;
  bool m_holding = false;
  int64_t m_heldSize = 0;  // the file's size when the held changes began
  bool m_recovered = false;
  bool m_broken = false;  // a write or sync failed: no more changes until reopened
  QString m_brokenReason;
  bool m_dirtySinceCheckpoint = false;
  int m_syncs = 0;
  int64_t m_journalLimit = JournalLimit;

  // Bytes added at the end of the file inside a bracket, not yet written.
  static constexpr int TailLimit = 1 << 20;
  QByteArray m_tail;
  int64_t m_tailStart = -1;
  // Inside a bracket: overwrites of synced bytes whose records are in the journal but
  // not yet synced, in record order; settled past this many bytes.
  static constexpr int64_t DeferredLimit = 4 << 20;
  // (the writes themselves are kept in Pending)
  int64_t m_deferredBytes = 0;
  bool m_journalUnsynced = false;  // records appended since the journal's last sync
  int32_t m_journalHighestID = 0;  // the HighestID of the last record appended
  QByteArray m_window;
  int64_t m_windowStart = -1;
  bool m_sequential = false;
  TFilePageCache m_pages;
  QByteArray m_spanned;  // a read across pages, or the pages just read

  struct Pending;
  std::unique_ptr<Pending> m_pending;
};
