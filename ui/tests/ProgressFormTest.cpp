/*
 * Checks the progress window from outside: its fixed size and missing title bar buttons, the bar's
 * starting range, how steps and positions are held inside that range, and where the window
 * appears. Each test builds its own form, so no range or position carries over from one to the
 * next.
 */
#include "ui/ProgressForm.h"

#include <QProgressBar>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

TEST(ProgressFormTest, IsAFixedWindowWithOneBar) {
  TProgressForm form;
  EXPECT_EQ(form.windowTitle(), "Reindexing Object Repository");
  EXPECT_EQ(form.size(), QSize(351, 30));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_EQ(form.ProgressBar()->geometry(), QRect(8, 8, 337, 16));
  EXPECT_EQ(form.ProgressBar()->minimum(), 0);
  EXPECT_EQ(form.GetMax(), 100);
  EXPECT_EQ(form.GetPosition(), 0);
}

TEST(ProgressFormTest, StepsAndHoldsThePositionInsideTheRange) {
  TProgressForm form;
  form.SetMax(3);
  form.StepIt();
  form.StepIt();
  EXPECT_EQ(form.GetPosition(), 2);
  form.StepIt();
  form.StepIt();  // already at the maximum
  EXPECT_EQ(form.GetPosition(), 3);
  // Raising the minimum makes 1 the floor, so the -5 set next comes out as 1.
  form.SetMin(1);
  form.SetPosition(-5);
  EXPECT_EQ(form.GetPosition(), 1);
  form.SetMax(1000);
  form.SetPosition(500);
  EXPECT_EQ(form.ProgressBar()->value(), 500);
}

TEST(ProgressFormTest, ShowsCentredOnTheScreen) {
  TProgressForm form;
  form.show();
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  EXPECT_LE((form.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

}  // namespace
