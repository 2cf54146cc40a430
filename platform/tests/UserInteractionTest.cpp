/*
 * Exercises message boxes, progress windows, the busy cursor and shell opening in two states: with
 * nothing registered, where built-in defaults answer, and with recording fakes held by scoped
 * objects. The first test needs a process in which no fake is still registered, so the second ends
 * by checking that the earlier state is back.
 */
#include "platform/UserInteraction.h"
#include "platform/testsupport/FakeUserInteraction.h"

#include <gtest/gtest.h>

namespace {

TEST(UserInteractionTest, WithoutARegistrationMessagesGoToStderrAndAnswerTheFirstButton) {
  struct Case {
    MessageButtons buttons;
    MessageButton answer;
  };
  // The answer follows a fixed preference, not the order of the names: Abort, Retry and Ignore
  // together give Retry, and an empty set gives None.
  const Case cases[] = {
      {MessageButton::Ok, MessageButton::Ok},
      {MessageButton::Yes | MessageButton::No, MessageButton::Yes},
      {MessageButton::Ok | MessageButton::Cancel, MessageButton::Ok},
      {MessageButton::Abort | MessageButton::Retry | MessageButton::Ignore, MessageButton::Retry},
      {MessageButtons(), MessageButton::None},
  };
  for (const Case& c : cases) {
    // Fetching the captured text also ends the capture, so each round starts its own and compares
    // exactly one line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(UserInteraction::messageBox("Disk full", "Arvale", MessageKind::Error, c.buttons), c.answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Arvale: Disk full\n");
  }
  auto progress = UserInteraction::current()->CreateProgressWindow("Loading");
  progress->SetMax(5);
  progress->SetPosition(2);
  // One step from position 2 gives the 3 expected below.
  progress->StepIt();
  EXPECT_EQ(progress->GetMax(), 5);
  EXPECT_EQ(progress->GetPosition(), 3);
  EXPECT_FALSE(ShellOpen::open("/tmp/letter.doc"));
}

TEST(UserInteractionTest, ARegisteredFakeRecordsAndIsRemovedAgain) {
  auto before = UserInteraction::current();
  {
    testsupport::ScopedUserInteraction ui;
    testsupport::ScopedShellOpen shell;
    // No is queued because the fake would pick Yes by itself, so the result proves that the queue
    // was used.
    ui->answers.push_back(MessageButton::No);
    EXPECT_EQ(UserInteraction::messageBox("Sure?", "Confirm", MessageKind::Confirmation,
                                          MessageButton::Yes | MessageButton::No),
              MessageButton::No);
    {
      BusyCursor busy;
      EXPECT_EQ(ui->busyDepth, 1);
    }
    EXPECT_EQ(ui->busyDepth, 0);
    {
      // The inner block destroys the window before `closed` is checked; its record stays in the
      // fake. Two steps from 0 leave positions 1 and 2.
      auto progress = UserInteraction::current()->CreateProgressWindow("Rebuilding");
      progress->StepIt();
      progress->StepIt();
    }
    ASSERT_EQ(ui->progressWindows.size(), 1u);
    EXPECT_EQ(ui->progressWindows[0]->positions, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ui->progressWindows[0]->closed);
    EXPECT_EQ(ui->messageTexts(), QStringList{"Sure?"});
    EXPECT_TRUE(ShellOpen::open("https://example.org"));
    EXPECT_EQ(shell->opened, QStringList{"https://example.org"});
  }
  EXPECT_EQ(UserInteraction::current(), before);
  // The fake would have answered true, so false shows that it is gone.
  EXPECT_FALSE(ShellOpen::open("x"));
}

}  // namespace
