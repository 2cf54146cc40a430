/*
 * Opens, connects and transfers over TCP loopback and AF_UNIX stream sockets through thin wrappers
 * on the Linux calls. The open and connect routines start from NewStream and keep the descriptor
 * in a TOwnedFd, so an early return closes it. Errors travel as errno values, in an out parameter,
 * a return value or TIoResult. ListenUserLocal builds on ConnectLocal to probe for a live server
 * and on ListenLocal to bind. SendAll and ReceiveExactly loop over SendSome and ReceiveSome, and a
 * deadline turns into repeated WaitReadable calls. The module keeps no state of its own between
 * calls.
 */
#include "platform/Socket.h"

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void TOwnedFd::Reset(int fd) noexcept {
  // Resetting to the descriptor already held must not close it, or the holder would keep a dead
  // number that the system may hand out again.
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

namespace Sockets {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The address of a local socket; false (with error) when the path does not fit.
bool localAddress(const QString& path, sockaddr_un& address, int& error) {
  const QByteArray bytes = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  if (bytes.isEmpty()) {
    error = EINVAL;
    return false;
  }
  // Equality is refused too, which leaves room for the terminating zero that the cleared structure
  // supplies: with a 108-byte sun_path, the longest path that fits is 107 bytes.
  if (static_cast<size_t>(bytes.size()) >= sizeof address.sun_path) {
    error = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

// Splits the time into whole seconds and microseconds: 1500 ms gives 1 s and 500000 µs. Zero means
// no time-out to the system, so the socket then waits without limit.
int setTimeout(int fd, int option, int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
}

}  // namespace

int MillisecondsUntil(TDeadline deadline) {
  // Rounded up, so that a wait of that long does not end before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  // The cap of 2^30 ms, about 12 days, keeps a far deadline within int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

TOwnedFd NewStream(int family, int& error, bool nonBlocking) {
  // The flags go into the socket call itself, so no other thread can start a program between the
  // creation and a later fcntl.
  TOwnedFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  if (!fd) error = errno;
  return fd;
}

TOwnedFd ListenLoopback(uint16_t port, int& error, bool nonBlocking, int backlog) {
  TOwnedFd fd = NewStream(AF_INET, error, nonBlocking);
  if (!fd) return fd;
  // Lets a fixed port be bound again while connections of an earlier listener still linger in
  // TIME_WAIT.
  SetIntOption(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  const sockaddr_in address = loopback(port);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), backlog) != 0) {
    // Saved before the return, because closing fd on the way out may overwrite errno.
    error = errno;
    return {};
  }
  return fd;
}

// Takes a system-picked first port, then tries to bind the ones after it; a taken neighbour
// abandons the try. Judge success by the returned list, since `error` may still hold the failure
// of an earlier try.
std::vector<TOwnedFd> ListenLoopbackRange(int count, int& error, bool nonBlocking, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Declared inside the loop so that the sockets of a failed try are closed before the next one
    // begins.
    std::vector<TOwnedFd> listeners;
    listeners.push_back(ListenLoopback(0, error, nonBlocking));
    if (!listeners[0]) return {};
    const int first = LocalPort(listeners[0].Get());
    // The last port, first + count - 1, must not pass 65535: for a count of 3, a first port of
    // 65533 is still accepted and 65534 is not.
    if (first == 0 || first > 65535 - (count - 1)) continue;
    for (int i = 1; i < count; ++i) {
      TOwnedFd next = ListenLoopback(static_cast<uint16_t>(first + i), error, nonBlocking);
      if (!next) break;
      listeners.push_back(std::move(next));
    }
    if (static_cast<int>(listeners.size()) == count) return listeners;
  }
  // When the tries ended only because the first port was unusable, no call has set an error, so
  // one is supplied here.
  if (error == 0) error = EADDRINUSE;
  return {};
}

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

int Connect(int fd, const sockaddr_in& address) {
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

TOwnedFd ConnectLoopback(uint16_t port, int& error, int receiveBuffer) {
  TOwnedFd fd = NewStream(AF_INET, error);
  if (!fd) return fd;
  SetNoDelay(fd.Get());
  // The buffer size has to be set before the connect, because TCP agrees its window scaling during
  // the handshake.
  if (receiveBuffer > 0) SetIntOption(fd.Get(), SOL_SOCKET, SO_RCVBUF, receiveBuffer);
  if ((error = Connect(fd.Get(), loopback(port))) != 0) return {};
  return fd;
}

QString PeerAddress(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return QString::fromLatin1(text);
}

QString PeerName(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return QStringLiteral("?");
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return QString::fromLatin1(text) + QLatin1Char(':') + QString::number(ntohs(address.sin_port));
}

TOwnedFd ListenLocal(const QString& path, int& error, int backlog) {
  sockaddr_un address;
  if (!localAddress(path, address, error)) return {};
  TOwnedFd fd = NewStream(AF_UNIX, error);
  if (!fd) return fd;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), backlog) != 0) {
    error = errno;
    return {};
  }
  return fd;
}

TOwnedFd ConnectLocal(const QString& path, int& error, int timeoutMs) {
  sockaddr_un address;
  if (!localAddress(path, address, error)) return {};
  TOwnedFd fd = NewStream(AF_UNIX, error);
  if (!fd) return fd;
  // Set before the connect so that the send time-out also limits a connect that has to wait for
  // room in the listener's queue.
  if (timeoutMs > 0) {
    SetSendTimeout(fd.Get(), timeoutMs);
    SetReceiveTimeout(fd.Get(), timeoutMs);
  }
  int result;
  do {
    result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error = errno;
    return {};
  }
  return fd;
}

