// The x-ray program link: the workstation's choice read from the settings, the DDE
// record against one built by a python script from the layout, both kinds of link
// against the fake x-ray program (started by path as the DDE link starts it, and as
// the automation object's program), the failures as the user sees them, and the
// "Intra-oral/X-Ray" page: registered only when a link was made, its buttons calling
// the link with the page's patient.

#include "dataserver/TarvisServer.h"
#include "integrations/IntraOralFrm.h"
#include "integrations/SchickCDR.h"
#include "integrations/SchickCDR2.h"
#include "integrations/SchickCDRFactory.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatientBundleUnit.h"
#include "patient/DentalPatientFrm.h"
#include "patient/PatientTabReg.h"
#include "platform/ApplicationException.h"
#include "platform/DdeConversation.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "integrations/tests/FakeXRay.h"
#include "ui/ApplicationException.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// ARVALE_FAKE_XRAY has to be a string literal supplied by the build. The same path serves as the
// registered x-ray program, as the name expected in messages and logs, and in TearDown to
// recognise the processes that may be ended.
const QString FakeProgram = QStringLiteral(ARVALE_FAKE_XRAY);
const QString PreferencesKey = QStringLiteral("Software\\Arvale\\Preferences");

// What the link was asked, as one line.
struct TRecordingLink : IXRayLink {
  // One entry per call, such as "ReadExam Mary/O'Neil/0/1234": member, forename, surname, date as
  // a number, patient number. A date of 0 stands for no course.
  QStringList calls;
  void NewExam(const QString& forename, const QString& surname, TDateTime date, int32_t number) override {
    note(QStringLiteral("NewExam"), forename, surname, date, number);
  }
  void ReadExam(const QString& forename, const QString& surname, TDateTime date, int32_t number) override {
    note(QStringLiteral("ReadExam"), forename, surname, date, number);
  }
  void note(const QString& what, const QString& forename, const QString& surname, TDateTime date, int32_t number) {
    // The multi-argument arg() fills all places in one pass, so a percent sign in a name is not
    // taken for a placeholder. Tests format their expected dates with the same QString::number
    // call, so both sides round alike.
    calls << QStringLiteral("%1 %2/%3/%4/%5").arg(what, forename, surname, QString::number(date), QString::number(number));
  }
};

