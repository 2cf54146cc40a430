/*
 * Holds the process-wide implementations of user interaction, shell opening and the shutdown
 * notice, each with a fallback that needs no window. Each current() creates its fallback on first
 * use, and set() swaps in another implementation and hands back the old one. The shortcuts fetch
 * the current implementation under the lock but call it after the lock is released.
 */
#include "platform/UserInteraction.h"

#include <cstdio>
#include <mutex>

namespace {

// Remembers the values so that callers that read them back see what they set.
class SilentProgress : public IProgressWindow {
public:
  void SetCaption(const QString&) override {}
  void SetMin(int value) override { m_min = value; }
  void SetMax(int value) override { m_max = value; }
  int GetMax() const override { return m_max; }
  // Nothing is clamped to the range: a position beyond m_max is kept and read back as given.
  void SetPosition(int value) override { m_position = value; }
  int GetPosition() const override { return m_position; }
  void StepIt() override { ++m_position; }

private:
  int m_min = 0, m_max = 100, m_position = 0;
};

const char* kindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Information: return "Information";
    case MessageKind::Warning: return "Warning";
    case MessageKind::Error: return "Error";
    case MessageKind::Confirmation: return "Confirmation";
  }
  // Reached only by a value outside the enumeration; the caller prints the result with %s, which
  // needs a valid pointer.
  return "";
}

class ConsoleInteraction : public IUserInteraction {
public:
  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                           MessageButtons buttons) override {
    std::fprintf(stderr, "%s: %s: %s\n", kindName(kind), caption.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    // The order here decides the answer, not the flag values: Yes with No and Cancel answers Yes,
    // Abort with Retry and Ignore answers Retry, and No with Cancel answers No.
    for (MessageButton b : {MessageButton::Ok, MessageButton::Yes, MessageButton::Retry, MessageButton::Ignore,
                            MessageButton::No, MessageButton::Cancel, MessageButton::Abort})
      if (buttons.testFlag(b)) return b;
    // An empty button set ends here.
    return MessageButton::None;
  }
  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString&) override {
    return std::make_unique<SilentProgress>();
  }
  ModifierKeys HeldModifierKeys() override { return ModifierKey::None; }
  void BeginBusy() override {}
  void EndBusy() override {}
};

class NoShell : public IShellOpen {
public:
  bool Open(const QString&) override { return false; }
  bool HandlesScheme(const QString&) override { return false; }
};

class ConsoleShutdownNotice : public IServerShutdownNotice {
public:
  // Returns at once and does not end the program itself.
  void Show() override { std::fprintf(stderr, "Arvale Server has disconnected\nArvale will now close\n"); }
};

// One mutex serves all three pointers and is held only while a pointer is read or swapped.
std::mutex g_mutex;
std::shared_ptr<IUserInteraction> g_ui;
std::shared_ptr<IShellOpen> g_shell;
std::shared_ptr<IServerShutdownNotice> g_notice;

}  // namespace

namespace UserInteraction {

std::shared_ptr<IUserInteraction> current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Created under the lock, so threads that ask at the same moment share one object.
  if (!g_ui) g_ui = std::make_shared<ConsoleInteraction>();
  return g_ui;
}

std::shared_ptr<IUserInteraction> set(std::shared_ptr<IUserInteraction> implementation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null when nothing was registered or asked for before; handing that null back to set() gives
  // the default again.
  auto previous = std::move(g_ui);
  g_ui = implementation ? std::move(implementation) : std::make_shared<ConsoleInteraction>();
  return previous;
}

MessageButton messageBox(const QString& text, const QString& caption, MessageKind kind, MessageButtons buttons) {
  // The temporary shared pointer keeps the implementation alive until the box is answered, even if
  // set() replaces it meanwhile. The mutex is already free by then, so an open box does not block
  // other threads.
  return current()->ShowMessageBox(text, caption, kind, buttons);
}

}  // namespace UserInteraction

namespace ShellOpen {

std::shared_ptr<IShellOpen> current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_shell) g_shell = std::make_shared<NoShell>();
  return g_shell;
}

std::shared_ptr<IShellOpen> set(std::shared_ptr<IShellOpen> implementation) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto previous = std::move(g_shell);
  g_shell = implementation ? std::move(implementation) : std::make_shared<NoShell>();
  return previous;
}

bool open(const QString& pathOrUrl) { return current()->Open(pathOrUrl); }

}  // namespace ShellOpen

namespace ServerShutdownNotice {

std::shared_ptr<IServerShutdownNotice> current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_notice) g_notice = std::make_shared<ConsoleShutdownNotice>();
  return g_notice;
}

std::shared_ptr<IServerShutdownNotice> set(std::shared_ptr<IServerShutdownNotice> notice) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto previous = std::move(g_notice);
  g_notice = notice ? std::move(notice) : std::make_shared<ConsoleShutdownNotice>();
  return previous;
}

}  // namespace ServerShutdownNotice
