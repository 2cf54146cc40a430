#pragma once
// The window of a long internet action (the update check): a status line, a details
// list of the logged lines filtered by level, Cancel (Close once the work ended) and
// "&Try again"; every line also goes to the descendant's log file. The work runs on a
// feedback thread whose reports reach the window on the main thread.

#include "model/decl/FeedbackIntf.h"
#include "platform/IntfThread.h"

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class TInternetForm;

// A worker that reports to a window: each report is handed to the main thread and
// waited for, and does nothing once the window is detached.
class TFeedbackThread : public TInterfacedThread, public IFeedbackProgress {
public:
  explicit TFeedbackThread(TInternetForm* window);

  void Log(const QString& text, int level) override;
  void LogFmt(const QString& format, FormatArgs arguments, int level) override;
  // The window's status, then Log(text, 0).
  void SetStatus(const QString& text) override;
  void SetProgressMax(int maximum) override;
  void SetProgress(int position) override;
  // Marks the thread terminated; the work looks at it between its steps.
  virtual void Cancel();
  // Forgets the window (main thread).
  virtual void DetachForm();

private:
  QPointer<TInternetForm> m_window;  // read and written on the main thread only
};

// The feedback thread of an internet action, as its window holds it.
class TInternetThread : public TFeedbackThread, public IFeedbackThread {
public:
  using TFeedbackThread::TFeedbackThread;

  void Log(const QString& text, int level) override { TFeedbackThread::Log(text, level); }
  void LogFmt(const QString& format, FormatArgs arguments, int level) override {
    TFeedbackThread::LogFmt(format, arguments, level);
  }
  void SetStatus(const QString& text) override { TFeedbackThread::SetStatus(text); }
  void SetOnTerminate(std::function<void()> handler) override {
    TInterfacedThread::SetOnTerminate(std::move(handler));
  }
  void Resume() override { TInterfacedThread::Resume(); }
  void DetachForm() override { TFeedbackThread::DetachForm(); }
  void Cancel() override { TFeedbackThread::Cancel(); }
};

class TInternetForm : public QDialog {
  Q_OBJECT
public:
  // The level filter's choices of the list's pop-up menu.
  static constexpr int FilterErrors = -1, FilterStatus = 0, FilterInformation = 1, FilterDebug = 16;

  ~TInternetForm() override;

  // Call once after construction (the descendant's LogFileName and CreateThread are
  // not reachable from the base's constructor): the logs folder, the log file name,
  // the heights, centred then collapsed.
  void Initialize();

  virtual void SetStatus(const QString& text);
  virtual void SetProgressMax(int maximum);
  virtual void SetProgress(int position);
  // Logs a line: into the list and the log file; an error opens the details.
  virtual void LogMsg(const QString& text, int level);
  virtual void ShowError(const QString& text);
  // The end event of the thread, on the main thread.
  virtual void ThreadTerminated();
  // Starts a run (also "&Try again").
  virtual void Start();

  // The Cancel button, while running: cancels once; after the work: closes.
  void CancelClicked();
  void SetDetailsShown(bool shown);
  void SetLevelFilter(int filter);
  // Opens the list's pop-up menu of the level filters at a point of the list.
  void ShowFilterMenu(const QPoint& at);

  // What tests and descendants read.
  bool Cancelled() const { return m_cancelled; }
  bool Succeeded() const { return m_succeeded; }
  bool DetailsShown() const { return m_detailsShown; }
  int LevelFilter() const { return m_levelFilter; }
  bool Running() const { return m_running; }
  QString LogFilePath() const { return m_logFileName; }
  QString LogsFolder() const { return m_logsFolder; }
  int CollapsedClientHeight() const { return m_collapsedHeight; }
  int ExpandedClientHeight() const { return m_expandedHeight; }
  const std::vector<std::pair<QString, int>>& Lines() const { return m_log; }
  std::shared_ptr<IFeedbackThread> Thread() const { return m_thread; }
  QLabel* StatusLabel() const { return m_status; }
  QListWidget* List() const { return m_list; }
  QPushButton* CancelButton() const { return m_cancel; }
  QPushButton* DetailsButton() const { return m_details; }
  QPushButton* TryAgainButton() const { return m_tryAgain; }
  QMenu* FilterMenu() const { return m_menu; }

  // The list's image of a level: -2 0, -1 1, 0 to 15 2, 16 and above 3.
  static int ImageIndexOf(int level);

  void SetSucceeded(bool succeeded) { m_succeeded = succeeded; }

protected:
  // `bandHeight`: room that a descendant fills between the status line and the
  // buttons (BandRect).
  explicit TInternetForm(QWidget* parent = nullptr, int bandHeight = 0);
  QRect BandRect() const;

  virtual int CollapsedHeight() const;
  virtual bool OpenLog();
  virtual void WriteLog(const QString& text, int level);
  // The log file's path in the logs folder (given with a trailing '/'); empty: no log.
  virtual QString LogFileName(const QString& logsFolder) = 0;
  virtual std::shared_ptr<IFeedbackThread> CreateThread() = 0;

  void showEvent(QShowEvent* event) override;
  void reject() override;

private:
  void refillList();
  void addListItem(const QString& text, int level);
  void closeLog();

  QLabel* m_status;
  QPushButton* m_details;
  QPushButton* m_tryAgain;
  QPushButton* m_cancel;
  QFrame* m_separator;
  QListWidget* m_list;
  QMenu* m_menu = nullptr;
  int m_bandHeight;

  std::shared_ptr<IFeedbackThread> m_thread;
  int m_expandedHeight = 0;
  int m_collapsedHeight = 0;
  bool m_cancelled = false;
  bool m_succeeded = false;
  bool m_detailsShown = false;
  bool m_running = false;
  bool m_shownOnce = false;
  bool m_destroying = false;
  int m_levelFilter = 0;
  std::vector<std::pair<QString, int>> m_log;
  QString m_logsFolder;
  QString m_logFileName;
  QFile m_logFile;
  bool m_logging = false;
};
