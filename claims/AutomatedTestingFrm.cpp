/*
 * Takes automation commands from two channels, the pipe server and a local socket watched by Qt's
 * event loop, and runs both through one controller. A pipe command comes in through the handler
 * given to the server and goes back as text. A socket command is read as one length-prefixed block
 * when the notifier fires, and is answered in the same framing. Memo lines from either channel,
 * and those sent through the process-wide sink, meet in one callback, which the dialog points at
 * its text box before it starts the channels.
 */
#include "claims/AutomatedTestingFrm.h"

#include "claims/AutomationCommands.h"
#include "claims/AutomationUnit.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/Windows1252.h"
#include "shell/TarvisMain.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

QString readyPath() { return Automation::Folder() + u'/' + QString::fromUtf16(Automation::ReadyName); }
QString windowChannelPath() { return Automation::Folder() + u'/' + QString::fromUtf16(Automation::WindowChannelName); }

// How long a window-channel client may take to send its one message.
constexpr int WindowMessageWaitMs = 5000;

}  // namespace

TAutomatedTesting::TAutomatedTesting(std::shared_ptr<IAutomationController> controller,
                                     std::shared_ptr<IAutomationServer> server)
    : m_controller(std::move(controller)), m_server(std::move(server)) {
  // The sink is a single process-wide slot and this lambda holds a bare this, so the destructor
  // has to empty it.
  Automation::SetMemoSink([this](const QString& line) { memo(line); });
}

TAutomatedTesting::~TAutomatedTesting() {
  // Stopping comes first, while the sink is still set, so lines sent during the shutdown still
  // reach the memo.
  Stop();
  Automation::SetMemoSink({});
}

void TAutomatedTesting::memo(const QString& line) {
  if (m_onMemo) m_onMemo(line);
}

void TAutomatedTesting::Start() {
  m_server->Start([this](const QString& text) { return PipeCommand(text); });
  QString error;
  m_windowListener = Sockets::ListenUserLocal(windowChannelPath(), error);
  if (!m_windowListener) throw EOSError(error);
  // The lambda connected below lives as long as this notifier, so resetting the notifier in Stop
  // also ends the calls into this object.
  m_notifier = std::make_unique<QSocketNotifier>(m_windowListener.Get(), QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { serveWindowClient(); });
  // Set before the readiness file is written: if that write throws, the destructor's Stop still
  // takes both channels down.
  m_started = true;
  // Written whole, so that a driver never reads half a process ID.
  AtomicFile::write(readyPath(), QByteArray::number(qint64(::getpid())));
}

void TAutomatedTesting::Stop() {
  // Lets an explicit Stop be followed by the one in the destructor.
  if (!m_started) return;
  m_started = false;
  // The file goes before the channels do, so a driver does not find it while they are closing.
  QFile::remove(readyPath());
  // The notifier must go before its descriptor is closed, as Qt may not watch a closed one.
  m_notifier.reset();
  m_windowListener.Close();
  ::unlink(QFile::encodeName(windowChannelPath()).constData());
  m_server->Stop();
}

QString TAutomatedTesting::PipeCommand(const QString& text) {
  const QString shown = Automation::ShownText(text);
  CodeSite().LogText(QStringLiteral("Received JSON on pipe: ") + shown);
  memo(QStringLiteral("COMMAND: ") + shown);
  const QString response = m_controller->ExecuteCommand(text);
  memo(QStringLiteral("RESPONSE: ") + Automation::ShownText(response));
  return response;
}

QByteArray TAutomatedTesting::WindowMessage(const QByteArray& block) {
  // Without a zero byte indexOf gives -1 and the whole block is the text. For "{}", a zero byte
  // and "ab" it gives 2, and the text is "{}".
  const qsizetype zero = block.indexOf('\0');
  const QString text = Windows1252::decode(zero < 0 ? block : block.left(zero));
  const QString shown = Automation::ShownText(text);
  memo(QStringLiteral("Received: ") + shown);
  CodeSite().LogText(QStringLiteral("Received: ") + shown);
  const QString response = m_controller->ExecuteCommand(text);
  if (response.isEmpty()) {
    CodeSite().LogText(QStringLiteral("Returning empty result, HGLOBAL 0"));
    return {};
  }
  QByteArray reply = Windows1252::encode(response);
  reply.append('\0');
  CodeSite().LogText(QStringLiteral("Sending %1 bytes: %2").arg(QString::number(reply.size()), Automation::ShownText(response)));
  return reply;
}

