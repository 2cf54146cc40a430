// The internet progress window with a scripted worker on a real thread: the level
// filter, errors, Cancel, "&Try again", progress, the log file, the keyboard, and the
// window destroyed under a running worker.

#include "ui/tests/InternetFormTest.h"

#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>

using testsupport::Script;
using testsupport::ScriptThread;
using testsupport::TestInternetForm;

namespace {

// Runs the progress window against a worker whose steps wait at the script's gate. A test fills
// the script, shows the form, which starts the worker, and then calls Advance or Finish; these
// serve the worker's reports on the main thread until the steps or the run are done. Only then are
// the widgets, the kept lines and the log file compared. The helpers here read the list, the
// filter menu and the log file.
QStringList ListTexts(const QListWidget* list) {
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  return texts;
}

// Opens the menu anew and leaves it open, so the returned action can be triggered. Captions are
// compared with their "&" marks; an unknown one gives nullptr.
QAction* MenuAction(TInternetForm& form, const QString& caption) {
  form.ShowFilterMenu(QPoint(5, 5));
  for (QAction* action : form.FilterMenu()->actions())
    if (action->text() == caption) return action;
  return nullptr;
}

// Joins the captions of all checked actions, so two filters checked at once would give a text that
// equals neither caption.
QString CheckedFilter(TInternetForm& form) {
  form.ShowFilterMenu(QPoint(5, 5));
  QString checked;
  for (QAction* action : form.FilterMenu()->actions())
    if (action->isChecked()) checked += action->text();
  form.FilterMenu()->hide();
  return checked;
}

// A file that ends with a line break gives an empty last element, which the expected counts
// include. A file that cannot be opened gives one marker line instead of an empty list.
QStringList LogFileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<missing>")};
  return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

class InternetFormTest : public testsupport::TempFolders {
protected:
  // Shared, because the window and the worker thread each hold the script too, and the worker may
  // outlive the window.
  std::shared_ptr<Script> script = std::make_shared<Script>();

  QString logPath() const { return GetAppPath() + QStringLiteral("Logs/UpdateLog.txt"); }
};

}  // namespace

