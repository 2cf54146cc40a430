// The base windows: the registry of notification windows, the settings dialog's
// frame, and the Windows colour values.

#include "ui/BasePrefsFrm.h"
#include "ui/Notifications.h"
#include "ui/WindowsColors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdint>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A window that records what it is told; optionally closes another when told.
class RecordingForm : public TNotificationForm {
public:
  std::vector<uint8_t> kinds;
  std::unique_ptr<RecordingForm>* destroyOnNotify = nullptr;
  void Notify(uint8_t kind) override {
    kinds.push_back(kind);
    if (destroyOnNotify) destroyOnNotify->reset();
  }
};

TEST(NotificationForms, AreListedInCreationOrderAndLeaveWhenDestroyed) {
  const auto before = NotificationRegistry::Targets();
  auto first = std::make_unique<RecordingForm>();
  auto second = std::make_unique<RecordingForm>();
  auto third = std::make_unique<RecordingForm>();
  std::vector<INotificationTarget*> expected = before;
  expected.insert(expected.end(), {first.get(), second.get(), third.get()});
  EXPECT_EQ(NotificationRegistry::Targets(), expected);

  // The first window closes the second while the change goes round: the second is
  // not called after it has gone, the third still is.
  first->destroyOnNotify = &second;
  NotificationRegistry::NotifyAll(ckPracticePreferences);
  EXPECT_EQ(first->kinds, std::vector<uint8_t>{ckPracticePreferences});
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(third->kinds, std::vector<uint8_t>{ckPracticePreferences});

  // Kept as a number: only the address is compared once the window has gone.
  const auto kept = reinterpret_cast<std::uintptr_t>(static_cast<INotificationTarget*>(third.get()));
  first.reset();
  third.reset();
  for (INotificationTarget* t : NotificationRegistry::Targets()) EXPECT_NE(reinterpret_cast<std::uintptr_t>(t), kept);
  EXPECT_EQ(NotificationRegistry::Targets(), before);
}

TEST(BasePrefsForm, HasTheDesignLayoutAndKeepsItsAnchors) {
  TBasePrefsForm form;
  EXPECT_EQ(form.windowTitle(), "Preferences");
  EXPECT_EQ(form.size(), QSize(372, 264));
  EXPECT_EQ(form.PageControl1()->geometry(), QRect(5, 5, 361, 224));
  EXPECT_EQ(form.PageControl1()->count(), 1);
  EXPECT_EQ(form.PageControl1()->tabText(0), "Preferences");
  EXPECT_EQ(form.OKButton()->geometry(), QRect(209, 236, 75, 23));
  EXPECT_EQ(form.CancelButton()->geometry(), QRect(291, 236, 75, 23));
  EXPECT_TRUE(form.OKButton()->isDefault());
  EXPECT_FALSE(form.OKButton()->isEnabled());

  form.resize(472, 300);
  QResizeEvent resize(QSize(472, 300), QSize(372, 264));
  QApplication::sendEvent(&form, &resize);
  EXPECT_EQ(form.PageControl1()->geometry(), QRect(5, 5, 461, 260));
  EXPECT_EQ(form.OKButton()->geometry(), QRect(309, 272, 75, 23));
  EXPECT_EQ(form.CancelButton()->geometry(), QRect(391, 272, 75, 23));
}

// OK never closes the frame by itself; every other way out gives Cancel.
TEST(BasePrefsForm, OkDoesNotCloseAndEveryOtherWayOutGivesCancel) {
  enum Way { OkClick, CancelClick, Escape, CloseBox };
  for (Way way : {OkClick, CancelClick, Escape, CloseBox}) {
    SCOPED_TRACE(int(way));
    TBasePrefsForm form;
    form.show();
    form.OKButton()->setEnabled(true);
    form.setResult(-1);
    switch (way) {
      case OkClick: form.OKButton()->click(); break;
      case CancelClick: form.CancelButton()->click(); break;
      case Escape: QTest::keyClick(&form, Qt::Key_Escape); break;
      case CloseBox: form.close(); break;
    }
    if (way == OkClick) {
      EXPECT_TRUE(form.isVisible());
      EXPECT_EQ(form.result(), -1);
    } else {
      EXPECT_FALSE(form.isVisible());
      EXPECT_EQ(form.result(), QDialog::Rejected);
    }
  }
}

TEST(WindowsColors, ShowTheRgbBytesWhateverTheFlagsAndSystemColoursFromThePalette) {
  struct Case {
    uint32_t value;
    QColor shown;
  };
  const QPalette palette = QApplication::palette();
  const Case cases[] = {
      {0x000000FF, QColor(255, 0, 0)},
      {0x00FF8000, QColor(0, 0x80, 255)},
      {0x0280FFFF, QColor(255, 255, 0x80)},  // palette-relative
      {0x00FFFFFF, QColor(255, 255, 255)},
      {0x8000000F, palette.color(QPalette::Button)},     // button face
      {0x80000005, palette.color(QPalette::Base)},       // window
      {0x8000000D, palette.color(QPalette::Highlight)},  // highlight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ColorToQColor(c.value), c.shown);
  }
  EXPECT_EQ(QColorToColor(QColor(0x12, 0x34, 0x56)), 0x00563412u);
}

}  // namespace
