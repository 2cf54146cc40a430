#pragma once
// What the layers below the windows need of the user: message boxes, a progress
// window, the held modifier keys and the busy cursor. The ui layer registers its
// implementation at start; tests register a recording fake
// (platform/testsupport/FakeUserInteraction.h). Without a registration, message
// boxes go to stderr and answer their first button, and progress shows nothing.

#include <QFlags>
#include <QString>

#include <memory>

enum class MessageKind { Information, Warning, Error, Confirmation };

enum class MessageButton {
  None = 0x0000,  // the box was closed without a choice
  Ok = 0x0001,
  Cancel = 0x0002,
  Yes = 0x0004,
  No = 0x0008,
  Abort = 0x0010,
  Retry = 0x0020,
  Ignore = 0x0040,
};
Q_DECLARE_FLAGS(MessageButtons, MessageButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(MessageButtons)

enum class ModifierKey { None = 0, Shift = 0x1, Ctrl = 0x2, Alt = 0x4 };
Q_DECLARE_FLAGS(ModifierKeys, ModifierKey)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModifierKeys)

// A progress window, shown from creation until it is destroyed.
class IProgressWindow {
public:
  virtual ~IProgressWindow() = default;
  virtual void SetCaption(const QString& caption) = 0;
  virtual void SetMin(int value) = 0;
  virtual void SetMax(int value) = 0;
  virtual int GetMax() const = 0;
  virtual void SetPosition(int value) = 0;
  virtual int GetPosition() const = 0;
  virtual void StepIt() = 0;  // position plus one
};

class IUserInteraction {
public:
  virtual ~IUserInteraction() = default;

  // Shows a modal message box and answers the button chosen.
  virtual MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                                   MessageButtons buttons) = 0;
  // A progress window with a caption (empty: the window's own default) and range 0 to 100.
  virtual std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString& caption) = 0;
  // The modifier keys held at this moment.
  virtual ModifierKeys HeldModifierKeys() = 0;
  // The busy (hourglass) cursor: calls nest, the last EndBusy restores the cursor.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

// Opens a document or address with the program the desktop associates with it (the
// shell's "open").
class IShellOpen {
public:
  virtual ~IShellOpen() = default;
  // Answers whether the desktop accepted it.
  virtual bool Open(const QString& pathOrUrl) = 0;
  // Whether the desktop has a program for addresses of the scheme ("mailto").
  virtual bool HandlesScheme(const QString& scheme) = 0;
};

// What the user sees when the network data server goes away while the client program
// runs; the window layer registers the notice window.
class IServerShutdownNotice {
public:
  virtual ~IServerShutdownNotice() = default;
  // Shows that the server has disconnected and the program will close, for five
  // seconds; returns when the notice has closed.
  virtual void Show() = 0;
};

namespace UserInteraction {

// The registered implementation, or the default described above. Safe from any thread.
std::shared_ptr<IUserInteraction> current();
// Registers an implementation; nullptr restores the default. Answers the previous one.
std::shared_ptr<IUserInteraction> set(std::shared_ptr<IUserInteraction> implementation);

// Shortcuts for the current implementation.
MessageButton messageBox(const QString& text, const QString& caption, MessageKind kind, MessageButtons buttons);

}  // namespace UserInteraction

namespace ShellOpen {

// The registered implementation, or a default that opens nothing and answers false.
std::shared_ptr<IShellOpen> current();
std::shared_ptr<IShellOpen> set(std::shared_ptr<IShellOpen> implementation);
bool open(const QString& pathOrUrl);

}  // namespace ShellOpen

// Shows the busy cursor for its lifetime.
class BusyCursor {
public:
  BusyCursor() : m_ui(UserInteraction::current()) { m_ui->BeginBusy(); }
  ~BusyCursor() { m_ui->EndBusy(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

private:
  std::shared_ptr<IUserInteraction> m_ui;
};

namespace ServerShutdownNotice {

// The registered notice, or a default that writes the text to standard error.
std::shared_ptr<IServerShutdownNotice> current();
std::shared_ptr<IServerShutdownNotice> set(std::shared_ptr<IServerShutdownNotice> notice);

}  // namespace ServerShutdownNotice