TEST_F(InternetFormTest, OneRunFiltersOpensOnErrorsAndEndsWithTryAgain) {
  // The order matters: the Advance calls below take the first three steps, then the warning, then
  // the error.
  script->steps = {
      [](ScriptThread& t) { t.SetStatus(QStringLiteral("Connecting")); },
      [](ScriptThread& t) { t.Log(QStringLiteral("Server 1.2"), 1); },
      [](ScriptThread& t) { t.Log(QStringLiteral("Checksum <b>&"), 16); },
      [](ScriptThread& t) { t.Log(QStringLiteral("Old list ignored"), -1); },
      [](ScriptThread& t) { t.LogFmt(QStringLiteral("Download failed: %d"), std::vector<FormatArg>{404}, -2); },
  };
  TestInternetForm form(script);
  EXPECT_EQ(form.height(), form.CollapsedClientHeight());
  EXPECT_FALSE(form.DetailsShown());
  form.show();
  ASSERT_EQ(form.threadsMade, 1);
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(form.TryAgainButton()->isEnabled());

  // Takes the status, information and debug steps. The warning and the error stay behind the gate,
  // so the details are not opened yet.
  script->Advance(3);
  EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("Connecting"));
  EXPECT_FALSE(form.StatusLabel()->font().bold());
  // The filter starts at "&Status": only level 0 lines.
  form.SetDetailsShown(true);
  EXPECT_EQ(form.height(), form.ExpandedClientHeight());
  EXPECT_EQ(form.DetailsButton()->text(), QStringLiteral("Details <<"));
  EXPECT_EQ(CheckedFilter(form), QStringLiteral("&Status"));
  EXPECT_EQ(ListTexts(form.List()), QStringList({QStringLiteral("Connecting")}));
  // The "-1" filter lists nothing because no warning or error has been reported so far. The last
  // row returns to level 0, so that the later jump to 16 can only come from the warning.
  struct {
    const char* caption;
    int filter;
    QStringList listed;
  } const filters[] = {
      {"&Information", 1, {QStringLiteral("Connecting"), QStringLiteral("Server 1.2")}},
      {"&Debug messages", 16,
       {QStringLiteral("Connecting"), QStringLiteral("Server 1.2"), QStringLiteral("Checksum <b>&")}},
      {"&Errors && warnings", -1, {}},
      {"&Status", 0, {QStringLiteral("Connecting")}},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.caption);
    QAction* action = MenuAction(form, QLatin1String(f.caption));
    ASSERT_NE(action, nullptr);
    action->trigger();
    EXPECT_EQ(form.LevelFilter(), f.filter);
    EXPECT_EQ(ListTexts(form.List()), f.listed);
    EXPECT_EQ(CheckedFilter(form), QLatin1String(f.caption));
  }
  form.SetDetailsShown(false);
  EXPECT_EQ(form.height(), form.CollapsedClientHeight());
  EXPECT_EQ(form.DetailsButton()->text(), QStringLiteral("Details >>"));
  // Closing the details empties the list, though the lines themselves are kept: the next opening
  // shows them again.
  EXPECT_EQ(form.List()->count(), 0);

  // A warning opens the details with every level shown.
  script->Advance();
  EXPECT_TRUE(form.DetailsShown());
  EXPECT_EQ(form.LevelFilter(), 16);
  EXPECT_EQ(form.List()->count(), 4);
  // The item's user data is its image index, not its level: a warning (-1) has image 1, and the
  // error below (-2) has image 0.
  EXPECT_EQ(form.List()->item(3)->data(Qt::UserRole).toInt(), 1);
  // The worker marked the run as succeeded when it started. A warning leaves that mark alone; the
  // -2 report below clears it.
  EXPECT_TRUE(form.Succeeded());
  // An error is shown in bold and the run is not succeeded.
  script->Advance();
  EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("Download failed: 404"));
  EXPECT_TRUE(form.StatusLabel()->font().bold());
  EXPECT_FALSE(form.Succeeded());
  EXPECT_EQ(form.List()->item(4)->data(Qt::UserRole).toInt(), 0);

  // Returns only after ThreadTerminated has run, so the buttons are already in their final state.
  script->Finish();
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Close"));
  EXPECT_TRUE(form.CancelButton()->isEnabled());
  EXPECT_TRUE(form.TryAgainButton()->isEnabled());
  EXPECT_FALSE(form.Running());

  // Shown again, it starts no thread.
  form.hide();
  form.show();
  EXPECT_EQ(form.threadsMade, 1);

  // "&Try again" runs a new thread in the same window, from a clean state.
  script->steps = {[](ScriptThread& t) { t.SetStatus(QStringLiteral("Up to date")); }};
  // A weak pointer, so that the test itself does not keep the first thread alive while checking
  // that the window let go of it.
  std::weak_ptr<ScriptThread> first = form.lastThread;
  form.TryAgainButton()->click();
  EXPECT_EQ(form.threadsMade, 2);
  EXPECT_TRUE(first.expired());
  // Finish left the gate open, but the new worker's first report still has to wait for the main
  // thread. Nothing serves it before the next Finish, so the window can be checked in its starting
  // state.
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(form.TryAgainButton()->isEnabled());
  EXPECT_TRUE(form.StatusLabel()->text().isEmpty());
  script->Finish();
  EXPECT_TRUE(form.Succeeded());
  // After a run that succeeded the button stays disabled, unlike after the failed run above.
  EXPECT_FALSE(form.TryAgainButton()->isEnabled());
  EXPECT_EQ(form.Lines().size(), 1u);
}

