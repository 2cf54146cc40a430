#pragma once
// A scripted server on 127.0.0.1 for the client transport's tests: it listens on
// three free consecutive ports (requests, notifications, the update download) and
// hands each accepted connection to the test, which reads and writes it with plain
// blocking calls. Used for what the network data server stand-in never does: a reply
// with a wrong signature, a close after some bytes, a stalled reply.

#include "platform/Socket.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// A whole block: signature, length, +12, code, then the body.
QByteArray makeBlock(uint8_t code, const QByteArray& body = {}, uint32_t atTwelve = 0);

class LoopbackPeer {
public:
  enum Port { Requests = 0, Notifications = 1, Download = 2 };

  // refused: ports that are free but not listened on, so that connections to them are
  // refused.
  explicit LoopbackPeer(std::initializer_list<Port> refused = {});
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t portBase() const { return m_base; }
  // The next connection accepted on the port (its socket, which the test closes with
  // closeSocket), or -1 after the wait.
  int accept(Port port, std::chrono::milliseconds wait = std::chrono::seconds(5));

  // Blocking helpers over an accepted socket.
  static bool readExactly(int socket, char* buffer, qsizetype length);
  // One request block; empty when the connection closed first.
  static QByteArray readBlock(int socket);
  static void writeAll(int socket, const QByteArray& bytes);
  // Whether the client closed its end (waits up to the time given).
  static bool closedByClient(int socket, std::chrono::milliseconds wait = std::chrono::seconds(5));
  static void closeSocket(int& socket);

private:
  void acceptLoop(int port);

  uint16_t m_base = 0;
  TOwnedFd m_listeners[3];
  int m_wake[2] = {-1, -1};
  std::mutex m_lock;
  std::condition_variable m_accepted;
  std::deque<int> m_connections[3];
  std::vector<std::thread> m_threads;
  bool m_stopping = false;
};

}  // namespace testsupport
