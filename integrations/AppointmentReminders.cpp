/*
 * Takes one reminder run from the chosen day to the closed progress window. Prepare builds the
 * logic and attaches its events, the window's show handler starts the worker, and the worker calls
 * the logic's Run. Events travel back through Post, which queues them for the main thread while
 * m_window is set. That pointer is the state both threads share, so it is read and changed under
 * m_windowLock. The events must be attached before the worker starts, and the worker must have
 * ended before the window or this object goes.
 */
#include "integrations/AppointmentReminders.h"

#include "integrations/AppointmentRemindersBusinessLogic.h"
#include "integrations/AppointmentRemindersDateForm.h"
#include "integrations/AppointmentRemindersFrm.h"
#include "integrations/PatientCommsSmsSender.h"
#include "integrations/SmsUtilities.h"
#include "platform/ApplicationException.h"
#include "platform/DelegateThread.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

const QString TAppointmentReminders::GatewayNotSetUp = QStringLiteral(
    "The SMS gateway is not set up: this computer's setting Software\\Arvale\\SMS \"GatewayURL\" names no gateway. "
    "No reminders have been sent.");

// The settings are read again at each call, so a changed gateway counts from the next run.
// `preferences` is dereferenced here and must not be null; Prepare checks that first.
std::shared_ptr<ISmsSender> TAppointmentReminders::GatewaySender(const std::shared_ptr<ISmsPreferences>& preferences) {
  const TSmsGatewaySettings settings = TSmsGatewaySettings::FromSettings();
  // Without a gateway every text would fail on its way out; in test mode none is sent.
  if (!settings.IsSetUp() && !TAppointmentRemindersBusinessLogic::TestModeSetting())
    throw EArvaleError(GatewayNotSetUp);
  return std::make_shared<TPatientCommsSmsSender>(TPatientCommsSmsSender::DefaultAPIKey, preferences->GetSender(),
                                                  settings.customerSiteId, TPatientCommsSmsSender::DefaultPassword,
                                                  TPatientCommsSmsSender::DefaultUsername, settings);
}

TAppointmentReminders::TAppointmentReminders(TSenderFactory makeSender)
    : ExecDayDialog([](TAppointmentRemindersDateForm& form) { return form.exec(); }),
      ExecWindow([](TAppointmentRemindersForm& form) { return form.exec(); }),
      m_makeSender(std::move(makeSender)) {}

// The worker's function holds `this` and uses m_logic and m_windowLock, so the members must
// outlive it.
TAppointmentReminders::~TAppointmentReminders() {
  if (m_worker) m_worker->WaitFor();
}

void TAppointmentReminders::ChooseDayAndRun() {
  double day = 0;
  {
    // The inner block destroys the day dialog before the progress window is built; only the day is
    // carried over.
    TAppointmentRemindersDateForm dialog;
    if (ExecDayDialog(dialog) != QDialog::Accepted) return;
    day = dialog.Day();
  }
  RunForDay(day);
}

void TAppointmentReminders::RunForDay(TDateTime day) {
  m_day = day;
  // A refusal is shown before the window is: a box shown while exec is showing the
  // window would run the window's end in its own loop, before exec's loop has begun,
  // and nothing would end exec's loop afterwards.
  try {
    Prepare();
  } catch (const std::exception& e) {
    HandleApplicationException(e);
    return;
  }
  TAppointmentRemindersForm window;
  std::exception_ptr startFailure;
  window.OnShow = [this, &window, &startFailure] {
    try {
      // The show handler is called from inside exec, so a failure is stored here instead of being
      // thrown through Qt's event code.
      StartRun();
    } catch (const std::exception&) {
      // Closed from exec's own loop and reported once exec has returned.
      startFailure = std::current_exception();
      // Abandon comes first: the window's reject refuses to close while the run is unfinished, and
      // a run that never started would never finish.
      window.Abandon();
      QMetaObject::invokeMethod(&window, &QDialog::reject, Qt::QueuedConnection);
    }
  };
  window.OnCancel = [this] { CancelRun(); };
  {
    // The window is made known before it is shown, because Post drops whatever arrives while
    // m_window is null.
    std::lock_guard lock(m_windowLock);
    m_window = &window;
  }
  // Clears m_window on every way out of the block, also when ExecWindow throws. Taking the lock
  // waits for a Post in progress, so no later one can reach the window.
  struct Forget {
    TAppointmentReminders* self;
    ~Forget() {
      std::lock_guard lock(self->m_windowLock);
      self->m_window = nullptr;
    }
  };
  {
    Forget forget{this};
    ExecWindow(window);
  }
  if (startFailure) {
    try {
      std::rethrow_exception(startFailure);
    } catch (const std::exception& e) {
      HandleApplicationException(e);
    }
  }
  // The run has finished when the window could close; what it still handed over (an
  // error that ended it) is taken before the window goes.
  if (m_worker) m_worker->WaitFor();
  // Calls queued before m_window was cleared are delivered now, as exec's loop is no longer there
  // to do it. An error among them sets the pending text, but its timer needs an event loop, so the
  // text is read directly below.
  QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
  const QString late = window.PendingError().trimmed();
  // Emptied before the box opens: the box runs an event loop in which the window's timer may fire,
  // and the same error would be shown twice.
  window.TakePendingError();
  if (!late.isEmpty()) UserInteraction::messageBox(late, window.windowTitle(), MessageKind::Error, MessageButton::Ok);
}

