#pragma once
// Answers the application's next real message box (a QMessageBox run by its own exec)
// by clicking one of its buttons, and notes what the box showed. A timer of the
// application looks for the box from whichever event loop runs, the box's own
// included; it stops once it has answered one.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace testsupport {

struct SeenBox {
  QString text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> buttons;
  bool answered = false;
};

inline void AnswerNextMessageBox(QMessageBox::StandardButton click, SeenBox* seen) {
  auto* timer = new QTimer(QCoreApplication::instance());  // freed with the application at the latest
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    seen->text = box->text();
    seen->caption = box->windowTitle();
    seen->icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen->buttons << box->standardButton(b);
    seen->answered = true;
    box->button(click)->click();
  });
  timer->start();
}

}  // namespace testsupport
