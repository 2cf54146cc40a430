#include "LoopbackPeer.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

QByteArray makeBlock(uint8_t code, const QByteArray& body, uint32_t atTwelve) {
  QByteArray block(20, '\0');
  qToLittleEndian<uint32_t>(0x5F7988CB, block.data());
  qToLittleEndian<uint32_t>(static_cast<uint32_t>(20 + body.size()), block.data() + 4);
  qToLittleEndian<uint32_t>(atTwelve, block.data() + 12);
  block[16] = static_cast<char>(code);
  return block + body;
}

namespace {

int listenOn(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::initializer_list<Port> refused) {
  // A free port from the system, then the two after it; again until all three are free.
  for (int attempt = 0; attempt < 100 && m_base == 0; ++attempt) {
    int first = listenOn(0);
    uint16_t base = first >= 0 ? portOf(first) : 0;
    if (base == 0 || base > 65533) {
      if (first >= 0) ::close(first);
      continue;
    }
    int second = listenOn(base + 1);
    int third = second >= 0 ? listenOn(base + 2) : -1;
    if (second < 0 || third < 0) {
      for (int fd : {first, second, third})
        if (fd >= 0) ::close(fd);
      continue;
    }
    m_listeners[0] = first;
    m_listeners[1] = second;
    m_listeners[2] = third;
    m_base = base;
  }
  if (m_base == 0) throw std::runtime_error("no three free consecutive ports");
  for (Port port : refused) {
    ::close(m_listeners[port]);
    m_listeners[port] = -1;
  }
  if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  for (int port = 0; port < 3; ++port)
    if (m_listeners[port] >= 0) m_threads.emplace_back([this, port] { acceptLoop(port); });
}

LoopbackPeer::~LoopbackPeer() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  char byte = 0;
  [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
  for (std::thread& thread : m_threads) thread.join();
  for (int& fd : m_listeners)
    if (fd >= 0) ::close(fd);
  for (auto& connections : m_connections)
    for (int fd : connections) ::close(fd);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

void LoopbackPeer::acceptLoop(int port) {
  for (;;) {
    int listener = m_listeners[port];
    pollfd fds[2] = {{listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections[port].push_back(fd);
    m_accepted.notify_all();
  }
}

int LoopbackPeer::accept(Port port, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_accepted.wait_for(lock, wait, [&] { return !m_connections[port].empty(); })) return -1;
  int fd = m_connections[port].front();
  m_connections[port].pop_front();
  return fd;
}

bool LoopbackPeer::readExactly(int socket, char* buffer, qsizetype length) {
  while (length > 0) {
    ssize_t received = ::recv(socket, buffer, static_cast<size_t>(length), 0);
    if (received <= 0) {
      if (received < 0 && errno == EINTR) continue;
      return false;
    }
    buffer += received;
    length -= received;
  }
  return true;
}

QByteArray LoopbackPeer::readBlock(int socket) {
  QByteArray header(20, '\0');
  if (!readExactly(socket, header.data(), 20)) return {};
  uint32_t length = qFromLittleEndian<uint32_t>(header.constData() + 4);
  if (length < 20) return header;
  QByteArray block = header + QByteArray(length - 20, '\0');
  if (!readExactly(socket, block.data() + 20, length - 20)) return {};
  return block;
}

void LoopbackPeer::writeAll(int socket, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype length = bytes.size();
  while (length > 0) {
    ssize_t sent = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += sent;
    length -= sent;
  }
}

bool LoopbackPeer::closedByClient(int socket, std::chrono::milliseconds wait) {
  pollfd fd{socket, POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(&fd, 1, 50) > 0) {
      char byte;
      ssize_t received = ::recv(socket, &byte, 1, MSG_DONTWAIT);
      if (received == 0 || (received < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

void LoopbackPeer::closeSocket(int& socket) {
  if (socket >= 0) ::close(socket);
  socket = -1;
}

}  // namespace testsupport
