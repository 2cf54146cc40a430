/*
 * Runs a worker thread behind a dialog and shows, filters and logs what it reports. A report
 * crosses to the main thread through Synchronize, reaches LogMsg or SetStatus, and from LogMsg
 * goes on to the list and to WriteLog, which opens the file on the first line. Initialize has to
 * come before the first show, because showing the window starts the run and the log name and
 * collapsed height must be known by then. Start resets the state of a run and ThreadTerminated
 * ends it; m_running between them decides whether Cancel stops the work or closes the window.
 */
#include "ui/InternetFrm.h"

#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/Synchronize.h"
#include "platform/SysUtils.h"

#include <QActionGroup>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

constexpr int ClientWidth = 440;
constexpr int Margin = 8;
constexpr int ButtonHeight = 26;
constexpr int ListHeight = 200;

const QString LogLineFormat = QStringLiteral("%s %3.2d %s\r\n");
const QString LogTimeFormat = QStringLiteral("hh:nn:ss.zzz");

}  // namespace

// ---------------------------------------------------------------------------------
// TFeedbackThread

TFeedbackThread::TFeedbackThread(TInternetForm* window) : m_window(window) {}

// The lambda may capture by reference because Synchronize waits for it. The window is tested
// inside it, on the main thread, so it cannot be detached between the test and the calls. A level
// of -2 or lower also marks the run as failed; -1 is only a warning.
void TFeedbackThread::Log(const QString& text, int level) {
  Synchronize([&] {
    if (!m_window) return;
    if (level < -1) m_window->SetSucceeded(false);
    m_window->LogMsg(text, level);
  });
}

void TFeedbackThread::LogFmt(const QString& format, FormatArgs arguments, int level) {
  Log(Format(format, arguments), level);
}

void TFeedbackThread::SetStatus(const QString& text) {
  Synchronize([&] {
    if (m_window) m_window->SetStatus(text);
  });
  Log(text, 0);
}

void TFeedbackThread::SetProgressMax(int maximum) {
  Synchronize([&] {
    if (m_window) m_window->SetProgressMax(maximum);
  });
}

void TFeedbackThread::SetProgress(int position) {
  Synchronize([&] {
    if (m_window) m_window->SetProgress(position);
  });
}

void TFeedbackThread::Cancel() { Terminate(); }

// Clearing the pointer on the main thread as well keeps it from falling in the middle of a report.
void TFeedbackThread::DetachForm() {
  Synchronize([&] { m_window = nullptr; });
}

// ---------------------------------------------------------------------------------
// TInternetForm

