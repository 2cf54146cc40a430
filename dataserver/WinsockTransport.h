#pragma once
// The client program's connection to the network data server.
//
// TWinsockProxyTransport owns the request connection (port base + 0): one request
// block out, its reply block back, one exchange at a time under the transport's
// lock. Its notification thread reads the blocks the server sends unasked on a
// second connection (port base + 1) and hands them to the main thread in batches,
// through a bounded double-buffered list and one queued call on a main-thread object
// per batch. When the server goes away, the program shows the shutdown notice and
// closes. Underneath lie a few blocking socket routines that keep a process-wide list
// of the sockets they opened; their failures carry the platform's socket error
// numbers (10054 connection reset, 10060 timed out, ...), whatever the system.

#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "store/DataObjects.h"
#include "wire/WireProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

ARVALE_DECLARE_EXCEPTION(EWinsockError, Exception);
ARVALE_DECLARE_EXCEPTION(EWinsockConnectError, EWinsockError);

// ---------------------------------------------------------------------------------
// Socket routines

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;

// The socket error numbers that failures report.
namespace WinsockErrors {
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;

// The socket error number of a system error number (a receive that timed out, EAGAIN,
// is 10060; a send to a closed connection, EPIPE, is 10054).
int FromErrno(int error);
}  // namespace WinsockErrors

// A failure of a socket call: "Winsock error %d" with the socket error number.
class EWinsockCallError : public EWinsockError {
public:
  explicit EWinsockCallError(int error);
  const char* className() const override { return "EWinsockError"; }
  int ErrorCode() const { return m_error; }

private:
  int m_error;
};

// The server closed the connection while a receive waited for more bytes.
class EWinsockClosedError : public EWinsockError {
public:
  EWinsockClosedError();
  const char* className() const override { return "EWinsockError"; }
};

// A new stream socket connected to the server: the name (resolved; a name that does
// not resolve fails with 11001), else the dotted address, else "No Winsock address
// specified". The port is that of the named TCP service when one is given (0 when
// unknown), else `port`. The receive and send time-outs are set to timeout
// milliseconds, small blocks go out at once (no delay). On any failure the socket is
// closed again and the error passes on.
TSocket ConnectSocket(const QString& name, const QString& address, const QString& serviceName, int timeout,
                      uint16_t port);
// Sends every byte.
void SendAll(TSocket socket, const char* data, qsizetype length);
// Receives exactly length bytes; EWinsockClosedError when the peer closes first.
void ReceiveAll(TSocket socket, char* buffer, qsizetype length);
// Closes a socket that is not INVALID_SOCKET and sets the holder to INVALID_SOCKET.
void CloseSocket(TSocket& socket);

// The sockets these routines opened and have not closed, in the order opened.
QList<TSocket> OpenSockets();
// "%d sockets still open at cleanup (%s)" when sockets are still open, else empty.
QString OpenSocketsReport();
// At the end of the client program: shows the report, when there is one, in an error
// box captioned "System Error".
void ReportOpenSocketsAtCleanup();

// ---------------------------------------------------------------------------------
// Transport interfaces

class ITransport : public virtual IInterface {
public:
  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool connected) = 0;
};

// One reply block; valid while the reference is held.
class IRequestResult : public virtual IInterface {
public:
  virtual const QByteArray& GetBlock() const = 0;
};

class IProxyTransport;
// A notification block for its handler (on the main thread).
using TNotificationEvent = std::function<void(IProxyTransport* sender, const QByteArray& block)>;
// Notifications were lost: more arrived than the queue holds, or a handler failed.
// Whoever caches stored objects must read them again.
using TNotificationsLostEvent = std::function<void(IProxyTransport* sender)>;

