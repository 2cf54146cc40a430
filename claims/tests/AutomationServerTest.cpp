// The automation harness's protocol through the Python driver (tools/automation):
// the controller's answers, the framing and its bad input, one client at a time, the
// server's start and stop, and that only this user reaches it.

#include "claims/AutomatedTestingFrm.h"
#include "claims/AutomationCommands.h"
#include "claims/AutomationUnit.h"
#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/StaffUnit.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Coding.h"
#include "platform/Synchronize.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/CodeSiteTestViewer.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

class TNothingCommand : public TAutomationCommand {
public:
  static QString StaticClassName() { return QStringLiteral("TNothingCommand"); }
  QString ClassName() const override { return StaticClassName(); }
  void Execute(const QString&, const TJsonValue&, std::optional<TJsonValue>&) override {}
};

// A command class that forgot its Execute.
class TBrokenCommand : public TAutomationCommand {
public:
  static QString StaticClassName() { return QStringLiteral("TBrokenCommand"); }
  QString ClassName() const override { return StaticClassName(); }
};

// The system's python, which another user may run too; else the one on the path.
QString python() {
  const QString system = QStringLiteral("/usr/bin/python3");
  return QFile::exists(system) ? system : QStringLiteral("python3");
}

struct TDriverRun {
  int ExitCode = -1;
  QString Output;
  QString Errors;
};

class AutomationServerTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    ASSERT_TRUE(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("arvale"));
    m_oldFolder = qgetenv("ARVALE_AUTOMATION_FOLDER");
    qputenv("ARVALE_AUTOMATION_FOLDER", QFile::encodeName(m_folder));
  }
  void TearDown() override {
    m_server.reset();
    qputenv("ARVALE_AUTOMATION_FOLDER", m_oldFolder);
    TempFolders::TearDown();
  }

  void start() {
    m_server = std::make_unique<TAutomationServer>();
    m_server->Start([this](const QString& text) { return m_controller.ExecuteCommand(text); });
  }

  // The driver's case run on a thread while this (main) thread serves the commands.
  TDriverRun driver(const QStringList& arguments, const QStringList& prefix = {}) {
    TDriverRun run;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      QProcess process;
      QStringList all = prefix;
      all << python() << QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/automation_cases.py")
          << arguments;
      process.start(all.takeFirst(), all);
      process.waitForFinished(300000);
      run.ExitCode = process.exitCode();
      run.Output = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
      run.Errors = QString::fromLocal8Bit(process.readAllStandardError());
      done.store(true);
      WakeMainThread();
    });
    // The event loop runs meanwhile, as in the program: the window channel needs it.
    while (!done.load()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      CheckSynchronize();
    }
    worker.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    return run;
  }
  QString answerTo(const QString& request) {
    const QString json = driver({QStringLiteral("text"), request}).Output;
    const TJsonValue text = TJsonValue::parse(json.toStdString());
    return QString::fromStdString(text.get<std::string>());
  }

  QTemporaryDir m_dir;
  QString m_folder;
  QByteArray m_oldFolder;
  TAutomationController m_controller{{AutomationCommandClass<TEchoCommand>(), AutomationCommandClass<TNothingCommand>(),
                                      AutomationCommandClass<TBrokenCommand>()}};
  std::unique_ptr<TAutomationServer> m_server;
};

const QString Echo1 = QStringLiteral(R"({"response":"result","params":1})");

