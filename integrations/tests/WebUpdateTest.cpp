// The update check against the loopback update service: the query, the list's
// entries, downloads with their pings and registry records, which files start and
// when the program ends; the check window's outcomes.

#include "integrations/CheckVersionFrm.h"
#include "integrations/WebUpdate.h"
#include "integrations/WebUtils.h"
#include "integrations/tests/FakeUpdateServer.h"
#include "platform/Application.h"
#include "platform/ProgramLaunch.h"
#include "platform/Synchronize.h"
#include "platform/VersionInfo.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QApplication>

#include <gtest/gtest.h>

using testsupport::messageOf;

// Checks the update code from its smallest helpers up to the window. The fixture serves a list at
// "/list" and files under "/files/", while replaced launch and terminate handlers only record what
// would have been started or ended. Check() runs the facade directly; the window tests run a
// TCheckVersionForm and serve its worker's calls until the run is over. Most tests compare three
// things: the flags the check answers, the requests the server saw, and the programs started.
TEST(WebUtils, URLEncodeDoublesBackslashesMapsControlsAndEncodesTheRest) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"Abc-09", "Abc-09"},
      {"a b&c=d", "a%20b%26c%3dd"},
      {"C:\\x", "C%3a%5c%5cx"},
      {"one\r\ntwo", "one%5cntwo"},
      {"tab\there", "tab%20here"},
      {"Smith & Sons Dental, Perth", "Smith%20%26%20Sons%20Dental%2c%20Perth"},
      {"Caf\xc3\xa9", "Caf%c3%a9"},
      {"a.b_c~", "a%2eb%5fc%7e"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TWebUtils::URLEncode(QString::fromUtf8(c.text)), QString::fromLatin1(c.encoded)) << c.text;
}

// Codes may be given with or without their percent signs and match in any case. Backslashes become
// slashes and doubled ones shrink to one, except the pair that opens a share. "%TEMPDIR%\\sub"
// with "/tmp/" would hold three separators in a row and ends as "/tmp/sub". An unknown code stays
// as it was written.
TEST(FilePathExpander, ExpandsCodesInAnyCaseWithOneSeparatorBetweenParts) {
  TFilePathExpander expander({QStringLiteral("%ArvaleExe%=/opt/arvale/ArvalePro"), QStringLiteral("TempDir=/tmp/")});
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"%arvaleexe%", "/opt/arvale/ArvalePro"},
      {"%TempDir%\\setup.exe", "/tmp/setup.exe"},
      {"%TEMPDIR%\\\\sub\\\\x", "/tmp/sub/x"},
      {"\\\\server\\share\\%TempDir%x", "//server/share/tmp/x"},
      {"/plain/path", "/plain/path"},
      {"C:\\No\\Macro", "C:/No/Macro"},
      {"%Unknown%\\x", "%Unknown%/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expander.Expand(QString::fromLatin1(c.path)), QString::fromLatin1(c.expanded)) << c.path;
  // A macro without "=" is refused by the constructor, before any path is expanded.
  EXPECT_EQ(messageOf([] { TFilePathExpander({QStringLiteral("%ArvaleExe%")}); }),
            QStringLiteral("EWebUpdateError: Code/replacement string \"%ArvaleExe%\" is not valid - should be in the "
                           "form \"code=replacement\""));
  // The program's own macros: its file, and the temporary folder with a separator.
  TFilePathExpander defaults(TWebUpdateFacade::DefaultMacros());
  EXPECT_EQ(defaults.Expand(QStringLiteral("%arvaleexe%")), QCoreApplication::applicationFilePath());
  // The temporary folder's macro ends in a separator and the path adds another; one of them
  // remains.
  EXPECT_EQ(defaults.Expand(QStringLiteral("%TempDir%\\x")), QDir::tempPath() + QStringLiteral("/x"));
}

