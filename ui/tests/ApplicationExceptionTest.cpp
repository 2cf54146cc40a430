/*
 * Checks what the standard exception report writes to the log and shows in a box. Each test throws
 * inside GuardEventHandler, with a fake user interaction in place that records the boxes, and then
 * compares the recorded texts with the lines of the log file. The fixture installs the report
 * before each test and puts the earlier handler back afterwards.
 */
#include "ui/ApplicationException.h"

#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "platform/TextLog.h"

#include <QFile>

#include <stdexcept>

// GoogleTest finds this by the argument's type, and QString is a global type, so it must stay
// outside the unnamed namespace.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QStringList logTexts() {
  QFile file(AppLogFileName());
  // A log that cannot be opened reads as no lines, so a test expecting some fails in its
  // comparison.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  for (QString& line : lines) line = line.mid(25);  // without the time
  return lines;
}

// Installs the standard report for one test.
class StandardExceptionReport : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    // Setting an empty handler returns the one in force, which TearDown restores; the standard
    // report is then installed with no handler left from before.
    m_previous = SetApplicationExceptionHandler({});
    InstallApplicationExceptionHandler();
  }
  void TearDown() override {
    SetApplicationExceptionHandler(m_previous);
    TempFolders::TearDown();
  }

private:
  TExceptionHandler m_previous;
};

}  // namespace

TEST_F(StandardExceptionReport, LogsAndShowsEveryExceptionButTheSilentAbort) {
  testsupport::ScopedUserInteraction ui;
  GuardEventHandler([] { throw EArvaleError(QStringLiteral("No staff member with ID 9")); });
  GuardEventHandler([] { throw std::runtime_error("bad thing."); });
  GuardEventHandler([] { Abort(); });
  ShowApplicationException(EAbort());

  // Four reports go in and two come out: the abort leaves no trace, whether thrown under the guard
  // or passed in directly. The log keeps the message as thrown and adds the class; only the box
  // adds the full stop.
  EXPECT_EQ(logTexts(), QStringList({"No staff member with ID 9 (EArvaleError)", "bad thing. (std::runtime_error)"}));
  EXPECT_EQ(ui->messageTexts(), QStringList({"No staff member with ID 9.", "bad thing."}));
  for (const auto& m : ui->messages) {
    EXPECT_EQ(m.kind, MessageKind::Error);
    EXPECT_EQ(m.buttons, MessageButtons(MessageButton::Ok));
  }
}

// The box's text ends with one mark: a stop is added only where the message has none.
TEST_F(StandardExceptionReport, TheBoxEndsTheMessageWithOneMark) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"No staff member with ID 9", "No staff member with ID 9."},
      {"Nothing was saved.", "Nothing was saved."},
      {"Unable to load SMS Preferences. Have SMS Preferences been set up?",
       "Unable to load SMS Preferences. Have SMS Preferences been set up?"},
      {"Not again!", "Not again!"},
      {"Open (2)", "Open (2)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new fake for each case, so that messageTexts holds this case's box alone.
    testsupport::ScopedUserInteraction ui;
    GuardEventHandler([&] { throw EArvaleError(QString::fromUtf8(c.message)); });
    EXPECT_EQ(ui->messageTexts(), QStringList{QString::fromUtf8(c.shown)});
  }
}

// An error box that fails again shows at most three deep, and nothing escapes; the
// fourth report still reaches the log.
TEST_F(StandardExceptionReport, AReportThatFailsAgainIsBounded) {
  // Each box is recorded, then raises a new report from inside itself, and then throws. So "first"
  // opens box one, its "again" box two, the next "again" box three, and the fourth report is only
  // logged: three boxes, four log lines. "box failed" appears in neither list, since an error
  // thrown by the box itself is swallowed without a report.
  struct FailingUi : testsupport::FakeUserInteraction {
    MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                                 MessageButtons buttons) override {
      FakeUserInteraction::ShowMessageBox(text, caption, kind, buttons);
      GuardEventHandler([] { throw EArvaleError(QStringLiteral("again")); });
      throw std::runtime_error("box failed");
    }
  };
  auto fake = std::make_shared<FailingUi>();
  auto previous = UserInteraction::set(fake);
  GuardEventHandler([] { throw EArvaleError(QStringLiteral("first")); });
  UserInteraction::set(previous);
  EXPECT_EQ(fake->messageTexts(), QStringList({"first.", "again.", "again."}));
  EXPECT_EQ(logTexts(), QStringList({"first (EArvaleError)", "again (EArvaleError)", "again (EArvaleError)",
                                      "again (EArvaleError)"}));
}
