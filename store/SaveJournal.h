#pragma once
// The save journal kept beside the data file while it is open ("Arvale.jnl" beside
// "Arvale.str"). Every change to the data file is first appended here as one record
// (the positioned writes it makes, with the HighestID it leaves); a record is made
// durable before the data file's bytes it overwrites. After a kill or a power cut the
// next open replays the whole records of the current generation, cuts the data file
// back to the last known end, and starts afresh. FORMAT.md gives the bytes.

#include "platform/Env.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TSaveJournal {
public:
  // The header and a record's header, field by field (FORMAT.md, "Save journal").
  static constexpr int HeaderSize = 32;
  static constexpr int HeaderVersionAt = 8;
  static constexpr int HeaderGenerationAt = 12;
  static constexpr int HeaderDataSizeAt = 16;
  static constexpr int HeaderCrcAt = 28;
  static constexpr int RecordHeaderSize = 20;
  static constexpr int RecordGenerationAt = 4;
  static constexpr int RecordLengthAt = 8;
  static constexpr int RecordHighestIDAt = 12;
  static constexpr int RecordCrcAt = 16;
  // A write inside a record: int64 offset, uint32 n, then n bytes.
  static constexpr uint32_t WriteHeaderSize = 12;
  static constexpr uint32_t WriteLengthAt = 8;

  struct Write {
    int64_t offset = 0;
    QByteArray bytes;
  };
  struct Record {
    int32_t highestID = 0;
    std::vector<Write> writes;
  };
  // What a journal left behind holds.
  struct Contents {
    bool present = false;      // a journal with a valid header exists
    int64_t dataSize = 0;      // the data file's size when it was last synced
    std::vector<Record> records;  // the whole records of its generation, in order
  };

  // Reads a journal left behind. A missing file, or one too short or damaged to have
  // a valid header, answers present = false (nothing was changed under it).
  static Contents read(Env* env, const QString& path);

  // The journal for a data file of the given size. A journal left behind is emptied
  // at once, synced, and only once its new header (the next generation) is durable,
  // so that no power cut leaves the old header over erased records. Where none was
  // left behind (the file was closed cleanly), the file is made at the first sync
  // (its header and first records in one sync, then its folder's): opening to read
  // costs no write and no sync. Until durable() the data file must not change.
  TSaveJournal(Env* env, const QString& path, int64_t dataSize);
  ~TSaveJournal();

  const QString& path() const { return m_path; }

  // Appends a record (buffered in memory until sync or until the buffer is large).
  void append(const Record& record);
  // Writes what is buffered and makes the journal durable (the file is made first
  // when it does not exist yet). Answers the syncs it took.
  int sync();
  // The journal's file and header are durable: records synced from now on count
  // after a crash.
  bool durable() const { return m_file != nullptr && !m_folderPending; }
  // Starts a new generation for a data file that has just been synced at dataSize:
  // the records so far no longer count.
  void reset(int64_t dataSize);
  // Bytes of records since the last reset.
  int64_t recordBytes() const { return m_end + m_buffer.size() - HeaderSize; }
  bool hasRecords() const { return recordBytes() > 0; }
  // The room the buffer of records not yet written holds now (to follow its growth).
  qsizetype bufferCapacity() const { return m_buffer.capacity(); }
  // Closes the journal and removes its file.
  void remove();
  // Overwrites with zeros the records of earlier generations that stay in the file
  // after a reset, and syncs it (only while the journal holds no record).
  void zeroOldRecords();

  static QByteArray encodeRecord(uint32_t generation, const Record& record);
  static void appendRecord(QByteArray& out, uint32_t generation, const Record& record);

private:
  void writeHeader(int64_t dataSize);
  // Makes the file of a journal that none was left behind for.
  void create();
  void writeBuffer();
  // Writes zero bytes from end to the next allocation step.
  void allocate(int64_t end);

  Env* m_env;
  QString m_path;
  std::unique_ptr<StoreFile> m_file;
  uint32_t m_generation = 1;
  int64_t m_dataSize = 0;       // of the header, until the file is made
  bool m_folderPending = false;  // the file is new and its folder not synced yet
  int64_t m_end = HeaderSize;  // where the next record goes in the file
  int64_t m_allocated = 0;     // bytes the file holds (records, then zeros)
  QByteArray m_buffer;         // records not yet written to the file
};