namespace {

// Keeps the check from touching the machine: nothing is really launched and the test program is
// not ended. Tests read started and terminations to see what would have happened.
class WebUpdateTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    QDir(home()).mkpath(QStringLiteral("srv"));
    QDir(home()).mkpath(QStringLiteral("install"));
    server.Start(path(QStringLiteral("srv")));
    // The launch is recorded as "program in folder" before failStart is looked at, so a start that
    // fails is listed in started too.
    m_previousLauncher = ProgramLaunch::SetFolderLauncher(
        [this](const QString& program, const QStringList&, const QString& folder, ProgramLaunch::TLaunchError& error) {
          started << program + QStringLiteral(" in ") + folder;
          if (failStart) error = {QStringLiteral("Exec format error"), 8};
          return !failStart;
        });
    m_previousTerminate = Application::SetTerminateHandler([this] { ++terminations; });
  }
  // Both handlers capture this and are put back before the fixture goes. ResetTerminated clears
  // the flag that a terminating test may have left, so that it does not reach the next one.
  void TearDown() override {
    ProgramLaunch::SetFolderLauncher(m_previousLauncher);
    Application::SetTerminateHandler(m_previousTerminate);
    Application::ResetTerminated();
    TempFolders::TearDown();
  }

  QString installed(const QString& name) const { return path(QStringLiteral("install/") + name); }

  // The list answered at /list, and a file at /files/<name>.
  void SetList(const QString& list, int status = 200) {
    // Replaces only the list; files served before stay in the script, and the whole script is
    // handed over again.
    script[QStringLiteral("/list")] = QJsonObject{{"status", status}, {"body", list}};
    server.SetScript(script);
  }
  // Also makes "/log" answer, so an entry with a LogCGI can be pinged. The result is the digest to
  // compare the downloaded file with.
  QByteArray ServeFile(const QString& name, qint64 size = 20000) {
    const QString body = server.file("file-") + name;
    const QByteArray sha = WriteRandomFile(body, size);
    script[QStringLiteral("/files/") + name] = QJsonObject{{"body_file", body}};
    script[QStringLiteral("/log")] = QJsonObject{{"body", "ok"}};
    server.SetScript(script);
    return sha;
  }

  struct Result {
    // False from the start, so a check that throws early leaves flags that read as nothing
    // achieved.
    bool connected = false, upToDate = false, restartNeeded = false;
    QString error;
  };
  Result Check(const std::shared_ptr<RecordingFeedback>& feedback = std::make_shared<RecordingFeedback>()) {
    Result r;
    TWebUpdateFacade facade(server.Https(QStringLiteral("/list")), feedback);
    // A thrown exception becomes "class: message" and a quiet run "no exception", which lets
    // failing and passing tests compare the same field.
    r.error = messageOf([&] { facade.CheckForUpdates(r.connected, r.upToDate, r.restartNeeded); });
    return r;
  }

  // Taken from the running program, so an entry with this version counts as current whatever the
  // build.
  static QString ProgramVersion() { return TVersionInfo().GetStandardValue(2); }

  FakeUpdateServer server;
  QJsonObject script;
  // One line for each launch attempt, successful or not.
  QStringList started;
  bool failStart = false;
  int terminations = 0;

private:
  ProgramLaunch::TFolderLauncher m_previousLauncher;
  Application::TTerminateHandler m_previousTerminate;
};

// An entry of the list.
QString entry(const QString& name, const QStringList& lines) {
  // Ends with a line break, so that sections can be joined one after another into a list.
  return QStringLiteral("[%1]\n").arg(name) + lines.join(u'\n') + u'\n';
}

}  // namespace

