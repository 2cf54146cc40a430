#pragma once
// One reminder run for one day: the day's appointments with a patient, each patient's
// mobile number checked, one text per valid number, and each text sent recorded on its
// appointment with the credits it cost. Every step is told by the events, raised on the
// thread that runs it.

#include "integrations/AppointmentRemindersIntf.h"
#include "integrations/SmsIntf.h"
#include "model/SmsPreferences.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <memory>
#include <vector>

class TAppointmentRemindersBusinessLogic : public IAppointmentRemindersBusinessLogic {
public:
  // Reads the test-mode switch: the current user's `Software\Arvale\Debugging` value
  // "SmsTestMode".
  TAppointmentRemindersBusinessLogic(std::shared_ptr<ISmsSender> sender, std::shared_ptr<ISmsPreferences> preferences,
                                     TDateTime day);

  // The test-mode switch as the settings have it: the current user's
  // `Software\Arvale\Debugging` value "SmsTestMode" (false without one).
  static bool TestModeSetting();

  // The result of the mobile number check: rsQueued, or why the number cannot be sent to.
  static TReminderStatus CheckMobile(const QString& mobilePhone);

  void Run() override;
  void Cancel() override;
  bool GetTestMode() const override { return m_testMode; }
  TPatientAppointmentEvent GetOnAdded() const override { return m_onAdded; }
  void SetOnAdded(TPatientAppointmentEvent event) override { m_onAdded = std::move(event); }
  TPatientAppointmentEvent GetOnValidated() const override { return m_onValidated; }
  void SetOnValidated(TPatientAppointmentEvent event) override { m_onValidated = std::move(event); }
  TPatientAppointmentEvent GetOnStatusChanged() const override { return m_onStatusChanged; }
  void SetOnStatusChanged(TPatientAppointmentEvent event) override { m_onStatusChanged = std::move(event); }
  TRemindersFinishedEvent GetOnFinished() const override { return m_onFinished; }
  void SetOnFinished(TRemindersFinishedEvent event) override { m_onFinished = std::move(event); }

  // The test mode's pause before each pretended text, in milliseconds; tests replace it.
  using TWait = std::function<void(int milliseconds)>;
  void SetWait(TWait wait) { m_wait = std::move(wait); }

  const std::vector<std::unique_ptr<TPatientAppointment>>& Appointments() const { return m_appointments; }
  bool Cancelled() const { return m_cancelled; }
  bool Finished() const { return m_finished; }

private:
  void collect();
  void validate();
  void sendAll();
  void send(TPatientAppointment& item);
  void recordCredits(int32_t appointmentID, int32_t credits);
  void setStatus(TPatientAppointment& item, TReminderStatus status, const QString& message = QString());
  void finish();

  const std::shared_ptr<ISmsSender> m_sender;
  const std::shared_ptr<ISmsPreferences> m_preferences;
  const TDateTime m_day;
  std::vector<std::unique_ptr<TPatientAppointment>> m_appointments;
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_finished{false};
  TPatientAppointmentEvent m_onAdded, m_onValidated, m_onStatusChanged;
  TRemindersFinishedEvent m_onFinished;
  bool m_testMode = false;
  TWait m_wait;
};
