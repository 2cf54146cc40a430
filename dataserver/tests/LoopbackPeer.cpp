/*
 * Plays the server's side of a conversation over loopback sockets. The constructor opens the
 * listeners and starts a thread for each one kept; the threads queue accepted sockets by port
 * under m_lock, and accept() hands them out in order of arrival. The static helpers work on a
 * socket already handed out and take no lock. The destructor wakes and joins the threads before it
 * closes anything they poll.
 */
#include "LoopbackPeer.h"

#include "platform/Coding.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// The length field counts the header too: a body of 5 bytes is written as 25. Bytes 8 to 11 and 17
// to 19 stay zero.
QByteArray makeBlock(uint8_t code, const QByteArray& body, uint32_t atTwelve) {
  QByteArray block(20, '\0');
  Coding::EncodeFixed<uint32_t>(block.data(), 0x5F7988CB);
  Coding::EncodeFixed<uint32_t>(block.data() + 4, static_cast<uint32_t>(20 + body.size()));
  Coding::EncodeFixed<uint32_t>(block.data() + 12, atTwelve);
  block[16] = static_cast<char>(code);
  return block + body;
}

LoopbackPeer::LoopbackPeer(std::initializer_list<Port> refused) {
  int error = 0;
  std::vector<TOwnedFd> listeners = Sockets::ListenLoopbackRange(3, error, false, 100);
  if (listeners.empty()) throw std::runtime_error("no three free consecutive ports");
  for (int port = 0; port < 3; ++port) m_listeners[port] = std::move(listeners[port]);
  // Read before any listener is closed, as the first port may itself be one of the refused.
  m_base = Sockets::LocalPort(m_listeners[0].Get());
  for (Port port : refused) m_listeners[port].Close();
  if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  for (int port = 0; port < 3; ++port)
    if (m_listeners[port]) m_threads.emplace_back([this, port] { acceptLoop(port); });
}

LoopbackPeer::~LoopbackPeer() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  char byte = 0;
  // One byte stops all the threads: none of them reads it, so the pipe stays readable.
  [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
  for (std::thread& thread : m_threads) thread.join();
  for (TOwnedFd& fd : m_listeners) fd.Close();
  // Only connections the test never took are still queued; those it took are its own to close.
  for (auto& connections : m_connections)
    for (int fd : connections) ::close(fd);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
}

void LoopbackPeer::acceptLoop(int port) {
  for (;;) {
    const int listener = m_listeners[port].Get();
    pollfd fds[2] = {{listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[1].revents) return;
    TOwnedFd fd = Sockets::Accept(listener);
    if (!fd) continue;
    std::lock_guard<std::mutex> lock(m_lock);
    // Release passes the descriptor to the queue; otherwise it would be closed at the end of this
    // pass.
    m_connections[port].push_back(fd.Release());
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
  return Sockets::ReceiveExactly(socket, buffer, length).Ok();
}

QByteArray LoopbackPeer::readBlock(int socket) {
  QByteArray header(20, '\0');
  if (!readExactly(socket, header.data(), 20)) return {};
  uint32_t length = Coding::DecodeFixed<uint32_t>(header.constData() + 4);
  // Returned as it is, because length - 20 is unsigned and would wrap.
  if (length < 20) return header;
  QByteArray block = header + QByteArray(length - 20, '\0');
  if (!readExactly(socket, block.data() + 20, length - 20)) return {};
  return block;
}

void LoopbackPeer::writeAll(int socket, const QByteArray& bytes) { Sockets::SendAll(socket, bytes); }

bool LoopbackPeer::closedByClient(int socket, std::chrono::milliseconds wait) {
  // Whatever the client still sends is read and dropped.
  const Sockets::TDeadline until = Sockets::TClock::now() + wait;
  for (;;) {
    char byte;
    const Sockets::TIoResult got = Sockets::ReceiveExactly(socket, &byte, 1, until);
    // A reset counts as closed; only a timeout means the connection is still open.
    if (got.Closed || (got.Error && got.Error != ETIMEDOUT)) return true;
    if (got.Error) return false;
  }
}

void LoopbackPeer::closeSocket(int& socket) {
  if (socket >= 0) ::close(socket);
  socket = -1;
}

}  // namespace testsupport