// Fixture that replaces process-wide hooks (launcher, exception handler, dental factory, runtime
// folder) and keeps each old value in a member so that TearDown can put it back. A new hook set in
// SetUp needs the same pair of steps, or it leaks into the next test.
class SchickLinkTest : public testsupport::TempFolders {
public:
  void SetUp() override {
    TempFolders::SetUp();
    ASSERT_TRUE(m_runtime.isValid());
    // The variable is changed before a fake can be started, because a started program inherits the
    // environment as it is at that moment. Test and fake therefore see the same private runtime
    // folder.
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // The program starts the fake as it starts any program; its ID is kept so that
    // the test can end it.
    m_previousLauncher = ProgramLaunch::SetLauncher([this](const QString& program, const QStringList& arguments) {
      // Noted before the start is tried, so a program that fails to start is listed too. Arguments
      // follow after a space; without arguments the entry is the bare path, which the DDE test
      // compares against.
      launched << program + (arguments.isEmpty() ? QString() : u' ' + arguments.join(u' '));
      qint64 pid = 0;
      const bool started = QProcess::startDetached(program, arguments, QString(), &pid);
      if (started) m_pids.push_back(pid);
      return started;
    });
    // Exceptions that leave a button's click handler go to the application handler. With this one
    // installed they end in the error box, where the tests read them through
    // ScopedUserInteraction.
    m_previousHandler = SetApplicationExceptionHandler(&ShowApplicationException);
    m_previousFactory = SetDentalFactory(std::make_shared<TDentalFactory>());
    // The page's patient is read from, and made in, a real practice data file.
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
  }
  // The link is dropped first, while the launcher and the other hooks it may rely on are still in
  // place. The base class is torn down last. The runtime folder is a member, so it is removed only
  // when the fixture is destroyed, after the fakes were signalled.
  void TearDown() override {
    SetXRayLink(nullptr);
    server.reset();
    SetDataServer(nullptr);
    SetDentalFactory(m_previousFactory);
    SetApplicationExceptionHandler(m_previousHandler);
    ProgramLaunch::SetLauncher(m_previousLauncher);
    // Only a fake still running: the ID of a program that ended may be another's now.
    const QString fake = QFileInfo(FakeProgram).canonicalFilePath();
    // On Linux /proc/<pid>/exe is a link to the running program's file. For a process that has
    // ended the path resolves to an empty string, which does not match the fake, so no signal is
    // sent.
    for (const qint64 pid : m_pids)
      if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == fake) ::kill(pid_t(pid), SIGTERM);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    TempFolders::TearDown();
  }

  // Opening with true creates the key, so a test that needs the key to be absent must not call
  // this. The function returns void because ASSERT_TRUE demands it; a failed assertion leaves this
  // helper but does not stop the calling test.
  static void writeChoice(const std::function<void(TRegistry&)>& write) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(PreferencesKey, true));
    write(registry);
  }
  static void chooseLink(int value) {
    writeChoice([value](TRegistry& r) { r.WriteInteger(QStringLiteral("SchickLink"), value); });
  }
  // The records of one kind of event ("poke", "start", ...) or of automation calls.
  static std::vector<QJsonObject> recorded(const QString& event) {
    std::vector<QJsonObject> found;
    for (const QJsonObject& line : FakeXRaySetup::Recorded())
      if (line.value(QStringLiteral("event")).toString() == event) found.push_back(line);
    return found;
  }
  // The automation calls as "Class.invoke Member [args]" lines, and the process each
  // went to.
  static QStringList calls(std::vector<qint64>* pids = nullptr) {
    QStringList lines;
    for (const QJsonObject& line : FakeXRaySetup::Recorded()) {
      // The automation side also writes lines with an "event", which are not member calls. Both
      // conditions are needed to leave just the calls, since the tests compare the whole list.
      if (line.value(QStringLiteral("via")).toString() != QLatin1String("automation") ||
          line.contains(QStringLiteral("event")))
        continue;
      lines << QStringLiteral("%1.%2 %3 %4")
                   .arg(line.value(QStringLiteral("class")).toString(), line.value(QStringLiteral("invoke")).toString(),
                        line.value(QStringLiteral("member")).toString(),
                        QString::fromUtf8(QJsonDocument(line.value(QStringLiteral("args")).toArray())
                                              .toJson(QJsonDocument::Compact)));
      // JSON numbers are doubles, which hold a process ID exactly, so the cast back loses nothing.
      if (pids) pids->push_back(qint64(line.value(QStringLiteral("pid")).toDouble()));
    }
    return lines;
  }
  static QStringList texts(const testsupport::DebugLogCapture& log) {
    QStringList lines;
    for (const auto& [kind, text] : log.messages()) lines << text;
    return lines;
  }

  QStringList launched;
  std::shared_ptr<TTarvisLocalServer> server;

private:
  QTemporaryDir m_runtime;
  QByteArray m_oldRuntime;
  ProgramLaunch::TLauncher m_previousLauncher;
  TExceptionHandler m_previousHandler;
  std::shared_ptr<IDentalFactory> m_previousFactory;
  std::vector<qint64> m_pids;
};

// ---- The choice

TEST_F(SchickLinkTest, TheChoiceIsReadFromTheCurrentUsersPreferencesWithoutMakingTheKey) {
  // One text is expected for three different situations: the key is absent, the value is absent,
  // or the value exists with another type. A text "2" is therefore not converted to the automation
  // choice.
  const QString missing =
      QStringLiteral("\"SchickLink\" value does not exist in registry key \"HKCU\\Software\\Arvale\\Preferences\"");
  // 0 means no link and 2 means automation, while the other integers tried (1, 3 and -1) all give
  // DDE. An unknown number thus falls to DDE, but a value that cannot be read as an integer falls
  // to slNone.
  const struct {
    const char* name;
    std::function<void(TRegistry&)> write;  // empty: no key at all
    TSchickLink link;
    QString logged;
  } cases[] = {
      {"1", [](TRegistry& r) { r.WriteInteger("SchickLink", 1); }, slDDE, "registry value is 1, using slDDE"},
      {"3", [](TRegistry& r) { r.WriteInteger("SchickLink", 3); }, slDDE, "registry value is 3, using slDDE"},
      {"-1", [](TRegistry& r) { r.WriteInteger("SchickLink", -1); }, slDDE, "registry value is -1, using slDDE"},
      {"0", [](TRegistry& r) { r.WriteInteger("SchickLink", 0); }, slNone, "registry value is 0, using slNone"},
      {"2", [](TRegistry& r) { r.WriteInteger("SchickLink", 2); }, slAutomation,
       "registry value is 2, using slAutomation"},
      {"no value", [](TRegistry& r) { r.WriteInteger("Other", 2); }, slNone, missing + ", using slNone"},
      {"a text", [](TRegistry& r) { r.WriteString("SchickLink", "2"); }, slNone, missing + ", using slNone"},
      {"a boolean", [](TRegistry& r) { r.WriteBool("SchickLink", true); }, slNone, missing + ", using slNone"},
      {"no key", {}, slNone, missing + ", using slNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Each round starts without the key, otherwise the value of the round before would decide
      // the "no value" and "no key" cases. The inner scope closes this registry object before the
      // next one writes.
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      registry.DeleteKey(PreferencesKey);
    }
    if (c.write) writeChoice(c.write);
    // Opened after the choice was written, so the comparison below covers what ReadLinkChoice
    // itself logs: exactly one line.
    testsupport::DebugLogCapture log;
    EXPECT_EQ(ReadLinkChoice(), c.link);
    EXPECT_EQ(texts(log), QStringList{QStringLiteral("Schick link: ") + c.logged});
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    // An empty function converts to false, so in the "no key" case the key must still be absent
    // after the read. In the other cases writeChoice made it.
    EXPECT_EQ(registry.KeyExists(PreferencesKey), bool(c.write));
  }
}