class IProxyTransport : public virtual ITransport {
public:
  // This computer's host name; empty when not connected or when it cannot be read.
  virtual QString GetHostName() = 0;
  // The dotted address of the server end of the request connection; empty when not
  // connected.
  virtual QString GetPeerAddress() = 0;
  virtual TNotificationEvent GetOnNotification() const = 0;
  virtual void SetOnNotification(TNotificationEvent handler) = 0;
  virtual TNotificationsLostEvent GetOnNotificationsLost() const = 0;
  virtual void SetOnNotificationsLost(TNotificationsLostEvent handler) = 0;
  // Sends one request block (its length at +4; the signature is written here) and
  // answers the whole reply block. When no whole reply comes (the server closed the
  // connection, the time-out passed, the bytes are no reply) the connection is lost:
  // the operation, and every later one, ends with the silent abort, and the program
  // closes after the notice.
  virtual std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray& block) = 0;
};

// The server the transport reaches; changes take effect at the next connect. A name,
// when set, wins over the address.
class IServerAddress : public virtual IInterface {
public:
  virtual QString GetServerAddress() const = 0;
  virtual void SetServerAddress(const QString& address) = 0;
  virtual QString GetServerName() const = 0;
  virtual void SetServerName(const QString& name) = 0;
  // The first of the server's ports: requests; then notifications, the update download.
  virtual uint16_t GetPortBase() const = 0;
};

class TRequestResult : public virtual IRequestResult {
public:
  explicit TRequestResult(QByteArray block) : m_block(std::move(block)) {}
  const QByteArray& GetBlock() const override { return m_block; }

private:
  QByteArray m_block;
};

// ---------------------------------------------------------------------------------
// Notifications

// The queue between the notification thread and the main thread: the thread appends
// to the current list; the first block of a list posts one call to the main-thread
// object, which takes the whole list and makes the other one current.
class TNotificationList : public std::enable_shared_from_this<TNotificationList> {
public:
  static constexpr int Capacity = 100;

  // post: how the first block of a list wakes the main thread (on the notification
  // thread, outside the lock).
  explicit TNotificationList(std::function<void(TNotificationList&)> post) : m_post(std::move(post)) {}

  // Notification thread. A block beyond the capacity is not queued: it is counted as
  // lost, and the next batch reports it.
  void Add(QByteArray block);
  // Main thread: the blocks queued so far, in arrival order, and how many were lost
  // since the last call.
  QList<QByteArray> Take(int& lost);
  int Count() const;

private:
  mutable std::mutex m_lock;
  QList<QByteArray> m_lists[2];
  int m_current = 0;
  int m_lost = 0;
  std::function<void(TNotificationList&)> m_post;
};

// The moment, in UTC, that a set-clock notification block asks the clock to be set to;
// invalid when that day does not exist. EWireError as Wire::DecodeNotification, and for
// a notification of another code.
QDateTime SetClockMoment(QByteArrayView block);

// Reads the notification connection until told to stop or the server goes away.
class TNotificationThread {
public:
  // Connects its own socket to the server (receive time-out `timeout`); the thread
  // starts with Start.
  TNotificationThread(const QString& name, const QString& address, uint16_t port, int timeout,
                      std::shared_ptr<TNotificationList> list);
  ~TNotificationThread();  // stops and joins
  TNotificationThread(const TNotificationThread&) = delete;
  TNotificationThread& operator=(const TNotificationThread&) = delete;

  // ended: called on the thread when the loop ends by itself (the server closed the
  // connection, an error); not when it was told to stop. report: called on the thread
  // with an error that ended the loop and that the user should hear of.
  void Start(std::function<void()> ended, std::function<void(std::exception_ptr)> report);
  // Asks the loop to end and waits until it has; the socket is closed.
  void Stop();
  bool EndedByItself() const { return m_endedByItself; }

private:
  void Execute();
  // Waits up to the wait time for the socket to become readable (true), or for a stop
  // request (false). Throws on a wait error.
  bool WaitReadable(int milliseconds);
  // Receives exactly length bytes, waiting as long as the stop request allows; false
  // on a stop request. Closing and errors throw.
  bool ReceiveBlockBytes(char* buffer, qsizetype length);
  void Dispatch(QByteArray block);

  TSocket m_socket = INVALID_SOCKET;
  int m_wake[2] = {-1, -1};  // a pipe whose read end wakes the wait on Stop
  int m_timeout;
  std::shared_ptr<TNotificationList> m_list;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_endedByItself{false};
  std::function<void()> m_ended;
  std::function<void(std::exception_ptr)> m_report;
  std::thread m_thread;
};