TEST_F(AutomationServerTest, AnswersEachRequestWithItsResponse) {
  start();
  const auto error = [](const char* className, const QString& message) {
    return Automation::ErrorResponse(QString::fromLatin1(className), message);
  };
  const struct {
    QString request, response;
  } cases[] = {
      {QStringLiteral(R"({"command": "echo", "data": {"b": 1, "a": [true, "x", null]}})"),
       QStringLiteral(R"({"response":"result","params":{"b":1,"a":[true,"x",null]}})")},
      {QStringLiteral(R"({"command": "Nothing", "data": null})"),
       QStringLiteral(R"({ "response": "result", "params": "OK" })")},
      {QStringLiteral(R"({"command": "Missing", "data": 1})"),
       QStringLiteral(R"({"response":"error","params":{"exceptionClass":"EAutomationError",)"
                      R"("errorMessage":"No class registered for command \"Missing\""}})")},
      {QStringLiteral(R"({"command": "Echo"})"),
       error("EAutomationError", QStringLiteral(R"("data" field missing in JSON command "{"command": "Echo"}")"))},
      {QStringLiteral(R"({"data": 1})"),
       error("EAutomationError", QStringLiteral(R"("command" missing in JSON command "{"data": 1}")"))},
      {QStringLiteral("nope"), error("EAutomationError", QStringLiteral("Unable to parse JSON 'nope'"))},
      {QStringLiteral(R"([{"command": "Echo", "data": 1}])"), error("EInvalidCast", QStringLiteral("Invalid class typecast"))},
      {QStringLiteral(R"({"command": 5, "data": 1})"), error("EInvalidCast", QStringLiteral("Invalid class typecast"))},
      {QStringLiteral(R"({"command": "Broken", "data": 1})"),
       error("EAutomationError",
             QStringLiteral("Command handler class TBrokenCommand has not overridden the Execute method."))},
      // Windows-1252 in, escaped out.
      {QStringLiteral(R"({"command": "Echo", "data": "Zoë"})"), QStringLiteral(R"({"response":"result","params":"Zo\u00eb"})")},
      {QStringLiteral(R"({"command": "Echo", "data": ë})"),
       error("EAutomationError", QStringLiteral(R"(Unable to parse JSON '{"command": "Echo", "data": ë}')"))},
      {QStringLiteral("{\"command\": \"Echo\", \"data\": ") + QString(200, u'[') + QString(200, u']') + u'}',
       error("EAutomationError", QStringLiteral("Unable to parse JSON '{\"command\": \"Echo\", \"data\": ") +
                                     QString(200, u'[') + QString(200, u']') + QStringLiteral("}'"))},
  };
  for (const auto& c : cases) EXPECT_EQ(answerTo(c.request), c.response) << c.request.toStdString();
  // The OK text byte for byte, and nothing but ASCII in any answer.
  EXPECT_EQ(driver({QStringLiteral("bytes"), QStringLiteral(R"({"command":"Nothing","data":0})").toLatin1().toHex()}).Output,
            QStringLiteral(R"("{ \"response\": \"result\", \"params\": \"OK\" }")"));
}

TEST_F(AutomationServerTest, FramesThatDoNotReadEndTheConversationAndTheNextClientIsServed) {
  start();
  const auto json = [this](const QStringList& arguments) { return TJsonValue::parse(driver(arguments).Output.toStdString()); };
  const TJsonValue echo = Echo1.toStdString();
  // A length of 0 ends it unanswered, so the echo behind it in the same write is not read.
  EXPECT_EQ(json({QStringLiteral("zero-then-next")}), TJsonValue::array({TJsonValue::array(), TJsonValue::array({echo})}));
  const TJsonValue framing = json({QStringLiteral("one-write-two-writes")});
  EXPECT_EQ(framing[0], TJsonValue::array({echo}));
  EXPECT_EQ(framing[1], TJsonValue::array({echo}));
  EXPECT_EQ(framing[2], TJsonValue::array({echo, echo}));
  const TJsonValue oversize = json({QStringLiteral("oversize-then-next")});
  EXPECT_EQ(oversize[0], TJsonValue::array());
  EXPECT_EQ(oversize[1], TJsonValue::array({echo}));
  const TJsonValue shortOnes = json({QStringLiteral("short-then-next")});
  EXPECT_EQ(shortOnes[0], TJsonValue::array());
  EXPECT_EQ(shortOnes[1], TJsonValue::array());
  EXPECT_EQ(shortOnes[2], TJsonValue::array({echo}));
  for (const char* size : {"16384", "1048576"})
    EXPECT_EQ(driver({QStringLiteral("big-echo"), QString::fromLatin1(size)}).Output, QStringLiteral("true")) << size;
  EXPECT_TRUE(m_server->Running());
}

TEST_F(AutomationServerTest, ServesOneClientAtATime) {
  start();
  const TJsonValue run = TJsonValue::parse(driver({QStringLiteral("second-waits")}).Output.toStdString());
  EXPECT_EQ(run, TJsonValue::array({true, Echo1.toStdString()})) << run.dump();
}

TEST_F(AutomationServerTest, StartsOnceAndStopsWithACommandQueued) {
  start();
  EXPECT_EQ(testsupport::messageOf([this] { m_server->Start({}); }),
            QStringLiteral("EArvaleError: Automation server already started."));
  // A client whose command waits for this thread when Stop is called.
  testsupport::DebugLogCapture log;
  std::atomic<bool> done{false};
  std::thread client([&] {
    QProcess process;
    process.start(python(), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/automation_cases.py"),
                                              QStringLiteral("call"), QStringLiteral("Echo"), QStringLiteral("1")});
    process.waitForFinished(300000);
    done.store(true);
  });
  for (int i = 0; i < 6000 && log.startingWith(QStringLiteral("Reading command of")).isEmpty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(log.startingWith(QStringLiteral("Reading command of")).isEmpty());
  m_server->Stop();
  EXPECT_FALSE(m_server->Running());
  EXPECT_FALSE(QFile::exists(Automation::PipePath()));
  client.join();
  EXPECT_TRUE(done.load());
}

TEST_F(AutomationServerTest, RefusesAFolderOthersMayEnterOrASocketSomeoneAnswers) {
  // A folder that group or others may enter.
  ASSERT_TRUE(QDir().mkpath(m_folder));
  ::chmod(QFile::encodeName(m_folder).constData(), 0755);
  EXPECT_TRUE(testsupport::messageOf([this] { start(); }).contains(QStringLiteral("refusing")));
  ::chmod(QFile::encodeName(m_folder).constData(), 0700);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534), 0);
    EXPECT_TRUE(testsupport::messageOf([this] { start(); }).contains(QStringLiteral("refusing")));
    ASSERT_EQ(::chown(QFile::encodeName(m_folder).constData(), 0, 0), 0);
  }
  // A leftover socket nobody answers is removed; one that answers refuses the second server.
  {
    int error = 0;
    TOwnedFd leftover = Sockets::ListenLocal(Automation::PipePath(), error);
    ASSERT_TRUE(leftover);
  }
  start();
  EXPECT_EQ(answerTo(QStringLiteral(R"({"command": "Echo", "data": 1})")), Echo1);
  TAutomationServer second;
  EXPECT_TRUE(testsupport::messageOf([&] { second.Start({}); }).contains(QStringLiteral("already listens")));
  struct stat info{};
  ASSERT_EQ(::stat(QFile::encodeName(m_folder).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AutomationServerTest, AnotherUserCannotConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver as another user";
  if (QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                   QStringLiteral("--clear-groups"), python(), QStringLiteral("-c"),
                                                   QStringLiteral("open('" ARVALE_SOURCE_DIR "/claims/tests/automation_cases.py')")}) != 0)
    GTEST_SKIP() << "the other user cannot read the driver";
  ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
  start();
  const QStringList asNobody = {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
  EXPECT_EQ(TJsonValue::parse(driver({QStringLiteral("refused")}, asNobody).Output.toStdString())["connected"], false);
  // Even through a folder and socket opened to everyone, the peer's user is checked.
  testsupport::DebugLogCapture log;
  ::chmod(QFile::encodeName(m_folder).constData(), 0755);
  ::chmod(QFile::encodeName(Automation::PipePath()).constData(), 0777);
  const TJsonValue run = TJsonValue::parse(driver({QStringLiteral("refused")}, asNobody).Output.toStdString());
  EXPECT_EQ(run["connected"], true) << run.dump();
  EXPECT_EQ(run["answers"], TJsonValue::array());
  EXPECT_EQ(log.startingWith(QStringLiteral("Refused an automation client of user 65534")).size(), 1);
  // This user is still served.
  EXPECT_EQ(answerTo(QStringLiteral(R"({"command": "Echo", "data": 1})")), Echo1);
}

