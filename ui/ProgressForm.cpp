/*
 * Shows progress for work that keeps the GUI thread busy. SetPosition works out how many pixels of
 * the bar are filled and calls PaintNow only when that number differs from the one last painted;
 * PaintNow runs the pending events and repaints at once.
 */
#include "ui/ProgressForm.h"

#include "ui/SharedWidgetRoutines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>
#include <QWindow>

namespace {
// How long a newly shown window is waited for.
constexpr int kExposeWaitMilliseconds = 250;
}  // namespace

TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_bar(new QProgressBar(this)) {
  setWindowTitle(QStringLiteral("Reindexing Object Repository"));
  setFixedSize(351, 30);
  m_bar->setGeometry(8, 8, 337, 16);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
}

void TProgressForm::SetMin(int value) { m_bar->setMinimum(value); }
void TProgressForm::SetMax(int value) { m_bar->setMaximum(value); }
int TProgressForm::GetMax() const { return m_bar->maximum(); }

void TProgressForm::SetPosition(int value) {
  m_bar->setValue(qBound(m_bar->minimum(), value, m_bar->maximum()));
  // Painted again only when the bar grows by a pixel: cheap for a caller that
  // reports every block.
  const qint64 span = qint64(m_bar->maximum()) - m_bar->minimum();
  // With a range of 0 to 1000 and a bar 337 wide, position 2 gives pixel 0 and position 3 gives
  // pixel 1. The product is taken in 64 bits because a large range times the width overflows an
  // int; an empty range gives 0 instead of dividing by zero.
  const int pixel = span > 0 ? int((qint64(m_bar->value()) - m_bar->minimum()) * m_bar->width() / span) : 0;
  if (pixel != m_paintedPixel && isVisible()) PaintNow();
}

void TProgressForm::PaintNow() {
  if (!isVisible()) return;
  const QProgressBar* bar = m_bar;
  const qint64 span = qint64(bar->maximum()) - bar->minimum();
  // Noted before events run, so that a SetPosition reached from one of them does not paint the
  // same pixel again.
  m_paintedPixel = span > 0 ? int((qint64(bar->value()) - bar->minimum()) * bar->width() / span) : 0;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QWindow* window = windowHandle();
    if (!window || window->isExposed() || waited.elapsed() >= kExposeWaitMilliseconds) break;
    QThread::msleep(5);
  }
  repaint();
}

int TProgressForm::GetPosition() const { return m_bar->value(); }

void TProgressForm::StepIt() {
  if (GetPosition() < GetMax()) SetPosition(GetPosition() + 1);
}

void TProgressForm::showEvent(QShowEvent* event) {
  CenterOnScreen(this);
  QDialog::showEvent(event);
}
