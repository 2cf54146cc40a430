/*
 * Shows a modal wait with a progress bar and closes itself when the time is up. Prepare must be
 * called before each wait, as it sets the start time and runs the timer; Tick then compares the
 * clock with the time-out. Cancel and time-out both end as Rejected, and only TimedOut tells them
 * apart.
 */
#include "claims/eDentalPatientSearchProgressFrm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

const QString TeDentalPatientSearchProgressForm::Caption = QStringLiteral("eDental Patient Search");

TeDentalPatientSearchProgressForm::TeDentalPatientSearchProgressForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle(Caption);
  // A dialog border without border icons: no close box, no help button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  m_waitLabel = new QLabel(QStringLiteral("eDental patient search in progress - please wait..."), this);
  m_secondaryLabel = new QLabel(QStringLiteral("Trying a secondary search in the national database"), this);
  m_secondaryLabel->setVisible(false);
  m_progress = new QProgressBar(this);
  m_progress->setTextVisible(false);
  m_progress->setMinimumWidth(360);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  m_timer = new QTimer(this);
  m_timer->setInterval(TimerInterval);
  connect(m_timer, &QTimer::timeout, this, &TeDentalPatientSearchProgressForm::Tick);
  // The timer runs only while the window waits.
  connect(this, &QDialog::finished, m_timer, &QTimer::stop);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_waitLabel);
  layout->addWidget(m_secondaryLabel);
  layout->addWidget(m_progress);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancelButton);
  buttons->addStretch();
  layout->addLayout(buttons);
  // The window follows its layout's size, so it grows or shrinks as the secondary label is shown
  // or hidden.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TeDentalPatientSearchProgressForm::Prepare(int timeoutSeconds, bool secondarySearch) {
  m_timeout = timeoutSeconds;
  m_timedOut = false;
  m_progress->setRange(0, timeoutSeconds);
  m_progress->setValue(0);
  m_secondaryLabel->setVisible(secondarySearch);
  m_start = Now();
  m_timer->start();
}

int TeDentalPatientSearchProgressForm::ElapsedSeconds() const {
  // Through whole milliseconds, so that a clock stepped by whole seconds counts them
  // exactly despite the date-time's fractions of a day.
  const double milliseconds = std::round((Now() - m_start) * MSecsPerDay);
  // A clock set back during the wait gives 0, not a negative time; the upper limit keeps the
  // conversion to int in range.
  return int(std::clamp(std::floor(milliseconds / 1000), 0.0, 1e9));
}

void TeDentalPatientSearchProgressForm::Tick() {
  const int elapsed = ElapsedSeconds();
  m_progress->setValue(std::min(elapsed, m_timeout));
  // With a time-out of 30, the window stays open at 29.9 seconds, which counts as 29, and closes
  // on the first tick at 30 or later.
  if (elapsed < m_timeout) return;
  m_timer->stop();
  // Set before done, which emits finished, so that whoever reacts to the closing already sees the
  // flag.
  m_timedOut = true;
  done(QDialog::Rejected);
}
