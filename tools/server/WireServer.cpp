#include "tools/server/WireServer.h"

#include "platform/Exceptions.h"
#include "platform/ScopedLock.h"
#include "platform/Socket.h"
#include "platform/SysUtils.h"
#include "wire/WireProtocol.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

using namespace Wire;

namespace {

enum TKind { RequestConnection = 0, NotificationConnection = 1, UpdateConnection = 2 };
const char* const KindNames[] = {"request", "notification", "update"};

QString systemError(int error) { return Sockets::ErrorText(error); }

void setOption(int fd, int level, int name, int value) { Sockets::SetIntOption(fd, level, name, value); }

// Reads every wake-up byte written to a pipe, so that poll waits again.
void drainWakeUps(int fd) {
  char drain[64];
  while (::read(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace

struct TWireServer::TConnection {
  TOwnedFd fd;
  TKind kind = RequestConnection;
  QString peer;
  QByteArray in;          // bytes received and not yet served
  QByteArray out;         // bytes to write, from `sent` on
  qsizetype sent = 0;
  bool closeWhenSent = false;
  bool dead = false;
  qint64 client = -1;  // the client's process, once asked for (0: not found)
  // When the whole request at the front of `in` came in (a count that only goes up);
  // 0 while there is none.
  uint64_t readySince = 0;
  qsizetype pending() const { return out.size() - sent; }
};

namespace {

// Whether the bytes received hold a whole request block at their front (or a header
// that breaks the framing, which serving it finds out).
bool holdsRequest(const QByteArray& in) {
  if (in.size() < HeaderSize) return false;
  try {
    return in.size() >= qsizetype(BlockLength(in));
  } catch (const EWireFramingError&) {
    return true;
  }
}

// The reads that may be carried out while a change waits for its sync: they read
// stored objects and keys only, through the data server's lock.
bool readsStoredOnly(uint8_t code) {
  switch (code) {
    case rcLoad:
    case rcKeyRange:
    case rcKeyIDs:
    case rcRawKeyData:
    case rcFindPatientByCode:
    case rcPatientsBySurname:
    case rcStaffDayAppointments:
    case rcLocationDayAppointments:
    case rcAppointmentBlocks:
      return true;
    default:
      return false;
  }
}

// The requests that change what is stored, and may wait for the disk: everything but
// the reads, the log-on and the counter query (an unknown code among them; its error
// reply waits for nothing anyway).
bool changesStore(uint8_t code) {
  return !readsStoredOnly(code) && code != rcLogon && code != rcGetCounterValue;
}

// Of those, the ones carried out under the data server's lock: all but the JSON
// channel's, which store nothing themselves (an eDental request waits for the adapter,
// and what its answers change is applied later as changes of their own).
bool changesUnderLock(uint8_t code) { return code != rcJsonChannel; }

}  // namespace

TWireServer::TWireServer(std::shared_ptr<TTarvisServer> server, TWireServerOptions options)
    : m_server(std::move(server)),
      m_options(std::move(options)),
      m_handler(m_server, {m_options.Version, m_options.FeeFilesFolder, [this](const QString& text) { log(text); },
                           [this](const QString& peer, const TJsonValue& data) {
                             if (m_eDental) m_eDental->Request(peer, data);
                           }}) {
  if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) throw EOSError(systemError(errno));
  if (::pipe2(m_changeDone, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    throw EOSError(systemError(error));
  }
  if (::pipe2(m_clientWake, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {m_wake[0], m_wake[1], m_changeDone[0], m_changeDone[1]}) ::close(fd);
    throw EOSError(systemError(error));
  }
  try {
    listen(m_options.PortBase);
  } catch (...) {
    for (int fd : {m_wake[0], m_wake[1], m_changeDone[0], m_changeDone[1], m_clientWake[0], m_clientWake[1]})
      ::close(fd);
    throw;
  }
  if (!m_options.EDentalProgram.isEmpty())
    m_eDental = std::make_unique<TEDentalRelay>(
        m_options.EDentalProgram, static_cast<uint16_t>(m_portBase + RequestPortOffset),
        [this](qint64 client, const QString& text) {
          queueClientNotification(client, EncodeNotification(TJsonChannelNotification{text}));
        },
        [this](const QString& type, const TJsonValue& params) { queueAnswer(type, params); },
        [this](const QString& text) { log(text); });
  // Changes are made on the change thread: what they tell goes out from the loop.
  m_server->SetOnObjectChanged([this](IDataServer*, int32_t id, uint8_t kind) {
    queueNotification(EncodeNotification(TObjectChangedNotification{id, kind}));
  });
  m_server->SetOnAppointmentChanged([this](IDataServer*, uint8_t staffID, TDateTime day) {
    queueNotification(EncodeNotification(TAppointmentChangedNotification{staffID, day}));
  });
  m_server->SetReadsDuringSync(true);
  m_changeThread = std::thread([this] { runChanges(); });
}

TWireServer::~TWireServer() {
  {
    std::lock_guard guard(m_changeLock);
    m_stopChanges = true;
  }
  m_changeWake.notify_all();
  m_changeThread.join();
  m_eDental.reset();  // its adapters end before the loop's pipes go
  m_server->SetReadsDuringSync(false);
  m_server->SetOnObjectChanged({});
  m_server->SetOnAppointmentChanged({});
  m_connections.clear();
  for (TOwnedFd& fd : m_listeners) fd.Close();
  for (int fd : {m_wake[0], m_wake[1], m_changeDone[0], m_changeDone[1], m_clientWake[0], m_clientWake[1]})
    ::close(fd);
}

void TWireServer::queueClientNotification(qint64 client, QByteArray block) {
  {
    std::lock_guard guard(m_changeLock);
    m_clientNotifications.emplace_back(client, std::move(block));
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_clientWake[1], &byte, 1);
}

void TWireServer::sendClientNotifications() {
  drainWakeUps(m_clientWake[0]);
  std::vector<std::pair<qint64, QByteArray>> blocks;
  {
    std::lock_guard guard(m_changeLock);
    blocks.swap(m_clientNotifications);
  }
  for (const auto& [client, block] : blocks)
    for (TConnection& c : m_connections) {
      if (c.dead || c.kind != NotificationConnection) continue;
      if (c.client < 0)
        c.client = TEDentalRelay::ClientProcess(c.peer, static_cast<uint16_t>(m_portBase + NotificationPortOffset));
      if (c.client != client) continue;
      send(c, block);
      if (c.pending() > m_options.NotificationBacklog)
        drop(c, Format(u"notifications not read: backlog of %d bytes over its limit of %d; disconnected",
                       {int64_t(c.pending()), m_options.NotificationBacklog}),
             true);
    }
}

void TWireServer::queueAnswer(const QString& type, const TJsonValue& params) {
  {
    std::lock_guard guard(m_changeLock);
    m_answers.emplace_back(type, params);
  }
  m_changeWake.notify_all();
}

void TWireServer::applyAnswer(const QString& type, const TJsonValue& params) {
  {
    // Applied whole under the lock like a client's change; its saves are told to
    // every client as change notifications.
    ScopedLock<TDataServer> lock(*m_server);
    m_eDental->Apply(type, params);
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_changeDone[1], &byte, 1);
}

void TWireServer::runChanges() {
  for (;;) {
    std::pair<QByteArray, QString> request;
    {
      std::unique_lock guard(m_changeLock);
      m_changeWake.wait(guard, [&] { return m_stopChanges || m_changeRequest || !m_answers.empty(); });
      if (m_stopChanges && !m_changeRequest) return;
      if (!m_changeRequest) {
        // An eDental answer, in the order the adapter gave them, between clients' changes.
        const std::pair<QString, TJsonValue> answer = std::move(m_answers.front());
        m_answers.pop_front();
        guard.unlock();
        applyAnswer(answer.first, answer.second);
        continue;
      }
      request = std::move(*m_changeRequest);
      m_changeRequest.reset();
    }
    QByteArray reply;
    {
      // A change is whole under the lock, but for its syncs (SetReadsDuringSync). The
      // JSON channel's go without it, so that every read goes on while an eDental
      // request waits for the adapter (up to its time-out); the practice data an
      // adapter is started with are read under the lock, each read on its own.
      std::optional<ScopedLock<TDataServer>> lock;
      if (changesUnderLock(BlockCode(request.first))) lock.emplace(*m_server);
      reply = m_handler.Handle(request.first, request.second);
    }
    {
      std::lock_guard guard(m_changeLock);
      m_changeReply = std::move(reply);
    }
    m_changeWake.notify_all();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_changeDone[1], &byte, 1);
  }
}

bool TWireServer::takeRequest(TConnection& c, QByteArray& block) {
  try {
    block = TakeRequestBlock(c.in);
  } catch (const EWireFramingError& e) {
    drop(c, e.message());
    return false;
  }
  c.readySince = 0;
  return true;
}

void TWireServer::startChange(TConnection& c) {
  QByteArray block;
  if (!takeRequest(c, block)) return;
  m_changing = &c;
  m_changeHoldsReads = changesUnderLock(BlockCode(block));
  {
    std::lock_guard guard(m_changeLock);
    m_changeRequest.emplace(std::move(block), c.peer);
  }
  m_changeWake.notify_all();
}

void TWireServer::finishChange(bool wait) {
  if (!m_changing) return;
  QByteArray reply;
  {
    std::unique_lock guard(m_changeLock);
    if (wait) m_changeWake.wait(guard, [&] { return m_changeReply.has_value(); });
    if (!m_changeReply) return;
    reply = std::move(*m_changeReply);
    m_changeReply.reset();
  }
  TConnection& c = *std::exchange(m_changing, nullptr);
  // Its notifications go before its reply, as when the change was made in the loop.
  sendQueuedNotifications();
  send(c, reply);
  noteReady(c);
}

void TWireServer::queueNotification(QByteArray block) {
  std::lock_guard guard(m_changeLock);
  m_queuedNotifications.push_back(std::move(block));
}

void TWireServer::sendQueuedNotifications() {
  std::vector<QByteArray> blocks;
  {
    std::lock_guard guard(m_changeLock);
    blocks.swap(m_queuedNotifications);
  }
  for (const QByteArray& block : blocks) notify(block);
}

void TWireServer::listen(uint16_t base) {
  int error = 0;
  if (base != 0) {
    if (base > 65535 - UpdatePortOffset) throw EOSError(Format(u"Port base %d is above 65533", {int(base)}));
    for (int i = 0; i < 3; ++i) {
      m_listeners[i] = Sockets::ListenLoopback(static_cast<uint16_t>(base + i), error, true);
      if (!m_listeners[i])
        throw EOSError(Format(u"Cannot listen on 127.0.0.1 port %d: %s", {base + i, systemError(error)}));
    }
    m_portBase = base;
    return;
  }
  // Free ports: the system picks the first, the next two must be free as well.
  std::vector<TOwnedFd> listeners = Sockets::ListenLoopbackRange(3, error, true);
  if (listeners.empty()) throw EOSError(QStringLiteral("Cannot find three free consecutive ports on 127.0.0.1"));
  for (int i = 0; i < 3; ++i) m_listeners[i] = std::move(listeners[i]);
  m_portBase = Sockets::LocalPort(m_listeners[0].Get());
}

void TWireServer::Stop() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

void TWireServer::log(const QString& text) const {
  if (m_options.Log) m_options.Log(text);
  else std::fprintf(stderr, "arvale-server: %s\n", text.toLocal8Bit().constData());
}

void TWireServer::Run() {
  std::vector<pollfd> fds;
  std::vector<TConnection*> polled;
  for (;;) {
    fds.clear();
    polled.clear();
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({m_changeDone[0], POLLIN, 0});
    for (const TOwnedFd& fd : m_listeners) fds.push_back({fd.Get(), POLLIN, 0});
    fds.push_back({m_clientWake[0], POLLIN, 0});
    for (TConnection& c : m_connections) {
      short events = c.pending() ? POLLOUT : 0;
      // A request connection's next request waits until the reply before it is out.
      if (!(c.kind == RequestConnection && c.pending())) events |= POLLIN;
      fds.push_back({c.fd.Get(), events, 0});
      polled.push_back(&c);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw EOSError(Format(u"poll failed: %s", {systemError(errno)}));
    }
    if (fds[0].revents) {
      drainWakeUps(m_wake[0]);
      // A change in flight ends, and its client has its reply when it can take it.
      finishChange(true);
      m_connections.remove_if([](const TConnection& c) { return c.dead; });
      return;
    }
    if (fds[1].revents) {
      // Drained first, whether a change ended or answers were applied: a wake-up
      // written after this is seen by the next poll.
      drainWakeUps(m_changeDone[0]);
      finishChange(false);
      // The saves of eDental answers applied meanwhile.
      sendQueuedNotifications();
    }
    if (fds[5].revents) sendClientNotifications();
    for (int i = 0; i < 3; ++i)
      if (fds[2 + i].revents & POLLIN) accept(m_listeners[i].Get(), i);
    for (size_t i = 0; i < polled.size(); ++i) {
      TConnection& c = *polled[i];
      const short revents = fds[6 + i].revents;
      if (!c.dead && (revents & POLLOUT)) flush(c);
      if (!c.dead && (revents & (POLLIN | POLLHUP | POLLERR))) readFrom(c);
    }
    serveRequests();
    m_connections.remove_if([this](const TConnection& c) { return c.dead && &c != m_changing; });
  }
}

void TWireServer::accept(int listener, int kind) {
  for (;;) {
    TOwnedFd fd = Sockets::Accept(listener, true);
    if (!fd) return;  // none left (or the client gave up in between)
    Sockets::SetNoDelay(fd.Get());
    TConnection& c = m_connections.emplace_back();
    c.fd = std::move(fd);
    c.kind = static_cast<TKind>(kind);
    c.peer = Sockets::PeerName(c.fd.Get());
    if (c.kind == NotificationConnection)
      setOption(c.fd.Get(), SOL_SOCKET, SO_SNDBUF,
                static_cast<int>(std::clamp<int64_t>(m_options.NotificationBacklog, 4096, 256 * 1024)));
    log(Format(u"%s: %s connection", {c.peer, QString::fromLatin1(KindNames[kind])}));
    if (c.kind == UpdateConnection && !m_options.UpdateProgram) drop(c, QStringLiteral("no update program to send"));
  }
}

void TWireServer::readFrom(TConnection& c) {
  char buffer[64 * 1024];
  const Sockets::TIoResult got = Sockets::ReceiveSome(c.fd.Get(), buffer, sizeof buffer);
  if (got.Error) {
    if (got.Error == EAGAIN || got.Error == EWOULDBLOCK) return;
    drop(c, Format(u"receive failed: %s", {systemError(got.Error)}));
    return;
  }
  if (got.Closed) {
    drop(c, QStringLiteral("closed by the client"));
    return;
  }
  const qsizetype n = got.Done;
  switch (c.kind) {
    case RequestConnection:
      c.in.append(buffer, n);
      noteReady(c);
      break;
    case NotificationConnection: break;  // the client has nothing to say here
    case UpdateConnection:
      if (c.closeWhenSent) break;
      if (buffer[0] != UpdateRequestByte) {
        drop(c, QStringLiteral("did not ask for the update"));
        break;
      }
      log(Format(u"%s: sending the update program (%d bytes)", {c.peer, int64_t(m_options.UpdateProgram->size())}));
      c.closeWhenSent = true;
      send(c, EncodeUpdateHeader(static_cast<uint32_t>(m_options.UpdateProgram->size())) + *m_options.UpdateProgram);
      break;
  }
}

QByteArray TakeRequestBlock(QByteArray& received) {
  if (received.size() < HeaderSize) return {};
  const uint32_t length = BlockLength(received);
  if (received.size() < qsizetype(length)) return {};
  if (received.size() == qsizetype(length)) return std::exchange(received, QByteArray());  // the usual case
  QByteArray block = received.left(length);
  received.remove(0, length);
  return block;
}

void TWireServer::noteReady(TConnection& c) {
  if (c.readySince == 0 && holdsRequest(c.in)) c.readySince = ++m_arrivals;
}

void TWireServer::serveOne(TConnection& c) {
  QByteArray block;
  if (!takeRequest(c, block)) return;
  noteReady(c);
  QByteArray reply;
  {
    // A read is whole under the lock: a change comes in only while it waits for a
    // sync, before anything of it is applied.
    ScopedLock<TDataServer> lock(*m_server);
    reply = m_handler.Handle(block, c.peer);
  }
  send(c, reply);
}

void TWireServer::serveRequests() {
  // While a change is in flight, its connection waits, and so do the reads that may
  // not come in during its sync (of a change that stores).
  const auto ready = [this](const TConnection& c, bool change) {
    return !c.dead && c.kind == RequestConnection && c.pending() == 0 && c.readySince != 0 && &c != m_changing &&
           changesStore(uint8_t(c.in[16])) == change &&
           (change || !m_changing || !m_changeHoldsReads || readsStoredOnly(uint8_t(c.in[16])));
  };
  const auto anyReady = [&](bool change) {
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const TConnection& c) { return ready(c, change); });
  };
  auto lastChange = std::chrono::steady_clock::now();
  for (;;) {
    // Reads first: none of them waits for the disk.
    if (anyReady(false)) {
      for (TConnection& c : m_connections)
        if (ready(c, false)) serveOne(c);
      if (anyReady(false)) continue;
      if (m_changing || !anyReady(true)) return;
      // A client that was just answered mostly asks again at once (a day view is a
      // query and a load per appointment): with a change waiting, its next request
      // is given a moment, within a budget since the last change, so that its reads
      // do not each wait for a sync.
      const auto spent = std::chrono::steady_clock::now() - lastChange;
      if (spent < ReadBurst &&
          receiveWaiting(std::min<std::chrono::steady_clock::duration>(ReadGrace, ReadBurst - spent)))
        continue;
    }
    // Then the change that has waited longest, alone: a save waits for its sync, and
    // reads that come meanwhile go before the next change.
    if (m_changing) return;  // the loop serves reads until it ends
    TConnection* oldest = nullptr;
    for (TConnection& c : m_connections)
      if (ready(c, true) && (!oldest || c.readySince < oldest->readySince)) oldest = &c;
    if (!oldest) return;
    startChange(*oldest);
    lastChange = std::chrono::steady_clock::now();
    receiveWaiting(std::chrono::steady_clock::duration::zero());
  }
}

bool TWireServer::receiveWaiting(std::chrono::steady_clock::duration wait) {
  std::vector<pollfd> fds;
  std::vector<TConnection*> polled;
  for (TConnection& c : m_connections)
    if (!c.dead && c.kind == RequestConnection && c.pending() == 0) {
      fds.push_back({c.fd.Get(), POLLIN, 0});
      polled.push_back(&c);
    }
  if (fds.empty()) return false;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
  if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) return false;
  for (size_t i = 0; i < polled.size(); ++i)
    if (!polled[i]->dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) readFrom(*polled[i]);
  return true;
}

