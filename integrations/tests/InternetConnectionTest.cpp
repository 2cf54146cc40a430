// The connection factory over fake connection classes, the dial-up connection over a
// fake WinInet module, and the connector's statuses.

#include "integrations/IE4Connection.h"
#include "integrations/InternetConnectionFact.h"
#include "integrations/tests/FakeUpdateServer.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A connection that answers what it was made with and records its calls.
class FakeConnection : public IInternetConnection {
public:
  FakeConnection(QString name, TConnectResult result) : name(std::move(name)), result(result) {}
  TConnectResult Connect() override { return result; }
  void Disconnect() override { ++disconnects; }
  QString name;
  TConnectResult result;
  int disconnects = 0;
};

// A class that gives a connection (or not) and notes that it was asked.
TConnectionClass fakeClass(const QString& name, int priority, bool gives, QStringList& asked,
                           TConnectResult result = crConnected) {
  // The lambda takes the name, result and flag by value, so they outlive this call, but holds the
  // caller's list by reference. The list must therefore live as long as a factory that may still
  // call the class.
  return {name,
          [=, &asked](const std::shared_ptr<IFeedbackStatus>&, IWinInetAdapterProvider&)
              -> std::shared_ptr<IInternetConnection> {
            // The name is noted before the class may decline, so the list shows the order in which
            // the factory asked, including the classes that gave nothing.
            asked << name;
            if (!gives) return nullptr;
            return std::make_shared<FakeConnection>(name, result);
          },
          priority};
}

}  // namespace

