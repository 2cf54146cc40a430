/*
 * Links the client to its server over two TCP connections whose ports are counted from one base.
 * Requests go out and their replies come back on the first, one exchange at a time under the
 * transport's lock. A thread of its own reads the second and puts the notifications in a list,
 * which the transport empties on the thread that owns its window object. Connect sets up both
 * connections and Disconnect takes both down; when the server is lost, a single notice is posted
 * and the program ends. The socket routines below them turn system errors into Winsock codes and
 * exceptions.
 */
#include "dataserver/WinsockTransport.h"

#include "platform/Application.h"
#include "platform/Coding.h"
#include "platform/ApplicationException.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/SystemClock.h"
#include "platform/UserInteraction.h"
#include "platform/CSIntf.h"
#include "platform/Socket.h"
#include "wire/WireProtocol.h"

#include <QMetaObject>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


// ---------------------------------------------------------------------------------
// Socket routines

namespace WinsockErrors {

// The code above compares and reports Winsock numbers, so every errno passes through here first.
// One without a case still gives a distinct number: 71 becomes 10071.
int FromErrno(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;  // a closed socket, as the platform reports it
    case EACCES: return WSAEACCES;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAETIMEDOUT;  // a receive or send time-out
    case ENOTSOCK: return WSAENOTSOCK;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT:
    case EINPROGRESS: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return 10000 + error;
  }
}

}  // namespace WinsockErrors

using namespace WinsockErrors;

// Takes a Winsock code, not an errno: a reset connection must arrive here as 10054, already
// converted by FromErrno.
EWinsockCallError::EWinsockCallError(int error)
    : EWinsockError(Format(u"Winsock error %d", {error})), m_error(error) {}

EWinsockClosedError::EWinsockClosedError() : EWinsockError(QStringLiteral("Connection closed by server")) {}

namespace {

// Guards g_sockets, which changes on the notification thread too: that thread closes its own
// socket when it ends.
std::mutex g_socketsLock;
QList<TSocket> g_sockets;

// Call it straight after the failed call, since any system call in between may change errno.
[[noreturn]] void raiseLastError() { throw EWinsockCallError(FromErrno(errno)); }

// Takes an errno value, with 0 for success, and converts it itself.
void check(int error) {
  if (error != 0) throw EWinsockCallError(FromErrno(error));
}

// A transfer that stopped short: the peer's close, else the system's error.
void check(const Sockets::TIoResult& result) {
  if (result.Closed) throw EWinsockClosedError();
  check(result.Error);
}

// A name wins over an address and a service name over a port. With neither name nor address it
// throws, so no connection is tried with an empty target.
void fillAddress(sockaddr_in& target, const QString& name, const QString& address, const QString& serviceName,
                 uint16_t port) {
  target = {};
  target.sin_family = AF_INET;
  if (!name.isEmpty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve fails here: it never becomes 0.0.0.0, which on
    // this system would reach this very computer.
    int result = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    // A passing resolver failure gets 11002, one above WSAHOST_NOT_FOUND (11001), which keeps it
    // apart from a name that does not exist.
    if (result != 0 || !found) throw EWinsockCallError(result == EAI_AGAIN ? WSAHOST_NOT_FOUND + 1 : WSAHOST_NOT_FOUND);
    // The hints ask for AF_INET alone, which makes this cast valid. The first address found is
    // used; the others are not tried.
    target.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  } else if (!address.isEmpty()) {
    // inet_pton accepts a plain dotted address and nothing else, so blanks around it have to go
    // first.
    if (::inet_pton(AF_INET, address.trimmed().toLatin1().constData(), &target.sin_addr) != 1)
      throw EWinsockCallError(WSAEADDRNOTAVAIL);
  } else {
    throw EWinsockError(QStringLiteral("No Winsock address specified"));
  }
  if (!serviceName.isEmpty()) {
    servent* service = ::getservbyname(serviceName.toLatin1().constData(), "tcp");
    // getservbyname gives the port in network byte order already; htons is for the plain number
    // below.
    target.sin_port = service ? static_cast<in_port_t>(service->s_port) : 0;
  } else {
    target.sin_port = htons(port);
  }
}

}  // namespace

