// The client transport against a scripted server on 127.0.0.1.

#include "dataserver/WinsockTransport.h"

#include "LoopbackPeer.h"
#include "TransportTestSupport.h"

#include "platform/ApplicationException.h"
#include "platform/Coding.h"
#include "platform/Registry.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::makeBlock;
using testsupport::processEventsFor;
using testsupport::processEventsUntil;
using namespace std::chrono_literals;
using testsupport::messageOf;

namespace {

// A client transport with short time-outs, and the server's end of both connections.
class TransportTest : public testsupport::ClientFixture {
protected:
  std::shared_ptr<TWinsockProxyTransport> connect(LoopbackPeer& peer, int requestTimeout = 5000) {
    auto transport = TWinsockProxyTransport::Create(peer.portBase());
    transport->SetServerAddress(QStringLiteral("127.0.0.1"));
    transport->SetTimeouts(requestTimeout, 200);
    transport->SetConnected(true);
    requests = peer.accept(LoopbackPeer::Requests);
    notifications = peer.accept(LoopbackPeer::Notifications);
    EXPECT_GE(requests, 0);
    EXPECT_GE(notifications, 0);
    return transport;
  }
  void TearDown() override {
    LoopbackPeer::closeSocket(requests);
    LoopbackPeer::closeSocket(notifications);
    ClientFixture::TearDown();
  }

