#pragma once
// The network data server stand-in: serves the wire protocol (wire/FORMAT.md)
// over a practice data server on 127.0.0.1, on three ports counted from a port base:
// requests, notifications and the update download.
//
// One thread runs the sockets: a poll loop over non-blocking sockets; a reply goes out
// in one write. Reads are carried out on it, each whole under the data server's lock.
// Changes are carried out one at a time on a thread of their own, in the order their
// blocks were complete, reads that are waiting going first. While a change waits for
// its sync, the data server lets the reads of stored objects and keys in (they see
// what was stored before that change, which is applied only once durable), so that a
// reader does not wait for other clients' syncs; the log-on and the counter's value
// wait for the change to end (a counter is raised in memory before its save is
// durable). Each connection's own requests keep their order. Every change the data server
// reports (each save with notification, each delete, each appointment change) becomes
// a notification to every connected client, the one that made the change included.
// A client that stops reading its notifications has a bounded backlog: past it, the
// client's notification connection is dropped and logged, and nobody else waits.
// A request connection that breaks the framing (wrong signature, a length below 20 or
// above the protocol's cap) is dropped and logged; every other bad request gets an
// error reply and the connection stays.
// With an eDental adapter program, the "eDental" channel requests go to the practice's
// one adapter (TEDentalRelay) from the change thread, without the data server's lock:
// a slow adapter holds the other changes back, never the reads. The answers the client
// program handles come back to the notification connections of the client that asked,
// and the others are applied to the served data on the change thread, between the
// clients' changes, as changes of their own (what they save is told to every client).

#include "dataserver/TarvisServer.h"
#include "platform/Socket.h"
#include "tools/server/EDentalRelay.h"
#include "tools/server/WireRequestHandler.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

struct TWireServerOptions {
  // 0: three free consecutive ports, the base of which PortBase() answers.
  uint16_t PortBase = 2317;
  QString Version;         // answered to the log-on
  QString FeeFilesFolder;  // of the "FeeFiles" channel
  // The update program; none: update connections are closed at once.
  std::optional<QByteArray> UpdateProgram;
  // The most notification bytes held for one client beyond what its connection has
  // taken. Its socket's send buffer is set to this too (4 KiB to 256 KiB).
  int64_t NotificationBacklog = 1 << 20;
  // The eDental adapter's program; empty: the "eDental" channel only answers.
  QString EDentalProgram;
  // One line per event worth telling (default: standard error).
  std::function<void(const QString&)> Log;
};

// The first whole request block of the bytes a request connection has received, taken
// off them; empty while that block is still incomplete. EWireFramingError (nothing
// taken) for a header that breaks the framing.
QByteArray TakeRequestBlock(QByteArray& received);

class TWireServer {
public:
  // Binds and listens (EOSError when the ports cannot be had) and takes the data
  // server's change and appointment events.
  TWireServer(std::shared_ptr<TTarvisServer> server, TWireServerOptions options);
  // Closes every connection and gives the events back.
  ~TWireServer();
  TWireServer(const TWireServer&) = delete;
  TWireServer& operator=(const TWireServer&) = delete;

  uint16_t PortBase() const { return m_portBase; }

  // Serves until Stop is called.
  void Run();
  // Makes Run return; safe from another thread and from a signal handler.
  void Stop();

private:
  struct TConnection;
  void listen(uint16_t base);
  void accept(int listener, int kind);
  void readFrom(TConnection& c);
  void noteReady(TConnection& c);
  // The connection's next request block; false when its framing is broken (the
  // connection is dropped).
  bool takeRequest(TConnection& c, QByteArray& block);
  void serveOne(TConnection& c);
  // Serves the whole requests received, reads before changes and changes one at a
  // time in the order they came, until none is left that can be served.
  void serveRequests();
  // Receives what request connections have sent, waiting up to `wait` for the first
  // of them; false when nothing came.
  bool receiveWaiting(std::chrono::steady_clock::duration wait);
  // How long an answered reader's next request is waited for while a change waits,
  // and how much of such waiting one change may be held back by.
  static constexpr std::chrono::microseconds ReadGrace{300};
  static constexpr std::chrono::microseconds ReadBurst{3000};
  void send(TConnection& c, const QByteArray& bytes);
  void flush(TConnection& c);
  void drop(TConnection& c, const QString& why, bool abortive = false);
  void notify(const QByteArray& block);
  void log(const QString& text) const;
  // The change thread: carries out the change handed to it, then wakes the loop.
  void runChanges();
  void startChange(TConnection& c);
  // Sends the reply of the change that ended (and the notifications it made), when
  // one has; with wait, waits for the change in flight to end first.
  void finishChange(bool wait);
  // Notifications made on the change thread, sent by the loop.
  void queueNotification(QByteArray block);
  void sendQueuedNotifications();
  // eDental answers the server applies, handed over from an adapter's thread, and
  // applied on the change thread.
  void queueAnswer(const QString& type, const TJsonValue& params);
  void applyAnswer(const QString& type, const TJsonValue& params);
  // eDental answers for one client process, made on an adapter's thread.
  void queueClientNotification(qint64 client, QByteArray block);
  void sendClientNotifications();

  std::shared_ptr<TTarvisServer> m_server;
  TWireServerOptions m_options;
  TWireRequestHandler m_handler;
  uint16_t m_portBase = 0;
  TOwnedFd m_listeners[3];
  int m_wake[2] = {-1, -1};
  std::list<TConnection> m_connections;
  uint64_t m_arrivals = 0;  // whole requests received

  // The change in flight (the loop's side): its connection, which is not served or
  // removed meanwhile.
  TConnection* m_changing = nullptr;
  // Whether it holds back the log-on and the counter's value until it ends (a change
  // that stores; not the JSON channel's).
  bool m_changeHoldsReads = false;
  int m_changeDone[2] = {-1, -1};  // the change thread's wake-up of the loop
  std::mutex m_changeLock;         // guards what follows
  std::condition_variable m_changeWake;
  std::optional<std::pair<QByteArray, QString>> m_changeRequest;  // block and peer
  std::optional<QByteArray> m_changeReply;
  std::vector<QByteArray> m_queuedNotifications;
  bool m_stopChanges = false;
  std::thread m_changeThread;

  std::unique_ptr<TEDentalRelay> m_eDental;
  int m_clientWake[2] = {-1, -1};  // an adapter's wake-up of the loop
  std::vector<std::pair<qint64, QByteArray>> m_clientNotifications;  // under m_changeLock
  std::deque<std::pair<QString, TJsonValue>> m_answers;              // under m_changeLock
};