// The testing window: ready once both channels listen, the window channel's zero
// rules, the memo (PINs hidden) and its keys.
TEST_F(AutomationServerTest, TheTestingWindowServesBothChannels) {
  testsupport::DebugLogCapture log;
  const auto previousMediator = SetMediator(std::make_shared<testsupport::TFakeMediator>());
  auto controller = std::make_shared<TAutomationController>();
  auto form = std::make_unique<TAutomatedTestingForm>(nullptr, controller);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Automated Testing"));
  EXPECT_TRUE(form->HandleLabel()->text().startsWith(QStringLiteral("Handle: ")));
  EXPECT_TRUE(form->HandleLabel()->font().bold());
  EXPECT_EQ(driver({QStringLiteral("ready")}).Output, QString::number(::getpid()));
  // Both answer by then.
  EXPECT_EQ(answerTo(QStringLiteral(R"({"command": "Echo", "data": 1})")), Echo1);
  const auto window = [this](const QByteArray& block) {
    const QString hex = driver({QStringLiteral("window"), QString::fromLatin1(block.toHex())}).Output;
    return QByteArray::fromHex(QString::fromStdString(TJsonValue::parse(hex.toStdString()).get<std::string>()).toLatin1());
  };
  const QByteArray echo = R"({"command": "Echo", "data": 1})";
  EXPECT_EQ(window(echo), Echo1.toLatin1() + '\0');
  // The text ends at the first zero byte; what follows it is not read.
  EXPECT_EQ(window(echo + '\0' + "junk"), Echo1.toLatin1() + '\0');
  // A PIN shows as "***" in the memo and the debug log.
  const QString users = QStringLiteral(R"({"command": "SetUpUsers", "data": [{"listNo": "1", "pin": "98x7"}]})");
  answerTo(users);
  const QString memo = form->Memo()->toPlainText();
  EXPECT_TRUE(memo.contains(QStringLiteral(R"("pin": "***")"))) << memo.toStdString();
  EXPECT_TRUE(memo.contains(QStringLiteral("COMMAND: ")));
  EXPECT_TRUE(memo.contains(QStringLiteral("RESPONSE: ")));
  EXPECT_TRUE(memo.contains(QStringLiteral("Received: ")));
  EXPECT_FALSE(memo.contains(QStringLiteral("98x7")));
  for (const auto& [kind, text] : log.messages()) EXPECT_FALSE(text.contains(QStringLiteral("98x7"))) << text.toStdString();
  // "Clear List" by its accelerator, and reached by Tab from the memo.
  form->show();
  QApplication::setActiveWindow(form.get());
  form->Memo()->setFocus();
  QTest::keyClick(form->Memo(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->ClearButton());
  EXPECT_EQ(form->ClearButton()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_L));
  QTest::keyClick(form->ClearButton(), Qt::Key_Space);
  EXPECT_TRUE(form->Memo()->toPlainText().isEmpty());
  form.reset();
  EXPECT_FALSE(QFile::exists(m_folder + QStringLiteral("/Brindlewick.Arvale.Ready")));
  EXPECT_FALSE(QFile::exists(Automation::PipePath()));
  SetMediator(previousMediator);
}