// ---- The record

TEST_F(SchickLinkTest, TheRecordMatchesOneBuiltFromTheLayoutByPython) {
  // The rows sit on the layout's edges: a surname of 45 and a forename of 42 characters for fields
  // of 40, the largest 32-bit number and a negative one, years on both sides of 2000, accented
  // letters within Latin-1, and characters outside it, one of them a surrogate pair.
  const struct {
    QString surname, forename;
    int32_t number;
    int year, month, day;  // year 0: no course
  } patients[] = {
      {QStringLiteral("Abercrombie-Fotheringham-Smythe-MacAllister-J"), QStringLiteral("Mary"), 1234, 2014, 3, 4},
      {QStringLiteral("Reid"), QStringLiteral("Ann"), 7, 0, 0, 0},
      {QStringLiteral("Old"), QStringLiteral("Year"), 2147483647, 1999, 12, 31},
      {QStringLiteral("Late"), QStringLiteral("Year"), -12, 2031, 7, 1},
      {QStringLiteral("Lefèvre"), QStringLiteral("Renée"), 55, 2020, 1, 9},
      {QStringLiteral("Łukasiewicz"), QStringLiteral("Zoë \U0001F600 Ann"), 56, 0, 0, 0},
      {QStringLiteral("Short"), QStringLiteral("A forename that runs past its forty places"), 1, 2001, 10, 10},
  };
  // Guards the truncation case: if the surname were shortened to 40 characters or fewer, the check
  // of the first 40 places would no longer show that anything is cut off.
  ASSERT_EQ(patients[0].surname.size(), 45);
  // The script gets the same rows as JSON, with null as the date where the year is 0. Its records
  // are thus built independently of SchickRecord::Build.
  QJsonArray table;
  for (const auto& p : patients)
    table.append(QJsonObject{{"surname", p.surname},
                             {"forename", p.forename},
                             {"number", p.number},
                             {"date", p.year ? QJsonValue(QJsonArray{p.year, p.month, p.day}) : QJsonValue()}});
  QFile input(path(QStringLiteral("patients.json")));
  ASSERT_TRUE(input.open(QIODevice::WriteOnly));
  input.write(QJsonDocument(table).toJson());
  input.close();
  QProcess python;
  python.start(QStringLiteral("python3"),
               {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("schick_record.py")),
                input.fileName()});
  // Also fails when python3 cannot be started, so the test needs it on the machine.
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // The script prints one record per line in hexadecimal. Trimming removes the final line break,
  // which would otherwise give an extra empty entry; the size check then makes the indexing in the
  // loop valid.
  const QList<QByteArray> expected = python.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(expected.size(), qsizetype(std::size(patients)));
  for (size_t i = 0; i < std::size(patients); ++i) {
    const auto& p = patients[i];
    SCOPED_TRACE(p.surname.toStdString());
    const QByteArray record =
        SchickRecord::Build(p.surname, p.forename, p.number, p.year ? EncodeDate(p.year, p.month, p.day) : 0);
    ASSERT_EQ(record.size(), SchickRecord::Size);
    EXPECT_EQ(record.toHex(), expected[qsizetype(i)]);
  }
  // The long surname fills the first 40 places and the forename still starts at 40.
  const QByteArray first = SchickRecord::Build(patients[0].surname, "Mary", 1234, EncodeDate(2014, 3, 4));
  EXPECT_EQ(first.mid(0, 40), patients[0].surname.left(40).toLatin1());
  EXPECT_EQ(first.mid(40, 4), "Mary");
  // The date takes six characters from place 100 as month, day and two-digit year: 4 March 2014
  // becomes 03, 04, 14.
  EXPECT_EQ(first.mid(100, 6), "030414");
}

