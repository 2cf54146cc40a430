// arvale-server's eDental channel with the fake adapter program, served in this
// process: the one adapter starts with the served practice's data; the claim and
// schedule answers are applied to the served data (their saves told to the client as
// change notifications, never as eDental notifications), and the answers the client
// program handles come back to the client that asked, and to no other desk.

#include "tools/server/WireServer.h"
#include "tools/server/WireSocket.h"
#include "tools/server/tests/ClaimableCourse.h"

#include "dataserver/TarvisWire.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/PracticePrefs.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "wire/WireProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace Wire;

using claimablecourse::CourseDate;

class EDentalAnswersTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Server"))));
    m_server = testsupport::OpenPracticeDataFile();
    record = path(QStringLiteral("edental"));
    // The adapter program finds its folder where the server does.
    qputenv("ARVALE_FAKE_EDENTAL_FOLDER", QFile::encodeName(record));
    // The server's settings register the NHS fee calculator, as a practice's do.
    FakeCalculatorSetup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
    FakeCalculatorSetup::WriteSampleFeeScales(CommonAppDataFolder());
  }
  void TearDown() override {
    if (m_wire) {
      m_wire->Stop();
      m_run.get();
      m_wire.reset();
    }
    qunsetenv("ARVALE_FAKE_EDENTAL_FOLDER");
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  void serve() {
    TWireServerOptions options;
    options.PortBase = 0;
    options.EDentalProgram = QStringLiteral(ARVALE_FAKE_EDENTAL);
    options.Log = [this](const QString& text) {
      std::lock_guard guard(m_logLock);
      m_log << text;
    };
    m_wire = std::make_unique<TWireServer>(m_server, options);
    m_run = std::async(std::launch::async, [this] { m_wire->Run(); });
    requests = std::make_unique<TWireSocket>(m_wire->PortBase() + RequestPortOffset);
    notifications = std::make_unique<TWireSocket>(m_wire->PortBase() + NotificationPortOffset);
  }
  uint16_t portBase() const { return m_wire->PortBase(); }
  QString serverLog() {
    std::lock_guard guard(m_logLock);
    return m_log.join(u'\n');
  }

  int32_t storeCourse(TEdiStatus status, int32_t ediRef) { return claimablecourse::Store(*m_server, status, ediRef); }

  // The fake's answer to its next request of the name (tools/fakeedental/FORMAT.md).
  void control(const QString& request, const char* json) {
    ASSERT_TRUE(QDir().mkpath(record + QStringLiteral("/control")));
    QFile file(record + QStringLiteral("/control/") + request + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
  }

  // One "eDental" channel request; "" when the server answered it without an error.
  QString ask(const TJsonValue& data) {
    send(data);
    return replyError(requests->ReadBlock(60000));
  }
  void send(const TJsonValue& data) {
    requests->Send(EncodeRequest(TJsonChannelRequest{JsonChannelRequestText(QStringLiteral("eDental"), data)}));
  }
  static QString replyError(const QByteArray& reply) {
    try {
      CheckReply(reply);
      return {};
    } catch (const EServerError& e) {
      return e.message();
    }
  }
  std::shared_ptr<IDataObject> load(int32_t id) {
    return DecodeObjectReply(requests->Exchange(EncodeRequest(TLoadRequest{id}), 60000));
  }
  std::shared_ptr<ITreatmentCourse> course(int32_t containerID) {
    return std::dynamic_pointer_cast<ICourses>(load(containerID))->GetCourse(0);
  }

  // Reads notifications until `done` holds after one; the eDental ones are kept.
  // false when none comes for a minute (a hang, not a slow machine).
  bool readUntil(const std::function<bool()>& done) {
    for (;;) {
      QByteArray block;
      try {
        block = notifications->ReadBlock(60000);
      } catch (const EOSError&) {
        return false;
      }
      const TNotification notification = DecodeNotification(block);
      if (const auto* channel = std::get_if<TJsonChannelNotification>(&notification))
        eDental.push_back(ReadJsonChannelText(channel->Text).Data);
      if (const auto* changed = std::get_if<TObjectChangedNotification>(&notification))
        changedIDs.push_back(changed->ID);
      if (done()) return true;
    }
  }

  QString record;
  std::unique_ptr<TWireSocket> requests;
  std::unique_ptr<TWireSocket> notifications;
  std::vector<TJsonValue> eDental;
  std::vector<int32_t> changedIDs;

private:
  std::shared_ptr<TTarvisLocalServer> m_server;
  std::unique_ptr<TWireServer> m_wire;
  std::future<void> m_run;
  std::mutex m_logLock;
  QStringList m_log;

protected:
  TTarvisLocalServer& server() { return *m_server; }
};

using claimablecourse::ClaimRequest;

TEST_F(EDentalAnswersTest, ClaimAndScheduleAnswersAreAppliedToTheServedDataAndToldAsChanges) {
  auto practice = std::make_shared<TPracticePreferences>();
  practice->SetPracticeName(QStringLiteral("Quayside Dental"));
  server().SaveDirect(practice, false);
  auto ediPrefs = std::make_shared<TEdiPreferences>();
  ediPrefs->SetSiteNumber(QStringLiteral("0042"));
  server().SaveDirect(ediPrefs, false);
  const int32_t accepted = storeCourse(esWaitingInOutbox, 501);
  const int32_t rejected = storeCourse(esWaitingInOutbox, 502);
  const int32_t inException = storeCourse(esSent, 503);
  const auto request = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, CourseDate + 30);
  server().SaveDirect(request, false);
  serve();

  // The accepted claim: sent, then acknowledged, each save told as a change.
  ASSERT_EQ(ask(ClaimRequest(501)), QString());
  ASSERT_TRUE(readUntil([&] { return course(accepted)->GetEdiStatus() == esAcknowledged; })) << serverLog().toStdString();
  EXPECT_NE(std::find(changedIDs.begin(), changedIDs.end(), accepted), changedIDs.end());
  // The adapter was started once, with the served practice's data.
  QFile initialize(record + QStringLiteral("/000001-initialize.json"));
  ASSERT_TRUE(initialize.open(QIODevice::ReadOnly));
  const TJsonValue document = TJsonValue::parse(initialize.readAll().toStdString());
  EXPECT_EQ(document["siteId"], "42");
  EXPECT_EQ(document["practiceName"], "Quayside Dental");

  // The rejected claim: its error in the course, to be corrected.
  control(QStringLiteral("batchClaims"),
          R"({"once": true, "merge": {"claim": {"valid": false, "errors": [{"code": "E000123", "description": "Not allowed"}]}}})");
  ASSERT_EQ(ask(ClaimRequest(502)), QString());
  ASSERT_TRUE(readUntil([&] { return course(rejected)->GetEdiStatus() == esRejectedByBoard; })) << serverLog().toStdString();
  EXPECT_TRUE(course(rejected)->GetEdiErrorString().contains(QStringLiteral("E000123. Not allowed")));
  EXPECT_FALSE(course(rejected)->GetErrorsCorrected());

  // The schedule request's answer pays the accepted course: reconciled, the record
  // received with its report in the served practice's EDI folder.
  control(QStringLiteral("schedule"), R"({"once": true, "merge": {"schedule": {"details": [{"listNumber": "123456",
      "scheduleNumber": 1, "items": [{"courseReference": 501, "chiNumber": "", "amount": 100, "patient": 20,
      "remission": 0}]}]}}})");
  ASSERT_EQ(ask({{"request", "schedule"},
                 {"params", {{"status", "live"}, {"transactionId", request->GetTransactionId().toStdString()},
                             {"sttl", 600}}}}),
            QString());
  // The report's name is the schedule's last save.
  const auto received = [&] { return std::dynamic_pointer_cast<IScheduleInfo>(load(request->GetID())); };
  ASSERT_TRUE(readUntil([&] { return !received()->GetReportFileName().isEmpty(); })) << serverLog().toStdString();
  EXPECT_EQ(course(accepted)->GetEdiStatus(), esComplete);
  EXPECT_TRUE(course(accepted)->GetReconciled());
  EXPECT_EQ(received()->GetNumberOfItems(), 1);
  const QString report = received()->GetReportFileName();
  EXPECT_TRUE(QFile::exists(report)) << report.toStdString();
  EXPECT_TRUE(report.startsWith(path(QStringLiteral("EDI/Reports/")))) << report.toStdString();

  // An exception on a sent claim's transaction is the server's too; the "log" after it
  // comes back to this client, and only it.
  const QString transaction = course(inException)->GetTransactionIdText();
  const QByteArray answers =
      Format(u"{\"answers\": [{\"response\": \"Acknowledge\", \"params\": {\"transactionId\": \"%s\", \"code\": 5, "
             u"\"description\": \"Invalid claim\", \"details\": \"No dentist\"}}, "
             u"{\"response\": \"log\", \"params\": \"after\"}]}",
             {transaction})
          .toUtf8();
  control(QStringLiteral("foo"), answers.constData());
  ASSERT_EQ(ask({{"request", "foo"}}), QString());
  ASSERT_TRUE(readUntil([&] { return !eDental.empty() && course(inException)->GetEdiStatus() == esDeliveryFailed; }))
      << serverLog().toStdString();
  EXPECT_TRUE(course(inException)->GetEdiErrorString().contains(QStringLiteral("Claimed but in exception: Invalid claim")));
  // No claim or schedule answer came as an eDental notification.
  ASSERT_EQ(eDental.size(), 1u) << TJsonValue(eDental).dump();
  EXPECT_EQ(eDental[0], TJsonValue::parse(R"({"response": "log", "params": "after"})"));
}