  int requests = -1;
  int notifications = -1;
};

TEST_F(TransportTest, ExchangesOneBlockAndAnswersTheWholeReply) {
  LoopbackPeer peer;
  auto transport = connect(peer);
  EXPECT_TRUE(transport->GetConnected());
  EXPECT_EQ(transport->GetPeerAddress(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(transport->GetHostName().isEmpty());

  QByteArray request = makeBlock(17, {}, 1234);
  request.replace(0, 4, QByteArray(4, '\0'));  // the transport writes the signature
  QByteArray reply = makeBlock(0, QByteArray("\x2A\x00\x00\x00", 4));
  std::thread server([&] {
    EXPECT_EQ(LoopbackPeer::readBlock(requests), makeBlock(17, {}, 1234));
    LoopbackPeer::writeAll(requests, reply.left(7));  // in pieces
    std::this_thread::sleep_for(20ms);
    LoopbackPeer::writeAll(requests, reply.mid(7));
  });
  EXPECT_EQ(transport->ExchangeBlock(request)->GetBlock(), reply);
  server.join();

  transport->SetConnected(false);
  EXPECT_FALSE(transport->GetConnected());
  EXPECT_TRUE(transport->GetPeerAddress().isEmpty());
  EXPECT_TRUE(transport->GetHostName().isEmpty());
  EXPECT_TRUE(LoopbackPeer::closedByClient(requests));
  EXPECT_TRUE(LoopbackPeer::closedByClient(notifications));
  processEventsFor(50ms);
  EXPECT_EQ(notice->shown, 0) << "a disconnect of the program's own is no server shutdown";
}

// What a thread of this process is doing: 'R' running, 'S' asleep in a wait, ...
char threadState(pid_t thread) {
  QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
  if (!stat.open(QIODevice::ReadOnly)) return '?';
  const QByteArray text = stat.readAll();
  const qsizetype nameEnd = text.lastIndexOf(')');  // the thread's name may hold anything
  return nameEnd >= 0 && nameEnd + 2 < text.size() ? text[nameEnd + 2] : '?';
}

QByteArray valueBody(int32_t value) {
  QByteArray body;
  Coding::PutFixed(body, value);
  return body;
}

// The server never sees a second request before it has answered the first: while the
// first reply is held back, a second caller goes to sleep inside its exchange, and by
// then a request it had sent would be there to read.
TEST_F(TransportTest, OneRequestInFlightAtATime) {
  LoopbackPeer peer;
  auto transport = connect(peer);
  auto exchange = [&](QByteArray request, const QByteArray& body) {
    try {
      return transport->ExchangeBlock(request)->GetBlock().mid(20) == body;
    } catch (const Exception&) {
      return false;
    }
  };
  std::atomic<bool> firstAnswered{false}, secondAnswered{false};
  std::thread first([&] { firstAnswered = exchange(makeBlock(2, valueBody(1), 1234), valueBody(1)); });
  const QByteArray firstRequest = LoopbackPeer::readBlock(requests);
  ASSERT_EQ(firstRequest.mid(20), valueBody(1));

  std::atomic<pid_t> secondThread{0};
  std::thread second([&] {
    const QByteArray request = makeBlock(2, valueBody(2), 1234);  // nothing left to wait for but the exchange
    secondThread = ::gettid();
    secondAnswered = exchange(request, valueBody(2));
  });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((secondThread == 0 || threadState(secondThread) != 'S') && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(threadState(secondThread), 'S') << "the second caller never waited";
  char extra;
  EXPECT_LT(::recv(requests, &extra, 1, MSG_DONTWAIT), 0) << "a second request arrived before the first reply";

  LoopbackPeer::writeAll(requests, makeBlock(0, valueBody(1)));
  const QByteArray secondRequest = LoopbackPeer::readBlock(requests);
  EXPECT_EQ(secondRequest.mid(20), valueBody(2));
  LoopbackPeer::writeAll(requests, makeBlock(0, valueBody(2)));
  first.join();
  second.join();
  EXPECT_TRUE(firstAnswered);
  EXPECT_TRUE(secondAnswered);

  // Many callers at once: each gets the reply to its own request.
  constexpr int Threads = 4, PerThread = 10;
  std::thread server([&] {
    for (int i = 0; i < Threads * PerThread; ++i) {
      QByteArray request = LoopbackPeer::readBlock(requests);
      if (request.size() != 24) {
        ADD_FAILURE() << "request of " << request.size() << " bytes";
        return;
      }
      std::this_thread::sleep_for(1ms);
      EXPECT_LT(::recv(requests, &extra, 1, MSG_DONTWAIT), 0) << "a second request arrived before the reply";
      LoopbackPeer::writeAll(requests, makeBlock(0, request.mid(20, 4)));
    }
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < Threads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        const QByteArray body = valueBody(t * 1000 + i);
        if (!exchange(makeBlock(2, body, 1234), body)) ++wrong;
      }
    });
  for (std::thread& caller : callers) caller.join();
  server.join();
  EXPECT_EQ(wrong, 0);
}

// Whatever fails while connecting is reported in the connect message, in the form of
// what was configured, and no socket stays open.
TEST_F(TransportTest, ConnectFailuresNameWhatWasConfigured) {
  LoopbackPeer refusingAll({LoopbackPeer::Requests, LoopbackPeer::Notifications, LoopbackPeer::Download});
  LoopbackPeer refusingNotifications({LoopbackPeer::Notifications});
  struct Case {
    const char* name;
    const char* address;
    uint16_t portBase;
    const char* message;
  } cases[] = {
      {"", "127.0.0.1", refusingAll.portBase(), "Unable to connect to Server at IP address 127.0.0.1"},
      {"localhost", "10.1.2.3", refusingAll.portBase(), "Unable to connect to Server with name \"localhost\""},
      {"", "", refusingAll.portBase(), "Unable to connect to Server at IP address "},
      {"", "127.0.0.1", refusingNotifications.portBase(), "Unable to connect to Server at IP address 127.0.0.1"},
      {"", "not-an-address", refusingAll.portBase(), "Unable to connect to Server at IP address not-an-address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto transport = TWinsockProxyTransport::Create(c.portBase);
    transport->SetServerName(QString::fromUtf8(c.name));
    transport->SetServerAddress(QString::fromUtf8(c.address));
    EXPECT_EQ(messageOf([&] { transport->SetConnected(true); }),
              QStringLiteral("EWinsockConnectError: ") + QString::fromUtf8(c.message));
    EXPECT_FALSE(transport->GetConnected());
    EXPECT_TRUE(OpenSockets().isEmpty());
  }
  // The request connection that was made before the notification port refused is
  // closed again.
  int request = refusingNotifications.accept(LoopbackPeer::Requests);
  ASSERT_GE(request, 0);
  EXPECT_TRUE(LoopbackPeer::closedByClient(request));
  LoopbackPeer::closeSocket(request);
}

// A name that does not resolve fails at once: it is never taken as 0.0.0.0, which
// would reach a server on this computer.
TEST_F(TransportTest, ANameThatDoesNotResolveNeverReachesThisComputer) {
  LoopbackPeer peer;
  auto transport = TWinsockProxyTransport::Create(peer.portBase());
  transport->SetServerName(QStringLiteral("no-such-host.invalid"));
  transport->SetServerAddress(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(messageOf([&] { transport->SetConnected(true); }),
            QStringLiteral("EWinsockConnectError: Unable to connect to Server with name \"no-such-host.invalid\""));
  EXPECT_EQ(peer.accept(LoopbackPeer::Requests, 100ms), -1);
  EXPECT_EQ(messageOf([] { ConnectSocket(QStringLiteral("no-such-host.invalid"), {}, {}, 1000, 1); }),
            QStringLiteral("EWinsockError: Winsock error 11001"));
}

// Every way an exchange can fail (no reply in time, a reply that is not one, the
// server closing) loses the connection, and the user goes through the lost-connection
// path once: the failed operation and every later one end silently, without an error
// box, the notice shows once and the program closes. Closing after a time-out or a
// malformed reply is a departure recorded in the project's decisions, entry 37: a late
// reply would otherwise answer the next request. The transport is left with no socket
// open, and connecting again works.
TEST_F(TransportTest, AFailedExchangeLosesTheConnectionOnceAndQuietly) {
  struct Case {
    const char* what;
    // The server's part after reading the request; clientDone is ready once the
    // client's exchange has failed.
    std::function<void(int socket, const std::shared_future<void>& clientDone)> server;
    bool serverCloses;
  } cases[] = {
      // The reply never comes while the client waits.
      {"no reply within the time-out", [](int, const std::shared_future<void>& clientDone) { clientDone.wait(); },
       false},
      {"closed before replying", [](int, const std::shared_future<void>&) {}, true},
      {"closed inside the reply header",
       [](int s, const std::shared_future<void>&) {
         LoopbackPeer::writeAll(s, makeBlock(0, QByteArray(8, 'x')).left(10));
       },
       true},
      {"closed inside the reply body",
       [](int s, const std::shared_future<void>&) {
         LoopbackPeer::writeAll(s, makeBlock(0, QByteArray(8, 'x')).left(25));
       },
       true},
      // The connection stays open until the client has judged the reply.
      {"a reply with a wrong signature",
       [](int s, const std::shared_future<void>& clientDone) {
         QByteArray reply = makeBlock(0);
         reply[0] = 0;
         LoopbackPeer::writeAll(s, reply);
         clientDone.wait();
       },
       false},
      {"garbage for a reply",
       [](int s, const std::shared_future<void>& clientDone) {
         LoopbackPeer::writeAll(s, QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
         clientDone.wait();
       },
       false},
      // Bytes beyond the reply would be read as the start of the next one.
      {"more bytes than the reply's length",
       [](int s, const std::shared_future<void>& clientDone) {
         LoopbackPeer::writeAll(s, makeBlock(0, QByteArray(8, 'x')) + QByteArrayLiteral("extra"));
         clientDone.wait();
       },
       false},
      {"a reply length below the header",
       [](int s, const std::shared_future<void>& clientDone) {
         QByteArray reply = makeBlock(0);
         reply[4] = 19;
         LoopbackPeer::writeAll(s, reply);
         clientDone.wait();
       },
       false},
  };
  // What escapes from an operation reaches the user as the program shows it: the
  // standard error box.
  testsupport::ScopedUserInteraction ui;
  const TExceptionHandler previous = SetApplicationExceptionHandler([](const std::exception& e) {
    UserInteraction::messageBox(QString::fromUtf8(e.what()), QString(), MessageKind::Error, MessageButton::Ok);
  });
  const auto restore = qScopeGuard([&] { SetApplicationExceptionHandler(previous); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPeer peer;
    notice->shown = 0;
    terminateCalls = 0;
    ui->messages.clear();
    auto transport = connect(peer, 200);
    std::promise<void> exchanged;
    const std::shared_future<void> clientDone = exchanged.get_future().share();
    std::thread server([&] {
      LoopbackPeer::readBlock(requests);
      c.server(requests, clientDone);
      if (c.serverCloses) {
        LoopbackPeer::closeSocket(requests);
        LoopbackPeer::closeSocket(notifications);
      }
    });
    QByteArray request = makeBlock(17, {}, 1234);
    EXPECT_EQ(messageOf([&] { transport->ExchangeBlock(request); }), QStringLiteral("EAbort: Operation aborted"));
    exchanged.set_value();
    server.join();
    EXPECT_FALSE(transport->GetConnected());
    EXPECT_TRUE(OpenSockets().isEmpty());
    EXPECT_TRUE(processEventsUntil([&] { return notice->shown > 0; }));
    EXPECT_EQ(terminateCalls, 1);

    // The user's next operation meets no half-closed transport: it ends as silently,
    // without touching the network.
    GuardEventHandler([&] { transport->ExchangeBlock(request); });
    processEventsFor(50ms);
    EXPECT_EQ(notice->shown, 1);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(ui->messageTexts(), QStringList());
    Application::ResetTerminated();

    // The same transport connects again.
    LoopbackPeer::closeSocket(requests);
    LoopbackPeer::closeSocket(notifications);
    transport->SetConnected(true);
    requests = peer.accept(LoopbackPeer::Requests);
    notifications = peer.accept(LoopbackPeer::Notifications);
    EXPECT_TRUE(transport->GetConnected());
    transport->SetConnected(false);
    LoopbackPeer::closeSocket(requests);
    LoopbackPeer::closeSocket(notifications);
  }
}

// A request to a transport that was never connected, or was disconnected on purpose,
// fails at once without touching the network and asks the program to close.
TEST_F(TransportTest, ARequestWithoutAConnectionClosesTheProgram) {
  LoopbackPeer peer;
  auto transport = connect(peer);
  transport->SetConnected(false);
  auto never = TWinsockProxyTransport::Create(peer.portBase());
  for (TWinsockProxyTransport* t : {transport.get(), never.get()}) {
    QByteArray request = makeBlock(17, {}, 1234);
    EXPECT_EQ(messageOf([&] { t->ExchangeBlock(request); }), QStringLiteral("EWinsockError: Winsock error 10038"));
    EXPECT_TRUE(Application::Terminated());
    Application::ResetTerminated();
  }
}

// A request to a connection the server has already closed ends with the silent abort
// (sending to it must not kill the program with a signal), and the notice shows.
TEST_F(TransportTest, SendingToAClosedConnectionRaises) {
  LoopbackPeer peer;
  auto transport = connect(peer);
  LoopbackPeer::closeSocket(requests);
  std::this_thread::sleep_for(50ms);
  // A big block: the first send may still succeed, a later one meets the reset.
  QByteArray request = makeBlock(21, QByteArray(4 << 20, 'x'), 1234);
  EXPECT_EQ(messageOf([&] { transport->ExchangeBlock(request); }), QStringLiteral("EAbort: Operation aborted"));
  EXPECT_FALSE(transport->GetConnected());
  processEventsFor(50ms);
  EXPECT_EQ(notice->shown, 1);
}

// Notifications: delivered on the main thread, in order, one queued call per batch.
class NotificationTest : public TransportTest {
protected:
  void SetUp() override {
    TransportTest::SetUp();
    transport = connect(peer);
    transport->SetOnNotification([this](IProxyTransport* sender, const QByteArray& block) {
      EXPECT_EQ(sender, transport.get());
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      // A batch is the run of calls before control returns to the event loop.
      if (!batchOpen) {
        ++batches;
        batchOpen = true;
        QMetaObject::invokeMethod(&batchCloser, [this] { batchOpen = false; }, Qt::QueuedConnection);
      }
      received.push_back(block);
      if (throwOn + 1 == static_cast<int>(received.size())) throw EArvaleError(QStringLiteral("handler failed"));
    });
    transport->SetOnNotificationsLost([this](IProxyTransport*) { ++lost; });
    m_previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  void TearDown() override {
    SetApplicationExceptionHandler(m_previousHandler);
    transport.reset();
    TransportTest::TearDown();
  }
  static QByteArray changed(int32_t id) {
    QByteArray body(5, '\0');
    Coding::EncodeFixed<int32_t>(body.data(), id);
    body[4] = 1;
    return makeBlock(1, body);
  }
  void send(const QByteArray& bytes) { LoopbackPeer::writeAll(notifications, bytes); }
  // Waits until the notification thread has queued n blocks, then lets one batch run.
  void deliver(int queued) {
    // Sleeping, not running events: nothing is delivered until the wait is over.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (transport->PendingNotifications() < queued && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EXPECT_GE(transport->PendingNotifications(), queued);
  }

  LoopbackPeer peer;
  std::shared_ptr<TWinsockProxyTransport> transport;
  std::vector<QByteArray> received;
  int batches = 0;
  bool batchOpen = false;
  // The queued call that closes a batch goes with the fixture, not after it.
  QObject batchCloser;
  int lost = 0;
  int throwOn = -1;
  QStringList errors;

private:
  TExceptionHandler m_previousHandler;
};

// These tests hold the main thread back while the blocks arrive, so that the batch
// boundaries are known.
TEST_F(NotificationTest, ABurstArrivesInOrderAsOneBatch) {
  QByteArray burst;
  for (int i = 1; i <= 50; ++i) burst += changed(i);
  send(burst);
  // Blocks split across writes are put back together.
  send(changed(51).left(7));
  std::this_thread::sleep_for(20ms);
  send(changed(51).mid(7));
  deliver(51);
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 51; }));
  EXPECT_EQ(batches, 1);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(received[i], changed(i + 1));

  send(changed(52));
  deliver(1);
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 52; }));
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(lost, 0);
}

// A clock notification is checked and handed to the clock on the notification thread;
// it never reaches the handler, and an unreadable one is dropped while the thread
// keeps listening. The notice is logged; the program's default clock sets nothing
// (departure recorded in the project's decisions, entry 38).
TEST_F(NotificationTest, ClockNotificationsNeverReachTheHandler) {
  auto clockBlock = [](std::initializer_list<uint16_t> fields) {
    QByteArray body;
    for (uint16_t f : fields) Coding::PutFixed(body, f);
    return makeBlock(2, body);
  };
  send(clockBlock({2026, 3, 2, 17, 14, 5, 9, 250}));
  send(clockBlock({2026, 2, 0, 30, 0, 0, 0, 0}));   // 30 February
  send(clockBlock({2026, 1, 4, 1, 24, 0, 0, 0}));   // hour 24
  send(clockBlock({2026, 1, 4}));                   // too short to read
  send(changed(7));
  deliver(1);
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], changed(7));
  ASSERT_EQ(clock->set.size(), 1u);
  EXPECT_EQ(clock->set[0], QDateTime(QDate(2026, 3, 17), QTime(14, 5, 9, 250), Qt::UTC));
  processEventsFor(20ms);
  EXPECT_EQ(received.size(), 1u);
}

