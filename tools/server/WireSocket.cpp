/*
 * Wraps one loopback connection for a test and turns failures into EOSError with the system's
 * error text. Sending and receiving go through the shared socket helpers, each receive under a
 * deadline. A block is read in two steps, because its length is known only from its header.
 * WaitClosed differs from the reads: there the end of the connection is the answer, not an error.
 */
#include "tools/server/WireSocket.h"

#include "platform/Exceptions.h"
#include "wire/WireProtocol.h"

#include <cerrno>

using namespace Sockets;

TWireSocket::TWireSocket(uint16_t port, int receiveBuffer) {
  int error = 0;
  m_fd = ConnectLoopback(port, error, receiveBuffer);
  if (!m_fd) throw EOSError(QStringLiteral("connect to 127.0.0.1:%1: %2").arg(port).arg(ErrorText(error)));
}

void TWireSocket::Send(const QByteArray& bytes) {
  const TIoResult sent = SendAll(m_fd.Get(), bytes);
  if (sent.Error) throw EOSError(QStringLiteral("send: %1").arg(ErrorText(sent.Error)));
}

QByteArray TWireSocket::Read(qsizetype count, int timeoutMs) {
  QByteArray bytes(count, Qt::Uninitialized);
  const TIoResult got = ReceiveExactly(m_fd.Get(), bytes.data(), count, DeadlineIn(timeoutMs));
  if (got.Closed) throw EOSError(QStringLiteral("closed by the peer after %1 of %2 bytes").arg(got.Done).arg(count));
  if (got.Error == ETIMEDOUT)
    throw EOSError(QStringLiteral("timed out after %1 of %2 bytes").arg(got.Done).arg(count));
  if (got.Error) throw EOSError(QStringLiteral("recv: %1").arg(ErrorText(got.Error)));
  return bytes;
}

QByteArray TWireSocket::ReadBlock(int timeoutMs) {
  QByteArray block = Read(Wire::HeaderSize, timeoutMs);
  // The length field counts the header too: a length of 24 leaves 4 bytes to read. Each of the two
  // reads gets the whole timeoutMs.
  block += Read(Wire::BlockLength(block) - Wire::HeaderSize, timeoutMs);
  return block;
}

bool TWireSocket::WaitClosed(int timeoutMs) {
  const TDeadline deadline = DeadlineIn(timeoutMs);
  char buffer[4096];
  for (;;) {
    // The deadline is fixed once, so a peer that keeps sending cannot prolong the wait.
    const int left = MillisecondsUntil(deadline);
    if (left <= 0 || !Readable(left)) return false;
    const TIoResult got = ReceiveSome(m_fd.Get(), buffer, sizeof buffer);
    if (got.Closed) return true;
    // A reset counts as closed; any other error answers false.
    if (got.Error) return got.Error == ECONNRESET || got.Error == EPIPE;
  }
}

bool TWireSocket::Readable(int timeoutMs) {
  int error = 0;
  const bool readable = WaitReadable(m_fd.Get(), timeoutMs, &error);
  if (error) throw EOSError(QStringLiteral("poll: %1").arg(ErrorText(error)));
  return readable;
}