// Returns a connected socket that the caller owns and must give to CloseSocket. On any failure the
// socket is closed here and the exception goes on.
TSocket ConnectSocket(const QString& name, const QString& address, const QString& serviceName, int timeout,
                      uint16_t port) {
  // Close-on-exec: a program started later (the update) must not inherit it.
  int error = 0;
  TSocket socket = Sockets::NewStream(AF_INET, error).Release();
  check(error);
  {
    // Listed before the first step that can throw, so that CloseSocket in the handler finds an
    // entry to remove.
    std::lock_guard<std::mutex> lock(g_socketsLock);
    g_sockets.append(socket);
  }
  try {
    check(Sockets::SetReceiveTimeout(socket, timeout));
    // A request is a short block whose reply the caller waits for; without this the system might
    // hold back its last part to join it with later data.
    check(Sockets::SetNoDelay(socket));
    sockaddr_in target;
    fillAddress(target, name, address, serviceName, port);
    check(Sockets::Connect(socket, target));
    // Set after the connect, which keeps the system's own connect time-out: a request
    // that the server never reads fails after the time-out instead of hanging.
    check(Sockets::SetSendTimeout(socket, timeout));
  } catch (...) {
    CloseSocket(socket);
    throw;
  }
  return socket;
}

void SendAll(TSocket socket, const char* data, qsizetype length) { check(Sockets::SendAll(socket, data, length)); }

void ReceiveAll(TSocket socket, char* buffer, qsizetype length) {
  check(Sockets::ReceiveExactly(socket, buffer, length));
}

// Sets the caller's variable to INVALID_SOCKET, so a second call on it does nothing. The clean-up
// paths rely on this, as they close without asking what was opened.
void CloseSocket(TSocket& socket) {
  if (socket == INVALID_SOCKET) return;
  ::close(socket);
  {
    std::lock_guard<std::mutex> lock(g_socketsLock);
    // One entry, not every equal one: once closed, the number may already have been given to a
    // socket opened on another thread, whose entry must stay.
    g_sockets.removeOne(socket);
  }
  socket = INVALID_SOCKET;
}

QList<TSocket> OpenSockets() {
  std::lock_guard<std::mutex> lock(g_socketsLock);
  return g_sockets;
}

// Empty when nothing is open; otherwise for example "2 sockets still open at cleanup (5, 7)".
QString OpenSocketsReport() {
  QList<TSocket> open = OpenSockets();
  if (open.isEmpty()) return {};
  QStringList handles;
  for (TSocket socket : open) handles << QString::number(socket);
  return Format(u"%d sockets still open at cleanup (%s)", {static_cast<int>(open.size()), handles.join(u", ")});
}

void ReportOpenSocketsAtCleanup() {
  QString report = OpenSocketsReport();
  if (!report.isEmpty())
    UserInteraction::messageBox(report, QStringLiteral("System Error"), MessageKind::Error, MessageButton::Ok);
}

// ---------------------------------------------------------------------------------
// Notifications

void TNotificationList::Add(QByteArray block) {
  // Only the block that makes the list non-empty posts a call. Three blocks that arrive before the
  // next Take cause one call, which then delivers all three.
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    QList<QByteArray>& list = m_lists[m_current];
    // A full list drops the new block and keeps the older ones. Nothing is posted, because the
    // call for the waiting blocks was posted with the first of them.
    if (list.size() >= Capacity) {
      ++m_lost;
      return;
    }
    list.append(std::move(block));
    first = list.size() == 1;
  }
  // Called after the lock is released: the callback may use this list, and std::mutex cannot be
  // locked twice by one thread.
  if (first && m_post) m_post(*this);
}

// Empties the list and resets the lost count under one lock, so each dropped block is reported in
// exactly one batch. Handlers then work on the taken blocks while new ones gather in the other
// list, the first of which posts again.
QList<QByteArray> TNotificationList::Take(int& lost) {
  std::lock_guard<std::mutex> lock(m_lock);
  QList<QByteArray> taken = std::move(m_lists[m_current]);
  m_lists[m_current].clear();
  m_current = 1 - m_current;
  lost = m_lost;
  m_lost = 0;
  return taken;
}

int TNotificationList::Count() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_lists[m_current].size());
}

