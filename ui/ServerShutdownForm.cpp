/*
 * Tells the user that the connection is gone and then closes without an answer. Show() hides the
 * other windows and blocks in exec(); showing the form centres it and starts the timer, and the
 * timer's timeout accepts the dialog, which ends exec().
 */
#include "ui/ServerShutdownForm.h"

#include "ui/Fonts.h"
#include "ui/SharedWidgetRoutines.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTimer>

namespace {

QLabel* noticeLabel(const QString& text, int height, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(FontWithCellHeight(QStringLiteral("Arial"), height, true));
  // Changes a copy of the label's palette, so only the text colour differs from what the label
  // had.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(128, 0, 0));  // maroon
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

TServerShutdownForm::TServerShutdownForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_timer(new QTimer(this)) {
  setFixedSize(292, 72);
  auto* panel = new QFrame(this);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setGeometry(0, 0, 292, 72);
  m_disconnected = noticeLabel(QStringLiteral("Arvale Server has disconnected"), 16, panel);
  m_disconnected->setGeometry(2, 12, 288, 22);
  m_closing = noticeLabel(QStringLiteral("Arvale will now close"), 13, panel);
  m_closing->setGeometry(2, 40, 288, 18);
  m_timer->setInterval(CloseDelay);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &QDialog::accept);
}

void TServerShutdownForm::showEvent(QShowEvent* event) {
  CenterOnScreen(this);
  QDialog::showEvent(event);
  // Started here and not in the constructor, so the delay counts from when the notice appears.
  m_timer->start();
}

void TServerShutdownNotice::Show() {
  // Runs before the form is constructed, otherwise the notice would be among the windows hidden.
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  TServerShutdownForm form;
  form.exec();
}

void InstallServerShutdownNotice() { ServerShutdownNotice::set(std::make_shared<TServerShutdownNotice>()); }
