#include "platform/AtomicFile.h"

#include "platform/Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

std::mutex g_hookMutex;
FaultHook g_hook;
std::atomic<unsigned> g_counter{0};

[[noreturn]] void fail(const QString& path, int error) {
  throw EInOutError(QStringLiteral("Could not write file %1 (%2)")
                        .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

bool hookSaysFail(const QString& path) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  return g_hook && g_hook(path);
}

bool writeAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

void setFaultHookForTests(FaultHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

void write(const QString& path, const QByteArray& data) {
  const QFileInfo info(path);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  const QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid()) + "-" +
                               QByteArray::number(g_counter.fetch_add(1));

  // A rewritten file keeps the permissions of the file it replaces.
  mode_t mode = 0666;
  struct stat existing;
  bool hadFile = ::stat(target.constData(), &existing) == 0;
  if (hadFile) mode = existing.st_mode & 07777;

  int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail(path, errno);
  int error = 0;
  if (hadFile && ::fchmod(fd, mode) != 0) error = errno;
  if (!error && !writeAll(fd, data.constData(), data.size())) error = errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && hookSaysFail(path)) error = ENOSPC;
  if (!error && ::rename(temporary.constData(), target.constData()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.constData());
    fail(path, error);
  }

  int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) fail(path, errno);
  if (::fsync(dirFd) != 0) error = errno;
  ::close(dirFd);
  if (error) fail(path, error);
}

}  // namespace AtomicFile