// Decodes the query with an independent parser, so the encoding is tested against what a service
// would read and not against the program's own idea of it. The order of the keys is part of the
// comparison.
TEST_F(WebUpdateTest, TheQueryAsTheServiceReadsIt) {
  const QString practice = QStringLiteral("Smith & Jones Caf\u00e9");
  // The query read by Python's urllib.parse: keys in order, values decoded.
  auto parsed = [](const QString& url) {
    QProcess python;
    // keep_blank_values retains a key whose value is empty, as WinCSD may be. strict_parsing
    // raises on a malformed query; nothing is printed then, and the empty list fails the
    // comparison.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {"-c",
                  "import sys, json, urllib.parse as u\n"
                  "q = u.urlsplit(sys.argv[1]).query\n"
                  "print(json.dumps(u.parse_qsl(q, keep_blank_values=True, strict_parsing=True)))\n",
                  url});
    python.waitForFinished(120000);
    QStringList pairs;
    // Each element is a pair of key and value and is written back as "key=value" to match the
    // expected list.
    for (const QJsonValue& v : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
      pairs << v.toArray()[0].toString() + u'=' + v.toArray()[1].toString();
    return pairs;
  };
  const TWebUtils::TSystemVersion system = TWebUtils::SystemVersion();
  QStringList expected{QStringLiteral("PracticeNumber=4012"),
                       QStringLiteral("PracticeID=") + practice,
                       QStringLiteral("ArvaleVersion=5.1.2.300"),
                       QStringLiteral("WinPlatform=0"),
                       QStringLiteral("WinMajor=%1").arg(system.major),
                       QStringLiteral("WinMinor=%1").arg(system.minor),
                       QStringLiteral("WinBuild=%1").arg(system.build),
                       QStringLiteral("WinCSD=") + system.text,
                       QStringLiteral("RAM=%1").arg(TWebUtils::PhysicalMemory())};
  // 1 shifted left by 32 and right by 4 is 268435456, so at least 256 MiB are assumed. A result in
  // kilobytes or megabytes would fall below that on ordinary machines.
  EXPECT_GT(TWebUtils::PhysicalMemory(), uint64_t(1) << 32 >> 4);

  // No debugging key: the built-in address, no test mode, nothing written.
  const QString url = UpdateListURL(4012, practice, QStringLiteral("5.1.2.300"));
  EXPECT_TRUE(url.startsWith(QStringLiteral("https://updates.arvale.invalid/files/arvaleupdate.cgi?PracticeNumber=4012&")))
      << url.toStdString();
  EXPECT_EQ(parsed(url), expected);
  TRegistry registry;
  // Asking for the address must not create the key as a side effect.
  EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Arvale\\Debugging")));

  // The key without the switch: written as false, still no test mode; "UpdateURL"
  // (blanks around it) replaces the address.
  registry.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), true);
  registry.WriteString(QStringLiteral("UpdateURL"), QStringLiteral("  ") + server.Https(QStringLiteral("/list")) + u' ');
  // The blanks around the stored address have to go, or the startsWith below fails.
  const QString custom = UpdateListURL(4012, practice, QStringLiteral("5.1.2.300"));
  EXPECT_TRUE(custom.startsWith(server.Https(QStringLiteral("/list?PracticeNumber="))));
  EXPECT_EQ(parsed(custom), expected);
  EXPECT_EQ(registry.GetDataType(QStringLiteral("UpdateTestMode")), RegDataType::Boolean);
  // The default passed is true, so reading false shows that the value was really stored.
  EXPECT_FALSE(registry.ReadBool(QStringLiteral("UpdateTestMode"), true));

  registry.WriteBool(QStringLiteral("UpdateTestMode"), true);
  // The switch adds its pair at the end, after the unchanged others.
  expected << QStringLiteral("Test=1");
  EXPECT_EQ(parsed(UpdateListURL(4012, practice, QStringLiteral("5.1.2.300"))), expected);
  // A switch of the wrong type reads as off and is left as it is.
  registry.WriteString(QStringLiteral("UpdateTestMode"), QStringLiteral("yes"));
  EXPECT_FALSE(UpdateListURL(1, practice, QStringLiteral("1")).endsWith(QStringLiteral("&Test=1")));
  EXPECT_EQ(registry.ReadString(QStringLiteral("UpdateTestMode")), QStringLiteral("yes"));
}

// Two entries take different ways. The product has the running version, so its remote file, which
// the server does not have, is not asked for and Run=yes starts nothing. The tool's local file is
// missing, so it is downloaded, and Run=N keeps it from being started. The answer upToDate speaks
// for the product alone and is true in spite of the tool's download.
TEST_F(WebUpdateTest, TheProductAtItsVersionIsUpToDateAndEachEntryIsRecorded) {
  const QString tool = installed(QStringLiteral("tool.bin"));
  ServeFile(QStringLiteral("tool.bin"));
  // The list names "Arvale" and the section is "arvale": the two are matched whatever their case.
  SetList(QStringLiteral("[Updates]\nArvale=\nTool=\n") +
          entry(QStringLiteral("arvale"), {"LocalFile=%ArvaleExe%", "Version=" + ProgramVersion(), "Run=yes",
                                           "RemoteFile=" + server.Https(QStringLiteral("/files/none"))}) +
          entry(QStringLiteral("Tool"), {"LocalFile=" + tool, "Version=1.0", "RemoteFile=" +
                                         server.Https(QStringLiteral("/files/tool.bin")), "DownloadTo=" + tool,
                                         "DisplayName=The Tool", "Run=N"}));
  // Must exist before the check runs, or the lines compared below would be missed.
  testsupport::DebugLogCapture debugLog;
  auto feedback = std::make_shared<RecordingFeedback>();
  const Result r = Check(feedback);
  EXPECT_EQ(r.error, QStringLiteral("no exception"));
  EXPECT_TRUE(r.connected);
  EXPECT_TRUE(r.upToDate);
  EXPECT_FALSE(r.restartNeeded);
  EXPECT_TRUE(QFileInfo::exists(tool));
  EXPECT_EQ(feedback->Texts(QStringLiteral("status")).constLast(), QStringLiteral("Arvale is up-to-date."));
  // The status uses DisplayName, while the log line and the registry key use the entry's own name.
  EXPECT_TRUE(feedback->Texts(QStringLiteral("status")).contains(QStringLiteral("Downloading a new version of The Tool")));
  EXPECT_EQ(started, QStringList());
  // Logged once, with Run=N written out as "No"; the local file and the download path are the same
  // here and share %1.
  EXPECT_EQ(debugLog.startingWith(QStringLiteral("Update=\"Tool\"")),
            QStringList{QStringLiteral("Update=\"Tool\", Local=\"%1\", Version=\"1.0\", Remote=\"%2\",DownloadTo=\"%1\", Run=No")
                            .arg(tool, server.Https(QStringLiteral("/files/tool.bin")))});
  EXPECT_EQ(debugLog.startingWith(QStringLiteral("CheckUpdate response")).size(), 1);
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // Both entries leave a record, the one that needed nothing and the one that was downloaded.
  for (const auto& [name, version, file] : {std::tuple{QStringLiteral("Arvale"), ProgramVersion(), QCoreApplication::applicationFilePath()},
                                            std::tuple{QStringLiteral("Tool"), QStringLiteral("1.0"), tool}}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("\\Software\\Arvale\\Versions\\") + name));
    EXPECT_EQ(registry.ReadString(QStringLiteral("CurrentVersion")), version);
    EXPECT_EQ(registry.ReadString(QStringLiteral("FileName")), file);
    // A TDateTime counts days, and 40000 falls in July 2009; a missing or zero time would not
    // pass.
    EXPECT_GT(registry.ReadDateTime(QStringLiteral("LastChecked")), 40000.0);
  }
}

