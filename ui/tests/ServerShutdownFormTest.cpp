/*
 * Checks the notice shown when the server has gone: its look, the timer that closes it, and the
 * hiding of other windows. Showing the notice blocks, so whatever must be seen while it is up is
 * read by single-shot timers queued beforehand.
 */
#include "ui/ServerShutdownForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(ServerShutdownFormTest, IsASmallBorderlessNoticeWithTwoMaroonLines) {
  TServerShutdownForm form;
  EXPECT_EQ(form.size(), QSize(292, 72));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.DisconnectedLabel()->text(), "Arvale Server has disconnected");
  EXPECT_EQ(form.ClosingLabel()->text(), "Arvale will now close");
  for (QLabel* label : {form.DisconnectedLabel(), form.ClosingLabel()}) {
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    // The corner is mapped into the form's coordinates, so a label too big for 292 by 72 fails
    // here.
    EXPECT_TRUE(form.rect().contains(label->mapTo(&form, label->rect().bottomRight())));
  }
  EXPECT_GT(form.DisconnectedLabel()->font().pixelSize(), form.ClosingLabel()->font().pixelSize());
  EXPECT_LT(form.DisconnectedLabel()->geometry().top(), form.ClosingLabel()->geometry().top());
  EXPECT_EQ(form.CloseTimer()->interval(), 5000);
  EXPECT_FALSE(form.CloseTimer()->isActive());
}

// Shown, it sits in the middle of the screen and closes itself with OK when its time
// is up (shortened here).
TEST(ServerShutdownFormTest, ClosesItselfWithOkWhenShown) {
  TServerShutdownForm form;
  form.CloseTimer()->setInterval(50);
  QPoint centre;
  // Runs once exec has started its loop, when the form is already placed.
  QTimer::singleShot(0, &form, [&] { centre = form.frameGeometry().center(); });
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  // Less than the 50 ms set above, as a Qt timer may fire slightly early.
  EXPECT_GE(elapsed.elapsed(), 40);
  EXPECT_LE((centre - form.screen()->availableGeometry().center()).manhattanLength(), 2);
}

// The notice hides every other window first.
TEST(ServerShutdownFormTest, TheNoticeHidesEveryWindow) {
  QWidget main;
  main.show();
  bool sawNotice = false;
  QTimer::singleShot(20, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TServerShutdownForm*>(w); form && form->isVisible()) {
        sawNotice = true;
        EXPECT_FALSE(main.isVisible());
        // Ends the blocking Show at once instead of after the 5 seconds.
        form->accept();
      }
  });
  TServerShutdownNotice().Show();
  EXPECT_TRUE(sawNotice);
}

}  // namespace