TEST_F(InternetFormTest, CancelOnceThenCloseAndTheKeyboard) {
  testsupport::DebugLogCapture debugLog;
  script->steps = {[](ScriptThread& t) { t.SetStatus(QStringLiteral("Connecting")); },
                   [](ScriptThread& t) { t.Log(QStringLiteral("never reached"), 0); }};
  TestInternetForm form(script);
  // Must be set before show, since the thread copies the value when it is made. Without the mark,
  // closing the window at the end gives Rejected.
  form.markSucceeded = false;
  form.show();
  script->Advance();

  // Tab reaches every button and the list.
  QList<QWidget*> chain;
  QWidget* w = form.DetailsButton();
  // The focus chain is a ring, so the walk ends when it is back at the first button. The limit of
  // 20 stops it if that button is never met again.
  do {
    chain << w;
    w = w->nextInFocusChain();
  } while (w != form.DetailsButton() && chain.size() < 20);
  for (QWidget* button : {static_cast<QWidget*>(form.DetailsButton()), static_cast<QWidget*>(form.TryAgainButton()),
                          static_cast<QWidget*>(form.CancelButton()), static_cast<QWidget*>(form.List())}) {
    EXPECT_TRUE(chain.contains(button));
    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0);
  }

  // Escape while running is Cancel.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Cancelled());
  EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("Update cancelled by user"));
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Cancelling"));
  EXPECT_FALSE(form.CancelButton()->isEnabled());
  {
    // The strong pointer lives only in this block, so the test does not hold the thread beyond the
    // check.
    const std::shared_ptr<ScriptThread> running = form.lastThread.lock();
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(running->Terminated());
  }
  ASSERT_EQ(form.Lines().size(), 2u);
  EXPECT_EQ(form.Lines()[1], std::make_pair(QStringLiteral("Update cancelled by user"), -1));
  // A second press does nothing.
  const size_t logged = LogFileLines(logPath()).size();
  form.CancelClicked();
  EXPECT_EQ(form.Lines().size(), 2u);
  EXPECT_EQ(LogFileLines(logPath()).size(), logged);

  script->Finish();  // the worker sees its mark and ends before the next step
  EXPECT_EQ(script->Done(), 1);
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Close"));
  // One SetStatus call leaves two debug entries: its own, and one for the level 0 message it logs.
  EXPECT_TRUE(debugLog.startingWith(QStringLiteral("SetStatus( 'Connecting' )")).size() == 1);
  EXPECT_TRUE(debugLog.startingWith(QStringLiteral("LogMsg( 'Connecting', 0 )")).size() == 1);

  // The list's pop-up opens from the keyboard.
  form.SetDetailsShown(true);
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), form.List()->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(form.List(), &menuKey);
  ASSERT_NE(form.FilterMenu(), nullptr);
  EXPECT_TRUE(form.FilterMenu()->isVisible());
  form.FilterMenu()->hide();

  // Escape after the run closes the window, with the cancel result when not succeeded.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(InternetFormTest, ProgressMaximumBelowThePositionPullsItDown) {
  // The three reports form one step, so the window is looked at only after the last: position 8
  // under a maximum of 10 becomes 5 when the maximum drops to 5.
  script->steps = {[](ScriptThread& t) {
    t.SetProgressMax(10);
    t.SetProgress(8);
    t.SetProgressMax(5);
  },
                   [](ScriptThread& t) { t.SetProgress(50); }};
  TestInternetForm form(script);
  EXPECT_EQ(form.ProgressBar()->maximum(), 100);
  form.show();
  script->Advance();
  EXPECT_EQ(form.ProgressBar()->maximum(), 5);
  EXPECT_EQ(form.ProgressBar()->value(), 5);
  // Position 50 lies above the maximum of 5 and is held at 5.
  script->Advance();
  EXPECT_EQ(form.ProgressBar()->value(), 5);
  script->Finish();
}