// m_logic is assigned last, so a throw from the preferences or the sender leaves its earlier value
// in place.
void TAppointmentReminders::Prepare() {
  std::shared_ptr<ISmsPreferences> preferences = TSmsUtilities::LoadSmsPreferences();
  if (!preferences)
    throw EArvaleError(QStringLiteral("Unable to load SMS Preferences. Have SMS Preferences been set up?"));
  auto logic = std::make_shared<TAppointmentRemindersBusinessLogic>(m_makeSender(preferences), preferences, m_day);
  m_rowsAdded = 0;
  logic->SetOnAdded([this](IAppointmentRemindersBusinessLogic*, TPatientAppointment* item) {
    // The row number is kept in the pointer itself, counted from 1: the first appointment gets 1,
    // the second 2. It is a number and must not be dereferenced.
    item->ListItem = reinterpret_cast<void*>(static_cast<intptr_t>(++m_rowsAdded));
    // Both values are read on the worker and copied into the action, so the main thread does not
    // touch the appointment.
    const TDateTime time = item->Appointment->GetDateTime();
    const TDateTime length = item->Appointment->GetDuration();
    Post([time, length](TAppointmentRemindersForm& window) { window.AddRow(time, length); });
  });
  logic->SetOnValidated([this](IAppointmentRemindersBusinessLogic*, TPatientAppointment* item) {
    // The update is made from the item now, on the worker, because the run goes on changing the
    // item before the window gets to the queued action.
    Post([update = TReminderRowUpdate::Of(*item)](TAppointmentRemindersForm& window) { window.ShowValidated(update); });
  });
  logic->SetOnStatusChanged([this](IAppointmentRemindersBusinessLogic*, TPatientAppointment* item) {
    Post([update = TReminderRowUpdate::Of(*item)](TAppointmentRemindersForm& window) { window.ShowStatus(update); });
  });
  logic->SetOnFinished([this](IAppointmentRemindersBusinessLogic*) {
    Post([](TAppointmentRemindersForm& window) { window.ShowFinished(); });
  });
  m_logic = logic;
}

void TAppointmentReminders::StartRun() {
  if (!m_logic) Prepare();
  m_worker = TDelegateThread::Create(false, nullptr, false,
                                     [this](TDelegateThread&, const std::shared_ptr<void>&) { RunOnWorker(); });
  if (m_logic->GetTestMode()) Post([](TAppointmentRemindersForm& window) { window.ShowTestMode(); });
}

void TAppointmentReminders::CancelRun() {
  if (m_logic) m_logic->Cancel();
}

// Run raises its finished event before it throws again, so ShowFinished is queued ahead of the
// error text.
void TAppointmentReminders::RunOnWorker() {
  try {
    m_logic->Run();
  } catch (const Exception& e) {
    Post([text = e.message()](TAppointmentRemindersForm& window) { window.PostError(text); });
  }
}

// The lock is held over both the check and the queuing, so the window cannot be forgotten between
// them. With the window as the call's context, Qt drops calls still queued when it is destroyed.
// Actions run in the order in which they were posted.
void TAppointmentReminders::Post(std::function<void(TAppointmentRemindersForm& window)> action) {
  std::lock_guard lock(m_windowLock);
  if (!m_window) return;
  TAppointmentRemindersForm* window = m_window;
  QMetaObject::invokeMethod(window, [window, action = std::move(action)] { action(*window); }, Qt::QueuedConnection);
}
