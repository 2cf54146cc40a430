#include "ui/WidgetUserInteraction.h"

#include "platform/Synchronize.h"
#include "ui/ProgressForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace {

// Also false while there is no application object, and then CreateProgressWindow gives the hidden
// kind.
bool onGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs f on the GUI thread and waits for it; its exception comes back to the caller.
template <typename F>
void runOnGuiThread(F f) {
  Synchronize(f);
}

// Read in both directions by ShowMessageBox: to add the buttons asked for and to turn the box's
// result back. A button missing here could neither be shown nor returned.
const std::pair<MessageButton, QMessageBox::StandardButton> kButtons[] = {
    {MessageButton::Ok, QMessageBox::Ok},         {MessageButton::Cancel, QMessageBox::Cancel},
    {MessageButton::Yes, QMessageBox::Yes},       {MessageButton::No, QMessageBox::No},
    {MessageButton::Abort, QMessageBox::Abort},   {MessageButton::Retry, QMessageBox::Retry},
    {MessageButton::Ignore, QMessageBox::Ignore},
};

QMessageBox::Icon iconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return QMessageBox::Information;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Error: return QMessageBox::Critical;
    case MessageKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

class FormProgress : public IProgressWindow {
public:
  // With WA_DeleteOnClose Qt deletes the form after it closes, whoever closes it. m_form then
  // turns null by itself, which is why each method tests it; the getters answer 0 from then on.
  explicit FormProgress(const QString& caption) : m_form(new TProgressForm(QApplication::activeWindow())) {
    m_form->setAttribute(Qt::WA_DeleteOnClose);
    if (!caption.isEmpty()) m_form->setWindowTitle(caption);
    m_form->show();
    m_form->PaintNow();
  }
  ~FormProgress() override {
    if (m_form) m_form->close();
  }
  void SetCaption(const QString& caption) override {
    if (m_form) {
      m_form->setWindowTitle(caption);
      m_form->PaintNow();
    }
  }
  void SetMin(int value) override {
    if (m_form) m_form->SetMin(value);
  }
  void SetMax(int value) override {
    if (m_form) m_form->SetMax(value);
  }
  int GetMax() const override { return m_form ? m_form->GetMax() : 0; }
  void SetPosition(int value) override {
    if (m_form) m_form->SetPosition(value);
  }
  int GetPosition() const override { return m_form ? m_form->GetPosition() : 0; }
  void StepIt() override {
    if (m_form) m_form->StepIt();
  }

private:
  QPointer<TProgressForm> m_form;  // the user's window system may close it first
};

// Keeps the values for a caller off the GUI thread.
class HiddenProgress : public IProgressWindow {
public:
  void SetCaption(const QString&) override {}
  void SetMin(int value) override { m_min = value; }
  void SetMax(int value) override { m_max = value; }
  int GetMax() const override { return m_max; }
  // Keeps the position within the range: with 0 to 100, StepIt at 100 asks for 101 and stays at
  // 100. Changing the range does not move a position already set, and the minimum must not exceed
  // the maximum.
  void SetPosition(int value) override { m_position = qBound(m_min, value, m_max); }
  int GetPosition() const override { return m_position; }
  void StepIt() override { SetPosition(m_position + 1); }

private:
  int m_min = 0, m_max = 100, m_position = 0;
};

}  // namespace

MessageButton WidgetUserInteraction::ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                                                    MessageButtons buttons) {
  // Stays None when the box ends with a result that is not in kButtons.
  MessageButton answer = MessageButton::None;
  runOnGuiThread([&] {
    // Texts written for the Windows box break lines with a bare "\r" too.
    QString shown = text;
    // Matches only a return without a line feed after it, so "a\rb\r\nc" becomes "a\nb\r\nc" and a
    // Windows line end does not turn into two breaks.
    static const QRegularExpression bareReturn(QStringLiteral("\r(?!\n)"));
    shown.replace(bareReturn, QStringLiteral("\n"));
    QMessageBox box(iconOf(kind), caption, shown, QMessageBox::NoButton, QApplication::activeWindow());
    for (const auto& [ours, theirs] : kButtons)
      if (buttons.testFlag(ours)) box.addButton(theirs);
    // With no button asked for the box still gets OK, and the answer is then Ok although the
    // caller did not name it.
    if (!buttons) box.addButton(QMessageBox::Ok);
    const int result = box.exec();
    for (const auto& [ours, theirs] : kButtons)
      if (result == theirs) answer = ours;
  });
  return answer;
}

std::unique_ptr<IProgressWindow> WidgetUserInteraction::CreateProgressWindow(const QString& caption) {
  if (!onGuiThread()) return std::make_unique<HiddenProgress>();
  return std::make_unique<FormProgress>(caption);
}

ModifierKeys WidgetUserInteraction::HeldModifierKeys() {
  ModifierKeys keys;
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  if (held & Qt::ShiftModifier) keys |= ModifierKey::Shift;
  if (held & Qt::ControlModifier) keys |= ModifierKey::Ctrl;
  if (held & Qt::AltModifier) keys |= ModifierKey::Alt;
  return keys;
}

// Qt keeps override cursors on a stack, so each call needs its own EndBusy; with nested pairs the
// wait cursor stays until the outermost one ends.
void WidgetUserInteraction::BeginBusy() {
  runOnGuiThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); });
}

void WidgetUserInteraction::EndBusy() {
  runOnGuiThread([] { QApplication::restoreOverrideCursor(); });
}

// An existing file wins over an address, so a file whose name looks like "mailto:x" is opened as a
// file. Relative paths are resolved against the current directory.
QUrl DesktopShellOpen::UrlFor(const QString& pathOrUrl) {
  const QUrl url(pathOrUrl, QUrl::StrictMode);
  // A one-letter scheme would be a drive letter; a file path has none.
  if (url.isValid() && url.scheme().size() > 1 && !QFileInfo::exists(pathOrUrl)) return url;
  return QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
}

bool DesktopShellOpen::Open(const QString& pathOrUrl) {
  if (pathOrUrl.isEmpty()) return false;
  const QUrl url = UrlFor(pathOrUrl);
  bool opened = false;
  runOnGuiThread([&] { opened = QDesktopServices::openUrl(url); });
  return opened;
}

bool DesktopShellOpen::HandlesScheme(const QString& scheme) {
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty() || scheme.isEmpty()) return false;
  QProcess process;
  process.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
  // The caller is blocked for up to three seconds here. After the kill a short second wait lets
  // the process end before the QProcess object is destroyed.
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  // A clean exit is not enough: xdg-mime prints the name of the handler, and empty output means
  // that none is set.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
         !process.readAllStandardOutput().trimmed().isEmpty();
}

void InstallWidgetUserInteraction() {
  UserInteraction::set(std::make_shared<WidgetUserInteraction>());
  ShellOpen::set(std::make_shared<DesktopShellOpen>());
}
