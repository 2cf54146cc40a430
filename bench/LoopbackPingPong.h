#pragma once
// The limit of a request-and-reply protocol over loopback: a plain TCP peer on
// 127.0.0.1 that reads each exchange's request bytes and answers its reply bytes, one
// send each way with TCP_NODELAY. Benchmarks of the wire protocol time the same byte
// counts through it, in the same run, as the floor under their round trips.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

struct TPingPongExchange {
  size_t request = 0;  // bytes sent
  size_t reply = 0;    // bytes answered
};

// The peer: serves one client in a thread, walking the exchanges in turn, over and
// over, until the client closes.
class TLoopbackPingPongServer {
public:
  explicit TLoopbackPingPongServer(std::vector<TPingPongExchange> exchanges) : m_exchanges(std::move(exchanges)) {
    if (m_exchanges.empty()) throw std::runtime_error("ping-pong without exchanges");
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0) {
      if (m_listener >= 0) ::close(m_listener);
      throw std::runtime_error("ping-pong listen failed");
    }
    socklen_t size = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~TLoopbackPingPongServer() {
    m_thread.join();
    ::close(m_listener);
  }
  TLoopbackPingPongServer(const TLoopbackPingPongServer&) = delete;
  TLoopbackPingPongServer& operator=(const TLoopbackPingPongServer&) = delete;

  uint16_t port() const { return m_port; }
  const std::vector<TPingPongExchange>& exchanges() const { return m_exchanges; }

private:
  void serve() {
    // A client that never comes (its connect failed) must not keep the thread.
    pollfd waiting{m_listener, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) return;
    const int fd = ::accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t largest = 0;
    for (const TPingPongExchange& e : m_exchanges) largest = std::max({largest, e.request, e.reply});
    std::vector<char> in(largest + 1), out(largest + 1, 'x');
    for (size_t i = 0;; ++i) {
      const TPingPongExchange& e = m_exchanges[i % m_exchanges.size()];
      if (!readAll(fd, in.data(), e.request)) break;  // the client is done
      if (!sendAll(fd, out.data(), e.reply)) break;
    }
    ::close(fd);
  }

public:
  static bool readAll(int fd, char* data, size_t n) {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, data + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  static bool sendAll(int fd, const char* data, size_t n) {
    size_t sent = 0;
    while (sent < n) {
      const ssize_t r = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
      if (r <= 0) return false;
      sent += size_t(r);
    }
    return true;
  }

private:
  std::vector<TPingPongExchange> m_exchanges;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// The client end: connects to the peer and plays its exchanges in the same order.
class TLoopbackPingPongClient {
public:
  explicit TLoopbackPingPongClient(const TLoopbackPingPongServer& server) : m_exchanges(server.exchanges()) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      throw std::runtime_error("ping-pong connect failed");
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t largest = 0;
    for (const TPingPongExchange& e : m_exchanges) largest = std::max({largest, e.request, e.reply});
    m_in.resize(largest + 1);
    m_out.assign(largest + 1, 'y');
  }
  ~TLoopbackPingPongClient() { ::close(m_fd); }
  TLoopbackPingPongClient(const TLoopbackPingPongClient&) = delete;
  TLoopbackPingPongClient& operator=(const TLoopbackPingPongClient&) = delete;

  // The next exchange: its request out in one send, its whole reply back.
  void roundTrip() {
    const TPingPongExchange& e = m_exchanges[m_next++ % m_exchanges.size()];
    if (!TLoopbackPingPongServer::sendAll(m_fd, m_out.data(), e.request) ||
        !TLoopbackPingPongServer::readAll(m_fd, m_in.data(), e.reply))
      throw std::runtime_error("ping-pong exchange failed");
  }

private:
  const std::vector<TPingPongExchange>& m_exchanges;
  int m_fd = -1;
  size_t m_next = 0;
  std::vector<char> m_in, m_out;
};
