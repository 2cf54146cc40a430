#pragma once
// A blocking client socket on 127.0.0.1 for the tests and benchmarks of the wire
// protocol: connect, send bytes in one write, read whole blocks. Every wait is bounded
// (EOSError on a time-out), so that a server that misbehaves fails a test instead of
// hanging it. The client program's own transport is a separate unit.

#include "platform/Socket.h"

#include <QByteArray>

#include <cstdint>

class TWireSocket {
public:
  // Connects to 127.0.0.1:port with TCP_NODELAY; receiveBuffer > 0 sets SO_RCVBUF
  // first (a small one makes a client that reads slowly). EOSError when refused.
  explicit TWireSocket(uint16_t port, int receiveBuffer = 0);

  // The bytes in one send call (the rest, if the kernel takes less, in more).
  void Send(const QByteArray& bytes);
  // Exactly `count` bytes; EOSError on a time-out, on an error, or when the peer
  // closes first.
  QByteArray Read(qsizetype count, int timeoutMs = 10000);
  // One whole block: its header, then its length - 20 more bytes.
  QByteArray ReadBlock(int timeoutMs = 10000);
  // Sends a request block and reads its reply.
  QByteArray Exchange(const QByteArray& request, int timeoutMs = 10000) {
    Send(request);
    return ReadBlock(timeoutMs);
  }
  // Whether the peer closed (or reset) the connection within the time, reading and
  // dropping whatever arrives before.
  bool WaitClosed(int timeoutMs = 10000);
  // Whether any byte can be read within the time (without reading it).
  bool Readable(int timeoutMs);

private:
  TOwnedFd m_fd;
};
