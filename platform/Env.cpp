/*
 * Carries out the store's file operations as POSIX calls and turns their failures into EFileError
 * with the path and the system's error number. openFile hands out a PosixFile that owns its
 * descriptor, and any lock with it, until it is destroyed. A rename is followed by a flush of the
 * target's folder, because the new name is stored there and not in the file.
 */
#include "platform/Env.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

EFileError::EFileError(QString message, int errorCode)
    : EInOutError(std::move(message)), m_errorCode(errorCode != 0 ? errorCode : EIO) {}

StoreFile::~StoreFile() = default;

void StoreFile::readExactly(int64_t offset, void* buffer, size_t n) {
  // readAt stops short only at the end of the file, so a smaller count means the range runs past
  // it. The buffer may be partly filled by then.
  if (readAt(offset, buffer, n) != n)
    throw EFileError(QStringLiteral("Read past the end of \"%1\" (%2 bytes at %3)")
                         .arg(path(), QString::number(n), QString::number(offset)));
}

Env::~Env() = default;

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Takes the error number by value, since building the message may itself change errno.
[[noreturn]] void fail(const char* what, const QString& path, int error) {
  throw EFileError(QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(what), path, systemError(error)), error);
}

class PosixFile final : public StoreFile {
public:
  PosixFile(QString path, int fd) : StoreFile(std::move(path)), m_fd(fd) {}
  ~PosixFile() override { ::close(m_fd); }  // closing also releases the flock

  size_t readAt(int64_t offset, void* buffer, size_t n) override {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    // pread may deliver less than asked, so the rest is asked for again: if 60 of 100 bytes
    // arrive, the next call reads 40 at offset + 60.
    while (done < n) {
      ssize_t r = ::pread(m_fd, p + done, n - done, offset + static_cast<int64_t>(done));
      if (r < 0) {
        // A signal arrived before any byte was transferred; the same call is repeated.
        if (errno == EINTR) continue;
        fail("Cannot read", path(), errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  void writeAt(int64_t offset, const void* data, size_t n) override {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(m_fd, p + done, n - done, offset + static_cast<int64_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        fail("Cannot write", path(), errno);
      }
      // A zero result sets no errno and would keep the loop running forever, so it is reported as
      // a full disk.
      if (r == 0) fail("Cannot write", path(), ENOSPC);
      done += static_cast<size_t>(r);
    }
  }

  int64_t size() override {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) fail("Cannot read the size of", path(), errno);
    return st.st_size;
  }

  void truncate(int64_t size) override {
    if (::ftruncate(m_fd, size) != 0) fail("Cannot set the size of", path(), errno);
  }

  void sync() override {
    // fdatasync leaves out metadata such as the file times, but does write a changed file size,
    // without which appended bytes could not be read back.
    if (::fdatasync(m_fd) != 0) fail("Cannot flush", path(), errno);
  }

private:
  int m_fd;
};

class PosixEnv final : public Env {
public:
  std::unique_ptr<StoreFile> openFile(const QString& path, unsigned flags) override {
    const QByteArray name = QFile::encodeName(path);
    int mode = (flags & ReadOnly) ? O_RDONLY : O_RDWR;
    // ReadOnly wins over Create: with both set, a missing file is an error and is not made.
    if ((flags & Create) && !(flags & ReadOnly)) mode |= O_CREAT;
    int fd;
    do {
      // The lock belongs to the open file, not to the process. Without O_CLOEXEC a program started
      // from here would inherit the descriptor and could keep the lock held after this side closed
      // it.
      fd = ::open(name.constData(), mode | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("Cannot open file", path, errno);
    if (flags & Exclusive) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
          throw EFileLocked(QStringLiteral("Cannot open file \"%1\": it is in use by another process").arg(path));
        fail("Cannot lock file", path, error);
      }
    }
    return std::make_unique<PosixFile>(path, fd);
  }

  bool fileExists(const QString& path) override {
    struct stat st;
    // A folder counts as existing too, and any failure of stat gives false, not just a missing
    // path.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
  }

  void renameFile(const QString& from, const QString& to) override {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
      fail("Cannot rename to", to, errno);
    syncFolder(QFileInfo(to).absolutePath());
  }

  void removeFile(const QString& path) override {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
      fail("Cannot delete", path, errno);
  }

  void syncFolder(const QString& folder) override {
    // A folder can be opened only for reading, which is enough for fsync.
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("Cannot open folder", folder, errno);
    const int r = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (r != 0) fail("Cannot flush folder", folder, error);
  }
};

}  // namespace

Env* Env::defaultEnv() {
  // Built on the first call and owned here; callers must not delete it.
  static PosixEnv env;
  return &env;
}