TEST_F(EDentalAnswersTest, TheSearchsAnswerAndAcknowledgeComeBackToTheClientThatSearched) {
  serve();
  const QString transaction = TeDentalUtils::NewTransactionId();
  const TJsonValue search = {
      {"request", "patientSearch"},
      {"params", {{"searchReference", "0000000010"}, {"header", {{"transactionId", transaction.toStdString()}}}}}};
  ASSERT_EQ(ask(search), QString());
  ASSERT_TRUE(readUntil([&] { return !eDental.empty(); })) << serverLog().toStdString();
  EXPECT_EQ(eDental[0]["response"], "patientSearch");
  EXPECT_EQ(eDental[0]["params"]["requestReference"], "0000000010");

  // A search answered by an acknowledgement (an error): no claim or schedule has its
  // transaction, and it goes to the client that searched.
  const QByteArray answers =
      Format(u"{\"once\": true, \"answers\": [{\"response\": \"Acknowledge\", \"params\": {\"transactionId\": "
             u"\"%s\", \"code\": 5, \"description\": \"No match\", \"details\": \"\"}}]}",
             {transaction.toLower()})
          .toUtf8();
  control(QStringLiteral("patientSearch"), answers.constData());
  ASSERT_EQ(ask(search), QString());
  ASSERT_TRUE(readUntil([&] { return eDental.size() == 2; })) << serverLog().toStdString();
  EXPECT_EQ(eDental[1]["response"], "Acknowledge");
  EXPECT_EQ(eDental[1]["params"]["description"], "No match");
}

