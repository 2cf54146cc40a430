#include "platform/TextLog.h"

#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <stdexcept>
#include <thread>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QStringList logLines() {
  QFile file(AppLogFileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

class TextLogTest : public testsupport::TempFolders {};

// "Tue 05-Mar-2024 02:07 pm": built here without the program's formatter.
static QString logStamp(const QDateTime& t) {
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = t.date();
  const int hour12 = t.time().hour() % 12 == 0 ? 12 : t.time().hour() % 12;
  return QString::asprintf("%s %02d-%s-%04d %02d:%02d %s", days[d.dayOfWeek() - 1], d.day(),
                           months[d.month() - 1], d.year(), hour12, t.time().minute(),
                           t.time().hour() < 12 ? "am" : "pm");
}

TEST_F(TextLogTest, LinesCarryTheTimeInTheProgramsFormat) {
  const QDateTime before = QDateTime::currentDateTime();
  WriteAppLog(QStringLiteral("Started \u00A3 caf\u00E9"));
  const QDateTime after = QDateTime::currentDateTime();
  WriteAppLogFormat(u"%d patients, %m due", {3, 12.5});
  WriteAppLogException(EArvaleError(QStringLiteral("Out of range")));
  WriteAppLogException(std::runtime_error("plain"));

  EXPECT_EQ(AppLogFileName(), QDir(home()).absolutePath() + "/TarvisLog.txt");
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 4);
  const QRegularExpression stamp(
      "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) \\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{4} "
      "(0[1-9]|1[0-2]):[0-5]\\d (am|pm) (.*)$");
  QStringList texts;
  for (const QString& line : lines) {
    const auto match = stamp.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    texts << match.captured(5);
  }
  // The first line's stamp is the moment it was written, to the minute.
  const QString first = lines[0].left(lines[0].indexOf(" Started"));
  EXPECT_TRUE(first == logStamp(before) || first == logStamp(after)) << first.toStdString();
  EXPECT_EQ(texts, QStringList({"Started \u00A3 caf\u00E9", "3 patients, \u00A3" "12.50 due",
                                "Out of range (EArvaleError)", "plain (std::runtime_error)"}));
}

TEST_F(TextLogTest, AFailingWriteNeverReachesTheCaller) {
  testsupport::DebugLogCapture debugLog;
  // The log's name is taken by a folder: the file cannot be opened, even by root.
  ASSERT_TRUE(QDir(home()).mkdir("TarvisLog.txt"));
  EXPECT_NO_THROW(WriteAppLog("lost"));
  // ... and the debug log hears of it.
  const auto messages = debugLog.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, csmError);
  EXPECT_TRUE(messages[0].second.startsWith("Text log " + AppLogFileName() + " not written ("));
  EXPECT_TRUE(messages[0].second.endsWith("): lost"));
  // A mismatched template: its line, with the mismatch said, is the one lost.
  EXPECT_NO_THROW(WriteAppLogFormat(u"%d", {"not a number"}));
  ASSERT_EQ(debugLog.messages().size(), 2u);
  EXPECT_EQ(debugLog.messages()[1].first, csmError);
  EXPECT_TRUE(debugLog.messages()[1].second.endsWith("): %d [Invalid argument index in format \"%d\"]"))
      << debugLog.messages()[1].second.toStdString();
  // A base folder that does not exist.
  qputenv("ARVALE_HOME", QDir(home()).filePath("missing/folder").toLocal8Bit());
  EXPECT_NO_THROW(WriteAppLog("lost too"));
  EXPECT_FALSE(QFile::exists(AppLogFileName()));
  ASSERT_EQ(debugLog.messages().size(), 3u);
  EXPECT_TRUE(debugLog.messages()[2].second.startsWith("Text log " + AppLogFileName() + " not written ("))
      << debugLog.messages()[2].second.toStdString();
  EXPECT_TRUE(debugLog.messages()[2].second.endsWith("): lost too"));
}

// A failed line goes to the debug log, whose handler may write to the text log again:
// the calls nest at most three deep and then stop instead of recursing for ever.
TEST_F(TextLogTest, NestedCallsStopThreeDeep) {
  const bool wasEnabled = CodeSite().Enabled();
  const TCSSendMsgEvent previous = CodeSite().OnSendMsg();
  int errors = 0;
  CodeSite().SetOnSendMsg([&](TCodeSite*, TCodeSiteMsgData& data, bool& handled) {
    ++errors;
    WriteAppLog("while logging: " + data.Msg);
    handled = true;
  });
  CodeSite().SetEnabled(true);
  ASSERT_TRUE(QDir(home()).mkdir("TarvisLog.txt"));  // every write fails
  EXPECT_NO_THROW(WriteAppLog("first"));
  CodeSite().SetOnSendMsg(previous);
  CodeSite().SetEnabled(wasEnabled);
  EXPECT_EQ(errors, 3);
}

TEST_F(TextLogTest, AMismatchedTemplateStillLeavesALine) {
  WriteAppLogFormat(u"Patient %d", {"Smith"});
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith("Patient %d [Invalid argument index in format \"Patient %d\"]")) << lines[0].toStdString();
}

// Lines of different threads arrive whole and none is lost: the append is locked and
// the nesting depth belongs to each thread (a shared depth drops lines once more
// than three threads write at once).
TEST_F(TextLogTest, ConcurrentWritersLoseNothing) {
  constexpr int Threads = 8, Lines = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < Lines; ++i) WriteAppLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i).repeated(8));
    });
  for (auto& thread : threads) thread.join();
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), Threads * Lines);
  QSet<QString> seen;
  const QRegularExpression body("^.{24} ((thread \\d+ line \\d+ ){8})$");
  for (const QString& line : lines) {
    const auto match = body.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    seen.insert(match.captured(1));
  }
  EXPECT_EQ(seen.size(), Threads * Lines);
}

TEST_F(TextLogTest, ShowAndLogExceptionLogsShowsAndNeverRaises) {
  testsupport::ScopedUserInteraction ui;
  ShowAndLogException(EArvaleError(QStringLiteral("Cannot save")), MessageKind::Warning);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, "Cannot save");
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(ui->messages[0].buttons, MessageButtons(MessageButton::Ok));
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines()[0].endsWith(" Cannot save (EArvaleError)"));

  struct ThrowingUi : testsupport::FakeUserInteraction {
    MessageButton ShowMessageBox(const QString&, const QString&, MessageKind, MessageButtons) override {
      throw std::runtime_error("no display");
    }
  };
  auto previous = UserInteraction::set(std::make_shared<ThrowingUi>());
  EXPECT_NO_THROW(ShowAndLogException(EArvaleError(QStringLiteral("x")), MessageKind::Error));
  UserInteraction::set(previous);
  // The error is logged all the same.
  ASSERT_EQ(logLines().size(), 2);
  EXPECT_TRUE(logLines()[1].endsWith(" x (EArvaleError)")) << logLines()[1].toStdString();
}
