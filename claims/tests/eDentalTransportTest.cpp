// The eDental transport over an in-process fake adapter: the practice data document,
// refusals, answers from the adapter's threads handed to the main thread once each and
// in order, callbacks during and after the transport's end, malformed answers, the
// practice data sent again when the preferences are saved; and the audit log's lines,
// its debug flag and two processes appending at once.

#include "claims/eDentalAuditor.h"
#include "claims/eDentalTransport.h"
#include "claims/testsupport/FakeEDentalInterop.h"
#include "dataserver/TarvisServer.h"
#include "model/PracticePrefs.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::FakeEDentalInterop;

// An audit log that keeps its lines.
class RecordingAuditor : public IeDentalAuditor {
public:
  void Log(TAuditLevel level, TAuditDirection direction, const QString& text) override {
    // The line is composed by the real auditor's function, so tests compare the true level and
    // direction columns, though without the date that the file's lines begin with. Debug lines are
    // kept whatever the setting says.
    lines << TeDentalAuditor::ComposeLine(level, direction, text);
  }
  QStringList lines;
};

// Serves the main thread's events until the condition holds (a generous deadline).
bool serveUntil(const std::function<bool()>& condition) {
  // The limit is 60 seconds. The condition is tested before any event is served, so one that
  // already holds returns at once and leaves waiting events unserved; tests that look for surplus
  // answers therefore serve events once more.
  QDeadlineTimer deadline(60000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

class eDentalTransportTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    practice = std::make_shared<TPracticePreferences>();
    practice->SetPracticeName(QStringLiteral("Brae Dental"));
    practice->GetPracticeAddress().Add(QStringLiteral("1 High Street"));
    practice->GetPracticeAddress().Add(QStringLiteral("Perth"));
    edi = std::make_shared<TEdiPreferences>();
    edi->SetSiteNumber(QStringLiteral("0042"));
  }
  // Every transport gets a new fake over the same record and shares the auditor, so both can still
  // be read once the transport is gone.
  std::unique_ptr<TeDentalTransport> connect(TeDentalResponseEvent onResponse = {}) {
    return std::make_unique<TeDentalTransport>(practice, edi, auditor, std::move(onResponse),
                                               std::make_unique<FakeEDentalInterop>(adapter));
  }

  testsupport::ScopedUserInteraction ui;
  std::shared_ptr<TPracticePreferences> practice;
  std::shared_ptr<TEdiPreferences> edi;
  std::shared_ptr<RecordingAuditor> auditor = std::make_shared<RecordingAuditor>();
  std::shared_ptr<FakeEDentalInterop::Record> adapter = std::make_shared<FakeEDentalInterop::Record>();
};

TEST_F(eDentalTransportTest, PracticeDataGoesToTheAdapterInMemberOrderWithTheSiteNumberAsSent) {
  // A number loses its leading zeros but keeps its sign: "0042" gives "42" and "-07" gives "-7".
  // Whatever does not read as a number, such as "A1" or the empty text, goes out unchanged, and so
  // does the very long number.
  const struct {
    const char* siteNumber;
    const char* sent;
  } cases[] = {{"0042", "42"}, {"42", "42"}, {"A1", "A1"}, {"", ""}, {"-07", "-7"}, {"12A", "12A"},
               {"99999999999", "99999999999"}};
  for (const auto& c : cases)
    EXPECT_EQ(TeDentalTransport::SiteIdText(QString::fromLatin1(c.siteNumber)), QString::fromLatin1(c.sent))
        << c.siteNumber;

  // The capture starts before the transport is made, because the line it looks for is written
  // during construction.
  testsupport::DebugLogCapture log;
  const auto transport = connect();
  const TJsonValue document = TJsonValue::parse(adapter->practiceData.toStdString());
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"siteId", "practiceName", "address", "arvaleCommonAppDataPath"}));
  EXPECT_EQ(document["siteId"], "42");
  EXPECT_EQ(document["practiceName"], "Brae Dental");
  // Each address line ends with a line break, the last one too.
  EXPECT_EQ(document["address"], "1 High Street\r\nPerth\r\n");
  EXPECT_EQ(QString::fromStdString(document["arvaleCommonAppDataPath"]), CommonAppDataFolder());
  EXPECT_EQ(auditor->lines, QStringList{"[Debug General  ] Connecting to eDental Adapter"});
  EXPECT_EQ(log.startingWith("Sync form created with handle ").size(), 1);
}

