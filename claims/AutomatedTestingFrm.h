#pragma once
// The automated-testing window: TAutomatedTesting does the work (the controller and
// the pipe server, the window channel served on the main thread, the readiness file,
// the memo lines); TAutomatedTestingForm only shows it.

#include "claims/AutomationIntf.h"
#include "platform/Socket.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;

class TAutomatedTesting {
public:
  TAutomatedTesting(std::shared_ptr<IAutomationController> controller, std::shared_ptr<IAutomationServer> server);
  ~TAutomatedTesting();
  TAutomatedTesting(const TAutomatedTesting&) = delete;
  TAutomatedTesting& operator=(const TAutomatedTesting&) = delete;

  // Each memo line as it comes ("COMMAND: ", "RESPONSE: ", "Received: ", dropped items).
  void SetOnMemo(std::function<void(const QString&)> onMemo) { m_onMemo = std::move(onMemo); }

  // Starts the pipe server and the window channel, then writes the readiness file
  // (this process's ID) once both listen.
  void Start();
  // Removes the readiness file and stops both channels.
  void Stop();

  // The pipe's handler: the response text.
  QString PipeCommand(const QString& text);
  // The window channel's handler: the text is the block up to its first zero byte;
  // the reply is the response and a zero byte, or nothing for no response.
  QByteArray WindowMessage(const QByteArray& block);

private:
  void serveWindowClient();
  void memo(const QString& line);

  std::shared_ptr<IAutomationController> m_controller;
  std::shared_ptr<IAutomationServer> m_server;
  std::function<void(const QString&)> m_onMemo;
  TOwnedFd m_windowListener;
  std::unique_ptr<QSocketNotifier> m_notifier;
  bool m_started = false;
};

class TAutomatedTestingForm : public QDialog {
public:
  static const QString Caption;  // "Automated Testing"

  explicit TAutomatedTestingForm(QWidget* owner,
                                 std::shared_ptr<IAutomationController> controller = nullptr,
                                 std::shared_ptr<IAutomationServer> server = nullptr);
  ~TAutomatedTestingForm() override;

  TAutomatedTesting& Testing() { return *m_testing; }
  QPlainTextEdit* Memo() const { return m_memo; }
  QPushButton* ClearButton() const { return m_clear; }
  QLabel* HandleLabel() const { return m_handle; }

  void Button1Click();

private:
  std::unique_ptr<TAutomatedTesting> m_testing;
  QLabel* m_handle = nullptr;
  QPlainTextEdit* m_memo = nullptr;
  QPushButton* m_clear = nullptr;
};

// Has the main window make this window when automated testing starts.
void RegisterAutomatedTestingWindow();
