#pragma once
// The base of every wizard page.

#include <QFrame>

class TArvaleStageFrame : public QFrame {
  Q_OBJECT
public:
  explicit TArvaleStageFrame(QWidget* parent = nullptr);

  // Called each time the page is shown; descendants call this one first and then,
  // for example, move the keyboard focus.
  virtual void StageShown();
};
