// The "EDI Send & Receive" window offscreen over a real data file and EDI folder: its
// lines in order while the run lasts (closing refused, "Cancel" inert), the Inbox
// pass and "Close" after it, the run's flags by transport, Shift+Ctrl on the window,
// an Inbox error; the main window's two commands, the progress window and the
// client's refusal off the EDI computer.

#include "claims/tests/EdiRunFixture.h"

#include "claims/EdiSendRecvFrm.h"
#include "claims/eDentalHooks.h"
#include "claims/EdiUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FakeUserInteraction.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace edirun;

namespace {

// Adds to the run's fixture a scripted user interaction and puts back the process-wide hooks and
// mediator that a test may replace.
class EdiSendRecvTest : public EdiRunTest {
protected:
  void SetUp() override {
    EdiRunTest::SetUp();
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    savedHooks = TEdiUtils::Hooks();
  }
  void TearDown() override {
    TEdiUtils::Hooks() = savedHooks;
    // Set only by a test that swapped the mediator. The optional tells "not swapped" from
    // "swapped, and there was none before".
    if (previousMediator) SetMediator(*previousMediator);
    ui.reset();
    EdiRunTest::TearDown();
  }
  static void waitUntil(const std::function<bool()>& done) { WaitServingCalls(done); }
  // Blank lines are dropped, so the tests compare only lines with text.
  static QStringList memoLines(TEdiSendRecvForm& form) {
    return form.LogMemo()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
  }

  // The lines of the memo that are the window's, the run's and the transport's
  // (the reports' own lines, also shown, left out).
  static QStringList ownLines(TEdiSendRecvForm& form) {
    // Picks lines by how they begin and keeps their order, so an exact comparison is not upset by
    // what the report writes in between.
    QStringList own;
    for (const QString& line : memoLines(form))
      if (line.startsWith("Sending file ") || line.startsWith("*** ERROR! ") || line.startsWith("Processing inbox") ||
          line.startsWith("Inbox processing complete"))
        own << line;
    return own;
  }

  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  TEdiUtils::THooks savedHooks;
  std::optional<std::shared_ptr<IMediator>> previousMediator;
};

}  // namespace

TEST_F(EdiSendRecvTest, TheRunsLinesComeInOrderThenTheInboxAndClose) {
  writeFile(root + "Outbox/A0DPD001.snd", claimFile(1));
  writeFile(root + "Outbox/A0DPD002.snd", claimFile(2));
  script.responses = {{"R1.RCV", responseFile(5, "BRDCST", {"BRDCST"})}};
  // Holds the run inside Connect until the test opens it, which gives the checks below a run that
  // is certain to be unfinished.
  script.gate = std::make_shared<std::atomic<bool>>(false);
  TEdiSendRecvForm form(nullptr, root);
  EXPECT_EQ(form.windowTitle(), "EDI Send & Receive");
  EXPECT_EQ(form.CancelBtn()->text(), "Cancel");
  form.show();
  EXPECT_EQ(CurrentEdiSendRecvForm(), &form);
  // The eDental answer handlers write into the open window.
  EXPECT_TRUE(EdiSendRecvLogReceiver().Send(QStringLiteral("Sending course 7, Sent OK")));
  EXPECT_TRUE(memoLines(form).contains("Sending course 7, Sent OK"));
  EXPECT_TRUE(form.Model().Busy());
  // While the run lasts the button does nothing and the window stays.
  form.CancelBtn()->click();
  // Button, close and Escape are three separate ways out, and each has to be refused while the run
  // is held.
  form.close();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  *script.gate = true;
  // Waits while serving calls to the main thread, where this test itself is running.
  waitUntil([&] { return form.Model().Done(); });
  EXPECT_EQ(ownLines(form), QStringList({"Sending file A0DPD001.snd", "Sending file A0DPD002.snd", "Processing inbox",
                                         "Inbox processing complete"}));
  // The report's lines come between, from the Inbox pass.
  EXPECT_TRUE(memoLines(form).contains("Handled BRDCST"));
  // The transport is made once and receives in the same connection, after both files were sent.
  // The Inbox pass adds no transport call.
  EXPECT_EQ(calls->all(), QStringList({"made 1", "Connect", "SendFiles", "sent A0DPD001.snd", "sent A0DPD002.snd",
                                       "ReceiveFiles *.R*", "Disconnect"}));
  // The scripted response went into the Inbox through ReceiveFiles, and the pass moved it on after
  // handling it.
  EXPECT_EQ(files(root + "Received"), QStringList{"R1.RCV"});
  EXPECT_EQ(form.CancelBtn()->text(), "Close");
  form.CancelBtn()->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), 1);
  // Closing also takes the window out of the global access points, so a late answer has no closed
  // window to write to.
  EXPECT_EQ(CurrentEdiSendRecvForm(), nullptr);
  EXPECT_FALSE(EdiSendRecvLogReceiver().IsSet());
}

