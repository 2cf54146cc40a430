#pragma once
// Stages of the program's wizards: TArvaleWizardStage writes a stage's caption into
// the window's caption panel; TSimpleWizardStage is a stage of exactly one page,
// made the first time the stage is entered and afterwards only shown and hidden, so
// that what was typed on it survives going back and forth.

#include "shell/ArvaleStageFram.h"
#include "shell/WizardIntf.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QString>

// The colour and size of every stage caption of the program.
inline const QColor StageCaptionColour{0, 0, 128};
inline constexpr int StageCaptionSize = 18;

class TArvaleWizardStage {
public:
  explicit TArvaleWizardStage(QLabel* captionControl);
  virtual ~TArvaleWizardStage() = default;

  // Sets the caption control's font to Size points (less when the text would not
  // fit the control), Colour and bold, and its text.
  void ShowCaptionText(const QString& text, int size, const QColor& colour);

protected:
  QLabel* CaptionControl() const { return m_caption; }

private:
  QPointer<QLabel> m_caption;
};

class TSimpleWizardStage : public TArvaleWizardStage, public IWizardStage {
public:
  using TArvaleWizardStage::TArvaleWizardStage;

  // Back 1, Next 1.
  TWizardNavigation GetNavigation() override;
  void Place(QWidget* parent, const TWizardRect& rect) override;
  // False: the stage has one page.
  bool Move(TWizardDirection direction) override;
  // Makes the page when it does not exist yet, shows it, calls its StageShown and
  // writes the caption.
  void Enter(TWizardDirection direction) override;
  // Hides the page when it exists.
  void Leave() override;

  TArvaleStageFrame* Frame() const { return m_frame; }

protected:
  // A new page of the stage's frame class, owned by the parent.
  virtual TArvaleStageFrame* FrameClass(QWidget* parent) = 0;
  // Writes the stage's caption.
  virtual void ShowCaption() = 0;
  // Makes the page: parent and bounds from the rectangle, visible.
  virtual TArvaleStageFrame* CreateFrame(QWidget* parent, const TWizardRect& rect);

  QWidget* Parent() const { return m_parent; }
  const TWizardRect& Rect() const { return m_rect; }

private:
  QPointer<QWidget> m_parent;
  TWizardRect m_rect;
  QPointer<TArvaleStageFrame> m_frame;
};
