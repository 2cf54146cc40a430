/*
 * Runs the update check on a worker thread behind a modal window. CheckForUpdates builds the list
 * address if none is given and shows the form; the form's CreateThread makes the worker, whose
 * Execute drives a web update facade. The results return through SetResults on the main thread,
 * and ThreadTerminated then ends the program, closes the window or shows the failure text. The
 * facade pointer is shared between Execute and Cancel under m_lock.
 */
#include "integrations/CheckVersionFrm.h"

#include "integrations/WebUpdate.h"
#include "model/claims/EdiHelper.h"
#include "model/decl/TarvisIntf.h"
#include "platform/Application.h"
#include "platform/Synchronize.h"
#include "platform/UserInteraction.h"

const QString TCheckVersionForm::Caption = QStringLiteral("Arvale Professional Update Check");
const QString TCheckVersionForm::UnsuccessfulText = QStringLiteral(
    "The update check was unsuccessful. You may have to make your internet connection manually and try again. "
    "This can happen with connections that use CompuServe, for example. After you click OK, please review the "
    "connection log that is displayed behind this message window.\r\r"
    "If this computer has no internet service provider, install the internet access software from the Arvale "
    "Professional CD first, then check for updates again.");

// ---------------------------------------------------------------------------------
// TCheckVersionThread

TCheckVersionThread::TCheckVersionThread(const QString& listURL, TCheckVersionForm* window)
    : TInternetThread(window), m_listURL(listURL), m_window(window) {}

void TCheckVersionThread::Execute() {
  try {
    // The thread is itself the facade's progress feedback, so the facade's reports arrive at the
    // SetProgress overrides below.
    auto self = std::dynamic_pointer_cast<IFeedbackProgress>(shared_from_this());
    auto facade = std::make_shared<TWebUpdateFacade>(m_listURL, self);
    {
      // The lock covers only the pointer's change and not the check itself; otherwise Cancel would
      // wait until the check had ended.
      std::lock_guard lock(m_lock);
      m_facade = facade;
    }
    if (Terminated()) facade->Cancel();  // a Cancel before the facade was there
    bool connected = false, upToDate = false, restartNeeded = false;
    facade->CheckForUpdates(connected, upToDate, restartNeeded);
    Synchronize([&] {
      // Tested here, on the main thread, because DetachForm clears the pointer there too; once the
      // window is gone the results are dropped.
      if (!m_window) return;
      m_window->SetResults(connected, upToDate, restartNeeded);
    });
  } catch (const Exception& e) {
    // An error ends in the connection log. SetResults is then not reached, and the flags stay
    // false as CreateThread left them.
    const FormatArg arguments[] = {e.message(), QString::fromLatin1(e.className())};
    LogFmt(QStringLiteral("%s (%s)"), arguments, -2);
  } catch (const std::exception& e) {
    const FormatArg arguments[] = {QString::fromLocal8Bit(e.what()), QStringLiteral("Exception")};
    LogFmt(QStringLiteral("%s (%s)"), arguments, -2);
  }
  // Dropped under the lock, so that a later Cancel finds no facade and does nothing more than the
  // base's part.
  std::lock_guard lock(m_lock);
  m_facade.reset();
}

void TCheckVersionThread::Cancel() {
  // The base's call comes first, so a Cancel that finds no facade yet is still seen by the
  // Terminated() test in Execute.
  TInternetThread::Cancel();
  std::lock_guard lock(m_lock);
  if (m_facade) m_facade->Cancel();
}

void TCheckVersionThread::SetProgressMax(int maximum) {
  m_smallDownload = maximum < 1024;
  // Goes to the base directly, since this class's own SetProgress holds positions back once the
  // download counts as small. A maximum of 500 leaves the bar at 0; one of 1024 lets it move.
  if (m_smallDownload) TInternetThread::SetProgress(0);
  TInternetThread::SetProgressMax(maximum);
}

void TCheckVersionThread::SetProgress(int position) {
  if (!m_smallDownload) TInternetThread::SetProgress(position);
}

void TCheckVersionThread::DetachForm() {
  TInternetThread::DetachForm();
  Synchronize([&] { m_window = nullptr; });
}

// ---------------------------------------------------------------------------------
// TCheckVersionForm

TCheckVersionForm::TCheckVersionForm(const QString& listURL, QWidget* parent)
    : TInternetProgressForm(parent), m_listURL(listURL) {
  setWindowTitle(Caption);
  Initialize();
}

QString TCheckVersionForm::LogFileName(const QString& logsFolder) { return logsFolder + QStringLiteral("UpdateLog.txt"); }

std::shared_ptr<IFeedbackThread> TCheckVersionForm::CreateThread() {
  // Results of an earlier thread are cleared, so that one which fails before SetResults cannot
  // leave them standing.
  m_connected = m_upToDate = m_restartNeeded = false;
  return std::make_shared<TCheckVersionThread>(m_listURL, this);
}

void TCheckVersionForm::SetResults(bool connected, bool upToDate, bool restartNeeded) {
  m_connected = connected;
  m_upToDate = upToDate;
  m_restartNeeded = restartNeeded;
  SetSucceeded(connected);
}

void TCheckVersionForm::ThreadTerminated() {
  TInternetProgressForm::ThreadTerminated();
  // Tested before success, so a started installer ends the program whatever the auto-close setting
  // and without a message.
  if (m_restartNeeded) {
    Application::Terminate();
  } else if (Succeeded()) {
    if (m_autoClose) done(QDialog::Accepted);
  } else if (!Cancelled()) {
    UserInteraction::messageBox(UnsuccessfulText, windowTitle(), MessageKind::Information, MessageButton::Ok);
  }
}

// ---------------------------------------------------------------------------------

bool CheckForUpdates(bool autoClose, bool& restartNeeded, const QString& listURL) {
  QString url = listURL;
  if (url.isEmpty()) {
    auto mediator = Mediator();
    // The practice is known to the service by its EDI site number and its name.
    QString practiceID;
    if (auto prefs = mediator->GetPracticePreferences()) practiceID = prefs->GetPracticeName();
    // Stays 0 without EDI preferences, and a site number that is not a whole number also gives 0.
    int practiceNumber = 0;
    if (auto edi = TCountersHelper::CachedEdiPreferences()) practiceNumber = edi->GetSiteNumber().trimmed().toInt();
    url = UpdateListURL(practiceNumber, practiceID, mediator->GetVersion());
  }
  TCheckVersionForm form(url);
  form.SetAutoClose(autoClose);
  // Blocks until the window closes; the results are read from the form only after that.
  form.exec();
  restartNeeded = form.RestartNeeded();
  return form.Connected();
}