TEST(InternetConnectionFactory, TriesClassesFromTheHighestPriorityAndFallsBackToTheNullConnection) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, int, bool>> classes;  // name, priority, gives a connection
    QStringList asked;
    const char* chosen;  // nullptr: the null connection
  };
  // The second row traces the walk: priorities 1, 50 and 10 are asked as 50, 10, 1, and the walk
  // stops at the first class that gives a connection. With High giving, Mid and Low are not asked
  // at all.
  const Case cases[] = {
      {"none registered", {}, {}, nullptr},
      {"highest first", {{"Low", 1, true}, {"High", 50, true}, {"Mid", 10, true}}, {"High"}, "High"},
      {"walks down to one that gives", {{"Low", 1, true}, {"High", 50, false}, {"Mid", 10, false}},
       {"High", "Mid", "Low"}, "Low"},
      // Equal priorities keep their registration order; the walk from the last takes
      // the one registered last first.
      {"stable among equals", {{"First", 5, true}, {"Second", 5, true}}, {"Second"}, "Second"},
      {"none gives one", {{"A", 1, false}, {"B", 2, false}}, {"B", "A"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInternetConnectionFactory factory;
    QStringList asked;
    for (const auto& [name, priority, gives] : c.classes)
      factory.RegisterConnectionClass(fakeClass(QString::fromLatin1(name), priority, gives, asked));
    auto connection = factory.CreateConnection(nullptr);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(asked, c.asked);
    if (c.chosen) {
      auto fake = std::dynamic_pointer_cast<FakeConnection>(connection);
      ASSERT_NE(fake, nullptr);
      EXPECT_EQ(fake->name, QString::fromLatin1(c.chosen));
    } else {
      EXPECT_NE(std::dynamic_pointer_cast<TNullConnection>(connection), nullptr);
      // The fallback answers crUnknown rather than a failure, which the connector counts as being
      // online.
      EXPECT_EQ(connection->Connect(), crUnknown);
    }
  }
}

TEST(InternetConnectionFactory, AClassRegisteredTwiceIsListedOnceAndOneWithoutAttemptCreateRaises) {
  TInternetConnectionFactory factory;
  QStringList asked;
  // Both registrations decline, so the walk runs through the whole list. A second entry of the
  // same name would show up as a second "Twice" in what was asked.
  factory.RegisterConnectionClass(fakeClass(QStringLiteral("Twice"), 1, false, asked));
  factory.RegisterConnectionClass(fakeClass(QStringLiteral("Twice"), 1, false, asked));
  factory.CreateConnection(nullptr);
  EXPECT_EQ(asked, QStringList{QStringLiteral("Twice")});

  testsupport::DebugLogCapture debugLog;
  // An empty function is accepted at registration and raises when a connection is asked for.
  // Priority 200 puts this class ahead of "Twice" at 1, so the walk meets it first.
  factory.RegisterConnectionClass({QStringLiteral("TBareConnection"), {}, 200});
  EXPECT_EQ(testsupport::messageOf([&] { factory.CreateConnection(nullptr); }),
            QStringLiteral("EInternetConnectionError: TBareConnection does not have a valid AttemptCreate function"));
  EXPECT_EQ(debugLog.startingWith(QStringLiteral("TBareConnection.")),
            QStringList{QStringLiteral("TBareConnection.AttemptCreate")});
}

TEST(InternetConnectionFactory, TheProcessFactoryHasNoWinInetHereSoTheConnectorGoesAhead) {
  auto first = GetInternetConnectionFactory();
  EXPECT_EQ(first, GetInternetConnectionFactory());
  auto feedback = std::make_shared<RecordingFeedback>();
  // Without a factory argument the connector uses the process-wide one. That one falls back to the
  // null connection here, whose crUnknown gives both the true answer and the "Unknown connection
  // state" text.
  TInternetConnector connector(feedback);
  EXPECT_TRUE(connector.Connect());
  connector.Disconnect();
  EXPECT_EQ(feedback->Texts(QStringLiteral("status")),
            (QStringList{"Connecting to the Internet", "Unknown connection state", "Disconnecting from the Internet",
                         "Disconnected"}));
}

TEST(InternetConnector, AnswersByTheResultAndReportsOnlyWithASink) {
  const struct {
    TConnectResult result;
    bool online;
    const char* text;
  } cases[] = {{crFailed, false, "Connection failed"},
               {crCancelled, false, "Connection cancelled"},
               {crUnknown, true, "Unknown connection state"},
               {crConnected, true, "Connected"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto factory = std::make_shared<TInternetConnectionFactory>();
    QStringList asked;
    factory->RegisterConnectionClass(fakeClass(QStringLiteral("Fake"), 1, true, asked, c.result));
    auto feedback = std::make_shared<RecordingFeedback>();
    TInternetConnector connector(feedback, factory);
    EXPECT_EQ(connector.Connect(), c.online);
    EXPECT_EQ(feedback->Texts(QStringLiteral("status")),
              (QStringList{"Connecting to the Internet", QString::fromLatin1(c.text)}));
    // The second connector shares the factory but has no feedback sink. Connect and Disconnect
    // must work without one and give the same answer, also when the result was a failure or a
    // cancellation.
    TInternetConnector silent(nullptr, factory);
    EXPECT_EQ(silent.Connect(), c.online);
    silent.Disconnect();
  }
}

// ---------------------------------------------------------------------------------
// The dial-up connection over a fake WinInet module.

namespace {

// The state is static because the entry points are handed out as plain function addresses, which
// carry no object with them. It outlives a test case, so a case sets what it depends on before it
// connects.
struct FakeWinInet {
  static inline uint32_t flags = 0;
  static inline bool online = false;
  static inline bool dialSucceeds = false;
  static inline int dials = 0, hangups = 0, attempts = 0;

  static uint32_t AttemptConnect(uint32_t) { return ++attempts, 0; }
  static int GetConnectedState(uint32_t* f, uint32_t) {
    *f = flags;
    return online ? 1 : 0;
  }
  static int Autodial(uint32_t force, void*) {
    EXPECT_EQ(force, 1u);
    ++dials;
    // A dial that succeeds also turns the reported state to online, so code that asks for the
    // state again after dialling sees the line it opened.
    if (dialSucceeds) online = true;
    return dialSucceeds ? 1 : 0;
  }
  static int Hangup(uint32_t) { return ++hangups, 1; }
};

class FakeModule : public IModuleHandle {
public:
  // The argument is the one entry point to withhold. The default empty text matches none of the
  // four names, so the module is then complete.
  explicit FakeModule(QString missing = {}) : m_missing(std::move(missing)) {}
  void* GetProcAddress(const char* name) override {
    if (m_missing == QLatin1String(name)) return nullptr;
    const QString n = QString::fromLatin1(name);
    // The address loses its type on the way through the void pointer. The signatures of the fakes
    // must therefore match what the connection casts them back to, as the compiler cannot check
    // it.
    if (n == "InternetAttemptConnect") return reinterpret_cast<void*>(&FakeWinInet::AttemptConnect);
    if (n == "InternetGetConnectedState") return reinterpret_cast<void*>(&FakeWinInet::GetConnectedState);
    if (n == "InternetAutodial") return reinterpret_cast<void*>(&FakeWinInet::Autodial);
    if (n == "InternetAutodialHangup") return reinterpret_cast<void*>(&FakeWinInet::Hangup);
    return nullptr;
  }

private:
  QString m_missing;
};

class FakeProvider : public IWinInetAdapterProvider, public IWinInetAdapter {
public:
  explicit FakeProvider(std::shared_ptr<IModuleHandle> module) : m_module(std::move(module)) {}
  std::shared_ptr<IWinInetAdapter> GetAdapter() override {
    // This is the aliasing constructor with an empty owner: the pointer is not null, yet it owns
    // nothing and will not delete the provider. The provider must outlive the connection made from
    // it, as the local variables in the tests do.
    return std::shared_ptr<IWinInetAdapter>(std::shared_ptr<IWinInetAdapter>{}, this);
  }
  std::shared_ptr<IModuleHandle> GetModule() override { return m_module; }

private:
  std::shared_ptr<IModuleHandle> m_module;
};

}  // namespace

TEST(IE4InternetConnection, LooksDialsOnlyOffADialUpLineAndHangsUpOnlyWhatItDialled) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool online, dialSucceeds;
    TConnectResult result;
    int dials, hangups;
    QStringList debug;
  };
  // Flag 1 is a modem line and flag 2 a network. An offline network is not dialled even though
  // dialling would succeed, whereas flags with neither bit, such as $40, still lead to one dial. A
  // refused dial counts as a dial but leaves nothing to hang up.
  const Case cases[] = {
      {"network online", 2, true, false, crConnected, 0, 0,
       {"Internet connection is direct using local area network",
        "InternetGetConnectedState reports internet already connected"}},
      {"dial-up offline", 1, false, true, crConnected, 1, 1, {"Internet connection uses modem"}},
      {"dial-up offline, dialling refused", 1, false, false, crFailed, 1, 0, {"Internet connection uses modem"}},
      {"network offline", 2, false, true, crFailed, 0, 0, {"Internet connection is direct using local area network"}},
      {"unknown flags", 0x40, false, false, crFailed, 1, 0, {"Unknown internet connection (flags=$00000040)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinInet::flags = c.flags;
    FakeWinInet::online = c.online;
    FakeWinInet::dialSucceeds = c.dialSucceeds;
    FakeWinInet::dials = FakeWinInet::hangups = 0;
    FakeProvider provider(std::make_shared<FakeModule>());
    auto feedback = std::make_shared<RecordingFeedback>();
    auto connection = TIE4InternetConnection::AttemptCreate(feedback, provider);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Connect(), c.result);
    // Disconnect is called after failed connections too. The hang-up count then tells whether the
    // connection remembers that it opened the line itself: 1 after its own dial, 0 where the
    // network was already online.
    connection->Disconnect();
    EXPECT_EQ(FakeWinInet::dials, c.dials);
    EXPECT_EQ(FakeWinInet::hangups, c.hangups);
    EXPECT_EQ(feedback->Lines(16), c.debug);
  }
}

TEST(IE4InternetConnection, AModuleWithoutOneEntryPointOrNoModuleGivesNoConnection) {
  // One entry point is withheld in turn while the other three are present, so a check that misses
  // a single name fails on the round for that name.
  for (const char* missing :
       {"InternetAttemptConnect", "InternetGetConnectedState", "InternetAutodial", "InternetAutodialHangup"}) {
    SCOPED_TRACE(missing);
    FakeProvider provider(std::make_shared<FakeModule>(QString::fromLatin1(missing)));
    EXPECT_EQ(TIE4InternetConnection::AttemptCreate(nullptr, provider), nullptr);
  }
  FakeProvider none(nullptr);
  EXPECT_EQ(TIE4InternetConnection::AttemptCreate(nullptr, none), nullptr);

  // Registered with a factory, the class with priority 100 gives the connection.
  TInternetConnectionFactory factory;
  RegisterIE4InternetConnection(factory);
  // A second registration of the class must go through without raising. No connection can be made
  // from it here, so the factory still ends at the null connection.
  RegisterIE4InternetConnection(factory);
  EXPECT_EQ(TIE4InternetConnection::Class().priority, 100);
  EXPECT_NE(std::dynamic_pointer_cast<TNullConnection>(factory.CreateConnection(nullptr)), nullptr);
}
