// The eDental interop adapter as a child process (CoEDentalInterop) against the fake
// adapter program: what the program is handed, the answers coming back through the
// callback, refusals and failed calls, and a program that stalls, ends or is killed.

#include "model/JsonServices.h"
#include "platform/Registry.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <set>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>

using json = nlohmann::ordered_json;

namespace {

// The text holds escaped quotes, an apostrophe and an escaped line end, so a step that unescapes
// or reformats it shows up when the recorded file is compared with it character by character.
const QString Practice = QStringLiteral(
    "{\n  \"siteId\": \"42\",\n  \"practiceName\": \"O'Neil \\\"Smile\\\" Dental\",\n  \"address\": \"1 High St\\r\\n\",\n"
    "  \"arvaleCommonAppDataPath\": \"/data\"\n}");

// Waits, with a deadline a loaded machine meets, until the condition holds.
bool waitUntil(const std::function<bool()>& condition) {
  // The condition is tested before the clock, so one that already holds returns true at once,
  // without a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The answer texts the callback got, on whichever thread.
class Answers {
public:
  // Text and thread id are appended under one lock, so the same index in both lists belongs to the
  // same answer.
  TEDentalCallback Callback() {
    return [this](const QString& text) {
      std::lock_guard lock(m_lock);
      m_texts << text;
      m_threads.push_back(std::this_thread::get_id());
    };
  }
  // Returns a copy taken under the lock, so a test can index it while further answers arrive.
  QStringList Texts() const {
    std::lock_guard lock(m_lock);
    return m_texts;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(m_lock);
    return m_threads;
  }
  // The count is the total since this object was made, not the number of new answers, so a test
  // that waits twice passes the running sum. Extra answers also satisfy it; a test that needs an
  // exact number compares the size itself.
  bool WaitFor(qsizetype count) const {
    return waitUntil([&] { return Texts().size() >= count; });
  }

private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex m_lock;
  QStringList m_texts;
  std::vector<std::thread::id> m_threads;
};

// Each test talks to the fake program through one folder, passed as its argument. The program
// writes what it is handed there as numbered files, and takes its orders from
// control/<request>.json below it. The listing in recorded() takes plain files only, so the
// control folder does not appear in it.
class EDentalInteropProcess : public testsupport::TempFolders {
protected:
  QString folder() const { return path(QStringLiteral("edental")); }

  std::unique_ptr<CoEDentalInterop> start(int silenceMs = JsonInterop::DefaultSilenceMs) {
    return std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{folder()}, silenceMs);
  }

  // Must run before the call it is meant to steer. Opening for writing replaces earlier orders for
  // the same request, and the file is closed on return, so the program finds the whole text. A
  // failed ASSERT here leaves only this helper; the test itself goes on.
  void control(const char* request, const char* text) {
    QDir().mkpath(folder() + QStringLiteral("/control"));
    QFile file(folder() + QStringLiteral("/control/%1.json").arg(QLatin1String(request)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  // The recorded files' names, in order.
  QStringList recorded() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
  // A file that cannot be opened gives a null string, so a comparison with the expected text fails
  // instead of the test stopping.
  QString content(const QString& name) const {
    QFile file(folder() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // A null params leaves the member out, while json::object() sends an empty one. The ordered json
  // type keeps "request" ahead of "params", and the tests compare this exact text with the
  // recorded file.
  static QString request(const char* name, const json& params) {
    json request = json::object();
    request["request"] = name;
    if (!params.is_null()) request["params"] = params;
    return QString::fromStdString(request.dump(2));
  }
};

// Throws on text that is not JSON, so answers that are malformed on purpose are compared as plain
// text instead.
json parsed(const QString& text) { return json::parse(text.toStdString()); }

}  // namespace

// Sends one request after another and checks both directions for each: the recorded file equals
// the text sent, and the answers arrive in the listed order with the listed members.
TEST_F(EDentalInteropProcess, ThePracticeDataAndEveryRequestAreRecordedAndAnswered) {
  auto interop = start();
  Answers answers;
  interop->Initialize(Practice, answers.Callback());
  json claim = json::parse(R"({"header": {"status": "live", "sttl": 3600},
                                "reference": {"claimReference": "000123", "resubmissionCount": 0}})");
  // Each response string is split at blanks: the first part is the answer's type, the others are
  // members whose values are parsed as JSON. Members of an answer that are not listed go
  // unchecked.
  struct Row {
    const char* name;
    json params;
    std::vector<std::string> responses;  // "type member=JSON ...", no blank inside a value
  };
  const Row rows[] = {
      {"batchClaims", claim, {"claimSent courseReference=123 result=\"Sent\\u0020OK\" sttl=3600",
                              "claim courseReference=123 valid=true errors=[]"}},
      {"patientSearch", json::parse(R"({"searchReference": "0000000010", "responseReference": ""})"),
       {"patientSearch requestReference=\"0000000010\" found=false patients=[]"}},
      {"schedule", json::parse(R"({"status": "live", "transactionId": "T-1", "sttl": 60})"),
       {"schedule transactionId=\"T-1\" sttl=60 details=[]"}},
      {"foo", json(), {"log"}},
      {"updateStaticData", json::parse(Practice.toStdString()), {}},
  };
  qsizetype expected = 0;
  // Initialize has taken number 1, so the first request is recorded as 000002-send.json.
  int file = 1;
  EXPECT_EQ(recorded(), QStringList{QStringLiteral("000001-initialize.json")});
  EXPECT_EQ(content(QStringLiteral("000001-initialize.json")), Practice);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString text = request(row.name, row.params);
    // An empty optional means the request was accepted; a refusal would put its reason here.
    EXPECT_EQ(interop->Send(text), std::nullopt);
    ++file;
    EXPECT_EQ(content(QStringLiteral("%1-send.json").arg(file, 6, 10, QChar(u'0'))), text);
    expected += qsizetype(row.responses.size());
    ASSERT_TRUE(answers.WaitFor(expected));
    // Takes only this row's answers from the running total. After batchClaims (2 answers) and
    // patientSearch (1), expected is 3 and mid(2) gives the third. A row without responses waits
    // for nothing new and gets an empty list.
    const QStringList texts = answers.Texts().mid(expected - qsizetype(row.responses.size()));
    for (size_t i = 0; i < row.responses.size(); ++i) {
      const json answer = parsed(texts[qsizetype(i)]);
      const QStringList parts = QString::fromStdString(row.responses[i]).split(u' ');
      EXPECT_EQ(answer["response"], parts[0].toStdString());
      ASSERT_TRUE(answer.contains("params"));
      for (const QString& part : parts.mid(1)) {
        // The value is everything after the first equals sign, so it may contain one itself.
        const QString memberName = part.section(u'=', 0, 0), value = part.section(u'=', 1);
        EXPECT_EQ(answer["params"][memberName.toStdString()], json::parse(value.toStdString())) << part.toStdString();
      }
    }
  }
  // Nothing is answered to a request the service does not answer.
  EXPECT_EQ(answers.Texts().size(), expected);
  // A function request gives its answer as the return value, not through the callback.
  EXPECT_EQ(parsed(interop->FunctionRequest(request("version", json())))["response"], "version");
}

// A refusal is an outcome and is returned by Send; a failed call is thrown. The control files say
// "once", so each affects a single call.
TEST_F(EDentalInteropProcess, ARefusalIsTheReasonAndAFailedCallIsAnErrorWhileTheProgramGoesOn) {
  auto interop = start();
  Answers answers;
  interop->Initialize(Practice, answers.Callback());
  // Kept to show at the end that neither the refusal nor the failures cost the program its
  // process.
  const qint64 pid = interop->ProcessId();
  control("batchClaims", R"({"mode": "refuse", "reason": "Claim refused: the PIN is not set", "once": true})");
  EXPECT_EQ(interop->Send(request("batchClaims", json::object())), QStringLiteral("Claim refused: the PIN is not set"));
  control("schedule", R"({"mode": "fail", "message": "Catastrophic failure", "once": true})");
  testsupport::expectRefusal([&] { interop->Send(request("schedule", json::object())); },
                             "eDental interop component failed the call: Catastrophic failure");
  control("version", R"({"mode": "fail", "message": "No such function", "once": true})");
  testsupport::expectRefusal([&] { interop->FunctionRequest(request("version", json())); }, "No such function");
  // Neither answered anything, and the same program serves the next call.
  EXPECT_EQ(interop->Send(request("foo", json())), std::nullopt);
  // One answer is enough to wait for: had the refused or failed calls answered, the first text
  // would not be the log answer to "foo".
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(parsed(answers.Texts().front())["response"], "log");
  EXPECT_EQ(interop->ProcessId(), pid);
  // An Initialize the program fails is an error too.
  control("initialize", R"({"mode": "fail", "message": "No site", "once": true})");
  testsupport::expectRefusal([&] { interop->Initialize(Practice, answers.Callback()); },
                             "eDental interop component failed the call: No site");
}

// Each row breaks the call to "foo" in a different way, then checks the error, that no process is
// left, and that the next call works on a new process without the test calling Initialize again.
TEST_F(EDentalInteropProcess, AProgramThatEndsOrStallsIsStartedAgainWithTheSamePracticeData) {
  struct Row {
    const char* name;
    const char* control;  // of request "foo"
    bool kill;            // killed while it stalls
    const char* message;
  };
  // The garbage row announces a frame of 2147483647 bytes, far above the limit of 67108864 (64
  // MiB), and the error names the size instead of waiting for the bytes.
  const Row rows[] = {
      {"stalls", R"({"mode": "stall", "once": true})", false,
       "eDental interop component did not answer within 500 ms"},
      {"killed mid-call", R"({"mode": "stall", "once": true})", true,
       "eDental interop component ended during the call (it crashed)"},
      {"exits", R"({"mode": "exit", "exitCode": 7, "once": true})", false,
       "eDental interop component ended during the call (exit code 7)"},
      {"garbage", R"({"mode": "garbage", "once": true})", false,
       "eDental interop component sent a frame of 2147483647 bytes (at most 67108864)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one temporary folder, and the file numbers run on across a restart, so
    // leftovers would upset the expected names and the count of two below.
    QDir(folder()).removeRecursively();
    auto interop = start();
    Answers answers;
    interop->Initialize(Practice, answers.Callback());
    const qint64 pid = interop->ProcessId();
    control("foo", row.control);
    // Only the failing call has a short silence: the program's starts and the other
    // calls keep the default, however slow the machine. Killed: a stall the test ends,
    // long before the silence is up.
    interop->SetSilenceMs(row.kill ? 600000 : 500);
    QString message;
    // The call blocks until it fails, so it runs on its own thread and leaves this one free to
    // kill the program. The message is read only after the join, which is why it needs no lock.
    std::thread caller([&] { message = testsupport::messageOf([&] { interop->Send(request("foo", json())); }); });
    if (row.kill) {
      // Stalled: the request recorded and its control file taken.
      EXPECT_TRUE(waitUntil([&] {
        // Two files are the initialize and the stalled send. The control file must be gone as
        // well: killed before taking it, the program would leave the order to stall for the next
        // call.
        return recorded().size() == 2 && !QFile::exists(folder() + QStringLiteral("/control/foo.json"));
      }));
      ::kill(pid_t(pid), SIGKILL);
    }
    caller.join();
    interop->SetSilenceMs(JsonInterop::DefaultSilenceMs);
    EXPECT_EQ(message.toStdString(), "EComError: " + std::string(row.message));
    // Zero means no program is running; it is started again only by the next call.
    EXPECT_EQ(interop->ProcessId(), 0);
    // The next call starts the program again and hands it the same practice data first.
    EXPECT_EQ(interop->Send(request("foo", json())), std::nullopt);
    EXPECT_NE(interop->ProcessId(), 0);
    EXPECT_NE(interop->ProcessId(), pid);
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(parsed(answers.Texts().back())["response"], "log");
    // Number 2 is the call that failed and number 3 the practice data handed over again. The
    // failed request is not repeated: number 4 is the test's own second Send.
    const QStringList expected{QStringLiteral("000001-initialize.json"), QStringLiteral("000002-send.json"),
                               QStringLiteral("000003-initialize.json"), QStringLiteral("000004-send.json")};
    EXPECT_EQ(recorded(), expected);
    EXPECT_EQ(content(expected[2]), Practice);
  }
}

// The answers include text that is not JSON, an array and an object without params, and must reach
// the callback unjudged and in order.
TEST_F(EDentalInteropProcess, AnswersComeAtAnyTimeFromAnotherThreadAsGiven) {
  auto interop = start();
  Answers answers;
  interop->Initialize(Practice, answers.Callback());
  // The delay of 200 ms lets Send return first, so the version request below is made with answers
  // still due.
  control("batchClaims",
          R"({"thread": true, "delayMs": 200, "answers": ["not json {", "[1, 2]", {"response": "claim"},
              {"response": "Acknowledge", "params": {"transactionId": "T", "code": 5}}]})");
  EXPECT_EQ(interop->Send(request("batchClaims", json::object())), std::nullopt);
  // Calls go on while the answers are on their way.
  EXPECT_EQ(parsed(interop->FunctionRequest(request("version", json())))["response"], "version");
  ASSERT_TRUE(answers.WaitFor(4));
  const QStringList texts = answers.Texts();
  EXPECT_EQ(texts[0], QStringLiteral("not json {"));
  EXPECT_EQ(texts[1], QStringLiteral("[1, 2]"));
  EXPECT_EQ(parsed(texts[2]), json::parse(R"({"response": "claim"})"));
  EXPECT_EQ(parsed(texts[3])["params"]["code"], 5);
  // Delivered on the binding's reader thread, never the caller's.
  for (const std::thread::id id : answers.Threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(EDentalInteropProcess, MergedMembersChangeTheDefaultAnswersOfTheirTypeOnly) {
  auto interop = start();
  Answers answers;
  interop->Initialize(Practice, answers.Callback());
  // A rejected claim: the "claim" answer takes the members, "claimSent" keeps its own;
  // the control file is gone after one call, so the next claim is accepted again.
  control("batchClaims", R"({"once": true, "merge": {"claim": {"valid": false,
          "errors": [{"code": "E000123", "description": "Bad item"}]}, "patientSearch": {"found": true}}})");
  const json claim = json::parse(R"({"reference": {"claimReference": "000042"}})");
  EXPECT_EQ(interop->Send(request("batchClaims", claim)), std::nullopt);
  EXPECT_EQ(interop->Send(request("batchClaims", claim)), std::nullopt);
  // Two answers for each claim: texts 0 and 1 belong to the first, 2 and 3 to the second.
  ASSERT_TRUE(answers.WaitFor(4));
  const QStringList texts = answers.Texts();
  // The reference "000042" becomes 42, and sttl is 0 because this claim has no header to take it
  // from.
  EXPECT_EQ(parsed(texts[0])["params"], json::parse(R"({"courseReference": 42, "result": "Sent OK", "sttl": 0})"));
  EXPECT_EQ(parsed(texts[1])["params"],
            json::parse(R"({"courseReference": 42, "valid": false,
                            "errors": [{"code": "E000123", "description": "Bad item"}]})"));
  EXPECT_EQ(parsed(texts[3])["params"]["valid"], true);
  // A found patient keeps the request's reference.
  control("patientSearch", R"({"merge": {"patientSearch": {"found": true, "chiNumber": "0101801234"}}})");
  EXPECT_EQ(interop->Send(request("patientSearch", json::parse(R"({"searchReference": "0000000007"})"))),
            std::nullopt);
  ASSERT_TRUE(answers.WaitFor(5));
  // The merge names no requestReference, so the one found here comes from the default answer.
  const json found = parsed(answers.Texts()[4])["params"];
  EXPECT_EQ(found["requestReference"], "0000000007");
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["chiNumber"], "0101801234");
}

// Two threads share one interop, each mixing Send and FunctionRequest, and no call may fail, get
// lost or receive the other's answer.
TEST_F(EDentalInteropProcess, CallsFromTwoThreadsGoOneAtATime) {
  auto interop = start();
  Answers answers;
  interop->Initialize(Practice, answers.Callback());
  // Makes every call last a little, so that the two threads' calls really compete.
  control("foo", R"({"callDelayMs": 2})");
  constexpr int PerThread = 40;
  std::atomic<int> failures = 0;
  // Even numbers go through Send, odd ones through FunctionRequest, whose answer to "foo" is of
  // type "foo". Exceptions are counted here because one leaving a thread's function would end the
  // whole test program.
  auto caller = [&](int first) {
    for (int i = first; i < first + PerThread; ++i) {
      json params = json::object();
      params["n"] = i;
      try {
        if (i % 2 == 0) {
          if (interop->Send(request("foo", params))) ++failures;
        } else if (parsed(interop->FunctionRequest(request("foo", params)))["response"] != "foo") {
          ++failures;
        }
      } catch (...) {
        ++failures;
      }
    }
  };
  // The ranges 1000 to 1039 and 0 to 39 do not overlap, so each number identifies one request.
  std::thread worker(caller, 1000);
  caller(0);
  worker.join();
  EXPECT_EQ(failures, 0);
  // Every request reached the program whole, each once.
  const QStringList files = recorded();
  // One initialize and 80 requests make 81 files; 80 different numbers among them mean none was
  // lost or doubled.
  ASSERT_EQ(files.size(), 1 + 2 * PerThread);
  std::set<int> numbers;
  for (const QString& name : files.mid(1)) numbers.insert(parsed(content(name))["params"]["n"].get<int>());
  EXPECT_EQ(numbers.size(), size_t(2 * PerThread));
  // Only Send answers through the callback: 20 even numbers on each of two threads give 40, which
  // is PerThread.
  EXPECT_TRUE(answers.WaitFor(PerThread));
}

// Walks through the registration step by step: no key, a key without a value, a value naming a
// program that does not exist, and at last the real one. The first three must give the same
// message.
TEST_F(EDentalInteropProcess, TheRegisteredProgramIsStartedAndAMissingOneIsNotInstalled) {
  const char* message =
      "eDental interop component is not installed (class {875A6498-C5D1-4504-8838-1C8DD4B5E3E0} is not registered)";
  testsupport::expectRefusal([] { CreateEDentalInterop(); }, message);
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(registry.OpenKey(QStringLiteral("CLSID\\{875A6498-C5D1-4504-8838-1C8DD4B5E3E0}\\LocalServer32"), true));
  testsupport::expectRefusal([] { CreateEDentalInterop(); }, message);
  // The empty name addresses the key's default value, which holds the program's path.
  registry.WriteString(QString(), path(QStringLiteral("no-such-program")));
  testsupport::expectRefusal([] { CreateEDentalInterop(); }, message);
  registry.WriteString(QString(), QStringLiteral(ARVALE_FAKE_EDENTAL));
  // Quoted so that a folder with blanks in its path stays one argument.
  registry.WriteString(QStringLiteral("Arguments"), QStringLiteral("\"%1\"").arg(folder()));
  auto interop = CreateEDentalInterop();
  interop->Initialize(Practice, nullptr);
  EXPECT_EQ(content(QStringLiteral("000001-initialize.json")), Practice);
}
