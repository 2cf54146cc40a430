/*
 * Gives tests an environment of their own and ways to observe code from outside. Settings pass
 * through environment variables, which child processes inherit. A test that needs a whole process
 * starts this same executable with a filter naming itself; a variable set only for the child tells
 * the two runs apart, and the test must check it first or the child would start children in turn.
 * The remaining helpers turn logs, JSON and exceptions into text that a test can compare.
 */
#include "platform/testsupport/TestSupport.h"

#include "platform/testsupport/CodeSiteTestViewer.h"

#include <QCoreApplication>
#include <QFile>
#include "platform/Exceptions.h"
#include "platform/TextLog.h"

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

void TempFolders::SetUp() {
  ASSERT_TRUE(m_home.isValid());
  ASSERT_TRUE(m_settings.isValid());
  // Whether a variable was set is kept apart from its value: qgetenv answers an empty array both
  // for an unset variable and for an empty one, and TearDown must unset the first but restore the
  // second.
  m_hadHome = qEnvironmentVariableIsSet("ARVALE_HOME");
  m_hadSettings = qEnvironmentVariableIsSet("ARVALE_SETTINGS");
  m_oldHome = qgetenv("ARVALE_HOME");
  m_oldSettings = qgetenv("ARVALE_SETTINGS");
  qputenv("ARVALE_HOME", m_home.path().toLocal8Bit());
  qputenv("ARVALE_SETTINGS", m_settings.path().toLocal8Bit());
}

void TempFolders::TearDown() {
  if (m_hadHome) qputenv("ARVALE_HOME", m_oldHome); else qunsetenv("ARVALE_HOME");
  if (m_hadSettings) qputenv("ARVALE_SETTINGS", m_oldSettings); else qunsetenv("ARVALE_SETTINGS");
}

// Joins the path only and does not look for the file: "reports" and "a.csv" give
// <source>/reports/tests/fixtures/a.csv.
QString fixturePath(const QString& folder, const QString& name) {
  return QDir(QStringLiteral(ARVALE_SOURCE_DIR_TS)).filePath(folder + QStringLiteral("/tests/fixtures/") + name);
}

QString RequestedLocale() { return qEnvironmentVariable("ARVALE_EXPECT_LOCALE"); }

bool RequestedLocaleTookEffect() {
  const QString wanted = RequestedLocale();
  if (wanted.isEmpty()) return true;
  // The C library's locale is what the application object set from LC_ALL; Qt's
  // system locale reads the variables alone and would name the locale even when the
  // machine does not have it.
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  // With a null second argument setlocale only asks and changes nothing.
  const QString cName = QString::fromLatin1(numeric ? numeric : "");
  // The C name carries an encoding after a dot, so a wanted "de_DE" matches "de_DE.UTF-8" but not
  // plain "C". Qt's name has no such suffix and is compared whole.
  const bool ok = cName.startsWith(wanted + u'.') && QLocale::system().name() == wanted;
  if (!ok)
    std::fprintf(stderr,
                 "The locale %s did not take effect (C library: \"%s\", Qt: %s): generate it "
                 "(scripts/install-deps does) before running this test.\n",
                 qPrintable(wanted), qPrintable(cName), qPrintable(QLocale::system().name()));
  return ok;
}

void UsePrivateDebugLogSocket() {
  // Static, because a local folder would be deleted on return, while the socket path must stay
  // usable for the whole run.
  static QTemporaryDir folder;  // removed at exit
  if (!folder.isValid()) {
    std::fprintf(stderr, "Cannot make a folder for the debug log's socket\n");
    // The test main calls this before GoogleTest is initialised, so a failure ends the process
    // here instead of being recorded by an assertion.
    std::exit(1);
  }
  qputenv("ARVALE_CODESITE_SOCKET", QFile::encodeName(folder.filePath(QStringLiteral("codesite.sock"))));
}

bool DebugLogProbe() { return qEnvironmentVariableIsSet("ARVALE_DEBUG_LOG_PROBE"); }

// Must be called from within a running test, since the child's filter is built from the current
// test's name. The viewer listens before the child starts, so that an early message would not be
// missed.
int DebugLogFramesAtTheDefaultPath() {
  QTemporaryDir runtime;
  if (!runtime.isValid() || !QDir().mkdir(runtime.filePath(QStringLiteral("arvale")))) return -1;
  // Where the client looks when the variable is not set (CodeSiteSocketPath).
  CodeSiteTestViewer viewer(runtime.filePath(QStringLiteral("arvale/codesite.sock")));
  if (!viewer.listening()) return -1;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A main that calls UsePrivateDebugLogSocket sets this again in the child before any test runs,
  // so the viewer then gets 0 frames.
  environment.remove(QStringLiteral("ARVALE_CODESITE_SOCKET"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  environment.insert(QStringLiteral("ARVALE_DEBUG_LOG_PROBE"), QStringLiteral("1"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                          QString::fromUtf8(test->name()))});
  // A child that cannot start, outlasts a minute, crashes or fails its test gives -1, so that a 0
  // does mean a finished child that sent nothing here.
  if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return -1;
  return static_cast<int>(viewer.frames().size());
}

QString ChildTestResultPath(const char* variable) { return qEnvironmentVariable(variable); }

QByteArray ChildTestResult(const char* variable, int exitCode) {
  QTemporaryDir folder;
  // EXPECT and not ASSERT, here and below: an ASSERT returns without a value, which a function
  // with a result cannot do.
  EXPECT_TRUE(folder.isValid());
  const QString result = folder.filePath(QStringLiteral("result"));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(variable), result);
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                          QString::fromUtf8(test->name()))});
  const bool ended = child.waitForFinished(300000);
  EXPECT_TRUE(ended) << "the child process still runs";
  if (!ended) {
    child.kill();
    // Waits for the killed child to end, so that the exit status read below is its final one.
    child.waitForFinished();
  }
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the child process ended by signal " << child.exitCode();
  EXPECT_EQ(child.exitCode(), exitCode);
  QFile file(result);
  // An empty file gives empty bytes, which a test can tell from "no result".
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no result");
}

std::string pythonJson(const std::string& json) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  file.write(QByteArray::fromStdString(json));
  // Closing flushes the text to disk for python to read; the file itself stays until the object
  // goes out of scope.
  file.close();
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import json, sys; print(json.dumps(json.load(open(sys.argv[1], "
                               "encoding='utf-8')), ensure_ascii=False))"),
                file.fileName()});
  EXPECT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  // Trimming drops the line end that print adds.
  return QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString();
}

QString AppLogText() {
  QFile log(AppLogFileName());
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Only the program's own Exception is turned into text; a thrown object of an unrelated type
// passes on to the caller.
QString messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
  }
  return QStringLiteral("no exception");
}

// The part is matched anywhere in the message and with case; an empty part would match whatever
// message is raised.
void expectRefusal(const std::function<void()>& run, const char* part) {
  try {
    run();
    ADD_FAILURE() << "accepted; expected a refusal with \"" << part << '"';
  } catch (const Exception& e) {
    EXPECT_TRUE(e.message().contains(QString::fromUtf8(part))) << "refused with \"" << e.what() << "\", expected \""
                                                               << part << '"';
  }
}

}  // namespace testsupport
