// The wizard driver over fake stages, a one-page stage, and the host that keeps a
// window's buttons in step with the driver.

#include "shell/ArvaleWizStage.h"
#include "shell/WizardUnit.h"
#include "shell/tests/ShellTestSupport.h"

#include <QAction>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A stage that answers a fixed navigation and writes every call into a shared log.
class FakeStage : public IWizardStage {
public:
  FakeStage(QString name, TWizardNavigation nav, QStringList& log) : nav(nav), m_name(std::move(name)), m_log(log) {}
  TWizardNavigation nav;
  TWizardNavigation GetNavigation() override { return nav; }
  void Place(QWidget*, const TWizardRect& rect) override {
    m_log << QStringLiteral("%1.Place(%2,%3,%4,%5)").arg(m_name).arg(rect.Left).arg(rect.Top).arg(rect.Right).arg(rect.Bottom);
  }
  bool Move(TWizardDirection d) override {
    m_log << m_name + ".Move" + QString::number(int(d));
    return true;
  }
  void Enter(TWizardDirection d) override { m_log << m_name + ".Enter" + QString::number(int(d)); }
  void Leave() override { m_log << m_name + ".Leave"; }

private:
  QString m_name;
  QStringList& m_log;
};

constexpr TWizardNavigation kPlain{wnLeaves, wnLeaves};

struct WizardCase {
  const char* what;
  std::vector<TWizardNavigation> stages;  // named A, B, C ...
  // 'E' enter going next, 'e' enter going back, '>' Next, '<' Back, 'L' leave,
  // 'D' add stage A again (its index must stay 0).
  const char* script;
  int32_t index;
  TWizardNavigation navigation;
  QStringList calls;  // after the stages were placed
};

TEST(Wizard, DriverFollowsItsStagesAnswers) {
  const WizardCase cases[] = {
      {"empty wizard", {}, "E><L", 0, {wnLeaves, wnLeaves}, {}},
      {"first stage: Back does not move", {kPlain, kPlain, kPlain}, "E<", 0, {wnLeaves, wnStays}, {"A.Enter1"}},
      {"through to the last stage, Next then stays", {kPlain, kPlain, kPlain}, "E>>>", 2, {wnStays, wnLeaves},
       {"A.Enter1", "A.Leave", "B.Enter1", "B.Leave", "C.Enter1"}},
      {"back again, the stage entered going back", {kPlain, kPlain}, "E><", 0, {wnLeaves, wnStays},
       {"A.Enter1", "A.Leave", "B.Enter1", "B.Leave", "A.Enter0"}},
      {"entering going back enters the last stage", {kPlain, kPlain}, "eL", 1, {wnStays, wnLeaves},
       {"B.Enter0", "B.Leave"}},
      {"a stage answering 2 gets the move itself",
       {{wnStays, wnStays}, kPlain}, "E><", 0, {wnStays, wnStays}, {"A.Enter1", "A.Move1", "A.Move0"}},
      {"a stage answering 0 keeps the wizard where it is",
       {{wnNotAllowed, wnNotAllowed}, kPlain}, "E><", 0, {wnNotAllowed, wnNotAllowed}, {"A.Enter1"}},
      {"adding a listed stage again", {kPlain, kPlain}, "D", 0, {wnLeaves, wnStays}, {}},
  };
  for (const WizardCase& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList log;
    TWizard wizard;
    wizard.Place(nullptr, {1, 2, 30, 40});
    std::vector<std::shared_ptr<FakeStage>> stages;
    for (size_t i = 0; i < c.stages.size(); ++i) {
      stages.push_back(std::make_shared<FakeStage>(QString(QChar(u'A' + int(i))), c.stages[i], log));
      EXPECT_EQ(wizard.AddStage(stages.back()), int32_t(i));
    }
    QStringList placed;
    for (size_t i = 0; i < c.stages.size(); ++i) placed << QString(QChar(u'A' + int(i))) + ".Place(1,2,30,40)";
    EXPECT_EQ(log, placed);
    log.clear();
    for (const char* s = c.script; *s; ++s) {
      switch (*s) {
        case 'E': wizard.Enter(TWizardDirection::wdNext); break;
        case 'e': wizard.Enter(TWizardDirection::wdBack); break;
        case '>': wizard.Move(TWizardDirection::wdNext); break;
        case '<': wizard.Move(TWizardDirection::wdBack); break;
        case 'L': wizard.Leave(); break;
        case 'D': EXPECT_EQ(wizard.AddStage(stages[0]), 0); break;
      }
    }
    EXPECT_EQ(wizard.CurrentIndex(), c.index);
    EXPECT_EQ(wizard.GetNavigation(), c.navigation);
    EXPECT_EQ(wizard.StageCount(), int32_t(c.stages.size()));
    EXPECT_EQ(log, c.calls);
  }
}

TEST(Wizard, MovesAnswerWhetherTheStageChanged) {
  QStringList log;
  TWizard wizard;
  auto inner = std::make_shared<FakeStage>("A", TWizardNavigation{wnStays, wnStays}, log);
  wizard.AddStage(inner);
  wizard.AddStage(std::make_shared<FakeStage>("B", kPlain, log));
  EXPECT_FALSE(wizard.Move(TWizardDirection::wdNext));  // the stage moved inside itself
  inner->nav = kPlain;
  EXPECT_TRUE(wizard.Move(TWizardDirection::wdNext));
  EXPECT_FALSE(wizard.Move(TWizardDirection::wdNext));  // no stage after the last
  std::shared_ptr<IWizardStage> stage;
  wizard.GetStage(0, stage);
  EXPECT_EQ(stage, inner);
  EXPECT_THROW(wizard.GetStage(2, stage), EListError);
  EXPECT_EQ(TWizardNavigation::FromValue(0x0201), (TWizardNavigation{wnLeaves, wnStays}));
  EXPECT_EQ((TWizardNavigation{wnLeaves, wnStays}).Value(), 0x0201);
}