// More than the queue holds: nothing is lost without a word; whoever caches stored
// objects is told to read them again.
TEST_F(NotificationTest, AnOverflowIsReportedAsLostNotifications) {
  QByteArray burst;
  for (int i = 1; i <= 130; ++i) burst += changed(i);
  send(burst);
  // The thread stops queueing at 100; give it time to read (and count) the rest.
  deliver(100);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(processEventsUntil([&] { return lost == 1; }));
  EXPECT_EQ(received.size(), 100u);
  EXPECT_EQ(received.back(), changed(100));

  // The queue works on afterwards.
  send(changed(131));
  deliver(1);
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 101; }));
  EXPECT_EQ(lost, 1);
}

// A handler that fails for one block: the error goes to the application's handler,
// the rest of the batch is still delivered, and the loss is reported.
TEST_F(NotificationTest, AFailingHandlerCostsNoOtherBlock) {
  throwOn = 1;
  send(changed(1) + changed(2) + changed(3));
  deliver(3);
  ASSERT_TRUE(processEventsUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received[2], changed(3));
  EXPECT_EQ(errors, QStringList{QStringLiteral("handler failed")});
  EXPECT_EQ(lost, 1);
}

// The server goes away: the notice shows once and the program is asked to close;
// while the program is closing already, no notice shows. A request made after that
// ends with the silent abort, not with an error of its own.
TEST_F(NotificationTest, TheServerGoingAwayClosesTheProgram) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "running");
    if (closing) {
      transport = connect(peer);
      Application::Terminate();
      terminateCalls = 0;
    }
    notice->shown = 0;
    LoopbackPeer::closeSocket(notifications);
    ASSERT_TRUE(processEventsUntil([&] { return !transport->GetConnected(); }));
    processEventsFor(50ms);
    EXPECT_EQ(notice->shown, closing ? 0 : 1);
    EXPECT_EQ(terminateCalls, closing ? 0 : 1);
    EXPECT_TRUE(OpenSockets().isEmpty());
    QByteArray request = makeBlock(17, {}, 1234);
    EXPECT_EQ(messageOf([&] { transport->ExchangeBlock(request); }), QStringLiteral("EAbort: Operation aborted"));
    processEventsFor(20ms);
    EXPECT_EQ(notice->shown, closing ? 0 : 1);
    LoopbackPeer::closeSocket(requests);
  }
}