// ---- The DDE link against the fake program

TEST_F(SchickLinkTest, TheDdeLinkStartsTheProgramByItsPathAndPokesTheRecord) {
  // NCDR.EXE names the fake and CDR.EXE a file that does not exist, so the test would fail if the
  // link took the second entry.
  FakeXRaySetup::RegisterAppPath(QStringLiteral("NCDR.EXE"), FakeProgram);
  FakeXRaySetup::RegisterAppPath(QStringLiteral("CDR.EXE"), QStringLiteral("/no/such/cdr"));
  testsupport::DebugLogCapture log;
  TSchickCDR link;
  EXPECT_EQ(link.ServiceApplication(), FakeProgram);
  const TDateTime date = EncodeDate(2014, 3, 4);
  link.NewExam(QStringLiteral("Mary"), QStringLiteral("O'Neil"), date, 1234);
  // The program was not running: it was started by its path, without arguments.
  EXPECT_EQ(launched, QStringList{FakeProgram});
  const QString app = QStringLiteral("(app=\"%1\", service=\"SchickCDR\", topic=\"Xrays\")").arg(FakeProgram);
  // Compared before the second press, which would add lines of its own. The conversation is opened
  // and closed within one press; the program itself keeps running.
  EXPECT_EQ(texts(log), (QStringList{"TSchickCDR instance created", "Attempting to invoke CDR link " + app,
                                      "Link opened OK - poking data (242 bytes)", "Data poked OK - closing link",
                                      "Link closed"}));
  // Running now: the second press talks to the same program.
  link.ReadExam(QStringLiteral("Mary"), QStringLiteral("O'Neil"), 0, 1234);
  // The launcher's list and the fake's own "start" record are both checked: the second press
  // neither starts a program nor finds a second one started. It does open a new conversation,
  // hence two "initiate" records.
  EXPECT_EQ(launched.size(), 1);
  EXPECT_EQ(recorded(QStringLiteral("start")).size(), 1u);
  const std::vector<QJsonObject> initiates = recorded(QStringLiteral("initiate"));
  ASSERT_EQ(initiates.size(), 2u);
  EXPECT_EQ(initiates[0].value("service").toString(), "SchickCDR");
  EXPECT_EQ(initiates[0].value("topic").toString(), "Xrays");
  const std::vector<QJsonObject> pokes = recorded(QStringLiteral("poke"));
  ASSERT_EQ(pokes.size(), 2u);
  // New and read differ by the item name that is poked; the data has the same layout for both. The
  // fake records it as hexadecimal text.
  EXPECT_EQ(pokes[0].value("item").toString(), "NewExam");
  EXPECT_EQ(pokes[0].value("data").toString().toLatin1(),
            SchickRecord::Build(QStringLiteral("O'Neil"), QStringLiteral("Mary"), 1234, date).toHex());
  EXPECT_EQ(pokes[1].value("item").toString(), "ReadExam");
  // A date of 0 is sent as six blanks in the date's places, not as digits.
  EXPECT_EQ(QByteArray::fromHex(pokes[1].value("data").toString().toLatin1()).mid(100, 6), "      ");
}

// The presence of the NCDR.EXE key decides, not its content: in the "NCDR empty" row the path
// stays empty although CDR.EXE has one. A null in the table means that no key is written, "" that
// one with an empty value is.
TEST_F(SchickLinkTest, TheProgramPathComesFromNcdrElseCdr) {
  const struct {
    const char* name;
    const char* ncdr;  // null: no key
    const char* cdr;
    const char* path;
  } cases[] = {
      {"both", "/opt/ncdr", "/opt/cdr", "/opt/ncdr"},
      {"CDR only", nullptr, "/opt/cdr", "/opt/cdr"},
      {"NCDR empty", "", "/opt/cdr", ""},
      {"neither", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_LOCAL_MACHINE);
      // Deleting the parent removes both program entries, so a path from the previous row cannot
      // answer for this one.
      registry.DeleteKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"));
    }
    if (c.ncdr) FakeXRaySetup::RegisterAppPath(QStringLiteral("NCDR.EXE"), QString::fromUtf8(c.ncdr));
    if (c.cdr) FakeXRaySetup::RegisterAppPath(QStringLiteral("CDR.EXE"), QString::fromUtf8(c.cdr));
    EXPECT_EQ(TSchickCDR().ServiceApplication(), QString::fromUtf8(c.path));
  }
}

