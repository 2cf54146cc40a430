#pragma once
// The floor of a round trip over loopback, for the benchmarks of the client protocol:
// a plain TCP peer on 127.0.0.1 that reads each exchange's request size and answers
// its reply size, in one send each, with TCP_NODELAY. PingPongServer plays a fixed
// list of exchanges; SizedPingPongServer reads the sizes from each request itself
// (SizedPingPongClient writes them), so that one peer serves whatever round trips a
// run makes, in any order.

#include "platform/Coding.h"
#include "platform/Socket.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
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
    int error = 0;
    m_listener = Sockets::ListenLoopback(0, error, false, 1);
    if (!m_listener) throw std::runtime_error("ping-pong listen failed");
    m_port = Sockets::LocalPort(m_listener.Get());
    m_thread = std::thread([this] { serve(); });
  }
  ~PingPongServer() { m_thread.join(); }
  uint16_t port() const { return m_port; }

private:
  void serve() {
    const TOwnedFd fd = Sockets::Accept(m_listener.Get());
    Sockets::SetNoDelay(fd.Get());
    std::vector<char> in(1 << 20), out(1 << 20, 'x');
    for (size_t i = 0;; ++i) {
      const Exchange& e = m_exchanges[i % m_exchanges.size()];
      if (!Sockets::ReceiveExactly(fd.Get(), in.data(), e.request.size()).Ok()) return;  // the client is done
      if (!Sockets::SendAll(fd.Get(), out.data(), e.replySize).Ok()) return;
    }
  }

  const std::vector<Exchange>& m_exchanges;
  TOwnedFd m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// The request a sized ping-pong reads: requestSize bytes (at least 12), its own size
// at +4 and the size of the reply it asks for at +8, as a block header of the client
// protocol would carry them.
inline constexpr qsizetype SizedRequestMinimum = 12;
inline constexpr qsizetype SizedLimit = 1 << 20;

// A plain TCP peer on 127.0.0.1 for one client: reads each request's size and the
// reply size from its first 12 bytes, reads the rest, and answers that many bytes in
// one send. Blocking reads on a thread of its own, as a server at its best would.
class SizedPingPongServer {
public:
  SizedPingPongServer() {
    int error = 0;
    m_listener = Sockets::ListenLoopback(0, error, false, 1);
    if (!m_listener) throw std::runtime_error("ping-pong listen failed");
    m_port = Sockets::LocalPort(m_listener.Get());
    m_thread = std::thread([this] { serve(); });
  }
  ~SizedPingPongServer() { m_thread.join(); }
  uint16_t port() const { return m_port; }

private:
  void serve() {
    const TOwnedFd fd = Sockets::Accept(m_listener.Get());
    Sockets::SetNoDelay(fd.Get());
    std::vector<char> in(SizedLimit), out(SizedLimit, 'x');
    for (;;) {
      if (!Sockets::ReceiveExactly(fd.Get(), in.data(), SizedRequestMinimum).Ok()) return;  // the client is done
      const qsizetype request =
          std::clamp<qsizetype>(Coding::DecodeFixed<uint32_t>(in.data() + 4), SizedRequestMinimum, SizedLimit);
      const qsizetype reply = std::clamp<qsizetype>(Coding::DecodeFixed<uint32_t>(in.data() + 8), 1, SizedLimit);
      if (!Sockets::ReceiveExactly(fd.Get(), in.data() + SizedRequestMinimum, request - SizedRequestMinimum).Ok()) return;
      if (!Sockets::SendAll(fd.Get(), out.data(), reply).Ok()) return;
    }
  }

  TOwnedFd m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

// The client of a SizedPingPongServer: plays round trips of given sizes, each a send
// of the request and blocking reads until the whole reply is in.
class SizedPingPongClient {
public:
  explicit SizedPingPongClient(uint16_t port) : m_out(SizedLimit, 'r'), m_in(SizedLimit) {
    int error = 0;
    m_fd = Sockets::ConnectLoopback(port, error);
    if (!m_fd) throw std::runtime_error("ping-pong connect failed");
  }

  // One round trip: a request of that many bytes, a reply of that many (each cut to
  // 1 MiB).
  void roundTrip(qsizetype requestSize, qsizetype replySize) {
    const qsizetype request = std::clamp<qsizetype>(requestSize, SizedRequestMinimum, SizedLimit);
    const qsizetype reply = std::clamp<qsizetype>(replySize, 1, SizedLimit);
    Coding::EncodeFixed<uint32_t>(m_out.data() + 4, uint32_t(request));
    Coding::EncodeFixed<uint32_t>(m_out.data() + 8, uint32_t(reply));
    if (!Sockets::SendAll(m_fd.Get(), m_out.data(), request).Ok() ||
        !Sockets::ReceiveExactly(m_fd.Get(), m_in.data(), reply).Ok())
      throw std::runtime_error("ping-pong round trip failed");
  }

private:
  TOwnedFd m_fd;
  std::vector<char> m_out, m_in;
};

}  // namespace bench
