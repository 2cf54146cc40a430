// The mediator of the client program against the network data server stand-in
// (arvale-server) on 127.0.0.1, the address given on the command line.

#include "mediator/tests/MediatorTestSupport.h"

#include "model/claims/EdiHelper.h"
#include "dataserver/ClientUpdate.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/testsupport/TransportTestSupport.h"
#include "wire/WireProtocol.h"
#include "model/DentalPatient.h"
#include "model/JsonUtils.h"
#include "platform/JsonInterop.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

// Records what the fee-file housekeeping is handed.
class RecordingFeeFilesServices : public IFeeFilesServices {
public:
  // Gains one entry per call, in call order, so a test can check how often the start handed lists
  // over as well as what they held; an empty vector means the housekeeping was never called.
  std::vector<TJsonValue> updates;
  void FeeUpdate(const TJsonValue& files) override { updates.push_back(files); }
};

// A transport in front of the real one that answers the "FeeFiles" channel itself
// with the block the test gives, and passes everything else on.
class FeeFilesAnsweringTransport : public IProxyTransport {
public:
  // The reply is a complete encoded block, as Wire::EncodeJsonReply or Wire::EncodeErrorReply
  // makes it, and it answers each matching request in the same way.
  FeeFilesAnsweringTransport(std::shared_ptr<IProxyTransport> inner, QByteArray reply)
      : m_inner(std::move(inner)), m_reply(std::move(reply)) {}
  // Connection state, addresses and event handlers stay with the inner transport. A handler set
  // through this object therefore lands on the real connection, and the server's notices still
  // reach the proxy.
  bool GetConnected() override { return m_inner->GetConnected(); }
  void SetConnected(bool connected) override { m_inner->SetConnected(connected); }
  QString GetHostName() override { return m_inner->GetHostName(); }
  QString GetPeerAddress() override { return m_inner->GetPeerAddress(); }
  TNotificationEvent GetOnNotification() const override { return m_inner->GetOnNotification(); }
  void SetOnNotification(TNotificationEvent handler) override { m_inner->SetOnNotification(std::move(handler)); }
  TNotificationsLostEvent GetOnNotificationsLost() const override { return m_inner->GetOnNotificationsLost(); }
  void SetOnNotificationsLost(TNotificationsLostEvent handler) override {
    m_inner->SetOnNotificationsLost(std::move(handler));
  }
  // The block code is checked before decoding because std::get throws when the decoded request is
  // of another type. The name is looked for with its quotes, as it stands in {"channel":
  // "FeeFiles", ...}. A matching request never reaches the server; any other block goes on
  // untouched.
  std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray& block) override {
    if (Wire::BlockCode(block) == Wire::rcJsonChannel) {
      const auto request = std::get<Wire::TJsonChannelRequest>(Wire::DecodeRequest(block));
      if (request.Text.contains(QStringLiteral("\"FeeFiles\""))) return std::make_shared<TRequestResult>(m_reply);
    }
    return m_inner->ExchangeBlock(block);
  }

private:
  std::shared_ptr<IProxyTransport> m_inner;
  QByteArray m_reply;
};

// The client's mediator whose connection answers the fee-file request as the test says.
class AnsweringMediator : public TMediator {
public:
  // Must be public, since TMediator::Create makes the object with new T(testing, kind, args...).
  // Create calls Initialize only after this constructor has finished, so m_reply is already set
  // and the virtual call reaches the ConnectToServer below.
  AnsweringMediator(bool testing, TProgramKind kind, QByteArray reply) : TMediator(testing, kind), m_reply(std::move(reply)) {}

protected:
  // The proxy is installed in DataServer() with the mediator's handlers before it gets its
  // transport, so nothing that comes in through the transport can find them unset. Only the
  // transport differs from a plain client: the real one is wrapped.
  void ConnectToServer() override {
    auto proxy = TTarvisProxyServer::Create();
    InstallServer(proxy);
    proxy->SetTransport(std::make_shared<FeeFilesAnsweringTransport>(ConfigureProxyTransport(), m_reply));
  }

private:
  QByteArray m_reply;
};