TEST_F(EdiSendRecvTest, EDentalOnlySendsAndTheInboxIsStillProcessed) {
  setTransport(TEdiTransport::etEDental);
  // Put into the Inbox by hand, since no ReceiveFiles call will deliver a response here.
  writeFile(root + "Inbox/R1.RCV", responseFile(5, "BRDCST", {"BRDCST"}));
  TEdiSendRecvForm form(nullptr, root);
  form.show();
  waitUntil([&] { return form.Model().Done(); });
  // There is no ReceiveFiles between sending and disconnecting, unlike the run with the N3
  // transport.
  EXPECT_EQ(calls->all(), QStringList({"made 2", "Connect", "SendFiles", "Disconnect"}));
  EXPECT_EQ(files(root + "Received"), QStringList{"R1.RCV"});
}

TEST_F(EdiSendRecvTest, ShiftCtrlReleasedOnTheWindowProcessesTheInboxAgain) {
  TEdiSendRecvForm form(nullptr, root);
  form.show();
  waitUntil([&] { return form.Model().Done(); });
  const QStringList before = ownLines(form);
  // Written only after the first pass is done, so that pass cannot have taken it and the move
  // below has to come from the second.
  writeFile(root + "Inbox/R2.RCV", responseFile(6, "BRDCST", {"BRDCST"}));
  // A point five pixels in from the top right corner, so the release reaches the window itself and
  // not a control on it.
  const QPoint empty(form.width() - 5, 5);
  // Three near misses that must do nothing: Shift without Ctrl, the right button, and the correct
  // keys and button but over the memo.
  QTest::mouseRelease(&form, Qt::LeftButton, Qt::ShiftModifier, empty);
  QTest::mouseRelease(&form, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, empty);
  QTest::mouseRelease(form.LogMemo()->viewport(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(ownLines(form), before);
  QTest::mouseRelease(&form, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, empty);
  // Exactly one further pass: the two Inbox lines are added once, and no sending line comes with
  // them.
  EXPECT_EQ(ownLines(form), before + QStringList({"Processing inbox", "Inbox processing complete"}));
  EXPECT_EQ(files(root + "Received"), QStringList{"R2.RCV"});
}

TEST_F(EdiSendRecvTest, ErrorsOfTheRunAndOfTheInboxAreLinesAndTheInboxErrorABox) {
  // Connect returns false instead of raising, and the window has to turn that into an error line
  // and still go on to the Inbox.
  script.connects = false;
  writeFile(root + "Inbox/A.RCV", "not EDIFACT'");
  TEdiSendRecvForm form(nullptr, root);
  form.show();
  waitUntil([&] { return form.Model().Done(); });
  const QStringList lines = ownLines(form);
  // One line from the failed run and four from the Inbox pass: its start, the file's error, its
  // end, and the summary of files left behind.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "*** ERROR! Unable to connect");
  EXPECT_EQ(lines[1], "Processing inbox");
  EXPECT_EQ(lines[2], "*** ERROR! A.RCV: UNB segment not found at start of file (EEdiProcessorError)");
  EXPECT_EQ(lines[3], "Inbox processing complete");
  EXPECT_EQ(lines[4],
            "*** ERROR! These response files could not be processed and were left in the Inbox: A.RCV");
  // A single box for the whole run: the failed connection and the file's own error stay lines in
  // the memo.
  EXPECT_EQ((*ui)->messageTexts(),
            QStringList{"These response files could not be processed and were left in the Inbox: A.RCV"});
  EXPECT_EQ(form.CancelBtn()->text(), "Close");
}

TEST_F(EdiSendRecvTest, SendAndReceiveNowShowsTheWindowModally) {
  writeFile(root + "Outbox/A0DPD001.snd", claimFile(1));
  bool sawWindow = false;
  // SendReceiveNow does not return while its modal window is open, so the window has to be checked
  // and closed from a timer that fires inside it.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    TEdiSendRecvForm* form = CurrentEdiSendRecvForm();
    // Ticks before the window exists or before the run is done are skipped; the next one looks
    // again.
    if (!form || !form->Model().Done()) return;
    // Noted before the click, because afterwards the window is no longer visible.
    sawWindow = form->isModal() && form->isVisible();
    form->CancelBtn()->click();
  });
  closer.start(10);
  SendReceiveNow(nullptr);
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(files(root + "Sent"), QStringList{"A0DPD001.snd"});
}