// Each failure is raised as ESchickError with its text, logged, and reaches the error
// box when the page's button is pressed.
TEST_F(SchickLinkTest, DdeFailuresGiveTheirMessages) {
  // The script exits at once without serving a conversation. Its start succeeds, so the failure
  // comes from waiting for a program that does not listen, unlike the case where the path names no
  // file.
  const QString script = path(QStringLiteral("silent.sh"));
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  }
  // The two texts tell the stages apart: "invoke" when no conversation could be opened, "poke"
  // when it was opened but the record was not acknowledged.
  const auto invoke = [](const QString& app) {
    return QStringLiteral("Unable to invoke CDR link (app=\"%1\", service=\"SchickCDR\", topic=\"Xrays\")").arg(app);
  };
  const auto poke = [](const QString& app) {
    return QStringLiteral("Unable to poke data to CDR link (app=\"%1\", service=\"SchickCDR\", topic=\"Xrays\")")
        .arg(app);
  };
  const struct {
    const char* name;
    QString app;          // the App Paths value (none when empty)
    bool running;         // the fake already serves the conversation
    QJsonObject control;  // what the fake is told
    QString message;
  } cases[] = {
      {"no program known", QString(), false, {}, invoke(QString())},
      {"a path that names no file", path("missing/NCDR.EXE"), false, {}, invoke(path("missing/NCDR.EXE"))},
      {"a program that never answers", script, false, {}, invoke(script)},
      {"the conversation refused", FakeProgram, true, {{"refuse", true}}, invoke(FakeProgram)},
      {"closed in the middle of the poke", FakeProgram, true, {{"closeMidPoke", true}}, poke(FakeProgram)},
      {"no answer to the poke", FakeProgram, true, {{"stall", true}}, poke(FakeProgram)},
      {"an answer no server gives", FakeProgram, true, {{"garbage", true}}, poke(FakeProgram)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_LOCAL_MACHINE);
      registry.DeleteKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"));
    }
    if (!c.app.isEmpty()) FakeXRaySetup::RegisterAppPath(QStringLiteral("NCDR.EXE"), c.app);
    // Instructions left from the previous case are cleared first, because the preparing NewExam
    // below has to succeed.
    FakeXRaySetup::SetControl({});
    auto link = std::make_shared<TSchickCDR>();
    // A program that never listens is waited for a second; a poke that is never
    // answered too. Every other answer is waited for as long as a loaded machine needs.
    const int startWaitMs = c.running ? TDdeClientConv::DefaultStartWaitMs : 1000;
    link->SetWaits(startWaitMs, 60000);
    // Brings the fake up with a working conversation before it is told to misbehave. Without this
    // the refusal and poke cases could fail at the program's start instead of at the stage they
    // are meant to test.
    if (c.running) link->NewExam(QStringLiteral("Ann"), QStringLiteral("Reid"), 0, 1);
    FakeXRaySetup::SetControl(c.control);
    // The second wait is the one for an answer. It is shortened to a second for "stall", where it
    // is bound to run out; the others keep a minute so that a slow machine does not turn them into
    // timeouts.
    link->SetWaits(startWaitMs, c.control.contains(QStringLiteral("stall")) ? 1000 : 60000);
    SetXRayLink(link);
    testsupport::DebugLogCapture log;
    testsupport::ScopedUserInteraction ui;
    EXPECT_EQ(testsupport::messageOf([&] { link->NewExam(QStringLiteral("Ann"), QStringLiteral("Reid"), 0, 1); }),
              "ESchickError: " + c.message);
    EXPECT_EQ(log.startingWith(QStringLiteral("Error (")),
              QStringList{"Error (ESchickError) invoking CDR link: " + c.message});
    // Pressed on the page, the error reaches the error box.
    FakeXRaySetup::SetControl(c.control);
    // The sheet is declared before the page that is made on it, so the page is destroyed first,
    // while the sheet still exists. The other page tests keep this order too.
    QWidget sheet;
    std::unique_ptr<TIntraOralForm> page(TPatientTabForm::CreateTabForm<TIntraOralForm>(nullptr, &sheet));
    page->SetBundle(std::make_shared<TDentalPatientBundle>());
    page->NewExamButton()->click();
    // The interaction was already being recorded during the direct call above, so a single message
    // also shows that the link raises its error without opening a box itself. The box adds a full
    // stop.
    EXPECT_EQ(ui->messageTexts(), QStringList{c.message + u'.'});
  }
}