// Puts a recorder in the place of the fee-file housekeeping and leaves starting the server to each
// test, so that a test can first lay out the files the server is to offer.
class ClientMediatorTest : public MediatorFixture {
protected:
  void SetUp() override {
    MediatorFixture::SetUp();
    QDir().mkpath(serverHome());
    // The creator reads feeFiles when it is called, so it hands out the very recorder the test
    // looks at. The creator it replaces is kept for TearDown, which restores it even when a test
    // has registered another in between.
    m_previousFeeFiles = MediatorServices::SetFeeFilesServicesCreator([this] { return feeFiles; });
    Application::SetArguments({QStringLiteral("SERVERADDRESS=127.0.0.1")});
  }
  // The mediator goes first, while the server at the other end of its connection is still held,
  // and the base fixture is taken down last, in the reverse order of SetUp.
  void TearDown() override {
    ReleaseMediator();
    server.reset();
    MediatorServices::SetFeeFilesServicesCreator(m_previousFeeFiles);
    MediatorFixture::TearDown();
  }

  QString serverHome() const { return path(QStringLiteral("NetworkServer")); }

  // arvale-server over its own base folder, and this client's settings aimed at it.
  void startServer() {
    // Call this before TMediator::Create: the client connects while it is being made and needs the
    // port setting by then. The process object comes first because the port base written below is
    // read from it.
    server = std::make_unique<ServerProcess>(serverHome());
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Transport"), true));
    registry.WriteInteger(QStringLiteral("PortBase"), server->portBase());
  }

  // The parent folders are made first because QFile::open does not create them. The file is opened
  // without the Text flag, so line ends are written as given, and it is closed when the function
  // returns, before the test starts the server.
  void writeServerFile(const QString& relative, const QByteArray& bytes) {
    const QString file = serverHome() + u'/' + relative;
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }

  std::shared_ptr<RecordingFeeFilesServices> feeFiles = std::make_shared<RecordingFeeFilesServices>();
  std::unique_ptr<ServerProcess> server;

private:
  MediatorServices::TFeeFilesServicesCreator m_previousFeeFiles;
};

TEST_F(ClientMediatorTest, StartAsksTheServerForItsFeeFileNamesAndHandsOverTheLists) {
  writeServerFile(QStringLiteral("FeeFiles/FeeScales/Scale 2024.nhf"), "scale");
  writeServerFile(QStringLiteral("FeeFiles/FeeInformation/info.json"), "{}");
  startServer();
  // Capturing must begin before Create, because the request is logged during the start.
  DebugLogCapture log;
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  ASSERT_TRUE(std::dynamic_pointer_cast<TTarvisProxyServer>(DataServer()));
  // The server runs over a new folder, so its staff list has no dentists.
  EXPECT_EQ(mediator->GetStaff()->DentistCount(), 0);

  EXPECT_EQ(log.startingWith(QStringLiteral("Sending request for current fee file names")).size(), 1);
  const QStringList requests = log.startingWith(QStringLiteral("Json channel request: "));
  ASSERT_EQ(requests.size(), 1);
  const QString text = requests[0].mid(QStringLiteral("Json channel request: ").size());
  EXPECT_EQ(pythonJson(text.toStdString()),
            R"({"channel": "FeeFiles", "data": {"request": "GetFileNames", "params": null}})");

  // The answer's parameters, which hold the lists, not the whole answer.
  ASSERT_EQ(feeFiles->updates.size(), 1u);
  EXPECT_EQ(feeFiles->updates[0].dump(), R"({"FeeScales":["Scale 2024.nhf"],"FeeInformation":["info.json"]})");
}

