#pragma once
// Blocking stream sockets, the few ways this program uses them: TCP on 127.0.0.1 (the
// network data server stand-in, its tests and benchmarks), TCP to a named server (the
// client transport), and a local socket for the debug log. Every socket is made
// close-on-exec, so that a program started later (the update, the log viewer) inherits
// none.
//
// The routines report failures as the system's error number (errno) and never raise:
// each caller turns them into its own errors (the transport into socket error numbers,
// the debug log into silence). A send never raises SIGPIPE; a call interrupted by a
// signal is made again.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

struct sockaddr_in;

// An owned descriptor: closed when its holder goes. Move-only.
class TOwnedFd {
public:
  TOwnedFd() noexcept = default;
  explicit TOwnedFd(int fd) noexcept : m_fd(fd) {}
  ~TOwnedFd() { Close(); }
  TOwnedFd(TOwnedFd&& other) noexcept : m_fd(other.Release()) {}
  TOwnedFd& operator=(TOwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TOwnedFd(const TOwnedFd&) = delete;
  TOwnedFd& operator=(const TOwnedFd&) = delete;

  int Get() const noexcept { return m_fd; }
  bool Valid() const noexcept { return m_fd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1) noexcept;
  void Close() noexcept { Reset(); }

private:
  int m_fd = -1;
};

namespace Sockets {

using TClock = std::chrono::steady_clock;
using TDeadline = TClock::time_point;

// A deadline `milliseconds` from now.
inline TDeadline DeadlineIn(int milliseconds) { return TClock::now() + std::chrono::milliseconds(milliseconds); }
// The milliseconds left until the deadline, rounded up; 0 once it has passed.
int MillisecondsUntil(TDeadline deadline);

// What a transfer did: the bytes moved, and why it stopped short when it did. Error is
// 0 or an errno value (ETIMEDOUT when the deadline passed, EAGAIN when the socket's own
// time-out did); Closed means the peer closed its end first.
struct TIoResult {
  qsizetype Done = 0;
  int Error = 0;
  bool Closed = false;
  bool Ok() const { return Error == 0 && !Closed; }
};

// A new stream socket of the family (AF_INET, AF_UNIX), close-on-exec; invalid with
// `error` set on failure.
TOwnedFd NewStream(int family, int& error, bool nonBlocking = false);

// TCP on 127.0.0.1: a listening socket on the port (0: one the system picks, see
// LocalPort), with SO_REUSEADDR.
TOwnedFd ListenLoopback(uint16_t port, int& error, bool nonBlocking = false, int backlog = 64);
// `count` listening sockets on consecutive ports of 127.0.0.1, the first picked by
// the system; empty with `error` set when none could be had in `attempts` tries.
std::vector<TOwnedFd> ListenLoopbackRange(int count, int& error, bool nonBlocking = false, int attempts = 200);
// The port a socket is bound to (0 when it cannot be read).
uint16_t LocalPort(int fd);
// A connection to 127.0.0.1:port with TCP_NODELAY; receiveBuffer > 0 sets SO_RCVBUF
// before connecting.
TOwnedFd ConnectLoopback(uint16_t port, int& error, int receiveBuffer = 0);
// Connects a socket to the address, again after an interruption; an errno value or 0.
int Connect(int fd, const sockaddr_in& address);
// "a.b.c.d:port" of the peer ("?" when unknown), and the dotted address alone (empty
// when unknown).
QString PeerName(int fd);
QString PeerAddress(int fd);

// A local socket (AF_UNIX) at the path: listening (the caller removes what is in the
// way first), or connected. timeoutMs > 0 sets the send and receive time-outs before
// the connect. ENAMETOOLONG for a path that does not fit; EINVAL for an empty one.
TOwnedFd ListenLocal(const QString& path, int& error, int backlog = 16);
TOwnedFd ConnectLocal(const QString& path, int& error, int timeoutMs = 0);
// The folder of the current user's local sockets: "arvale" in $XDG_RUNTIME_DIR, else
// /tmp/arvale-<uid>. Whoever listens first makes it, with mode 0700.
QString UserSocketFolder();
// A local socket listening at the path, for this user only: its folder is made with
// mode 0700 and refused (with the reason in `error`) when another user owns it or
// group or others may enter; a leftover socket nobody answers is removed first, one
// that answers is refused. The socket is made with mode 0600.
TOwnedFd ListenUserLocal(const QString& path, QString& error);
// The user id of the process at the other end of a local socket.
std::optional<uid_t> PeerUid(int fd);

// The next connection waiting on a listening socket, close-on-exec (invalid when none
// is waiting on a non-blocking listener, or on an error).
TOwnedFd Accept(int listener, bool nonBlocking = false);

// Socket options; each answers an errno value or 0.
int SetNoDelay(int fd);
int SetReceiveTimeout(int fd, int milliseconds);
int SetSendTimeout(int fd, int milliseconds);
int SetIntOption(int fd, int level, int name, int value);

// Sends every byte (one send call when the system takes them all).
TIoResult SendAll(int fd, const char* data, qsizetype size);
inline TIoResult SendAll(int fd, const QByteArray& bytes) { return SendAll(fd, bytes.constData(), bytes.size()); }
// One send call: what the system takes now (EAGAIN on a full non-blocking socket).
TIoResult SendSome(int fd, const char* data, qsizetype size);
// One receive call: up to `size` bytes, Closed when the peer has closed.
TIoResult ReceiveSome(int fd, char* data, qsizetype size);
// Exactly `size` bytes. Without a deadline it waits as long as the socket's own
// receive time-out allows; with one, no longer than the deadline (ETIMEDOUT).
TIoResult ReceiveExactly(int fd, char* data, qsizetype size, std::optional<TDeadline> deadline = std::nullopt);
// Whether the socket becomes readable (data, or the peer's close) within the time;
// false on a time-out, or on an error with `error` set.
bool WaitReadable(int fd, int timeoutMs, int* error = nullptr);

// The system's text for an error number.
QString ErrorText(int error);

}  // namespace Sockets
