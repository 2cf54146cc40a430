#pragma once
// The welcome page of the set-up wizard and its stage.

#include "shell/ArvaleWizStage.h"

class TStaffWizIntroFrame : public TArvaleStageFrame {
  Q_OBJECT
public:
  explicit TStaffWizIntroFrame(QWidget* parent = nullptr);
};

class TIntroStage : public TSimpleWizardStage {
public:
  using TSimpleWizardStage::TSimpleWizardStage;

protected:
  TArvaleStageFrame* FrameClass(QWidget* parent) override;
  void ShowCaption() override;
};
