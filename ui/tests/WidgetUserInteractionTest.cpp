/*
 * Runs WidgetUserInteraction against real Qt widgets, and checks how DesktopShellOpen turns what
 * it is given into a URL. ShowMessageBox does not return until its box is closed, so each message
 * box test arms AnswerNextMessageBox first. That helper's timer fires inside the box's own event
 * loop, copies what the box shows into a SeenBox and clicks the chosen button. The progress test
 * has no direct access to the window, so it looks for a visible TProgressForm among the
 * application's top-level widgets.
 */
#include "ui/WidgetUserInteraction.h"

#include "ui/ProgressForm.h"
#include "ui/testsupport/AnswerMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <bit>
#include <thread>

namespace {

using testsupport::AnswerNextMessageBox;
using testsupport::SeenBox;

TEST(WidgetUserInteractionTest, MessageBoxesShowTheirKindAndAnswerTheButtonClicked) {
  struct Case {
    MessageKind kind;
    MessageButtons buttons;
    // Has to be one of the row's buttons, because the helper looks the button up in the box and
    // clicks it.
    QMessageBox::StandardButton click;
    QMessageBox::Icon icon;
    MessageButton answer;
  };
  const Case cases[] = {
      {MessageKind::Information, MessageButton::Ok, QMessageBox::Ok, QMessageBox::Information, MessageButton::Ok},
      {MessageKind::Warning, MessageButton::Ok | MessageButton::Cancel, QMessageBox::Cancel, QMessageBox::Warning,
       MessageButton::Cancel},
      {MessageKind::Error, MessageButton::Abort | MessageButton::Retry | MessageButton::Ignore, QMessageBox::Retry,
       QMessageBox::Critical, MessageButton::Retry},
      {MessageKind::Confirmation, MessageButton::Yes | MessageButton::No, QMessageBox::No, QMessageBox::Question,
       MessageButton::No},
  };
  WidgetUserInteraction ui;
  for (const Case& c : cases) {
    // A fresh one for each row, as the helper appends to the button list and does not clear it.
    SeenBox seen;
    AnswerNextMessageBox(c.click, &seen);
    EXPECT_EQ(ui.ShowMessageBox("Export chart layouts to\r\n/tmp/x.mob", "Arvale", c.kind, c.buttons), c.answer);
    EXPECT_EQ(seen.text, "Export chart layouts to\r\n/tmp/x.mob");
    EXPECT_EQ(seen.caption, "Arvale");
    EXPECT_EQ(seen.icon, c.icon);
    // Each button is one bit of the flags, so the number of set bits is the number of buttons:
    // Abort, Retry and Ignore give 3.
    EXPECT_EQ(seen.buttons.size(), std::popcount(uint(c.buttons.toInt())));
  }
}

// Texts written for Windows boxes break lines with a bare carriage return as well.
TEST(WidgetUserInteractionTest, ABareCarriageReturnBreaksTheLine) {
  WidgetUserInteraction ui;
  SeenBox seen;
  AnswerNextMessageBox(QMessageBox::Ok, &seen);
  ui.ShowMessageBox("First.\r\rSecond.\r\nThird.", QString(), MessageKind::Warning, MessageButton::Ok);
  EXPECT_EQ(seen.text, "First.\n\nSecond.\r\nThird.");
}

TEST(WidgetUserInteractionTest, AMessageBoxFromAnotherThreadShowsOnTheGuiThread) {
  WidgetUserInteraction ui;
  SeenBox seen;
  AnswerNextMessageBox(QMessageBox::Yes, &seen);
  // Starts as None, so a Yes at the end can come only from the worker's call.
  MessageButton answer = MessageButton::None;
  QEventLoop loop;
  std::thread worker([&] {
    answer = ui.ShowMessageBox("From a worker", "Arvale", MessageKind::Confirmation,
                               MessageButton::Yes | MessageButton::No);
    // Posted to the loop's own thread, so the quit is handled once exec is running.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The join has to come before the checks: it makes the worker's write to the answer visible
  // here, and a thread that is still joinable ends the program when it is destroyed.
  worker.join();
  EXPECT_EQ(answer, MessageButton::Yes);
  EXPECT_EQ(seen.text, "From a worker");
}

TEST(WidgetUserInteractionTest, ProgressWindowsAreShownAndClosed) {
  WidgetUserInteraction ui;
  {
    auto progress = ui.CreateProgressWindow("Checking payments");
    TProgressForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TProgressForm*>(w); f && f->isVisible()) form = f;
    // An assertion that stops the test, since the lines after it use the pointer.
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Checking payments");
    progress->SetMax(10);
    progress->StepIt();
    EXPECT_EQ(form->GetPosition(), 1);
    EXPECT_EQ(progress->GetMax(), 10);
  }
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* f = qobject_cast<TProgressForm*>(w)) {
      // Passes both when the form is gone and when it still exists but is hidden.
      EXPECT_FALSE(f->isVisible());
    }
  }

  auto untitled = ui.CreateProgressWindow(QString());
  EXPECT_EQ(untitled->GetMax(), 100);
}

TEST(WidgetUserInteractionTest, BusyCursorNests) {
  WidgetUserInteraction ui;
  ui.BeginBusy();
  ui.BeginBusy();
  // Stops the test on null, because the next line reads the cursor's shape.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  ui.EndBusy();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ui.EndBusy();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(DesktopShellOpenTest, AddressesStayAndPathsBecomeFileUrls) {
  struct Case {
    const char* given;
    QString expected;
  };
  // The drive letter row works out its expectation with QDir, since "C:/" is an absolute path on
  // Windows but a relative one elsewhere.
  const Case cases[] = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"mailto:surgery@example.org", "mailto:surgery@example.org"},
      {"/tmp/Letter 1.doc", "file:///tmp/Letter%201.doc"},
      {"C:/Templates/a.doc", QUrl::fromLocalFile(QDir::current().absoluteFilePath("C:/Templates/a.doc")).toString()},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopShellOpen::UrlFor(c.given).toString(QUrl::FullyEncoded), c.expected) << c.given;
  EXPECT_FALSE(DesktopShellOpen().Open(QString()));
}

}  // namespace