// Follows an outdated product all the way: list, starting ping, file, finishing ping, launch. A
// started installer asks for the program's end through restartNeeded, and upToDate stays false
// although the new file is in place.
TEST_F(WebUpdateTest, AnInstallerOverVerifiedHttpsIsPingedFetchedAndStartedInItsFolder) {
  // The fixture creates "install" but not "sub", so the check has to make the folder itself.
  const QString setup = installed(QStringLiteral("sub/setup.bin"));
  const QByteArray sha = ServeFile(QStringLiteral("setup.bin"));
  // The local file does not exist, which makes the entry outdated whatever its version.
  SetList(QStringLiteral("[Updates]\nArvale=\n") +
          entry(QStringLiteral("Arvale"), {"LocalFile=" + installed(QStringLiteral("missing.exe")), "Version=9.0",
                                           "RemoteFile=" + server.Https(QStringLiteral("/files/setup.bin")),
                                           "DownloadTo=" + setup, "LogCGI=" + server.Https(QStringLiteral("/log")),
                                           "Run=Yes"}));
  const Result r = Check();
  EXPECT_EQ(r.error, QStringLiteral("no exception"));
  EXPECT_TRUE(r.connected);
  EXPECT_FALSE(r.upToDate);
  EXPECT_TRUE(r.restartNeeded);
  EXPECT_EQ(FileSha256(setup), sha);
  // A downloaded file is not executable by itself on this platform, so the check has to set the
  // permission before the launch.
  EXPECT_TRUE(QFileInfo(setup).isExecutable());
  // The installer's working folder is the one it lies in.
  EXPECT_EQ(started, QStringList{setup + QStringLiteral(" in ") + installed(QStringLiteral("sub"))});
  const QStringList requests = server.Requests();
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 4);
  EXPECT_TRUE(requests[0].startsWith(QStringLiteral("https /list")));
  EXPECT_EQ(requests.mid(1), (QStringList{"https /log?starting=1", "https /files/setup.bin", "https /log?finishing=1"}));
}

