// What a worker asks of the windows' user interaction runs on the main thread, also
// while the main thread waits for that worker (it serves the hand-over meanwhile).

#include "platform/DelegateThread.h"
#include "platform/Synchronize.h"
#include "ui/WidgetUserInteraction.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

TEST(GuiHandOverTest, AWorkersCallIsServedWhileTheMainThreadWaitsForIt) {
  WidgetUserInteraction interaction;
  auto thread = TDelegateThread::Create(false, nullptr, false, [&](TDelegateThread&, const std::shared_ptr<void>&) {
    interaction.BeginBusy();
    interaction.EndBusy();
  });
  // A generous deadline: only a main thread that never serves the call misses it.
  const QDeadlineTimer deadline(60000);
  WaitServingCalls([&] { return thread->Finished() || deadline.hasExpired(); });
  EXPECT_TRUE(thread->Finished());
  QApplication::processEvents();  // a call queued the other way would run now
  thread->WaitFor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