void TAutomatedTesting::serveWindowClient() {
  TOwnedFd client = Sockets::Accept(m_windowListener.Get(), false);
  if (!client) return;
  if (Sockets::PeerUid(client.Get()) != ::geteuid()) {
    CodeSite().LogText(QStringLiteral("Refused a window-channel client of another user"));
    return;
  }
  // One message per connection, as one window message is one call.
  const Sockets::TDeadline deadline = Sockets::DeadlineIn(WindowMessageWaitMs);
  // Prefix and body share the one deadline, so a slow client holds up the main thread for 5000 ms
  // in receiving, not twice that.
  char prefix[4];
  if (!Sockets::ReceiveExactly(client.Get(), prefix, 4, deadline).Ok()) return;
  const quint32 length = Coding::DecodeFixed<quint32>(prefix);
  // Checked before the buffer is allocated, since the length is the client's own claim; such a
  // client gets no reply.
  if (length == 0 || length > Automation::MaxMessage) return;
  QByteArray block(qsizetype(length), Qt::Uninitialized);
  if (!Sockets::ReceiveExactly(client.Get(), block.data(), block.size(), deadline).Ok()) return;
  const QByteArray reply = WindowMessage(block);
  QByteArray frame;
  // The reply "OK" with its zero byte goes out as the count 3 and three bytes, seven in all. An
  // empty reply is still sent, as a count of 0, which tells the client there was no response.
  Coding::PutFixed<quint32>(frame, quint32(reply.size()));
  frame.append(reply);
  // Sending has a limit of its own, because the command may have outlasted the receive deadline.
  Sockets::SetSendTimeout(client.Get(), WindowMessageWaitMs);
  Sockets::SendAll(client.Get(), frame);
}

// ---------------------------------------------------------------------------

const QString TAutomatedTestingForm::Caption = QStringLiteral("Automated Testing");

TAutomatedTestingForm::TAutomatedTestingForm(QWidget* owner, std::shared_ptr<IAutomationController> controller,
                                             std::shared_ptr<IAutomationServer> server)
    : QDialog(owner) {
  setWindowTitle(Caption);
  m_handle = new QLabel(this);
  QFont bold = m_handle->font();
  bold.setBold(true);
  m_handle->setFont(bold);
  m_memo = new QPlainTextEdit(this);
  m_memo->setReadOnly(true);
  // Read-only, yet it takes the focus so that the keys scroll it.
  m_memo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  m_clear = new QPushButton(QStringLiteral("C&lear List"), this);
  // Buttons in a QDialog are auto-default, so without this the Enter key could clear the list.
  m_clear->setAutoDefault(false);
  QObject::connect(m_clear, &QPushButton::clicked, this, [this] { Button1Click(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_handle);
  layout->addWidget(m_memo, 1);
  layout->addWidget(m_clear, 0, Qt::AlignLeft);
  resize(560, 380);

  m_testing = std::make_unique<TAutomatedTesting>(
      controller ? std::move(controller) : std::make_shared<TAutomationController>(),
      server ? std::move(server) : std::make_shared<TAutomationServer>());
  m_testing->SetOnMemo([this](const QString& line) { m_memo->appendPlainText(line); });
  // Calling winId() makes Qt create the native window now. The number is padded to eight hex
  // digits: 1a2b shows as 00001a2b.
  m_handle->setText(QString::asprintf("Handle: %.8llx", static_cast<unsigned long long>(winId())));
  // Last, so the handle and the memo are in place before a driver can see the readiness file.
  m_testing->Start();
}

// The callback writes to the memo widget, which the QWidget base destructor deletes later, so the
// channels stop while it still exists.
TAutomatedTestingForm::~TAutomatedTestingForm() { m_testing.reset(); }

void TAutomatedTestingForm::Button1Click() { m_memo->clear(); }

void RegisterAutomatedTestingWindow() {
  SetTestingWindowMaker([](QWidget* owner) -> QWidget* { return new TAutomatedTestingForm(owner); });
}