// A file fetched over plain HTTP or FTP is kept but not started, with one line at level -1 saying
// so. A launch that fails logs its system error at level -2. Neither counts as an error of the
// check, and neither asks for a restart.
TEST_F(WebUpdateTest, FilesThatMayNotStartOrCannotStart) {
  ServeFile(QStringLiteral("setup.bin"));
  WriteRandomFile(server.FtpFolder() + QStringLiteral("/setup.bin"), 5000);
  const QString setup = installed(QStringLiteral("setup.bin"));
  struct Case {
    const char* name;
    QString remote;
    bool verify;
    bool failStart;
    bool restartNeeded;
    // Filled for the failing start as well, since the attempt is recorded before it fails.
    QStringList started;
    QString line;  // the line logged at -1 or -2
    int level;
    bool listRefused = false;  // the list's own address is refused: nothing is fetched
  };
  const Case cases[] = {
      {"plain http", server.Http(QStringLiteral("/files/setup.bin")), true, false, false, {},
       setup + QStringLiteral(" was not downloaded over a verified HTTPS connection and is not started"), -1},
      {"ftp", server.Ftp(QStringLiteral("setup.bin"), QStringLiteral("FTP://")), true, false, false, {},
       setup + QStringLiteral(" was not downloaded over a verified HTTPS connection and is not started"), -1},
      // Certificates not checked: the list does not come over verified HTTPS either.
      {"https without verification", server.Https(QStringLiteral("/files/setup.bin")), false, false, false, {}, {}, -1,
       true},
      {"a failing start", server.Https(QStringLiteral("/files/setup.bin")), true, true, false,
       {setup + QStringLiteral(" in ") + path(QStringLiteral("install"))},
       QStringLiteral("Exec format error (error code 8) trying to execute \"%1\"").arg(setup), -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed for each row, so finding the file afterwards shows that this row downloaded it.
    QFile::remove(setup);
    started.clear();
    failStart = c.failStart;
    TRegistry registry;
    registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true);
    // The check takes this setting from the registry, so it has to be written before the facade
    // runs.
    registry.WriteBool(QStringLiteral("VerifyServerCertificate"), c.verify);
    // There is no LocalFile here and the entry still counts as outdated. Run=1 means yes, as "yes"
    // and "true" do in other tests.
    SetList(QStringLiteral("[Updates]\nArvale=\n") +
            entry(QStringLiteral("Arvale"), {"Version=9.0", "RemoteFile=" + c.remote, "DownloadTo=" + setup, "Run=1"}));
    auto feedback = std::make_shared<RecordingFeedback>();
    const Result r = Check(feedback);
    EXPECT_EQ(r.restartNeeded, c.restartNeeded);
    EXPECT_EQ(started, c.started);
    // With the list refused there is no entry to act on: the error is set, nothing is connected,
    // and no line about the setup file is expected.
    if (c.listRefused) {
      EXPECT_TRUE(r.error.contains(QStringLiteral("does not come over a verified HTTPS connection"))) << r.error.toStdString();
      EXPECT_FALSE(r.connected);
      EXPECT_FALSE(QFileInfo::exists(setup));
      continue;
    }
    EXPECT_EQ(r.error, QStringLiteral("no exception"));
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(QFileInfo::exists(setup));
    // Exactly one line at this level, so a warning given twice would fail too.
    EXPECT_EQ(feedback->Lines(c.level), QStringList{c.line});
  }
}

// Bad answers and bad entries end the check with an exception and a failed status. The single
// request for the list shows that an entry is judged before its file is asked for, and the digest
// of keep.bin shows that an existing target survives.
TEST_F(WebUpdateTest, BadListsAndEntriesFailBeforeAnythingIsFetched) {
  const QString target = installed(QStringLiteral("keep.bin"));
  const QByteArray old = WriteRandomFile(target, 3000, 3);
  ServeFile(QStringLiteral("setup.bin"));
  // 1100000 semicolons follow the section name. A list with only that section is accepted in
  // another test, so what fails here is the size.
  script[QStringLiteral("/big")] = QJsonObject{{"body", QStringLiteral("[Updates]\n") + QString(1100000, u';')}};
  // The target of the redirect exists, so a check that followed it would get an answer and not the
  // expected download error.
  script[QStringLiteral("/moved")] = QJsonObject{{"status", 302}, {"location", "/list"}};
  server.SetScript(script);
  // Version and address are in order, so the rows built on it can fail only by their DownloadTo.
  const QString good = QStringLiteral("Version=9.0\nRemoteFile=") + server.Https(QStringLiteral("/files/setup.bin"));
  struct Case {
    const char* name;
    QString list;
    int status;
    const char* part;
  };
  const Case cases[] = {
      {"404", QString(), 404, "404"},
      {"500", QString(), 500, "500"},
      {"not an INI answer", QStringLiteral("<html><body>Service unavailable</body></html>"), 200, "no [Updates] section"},
      {"relative download path", QStringLiteral("[Updates]\nA=\n[A]\n") + good + QStringLiteral("\nDownloadTo=setup.bin"), 200,
       "is not an absolute path"},
      {"a path holding ..", QStringLiteral("[Updates]\nA=\n[A]\n") + good + QStringLiteral("\nDownloadTo=") +
                                installed(QStringLiteral("../setup.bin")), 200, "is not an absolute path"},
      {"empty values", QStringLiteral("[Updates]\nA=\n[A]\nLocalFile=\nVersion=\nRemoteFile=\nDownloadTo=\n"), 200,
       "is not an absolute path"},
      {"empty remote file", QStringLiteral("[Updates]\nA=\n[A]\nDownloadTo=") + target, 200, "while attempting to download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetList(c.list, c.status);
    // Clears the requests of the previous row; the count of 1 below belongs to this one.
    server.ClearRequests();
    auto feedback = std::make_shared<RecordingFeedback>();
    const Result r = Check(feedback);
    EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.part))) << r.error.toStdString();
    EXPECT_FALSE(r.upToDate);
    EXPECT_FALSE(r.restartNeeded);
    EXPECT_EQ(feedback->Texts(QStringLiteral("status")).constLast(), QStringLiteral("Update failed - please check below."));
    EXPECT_EQ(server.Requests().size(), 1);  // the list only
    EXPECT_EQ(FileSha256(target), old);
    EXPECT_EQ(started, QStringList());
  }
  for (const char* route : {"/big", "/moved"}) {
    SCOPED_TRACE(route);
    Result r;
    // Built by hand because Check() asks for "/list"; the null feedback shows that a check can run
    // without one.
    TWebUpdateFacade facade(server.Https(QString::fromLatin1(route)), nullptr);
    r.error = messageOf([&] { facade.CheckForUpdates(r.connected, r.upToDate, r.restartNeeded); });
    EXPECT_TRUE(r.error.contains(QStringLiteral("while attempting to download ") + server.Https(QString::fromLatin1(route))))
        << r.error.toStdString();
    EXPECT_FALSE(r.connected);
  }
}

