// The proxy data server against a scripted server on 127.0.0.1: the bytes it sends,
// what it answers itself, how it reads replies and turns notifications into events.
// (The operations against the real server stand-in are in ProxyAgainstServerTest.cpp.)

#include "dataserver/ProxyServer.h"

#include "LoopbackPeer.h"
#include "TransportTestSupport.h"

#include "model/JsonUtils.h"
#include "platform/ApplicationException.h"
#include "platform/Coding.h"
#include "platform/Registry.h"
#include "platform/CSIntf.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "dataserver/ClientUpdate.h"
#include "dataserver/TarvisWire.h"
#include "model/testsupport/StubeDentalServices.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::makeBlock;
using testsupport::processEventsUntil;
using namespace std::chrono_literals;
using testsupport::messageOf;

namespace {

// A server that answers each request block with what the test's script returns (the
// log-on with an empty version, so that no update starts) and keeps every block.
class ScriptedServer {
public:
  using Script = std::function<QByteArray(const QByteArray& request)>;

  // With no script, a request other than the log-on gets the plain reply of Wire::EncodeReply().
  explicit ScriptedServer(Script script = {}) : m_script(std::move(script)) {}
  // The worker uses this object's members, and destroying a std::thread that is still joinable
  // ends the process, so stop() must run first.
  ~ScriptedServer() { stop(); }

  uint16_t portBase() const { return m_peer.portBase(); }