// A page that counts how often it was made and shown.
struct PageCounts {
  int made = 0, shown = 0;
};

class CountingPage : public TArvaleStageFrame {
public:
  CountingPage(QWidget* parent, PageCounts& counts) : TArvaleStageFrame(parent), m_counts(counts) { ++counts.made; }
  void StageShown() override {
    TArvaleStageFrame::StageShown();
    ++m_counts.shown;
  }

private:
  PageCounts& m_counts;
};

class CountingStage : public TSimpleWizardStage {
public:
  CountingStage(QLabel* caption, PageCounts& counts) : TSimpleWizardStage(caption), m_counts(counts) {}

protected:
  TArvaleStageFrame* FrameClass(QWidget* parent) override { return new CountingPage(parent, m_counts); }
  void ShowCaption() override { ShowCaptionText("Counting", StageCaptionSize, StageCaptionColour); }

private:
  PageCounts& m_counts;
};

TEST(SimpleWizardStage, MakesItsPageOnceAndShowsItAgainOnEachEntry) {
  QWidget panel;
  QLabel caption;
  PageCounts counts;
  CountingStage stage(&caption, counts);
  stage.Place(&panel, {10, 20, 110, 70});
  EXPECT_EQ(stage.Frame(), nullptr);
  stage.Leave();  // nothing to hide yet
  stage.Enter(TWizardDirection::wdNext);
  ASSERT_NE(stage.Frame(), nullptr);
  TArvaleStageFrame* page = stage.Frame();
  EXPECT_EQ(page->parentWidget(), &panel);
  EXPECT_EQ(page->geometry(), QRect(10, 20, 100, 50));
  EXPECT_TRUE(page->isVisibleTo(&panel));
  EXPECT_EQ(caption.text(), "Counting");
  EXPECT_TRUE(caption.font().bold());
  EXPECT_EQ(caption.font().pointSize(), 18);
  EXPECT_EQ(caption.palette().color(QPalette::WindowText), QColor(0, 0, 128));
  stage.Leave();
  EXPECT_FALSE(page->isVisibleTo(&panel));
  stage.Enter(TWizardDirection::wdBack);
  EXPECT_EQ(stage.Frame(), page);
  EXPECT_TRUE(page->isVisibleTo(&panel));
  EXPECT_EQ(counts.made, 1);
  EXPECT_EQ(counts.shown, 2);

  // A caption too wide for its control is drawn smaller, not clipped.
  caption.resize(400, 53);
  stage.ShowCaptionText("Set up Other staff member 12 of 99", StageCaptionSize, StageCaptionColour);
  EXPECT_LT(caption.font().pointSize(), 18);
  EXPECT_LE(QFontMetrics(caption.font()).horizontalAdvance(caption.text()), 400);
  EXPECT_EQ(stage.GetNavigation(), kPlain);
  EXPECT_FALSE(stage.Move(TWizardDirection::wdNext));
}

// Lets the event loop run until it has waited for a moment, as it does between the
// user's keys.
void idle() {
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(WizardHost, ButtonsFollowTheAnswerWhenTheEventLoopIdles) {
  QStringList log;
  auto wizard = std::make_shared<TWizard>();
  auto first = std::make_shared<FakeStage>("A", kPlain, log);
  auto last = std::make_shared<FakeStage>("B", TWizardNavigation{wnLeaves, wnNotAllowed}, log);
  wizard->AddStage(first);
  wizard->AddStage(last);
  QAction back("<< Back"), next("Next >>"), finish("Finish");
  QPushButton backButton, nextButton;
  int finished = 0;
  QObject::connect(&finish, &QAction::triggered, [&] { ++finished; });
  TWizardHost host(wizard, &back, &next, &finish, &backButton, &nextButton);
  wizard->Enter(TWizardDirection::wdNext);

  idle();
  EXPECT_FALSE(backButton.isEnabled());  // Back 1 on the first stage
  EXPECT_TRUE(nextButton.isEnabled());
  EXPECT_EQ(nextButton.text(), "Next >>");
  EXPECT_EQ(backButton.text(), "<< Back");

  nextButton.click();
  EXPECT_EQ(wizard->CurrentIndex(), 1);
  idle();
  EXPECT_TRUE(backButton.isEnabled());
  EXPECT_EQ(nextButton.text(), "Next >>");
  EXPECT_FALSE(nextButton.isEnabled());  // the last stage answers Next 0

  // The stage's answer changes (the user typed): the buttons follow at the next wait.
  last->nav = kPlain;
  idle();
  EXPECT_TRUE(host.ShowsFinish());
  EXPECT_EQ(nextButton.text(), "Finish");
  EXPECT_TRUE(nextButton.isEnabled());
  nextButton.click();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(wizard->CurrentIndex(), 1);

  // Finish is never disabled; the Next action still is while the stage says 0.
  last->nav = {wnLeaves, wnNotAllowed};
  idle();
  EXPECT_FALSE(host.ShowsFinish());
  EXPECT_EQ(nextButton.text(), "Next >>");
  EXPECT_FALSE(nextButton.isEnabled());
  EXPECT_TRUE(finish.isEnabled());

  backButton.click();
  EXPECT_EQ(wizard->CurrentIndex(), 0);
}

}  // namespace
