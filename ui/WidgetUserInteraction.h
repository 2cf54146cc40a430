#pragma once
// The windowed implementations of the platform's user-interaction interfaces:
// message boxes (QMessageBox), progress windows (TProgressForm), the keyboard's
// modifier keys, the busy cursor, and the desktop's "open". The programs install
// them at start; the lower layers then reach the user through
// platform/UserInteraction.h.

#include "platform/UserInteraction.h"

#include <QUrl>

class WidgetUserInteraction : public IUserInteraction {
public:
  // May be called from any thread: the box is shown on the GUI thread, which the
  // calling thread waits for.
  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                               MessageButtons buttons) override;
  // On the GUI thread a shown TProgressForm; on any other thread a window that
  // shows nothing (widgets live on the GUI thread only).
  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString& caption) override;
  ModifierKeys HeldModifierKeys() override;
  void BeginBusy() override;
  void EndBusy() override;
};

class DesktopShellOpen : public IShellOpen {
public:
  bool Open(const QString& pathOrUrl) override;
  // The desktop's association of "x-scheme-handler/<scheme>" (xdg-mime), when the
  // desktop tools are installed.
  bool HandlesScheme(const QString& scheme) override;
  // An address with a scheme ("https://...", "mailto:...") as it is; anything else is
  // a local file path.
  static QUrl UrlFor(const QString& pathOrUrl);
};

// Registers both as the process's implementations.
void InstallWidgetUserInteraction();