// A notification block with a wrong signature or an impossible length ends the
// connection: there is no telling where the next block would start.
TEST_F(NotificationTest, AFramingErrorEndsTheConnection) {
  QByteArray bad = changed(1);
  bad[4] = 3;  // length 3
  send(changed(9) + bad);
  ASSERT_TRUE(processEventsUntil([&] { return !transport->GetConnected(); }));
  processEventsFor(20ms);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(notice->shown, 1);
}

TEST(OpenSocketsReport, NamesEveryOpenSocket) {
  EXPECT_TRUE(OpenSocketsReport().isEmpty());
  LoopbackPeer peer;
  TSocket first = ConnectSocket({}, QStringLiteral("127.0.0.1"), {}, 1000, peer.portBase());
  TSocket second = ConnectSocket({}, QStringLiteral("127.0.0.1"), {}, 1000, peer.portBase());
  EXPECT_EQ(OpenSocketsReport(),
            QStringLiteral("2 sockets still open at cleanup (%1, %2)").arg(first).arg(second));
  CloseSocket(first);
  EXPECT_EQ(first, INVALID_SOCKET);
  CloseSocket(second);
  EXPECT_TRUE(OpenSocketsReport().isEmpty());
  for (auto port : {LoopbackPeer::Requests, LoopbackPeer::Requests}) {
    int s = peer.accept(port);
    LoopbackPeer::closeSocket(s);
  }
}

}  // namespace

