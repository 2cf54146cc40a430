#include "tools/server/WireSocket.h"

#include "platform/Exceptions.h"
#include "dataserver/wire/WireProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Waits until the socket is readable; false on a time-out.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n >= 0) return n > 0;
    if (errno != EINTR) throw EOSError(QStringLiteral("poll: %1").arg(lastError()));
  }
}

}  // namespace

TWireSocket::TWireSocket(uint16_t port, int receiveBuffer) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw EOSError(QStringLiteral("socket: %1").arg(lastError()));
  const int one = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const QString error = lastError();
    ::close(m_fd);
    throw EOSError(QStringLiteral("connect to 127.0.0.1:%1: %2").arg(port).arg(error));
  }
}

TWireSocket::~TWireSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

void TWireSocket::Send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError(QStringLiteral("send: %1").arg(lastError()));
    }
    done += n;
  }
}

QByteArray TWireSocket::Read(qsizetype count, int timeoutMs) {
  QByteArray bytes(count, Qt::Uninitialized);
  qsizetype done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (done < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(m_fd, int(left.count())))
      throw EOSError(QStringLiteral("timed out after %1 of %2 bytes").arg(done).arg(count));
    const ssize_t n = ::recv(m_fd, bytes.data() + done, size_t(count - done), 0);
    if (n == 0) throw EOSError(QStringLiteral("closed by the peer after %1 of %2 bytes").arg(done).arg(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError(QStringLiteral("recv: %1").arg(lastError()));
    }
    done += n;
  }
  return bytes;
}

QByteArray TWireSocket::ReadBlock(int timeoutMs) {
  QByteArray block = Read(Wire::HeaderSize, timeoutMs);
  block += Read(Wire::BlockLength(block) - Wire::HeaderSize, timeoutMs);
  return block;
}

bool TWireSocket::WaitClosed(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(m_fd, int(left.count()))) return false;
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return errno == ECONNRESET || errno == EPIPE;
  }
}

bool TWireSocket::Readable(int timeoutMs) { return waitReadable(m_fd, timeoutMs); }