  // Accepts the two connections of a transport and serves the request one.
  void serve() {
    // accept waits for the client, so serve() has to run on another thread than the one that
    // connects. The request connection is taken first, then the notification one.
    m_requests = m_peer.accept(LoopbackPeer::Requests);
    m_notifications = m_peer.accept(LoopbackPeer::Notifications);
    // The thread keeps a bare pointer to this object. It starts after both sockets are stored, so
    // m_requests is set before the loop reads it.
    m_thread = std::thread([this] {
      for (;;) {
        // An empty block is taken as the end of the connection. It is what lets the thread finish
        // once stop() has shut the socket down.
        QByteArray request = LoopbackPeer::readBlock(m_requests);
        if (request.isEmpty()) return;
        {
          // The block is stored before its reply is written, so a test whose call has returned
          // finds its request in received(). The lock is let go before the script runs.
          std::lock_guard<std::mutex> lock(m_lock);
          m_received.push_back(request);
        }
        QByteArray reply;
        // The log-on is answered ahead of the script, so scripts need not allow for it; it is
        // still recorded, as the first block.
        if (Wire::BlockCode(request) == Wire::rcLogon)
          reply = Wire::EncodeVersionReply(m_version);
        else if (m_script)
          reply = m_script(request);
        else
          reply = Wire::EncodeReply();
        LoopbackPeer::writeAll(m_requests, reply);
      }
    });
  }
  // The order matters: shutdown wakes a worker blocked in a read, join waits until it has left the
  // loop, and only then are the sockets closed. Closing first could free the descriptor number for
  // reuse while the worker still reads from it.
  void stop() {
    if (m_requests >= 0) ::shutdown(m_requests, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    LoopbackPeer::closeSocket(m_requests);
    LoopbackPeer::closeSocket(m_notifications);
  }
  // The worker reads the version without the lock, so it has to be set before serve() starts the
  // thread.
  void setVersion(const QString& version) { m_version = version; }
  // Returns a copy made under the lock, so the caller can walk it while the worker goes on adding
  // blocks.
  std::vector<QByteArray> received() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }
  // Needs at least one block received; after connect() the log-on is there.
  QByteArray last() const { return received().back(); }
  // Writes from the test's own thread. The worker does not use this socket, so no lock is needed.
  void notify(const QByteArray& block) { LoopbackPeer::writeAll(m_notifications, block); }

private:
  LoopbackPeer m_peer;
  Script m_script;
  QString m_version;
  // -1 means that no connection was accepted; stop() then skips the shutdown.
  int m_requests = -1;
  int m_notifications = -1;
  std::thread m_thread;
  // Guards m_received alone, and is mutable so that the const received() can take it.
  mutable std::mutex m_lock;
  std::vector<QByteArray> m_received;
};

// Whether the debug log got a message of the kind that starts with the text.
bool logged(const testsupport::DebugLogCapture& log, int kind, const QString& start) {
  for (const auto& [k, text] : log.messages())
    if (k == kind && text.startsWith(start)) return true;
  return false;
}

// Keeps the responses handed over, in order of arrival, so that the channel test can check both
// which ones came and their params. A patient search does nothing here.
class RecordingServices : public testsupport::TStubeDentalServices {
public:
  std::vector<std::pair<QString, TJsonValue>> handled;
  void HandleResponse(const QString& type, const TJsonValue& params) override { handled.emplace_back(type, params); }
  void SearchPatient(int32_t, const QString&, std::shared_ptr<IPatientSearchResult>&, const TDentist&, TDateTime,
                     TSex, const QString&, const QString&, const QString&, const QString&) override {}
};

// Counts saves and deletions together: the tests need only know whether an observer was told
// anything.
class RecordingObserver : public IServerObserver {
public:
  int calls = 0;
  void ObjectSaved(const std::shared_ptr<IDataObject>&) override { ++calls; }
  void ObjectDeleted(int32_t) override { ++calls; }
};

// Makes the same appointment each time except for the ID; 0 stands for one not yet saved. The time
// is in days, so 46000.375 is 09:00 (0.375 * 24 = 9) and 30.0 / 1440 is half an hour.
std::shared_ptr<TAppointment> appointment(int32_t id = 0) {
  auto a = std::make_shared<TAppointment>();
  a->SetID(id);
  a->SetStaffID(3);
  a->SetDateTime(46000.375);
  a->SetDuration(30.0 / 1440);
  a->SetNotes(QStringLiteral("Check-up"));
  return a;
}


// Holds one scripted server with the proxy and transport connected to it. Tests call connect()
// themselves, as they differ in the script they need.
class ProxyServerTest : public testsupport::ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    RegisterTarvisServerClasses();
    // Exceptions passed to the application handler are collected in errors, where tests can count
    // them. The handler captures this fixture, so TearDown has to put the old one back.
    m_previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  // The client side goes before the server, so the proxy and transport are let go while their peer
  // still exists. The global data server is cleared too, as a test may have left the proxy there.
  void TearDown() override {
    proxy.reset();
    transport.reset();
    server.reset();
    SetDataServer(nullptr);
    SetApplicationExceptionHandler(m_previousHandler);
    ClientFixture::TearDown();
  }
  // A proxy connected to a scripted server.
  void connect(ScriptedServer::Script script = {}) {
    // A test may connect more than once. The old proxy and transport are dropped before the
    // assignment below destroys the server they talk to.
    proxy.reset();
    transport.reset();
    server = std::make_unique<ScriptedServer>(std::move(script));
    proxy = TTarvisProxyServer::Create();
    transport = TWinsockProxyTransport::Create(server->portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    transport->SetTimeouts(5000, 200);
    // SetTransport connects and logs on before it returns, while serve() blocks until both
    // connections arrive, so the two must run at the same time. After the join the sockets and the
    // worker are in place and the test may call notify().
    std::thread accept([&] { server->serve(); });
    proxy->SetTransport(transport);
    accept.join();
  }
  // The requests after the log-on.
  std::vector<QByteArray> requests() const {
    // Skips the first block, which is the log-on, so connect() must have succeeded before this is
    // called.
    auto all = server->received();
    return {all.begin() + 1, all.end()};
  }

  // Replaced by each connect(), together with the two below.
  std::unique_ptr<ScriptedServer> server;
  std::shared_ptr<TTarvisProxyServer> proxy;
  std::shared_ptr<TWinsockProxyTransport> transport;
  QStringList errors;

private:
  TExceptionHandler m_previousHandler;
};

// The log-on names the user (the machine-wide setting, else "Arvale Client") and this
// computer; the same transport again sends nothing.
TEST_F(ProxyServerTest, LogsOnWithTheUserAndHostName) {
  // The buffer is zeroed and one byte longer than the size passed, so the name ends in a zero even
  // if it fills all 256 bytes.
  char host[257] = {};
  ::gethostname(host, 256);
  // The empty name has to come first: it writes no setting and expects the default, while the
  // second round's setting would stay in the registry.
  for (const char* user : {"", "Mary Kerr"}) {
    SCOPED_TRACE(user);
    if (*user) {
      TRegistry registry;
      registry.SetRootKey(HKEY_LOCAL_MACHINE);
      ASSERT_TRUE(registry.OpenKey(QStringLiteral("Network\\Logon"), true));
      registry.WriteString(QStringLiteral("Username"), QString::fromUtf8(user));
    }
    connect();
    ASSERT_EQ(server->received().size(), 1u);
    const QByteArray logon = server->received()[0];
    // The size is the same for both rounds, although "Arvale Client" has 13 characters and "Mary
    // Kerr" 9.
    EXPECT_EQ(logon.size(), 176);
    EXPECT_EQ(std::get<Wire::TLogonRequest>(Wire::DecodeRequest(logon)),
              (Wire::TLogonRequest{*user ? QString::fromUtf8(user) : QStringLiteral("Arvale Client"),
                                   QString::fromLocal8Bit(host)}));
    EXPECT_EQ(proxy->GetTransport(), transport);
    // Setting the transport already held must neither log on again nor disconnect it, so the count
    // stays at 1.
    proxy->SetTransport(transport);
    EXPECT_EQ(server->received().size(), 1u);
    EXPECT_TRUE(transport->GetConnected());
  }
}

// A transport that cannot connect leaves the one held before in place and working.
TEST_F(ProxyServerTest, AFailedConnectKeepsTheTransportHeldBefore) {
  // The script answers 41 to whatever is asked, which the last check uses to show that the first
  // connection still carries requests.
  connect([](const QByteArray&) { return Wire::EncodeValueReply(41); });
  LoopbackPeer refusing({LoopbackPeer::Requests, LoopbackPeer::Notifications, LoopbackPeer::Download});
  auto other = TWinsockProxyTransport::Create(refusing.portBase());
  other->SetServerAddress(QStringLiteral("127.0.0.1"));
  // The new transport has to connect before it replaces the old one, or this exception would leave
  // the proxy without a working connection.
  EXPECT_EQ(messageOf([&] { proxy->SetTransport(other); }),
            QStringLiteral("EWinsockConnectError: Unable to connect to Server at IP address 127.0.0.1"));
  EXPECT_EQ(proxy->GetTransport(), transport);
  // The rejected transport must not keep a notification handler, through which it could still
  // reach the proxy.
  EXPECT_FALSE(other->GetOnNotification());
  EXPECT_EQ(proxy->NewID(), 41);
}

// What the proxy answers itself sends nothing; what it cannot carry fails at once.
TEST_F(ProxyServerTest, OperationsAnsweredWithoutTheServer) {
  // A proxy without a transport can be created; it fails at the first operation that needs the
  // server.
  auto unconnected = TTarvisProxyServer::Create();
  EXPECT_EQ(messageOf([&] { unconnected->NewID(); }), QStringLiteral("Exception: No transport supplied to proxy server"));

  connect();
  auto observer = std::make_shared<RecordingObserver>();
  // Adding the same observer twice gives 0 both times and leaves one entry, so a single removal
  // brings the count back to 0.
  EXPECT_EQ(proxy->AddObserver(observer), 0);
  EXPECT_EQ(proxy->AddObserver(observer), 0);
  EXPECT_EQ(proxy->ObserverCount(), 1);
  proxy->RemoveObserver(observer);
  EXPECT_EQ(proxy->ObserverCount(), 0);
  // Three begins are followed by four ends: the surplus end must be harmless, and none of the
  // seven calls may send a request.
  for (int i = 0; i < 3; ++i) proxy->BeginUpdate();
  proxy->EndUpdate();
  proxy->EndUpdate();
  proxy->EndUpdate();
  proxy->EndUpdate();
  EXPECT_TRUE(proxy->ListPatientCoursesBetween(5, 46000, 46100).empty());
  proxy->CheckPayments();
  proxy->ReservedDateRange(46000, 46001);
  // The setting is accepted without an error but not kept: the getter still answers false.
  proxy->SetAppointmentLogging(true);
  EXPECT_FALSE(proxy->GetAppointmentLogging());
  EXPECT_EQ(messageOf([&] { proxy->ForEachObject(true, {}); }),
            QStringLiteral("Exception: Iterate not implemented for proxy servers"));
  EXPECT_EQ(messageOf([&] { proxy->FindFeeScaleByDate(46000); }),
            QStringLiteral("Exception: TTarvisProxyServer.GetFeeScaleByDate not yet implemented"));
  // Checked last, so it covers all the calls above: the server got nothing after the log-on.
  EXPECT_TRUE(requests().empty());
}

// The queries over indexes of classes that the server does not store yet: their bytes
// against vectors laid out from the protocol's tables (fixtures/proxy_queries.py).
TEST_F(ProxyServerTest, KeyQueriesMatchTheirVectors) {
  // The IDs are out of numerical order on purpose of the check below: the proxy must return them
  // as the server sent them, not sorted.
  connect([](const QByteArray&) { return Wire::EncodeIDListReply({5, 3}); });
  QFile file(testsupport::fixturePath(QStringLiteral("dataserver"), QStringLiteral("proxy_queries.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QMap<QString, QByteArray> vectors;
  // The file holds pairs of lines, a call's name and then its bytes in hex. The name is trimmed
  // because readLine keeps the line end, and it must match the text in the table below exactly.
  while (!file.atEnd()) {
    QString name = QString::fromUtf8(file.readLine()).trimmed();
    vectors[name] = testsupport::hex(file.readLine().constData());
  }
  const std::vector<std::pair<const char*, std::function<std::vector<int32_t>()>>> calls = {
      {"ListDentistPatients(7)", [&] { return proxy->ListDentistPatients(7); }},
      {"ListRecallPatients(true, 3, 46000, 46030.5)", [&] { return proxy->ListRecallPatients(true, 3, 46000, 46030.5); }},
      {"ListRecallPatients(false, 3, 46000, 46030.5)",
       [&] { return proxy->ListRecallPatients(false, 3, 46000, 46030.5); }},
      {"ListHygienistRecallPatients(46000, 46030.5)", [&] { return proxy->ListHygienistRecallPatients(46000, 46030.5); }},
      {"ListMoneyDuePatients(4, true)", [&] { return proxy->ListMoneyDuePatients(4, true); }},
      {"ListMoneyDuePatients(4, false)", [&] { return proxy->ListMoneyDuePatients(4, false); }},
      {"ListPatientAppointments(12345)", [&] { return proxy->ListPatientAppointments(12345); }},
      {"ListStaffAppointmentsBetween(3, 46000.25, 46001.75)",
       [&] { return proxy->ListStaffAppointmentsBetween(3, 46000.25, 46001.75); }},
      {"ListRecallAppointments(2, 46000, 46030.5)", [&] { return proxy->ListRecallAppointments(2, 46000, 46030.5); }},
  };
  // Equal counts, together with the lookup of each name in the loop, mean that a vector without a
  // call fails the test as well as a call without a vector.
  ASSERT_EQ(vectors.size(), static_cast<qsizetype>(calls.size()));
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), (std::vector<int32_t>{5, 3}));
    ASSERT_TRUE(vectors.contains(QString::fromUtf8(name)));
    // Compared as spaced hex so that a failure prints readable bytes.
    EXPECT_EQ(server->last().toHex(' '), vectors[QString::fromUtf8(name)].toHex(' '));
  }
}

// A save gives the object the server's ID and raises its revision by one; a save the
// server refuses leaves the object as it was.
TEST_F(ProxyServerTest, SaveTakesTheServersIDOnlyWhenTheServerStoredIt) {
  // The script reads this on the worker thread. It is changed only between calls, when the worker
  // has no request in hand.
  bool refuse = false;
  connect([&](const QByteArray&) {
    return refuse ? Wire::EncodeErrorReply(QStringLiteral("Duplicate key"), QStringLiteral("EBTreeError"))
                  : Wire::EncodeValueReply(77);
  });
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "SaveDirect" : "Save");
    auto a = appointment();
    // Starts from revision 1 rather than 0, so that the 2 expected after the save shows a step of
    // one and not a fixed value.
    a->IncRevision();
    // Taken before the save, because the reply changes the object: the bytes sent must still hold
    // ID 0 and revision 1.
    const QByteArray stream = DataObjectBytes(*a);
    refuse = false;
    // The two calls pass different flags, true for SaveDirect and false for Save, and the decoded
    // requests below must carry them unchanged.
    direct ? proxy->SaveDirect(a, true) : proxy->Save(a, false);
    EXPECT_EQ(a->GetID(), 77);
    EXPECT_EQ(a->GetRevision(), 2);
    const Wire::TRequest sent = Wire::DecodeRequest(server->last());
    if (direct)
      EXPECT_EQ(std::get<Wire::TSaveDirectRequest>(sent), (Wire::TSaveDirectRequest{true, stream}));
    else
      EXPECT_EQ(std::get<Wire::TSaveRequest>(sent), (Wire::TSaveRequest{false, stream}));

