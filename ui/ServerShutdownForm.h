#pragma once
// The notice the client program shows when the network data server goes away: a small
// borderless window in the middle of the screen that closes itself after five seconds,
// after which the program ends.

#include "platform/UserInteraction.h"

#include <QDialog>

class QLabel;
class QTimer;

class TServerShutdownForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int CloseDelay = 5000;

  explicit TServerShutdownForm(QWidget* parent = nullptr);

  QLabel* DisconnectedLabel() const { return m_disconnected; }
  QLabel* ClosingLabel() const { return m_closing; }
  // Off until the window shows; then it closes the window with OK.
  QTimer* CloseTimer() const { return m_timer; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  QLabel* m_disconnected;
  QLabel* m_closing;
  QTimer* m_timer;
};

// Hides every window, shows the notice modally until it closes itself, frees it.
class TServerShutdownNotice : public IServerShutdownNotice {
public:
  void Show() override;
};

// Registers TServerShutdownNotice as the process's notice.
void InstallServerShutdownNotice();