TNotificationThread::TNotificationThread(const QString& name, const QString& address, uint16_t port, int timeout,
                                         std::shared_ptr<TNotificationList> list)
    : m_timeout(timeout), m_list(std::move(list)) {
  // Connects on the caller's thread, so that a failure reaches the caller as an exception before
  // any thread exists.
  m_socket = ConnectSocket(name, address, QString(), timeout, port);
  if (::pipe2(m_wake, O_CLOEXEC) != 0) {
    // Saved before CloseSocket can change errno. The socket is closed by hand because the
    // destructor does not run for an object whose constructor throws.
    int error = errno;
    CloseSocket(m_socket);
    throw EWinsockCallError(FromErrno(error));
  }
}

TNotificationThread::~TNotificationThread() {
  // Joins the thread first; it may still be polling the socket and the pipe that are closed next.
  Stop();
  CloseSocket(m_socket);
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Both callbacks are stored before the thread starts, since it may need them at once. They run on
// the notification thread, so they should do no more than post.
void TNotificationThread::Start(std::function<void()> ended, std::function<void(std::exception_ptr)> report) {
  m_ended = std::move(ended);
  m_report = std::move(report);
  m_thread = std::thread([this] { Execute(); });
}

// The flag is set before the byte is written, so the woken thread finds it. The byte is never
// read, which makes every later poll return at once too. A repeated call finds nothing to join. It
// must not run on the notification thread, which cannot join itself.
void TNotificationThread::Stop() {
  m_stop = true;
  if (m_wake[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(m_wake[1], &byte, 1);
  }
  if (m_thread.joinable()) m_thread.join();
}

// False means either a time-out or a stop; callers look at m_stop to tell which. A connection that
// was closed or failed counts as readable, and the receive that follows reports what happened.
bool TNotificationThread::WaitReadable(int milliseconds) {
  pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  for (;;) {
    if (m_stop) return false;
    int result = ::poll(fds, 2, milliseconds);
    if (result < 0) {
      // A signal cut the wait short; it starts again with the full interval.
      if (errno == EINTR) continue;
      raiseLastError();
    }
    if (m_stop || (fds[1].revents & POLLIN)) return false;
    return result > 0;
  }
}

bool TNotificationThread::ReceiveBlockBytes(char* buffer, qsizetype length) {
  // Once a block has begun, the rest of it is awaited for as long as the thread runs:
  // giving up half way would cut the stream at the wrong place.
  while (length > 0) {
    if (!WaitReadable(m_timeout)) {
      if (m_stop) return false;
      continue;
    }
    const Sockets::TIoResult received = Sockets::ReceiveSome(m_socket, buffer, length);
    // Readiness is no promise that bytes are there; the receive then timed out and the wait begins
    // again.
    if (received.Error == EAGAIN) continue;
    check(received);
    buffer += received.Done;
    length -= received.Done;
  }
  return true;
}

// Raises for a block that cannot be decoded or that is another kind of notification. A day such as
// 31 February gives an invalid QDateTime, which the caller must test for.
QDateTime SetClockMoment(QByteArrayView block) {
  const Wire::TNotification notification = Wire::DecodeNotification(block);
  const auto* setClock = std::get_if<Wire::TSetClockNotification>(&notification);
  if (!setClock) throw EWireError(Format(u"Notification %d does not set the clock", {int(Wire::BlockCode(block))}));
  const Wire::TSystemTime& t = setClock->Time;
  return QDateTime(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second, t.Milliseconds), Qt::UTC);
}

void TNotificationThread::Dispatch(QByteArray block) {
  if (Wire::BlockCode(block) != Wire::ncSetClock) {
    m_list->Add(std::move(block));
    return;
  }
  // The server asks for the clock to be set. The block is checked before anything is
  // done with it (an unreadable one raises and is dropped); it never reaches the main
  // thread.
  const QDateTime moment = SetClockMoment(block);
  if (!moment.isValid()) {
    CodeSite().LogWarning(QStringLiteral("Server asked to set the clock to a day that does not exist: ignored"));
    return;
  }
  CodeSite().LogText(Format(u"Server asked to set the clock to %s UTC", {moment.toString(Qt::ISODateWithMs)}));
  SystemClock::current()->SetSystemTime(moment);
}

// Reads block after block: header, signature, length, rest, dispatch. A stop, a close by the
// server or a header that cannot be trusted to frame a block leaves the loop, and other failures
// are also reported to the user. Every way out passes the clean-up at the end.
void TNotificationThread::Execute() {
  try {
    while (!m_stop) {
      // An idle second is normal and the loop goes on. A stop does not wait for it, as the pipe
      // wakes the poll.
      if (!WaitReadable(1000)) {
        if (m_stop) break;
        continue;
      }
      char header[Wire::HeaderSize];
      // Asks for no more than a header, so no bytes of a following block are taken. Fewer may
      // come; the rest is fetched below.
      const Sockets::TIoResult first = Sockets::ReceiveSome(m_socket, header, sizeof header);
      if (first.Closed) break;  // the server closed the connection
      if (first.Error) {
        int error = FromErrno(first.Error);
        // Harmless here, since no byte of a block has been read yet.
        if (error == WSAETIMEDOUT) continue;
        if (error == WSAENOTSOCK || error == WSAECONNRESET) {
          CodeSite().LogText(QStringLiteral("Connection closed/reset"));
          break;
        }
        throw EWinsockCallError(error);
      }
      const qsizetype received = first.Done;
      if (received < Wire::HeaderSize && !ReceiveBlockBytes(header + received, Wire::HeaderSize - received)) break;
      if (Coding::DecodeFixed<uint32_t>(header + Wire::SignatureAt) != Wire::Signature) {
        CodeSite().LogText(QStringLiteral("Header signature wrong"));
        break;
      }
      // A length outside the protocol's bounds: where the next block starts is unknown.
      uint32_t length;
      try {
        length = Wire::BlockLength(QByteArrayView(header, Wire::HeaderSize));
      } catch (const EWireFramingError& e) {
        CodeSite().LogText(e.message());
        break;
      }
      // Left uninitialized because the header copy and the receive below fill it completely. The
      // block keeps its header, which Dispatch needs for the code.
      QByteArray block(length, Qt::Uninitialized);
      std::memcpy(block.data(), header, Wire::HeaderSize);
      if (!ReceiveBlockBytes(block.data() + Wire::HeaderSize, length - Wire::HeaderSize)) break;
      try {
        // The whole block has been read by now, so a failure here costs this one notification and
        // the stream stays in step.
        Dispatch(std::move(block));
      } catch (const std::exception& e) {
        CodeSite().LogWarning(Format(u"Notification dropped: %s", {QString::fromUtf8(e.what())}));
      }
      if (m_stop) CodeSite().LogText(QStringLiteral("Notification thread Terminated set"));
    }
  } catch (const EWinsockClosedError&) {
    CodeSite().LogText(QStringLiteral("Connection closed/reset"));
  } catch (const std::exception& e) {
    auto* call = dynamic_cast<const EWinsockCallError*>(&e);
    // ReceiveBlockBytes throws these same codes in the middle of a block; they count as an
    // ordinary end here as well.
    if (call && (call->ErrorCode() == WSAECONNRESET || call->ErrorCode() == WSAENOTSOCK)) {
      CodeSite().LogText(QStringLiteral("Connection closed/reset"));
    } else {
      auto* ours = dynamic_cast<const Exception*>(&e);
      CodeSite().LogText(Format(u"Exception (%s) raised in notification thread: %s",
                                {ours ? ours->className() : "std::exception",
                                 ours ? ours->message() : QString::fromUtf8(e.what())}));
      // The user hears of it too, on the main thread (the silent abort aside).
      if (m_report) m_report(std::current_exception());
    }
  }
  CloseSocket(m_socket);
  // Without a stop request the thread ended of its own accord. The flag is set before the
  // callback, so that the Disconnect it leads to sees it.
  if (!m_stop) {
    m_endedByItself = true;
    if (m_ended) m_ended();
  }
}

// ---------------------------------------------------------------------------------
// The transport

std::shared_ptr<TWinsockProxyTransport> TWinsockProxyTransport::Create(uint16_t portBase) {
  // Post needs weak_from_this, which works only for an object owned by a shared_ptr.
  return std::shared_ptr<TWinsockProxyTransport>(new TWinsockProxyTransport(portBase));
}

// The window object belongs to the thread that creates the transport; posted calls run there, from
// its event loop.
TWinsockProxyTransport::TWinsockProxyTransport(uint16_t portBase)
    : m_portBase(portBase), m_window(std::make_unique<QObject>()) {}

TWinsockProxyTransport::~TWinsockProxyTransport() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Joins the notification thread while the window still exists, because the thread may be
    // posting to it. Joining under the lock cannot deadlock: the thread's callbacks only post and
    // do not take this lock.
    m_thread.reset();
    CloseSocket(m_socket);
  }
  // Calls still queued for the window are dropped with it.
  if (m_window && m_window->thread() != QThread::currentThread()) m_window.release()->deleteLater();
}