// The client program's server has no data file to put a test file in place of: the
// switch is refused and the connection stays.
TEST_F(ClientMediatorTest, UseTestFileIsRefusedAndTheConnectionStays) {
  startServer();
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  // Holding the pointer keeps the server object alive, so the comparison at the end cannot be
  // fooled by a new server made at the same address.
  const std::shared_ptr<IDataServer> connected = DataServer();
  EXPECT_EQ(testsupport::messageOf([&] { mediator->UseTestFile(path(QStringLiteral("Test.str"))); }),
            QStringLiteral("EInvalidCast: Interface not supported"));
  EXPECT_EQ(DataServer(), connected);
}

TEST_F(ClientMediatorTest, FeeFilesTheCalculatorLacksArriveByteForByteAtStart) {
  // Removes the fixture's recorder so that real files are written. This and the calculator's
  // registration below must both be in place before Create.
  MediatorServices::SetFeeFilesServicesCreator({});  // the program's own
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(JsonInterop::LocalServerKey), true));
  registry.WriteString(QString(), QStringLiteral(ARVALE_FAKE_CALCULATOR));
  // The byte A3 alone is a pound sign in Latin-1 but is not valid UTF-8, so a detour through UTF-8
  // text would change it. The digits of "10" are written as \x31\x30 because plain digits after
  // \xA3 would be read as part of the same hex escape.
  const QByteArray pounds("01/04/2024\r\n\r\n\r\nDiagnosis,0101,Examination \xA3\x31\x30,0101,23.80,19.04\r\n");
  const QByteArray information("{\"a\":1}\n");
  writeServerFile(QStringLiteral("FeeFiles/FeeScales/Scale 2024.csv"), pounds);
  writeServerFile(QStringLiteral("FeeFiles/FeeInformation/info.json"), information);
  startServer();

  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  // A file that cannot be opened gives "<missing>", which tells it apart from an empty one in the
  // failure message.
  const auto bytes = [](const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
  };
  EXPECT_EQ(bytes(CommonAppDataFolder() + QStringLiteral("/FeeScales/Scale 2024.csv")), pounds);
  // On the server FeeInformation lies beside FeeScales; on the client it lies inside it.
  EXPECT_EQ(bytes(CommonAppDataFolder() + QStringLiteral("/FeeScales/FeeInformation/info.json")), information);
}

TEST_F(ClientMediatorTest, AnotherClientsStaffSaveReloadsTheStaffAndTellsTheWindows) {
  startServer();
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  // Made after the start, so it records only what the other client's save brings about.
  RecordingWindow window;

  auto other = TTarvisProxyServer::Create();
  other->SetTransport(ConfigureProxyTransport());
  auto staff = std::make_shared<TStaff>();
  staff->NewDentist()->Name = QStringLiteral("Elsewhere");
  other->SaveDirect(staff, true);

  // The notice comes in through the event loop, so the test has to process events until the window
  // has been told.
  EXPECT_TRUE(processEventsUntil([&] { return !window.kinds.empty(); }));
  EXPECT_EQ(window.kinds, (std::vector<uint8_t>{0}));
  // The list is fetched from the mediator again, since the reload is what is being tested.
  ASSERT_EQ(mediator->GetStaff()->DentistCount(), 1);
  EXPECT_EQ(mediator->GetStaff()->GetDentist(0)->Name, "Elsewhere");
}

TEST_F(ClientMediatorTest, AnotherClientsPatientSaveReachesTheObjectHook) {
  startServer();
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  std::vector<std::pair<int32_t, uint8_t>> told;
  const auto previous = SetObjectChangedHook([&](IDataServer* sender, int32_t id, uint8_t kind) {
    // The sender is this client's own proxy, although the save went through the other one.
    EXPECT_EQ(sender, DataServer().get());
    told.emplace_back(id, kind);
  });

  auto other = TTarvisProxyServer::Create();
  other->SetTransport(ConfigureProxyTransport());
  auto patient = std::make_shared<TDentalPatient>();
  other->Save(patient, true);
  // Notices of the records the start stored may come first.
  const std::pair<int32_t, uint8_t> added{patient->GetID(), ckAdded};
  EXPECT_TRUE(processEventsUntil([&] { return std::find(told.begin(), told.end(), added) != told.end(); }));
  // The hook refers to the local vector, so it must be replaced before the test returns.
  SetObjectChangedHook(previous);
  other->SetTransport(nullptr);
}

