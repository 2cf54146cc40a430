#pragma once
// An exclusive lock between processes on a lock file (flock, waiting for it), held
// for the scope of the object: the settings files while one is read, changed and
// written, the eDental audit log while a line is appended. Not a scoped guard of an
// object's own lock (platform/ScopedLock.h): another process holds it.

#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class InterProcessFileLock {
public:
  // Creates the lock file when missing and waits for the lock; error() tells whether
  // it was taken.
  explicit InterProcessFileLock(const QString& path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      m_error = errno;
      break;
    }
  }
  ~InterProcessFileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  InterProcessFileLock(const InterProcessFileLock&) = delete;
  InterProcessFileLock& operator=(const InterProcessFileLock&) = delete;

  // 0 when the lock is held, else the errno of the failed open or wait.
  int error() const { return m_error; }

private:
  int m_fd = -1;
  int m_error = 0;
};