TEST_F(InternetFormTest, LogFileLinesAfterTheBanner) {
  script->steps = {[](ScriptThread& t) {
    t.Log(QStringLiteral("information"), 1);
    t.Log(QStringLiteral("status"), 0);
    t.Log(QStringLiteral("warning"), -1);
    t.Log(QStringLiteral("error"), -2);
    t.Log(QStringLiteral("debug"), 16);
    t.Log(QStringLiteral("<b>& \u0141ucja"), 0);  // written as it is, in UTF-8
  }};
  {
    TestInternetForm form(script);
    EXPECT_EQ(form.LogFilePath(), logPath());
    form.show();
    script->Finish();
  }
  const QStringList lines = LogFileLines(logPath());
  ASSERT_EQ(lines.size(), 8) << lines.join(u'|').toStdString();  // banner, six lines, the empty end
  EXPECT_TRUE(QRegularExpression(QStringLiteral(
                  R"(^\d\d:\d\d:\d\d\.\d{3}  01 ----------- Opened log on [A-Z][a-z]{2} \d\d-[A-Z][a-z]{2}-\d{4} -----------$)"))
                  .match(lines[0])
                  .hasMatch())
      << lines[0].toStdString();
  // The level takes three characters: a minus or a blank, then two digits, as in "-01" or " 16".
  const QRegularExpression line(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} (-0[12]| 0[01]| 16) )"));
  const QString levels[] = {QStringLiteral(" 01 information"), QStringLiteral(" 00 status"),
                            QStringLiteral("-01 warning"),      QStringLiteral("-02 error"),
                            QStringLiteral(" 16 debug"),        QStringLiteral(" 00 <b>& \u0141ucja")};
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(line.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[i].endsWith(levels[i - 1])) << lines[i].toStdString();
  }
  EXPECT_TRUE(lines[7].isEmpty());

  // A second run appends, with its own banner.
  {
    // The new window's Start resets the script's ended flag; otherwise Finish would return at once
    // on the first run's end.
    TestInternetForm form(script);
    form.show();
    script->Finish();
  }
  // Two runs of a banner and six lines make 14, and the empty end makes 15.
  EXPECT_EQ(LogFileLines(logPath()).size(), 15);
}

TEST_F(InternetFormTest, ImagesAndTheWindowForAnyLevel) {
  const struct {
    int level;
    int image;
  } cases[] = {{INT_MIN, 0}, {-2, 0}, {-1, 1}, {0, 2}, {15, 2}, {16, 3}, {INT_MAX, 3}};
  // The cases sit on the borders: -2 and below give 0, -1 gives 1, 0 to 15 give 2, and 16 and
  // above give 3.
  for (const auto& c : cases) EXPECT_EQ(TInternetForm::ImageIndexOf(c.level), c.image) << c.level;

  script->steps = {[](ScriptThread& t) { t.Log(QStringLiteral("lowest"), INT_MIN); },
                   [](ScriptThread& t) { t.Log(QStringLiteral("highest <i>&"), INT_MAX); }};
  TestInternetForm form(script);
  form.show();
  script->Finish();
  // INT_MIN counts as an error like -2: it clears the success mark, turns the status bold and
  // opens the details with filter 16.
  EXPECT_FALSE(form.Succeeded());
  EXPECT_TRUE(form.StatusLabel()->font().bold());
  EXPECT_EQ(form.LevelFilter(), 16);
  EXPECT_EQ(ListTexts(form.List()), QStringList({QStringLiteral("lowest")}));  // INT_MAX is above every filter
  const QStringList lines = LogFileLines(logPath());
  ASSERT_EQ(lines.size(), 4);
  // Levels longer than two digits are written in full, not cut to the column.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" -2147483648 lowest"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" 2147483647 highest <i>&"))) << lines[2].toStdString();
}