// The desks tell their answers apart by process: the second desk is this test again,
// in a child process, given the server's port base and a file for what it was told.
constexpr char SecondDeskPort[] = "ARVALE_EDENTAL_SECOND_DESK_PORT";
constexpr char SecondDeskResult[] = "ARVALE_EDENTAL_SECOND_DESK_RESULT";

TEST_F(EDentalAnswersTest, EachAnswerADeskHandlesGoesOnlyToTheDeskItIsFor) {
  const TJsonValue foo = {{"request", "foo"}};
  // The fake's answer to "foo" by default: it follows whatever else came to that desk.
  const TJsonValue fooLog = {{"response", "log"}, {"params", "foo received"}};
  const auto lastIsFooLog = [&] { return !eDental.empty() && eDental.back() == fooLog; };
  if (qEnvironmentVariableIsSet(SecondDeskPort)) {
    // The second desk: a request (the fake's answers to it are the first desk's but
    // for the "log"), then another.
    const auto base = static_cast<uint16_t>(qEnvironmentVariableIntValue(SecondDeskPort));
    notifications = std::make_unique<TWireSocket>(base + NotificationPortOffset);
    requests = std::make_unique<TWireSocket>(base + RequestPortOffset);
    ASSERT_EQ(ask(foo), QString());
    ASSERT_EQ(ask(foo), QString());
    ASSERT_TRUE(readUntil(lastIsFooLog));
    QFile result(qEnvironmentVariable(SecondDeskResult));
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write(QByteArray::fromStdString(TJsonValue(eDental).dump()));
    return;
  }

  serve();
  // This desk starts the fee-file checking and makes two searches, not yet answered.
  ASSERT_EQ(ask({{"request", "startCheckingFeeFiles"}}), QString());
  control(QStringLiteral("patientSearch"), R"({"answers": []})");
  const std::string answered = TeDentalUtils::NewTransactionId().toStdString();
  const std::string acknowledged = TeDentalUtils::NewTransactionId().toStdString();
  for (const auto& [reference, transaction] : {std::pair{"0000000010", answered}, {"0000000011", acknowledged}}) {
    const TJsonValue params = {{"searchReference", reference}, {"header", {{"transactionId", transaction}}}};
    ASSERT_EQ(ask({{"request", "patientSearch"}, {"params", params}}), QString());
  }
  // Their answers come after the second desk's request, the latest.
  const TJsonValue searchAnswer = {{"response", "patientSearch"},
                                   {"params", {{"requestReference", "0000000010"}, {"found", false}}}};
  const TJsonValue searchAcknowledge = {
      {"response", "Acknowledge"},
      {"params", {{"transactionId", acknowledged}, {"code", 5}, {"description", "No match"}, {"details", ""}}}};
  const TJsonValue feeUpdate = {{"response", "feeUpdate"}, {"params", {{"fileName", "Scotland.fee"}}}};
  const TJsonValue latestLog = {{"response", "log"}, {"params", "for the latest"}};
  const TJsonValue answers = {{"once", true}, {"answers", {searchAnswer, searchAcknowledge, feeUpdate, latestLog}}};
  control(QStringLiteral("foo"), answers.dump().c_str());

  const QString resultFile = path(QStringLiteral("second-desk.json"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QLatin1String(SecondDeskPort), QString::number(portBase()));
  environment.insert(QLatin1String(SecondDeskResult), resultFile);
  QProcess secondDesk;
  secondDesk.setProcessEnvironment(environment);
  secondDesk.setProcessChannelMode(QProcess::ForwardedChannels);
  const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
  secondDesk.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=%1.%2")
                        .arg(QLatin1String(test.test_suite_name()), QLatin1String(test.name()))});
  ASSERT_TRUE(secondDesk.waitForFinished(300000));
  ASSERT_EQ(secondDesk.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(secondDesk.exitCode(), 0) << serverLog().toStdString();

  // Then this desk's own request.
  ASSERT_EQ(ask(foo), QString());
  ASSERT_TRUE(readUntil(lastIsFooLog)) << serverLog().toStdString();
  EXPECT_EQ(TJsonValue(eDental), TJsonValue({searchAnswer, searchAcknowledge, feeUpdate, fooLog}));
  QFile result(resultFile);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(TJsonValue::parse(result.readAll().toStdString()), TJsonValue({latestLog, fooLog}));
}

