#pragma once
// The page on which the set-up wizard asks how many members of a staff type to add;
// the three staff stages share one.

#include "shell/ArvaleStageFram.h"
#include "ui/Events.h"

class QLabel;
class QSpinBox;

class TStaffCountFrame : public TArvaleStageFrame {
  Q_OBJECT
public:
  static constexpr int MaxCount = 99;

  explicit TStaffCountFrame(QWidget* parent = nullptr);

  // Fired on every change of the number box.
  TNotifyEvent OnCountChange;

  // Focuses the number box.
  void StageShown() override;

  int Count() const;
  void SetCount(int count);
  // Sets the prompt, with the number box 6 pixels to the right of it.
  void SetPrompt(const QString& text);
  // "You must choose how many %ss to add.\r\rDon't worry ..." with the type name; the
  // two carriage returns show as a blank line.
  void SetExplanation(const QString& typeName);
  // The explanation as set, carriage returns included.
  const QString& Explanation() const { return m_explanation; }
  // The lowest value of the number box.
  void SetMinimum(int minimum);

  QLabel* PromptLabel() const { return m_prompt; }
  QSpinBox* NumberSpin() const { return m_number; }
  QLabel* ExplainLabel() const { return m_explain; }

private:
  QLabel* m_prompt;
  QSpinBox* m_number;
  QLabel* m_explain;
  QString m_explanation;
};
