#pragma once
// The floor of a round trip over loopback, for the benchmarks of the client protocol:
// a plain TCP peer on 127.0.0.1 that reads each exchange's request size and answers
// its reply size, in one send each, with TCP_NODELAY.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace bench