TEST_F(ClientMediatorTest, AnotherClientsEdiPreferencesSaveReachesTheHeldPreferences) {
  startServer();
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  // This first request also puts the record in the store, without which the other client's Load by
  // the fixed ID would find nothing to change.
  EXPECT_EQ(TCountersHelper::CachedEdiPreferences()->GetSiteNumber(), "");  // made and stored

  auto other = TTarvisProxyServer::Create();
  other->SetTransport(ConfigureProxyTransport());
  auto prefs = std::dynamic_pointer_cast<IEdiPreferences>(other->Load(TEdiPreferences::FixedID));
  ASSERT_TRUE(prefs);
  prefs->SetSiteNumber(QStringLiteral("S123"));
  other->SaveDirect(prefs, true);
  // Asks for the preferences anew on each try, so it holds whether the held object is refreshed or
  // replaced.
  EXPECT_TRUE(processEventsUntil([] { return TCountersHelper::CachedEdiPreferences()->GetSiteNumber() == "S123"; }));
}

TEST_F(ClientMediatorTest, LostNotificationsReloadTheFollowedRecords) {
  startServer();
  auto mediator = TMediator::Create(true, TProgramKind::pkClient);
  const auto prefs = mediator->GetPracticePreferences();
  RecordingWindow window;
  auto transport = std::dynamic_pointer_cast<TTarvisProxyServer>(DataServer())->GetTransport();
  // Calls the handler directly while the connection stays up. The reload happens within the call,
  // so no events need processing before the checks.
  transport->GetOnNotificationsLost()(transport.get());
  // Comparing the whole vector fixes the order of the two notices and rules out repeats.
  EXPECT_EQ(window.kinds, (std::vector<uint8_t>{4, 0}));
  EXPECT_NE(mediator->GetPracticePreferences(), prefs);  // read again
}

TEST_F(ClientMediatorTest, ASelfUpdateStartedByTheConnectionEndsTheStartSilently) {
  startServer();
  UpdateStarted = true;  // as the log-on leaves it when it has started the update program
  const QString raised = messageOf([] { TMediator::Create(true, TProgramKind::pkClient); });
  // The flag is global, so it is cleared before the checks and cannot end the start of a later
  // test.
  UpdateStarted = false;
  EXPECT_EQ(raised, "EAbort: Operation aborted");
  EXPECT_FALSE(Mediator());
  EXPECT_FALSE(DataServer());
  EXPECT_TRUE(ui->messages.empty());
  // The start ended before any fee-file lists were handed over.
  EXPECT_TRUE(feeFiles->updates.empty());
}

