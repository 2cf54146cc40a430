/*
 * Shows an exchange in a modal dialog and offers the two menu commands that send, receive or
 * process EDI files. Showing the window makes it current and starts its model; the model's
 * callbacks then append lines to the memo and refresh the button. Both ways of closing ask the
 * model first and then give up the current place, which also disconnects the eDental log receiver.
 * ProcessReceivedFiles needs no such window and drives a processor of its own.
 */
#include "claims/EdiSendRecvFrm.h"

#include "claims/EdiProcessor.h"
#include "claims/EdiUtils.h"
#include "claims/eDentalHooks.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"
#include "shell/MainCommands.h"
#include "shell/TarvisMain.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace {

TEdiSendRecvForm*& currentForm() {
  static TEdiSendRecvForm* form = nullptr;
  return form;
}

// The open window is the current one, and the eDental answer handlers' log lines go
// into it; none is current once it closes.
void makeCurrent(TEdiSendRecvForm* form) {
  currentForm() = form;
  // The receiver keeps a bare pointer to the window, so it has to be cleared before the window is
  // destroyed.
  if (form)
    EdiSendRecvLogReceiver().Set([form](const QString& text) { form->AddLine(text); });
  else
    EdiSendRecvLogReceiver().Clear();
}

void leave(TEdiSendRecvForm* form) {
  // Runs from done, closeEvent and the destructor, so possibly more than once for one window. The
  // check makes the later calls do nothing and keeps a window that goes late from disconnecting
  // another that has become current.
  if (currentForm() == form) makeCurrent(nullptr);
}

}  // namespace

TEdiSendRecvForm::TEdiSendRecvForm(QWidget* owner, const QString& ediFolder) : QDialog(owner), m_model(ediFolder) {
  setWindowTitle(QStringLiteral("EDI Send & Receive"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* heading = new QLabel(QStringLiteral("Performing EDI Send & Receive"), this);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  heading->setFont(bold);
  auto* status = new QLabel(QStringLiteral("Status"), this);
  m_logMemo = new QPlainTextEdit(this);
  m_logMemo->setObjectName(QStringLiteral("LogMemo"));
  m_logMemo->setReadOnly(true);
  m_logMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_logMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_logMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_cancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  // Otherwise the dialog could take it as its default button, and Enter would press it.
  m_cancelBtn->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(status);
  layout->addWidget(m_logMemo, 1);
  layout->addLayout(buttons);
  resize(520, 340);

  connect(m_cancelBtn, &QPushButton::clicked, this, [this] {
    // Done stays true during a repeated pass, so the button can read Close while the model is
    // busy; the dialog's own done then refuses the click.
    if (m_model.Done()) done(QDialog::Accepted);  // "Close", modal result 1
  });
  m_model.OnLine = [this](const QString& text) {
    m_logMemo->appendPlainText(text);
    m_logMemo->verticalScrollBar()->setValue(m_logMemo->verticalScrollBar()->maximum());
    // The Inbox pass runs on the main thread and holds up the event loop, so the memo is painted
    // at once; a mere update would show the lines only after the pass.
    if (isVisible()) repaint();
  };
  m_model.OnStateChanged = [this] { UpdateButton(); };
}

TEdiSendRecvForm::~TEdiSendRecvForm() {
  leave(this);
}

void TEdiSendRecvForm::UpdateButton() { m_cancelBtn->setText(m_model.ButtonCaption()); }

void TEdiSendRecvForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Made current before the start, so that eDental lines written from then on find this window. A
  // window can be shown more than once, but Start acts only the first time.
  makeCurrent(this);
  m_model.Start();
}

void TEdiSendRecvForm::done(int result) {
  // Refused while the run or a pass lasts (Esc, the title bar's close).
  if (!m_model.CanClose()) return;
  leave(this);
  QDialog::done(result);
}

void TEdiSendRecvForm::closeEvent(QCloseEvent* event) {
  // Close events are accepted by default, so returning without ignore would let the window close
  // in the middle of a run.
  if (!m_model.CanClose()) {
    event->ignore();
    return;
  }
  leave(this);
  QDialog::closeEvent(event);
}

void TEdiSendRecvForm::mouseReleaseEvent(QMouseEvent* event) {
  QDialog::mouseReleaseEvent(event);
  const Qt::KeyboardModifiers held = event->modifiers();
  m_model.MouseReleased(event->button() == Qt::LeftButton, held.testFlag(Qt::ShiftModifier),
                        held.testFlag(Qt::ControlModifier));
}

TEdiSendRecvForm* CurrentEdiSendRecvForm() { return currentForm(); }

void SendReceiveNow(QWidget* owner) {
  TEdiUtils::RefuseOffTheEdiComputer();
  TEdiSendRecvForm form(owner);
  form.exec();
}

void ProcessReceivedFiles() {
  TEdiUtils::RefuseOffTheEdiComputer();
  BusyCursor busy;
  const std::shared_ptr<TEdiProcessor> processor = TEdiProcessor::Create(QString());
  std::unique_ptr<IProgressWindow> progress;  // made at the first file, freed on every path
  processor->ProcessInbox([&progress](IEdiProcessor&, int count, int index) {
    if (!progress) {
      progress = UserInteraction::current()->CreateProgressWindow(QStringLiteral("Processing EDI Response Files"));
      progress->SetMin(0);
      // Positions start at 0, so 5 files give the range 0 to 4.
      progress->SetMax(count - 1);
    }
    progress->SetPosition(index);
  });
}

void RegisterEdiExchangeCommands() {
  RegisterEdiProcessorFactory();
  RegisterMainCommand(QStringLiteral("SendReceiveNow1Click"), [](TMainForm& main) {
    SendReceiveNow(&main);
  });
  RegisterMainCommand(QStringLiteral("Processreceivedfiles1Click"), [](TMainForm&) { ProcessReceivedFiles(); });
}