void TWinsockProxyTransport::Post(std::function<void(TWinsockProxyTransport&)> call) {
  // Runs on the notification thread too: only the window's address is read here, and
  // the transport is reached on the main thread, if it still exists then.
  std::weak_ptr<TWinsockProxyTransport> weak = weak_from_this();
  QMetaObject::invokeMethod(
      m_window.get(),
      [weak, call = std::move(call)] {
        // The strong reference keeps the transport alive until the call returns.
        if (auto self = weak.lock()) call(*self);
      },
      Qt::QueuedConnection);
}

bool TWinsockProxyTransport::GetConnected() { return m_connected; }

void TWinsockProxyTransport::SetConnected(bool connected) {
  if (connected)
    Connect();
  else
    Disconnect();
}

void TWinsockProxyTransport::Connect() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // What is left of an earlier connection goes first.
  m_thread.reset();
  CloseSocket(m_socket);
  // Cleared for each connection, so that the loss of the new one is noticed and announced again.
  m_serverGone = false;
  m_noticePosted = false;
  QString name = GetServerName();
  QString address = GetServerAddress();
  try {
    m_socket = ConnectSocket(name, address, QString(), m_requestTimeout,
                             static_cast<uint16_t>(m_portBase + Wire::RequestPortOffset));
    // The queued call holds the list weakly: if a reconnect has replaced and freed it by then, the
    // call does nothing.
    m_list = std::make_shared<TNotificationList>([this](TNotificationList& list) {
      Post([weak = list.weak_from_this()](TWinsockProxyTransport& self) {
        if (auto taken = weak.lock()) self.DispatchNotifications(taken);
      });
    });
    m_thread = std::make_unique<TNotificationThread>(name, address,
                                                     static_cast<uint16_t>(m_portBase + Wire::NotificationPortOffset),
                                                     m_notificationTimeout, m_list);
    // Marks this thread's end call. If it is still queued when a later Connect has raised the
    // number, ThreadEnded ignores it.
    const uint64_t generation = ++m_threadGeneration;
    m_thread->Start(
        [this, generation] { Post([generation](TWinsockProxyTransport& self) { self.ThreadEnded(generation); }); },
        [this](std::exception_ptr error) {
          Post([error](TWinsockProxyTransport&) {
            try {
              // Thrown again on the window's thread, so that the handler there gets the exception
              // with its real type.
              std::rethrow_exception(error);
            } catch (const std::exception& e) {
              HandleApplicationException(e);
            }
          });
        });
    // Set last, when both connections stand and the thread runs.
    m_connected = true;
  } catch (const EWinsockError&) {
    // Either connection can fail, and both are taken down together. The message names the server
    // the way fillAddress chose it, by name when there is one, else by address.
    m_thread.reset();
    CloseSocket(m_socket);
    QString where = name.isEmpty() ? Format(u"at IP address %s", {address}) : Format(u"with name \"%s\"", {name});
    throw EWinsockConnectError(Format(u"Unable to connect to Server %s", {where}));
  } catch (...) {
    m_thread.reset();
    CloseSocket(m_socket);
    throw;
  }
}