// The harness in the program: the mediator over a real data file. A test file that
// does not exist, or one that is not a data file (random bytes, a key file beside
// it), is an error and the program goes on with its own data, its data file as it
// was; the next commands work, a good test file among them.
TEST_F(AutomationServerTest, AFailedUseTestFileLeavesTheProgramServingItsOwnData) {
  RegisterTarvisServerClasses();
  QDir().mkpath(path(QStringLiteral("Server")));
  QDir().mkpath(path(QStringLiteral("Tests")));
  const auto makeFile = [](const QString& file, const QString& dentist) {
    auto staff = std::make_shared<TStaff>();
    staff->NewDentist()->Name = dentist;
    auto server = TTarvisLocalServer::Create(file);
    SetDataServer(nullptr);
    server->Save(staff, false);
  };
  makeFile(path(QStringLiteral("Server/Arvale.str")), QStringLiteral("Live Dentist"));
  const QString test = path(QStringLiteral("Tests/Practice.str"));
  makeFile(test, QStringLiteral("Test Dentist"));
  // The mediator installs the fee calculator where none is; the tests after this one
  // run without it.
  const std::shared_ptr<ITreatmentObserver2> calculator = CalculatorObserver();
  auto mediator = TMediator::Create(true, TProgramKind::pkFull);
  m_server = std::make_unique<TAutomationServer>();
  TAutomationController controller;
  m_server->Start([&](const QString& text) { return controller.ExecuteCommand(text); });
  const auto call = [this](const char* command, const QString& data) {
    return TJsonValue::parse(
        driver({QStringLiteral("call"), QString::fromLatin1(command), data}).Output.toStdString());
  };
  const auto dentistName = [&] { return mediator->GetStaff()->GetDentist(0)->Name; };

  // Random bytes of a fixed seed, with a key file beside them.
  const QString garbage = path(QStringLiteral("Tests/Garbage.str"));
  for (const QString& file : {garbage, path(QStringLiteral("Tests/Garbage.key"))}) {
    QRandomGenerator random(5000);
    QByteArray bytes(5000, Qt::Uninitialized);
    for (char& b : bytes) b = char(random.bounded(256));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  const QString live = path(QStringLiteral("Server/Arvale.str"));
  const QByteArray liveBytes = [&] {
    QFile file(live);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  const QString missing = path(QStringLiteral("Tests/Missing.str"));
  const struct {
    QString file, message;
  } refusals[] = {
      {missing, QStringLiteral("Test file \"%1\" does not exist.").arg(missing)},
      {garbage, QStringLiteral("%1 is not an object data file").arg(garbage)},
  };
  for (const auto& r : refusals) {
    const TJsonValue refused = call("UseTestFile", QStringLiteral("\"%1\"").arg(r.file));
    EXPECT_EQ(refused["response"], "error") << refused.dump();
    EXPECT_EQ(refused["params"]["errorMessage"], r.message.toStdString());
    ASSERT_TRUE(TarvisServer()) << r.file.toStdString();
    EXPECT_EQ(dentistName(), QStringLiteral("Live Dentist"));
    QFile file(live);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), liveBytes) << r.file.toStdString();
  }
  EXPECT_EQ(call("Echo", QStringLiteral("1")), TJsonValue::parse(Echo1.toStdString()));

  const TJsonValue ok = TJsonValue::parse(Automation::OkResponse);
  EXPECT_EQ(call("UseTestFile", QStringLiteral("\"%1\"").arg(test)), ok);
  EXPECT_EQ(dentistName(), QStringLiteral("Test Dentist"));
  EXPECT_EQ(call("SetUpUsers", QStringLiteral(R"([{"listNo": "123", "pin": "4567", "forename": "Ann", "surname": "Dent"}])")),
            ok);
  const auto stored = std::dynamic_pointer_cast<IStaff>(TarvisServer()->Load(TStaff::FixedID));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->DentistCount(), 2);
  EXPECT_EQ(stored->GetDentist(1)->Name, QStringLiteral("Ann Dent"));

  m_server.reset();
  mediator.reset();
  // The process-wide objects of the other tests stay: only the mediator and its data
  // server go, and the calculator it installed.
  SetMediator(nullptr);
  SetDataServer(nullptr);
  CalculatorObserver() = calculator;
}