// An answer whose parameters lack the lists, or hold them as something else, is the
// fee files' to refuse: the update is logged and stopped, nothing is written, no box
// is shown, and the start goes on.
TEST_F(ClientMediatorTest, AFeeFileNamesAnswerWithoutItsListsIsLoggedAndTheStartGoesOn) {
  MediatorServices::SetFeeFilesServicesCreator({});  // the program's own
  startServer();
  // The scales list is checked before the information list, and the first bad one ends the update.
  // With both null only "FeeScales" is named; with a good ["a.csv"] and no second list it is
  // "FeeInformation". One wrong element, the 7 in ["a.csv", 7], refuses its whole list.
  const struct {
    const char* what;
    const char* params;
    const char* error;
  } cases[] = {
      {"no lists", "{}", R"(The available fee files' "FeeScales" is not a list of file names)"},
      {"one list missing", R"({"FeeScales": ["a.csv"]})",
       R"(The available fee files' "FeeInformation" is not a list of file names)"},
      {"a text for a list", R"({"FeeScales": "a.csv", "FeeInformation": []})",
       R"(The available fee files' "FeeScales" is not a list of file names)"},
      {"an object for a list", R"({"FeeScales": [], "FeeInformation": {"a": "b.json"}})",
       R"(The available fee files' "FeeInformation" is not a list of file names)"},
      {"null lists", R"({"FeeScales": null, "FeeInformation": null})",
       R"(The available fee files' "FeeScales" is not a list of file names)"},
      {"a number for a name", R"({"FeeScales": ["a.csv", 7], "FeeInformation": []})",
       R"(The available fee files' "FeeScales" is not a list of file names)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui->messages.clear();
    DebugLogCapture log;
    const QByteArray reply = Wire::EncodeJsonReply(
        QStringLiteral(R"({"response": "GetFileNames", "params": %1})").arg(QString::fromUtf8(c.params)));
    // Declared outside the macro, whose statement has a block of its own, so that the pointer
    // outlives it.
    std::shared_ptr<TMediator> mediator;
    EXPECT_NO_THROW(mediator = TMediator::Create<AnsweringMediator>(true, TProgramKind::pkClient, reply));
    ASSERT_TRUE(mediator);
    EXPECT_EQ(Mediator(), mediator);
    EXPECT_TRUE(DataServer());
    EXPECT_TRUE(ui->messages.empty()) << ui->messageTexts().join(u'\n').toStdString();
    QStringList errors;
    for (const auto& [kind, text] : log.messages())
      if (kind == csmError) errors << text;
    // Exactly one error is expected, so a second one logged for the same answer would fail the
    // case.
    EXPECT_EQ(errors, QStringList{QString::fromUtf8(c.error)});
    EXPECT_FALSE(QFileInfo::exists(CommonAppDataFolder() + QStringLiteral("/FeeScales")));
    // The test's own reference must go before ReleaseMediator, or the old mediator would live on
    // into the next case.
    mediator.reset();
    ReleaseMediator();
  }
}

TEST_F(ClientMediatorTest, AFailedFeeFileRequestShowsItsErrorAndFailsTheStart) {
  startServer();
  const auto json = [](const char* text) { return Wire::EncodeJsonReply(QString::fromUtf8(text)); };
  // Here the request itself fails, unlike an answer with bad lists. The second case shows how the
  // text is built: the message, then the exception name in brackets on the next line. The third
  // has its lists beside "response" instead of under "params". An empty expected text means that
  // only the box is checked, not its wording.
  const std::vector<std::pair<QByteArray, QString>> cases{
      {Wire::EncodeErrorReply(QStringLiteral("No fee files on this server"), QStringLiteral("EArvaleError")),
       QStringLiteral("No fee files on this server")},
      {json(R"({"response": "error", "params": {"message": "Fee folder unreadable", "exception": "EInOutError"}})"),
       QStringLiteral("Fee folder unreadable\r\n[EInOutError]")},
      {json(R"({"response": "GetFileNames", "FeeScales": [], "FeeInformation": []})"),
       QStringLiteral("Response parameters missing in JSON result")},
      {json("not JSON"), QString()},
  };
  for (const auto& [reply, message] : cases) {
    SCOPED_TRACE(message.toStdString());
    ui->messages.clear();
    EXPECT_ANY_THROW(TMediator::Create<AnsweringMediator>(true, TProgramKind::pkClient, reply));
    // A failed Create leaves neither mediator nor server behind, so the next case can start
    // without a release.
    EXPECT_FALSE(Mediator());
    EXPECT_FALSE(DataServer());
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(ui->messages[0].buttons, MessageButtons(MessageButton::Ok));
    if (!message.isEmpty()) {
      // Only the beginning is compared, so the box may add more after the message.
      EXPECT_TRUE(ui->messages[0].text.startsWith(message)) << ui->messages[0].text.toStdString();
    }
  }
  EXPECT_TRUE(feeFiles->updates.empty());
}

}  // namespace