namespace {

class ConfigureProxyTransportTest : public testsupport::ClientFixture {};

// The first argument names the server; anything else leaves it to the settings.
TEST_F(ConfigureProxyTransportTest, TakesTheServerFromTheFirstArgumentOrTheSettings) {
  {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Transport"), true));
    registry.WriteString(QStringLiteral("ServerName"), QStringLiteral("practice-server"));
    registry.WriteString(QStringLiteral("ServerAddress"), QStringLiteral("10.0.0.9"));
  }
  struct Case {
    QStringList arguments;
    const char* name;
    const char* address;
  } cases[] = {
      {{"SERVERNAME=Surgery-PC"}, "Surgery-PC", ""},
      {{"servername=host.local", "SERVERADDRESS=1.2.3.4"}, "host.local", ""},
      {{"SERVERADDRESS=192.168.5.20"}, "", "192.168.5.20"},
      {{"/xServerAddress=10.1.1.1"}, "", "10.1.1.1"},
      {{"SERVERNAME="}, "", ""},
      {{"Updated", "SERVERNAME=other"}, "practice-server", "10.0.0.9"},
      {{}, "practice-server", "10.0.0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    Application::SetArguments(c.arguments);
    auto transport = ConfigureProxyTransport(4000);
    EXPECT_EQ(transport->GetServerName(), QString::fromUtf8(c.name));
    EXPECT_EQ(transport->GetServerAddress(), QString::fromUtf8(c.address));
    EXPECT_EQ(transport->GetPortBase(), 4000);
    EXPECT_FALSE(transport->GetConnected());
  }
}

TEST_F(ConfigureProxyTransportTest, WithoutSettingsTheAddressIsTheInstallationDefault) {
  Application::SetArguments({});
  auto transport = ConfigureProxyTransport(2317);
  EXPECT_EQ(transport->GetServerName(), QString());
  EXPECT_EQ(transport->GetServerAddress(), QString::fromLatin1(DefaultServerAddress));
}

}  // namespace