QString UserSocketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Uses the effective user id, the same one ListenUserLocal compares with the folder's owner.
  return !runtime.isEmpty() ? runtime + QStringLiteral("/arvale")
                            : QStringLiteral("/tmp/arvale-%1").arg(static_cast<qulonglong>(::geteuid()));
}

TOwnedFd ListenUserLocal(const QString& path, QString& error) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  // Makes only the last folder of the path, so its parent must exist. An existing entry is
  // accepted here and examined next.
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    error = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(folder), ErrorText(errno));
    return {};
  }
  struct stat info{};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test. The mask 077 picks the group and other bits: 0700 passes, 0750 is refused.
  if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    error = QStringLiteral("refusing %1: it must be a folder of this user with mode 0700").arg(QFile::decodeName(folder));
    return {};
  }
  const QByteArray file = QFile::encodeName(path);
  if (::lstat(file.constData(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      error = QStringLiteral("%1 exists and is not a socket").arg(path);
      return {};
    }
    int probeError = 0;
    // A successful connect proves that a server is alive; the temporary holder closes the probe at
    // once. Otherwise the leftover file is removed, because bind fails while the path exists.
    if (ConnectLocal(path, probeError)) {
      error = QStringLiteral("another server already listens on %1").arg(path);
      return {};
    }
    ::unlink(file.constData());
  }
  int listenError = 0;
  // bind creates the socket file under the umask, so group and others get no access from the
  // start. The umask belongs to the whole process and is therefore put back straight after.
  const mode_t old = ::umask(077);
  TOwnedFd listener = ListenLocal(path, listenError);
  ::umask(old);
  if (!listener) error = QStringLiteral("cannot listen on %1: %2").arg(path, ErrorText(listenError));
  return listener;
}

std::optional<uid_t> PeerUid(int fd) {
  // The kernel records these credentials when the connection is made; the peer does not send them
  // itself.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer.uid;
}

TOwnedFd Accept(int listener, bool nonBlocking) {
  for (;;) {
    // An accepted socket does not inherit these flags from the listener on Linux, so they are
    // asked for again.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    if (fd < 0 && errno == EINTR) continue;
    return TOwnedFd(fd);
  }
}

int SetIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int SetNoDelay(int fd) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

int SetReceiveTimeout(int fd, int milliseconds) { return setTimeout(fd, SO_RCVTIMEO, milliseconds); }

int SetSendTimeout(int fd, int milliseconds) { return setTimeout(fd, SO_SNDTIMEO, milliseconds); }

TIoResult SendSome(int fd, const char* data, qsizetype size) {
  TIoResult result;
  for (;;) {
    // With MSG_NOSIGNAL a send to a closed peer comes back as EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) {
      result.Done = n;
      return result;
    }
    if (errno != EINTR) {
      result.Error = errno;
      return result;
    }
  }
}

TIoResult SendAll(int fd, const char* data, qsizetype size) {
  TIoResult result;
  while (result.Done < size) {
    // Continues after the bytes already taken: if 6 of 10 went out, the next call sends 4 from
    // offset 6. On an error Done still tells how many were sent.
    const TIoResult some = SendSome(fd, data + result.Done, size - result.Done);
    result.Done += some.Done;
    if (some.Error) {
      result.Error = some.Error;
      break;
    }
  }
  return result;
}

TIoResult ReceiveSome(int fd, char* data, qsizetype size) {
  TIoResult result;
  for (;;) {
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n > 0) {
      result.Done = n;
      return result;
    }
    if (n == 0) {
      // A request for 0 bytes also returns 0, which says nothing about the peer, so it is not
      // reported as closed.
      result.Closed = size > 0;
      return result;
    }
    if (errno != EINTR) {
      result.Error = errno;
      return result;
    }
  }
}

TIoResult ReceiveExactly(int fd, char* data, qsizetype size, std::optional<TDeadline> deadline) {
  TIoResult result;
  while (result.Done < size) {
    if (deadline) {
      int error = 0;
      // The remaining time is worked out anew for each piece, so a peer that sends slowly cannot
      // stretch the total. Once the deadline has passed the wait is 0, yet bytes that have already
      // arrived are still read.
      if (!WaitReadable(fd, MillisecondsUntil(*deadline), &error)) {
        // WaitReadable leaves `error` untouched on a time-out, so a 0 here means that the time ran
        // out.
        result.Error = error ? error : ETIMEDOUT;
        return result;
      }
    }
    const TIoResult some = ReceiveSome(fd, data + result.Done, size - result.Done);
    result.Done += some.Done;
    if (!some.Ok()) {
      result.Error = some.Error;
      result.Closed = some.Closed;
      return result;
    }
  }
  return result;
}

bool WaitReadable(int fd, int timeoutMs, int* error) {
  pollfd p{fd, POLLIN, 0};
  // A negative time-out gives no deadline, and poll then waits without limit.
  const std::optional<TDeadline> deadline =
      timeoutMs >= 0 ? std::optional<TDeadline>(DeadlineIn(timeoutMs)) : std::nullopt;
  int wait = timeoutMs;
  for (;;) {
    const int n = ::poll(&p, 1, wait);
    // poll also counts an error or hang-up on the socket as an event, so true can mean that the
    // next receive will report the failure.
    if (n >= 0) return n > 0;
    if (errno != EINTR) {
      if (error) *error = errno;
      return false;
    }
    // After a signal only the time still left is waited, so repeated interruptions do not lengthen
    // the wait.
    if (deadline) wait = MillisecondsUntil(*deadline);
  }
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace Sockets
