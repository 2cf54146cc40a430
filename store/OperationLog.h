#pragma once
// The operation log "SrvLog.dat": an append-only record of every save, delete and
// key rebuild of a repository, kept when the "ServerLogging" setting is on. Each
// record is a 32-byte header and, for a save, the object's component stream as it
// stood before the save (FORMAT.md gives the bytes). A record is appended with one
// write and made durable with one sync before the operation goes on.

#include "platform/Env.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class IDataObject;

// The operation codes of the log's records.
enum TServerOperation : uint8_t {
  soLogOpened = 1,
  soLogClosed = 2,
  soSave = 3,
  soDelete = 4,
  soRebuildStarted = 5,
  soRebuildFinished = 6,
};

class TOperationLog {
public:
  static constexpr int HeaderSize = 32;
  // The record header's fields (FORMAT.md); the bytes between them are reserved, zero.
  static constexpr int HeaderSizeAt = 0;
  static constexpr int VersionAt = 2;
  static constexpr int LengthAt = 4;
  static constexpr int OperationAt = 8;
  static constexpr int TimeAt = 16;
  static constexpr int IDAt = 24;
  static constexpr int HasObjectAt = 28;
  static constexpr uint16_t RecordVersion = 1;

  explicit TOperationLog(Env* env = nullptr);
  ~TOperationLog();
  TOperationLog(const TOperationLog&) = delete;
  TOperationLog& operator=(const TOperationLog&) = delete;

  // Opens the log (an existing file is continued at its end, held exclusively; a
  // missing one is created) and records soLogOpened. On failure nothing stays open
  // and the error passes on.
  void open(const QString& fileName);
  // Records soLogClosed and closes the file; nothing when it is not open.
  void close();
  bool isOpen() const { return m_file != nullptr; }
  const QString& fileName() const { return m_fileName; }

  // Appends one record (time: now) and syncs it. object may be null.
  void write(uint8_t operation, int32_t id, IDataObject* object);

  // One record's bytes: the header, then the stream when there is an object.
  static QByteArray encodeRecord(uint8_t operation, int32_t id, double time, bool hasObject,
                                 const QByteArray& stream);

private:
  Env* m_env;
  std::unique_ptr<StoreFile> m_file;
  QString m_fileName;
  int64_t m_end = 0;
  QByteArray m_buffer;
};
