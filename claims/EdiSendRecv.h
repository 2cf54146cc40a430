#pragma once
// What the "EDI Send & Receive" window does, without the window: one run of the EDI
// processor (send only for eDental, send and receive otherwise), its lines in order
// (the worker's handed to the main thread), then a pass over the Inbox; the button
// reads "Cancel" and does nothing until then, "Close" afterwards; closing is refused
// while the run or a pass lasts.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TEdiProcessor;

class TEdiSendRecv {
public:
  // Over the EDI folder (empty: the program's).
  explicit TEdiSendRecv(const QString& ediFolder = QString());
  ~TEdiSendRecv();
  TEdiSendRecv(const TEdiSendRecv&) = delete;
  TEdiSendRecv& operator=(const TEdiSendRecv&) = delete;

  // Starts the run (once). An error starting it is a log line and a box; the Inbox is
  // processed all the same.
  void Start();
  // "Processing inbox", the pass, then "Inbox processing complete" and "Close"; an
  // error of the pass is a "*** ERROR! " line and a box.
  void ProcessInbox();
  // The left button released over the window itself with Shift and Ctrl held
  // processes the Inbox again (not while a run or pass lasts).
  void MouseReleased(bool leftButton, bool shift, bool ctrl);
  // Main thread.
  void AddLine(const QString& text);

  const QStringList& Lines() const { return m_lines; }
  bool Busy() const { return m_running || m_processing; }
  bool CanClose() const { return !Busy(); }
  // The button closes the window.
  bool Done() const { return m_done; }
  QString ButtonCaption() const { return m_done ? QStringLiteral("Close") : QStringLiteral("Cancel"); }
  TEdiProcessor& Processor() const { return *m_processor; }

  // Told of each line added, and of each change of Busy or Done.
  std::function<void(const QString& text)> OnLine;
  std::function<void()> OnStateChanged;

private:
  void Changed();

  std::shared_ptr<TEdiProcessor> m_processor;
  // Cleared when this goes: lines and the end of a run that come later reach nothing.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  QStringList m_lines;
  bool m_started = false;
  bool m_running = false;
  bool m_processing = false;
  bool m_done = false;
};