TEST_F(eDentalTransportTest, ARefusalRaisesTheAdaptersOwnTextAndAFailedCallItsComError) {
  const auto transport = connect();
  // Without a value the request has no "params" member.
  transport->Request(QStringLiteral("foo"), std::nullopt);
  ASSERT_EQ(adapter->Sent().size(), 1);
  EXPECT_EQ(TJsonValue::parse(adapter->Sent()[0].toStdString()), TJsonValue({{"request", "foo"}}));

  adapter->refuseWith = QStringLiteral("Site 42 is not registered for eDental.");
  try {
    transport->Send(QStringLiteral("{}"));
    // Reached only when Send raised nothing. An error of another type is not caught below and
    // fails the test as well.
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "Site 42 is not registered for eDental.");
  }
  // The refusal text is still set, but in the fake a failing call comes first, so both kinds of
  // request raise EComError. The count of sent requests stays at the one from the start.
  adapter->failCalls = true;
  EXPECT_THROW(transport->Send(QStringLiteral("{}")), EComError);
  EXPECT_THROW(transport->FunctionRequest(QStringLiteral("{}")), EComError);
  EXPECT_EQ(adapter->Sent().size(), 1);
}

TEST_F(eDentalTransportTest, AnswersFromThreeAdapterThreadsAreHandledOnceEachOnTheMainThreadInTheirOrder) {
  const Qt::HANDLE mainThread = QThread::currentThreadId();
  // Filled without a lock, which is sound only because the handler runs on the main thread; the
  // flag below records any call from elsewhere.
  std::vector<std::pair<QString, int>> handled;
  bool offMainThread = false;
  const auto transport = connect([&](const QString& type, const TJsonValue& params) {
    offMainThread |= QThread::currentThreadId() != mainThread;
    handled.emplace_back(type, params.get<int>());
  });
  constexpr int PerThread = 200;
  std::vector<QStringList> answers(3);
  // Each thread has its own type, with blanks around it to be trimmed, and numbers its answers
  // from 0 to 199.
  for (int t = 0; t < 3; ++t)
    for (int n = 0; n < PerThread; ++n)
      answers[size_t(t)] << QString("{\"response\": \" type%1 \", \"params\": %2}").arg(t).arg(n);
  adapter->AnswerFromThreads(answers);
  ASSERT_TRUE(serveUntil([&] { return handled.size() >= 3 * PerThread; }));
  // The wait ends at the 600th answer (3 x 200). One more round of events gives an answer
  // delivered twice the chance to show up as a 601st.
  QCoreApplication::processEvents();
  EXPECT_EQ(handled.size(), size_t(3 * PerThread));
  EXPECT_FALSE(offMainThread);
  // The next number expected from each thread. Answers of different threads may mix freely; only
  // the order within one thread is checked.
  int next[3] = {0, 0, 0};
  for (const auto& [type, n] : handled) {
    const int t = type.back().digitValue();  // the type is trimmed
    ASSERT_TRUE(type.startsWith("type")) << type.toStdString();
    EXPECT_EQ(n, next[t]++) << "thread " << t;
  }
}

