#pragma once
// The floor of a round trip over loopback, for the benchmarks of the client protocol:
// a plain TCP peer on 127.0.0.1 that reads each exchange's request size and answers
// its reply size, in one send each, with TCP_NODELAY. PingPongServer plays a fixed
// list of exchanges; SizedPingPongServer reads the sizes from each request itself
// (SizedPingPongClient writes them), so that one peer serves whatever round trips a
// run makes, in any order.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench {

struct Exchange {
  QByteArray request;
  qsizetype replySize = 0;
};

// A plain TCP peer on 127.0.0.1 that reads each exchange's request size and answers its
// reply size, one send each.
class PingPongServer {
public:
  explicit PingPongServer(const std::vector<Exchange>& exchanges) : m_exchanges(exchanges) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 1) != 0)
      throw std::runtime_error("ping-pong listen failed");
    socklen_t size = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~PingPongServer() {
    m_thread.join();
    ::close(m_listener);
  }
  uint16_t port() const { return m_port; }

private:
  void serve() {
    const int fd = ::accept(m_listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> in(1 << 20), out(1 << 20, 'x');
    for (size_t i = 0;; ++i) {
      const Exchange& e = m_exchanges[i % m_exchanges.size()];
      qsizetype got = 0;
      while (got < e.request.size()) {
        const ssize_t n = ::recv(fd, in.data() + got, size_t(e.request.size() - got), 0);
        if (n <= 0) {
          ::close(fd);
          return;  // the client is done
        }
        got += n;
      }
      qsizetype sent = 0;
      while (sent < e.replySize) sent += std::max<ssize_t>(0, ::send(fd, out.data() + sent, size_t(e.replySize - sent), MSG_NOSIGNAL));
    }
  }

  const std::vector<Exchange>& m_exchanges;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// The request a sized ping-pong reads: requestSize bytes (at least 12), its own size
// at +4 and the size of the reply it asks for at +8, as a block header of the client
// protocol would carry them.
inline constexpr qsizetype SizedRequestMinimum = 12;

// A plain TCP peer on 127.0.0.1 for one client: reads each request's size and the
// reply size from its first 12 bytes, reads the rest, and answers that many bytes in
// one send. Blocking reads on a thread of its own, as a server at its best would.
class SizedPingPongServer {
public:
  SizedPingPongServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 1) != 0)
      throw std::runtime_error("ping-pong listen failed");
    socklen_t size = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~SizedPingPongServer() {
    m_thread.join();
    ::close(m_listener);
  }
  uint16_t port() const { return m_port; }

private:
  static bool receive(int fd, char* to, size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd, to, n, 0);
      if (got <= 0) return false;
      to += got;
      n -= size_t(got);
    }
    return true;
  }

  void serve() {
    const int fd = ::accept(m_listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> in(1 << 20), out(1 << 20, 'x');
    for (;;) {
      if (!receive(fd, in.data(), SizedRequestMinimum)) break;  // the client is done
      const size_t request = std::clamp<size_t>(qFromLittleEndian<uint32_t>(in.data() + 4), SizedRequestMinimum, in.size());
      const size_t reply = std::clamp<size_t>(qFromLittleEndian<uint32_t>(in.data() + 8), 1, out.size());
      if (!receive(fd, in.data() + SizedRequestMinimum, request - SizedRequestMinimum)) break;
      size_t sent = 0;
      while (sent < reply) {
        const ssize_t n = ::send(fd, out.data() + sent, reply - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
    }
    ::close(fd);
  }

  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// The client of a SizedPingPongServer: plays round trips of given sizes, each a send
// of the request and blocking reads until the whole reply is in.
class SizedPingPongClient {
public:
  explicit SizedPingPongClient(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("ping-pong connect failed");
    m_out.resize(1 << 20, 'r');
    m_in.resize(1 << 20);
  }
  ~SizedPingPongClient() { ::close(m_fd); }
  SizedPingPongClient(const SizedPingPongClient&) = delete;
  SizedPingPongClient& operator=(const SizedPingPongClient&) = delete;

  // One round trip: a request of that many bytes, a reply of that many (each cut to
  // 1 MiB).
  void roundTrip(qsizetype requestSize, qsizetype replySize) {
    const size_t request = std::clamp<size_t>(size_t(requestSize), SizedRequestMinimum, m_out.size());
    const size_t reply = std::clamp<size_t>(size_t(replySize), 1, m_in.size());
    qToLittleEndian<uint32_t>(uint32_t(request), m_out.data() + 4);
    qToLittleEndian<uint32_t>(uint32_t(reply), m_out.data() + 8);
    for (size_t sent = 0; sent < request;) {
      const ssize_t n = ::send(m_fd, m_out.data() + sent, request - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("ping-pong send failed");
      sent += size_t(n);
    }
    for (size_t got = 0; got < reply;) {
      const ssize_t n = ::recv(m_fd, m_in.data() + got, reply - got, 0);
      if (n <= 0) throw std::runtime_error("ping-pong receive failed");
      got += size_t(n);
    }
  }

private:
  int m_fd = -1;
  std::vector<char> m_out, m_in;
};

}  // namespace bench