// ---- The automation link against the fake program

TEST_F(SchickLinkTest, TheAutomationLinkLoadsOrSetsThePatientAndOpensTheExam) {
  // Must come before the link is made: the constructor creates the automation object, and throws
  // when the class is not registered.
  FakeXRaySetup::RegisterAutomation(FakeProgram);
  testsupport::DebugLogCapture log;
  TSchickCDR2 link;
  EXPECT_EQ(texts(log), (QStringList{"TSchickCDR2 instance created", "Creating CDR automation object...",
                                      "IDispatch.FullName = \"" + FakeProgram + "\"",
                                      "...Created CDR automation object"}));
  const TDateTime date = EncodeDate(2031, 7, 1);
  const QString when = QString::number(date);
  // Both rows open a document, show it and try LoadPatient with the surname first. If the patient
  // is found the exam follows directly; if not, the document's Patient is filled in beforehand.
  // NewExam passes no date, LoadExam passes the course's.
  const struct {
    const char* name;
    bool found;
    bool read;
    QStringList calls;
  } cases[] = {
      {"found, new exam", true, false,
       {"Application.call CreateExamDocument []", "ExamDocument.put Visible [true]", "ExamDocument.get hWnd []",
        "ExamDocument.call LoadPatient [\"O'Neil\",\"Mary\",1234]", "ExamDocument.call NewExam [false]"}},
      {"not found, read exams", false, true,
       {"Application.call CreateExamDocument []", "ExamDocument.put Visible [true]", "ExamDocument.get hWnd []",
        "ExamDocument.call LoadPatient [\"O'Neil\",\"Mary\",1234]", "ExamDocument.get Patient []",
        "Patient.put FirstName [\"Mary\"]", "Patient.put LastName [\"O'Neil\"]", "Patient.put IDNumber [1234]",
        "ExamDocument.call LoadExam [\"O'Neil\",\"Mary\",1234," + when + "]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXRaySetup::SetControl({{"loadPatientFound", c.found}});
    // Drops the calls of the constructor and of the previous row, since the whole list is
    // compared. One link serves both rows and makes a new exam document on each press.
    FakeXRaySetup::ClearRecord();
    if (c.read)
      link.ReadExam(QStringLiteral("Mary"), QStringLiteral("O'Neil"), date, 1234);
    else
      link.NewExam(QStringLiteral("Mary"), QStringLiteral("O'Neil"), date, 1234);
    EXPECT_EQ(calls(), c.calls);
  }
  // Without a course the date given is 0.
  FakeXRaySetup::ClearRecord();
  link.ReadExam(QStringLiteral("Mary"), QStringLiteral("O'Neil"), 0, 1234);
  EXPECT_EQ(calls().last(), "ExamDocument.call LoadExam [\"O'Neil\",\"Mary\",1234,0]");
}

TEST_F(SchickLinkTest, AFailedExamDocumentIsMadeOnceMoreWithAFreshObject) {
  FakeXRaySetup::RegisterAutomation(FakeProgram);
  TSchickCDR2 link;
  // Also removes the first program's start from the record, so the one "start" counted at the end
  // is that of the replacement.
  FakeXRaySetup::ClearRecord();
  FakeXRaySetup::SetControl({{"failCreateExamDocumentOnce", true}});
  link.NewExam(QStringLiteral("Ann"), QStringLiteral("Reid"), 0, 7);
  std::vector<qint64> pids;
  const QStringList made = calls(&pids);
  // Makes the indexing below valid and ensures that the loop has at least one further call to
  // check.
  ASSERT_GE(made.size(), 3);
  EXPECT_EQ(made[0], "Application.call CreateExamDocument []");
  EXPECT_EQ(made[1], "Application.call CreateExamDocument []");
  // The second one went to a new program, which has the rest of the calls.
  EXPECT_NE(pids[0], pids[1]);
  // After the retry nothing may go back to the first program: calls 2 and onward must carry the
  // process ID of the second CreateExamDocument.
  for (size_t i = 2; i < pids.size(); ++i) EXPECT_EQ(pids[i], pids[1]);
  EXPECT_EQ(made.last(), "ExamDocument.call NewExam [false]");
  EXPECT_EQ(recorded(QStringLiteral("start")).size(), 1u);
}

TEST_F(SchickLinkTest, AutomationFailuresReachTheErrorBox) {
  const QString notInstalled = QStringLiteral(
      "CDR automation object is not installed (class {E7D0A248-0C4C-11D6-8294-00B0D0403E92} is not registered)");
  // No program for the class: no link is made.
  EXPECT_EQ(testsupport::messageOf([] { TSchickCDR2 link; }), "EComError: " + notInstalled);

  FakeXRaySetup::RegisterAutomation(FakeProgram);
  SetXRayLink(std::make_shared<TSchickCDR2>());
  const struct {
    const char* name;
    QJsonObject control;
    std::function<void()> before;
    QString message;
  } cases[] = {
      {"the object refuses", {{"refuse", true}}, {}, "The CDR program refused the call."},
      {"the program is gone when the object is made again",
       {{"failCreateExamDocumentOnce", true}},
       [] {
         TRegistry registry;
         registry.SetRootKey(HKEY_CLASSES_ROOT);
         registry.DeleteKey(QStringLiteral("CLSID"));
       },
       notInstalled + u'.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXRaySetup::SetControl({});
    FakeXRaySetup::SetControl(c.control);
    if (c.before) c.before();
    testsupport::ScopedUserInteraction ui;
    QWidget sheet;
    std::unique_ptr<TIntraOralForm> page(TPatientTabForm::CreateTabForm<TIntraOralForm>(nullptr, &sheet));
    page->SetBundle(std::make_shared<TDentalPatientBundle>());
    page->ReadExamButton()->click();
    EXPECT_EQ(ui->messageTexts(), QStringList{c.message});
  }
}

// ---- The page

TEST_F(SchickLinkTest, ThePageIsRegisteredOnlyWhenALinkIsMade) {
  const QStringList without{"Personal Details", "Treatment", "Charting", "Perio", "Appointments", "Payments", "Notes"};
  QStringList with = without;
  // The page goes in at the index of "Appointments", which is 4, and so stands between "Perio" and
  // "Appointments".
  with.insert(with.indexOf("Appointments"), "Intra-oral/X-Ray");
  const struct {
    const char* name;
    int choice;  // -99: no value
    bool automationRegistered;
    bool page;
    QString error;  // the log's error line
  } cases[] = {
      {"DDE", 1, false, true, {}},
      {"none", 0, false, false, {}},
      {"no value", -99, false, false, {}},
      {"automation", 2, true, true, {}},
      {"automation without its program", 2, false, false,
       "EComError creating Schick link: CDR automation object is not installed (class "
       "{E7D0A248-0C4C-11D6-8294-00B0D0403E92} is not registered)"},
  };
  // The hook is process-wide; the previous one is kept and put back after the loop.
  const TXRayTabRegistration previous = SetXRayTabRegistration(&CreateSchickLink);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_CLASSES_ROOT);
      registry.DeleteKey(QStringLiteral("CLSID"));
      registry.SetRootKey(HKEY_CURRENT_USER);
      registry.DeleteKey(PreferencesKey);
    }
    if (c.choice != -99) chooseLink(c.choice);
    if (c.automationRegistered) FakeXRaySetup::RegisterAutomation(FakeProgram);
    auto tabs = std::make_shared<TPatientTabs>();
    // The tab list is swapped in just for the registration and the old one is put back at once, so
    // each case counts its own tabs.
    const auto previousTabs = SetPatientTabs(tabs);
    testsupport::DebugLogCapture log;
    RegisterDentalPatientTabs();
    SetPatientTabs(previousTabs);
    QStringList list;
    for (int i = 0; i < tabs->Count(); ++i) list << tabs->Items(i).Caption;
    EXPECT_EQ(list, c.page ? with : without);
    // The link is not reset between cases, so "none" after "DDE" also checks that the earlier link
    // does not remain set.
    EXPECT_EQ(bool(XRayLink()), c.page);
    EXPECT_EQ(log.startingWith(QStringLiteral("Creating Schick link")).size(), 1);
    QStringList errors;
    // The match is case-sensitive: the ordinary "Creating Schick link" line has a capital C and is
    // not counted as an error.
    for (const auto& [kind, text] : log.messages())
      if (text.contains(QStringLiteral("creating Schick link"))) errors << text;
    EXPECT_EQ(errors, c.error.isEmpty() ? QStringList{} : QStringList{c.error});
  }
  SetXRayTabRegistration(previous);
}