TEST_F(eDentalTransportTest, CallbacksDuringAndAfterTheTransportsEndAreDropped) {
  int handled = 0;
  auto transport = connect([&](const QString&, const TJsonValue&) { ++handled; });
  // Atomic because the main thread sets it while the racing thread reads it.
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    while (!stop) adapter->Answer(QStringLiteral("{\"response\":\"x\",\"params\":1}"));
  });
  // Waits for a first handled answer, so that the racing thread is well under way when the
  // transport is destroyed.
  serveUntil([&] { return handled > 0; });
  transport.reset();  // answers keep coming while and after it goes
  for (int i = 0; i < 1000; ++i) adapter->Answer(QStringLiteral("{\"response\":\"x\",\"params\":1}"));
  stop = true;
  racer.join();
  // No events were served since the transport went, so answers it had queued may still be waiting.
  // Serving them now must not reach the handler, which refers to a variable of this test.
  const int before = handled;
  QCoreApplication::processEvents();
  EXPECT_EQ(handled, before);
  EXPECT_TRUE(adapter->released);
  EXPECT_EQ(auditor->lines.last(), "[Debug General  ] Disconnecting from eDental Adapter");
}

TEST_F(eDentalTransportTest, MalformedAnswersLeaveOneErrorLineEachAndReachNoHandler) {
  testsupport::DebugLogCapture log;
  int handled = 0;
  const auto transport = connect([&](const QString&, const TJsonValue&) { ++handled; });
  // Every way an answer can be wrong: not an object, not JSON, a type that is blank, missing or
  // not a text, and no "params". The expected lines are compared by their beginning, as the
  // parser's own words may follow.
  const struct {
    const char* answer;
    const char* line;
  } cases[] = {
      {"[1, 2]", "[Error Receiving] EInvalidCast while processing response. Invalid class typecast"},
      {"not json", "[Error Receiving] EConvertError while processing response. Invalid JSON text: "},
      {"{\"response\": \"  \", \"params\": 1}",
       "[Error Receiving] EArvaleError while processing response. \"response\" property is missing or empty in JSON "
       "received from eDental interop ({\"response\": \"  \", \"params\": 1})."},
      {"{\"params\": 1}", "[Error Receiving] EArvaleError while processing response. \"response\" property is missing"},
      {"{\"response\": 7, \"params\": 1}", "[Error Receiving] EArvaleError while processing response. \"response\""},
      {"{\"response\": \"claim\"}",
       "[Error Receiving] EArvaleError while processing response. \"params\" property is missing or empty in JSON "
       "received from eDental interop ({\"response\": \"claim\"})."},
  };
  for (const auto& c : cases) {
    // Clears the line of the case before, and on the first pass the one about connecting, so that
    // exactly one line belongs to this answer.
    auditor->lines.clear();
    adapter->Answer(QString::fromUtf8(c.answer));
    ASSERT_TRUE(serveUntil([&] { return !auditor->lines.isEmpty(); })) << c.answer;
    // A further round of events, so that a second line for the same answer would be seen.
    QCoreApplication::processEvents();
    ASSERT_EQ(auditor->lines.size(), 1) << c.answer;
    EXPECT_TRUE(auditor->lines[0].startsWith(QString::fromUtf8(c.line))) << auditor->lines[0].toStdString();
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(log.startingWith("Error decoding JSON response: ").size(), int(std::size(cases)));

  // A handler's error takes the same path; a "log" answer writes no "JSON response: " line.
  const auto failing = connect([](const QString&, const TJsonValue&) { throw EArvaleError("it broke"); });
  log.clear();
  // Making the second transport wrote its own connecting line, which must go before waiting for
  // the log to fill.
  auditor->lines.clear();
  // The type in capitals counts as "log" all the same, so the debug log gets no "JSON response: "
  // line even though the handler fails.
  adapter->Answer(QStringLiteral("{\"response\": \"LOG\", \"params\": \"hello\"}"));
  ASSERT_TRUE(serveUntil([&] { return !auditor->lines.isEmpty(); }));
  EXPECT_EQ(auditor->lines, QStringList{"[Error Receiving] EArvaleError while processing response. it broke"});
  EXPECT_TRUE(log.startingWith("JSON response: ").isEmpty());
}

TEST_F(eDentalTransportTest, SavingThePreferencesSendsThePracticeDataOnceAndNothingElseDoes) {
  QDir().mkpath(path("Server"));
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  // Both are saved before the transport becomes an observer, so these saves do not count.
  server->Save(practice, false);
  server->Save(edi, false);
  // The data server takes its observers as shared pointers, so the transport made by connect
  // changes its owner here.
  const auto transport = std::shared_ptr<TeDentalTransport>(connect());
  server->AddObserver(transport);
  const auto updates = [&] {
    int n = 0;
    for (const QString& sent : adapter->Sent())
      if (TJsonValue::parse(sent.toStdString())["request"] == "updateStaticData") ++n;
    return n;
  };
  practice->SetPracticeName(QStringLiteral("Brae Dental Care"));
  server->Save(practice, true);
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(TJsonValue::parse(adapter->Sent().last().toStdString())["params"]["practiceName"], "Brae Dental Care");
  edi->SetSiteNumber(QStringLiteral("0077"));
  server->Save(edi, true);
  EXPECT_EQ(updates(), 2);
  EXPECT_EQ(TJsonValue::parse(adapter->Sent().last().toStdString())["params"]["siteId"], "77");
  // Saving an object of another kind and deleting the preferences must leave the count at 2: only
  // a save of one of the two preferences objects sends the practice data.
  auto other = std::make_shared<TScheduleInfo>();
  server->Save(other, true);
  server->Delete(practice->GetID());
  EXPECT_EQ(updates(), 2);
  // The server's reference to the transport goes first, then the counters' observer, and the
  // global server last.
  server->RemoveObserver(transport);
  TCountersHelper::ReleaseObserver();
  SetDataServer(nullptr);
}

// ---------------------------------------------------------------------------------
// The audit log

class eDentalAuditorTest : public testsupport::TempFolders {
protected:
  // The setting lies in the registry and not in the auditor, so it must be written before the
  // auditor that is meant to follow it is used.
  static void setDebugFlag(bool on) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(TeDentalUtils::EdiSettingsKey(), true));
    registry.WriteBool(QStringLiteral("AuditDebugMessages"), on);
  }
  QByteArray contents() {
    QFile file(path("eDentalLog.txt"));
    // A file that cannot be opened reads as empty, so a missing log and an empty one look alike
    // here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(eDentalAuditorTest, LinesAreStampedPaddedAndAppendedWithDebugLinesOnlyUnderTheFlag) {
  testsupport::FixedClock clock(EncodeDate(2021, 3, 4) + EncodeTime(9, 5, 0, 0));
  testsupport::DebugLogCapture log;
  {
    TeDentalAuditor audit(path("eDentalLog.txt"));
    // The flag is not set yet, so this line goes to the debug log alone and does not even create
    // the file.
    audit.Log(TAuditLevel::Debug, TAuditDirection::General, QStringLiteral("Connecting"));
    EXPECT_FALSE(QFile::exists(path("eDentalLog.txt")));  // made by the first line written
    audit.Log(TAuditLevel::Info, TAuditDirection::Sending, QStringLiteral("claim é"));
    audit.Log(TAuditLevel::Warn, TAuditDirection::Receiving, QStringLiteral("late"));
    audit.Log(TAuditLevel::Error, TAuditDirection::General, QStringLiteral("bad"));
  }
  // The level is padded to five characters and the direction to nine, the lengths of "Error" and
  // "Receiving", so the texts line up. The text is stored as UTF-8 and each line ends with CR LF.
  EXPECT_EQ(QString::fromUtf8(contents()),
            "04-Mar-2021 09:05 [Info  Sending  ] claim é\r\n"
            "04-Mar-2021 09:05 [Warn  Receiving] late\r\n"
            "04-Mar-2021 09:05 [Error General  ] bad\r\n");
  EXPECT_EQ(log.startingWith("[Debug General  ] Connecting").size(), 1);
  setDebugFlag(true);
  // A second auditor on the same file adds to the end and leaves the earlier lines alone.
  TeDentalAuditor(path("eDentalLog.txt")).Log(TAuditLevel::Debug, TAuditDirection::General, QStringLiteral("now"));
  EXPECT_TRUE(contents().endsWith("[Error General  ] bad\r\n04-Mar-2021 09:05 [Debug General  ] now\r\n"));
}