void TWireServer::send(TConnection& c, const QByteArray& bytes) {
  if (c.dead) return;
  if (c.pending()) {
    c.out.remove(0, c.sent);
    c.sent = 0;
    c.out.append(bytes);
    return;
  }
  // Nothing waits: the whole block goes out in one write.
  const Sockets::TIoResult sent = Sockets::SendSome(c.fd.Get(), bytes.constData(), bytes.size());
  if (sent.Error && sent.Error != EAGAIN && sent.Error != EWOULDBLOCK) {
    drop(c, Format(u"send failed: %s", {systemError(sent.Error)}));
    return;
  }
  const qsizetype written = sent.Done;
  c.out = written == bytes.size() ? QByteArray() : bytes.sliced(written);
  c.sent = 0;
  if (!c.pending() && c.closeWhenSent) drop(c, QStringLiteral("update sent"));
}

void TWireServer::flush(TConnection& c) {
  const Sockets::TIoResult sent = Sockets::SendSome(c.fd.Get(), c.out.constData() + c.sent, c.pending());
  if (sent.Error) {
    if (sent.Error != EAGAIN && sent.Error != EWOULDBLOCK)
      drop(c, Format(u"send failed: %s", {systemError(sent.Error)}));
    return;
  }
  c.sent += sent.Done;
  if (c.pending()) return;
  c.out.clear();
  c.sent = 0;
  // Requests that came meanwhile are served by the loop.
  if (c.closeWhenSent) drop(c, QStringLiteral("update sent"));
}

void TWireServer::notify(const QByteArray& block) {
  for (TConnection& c : m_connections) {
    if (c.dead || c.kind != NotificationConnection) continue;
    send(c, block);
    if (c.pending() > m_options.NotificationBacklog)
      drop(c, Format(u"notifications not read: backlog of %d bytes over its limit of %d; disconnected",
                     {int64_t(c.pending()), m_options.NotificationBacklog}),
           true);
  }
}

void TWireServer::drop(TConnection& c, const QString& why, bool abortive) {
  if (c.dead) return;
  log(Format(u"%s: %s connection closed: %s", {c.peer, QString::fromLatin1(KindNames[c.kind]), why}));
  if (abortive) {
    // What is still queued is thrown away and the client learns at once.
    const linger discard{1, 0};
    ::setsockopt(c.fd.Get(), SOL_SOCKET, SO_LINGER, &discard, sizeof discard);
  }
  c.fd.Close();
  c.dead = true;
}