    // The object now has ID 77 and revision 2. The refused save must leave both, so the revision
    // may not be raised before the reply is known to be good.
    refuse = true;
    EXPECT_EQ(messageOf([&] { direct ? proxy->SaveDirect(a, true) : proxy->Save(a, true); }),
              QStringLiteral("EServerError: Duplicate key"));
    EXPECT_EQ(a->GetID(), 77);
    EXPECT_EQ(a->GetRevision(), 2);
  }
}

// Load answers no object for an empty reply; Get fails with the proxy's own text; a
// patient number that finds another kind of object fails as an interface cast.
TEST_F(ProxyServerTest, ObjectReplies) {
  connect([](const QByteArray& request) {
    // Load, Get and FindPatientByCode requests all carry their number as four bytes at offset 20,
    // so one script serves them all. Number 5 finds nothing; another number gives an appointment
    // with that ID.
    const int32_t id = Coding::DecodeFixed<int32_t>(request.constData() + 20);
    return id == 5 ? Wire::EncodeObjectReply(nullptr) : Wire::EncodeObjectReply(appointment(id));
  });
  EXPECT_EQ(proxy->Load(5), nullptr);
  EXPECT_EQ(messageOf([&] { proxy->Get(5); }), QStringLiteral("EDataServerError: Object 5 not found"));
  auto loaded = std::dynamic_pointer_cast<IAppointment>(proxy->Get(9));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetID(), 9);
  EXPECT_EQ(loaded->GetNotes(), QStringLiteral("Check-up"));
  EXPECT_EQ(proxy->FindPatientByCode(5), nullptr);
  // Number 9 brings back an appointment, which is no patient. The proxy must fail here rather than
  // return null, which would read as "not found".
  EXPECT_EQ(messageOf([&] { proxy->FindPatientByCode(9); }), QStringLiteral("EInvalidCast: Interface not supported"));
  EXPECT_EQ(Wire::BlockCode(server->last()), Wire::rcFindPatientByCode);
}