TEST_F(InternetFormTest, ALogFileThatCannotBeOpenedGivesOneWarningAndTheRunGoesOn) {
  // "Logs" is a file: the logs folder cannot be made, the log file cannot be opened.
  {
    QFile blocker(GetAppPath() + QStringLiteral("Logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  script->steps = {[](ScriptThread& t) { t.Log(QStringLiteral("first"), 0); },
                   [](ScriptThread& t) { t.SetStatus(QStringLiteral("still working")); }};
  TestInternetForm form(script);
  form.show();
  script->Finish();
  EXPECT_EQ(script->Done(), 2);
  // The thread is either freed already or ended without an exception: the file error must not
  // reach the worker.
  EXPECT_TRUE(form.lastThread.expired() || !form.lastThread.lock()->FatalException());
  int warnings = 0;
  for (const auto& [text, level] : form.Lines())
    if (level == -1) {
      ++warnings;
      // Only the text up to the colon is compared, as the reason after it comes from the system.
      EXPECT_TRUE(text.startsWith(QStringLiteral("Could not open the log file ") + logPath() + QStringLiteral(": ")))
          << text.toStdString();
    }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(form.StatusLabel()->text(), QStringLiteral("still working"));
  EXPECT_EQ(form.CancelButton()->text(), QStringLiteral("Close"));
}

TEST_F(InternetFormTest, AMainThreadErrorReachesTheWorker) {
  auto caught = std::make_shared<QString>();
  script->steps = {[caught](ScriptThread& t) {
    try {
      // A negative maximum raises nothing here; if it did, its message would be caught instead of
      // the one expected below.
      t.SetProgressMax(-1);
      // The exception is thrown on the main thread and raised again in the worker, where the
      // step's own catch takes it.
      Synchronize([] { throw EArvaleError(QStringLiteral("refused by the window")); });
    } catch (const Exception& e) {
      *caught = e.message();
    }
  }};
  TestInternetForm form(script);
  form.show();
  script->Finish();
  EXPECT_EQ(*caught, QStringLiteral("refused by the window"));
}

TEST_F(InternetFormTest, TheWindowDestroyedUnderItsWorker) {
  // While the worker waits in a report handed to the main thread, and while it runs
  // between reports: no hang, the worker ends and is freed.
  for (const bool inReport : {true, false}) {
    SCOPED_TRACE(inReport ? "in a report" : "running");
    // Hides the fixture's script, so that each pass starts with a closed gate and no steps done.
    auto script = std::make_shared<Script>();
    auto reporting = std::make_shared<std::atomic<bool>>(false);
    script->steps = {[reporting](ScriptThread& t) {
                       *reporting = true;
                       t.Log(QStringLiteral("into a window that may be gone"), -2);
                     },
                     [](ScriptThread& t) {
                       t.SetStatus(QStringLiteral("into nothing"));
                       t.SetProgress(3);
                     }};
    std::weak_ptr<ScriptThread> thread;
    {
      auto form = std::make_unique<TestInternetForm>(script);
      form->show();
      // Serves the worker's opening call, which sets the success mark. After it the worker has
      // nothing to do but wait at the gate for step 0.
      WaitServingCalls([&] { return !form->lastThread.expired() && form->Succeeded(); });
      thread = form->lastThread;
      if (inReport) {
        // Open rather than Advance, which would serve the report and so end the very wait this
        // pass needs.
        script->Open(1);
        // The worker now waits for the main thread, which does not serve it yet.
        while (!reporting->load()) QThread::yieldCurrentThread();
      }
    }
    EXPECT_FALSE(thread.expired());  // it holds itself while it runs
    // Finish cannot be used here: the ended flag is set by the window's ThreadTerminated, and the
    // window is gone, so it would wait forever. Ten is more than the two steps need.
    script->Open(10);
    WaitServingCalls([&] { return thread.expired(); });
    // Both steps ran to their end, so reports to a destroyed window return to the worker without
    // an exception.
    EXPECT_EQ(script->Done(), 2);
  }
}