TInternetForm::TInternetForm(QWidget* parent, int bandHeight)
    : QDialog(parent),
      m_status(new QLabel(this)),
      m_details(new QPushButton(QStringLiteral("&Details >>"), this)),
      m_tryAgain(new QPushButton(QStringLiteral("&Try again"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_separator(new QFrame(this)),
      m_list(new QListWidget(this)),
      m_bandHeight(bandHeight) {
  // Without a band the buttons start at 8 + 20 + 8 = 36, the separator at 36 + 26 + 8 = 70, and
  // the expanded height is 70 + 8 + 200 + 8 = 286. A band of 30 moves all of these down by 38, its
  // height and one margin.
  const int buttonsTop = Margin + 20 + Margin + (bandHeight > 0 ? bandHeight + Margin : 0);
  const int separatorTop = buttonsTop + ButtonHeight + Margin;
  m_status->setGeometry(Margin, Margin, ClientWidth - 2 * Margin, 20);
  m_details->setGeometry(Margin, buttonsTop, 100, ButtonHeight);
  m_tryAgain->setGeometry(ClientWidth - Margin - 2 * 100 - 6, buttonsTop, 100, ButtonHeight);
  m_cancel->setGeometry(ClientWidth - Margin - 100, buttonsTop, 100, ButtonHeight);
  m_separator->setFrameShape(QFrame::HLine);
  m_separator->setFrameShadow(QFrame::Sunken);
  m_separator->setGeometry(Margin, separatorTop, ClientWidth - 2 * Margin, 2);
  m_list->setGeometry(Margin, separatorTop + Margin, ClientWidth - 2 * Margin, ListHeight);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->setFocusPolicy(Qt::StrongFocus);
  m_expandedHeight = separatorTop + Margin + ListHeight + Margin;
  resize(ClientWidth, m_expandedHeight);
  m_tryAgain->setEnabled(false);
  m_cancel->setDefault(true);

  connect(m_cancel, &QPushButton::clicked, this, &TInternetForm::CancelClicked);
  connect(m_tryAgain, &QPushButton::clicked, this, &TInternetForm::Start);
  connect(m_details, &QPushButton::clicked, this, [this] { SetDetailsShown(!m_detailsShown); });
  connect(m_list, &QWidget::customContextMenuRequested, this, &TInternetForm::ShowFilterMenu);
  setTabOrder(m_details, m_tryAgain);
  setTabOrder(m_tryAgain, m_cancel);
  setTabOrder(m_cancel, m_list);
}

TInternetForm::~TInternetForm() {
  m_destroying = true;
  if (m_thread) {
    // The end handler goes first and the window pointer next, so a worker that is still running
    // can no longer call into the window when this share of it is released.
    m_thread->SetOnTerminate({});
    m_thread->DetachForm();
    m_thread.reset();
  }
  closeLog();
}

QRect TInternetForm::BandRect() const {
  return QRect(Margin, Margin + 20 + Margin, ClientWidth - 2 * Margin, m_bandHeight);
}

void TInternetForm::Initialize() {
  m_levelFilter = 0;
  m_log.clear();
  m_logsFolder = GetAppPath() + QStringLiteral("Logs");
  QDir().mkpath(m_logsFolder);  // a folder that cannot be made shows when the log opens
  m_logFileName = LogFileName(m_logsFolder + u'/');
  m_logging = !m_logFileName.isEmpty();
  m_collapsedHeight = CollapsedHeight();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centred by the expanded height although the window is shown collapsed: opening the details
    // then grows it downwards into the centred place without moving it.
    move(area.center() - QPoint(width() / 2, m_expandedHeight / 2));
  }
  setFixedSize(ClientWidth, m_collapsedHeight);
}

int TInternetForm::CollapsedHeight() const { return m_separator->geometry().top(); }

void TInternetForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const bool first = !m_shownOnce;
  m_shownOnce = true;
  // Only the first show starts a run, and not when a thread was already started by hand; showing
  // the window again later leaves the last result in place.
  if (first && !m_thread) Start();
}

void TInternetForm::Start() {
  m_cancelled = false;
  m_succeeded = false;
  m_log.clear();
  m_status->clear();
  QFont font = m_status->font();
  font.setBold(false);
  m_status->setFont(font);
  m_list->clear();
  m_tryAgain->setEnabled(false);
  m_cancel->setText(QStringLiteral("Cancel"));
  m_cancel->setEnabled(true);
  m_running = true;
  m_logging = !m_logFileName.isEmpty();  // a log that failed to open is tried again
  // Late reports of the previous worker must not mix with the lines of the new run.
  if (m_thread) m_thread->DetachForm();
  m_thread = CreateThread();
  QPointer<TInternetForm> self(this);
  // The handler is set before Resume so that a very short run cannot end unheard, and it holds a
  // QPointer because it may outlive the window.
  m_thread->SetOnTerminate([self] {
    if (self) self->ThreadTerminated();
  });
  m_thread->Resume();
}

void TInternetForm::CancelClicked() {
  if (!m_running) {
    done(m_succeeded ? QDialog::Accepted : QDialog::Rejected);
    return;
  }
  if (m_cancelled) return;
  const QString text = QStringLiteral("Update cancelled by user");
  // Logged before m_cancelled is set, since LogMsg keeps later lines out of the list. The warning
  // level also opens the details.
  LogMsg(text, -1);
  SetStatus(text);
  m_cancelled = true;
  m_cancel->setText(QStringLiteral("Cancelling"));
  m_cancel->setEnabled(false);
  // This only asks the worker to stop. m_running stays true and the button disabled until
  // ThreadTerminated turns it into Close.
  if (m_thread) m_thread->Cancel();
}

void TInternetForm::reject() {
  // Escape: Cancel while the work runs, Close after.
  if (m_running) {
    CancelClicked();
    return;
  }
  // After a successful run even Escape answers Accepted, as the Close button does.
  done(m_succeeded ? QDialog::Accepted : QDialog::Rejected);
}

void TInternetForm::SetStatus(const QString& text) {
  CodeSite().LogFormat(QStringLiteral("SetStatus( '%s' )"), text);
  m_status->setText(text);
  m_status->repaint();
}

// Progress is dropped here; a descendant that shows it overrides both methods.
void TInternetForm::SetProgressMax(int) {}
void TInternetForm::SetProgress(int) {}

void TInternetForm::LogMsg(const QString& text, int level) {
  CodeSite().LogFormat(QStringLiteral("LogMsg( '%s', %d )"), text, level);
  // After a cancel, lines still reach the log file but no longer the list, the status line or the
  // details.
  if (!m_cancelled) {
    m_log.emplace_back(text, level);
    if (m_detailsShown && level <= m_levelFilter) addListItem(text, level);
    if (level < 0) {
      if (level < -1) ShowError(text);
      // The filter is raised before the details open, so the lines leading up to the problem show
      // too, up to level 16. SetDetailsShown rebuilds the list from m_log, so the line added above
      // does not appear twice.
      m_levelFilter = FilterDebug;
      SetDetailsShown(true);
    }
  }
  WriteLog(text, level);
}

void TInternetForm::ShowError(const QString& text) {
  QFont font = m_status->font();
  font.setBold(true);
  m_status->setFont(font);
  m_status->setText(text);
}

void TInternetForm::ThreadTerminated() {
  if (m_destroying) return;
  m_running = false;
  m_cancel->setText(QStringLiteral("Close"));
  m_cancel->setEnabled(true);
  // A failed or cancelled run can be repeated; success has to be set before the thread ends for
  // the button to stay disabled.
  m_tryAgain->setEnabled(!m_succeeded);
  QFont font = m_status->font();
  font.setBold(true);
  m_status->setFont(font);
  closeLog();
}

bool TInternetForm::OpenLog() {
  // Others may read the file while it is open (nothing locks it here).
  m_logFile.setFileName(m_logFileName);
  // ReadWrite keeps what the file already holds, and the seek makes new lines follow it. The error
  // text is read before close, which resets it.
  if (!m_logFile.open(QIODevice::ReadWrite) || !m_logFile.seek(m_logFile.size())) {
    const QString reason = m_logFile.errorString();
    m_logFile.close();
    // The run goes on without its log file: one warning, no more logging this run.
    m_logging = false;
    // With m_logging already false, the WriteLog inside this LogMsg returns at once instead of
    // trying to open the file again without end.
    LogMsg(Format(u"Could not open the log file %s: %s", {m_logFileName, reason}), -1);
    return false;
  }
  WriteLog(FormatDateTime(u"\"----------- Opened log on \"ddd dd-mmm-yyyy\" -----------\"", Now()), 1);
  return true;
}

void TInternetForm::WriteLog(const QString& text, int level) {
  if (!m_logging) return;
  if (!m_logFile.isOpen() && !OpenLog()) return;
  // A line that cannot be written is dropped: the log never stops the work.
  m_logFile.write(Format(LogLineFormat, {FormatDateTime(LogTimeFormat, Now()), level, text}).toUtf8());
  // Flushed line by line, so that a reader of the open file sees each line as it is logged.
  m_logFile.flush();
}

void TInternetForm::closeLog() {
  if (m_logFile.isOpen()) m_logFile.close();
}

int TInternetForm::ImageIndexOf(int level) {
  if (level <= -2) return 0;
  if (level == -1) return 1;
  if (level < 16) return 2;
  return 3;
}

void TInternetForm::addListItem(const QString& text, int level) {
  // The order must match the indexes that ImageIndexOf returns.
  static const QStyle::StandardPixmap Images[] = {QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxWarning,
                                                  QStyle::SP_MessageBoxInformation,
                                                  QStyle::SP_FileDialogDetailedView};
  const int image = ImageIndexOf(level);
  auto* item = new QListWidgetItem(style()->standardIcon(Images[image]), text, m_list);
  item->setData(Qt::UserRole, image);
}

// m_log keeps the lines of every level, so a wider filter brings hidden ones back. Filter 0 shows
// levels -2, -1 and 0 and leaves out 1.
void TInternetForm::refillList() {
  m_list->clear();
  for (const auto& [text, level] : m_log)
    if (level <= m_levelFilter) addListItem(text, level);
}

void TInternetForm::SetDetailsShown(bool shown) {
  m_detailsShown = shown;
  if (shown) {
    refillList();
    setFixedSize(ClientWidth, m_expandedHeight);
    m_details->setText(QStringLiteral("Details <<"));
  } else {
    setFixedSize(ClientWidth, m_collapsedHeight);
    m_details->setText(QStringLiteral("Details >>"));
    m_list->clear();
  }
}

void TInternetForm::SetLevelFilter(int filter) {
  m_levelFilter = filter;
  if (m_detailsShown) refillList();
}

void TInternetForm::ShowFilterMenu(const QPoint& at) {
  // popup returns at once, so the menu has to live on as a member; the previous one is deleted
  // here, together with its action group.
  delete m_menu;
  m_menu = new QMenu(this);
  auto* group = new QActionGroup(m_menu);
  const std::pair<const char*, int> choices[] = {{"&Errors && warnings", FilterErrors},
                                                 {"&Status", FilterStatus},
                                                 {"&Information", FilterInformation},
                                                 {"&Debug messages", FilterDebug}};
  for (const auto& [caption, filter] : choices) {
    QAction* action = m_menu->addAction(QString::fromLatin1(caption));
    action->setCheckable(true);
    action->setChecked(filter == m_levelFilter);
    group->addAction(action);
    const int chosen = filter;
    connect(action, &QAction::triggered, this, [this, chosen] { SetLevelFilter(chosen); });
  }
  // For a scroll area such as the list, the requested point is in viewport coordinates, hence the
  // mapping from the viewport.
  m_menu->popup(m_list->viewport()->mapToGlobal(at));
}