// Can be called at any time and repeatedly, also from inside a failed exchange, which already
// holds the lock; that is why the mutex is recursive.
void TWinsockProxyTransport::Disconnect() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_connected = false;
  if (m_thread) {
    m_thread->Stop();
    // Read after the join in Stop, when the flag can no longer change.
    if (m_thread->EndedByItself()) m_serverGone = true;
    m_thread.reset();
  }
  CloseSocket(m_socket);
  // One notice per connection, however often this runs. It is posted, not shown here, because the
  // lock is held and a request may still be unwinding.
  if (m_serverGone && !m_noticePosted) {
    m_noticePosted = true;
    Post([](TWinsockProxyTransport& self) { self.ServerWentAway(); });
  }
}

void TWinsockProxyTransport::ThreadEnded(uint64_t generation) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A thread that a disconnect has already stopped is no longer this transport's.
  if (m_thread && generation == m_threadGeneration) Disconnect();
}

void TWinsockProxyTransport::ServerWentAway() {
  // A program that is already ending needs no notice.
  if (Application::Terminated()) return;
  ServerShutdownNotice::current()->Show();
  Application::Terminate();
}

// Runs without the transport's lock. Blocks go out in the order they arrived.
void TWinsockProxyTransport::DispatchNotifications(const std::shared_ptr<TNotificationList>& list) {
  int lost = 0;
  QList<QByteArray> blocks = list->Take(lost);
  bool failed = false;
  for (const QByteArray& block : blocks) {
    // Read anew for each block, since a handler may change or clear the event while it runs.
    TNotificationEvent handler = m_onNotification;
    if (!handler) break;
    // One failing block must not cost the others their delivery.
    try {
      handler(this, block);
    } catch (const std::exception& e) {
      failed = true;
      HandleApplicationException(e);
    }
  }
  if (lost > 0)
    CodeSite().LogWarning(Format(u"%d server notifications were lost: more than %d were waiting",
                                 {lost, TNotificationList::Capacity}));
  if (failed) CodeSite().LogWarning(QStringLiteral("A server notification could not be handled"));
  // Lost and failed notifications raise the same event, once per batch whatever their number.
  if ((lost > 0 || failed) && m_onLost) GuardEventHandler([&] { m_onLost(this); });
}

