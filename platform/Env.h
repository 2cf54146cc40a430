#pragma once
// The file layer. Every store file (data file, key file, journal, logs that must
// survive a crash) is opened, read, written, synced, renamed and removed through an
// Env, so that tests can put a FaultInjectionEnv in front of the real one and make a
// write or a sync fail, stop half way, or be lost as in a power cut.
//
// Env::defaultEnv() works on POSIX files: positioned reads and writes (pread/pwrite),
// fdatasync for sync, and an exclusive open that takes flock(LOCK_EX | LOCK_NB), so
// that a second open of the same file, in this process or another, is refused.

#include "platform/Exceptions.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

// An I/O failure; the message names the path and gives the system's error text, and
// ErrorCode the system's error number (errno; EIO for a failure the file layer itself
// reports, such as a read past the end or an injected fault).
class EFileError : public EInOutError {
public:
  explicit EFileError(QString message, int errorCode = 0);
  const char* className() const override { return "EFileError"; }
  int ErrorCode() const { return m_errorCode; }

private:
  int m_errorCode;
};
// The file is held open exclusively by another process or another open file.
ARVALE_DECLARE_EXCEPTION(EFileLocked, EFileError);

// One open store file. Reads and writes are positioned; nothing keeps a current
// position. Every failure raises EFileError; a write either writes every byte or
// raises.
class StoreFile {
public:
  explicit StoreFile(QString path) : m_path(std::move(path)) {}
  virtual ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const QString& path() const { return m_path; }

  // Reads up to n bytes at offset and returns how many were read: fewer than n only
  // at the end of the file.
  virtual size_t readAt(int64_t offset, void* buffer, size_t n) = 0;
  virtual void writeAt(int64_t offset, const void* data, size_t n) = 0;
  virtual int64_t size() = 0;
  virtual void truncate(int64_t size) = 0;
  // Makes every write so far durable (fdatasync).
  virtual void sync() = 0;

  // Reads exactly n bytes at offset or raises EFileError ("Read past the end").
  void readExactly(int64_t offset, void* buffer, size_t n);

private:
  QString m_path;
};

class Env {
public:
  enum OpenFlag : unsigned {
    Create = 1,     // create the file when it is missing
    Exclusive = 2,  // take an exclusive lock; EFileLocked when someone holds it
    ReadOnly = 4,   // open for reading only (no Create)
  };

  virtual ~Env();

  // The process's POSIX file layer.
  static Env* defaultEnv();

  virtual std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) = 0;
  virtual bool fileExists(const QString& path) = 0;
  // Renames a file over another and syncs the folder, so that the rename is durable
  // when this returns.
  virtual void renameFile(const QString& from, const QString& to) = 0;
  // Removes a file; a missing file is not an error.
  virtual void removeFile(const QString& path) = 0;
  virtual void syncFolder(const QString& folder) = 0;
};
