#pragma once
// The network data server stand-in: serves the wire protocol (dataserver/wire/FORMAT.md)
// over a practice data server on 127.0.0.1, on three ports counted from a port base:
// requests, notifications and the update download.
//
// One thread runs everything: a poll loop over non-blocking sockets. Requests are
// carried out one at a time, each under the data server's lock; a reply goes out in
// one write. Reads go before changes: a change (a save waits for its sync) is carried
// out alone, the changes in the order their blocks were complete, and the reads that
// came in while it ran are answered before the next one, so that a reader waits for
// one sync at most, never for a queue of other clients' saves. Each connection's own
// requests keep their order. Every change the data server
// reports (each save with notification, each delete, each appointment change) becomes
// a notification to every connected client, the one that made the change included.
// A client that stops reading its notifications has a bounded backlog: past it, the
// client's notification connection is dropped and logged, and nobody else waits.
// A request connection that breaks the framing (wrong signature, a length below 20 or
// above the protocol's cap) is dropped and logged; every other bad request gets an
// error reply and the connection stays.

#include "dataserver/TarvisServer.h"
#include "platform/Socket.h"
#include "tools/server/WireRequestHandler.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <cstdint>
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

  std::shared_ptr<TTarvisServer> m_server;
  TWireServerOptions m_options;
  TWireRequestHandler m_handler;
  uint16_t m_portBase = 0;
  TOwnedFd m_listeners[3];
  int m_wake[2] = {-1, -1};
  std::list<TConnection> m_connections;
  uint64_t m_arrivals = 0;  // whole requests received
};
