#pragma once
// A recording fake of the user interaction whose message boxes behave as the real
// ones do to the widgets under them: each box is a window that is shown and takes the
// focus while its event loop runs (the deletions that loop would carry out included),
// then closes. An editor that the focus change closes is destroyed before the box
// returns, as it is in the program.

#include "platform/testsupport/FakeUserInteraction.h"

#include <QApplication>
#include <QDialog>

namespace testsupport {

class ModalBoxUserInteraction : public FakeUserInteraction {
public:
  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                               MessageButtons buttons) override {
    {
      QDialog box(QApplication::activeWindow());
      box.setObjectName(QStringLiteral("TestMessageBox"));
      box.show();
      box.activateWindow();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return FakeUserInteraction::ShowMessageBox(text, caption, kind, buttons);
  }
};

// Registers a fresh ModalBoxUserInteraction for the lifetime of this object.
class ScopedModalBoxUserInteraction {
public:
  ScopedModalBoxUserInteraction()
      : fake(std::make_shared<ModalBoxUserInteraction>()), m_previous(UserInteraction::set(fake)) {}
  ~ScopedModalBoxUserInteraction() { UserInteraction::set(m_previous); }
  ModalBoxUserInteraction* operator->() const { return fake.get(); }
  std::shared_ptr<ModalBoxUserInteraction> fake;

private:
  std::shared_ptr<IUserInteraction> m_previous;
};

}  // namespace testsupport