// ---------------------------------------------------------------------------------
// The transport

// Create it on the main thread: batches of notifications and the end of the
// notification thread are handled there. Hold it by shared_ptr.
class TWinsockProxyTransport : public virtual IProxyTransport,
                               public virtual IServerAddress,
                               public std::enable_shared_from_this<TWinsockProxyTransport> {
public:
  static constexpr int DefaultRequestTimeout = 60000;
  static constexpr int DefaultNotificationTimeout = 1000;

  // Unconnected; the ports from port base (the port base setting when not given).
  static std::shared_ptr<TWinsockProxyTransport> Create(uint16_t portBase = Wire::PortBase());
  ~TWinsockProxyTransport() override;

  // ITransport
  bool GetConnected() override;
  void SetConnected(bool connected) override;
  // IProxyTransport
  QString GetHostName() override;
  QString GetPeerAddress() override;
  TNotificationEvent GetOnNotification() const override { return m_onNotification; }
  void SetOnNotification(TNotificationEvent handler) override { m_onNotification = std::move(handler); }
  TNotificationsLostEvent GetOnNotificationsLost() const override { return m_onLost; }
  void SetOnNotificationsLost(TNotificationsLostEvent handler) override { m_onLost = std::move(handler); }
  std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray& block) override;
  // IServerAddress
  QString GetServerAddress() const override;
  void SetServerAddress(const QString& address) override;
  QString GetServerName() const override;
  void SetServerName(const QString& name) override;

  uint16_t GetPortBase() const override { return m_portBase; }
  // Time-outs in milliseconds: the wait for a reply, and the notification socket's.
  void SetTimeouts(int request, int notification);
  // Notifications queued for the main thread and not yet taken.
  int PendingNotifications() const;

private:
  explicit TWinsockProxyTransport(uint16_t portBase);

  void Connect();
  void Disconnect();
  // The notification thread of that connection ended by itself (main thread).
  void ThreadEnded(uint64_t generation);
  // An exchange failed half way (under the lock): logs the reason, closes
  // the connection as lost and ends the operation with the silent abort.
  [[noreturn]] void ConnectionLost(const QString& reason);
  // After the server went away: the notice (unless the program is closing already),
  // then the program ends. Once per transport.
  void ServerWentAway();
  void DispatchNotifications(const std::shared_ptr<TNotificationList>& list);
  void Post(std::function<void(TWinsockProxyTransport&)> call);

  uint16_t m_portBase;
  int m_requestTimeout = DefaultRequestTimeout;
  int m_notificationTimeout = DefaultNotificationTimeout;
  mutable std::mutex m_addressLock;
  QString m_serverName;
  QString m_serverAddress;
  // Serialises exchanges, connecting and disconnecting.
  std::recursive_mutex m_lock;
  TSocket m_socket = INVALID_SOCKET;
  std::atomic<bool> m_connected{false};
  std::unique_ptr<TNotificationThread> m_thread;
  uint64_t m_threadGeneration = 0;  // counts the connections made
  std::shared_ptr<TNotificationList> m_list;
  std::atomic<bool> m_serverGone{false};
  bool m_noticePosted = false;
  TNotificationEvent m_onNotification;
  TNotificationsLostEvent m_onLost;
  // The main-thread object that the queued calls run on.
  std::unique_ptr<QObject> m_window;
};

// ---------------------------------------------------------------------------------
// Where the client program finds its server

// The server address used when neither the command line nor the settings give one: a
// setting of the installation.
inline constexpr char DefaultServerAddress[] = "192.168.1.1";

// A new unconnected transport to the ports from port base, aimed at the server that
// the first command-line argument names ("SERVERNAME=" followed by a host name, or
// "SERVERADDRESS=" followed by a dotted address, found in it without regard to case)
// or else the current user's settings Software\Arvale\Transport: "ServerName"
// (default empty) and "ServerAddress" (default DefaultServerAddress), both set.
std::shared_ptr<TWinsockProxyTransport> ConfigureProxyTransport(uint16_t portBase = Wire::PortBase());