// Server notifications become the change events on the main thread; server observers
// are not told.
TEST_F(ProxyServerTest, NotificationsBecomeChangeEvents) {
  connect();
  auto observer = std::make_shared<RecordingObserver>();
  proxy->AddObserver(observer);
  QStringList events;
  // Both handlers write to the same list, so the test can check the order between the two kinds of
  // event as well as their contents.
  proxy->SetOnObjectChanged([&](IDataServer* sender, int32_t id, uint8_t kind) {
    EXPECT_EQ(sender, static_cast<IDataServer*>(proxy.get()));
    events << QStringLiteral("object %1 %2").arg(id).arg(kind);
  });
  proxy->SetOnAppointmentChanged([&](IDataServer* sender, uint8_t staff, TDateTime day) {
    EXPECT_EQ(sender, static_cast<IDataServer*>(proxy.get()));
    events << QStringLiteral("appointment %1 %2").arg(staff).arg(day);
  });
  int lost = 0;
  proxy->SetOnNotificationsLost([&](IDataServer*) { ++lost; });
  server->notify(Wire::EncodeNotification(Wire::TObjectChangedNotification{12, ckAdded}));
  server->notify(Wire::EncodeNotification(Wire::TAppointmentChangedNotification{4, 46000.5}));
  server->notify(Wire::EncodeNotification(Wire::TObjectChangedNotification{12, ckDeleted}));
  // This block and the next one add no event. Between them they must give one lost call and one
  // error.
  server->notify(Wire::EncodeNotification(Wire::TOtherNotification{9, QByteArray("xyz")}));
  // The length 5 is passed because the data holds zero bytes, where a plain C string would end. It
  // reads as ID 12, low byte first, and then the kind.
  server->notify(makeBlock(Wire::ncObjectChanged, QByteArray("\x0C\x00\x00\x00\x07", 5)));  // kind 7
  // A good block after the odd ones shows that the proxy goes on reading; its ID 13 tells it from
  // the earlier ones.
  server->notify(Wire::EncodeNotification(Wire::TObjectChangedNotification{13, ckChanged}));
  // Events must be processed here, since the handlers run on the main thread. Six blocks go in:
  // four become events.
  ASSERT_TRUE(processEventsUntil([&] { return events.size() == 4 && lost == 1; }));
  EXPECT_EQ(events, QStringList({"object 12 0", "appointment 4 46000.5", "object 12 2", "object 13 1"}));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(observer->calls, 0);
}

