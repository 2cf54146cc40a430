/*
 * Maps a whole file into memory, copies a file into a byte array for readers that need a fixed
 * image, and serves a memory range as a read-only QIODevice. The descriptor lives in the
 * TKernelObject base, so it is closed even when the TMappedFile constructor raises part way.
 * TMappedStream keeps just a pointer and a size, so the mapping or buffer under it must outlive
 * its use.
 */
#include "platform/MappedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TKernelObject::~TKernelObject() {
  if (m_handle != -1) ::close(m_handle);
}

// Passing the handle already held leaves it open; passing -1 closes the held one and leaves the
// destructor nothing to close.
void TKernelObject::SetHandle(int handle) {
  if (m_handle != -1 && m_handle != handle) ::close(m_handle);
  m_handle = handle;
}

namespace {

[[noreturn]] void raise(const char* format, const QString& fileName, int error) {
  throw EOSError(QString::fromLatin1(format).arg(fileName, QString::number(error)));
}

}  // namespace

TMappedFile::TMappedFile(const QString& fileName, int mode, bool share, const QString& mappingName)
    : m_fileName(fileName), m_mode(mode), m_share(share), m_mappingName(mappingName) {
  // Any mode other than 1 maps read-only.
  const bool writable = mode == ReadWrite;
  int fd;
  do {
    fd = ::open(QFile::encodeName(fileName).constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise("Could not open file %1 (%2)", fileName, errno);
  SetHandle(fd);  // closed by the base, also when this constructor raises below

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, because the close inside SetHandle may overwrite errno.
    const int error = errno;
    SetHandle(-1);
    raise("Could not create file mapping for %1 (%2)", fileName, error);
  }
  // Only regular files of a size that fits the address space can be mapped whole.
  int error = 0;
  if (!S_ISREG(st.st_mode)) error = ENODEV;
  else if (st.st_size == 0) error = EINVAL;
  else if (static_cast<quint64>(st.st_size) > std::numeric_limits<size_t>::max()) error = EFBIG;
  if (error) {
    SetHandle(-1);
    raise("Could not create file mapping for %1 (%2)", fileName, error);
  }

  // MAP_SHARED carries writes through to the file; MAP_PRIVATE would keep them in this process.
  void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                      MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    error = errno;
    SetHandle(-1);
    raise("Could not create view of file %1 (%2)", fileName, error);
  }
  m_address = view;
  m_size = st.st_size;
}

QByteArray ReadFileCopy(const QString& fileName) {
  int fd;
  do {
    fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise("Could not open file %1 (%2)", fileName, errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  QByteArray bytes;
  struct stat st;
  // The size only saves regrowing the array; the read loop decides how much is taken.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<quint64>(st.st_size) < static_cast<quint64>(std::numeric_limits<qsizetype>::max()))
    bytes.reserve(qsizetype(st.st_size));
  // To the end the file has as it is read: one that grows or shrinks meanwhile is
  // read as far as it goes (its reader finds it changed by its digest).
  char buffer[1 << 16];
  // A file of 100000 bytes may arrive as 65536, then 34464, then 0, which ends the loop.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise("Could not read file %1 (%2)", fileName, errno);
    if (got == 0) break;
    bytes.append(buffer, qsizetype(got));
  }
  return bytes;
}

TMappedFile::~TMappedFile() {
  // The view is released here, before the base closes the descriptor.
  if (m_address) ::munmap(m_address, static_cast<size_t>(m_size));
}

void TMappedStream::SetMemory(const void* address, qint64 size) {
  m_memory = static_cast<const char*>(address);
  m_size = address ? qMax<qint64>(size, 0) : 0;
  // Closing first lets a stream already in use start again at position 0 over the new range.
  if (isOpen()) close();
  open(QIODevice::ReadOnly);
}

bool TMappedStream::open(OpenMode mode) {
  if (mode & QIODevice::WriteOnly) {
    setErrorString(QStringLiteral("Cannot write to a mapped file stream"));
    return false;
  }
  // Without read-ahead, pos() inside readData is the offset of the bytes to deliver.
  return QIODevice::open(mode | QIODevice::Unbuffered);
}

bool TMappedStream::seek(qint64 pos) {
  if (pos < 0 || pos > m_size) return false;
  return QIODevice::seek(pos);
}

qint64 TMappedStream::readData(char* data, qint64 maxSize) {
  const qint64 at = pos();
  // With size 10, position 8 and maxSize 5, n is 2; at the end it is 0.
  const qint64 n = qBound<qint64>(0, m_size - at, maxSize);
  if (n > 0) std::memcpy(data, m_memory + at, static_cast<size_t>(n));
  return n;
}

qint64 TMappedStream::writeData(const char*, qint64) {
  setErrorString(QStringLiteral("Cannot write to a mapped file stream"));
  return -1;
}

void TMappedStream::ReadBuffer(void* buffer, qint64 count) {
  // Checked before reading, so a failure leaves the position alone: with 2 bytes left, a count of
  // 3 raises.
  if (count < 0 || count > m_size - pos()) throw EReadError(QStringLiteral("Stream read error"));
  if (count > 0 && read(static_cast<char*>(buffer), count) != count)
    throw EReadError(QStringLiteral("Stream read error"));
}

qint64 TMappedStream::Write(const void*, qint64) {
  throw EInvalidOperation(QStringLiteral("Cannot write to a mapped file stream"));
}