class IntraOralPageTest : public SchickLinkTest {
public:
  // A patient with one course dated 4 March 2014; answers the patient's ID.
  int32_t storePatient() {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Mary"));
    patient->SetSurname(QStringLiteral("O'Neil"));
    patient->SetCode(1234);
    // Saved before the courses are built, because they refer to the patient by the ID that GetID
    // gives after the save.
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    courses->AddCourse()->SetDate(EncodeDate(2014, 3, 4));
    server->Save(courses, false);
    return patient->GetID();
  }
};

TEST_F(IntraOralPageTest, TheButtonsCallTheLinkWithThePagesPatientAndCourseDate) {
  auto link = std::make_shared<TRecordingLink>();
  SetXRayLink(link);
  QWidget sheet;
  std::unique_ptr<TIntraOralForm> page(TPatientTabForm::CreateTabForm<TIntraOralForm>(nullptr, &sheet));
  EXPECT_EQ(page->SchickGroup()->title(), " Schick CDR ");
  EXPECT_EQ(page->NewExamButton()->text(), "New Exam...");
  EXPECT_EQ(page->ReadExamButton()->text(), "Read Exam...");
  auto bundle = std::make_shared<TDentalPatientBundle>();
  bundle->LoadPatient(storePatient());
  page->SetBundle(bundle);
  const QString date = QString::number(EncodeDate(2014, 3, 4));
  // Without a course, then with the patient's course.
  page->NewExamButton()->click();
  // The bundle already holds the course, but the page takes its date from the course set on it.
  // The first click, made before this, therefore reports date 0.
  page->SetCourse(bundle->GetCourses()->GetCourse(0));
  page->NewExamButton()->click();
  page->ReadExamButton()->click();
  page->DetachCourse();
  EXPECT_EQ(link->calls, (QStringList{"NewExam Mary/O'Neil/0/1234", "NewExam Mary/O'Neil/" + date + "/1234",
                                      "ReadExam Mary/O'Neil/" + date + "/1234"}));
  // A bundle without a patient is given one.
  auto empty = std::make_shared<TDentalPatientBundle>();
  std::unique_ptr<TIntraOralForm> other(TPatientTabForm::CreateTabForm<TIntraOralForm>(nullptr, &sheet));
  other->SetBundle(empty);
  other->ReadExamButton()->click();
  EXPECT_NE(empty->GetPatient(), nullptr);
  // Three calls from the first page plus one from this page, so the button still reaches the link
  // when the patient had to be created.
  EXPECT_EQ(link->calls.size(), 4);
}

