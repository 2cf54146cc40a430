#pragma once
// Helpers shared by the tests of every folder.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/testsupport/Hex.h"

#include <functional>
#include <string>

namespace testsupport {

// A fixture that gives each test its own temporary base folder (ARVALE_HOME) and
// settings folder (ARVALE_SETTINGS), restored afterwards.
class TempFolders : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  QString home() const { return m_home.path(); }
  QString settings() const { return m_settings.path(); }
  QString path(const QString& relative) const { return m_home.filePath(relative); }

private:
  QTemporaryDir m_home;
  QTemporaryDir m_settings;
  QByteArray m_oldHome, m_oldSettings;
  bool m_hadHome = false, m_hadSettings = false;
};

// The folder of committed fixtures of a folder's tests: <source>/<folder>/tests/fixtures.
QString fixturePath(const QString& folder, const QString& name);

// The locale runs of ctest (the "_de_DE" tests) set ARVALE_EXPECT_LOCALE to the locale
// they ask for ("de_DE"). Such a run must fail when that locale did not take effect
// (a machine without it generated silently stays in the C locale): the test mains
// call this after making the application object and end with 1 when it answers
// false, having said why on stderr. Without the variable it answers true.
bool RequestedLocaleTookEffect();

// The locale a run asked for (ARVALE_EXPECT_LOCALE), empty in the default run.
QString RequestedLocale();

// Every test main calls this first: the debug log of this process, and of every
// program it starts, goes to a socket of its own in a fresh temporary folder where
// nobody listens (ARVALE_CODESITE_SOCKET), so that a viewer the developer runs neither
// sees the tests' messages nor changes what the tests do.
void UsePrivateDebugLogSocket();

// For the test of the above in each kind of test main. The current test runs again in
// a child process of this executable, started as ctest starts it but with the debug
// log's socket unset and a viewer listening on the default path; answers the frames
// that viewer got (-1 when the child failed). In the child, DebugLogProbe() is true:
// the test then logs a message and ends.
int DebugLogFramesAtTheDefaultPath();
bool DebugLogProbe();

// The result file's path when this process is the child ChildTestResult started
// (the variable is set), else empty: the test then takes its child's branch.
QString ChildTestResultPath(const char* variable);
// Runs the current test again in a child process of this executable with `variable`
// naming a result file in a fresh folder; the test's child branch writes what it saw
// there and ends by exit(`exitCode`). Fails the calling test unless the child ends so,
// by its own exit and not by a signal, within a bound that only catches a hang;
// answers the result file's bytes ("no result" when the child wrote none).
QByteArray ChildTestResult(const char* variable, int exitCode);

// JSON text as python3's json module reads it and writes it back: members in the
// order read, ", " and ": " between items, non-ASCII characters kept. A parse error
// fails the calling test.
std::string pythonJson(const std::string& json);

// The program's text log as it stands; empty when there is none.
QString AppLogText();

// "Class: message" of what the action raises, or "no exception".
QString messageOf(const std::function<void()>& action);

// Fails the calling test unless `run` raises an Exception whose message contains
// `part`, so that a refusal for another reason than the one a case is about fails.
void expectRefusal(const std::function<void()>& run, const char* part);

}  // namespace testsupport
