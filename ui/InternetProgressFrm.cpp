#include "ui/InternetProgressFrm.h"

#include <QProgressBar>

#include <algorithm>

TInternetProgressForm::TInternetProgressForm(QWidget* parent) : TInternetForm(parent, 20), m_bar(new QProgressBar(this)) {
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setGeometry(BandRect());
}

void TInternetProgressForm::SetProgressMax(int maximum) {
  // Lower the position first: the bar resets itself when its value leaves the range.
  if (m_bar->value() > maximum) m_bar->setValue(std::max(maximum, m_bar->minimum()));
  m_bar->setMaximum(std::max(maximum, m_bar->minimum()));
}

void TInternetProgressForm::SetProgress(int position) {
  m_bar->setValue(std::clamp(position, m_bar->minimum(), m_bar->maximum()));
}