// ---------------------------------------------------------------------------------
// The window.

namespace {

// Shows the window and serves its worker until the run ended.
void RunWindow(TCheckVersionForm& form, const std::function<void()>& whileRunning = {}) {
  form.show();
  // Called while the worker is still busy, which lets a test press a button in the middle of a
  // run.
  if (whileRunning) whileRunning();
  // The worker hands calls over to this thread, so the wait has to carry them out; a plain join
  // would leave both sides waiting.
  WaitServingCalls([&] { return !form.Running(); });
}

}  // namespace

// The two outcomes that leave the window open. A current program gives a Close button and no
// message box. A server error gives one message box, the error in the status label and a Try Again
// button that can be pressed.
TEST_F(WebUpdateTest, TheWindowStaysOpenWhenUpToDateAndSaysWhenTheCheckFailed) {
  // Takes the message boxes, so that none waits for a user and the tests can count them.
  testsupport::ScopedUserInteraction user;
  {
    SetList(QStringLiteral("[Updates]\nArvale=\n") +
            entry(QStringLiteral("Arvale"), {"LocalFile=%ArvaleExe%", "Version=" + ProgramVersion()}));
    TCheckVersionForm form(server.Https(QStringLiteral("/list")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Arvale Professional Update Check"));
    RunWindow(form);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Connected());
    EXPECT_TRUE(form.UpToDate());
    EXPECT_TRUE(form.Succeeded());
    EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("Arvale is up-to-date."));
    EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Close"));
    EXPECT_FALSE(form.TryAgainButton()->isEnabled());
    EXPECT_TRUE(user->messages.empty());
    EXPECT_EQ(form.LogFilePath(), form.LogsFolder() + QStringLiteral("/UpdateLog.txt"));
    EXPECT_TRUE(QFileInfo::exists(form.LogFilePath()));
    form.CancelButton()->click();
    // After a good check the same button serves as Close and ends the dialog as accepted.
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  {
    SetList(QString(), 500);
    TCheckVersionForm form(server.Https(QStringLiteral("/list")));
    RunWindow(form);
    EXPECT_FALSE(form.Succeeded());
    // The label shows the exception's message followed by its class name in brackets.
    EXPECT_EQ(form.StatusLabel()->text(),
              QStringLiteral("HTTP/1.1 500 Internal Server Error while attempting to download %1 (EWebDownloadError)")
                  .arg(server.Https(QStringLiteral("/list"))));
    bool failedLine = false;
    // The general failure line is among the window's lines at level 0, while the label above
    // already shows the particular error.
    for (const auto& [text, level] : form.Lines())
      if (level == 0 && text == QLatin1String("Update failed - please check below.")) failedLine = true;
    EXPECT_TRUE(failedLine);
    // Asserted, since the next line reads the first message.
    ASSERT_EQ(user->messages.size(), 1u);
    EXPECT_EQ(user->messages[0].text, TCheckVersionForm::UnsuccessfulText);
    EXPECT_TRUE(TCheckVersionForm::UnsuccessfulText.contains(QStringLiteral("displayed behind this message window.\r\r")));
    EXPECT_TRUE(form.TryAgainButton()->isEnabled());
  }
  EXPECT_EQ(terminations, 0);
}

// Succeeded() is not tied to UpToDate(): the list was read and nothing went wrong, so no message
// appears, though the product was not found current. A list that does not name the product leaves
// UpToDate() false as well.
TEST_F(WebUpdateTest, DownloadedWithoutRunOrAListWithoutTheProductIsNoFailure) {
  testsupport::ScopedUserInteraction user;
  ServeFile(QStringLiteral("tool.bin"));
  const QString tool = installed(QStringLiteral("tool.bin"));
  const QString lists[] = {
      QStringLiteral("[Updates]\nArvale=\n") +
          entry(QStringLiteral("Arvale"), {"Version=9.0", "RemoteFile=" + server.Https(QStringLiteral("/files/tool.bin")),
                                           "DownloadTo=" + tool, "Run=N"}),
      QStringLiteral("[Updates]\n"),
  };
  for (const QString& list : lists) {
    SetList(list);
    TCheckVersionForm form(server.Https(QStringLiteral("/list")));
    RunWindow(form);
    EXPECT_TRUE(form.Connected());
    EXPECT_FALSE(form.UpToDate());
    EXPECT_TRUE(form.Succeeded());
    EXPECT_TRUE(user->messages.empty());
    EXPECT_TRUE(form.isVisible());
  }
}

// The same list runs twice, once with a launcher that works and once with one that fails. Only the
// successful start asks for a restart and ends the program; the failed one brings up no message
// box.
TEST_F(WebUpdateTest, AnInstallerStartedEndsTheProgramAndAFailedStartDoesNot) {
  testsupport::ScopedUserInteraction user;
  ServeFile(QStringLiteral("setup.bin"));
  const QString setup = installed(QStringLiteral("setup.bin"));
  SetList(QStringLiteral("[Updates]\nArvale=\n") +
          entry(QStringLiteral("Arvale"), {"Version=9.0", "RemoteFile=" + server.Https(QStringLiteral("/files/setup.bin")),
                                           "DownloadTo=" + setup, "Run=true"}));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the start fails" : "the start succeeds");
    failStart = fails;
    // The counter would otherwise carry the first pass's termination into the second.
    terminations = 0;
    TCheckVersionForm form(server.Https(QStringLiteral("/list")));
    RunWindow(form);
    EXPECT_EQ(form.RestartNeeded(), !fails);
    EXPECT_EQ(terminations, fails ? 0 : 1);
    EXPECT_TRUE(user->messages.empty());
  }
}

