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

  // Brings the window up to date on the screen at once. The operations it shows run
  // on the GUI thread and do not return to the event loop until they end: without
  // this the window would stay unpainted (blank) all along. Waits briefly for the
  // window system to show a newly shown window; handles no user input.
  void PaintNow();

  QProgressBar* ProgressBar() const { return m_bar; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  QProgressBar* m_bar;
  int m_paintedPixel = -1;  // the bar's filled width when last painted
};