// A text of the debug log's frames (platform/FORMAT.md): the message text of each
// packet, read by its offsets.
QStringList debugLogTexts(const CodeSiteTestViewer& viewer) {
  QStringList texts;
  for (const QByteArray& frame : viewer.frames()) {
    if (frame.size() < 8 + 220) continue;
    const quint32 length = Coding::DecodeFixed<quint32>(frame.constData() + 8 + 16);
    texts << Windows1252::decode(frame.mid(8 + 217, qsizetype(length)));
  }
  return texts;
}

// A 1 MiB command with the testing window shown and a debug-log viewer listening: the
// memo and the debug log each take one line of it, cut with the bytes left out named,
// and the answer comes.
TEST_F(AutomationServerTest, AMebibyteCommandIsShownCutAndAnswered) {
  CodeSiteTestViewer viewer(path(QStringLiteral("codesite.sock")));
  ASSERT_TRUE(viewer.listening());
  const QByteArray oldSocket = qgetenv("ARVALE_CODESITE_SOCKET");
  qputenv("ARVALE_CODESITE_SOCKET", QFile::encodeName(path(QStringLiteral("codesite.sock"))));
  const bool wasEnabled = CodeSite().Enabled();
  CodeSite().SetEnabled(true);
  const auto previousMediator = SetMediator(std::make_shared<testsupport::TFakeMediator>());
  auto form = std::make_unique<TAutomatedTestingForm>(nullptr, std::make_shared<TAutomationController>());
  form->show();

  const int size = 1 << 20;
  // The driver's request and the answer as they go over the pipe.
  const qsizetype request = size + qsizetype(strlen(R"({"command": "Echo", "data": {"text": ""}})"));
  const qsizetype response = size + qsizetype(strlen(R"({"response":"result","params":{"text":""}})"));
  EXPECT_EQ(driver({QStringLiteral("big-echo"), QString::number(size)}).Output, QStringLiteral("true"));
  const auto cut = [](const QString& prefix, qsizetype whole) {
    return QStringLiteral("%1 ... (%2 bytes left out)")
        .arg(prefix + QString(Automation::MaxShownText - prefix.size(), u'x'), QString::number(whole - Automation::MaxShownText));
  };
  const QStringList memo = form->Memo()->toPlainText().split(u'\n');
  EXPECT_EQ(memo, (QStringList{QStringLiteral("COMMAND: ") + cut(QStringLiteral(R"({"command": "Echo", "data": {"text": ")"), request),
                               QStringLiteral("RESPONSE: ") + cut(QStringLiteral(R"({"response":"result","params":{"text":")"), response)}));

  // The debug log's line of the command, once the viewer has taken it (the wait bounds a hang).
  const QString logged = QStringLiteral("Received JSON on pipe: ") +
                         cut(QStringLiteral(R"({"command": "Echo", "data": {"text": ")"), request);
  for (int i = 0; i < 6000 && !debugLogTexts(viewer).contains(logged); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(debugLogTexts(viewer).contains(logged));
  for (const QString& text : debugLogTexts(viewer))
    EXPECT_LE(text.size(), Automation::MaxShownText + 100) << text.left(200).toStdString();

  form.reset();
  SetMediator(previousMediator);
  CodeSite().SetEnabled(wasEnabled);
  qputenv("ARVALE_CODESITE_SOCKET", oldSocket);
}

// Shown texts: PINs masked within the part shown, line breaks as spaces, the cut.
TEST(AutomationShownText, MasksBreaksAndCuts) {
  const QString longPin = QStringLiteral(R"({"pin": ")") + QString(3000, u'7') + u'"' + u'}';
  const struct {
    QString text, shown;
  } cases[] = {
      {QStringLiteral("{\"a\": 1,\r\n \"pin\": \"1234\"}"), QStringLiteral(R"({"a": 1,   "pin": "***"})")},
      {QString(Automation::MaxShownText, u'x'), QString(Automation::MaxShownText, u'x')},
      {QString(Automation::MaxShownText + 1, u'x'), QString(Automation::MaxShownText, u'x') + QStringLiteral(" ... (1 bytes left out)")},
      {longPin, QStringLiteral(R"({"pin": "***" ... (%1 bytes left out))").arg(longPin.size() - Automation::MaxShownText)},
  };
  for (const auto& c : cases) EXPECT_EQ(Automation::ShownText(c.text), c.shown) << c.text.left(80).toStdString();
}

// A client on a thread of its own that keeps sending Echo until the process ends;
// `answers` counts the answers it read.
void keepCalling(std::atomic<int>& answers) {
  std::thread([&answers] {
    int error = 0;
    TOwnedFd pipe = Sockets::ConnectLocal(Automation::PipePath(), error);
    const QByteArray request = R"({"command": "Echo", "data": {"pin": "1234"}})";
    QByteArray frame;
    Coding::PutFixed<quint32>(frame, quint32(request.size()));
    frame += request;
    for (;;) {
      if (!Sockets::SendAll(pipe.Get(), frame).Ok()) return;
      char prefix[4];
      if (!Sockets::ReceiveExactly(pipe.Get(), prefix, 4).Ok()) return;
      QByteArray answer(qsizetype(Coding::DecodeFixed<quint32>(prefix)), Qt::Uninitialized);
      if (!Sockets::ReceiveExactly(pipe.Get(), answer.data(), answer.size()).Ok()) return;
      ++answers;
    }
  }).detach();
}

// Where the program's exit() comes while the pipe serves a client that keeps sending.
enum class TExitAt {
  AfterServing,        // from the main thread, after a few commands were served
  WhileACommandWaits,  // from the event loop, when a command's hand-over arrives there
  InsideACommand,      // from a command the main thread runs
};

// The child's side: serves a client that keeps sending until exit() comes where `at`
// says; an exit handler registered before the server started (so run after the
// program's own) writes whether the worker ended and how many commands ran once
// exit() was called.
[[noreturn]] void serveUntilExit(TExitAt at, const QString& resultPath) {
  static QString result;
  static TExitAt exitAt;
  static std::atomic<bool> exiting{false};
  static std::atomic<int> served{0};
  static std::atomic<int> runAtExit{0};
  static TAutomationServer* server = nullptr;  // left to the process's end on purpose
  result = resultPath;
  exitAt = at;
  qputenv("ARVALE_AUTOMATION_FOLDER", QFile::encodeName(QFileInfo(resultPath).dir().filePath(QStringLiteral("automation"))));
  std::atexit([] {
    QFile file(result);
    if (file.open(QIODevice::WriteOnly))
      file.write(QByteArray(server && !server->Running() ? "worker stopped" : "worker running") +
                 "; commands run at exit: " + QByteArray::number(runAtExit.load()));
  });
  static TAutomationController* controller = new TAutomationController({AutomationCommandClass<TEchoCommand>()});
  server = new TAutomationServer();
  server->Start([](const QString& text) {
    if (exiting.load()) ++runAtExit;
    // As the testing window does: the text shown with its PINs masked (by a static
    // object made at the first command, after the server started).
    CodeSite().LogText(Automation::ShownText(text));
    if (exitAt == TExitAt::InsideACommand && served.load() >= 3) {
      exiting.store(true);
      std::exit(7);
    }
    const QString response = controller->ExecuteCommand(text);
    ++served;
    return response;
  });
  static std::atomic<int> answers{0};
  keepCalling(answers);
  if (exitAt == TExitAt::AfterServing) {
    WaitServingCalls([] { return answers.load() >= 3; });
    exiting.store(true);
    std::exit(7);
  }
  if (exitAt == TExitAt::WhileACommandWaits) {
    // A command handed over to the main thread comes as a call event to the
    // application; after three served, the next one's event ends the process.
    struct TExitOnHandOver : QObject {
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall && served.load() >= 3) {
          exiting.store(true);
          std::exit(7);
        }
        return false;
      }
    };
    QCoreApplication::instance()->installEventFilter(new TExitOnHandOver);
  }
  QEventLoop loop;
  loop.exec();
  std::exit(1);  // not reached
}

// However the program ends (the window system's lost connection calls exit(), from
// the event loop or from a command that runs one), the pipe's worker is stopped and
// joined before the objects it uses are destroyed, and no command runs once exit()
// was called: the static objects made while serving are already gone then. A command
// waiting for the main thread is dropped; one running when exit() was called inside
// it never returns, and its worker is released.
TEST(AutomationServerEnd, AnExitWhereverItComesEndsTheProgramWithoutRunningACommand) {
  const char* const variable = "ARVALE_AUTOMATION_EXIT_CHILD";
  const struct {
    const char* name;
    TExitAt at;
  } cases[] = {
      {"after-serving", TExitAt::AfterServing},
      {"while-a-command-waits", TExitAt::WhileACommandWaits},
      {"inside-a-command", TExitAt::InsideACommand},
  };
  const QString child = testsupport::ChildTestResultPath(variable);
  if (!child.isEmpty()) {
    for (const auto& c : cases)
      if (qgetenv("ARVALE_AUTOMATION_EXIT_AT") == c.name) serveUntilExit(c.at, child);
    std::exit(2);
  }
  for (const auto& c : cases) {
    qputenv("ARVALE_AUTOMATION_EXIT_AT", c.name);
    EXPECT_EQ(testsupport::ChildTestResult(variable, 7), QByteArray("worker stopped; commands run at exit: 0")) << c.name;
  }
  qunsetenv("ARVALE_AUTOMATION_EXIT_AT");
}

}  // namespace
