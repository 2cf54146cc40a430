#pragma once
// The appointment reminders as the user runs them: the day dialog, then the progress
// window while the run goes on a worker thread. The run's events arrive on the worker
// and are carried to the window by queued calls; nothing on the worker touches a widget.

#include "integrations/AppointmentRemindersIntf.h"
#include "integrations/SmsIntf.h"
#include "model/SmsPreferences.h"
#include "platform/SysUtils.h"

#include <functional>
#include <memory>
#include <mutex>

class TAppointmentRemindersDateForm;
class TAppointmentRemindersForm;
class TDelegateThread;

class TAppointmentReminders {
public:
  // The sender for the preferences: the gateway of the machine's settings
  // (TSmsGatewaySettings) with the program's account; tests give their own. Without a
  // gateway set up (and outside test mode) it raises GatewayNotSetUp, which ends the
  // run before anything is sent.
  static const QString GatewayNotSetUp;
  using TSenderFactory = std::function<std::shared_ptr<ISmsSender>(const std::shared_ptr<ISmsPreferences>& preferences)>;
  static std::shared_ptr<ISmsSender> GatewaySender(const std::shared_ptr<ISmsPreferences>& preferences);

  explicit TAppointmentReminders(TSenderFactory makeSender = &GatewaySender);
  ~TAppointmentReminders();
  TAppointmentReminders(const TAppointmentReminders&) = delete;
  TAppointmentReminders& operator=(const TAppointmentReminders&) = delete;

  // How the two windows are shown modally (exec); tests drive them instead.
  std::function<int(TAppointmentRemindersDateForm& form)> ExecDayDialog;
  std::function<int(TAppointmentRemindersForm& form)> ExecWindow;

  // The day dialog; on Send the run for its day.
  void ChooseDayAndRun();
  // The progress window for the day, shown modally; the run starts when it shows. A
  // refusal of Prepare is shown instead of the window.
  void RunForDay(TDateTime day);
  // The preferences ("Unable to load SMS Preferences. Have SMS Preferences been set
  // up?" without them), the sender and the logic with its events; nothing is sent yet.
  void Prepare();
  // The window's show handler: the worker that runs the prepared logic (prepared here
  // when it was not).
  void StartRun();
  // The window's Cancel: tells the run.
  void CancelRun();

  TDateTime Day() const { return m_day; }
  std::shared_ptr<IAppointmentRemindersBusinessLogic> Logic() const { return m_logic; }

private:
  // The worker's method: the run; an error that ends it goes to the window's error box.
  void RunOnWorker();
  // Calls `action` with the window on the main thread, later, while the window exists.
  void Post(std::function<void(TAppointmentRemindersForm& window)> action);

  TSenderFactory m_makeSender;
  TDateTime m_day = 0;
  std::shared_ptr<IAppointmentRemindersBusinessLogic> m_logic;
  std::shared_ptr<TDelegateThread> m_worker;
  std::mutex m_windowLock;
  TAppointmentRemindersForm* m_window = nullptr;  // under m_windowLock
  int m_rowsAdded = 0;                            // on the worker
};
