#pragma once
// The internet window with a progress bar (0 to 100 until the work sets its maximum).

#include "ui/InternetFrm.h"

class QProgressBar;

class TInternetProgressForm : public TInternetForm {
  Q_OBJECT
public:
  // A maximum below the position pulls the position down to it.
  void SetProgressMax(int maximum) override;
  // Positions are held within the range.
  void SetProgress(int position) override;

  QProgressBar* ProgressBar() const { return m_bar; }

protected:
  explicit TInternetProgressForm(QWidget* parent = nullptr);

private:
  QProgressBar* m_bar;
};