TEST_F(eDentalAuditorTest, AFailedWriteGoesToTheDebugLogAndTheCallerCarriesOn) {
  testsupport::DebugLogCapture log;
  // Opening a folder for writing fails whatever rights the user has, which taking away write
  // permission would not ensure.
  QDir().mkpath(path("eDentalLog.txt"));  // a folder where the file should be
  TeDentalAuditor audit(path("eDentalLog.txt"));
  EXPECT_NO_THROW(audit.Log(TAuditLevel::Error, TAuditDirection::Receiving, QStringLiteral("lost")));
  EXPECT_EQ(log.startingWith("eDental audit log: cannot open ").size(), 1);

  // On the answers' error path: the malformed answer's line is lost, the program goes on.
  auto adapter = std::make_shared<FakeEDentalInterop::Record>();
  auto practice = std::make_shared<TPracticePreferences>();
  auto edi = std::make_shared<TEdiPreferences>();
  TeDentalTransport transport(practice, edi, std::make_shared<TeDentalAuditor>(path("eDentalLog.txt")), {},
                              std::make_unique<FakeEDentalInterop>(adapter));
  // Removes what the first auditor and the connecting left behind, so that the lines found below
  // come from the malformed answer.
  log.clear();
  adapter->Answer(QStringLiteral("[1]"));
  ASSERT_TRUE(serveUntil([&] { return !log.startingWith("eDental audit log: cannot open ").isEmpty(); }));
  // The text of the lost line is still in the debug log, so the cause can be found there.
  EXPECT_EQ(log.startingWith("[Error Receiving] EInvalidCast while processing response.").size(), 1);
}

