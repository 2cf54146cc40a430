#pragma once
// Memory-mapped files and a read-only stream over memory: response files, import
// sources and raw-key replies are read in place instead of copied.

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// One operating-system handle (a file descriptor here), closed when the object is
// freed unless it is -1.
class TKernelObject {
public:
  TKernelObject() = default;
  virtual ~TKernelObject();
  TKernelObject(const TKernelObject&) = delete;
  TKernelObject& operator=(const TKernelObject&) = delete;

  int Handle() const { return m_handle; }

protected:
  // Takes over a handle, closing the one held before.
  virtual void SetHandle(int handle);

private:
  int m_handle = -1;
};

// A whole file mapped into memory. Mode 0 maps it read-only; mode 1 maps it for
// reading and writing, writes going to the file. The share flag and the mapping name
// are kept for the callers that pass them; a mapping here is always private to this
// object. The file must exist, and an empty file cannot be mapped.
//
// Creating raises EOSError, with the system's error number:
//   "Could not open file %s (%d)"               the file cannot be opened
//   "Could not create file mapping for %s (%d)"  its size cannot be mapped (an empty
//                                                file: EINVAL)
//   "Could not create view of file %s (%d)"      the mapping itself failed
// and releases whatever it had opened.
class TMappedFile : public TKernelObject {
public:
  enum Mode { ReadOnly = 0, ReadWrite = 1 };

  explicit TMappedFile(const QString& fileName, int mode = ReadOnly, bool share = false,
                       const QString& mappingName = QString());
  ~TMappedFile() override;

  const QString& FileName() const { return m_fileName; }
  int AccessMode() const { return m_mode; }
  bool Share() const { return m_share; }
  const QString& MappingName() const { return m_mappingName; }
  // The first byte of the view; writable only in mode 1.
  void* Address() const { return m_address; }
  // The file's size in bytes when it was mapped: all of it, 4 GB and more included.
  qint64 Size() const { return m_size; }

private:
  QString m_fileName;
  int m_mode;
  bool m_share;
  QString m_mappingName;
  void* m_address = nullptr;
  qint64 m_size = 0;
};

// The whole of a file read once into memory: for a reader that must see the bytes as
// they were when it started, whatever becomes of the file while it reads (a mapping
// faults where the file is cut short under it). Raises EOSError, with the system's
// error number, "Could not open file %s (%d)" as TMappedFile does, or "Could not read
// file %s (%d)". An empty file gives no bytes.
QByteArray ReadFileCopy(const QString& fileName);

// A read-only, random-access stream over memory that it does not own (a mapped file's
// view, a received reply). Reading past the end gives fewer bytes (read) or raises
// (ReadBuffer); writing raises and never touches the memory.
class TMappedStream : public QIODevice {
public:
  TMappedStream() = default;
  TMappedStream(const void* address, qint64 size) { SetMemory(address, size); }

  // Points the stream at a range and opens it for reading at position 0.
  void SetMemory(const void* address, qint64 size);
  const void* Memory() const { return m_memory; }

  // Reads exactly count bytes or raises EReadError "Stream read error" (and then
  // reads nothing).
  void ReadBuffer(void* buffer, qint64 count);
  // Raises EInvalidOperation "Cannot write to a mapped file stream".
  [[noreturn]] qint64 Write(const void* buffer, qint64 count);

  bool isSequential() const override { return false; }
  qint64 size() const override { return m_size; }
  bool seek(qint64 pos) override;
  bool open(OpenMode mode) override;

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

private:
  const char* m_memory = nullptr;
  qint64 m_size = 0;
};
