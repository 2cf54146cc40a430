#pragma once
// The shared progress window: a small fixed dialog with one progress bar, shown while
// long operations run (rebuilding the indexes, start-up passes, downloads).

#include <QDialog>

class QProgressBar;

class TProgressForm : public QDialog {
  Q_OBJECT
public:
  explicit TProgressForm(QWidget* parent = nullptr);

  void SetMin(int value);
  void SetMax(int value);
  int GetMax() const;
  // Positions outside the range are held at its ends, as the bar shows them.
  void SetPosition(int value);
  int GetPosition() const;
  void StepIt();  // position plus one

  QProgressBar* ProgressBar() const { return m_bar; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  QProgressBar* m_bar;
};