TEST_F(eDentalAuditorTest, TwoProcessesWritingAtOnceLeaveWholeLines) {
  constexpr int Lines = 1000;
  const QString file = path("eDentalLog.txt");
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // Real processes and not threads, since a lock within one process would not keep two programs
    // from mixing their lines.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      TeDentalAuditor audit(file);
      // The first child writes 200 times "a" and the second 200 times "b", so a line made up of
      // pieces from both is easy to tell.
      const QString text = QString(200, QChar('a' + p));
      for (int i = 0; i < Lines; ++i)
        audit.Log(TAuditLevel::Info, TAuditDirection::General, QString("%1 %2").arg(p).arg(i) + text);
      // Ends the child at once, without the test's clean-up, which belongs to the parent and would
      // remove the shared folder. No destructors run either, so each line has to be in the file by
      // the time Log returns.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const QList<QByteArray> lines = contents().split('\n');
  // Every line ends with a line feed, so 2000 lines split into 2001 pieces, the last one empty.
  ASSERT_EQ(lines.size(), 2 * Lines + 1);
  EXPECT_TRUE(lines.last().isEmpty());
  int next[2] = {0, 0};
  for (int i = 0; i < 2 * Lines; ++i) {
    const QByteArray& line = lines[i];
    ASSERT_TRUE(line.endsWith('\r')) << i;
    // The message starts after the closing bracket of the level and direction, and its first
    // character is the number of the process that wrote it.
    const int at = line.indexOf("] ") + 2;
    const int p = line.at(at) - '0';
    ASSERT_TRUE(p == 0 || p == 1) << line.constData();
    // The whole message must match, with the count going up by one per process. This finds torn,
    // lost and repeated lines, while the two processes may take turns in any way.
    EXPECT_EQ(line.mid(at), QString("%1 %2").arg(p).arg(next[p]++).toUtf8() + QByteArray(200, char('a' + p)) + "\r");
  }
}

}  // namespace
