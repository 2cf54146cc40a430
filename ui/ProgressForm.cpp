#include "ui/ProgressForm.h"

#include "ui/SharedWidgetRoutines.h"

#include <QProgressBar>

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
}

int TProgressForm::GetPosition() const { return m_bar->value(); }

void TProgressForm::StepIt() {
  if (GetPosition() < GetMax()) SetPosition(GetPosition() + 1);
}

void TProgressForm::showEvent(QShowEvent* event) {
  CenterOnScreen(this);
  QDialog::showEvent(event);
}