TEST_F(EdiSendRecvTest, ProcessReceivedFilesShowsItsProgressFromTheFirstFile) {
  writeFile(root + "Inbox/A.RCV", responseFile(5, "BRDCST", {"BRDCST"}));
  // Not a response file: it is moved to Received with the others but not counted, so the progress
  // maximum is 2 for three files.
  writeFile(root + "Inbox/B.txt", "x");
  writeFile(root + "Inbox/C.OUT", responseFile(6, "CONTRL", {"CONTRL"}));
  ProcessReceivedFiles();
  ASSERT_EQ((*ui)->progressWindows.size(), 1u);
  const auto& progress = *(*ui)->progressWindows[0];
  EXPECT_EQ(progress.caption, "Processing EDI Response Files");
  EXPECT_EQ(progress.min, 0);
  EXPECT_EQ(progress.max, 2);
  // Position 0 is shown before the first file is finished, then one step follows for each of the
  // two response files.
  EXPECT_EQ(progress.positions, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(progress.closed);
  EXPECT_EQ((*ui)->busyCalls, 1);
  // Back at zero, so the busy state that was entered once was also left.
  EXPECT_EQ((*ui)->busyDepth, 0);
  EXPECT_EQ(files(root + "Received"), QStringList({"A.RCV", "B.txt", "C.OUT"}));
  // An empty Inbox shows none; a failing pass frees its window too.
  ProcessReceivedFiles();
  // Still the one window from the first call, as that call emptied the Inbox.
  EXPECT_EQ((*ui)->progressWindows.size(), 1u);
  // An empty file makes the pass raise, which tests that the window and the busy state are
  // released on the way out.
  writeFile(root + "Inbox/D.RCV", "");
  EXPECT_NE(testsupport::messageOf([] { ProcessReceivedFiles(); }), "no exception");
  ASSERT_EQ((*ui)->progressWindows.size(), 2u);
  EXPECT_TRUE((*ui)->progressWindows[1]->closed);
  EXPECT_EQ((*ui)->busyDepth, 0);
}

TEST_F(EdiSendRecvTest, AClientOffTheEdiComputerRunsNeither) {
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  // Kept so that TearDown can put the earlier mediator back; it is process-wide and would
  // otherwise reach later tests.
  previousMediator = SetMediator(mediator);
  // Together the hooks describe a client program whose own address differs from the server's,
  // which is the case both commands have to refuse.
  TEdiUtils::Hooks().IsClientProgram = [] { return true; };
  TEdiUtils::Hooks().EdiTransport = [] { return TEdiTransport::etN3; };
  TEdiUtils::Hooks().ServerAddress = [] { return QStringLiteral("192.168.1.20"); };
  TEdiUtils::Hooks().LocalIPAddress = [] { return QStringLiteral("192.168.1.21"); };
  writeFile(root + "Inbox/A.RCV", responseFile(5, "BRDCST", {"BRDCST"}));
  const QString refusal = "EArvaleError: EDI files are sent and received on the practice's EDI computer only.";
  EXPECT_EQ(testsupport::messageOf([] { SendReceiveNow(nullptr); }), refusal);
  EXPECT_EQ(testsupport::messageOf([] { ProcessReceivedFiles(); }), refusal);
  // The response is still where it was, so the refusal came before the Inbox was touched.
  EXPECT_EQ(files(root + "Inbox"), QStringList{"A.RCV"});
  // Not even a "made" entry: the command was refused before a transport was created.
  EXPECT_EQ(calls->all(), QStringList());
}