namespace {

// The user who reads the message of a failed check and then closes the window.
class ClosingUser : public testsupport::FakeUserInteraction {
public:
  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                               MessageButtons buttons) override {
    // Queued with no delay, so it runs when the event loop next turns, after this call has
    // returned. Closing the window at once would do so while its own message is still being
    // answered.
    QTimer::singleShot(0, [] {
      // With no modal window open there is nothing to close and the call does nothing.
      if (QWidget* window = QApplication::activeModalWidget()) window->close();
    });
    return FakeUserInteraction::ShowMessageBox(text, caption, kind, buttons);
  }
};

}  // namespace

// Calls the free function as the program would. A good check closes its window by itself, without
// a message; a failed one stays open after its message, and without ClosingUser the call would not
// come back. An answer of 200 is not enough for true: it must be an update list, and it must come
// over HTTPS.
TEST_F(WebUpdateTest, CheckForUpdatesWithAutoCloseAnswersWhetherItGotTheList) {
  auto user = std::make_shared<ClosingUser>();
  // Installed by hand because this test needs its own subclass; the previous object is put back at
  // the end.
  const std::shared_ptr<IUserInteraction> previous = UserInteraction::set(user);
  const QString current = QStringLiteral("[Updates]\nArvale=\n") +
                          entry(QStringLiteral("Arvale"), {"LocalFile=%ArvaleExe%", "Version=" + ProgramVersion()});
  const struct {
    const char* name;
    QString list;
    int status;
    QString url;
    bool got;
  } cases[] = {
      {"the list", current, 200, server.Https(QStringLiteral("/list")), true},
      {"a server error", QString(), 500, server.Https(QStringLiteral("/list")), false},
      {"not an update list", QStringLiteral("<html></html>"), 200, server.Https(QStringLiteral("/list")), false},
      {"the list over plain http", current, 200, server.Http(QStringLiteral("/list")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetList(c.list, c.status);
    user->messages.clear();
    // Starts as true, so finding false afterwards shows that the function sets it in every row.
    bool restartNeeded = true;
    EXPECT_EQ(CheckForUpdates(true, restartNeeded, c.url), c.got);
    EXPECT_FALSE(restartNeeded);
    EXPECT_EQ(user->messageTexts(), c.got ? QStringList() : QStringList{TCheckVersionForm::UnsuccessfulText});
  }
  UserInteraction::set(previous);
}

// A list that could have been changed on its way names nothing to fetch or start: it
// is not fetched, and the window says why.
TEST_F(WebUpdateTest, AListNotOverVerifiedHttpsIsNotFetchedAndStartsNothing) {
  testsupport::ScopedUserInteraction user;
  ServeFile(QStringLiteral("setup.bin"));
  const QString setup = installed(QStringLiteral("setup.bin"));
  SetList(QStringLiteral("[Updates]\nArvale=\n") +
          entry(QStringLiteral("Arvale"), {"Version=9.0", "RemoteFile=" + server.Https(QStringLiteral("/files/setup.bin")),
                                           "DownloadTo=" + setup, "Run=yes"}));
  // The two rows break different halves of the condition: the first has no HTTPS, the second has
  // HTTPS with the certificate check switched off.
  const struct {
    const char* name;
    QString list;
    bool verify;
  } cases[] = {
      {"plain http", server.Http(QStringLiteral("/list")), true},
      {"https without verification", server.Https(QStringLiteral("/list")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRegistry registry;
    registry.OpenKey(QStringLiteral("\\Software\\Arvale\\EDI"), true);
    registry.WriteBool(QStringLiteral("VerifyServerCertificate"), c.verify);
    server.ClearRequests();
    user->messages.clear();
    // The query is added here, but the expected message names the address without it, so the
    // practice's details do not appear in the window.
    TCheckVersionForm form(c.list + QStringLiteral("?PracticeNumber=1"));
    RunWindow(form);
    EXPECT_FALSE(form.Connected());
    EXPECT_FALSE(form.Succeeded());
    EXPECT_FALSE(form.RestartNeeded());
    EXPECT_EQ(form.StatusLabel()->text(),
              QStringLiteral("The update list at %1 does not come over a verified HTTPS connection: nothing is fetched "
                             "or started (EWebUpdateError)")
                  .arg(c.list));
    // Not even the list was requested; the refusal comes before the connection.
    EXPECT_EQ(server.Requests(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(setup));
    EXPECT_EQ(started, QStringList());
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(user->messageTexts(), QStringList{TCheckVersionForm::UnsuccessfulText});
  }
}

// Two entries are due and the first is slow enough to be cancelled part way. The cancellation must
// end that download and also skip the second entry, so neither file exists and nothing starts.
TEST_F(WebUpdateTest, CancelDuringADownloadFetchesAndStartsNothingAfterIt) {
  testsupport::ScopedUserInteraction user;
  const QString first = installed(QStringLiteral("first.bin")), second = installed(QStringLiteral("second.bin"));
  const QString body = server.file("slow");
  WriteRandomFile(body, 5 * 1024 * 1024);
  // Reaches the server with the next SetScript, which ServeFile calls below.
  script[QStringLiteral("/files/slow.bin")] = QJsonObject{{"body_file", body}, {"rate", 300000}};
  ServeFile(QStringLiteral("second.bin"));
  SetList(QStringLiteral("[Updates]\nFirst=\nSecond=\n") +
          entry(QStringLiteral("First"), {"Version=9", "RemoteFile=" + server.Https(QStringLiteral("/files/slow.bin")),
                                          "DownloadTo=" + first, "Run=yes"}) +
          entry(QStringLiteral("Second"), {"Version=9", "RemoteFile=" + server.Https(QStringLiteral("/files/second.bin")),
                                           "DownloadTo=" + second, "Run=yes"}));
  TCheckVersionForm form(server.Https(QStringLiteral("/list")));
  RunWindow(form, [&] {
    // Waits for real progress so that Cancel falls inside the download. The second condition ends
    // the wait if the run is over early, and the checks below then report it.
    WaitServingCalls([&] { return form.ProgressBar()->value() > 0 || !form.Running(); });
    form.CancelButton()->click();
  });
  EXPECT_TRUE(form.Cancelled());
  EXPECT_FALSE(form.Succeeded());
  // The partial data was not put under the target's name.
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_FALSE(QFileInfo::exists(second));
  for (const QString& request : server.Requests()) EXPECT_FALSE(request.contains(QStringLiteral("second"))) << request.toStdString();
  EXPECT_EQ(started, QStringList());
  EXPECT_EQ(terminations, 0);
  // A cancelled check is no success, yet the user caused it, so the message about an unsuccessful
  // check is not shown.
  EXPECT_TRUE(user->messages.empty());
}