// eDental channel notifications go to the eDental services; everything else on the
// channel is logged or reported.
TEST_F(ProxyServerTest, ChannelNotifications) {
  connect();
  testsupport::DebugLogCapture log;
  auto services = std::make_shared<RecordingServices>();
  bool provided = false;
  auto channel = [](const char* text) {
    return Wire::EncodeNotification(Wire::TJsonChannelNotification{QString::fromUtf8(text)});
  };
  server->notify(channel(R"({"channel":"eDental","data":{"response":"claimResult","params":{"ok":true}}})"));
  // Wait for this error before the provider is set; otherwise the first response could find the
  // services and be handled.
  ASSERT_TRUE(processEventsUntil([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors[0], "No eDental services to handle the response \"claimResult\"");
  proxy->SeteDentalServicesProvider([&]() -> std::shared_ptr<IeDentalServices> {
    provided = true;
    return services;
  });

  // The channel name matches without regard to case, so this one is handled like "eDental".
  server->notify(channel(R"({"channel":"EDENTAL","data":{"response":"claimResult","params":{"ok":true}}})"));
  server->notify(channel(R"({"channel":"eDental","data":{"response":"Log","params":"text"}})"));
  server->notify(channel(R"({"channel":"FeeFiles","data":[1,2]})"));
  server->notify(channel(""));
  server->notify(channel(R"({"data":{}})"));
  server->notify(channel(R"({"channel":"eDental","data":{"params":1}})"));
  server->notify(channel(R"({"channel":"eDental","data":[1]})"));
  server->notify(channel("not json"));
  server->notify(channel(R"({"channel":"eDental","data":{"response":"bulletin"}})"));
  // Of the nine messages, three are handled, two are only logged (the unknown channel and the
  // empty text) and four fail. With the error from before the provider was set, that makes five.
  ASSERT_TRUE(processEventsUntil([&] { return services->handled.size() == 3 && errors.size() == 5; }));
  EXPECT_TRUE(provided);
  EXPECT_EQ(services->handled[0].first, "claimResult");
  EXPECT_EQ(services->handled[0].second, TJsonValue::parse(R"({"ok":true})"));
  EXPECT_EQ(services->handled[1].first, "Log");
  EXPECT_EQ(services->handled[2].first, "bulletin");
  // A response without params is still handed over, with a null value in their place.
  EXPECT_TRUE(services->handled[2].second.is_null());
  // The fifth error, for the text that is not JSON, is counted but its wording is not checked.
  EXPECT_EQ(errors.mid(1, 3), QStringList({"Channel name missing in JSON notification",
                                           "Response field missing in eDental notification",
                                           "Invalid class typecast"}));
  EXPECT_TRUE(logged(log, 0, QStringLiteral("Handling eDental response \"claimResult\": {")));
  // A "Log" response reaches the services but leaves no "Handling" line in the debug log, unlike
  // the other responses.
  EXPECT_FALSE(logged(log, 0, QStringLiteral("Handling eDental response \"Log\"")));
  EXPECT_TRUE(logged(log, 0, QStringLiteral("Unknown JSON channel \"FeeFiles\" notification: [")));
  EXPECT_TRUE(logged(log, 1, QStringLiteral("Zero length JSON channel notification.")));
}

// The JSON channel: the request text laid out for the peer, the reply's bytes as text.
// The eDental transport sends its envelope on the channel "eDental" and ignores the
// answer.
TEST_F(ProxyServerTest, JsonChannelRequests) {
  connect([](const QByteArray& request) {
    return Wire::EncodeJsonReply(Wire::BlockCode(request) == Wire::rcJsonChannel ? QStringLiteral("[\"a.nhf\"]")
                                                                                  : QString());
  });
  testsupport::DebugLogCapture log;
  QString reply;
  proxy->Request(QStringLiteral("FeeFiles"), TJsonValue::parse(R"({"request":"GetFileNames"})"), reply);
  EXPECT_EQ(reply, "[\"a.nhf\"]");
  const QString sent = std::get<Wire::TJsonChannelRequest>(Wire::DecodeRequest(server->last())).Text;
  // The layout is part of what is checked: two spaces for each level, no space after the colon, CR
  // LF line ends and one after the last brace.
  EXPECT_EQ(sent, QStringLiteral("{\r\n  \"channel\":\"FeeFiles\",\r\n  \"data\":{\r\n"
                                 "    \"request\":\"GetFileNames\"\r\n  }\r\n}\r\n"));
  EXPECT_TRUE(logged(log, 0, QStringLiteral("Json channel request: {")));
  EXPECT_TRUE(logged(log, 0, QStringLiteral("JSON channel result: [\"a.nhf\"]")));

  // The eDental transport is given no proxy; it finds it through the global data server, which
  // therefore has to be set first.
  SetDataServer(proxy);
  TeDentalProxyTransport eDental;
  // Without params the envelope must leave the key out altogether, as the comparison with
  // {"request":"foo"} below shows.
  eDental.Request(QStringLiteral("foo"), std::nullopt);
  eDental.Request(QStringLiteral("startCheckingFeeFiles"), TJsonValue::parse(R"({"interval":30})"));
  const auto all = requests();
  // The "FeeFiles" request comes first, so the two eDental ones are at 1 and 2.
  ASSERT_EQ(all.size(), 3u);
  // Compares parsed data rather than text, so these checks do not depend on layout or key order,
  // and checks the channel name on the way.
  auto data = [](const QByteArray& block) {
    const QString text = std::get<Wire::TJsonChannelRequest>(Wire::DecodeRequest(block)).Text;
    const Wire::TJsonChannelMessage message = Wire::ReadJsonChannelText(text);
    EXPECT_EQ(message.Channel, "eDental");
    return message.Data;
  };
  EXPECT_EQ(data(all[1]), TJsonValue::parse(R"({"request":"foo"})"));
  EXPECT_EQ(data(all[2]), TJsonValue::parse(R"({"request":"startCheckingFeeFiles","params":{"interval":30}})"));
  // The first 14 characters are the class name and its colon; the rest of the message is left
  // open.
  EXPECT_EQ(messageOf([&] { eDental.Send(QStringLiteral("not json")); }).left(14), "EConvertError:");
  SetDataServer(nullptr);
  // The text is valid JSON this time, so the failure comes from the data server being null.
  EXPECT_EQ(messageOf([&] { eDental.Send(QStringLiteral("{}")); }), "EInvalidCast: Interface not supported");
}

}  // namespace
