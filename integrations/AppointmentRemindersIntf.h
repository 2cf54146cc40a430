#pragma once
// One appointment of a reminder run, its status, and the run as its driver sees it.

#include "model/Appointments.h"
#include "model/DentalPatient.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

enum TReminderStatus : uint8_t {
  rsQueued,
  rsSending,
  rsSentOk,
  rsSendError,
  rsNoMobile,
  rsBadMobilePrefix,
  rsBadMobileCharacters,
};

// The status's display text.
QString ReminderStatusText(TReminderStatus status);

struct TPatientAppointment {
  explicit TPatientAppointment(std::shared_ptr<IAppointment> appointment) : Appointment(std::move(appointment)) {}

  std::shared_ptr<IAppointment> Appointment;
  std::shared_ptr<IDentalPatient> Patient;  // set when validated
  void* ListItem = nullptr;                 // the window's row; the run never uses it
  TReminderStatus Status = rsQueued;
  QString Message;  // empty until the first status change
};

class IAppointmentRemindersBusinessLogic;
using TPatientAppointmentEvent = std::function<void(IAppointmentRemindersBusinessLogic* sender, TPatientAppointment* item)>;
using TRemindersFinishedEvent = std::function<void(IAppointmentRemindersBusinessLogic* sender)>;

class IAppointmentRemindersBusinessLogic : public virtual IInterface {
public:
  // The whole run; errors outside the sending of one text leave it after OnFinished.
  virtual void Run() = 0;
  // Asks the run to stop after the text under way; returns at once. Any thread.
  virtual void Cancel() = 0;
  virtual bool GetTestMode() const = 0;
  virtual TPatientAppointmentEvent GetOnAdded() const = 0;
  virtual void SetOnAdded(TPatientAppointmentEvent event) = 0;
  virtual TPatientAppointmentEvent GetOnValidated() const = 0;
  virtual void SetOnValidated(TPatientAppointmentEvent event) = 0;
  virtual TPatientAppointmentEvent GetOnStatusChanged() const = 0;
  virtual void SetOnStatusChanged(TPatientAppointmentEvent event) = 0;
  virtual TRemindersFinishedEvent GetOnFinished() const = 0;
  virtual void SetOnFinished(TRemindersFinishedEvent event) = 0;
};
