#pragma once
// The "EDI Send & Receive" window: shows TEdiSendRecv's lines as they come and its
// button; the main window's "&Send && receive now" shows it modally, and "Process
// received files" passes over the Inbox with a progress window. While it is open it
// is the current send/receive window, into which the eDental claim handlers write.

#include "claims/EdiSendRecv.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TEdiSendRecvForm : public QDialog {
  Q_OBJECT
public:
  explicit TEdiSendRecvForm(QWidget* owner = nullptr, const QString& ediFolder = QString());
  ~TEdiSendRecvForm() override;

  // Appends one line to the log (main thread).
  void AddLine(const QString& text) { m_model.AddLine(text); }

  TEdiSendRecv& Model() { return m_model; }
  QPlainTextEdit* LogMemo() const { return m_logMemo; }
  QPushButton* CancelBtn() const { return m_cancelBtn; }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void UpdateButton();

  TEdiSendRecv m_model;
  QPlainTextEdit* m_logMemo;
  QPushButton* m_cancelBtn;
};

// The open send/receive window; null when none is open.
TEdiSendRecvForm* CurrentEdiSendRecvForm();

// The main window's "&Send && receive now" and "Process received files", and the
// process-wide EDI processor factory when none is set.
void RegisterEdiExchangeCommands();
// The two commands' work (the client program off the EDI computer refuses both with
// EArvaleError "EDI files are sent and received on the practice's EDI computer only.").
void SendReceiveNow(QWidget* owner);
void ProcessReceivedFiles();