TEST_F(IntraOralPageTest, TheKeyboardReachesAndPressesBothButtons) {
  auto link = std::make_shared<TRecordingLink>();
  SetXRayLink(link);
  QWidget sheet;
  sheet.resize(400, 300);
  std::unique_ptr<TIntraOralForm> page(TPatientTabForm::CreateTabForm<TIntraOralForm>(nullptr, &sheet));
  auto bundle = std::make_shared<TDentalPatientBundle>();
  bundle->LoadPatient(storePatient());
  page->SetBundle(bundle);
  sheet.show();
  // A widget gets keyboard focus only in an active window, so the sheet is shown and activated,
  // and waited for, before the focus is set.
  QApplication::setActiveWindow(&sheet);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet, 60000));
  page->NewExamButton()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->NewExamButton()->hasFocus(); }, 60000));
  QTest::keyClick(page->NewExamButton(), Qt::Key_Space);
  QTest::keyClick(page->NewExamButton(), Qt::Key_Tab);
  // keyClick delivers the key straight to the widget it is given, so this wait is what proves that
  // Tab leads from the first button to the second.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->ReadExamButton()->hasFocus(); }, 60000));
  QTest::keyClick(page->ReadExamButton(), Qt::Key_Space);
  // Both dates are 0 although the stored patient has a course, since no course was set on the
  // page.
  EXPECT_EQ(link->calls, (QStringList{"NewExam Mary/O'Neil/0/1234", "ReadExam Mary/O'Neil/0/1234"}));
}

}  // namespace