// Sends one request and waits for its reply, holding the lock throughout so that two callers
// cannot mix up their replies. It writes the signature into the caller's block. A failure during
// the exchange ends the connection through ConnectionLost.
std::shared_ptr<IRequestResult> TWinsockProxyTransport::ExchangeBlock(QByteArray& block) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_socket == INVALID_SOCKET) {
    // After a lost connection the notice is on its way: this operation ends as
    // silently as the one that lost it.
    if (m_serverGone) Abort();
    Application::Terminate();
    throw EWinsockCallError(WSAENOTSOCK);
  }
  // These checks come before anything is sent, so a malformed request raises an error and leaves
  // the connection usable.
  if (block.size() < Wire::HeaderSize) throw EWinsockError(QStringLiteral("Request block too short"));
  Coding::EncodeFixed<uint32_t>(block.data() + Wire::SignatureAt, Wire::Signature);
  // The length field decides what is sent, not the buffer's size: a 256-byte buffer with length 40
  // sends 40 bytes.
  qsizetype length = Coding::DecodeFixed<uint32_t>(block.constData() + Wire::LengthAt);
  if (length < Wire::HeaderSize || length > block.size()) throw EWinsockError(QStringLiteral("Request block length wrong"));
  QByteArray reply;
  try {
    SendAll(m_socket, block.constData(), length);
    // The reply's header and, for most replies, its whole body arrive in one receive:
    // nothing else comes on this connection until the next request.
    char first[4096];
    qsizetype got = 0;
    while (got < Wire::HeaderSize) {
      const Sockets::TIoResult received = Sockets::ReceiveSome(m_socket, first + got, qsizetype(sizeof first) - got);
      check(received);
      got += received.Done;
    }
    const uint32_t replyLength = Wire::BlockLength(QByteArrayView(first, Wire::HeaderSize));
    // Surplus bytes belong to no request and would be read as the start of the next reply.
    if (got > qsizetype(replyLength))
      throw EWireFramingError(Format(u"%d bytes came for a reply of %d", {int64_t(got), int64_t(replyLength)}));
    reply = QByteArray(replyLength, Qt::Uninitialized);
    std::memcpy(reply.data(), first, size_t(got));
    // For a reply of 10000 bytes of which 4096 have come, this reads the other 5904; for one that
    // came whole, nothing.
    ReceiveAll(m_socket, reply.data() + got, replyLength - got);
  } catch (const EWinsockError& e) {
    ConnectionLost(e.message());
  } catch (const EWireFramingError& e) {
    ConnectionLost(e.message());
  }
  return std::make_shared<TRequestResult>(std::move(reply));
}

