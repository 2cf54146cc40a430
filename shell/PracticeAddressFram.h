#pragma once
// The practice-address page of the set-up wizard and its stage: Next needs an
// address with a letter in it; leaving the stage stores the lines into the practice
// preferences.

#include "model/decl/TarvisIntf.h"
#include "shell/ArvaleWizStage.h"

#include <memory>

class QPlainTextEdit;

class TPracticeAddressFrame : public TArvaleStageFrame {
  Q_OBJECT
public:
  explicit TPracticeAddressFrame(QWidget* parent = nullptr);
  QPlainTextEdit* AddressMemo() const { return m_addressMemo; }

  // The memo's lines (a line break at the very end adds no empty line), and back.
  QStringList Lines() const;
  void SetLines(const QStringList& lines);

private:
  QPlainTextEdit* m_addressMemo;
};

// True when the text holds a letter A to Z or a to z.
bool HasAsciiLetter(const QString& text);

class TPracticeAddressStage : public TSimpleWizardStage {
public:
  TPracticeAddressStage(QLabel* captionControl, std::shared_ptr<IPracticePreferences> preferences);

  // Back 1; Next 1 once the address holds a letter, else 0.
  TWizardNavigation GetNavigation() override;
  // As a simple stage; a blank address takes the focus.
  void Enter(TWizardDirection direction) override;
  // Hides the page and stores its lines as the practice address.
  void Leave() override;

  TPracticeAddressFrame* Page() const;

protected:
  TArvaleStageFrame* FrameClass(QWidget* parent) override;
  void ShowCaption() override;

private:
  std::shared_ptr<IPracticePreferences> m_preferences;
};
