#pragma once
// Help > "Check for updates...": the update check's window and its worker thread.

#include "integrations/WebUpdateIntf.h"
#include "ui/InternetProgressFrm.h"

#include <QPointer>

#include <memory>
#include <mutex>

class TCheckVersionForm;

class TCheckVersionThread : public TInternetThread {
public:
  TCheckVersionThread(const QString& listURL, TCheckVersionForm* window);

  // The base's Cancel, then the facade's (the download under way ends).
  void Cancel() override;
  // A maximum below 1024 makes the download small: the bar goes to 0 and positions
  // are not passed on until the next maximum.
  void SetProgressMax(int maximum) override;
  void SetProgress(int position) override;
  void DetachForm() override;

protected:
  void Execute() override;

private:
  QString m_listURL;
  QPointer<TCheckVersionForm> m_window;  // main thread only
  std::mutex m_lock;
  std::shared_ptr<IWebUpdateFacade> m_facade;  // under m_lock while the check runs
  bool m_smallDownload = false;                // worker only
};

class TCheckVersionForm : public TInternetProgressForm {
  Q_OBJECT
public:
  static const QString Caption;  // "Arvale Professional Update Check"
  static const QString UnsuccessfulText;

  explicit TCheckVersionForm(const QString& listURL, QWidget* parent = nullptr);

  bool Connected() const { return m_connected; }
  bool UpToDate() const { return m_upToDate; }
  bool RestartNeeded() const { return m_restartNeeded; }
  bool AutoClose() const { return m_autoClose; }
  void SetAutoClose(bool autoClose) { m_autoClose = autoClose; }

  // The thread's results (main thread); succeeded is "connected and the list handled".
  void SetResults(bool connected, bool upToDate, bool restartNeeded);

  // After the base's: the program ends when an installer was started; a successful
  // run closes (auto close) or stays; else, unless cancelled, the information box.
  void ThreadTerminated() override;

protected:
  QString LogFileName(const QString& logsFolder) override;
  std::shared_ptr<IFeedbackThread> CreateThread() override;

private:
  QString m_listURL;
  bool m_connected = false;
  bool m_autoClose = false;
  bool m_upToDate = false;
  bool m_restartNeeded = false;
};

// Opens the check window modally and answers whether the check got online and read
// the list; `restartNeeded` tells whether an installer was started. `listURL` empty:
// the update list's address for this practice (UpdateListURL).
bool CheckForUpdates(bool autoClose, bool& restartNeeded, const QString& listURL = QString());