void TWinsockProxyTransport::ConnectionLost(const QString& reason) {
  // Half an exchange leaves the connection out of step: a late reply would answer the
  // next request. Whether the server closed it, reset it, kept the reply past the
  // time-out or sent something that is not a reply, the connection is closed and the
  // program goes the way it goes when the server goes away: the notice, then the end.
  CodeSite().LogWarning(Format(u"Connection to the server lost: %s", {reason}));
  // Set before Disconnect, which posts the notice only when it finds this flag.
  m_serverGone = true;
  Disconnect();
  Abort();
}

QString TWinsockProxyTransport::GetHostName() {
  if (!m_connected) return {};
  char name[257] = {};
  // One byte less than the buffer, so that a cut-off name still ends with a zero.
  if (::gethostname(name, 256) != 0) return {};
  return QString::fromLocal8Bit(name);
}

QString TWinsockProxyTransport::GetPeerAddress() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_socket == INVALID_SOCKET) return {};
  const QString peer = Sockets::PeerAddress(m_socket);
  if (peer.isEmpty()) raiseLastError();
  return peer;
}

QString TWinsockProxyTransport::GetServerAddress() const {
  // A lock of its own, so that reading or setting the address does not wait for a running
  // exchange.
  std::lock_guard<std::mutex> lock(m_addressLock);
  return m_serverAddress;
}

void TWinsockProxyTransport::SetServerAddress(const QString& address) {
  std::lock_guard<std::mutex> lock(m_addressLock);
  m_serverAddress = address;
}

QString TWinsockProxyTransport::GetServerName() const {
  std::lock_guard<std::mutex> lock(m_addressLock);
  return m_serverName;
}

void TWinsockProxyTransport::SetServerName(const QString& name) {
  std::lock_guard<std::mutex> lock(m_addressLock);
  m_serverName = name;
}

// Takes effect at the next Connect; open sockets keep the time-outs they were made with.
void TWinsockProxyTransport::SetTimeouts(int request, int notification) {
  m_requestTimeout = request;
  m_notificationTimeout = notification;
}

int TWinsockProxyTransport::PendingNotifications() const {
  // The copy keeps the list alive while it is counted. Before the first connect there is none, and
  // the answer is 0.
  auto list = m_list;
  return list ? list->Count() : 0;
}

// ---------------------------------------------------------------------------------
// Where the client program finds its server

std::shared_ptr<TWinsockProxyTransport> ConfigureProxyTransport(uint16_t portBase) {
  // The first command-line argument decides when it names a server; otherwise the user's registry
  // settings do.
  auto transport = TWinsockProxyTransport::Create(portBase);
  QStringList arguments = Application::Arguments();
  if (!arguments.isEmpty()) {
    const QString& first = arguments.first();
    // Searched without regard to case in the argument as typed, so that the positions
    // agree with the text taken.
    static const QString name = QStringLiteral("SERVERNAME=");
    static const QString address = QStringLiteral("SERVERADDRESS=");
    if (qsizetype p = first.indexOf(name, 0, Qt::CaseInsensitive); p >= 0) {
      // Takes everything after the "=": in "/servername=Front" the match is at 1, 11 characters
      // long, so the name starts at 12.
      transport->SetServerName(first.mid(p + name.size()));
      return transport;
    }
    if (qsizetype p = first.indexOf(address, 0, Qt::CaseInsensitive); p >= 0) {
      transport->SetServerAddress(first.mid(p + address.size()));
      return transport;
    }
  }
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  const bool open = registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Transport"));
  transport->SetServerName(open ? registry.ReadString(QStringLiteral("ServerName")) : QString());
  // The default address stands in when the key or the value is missing. A server name from the
  // registry still wins over it when connecting.
  transport->SetServerAddress(open ? registry.ReadString(QStringLiteral("ServerAddress"),
                                                         QString::fromLatin1(DefaultServerAddress))
                                   : QString::fromLatin1(DefaultServerAddress));
  return transport;
}
