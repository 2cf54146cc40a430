#pragma once
// The floor of a round trip over loopback, for the benchmarks of the client protocol:
// a plain TCP peer on 127.0.0.1 that reads each exchange's request size and answers
// its reply size, in one send each, with TCP_NODELAY.

#include "platform/Socket.h"

#include <QByteArray>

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

}  // namespace bench