// The adapter program this process runs (the server runs here): 0 when none runs.
qint64 adapterProcess() {
  const QString program = QFileInfo(QStringLiteral(ARVALE_FAKE_EDENTAL)).canonicalFilePath();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // After the name, which may hold anything: the state, then the parent.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1].toLongLong() == ::getpid() &&
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == program)
      return pid;
  }
  return 0;
}

TEST_F(EDentalAnswersTest, AStalledAdapterHoldsBackNoOtherClientsReads) {
  const int32_t waiting = storeCourse(esWaitingInOutbox, 501);
  serve();
  // The adapter starts, and then never answers the request.
  control(QStringLiteral("foo"), R"({"mode": "stall"})");
  send({{"request", "foo"}});
  const QString call = record + QStringLiteral("/000002-send.json");
  for (int i = 0; i < 6000 && !QFile::exists(call); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(QFile::exists(call)) << "the adapter never had the request; log:\n" << serverLog().toStdString();

  // Meanwhile another desk reads, and a third logs on, with the usual bounds of a request.
  TWireSocket reader(portBase() + RequestPortOffset);
  std::shared_ptr<ICourses> loaded;
  EXPECT_NO_THROW(loaded = std::dynamic_pointer_cast<ICourses>(
                      DecodeObjectReply(reader.Exchange(EncodeRequest(TLoadRequest{waiting})))));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetCourse(0)->GetEdiStatus(), esWaitingInOutbox);
  TWireSocket starting(portBase() + RequestPortOffset);
  EXPECT_NO_THROW(DecodeVersionReply(starting.Exchange(EncodeRequest(TLogonRequest{}))));

  // The stalled call fails when its program ends, and that desk has its error.
  const qint64 adapter = adapterProcess();
  ASSERT_NE(adapter, 0);
  ASSERT_EQ(::kill(pid_t(adapter), SIGKILL), 0);
  EXPECT_NE(replyError(requests->ReadBlock(60000)), QString());
}

}  // namespace
