/*
 * Runs the reminders in three passes over one list: collect fills it with the day's appointments,
 * validate gives each item a patient and a status, and sendAll texts those left at rsQueued. The
 * status therefore carries the decision from one pass to the next. Each pass raises its event
 * after changing the item, on the thread that called Run. Cancel may come from another thread,
 * which is why the cancelled and finished flags are atomic. A failure on one text is kept on its
 * item, while other failures end the run after the finished event.
 */
#include "integrations/AppointmentRemindersBusinessLogic.h"

#include "integrations/DayAppointments.h"
#include "integrations/SmsUtilities.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "store/DataServer.h"

#include <QRandomGenerator>
#include <QThread>

#include <array>

// The status value is the index, so the texts must stay in the order of the enum. A value of 7 or
// more gives an empty string.
QString ReminderStatusText(TReminderStatus status) {
  static const std::array<QString, 7> texts = {
      QStringLiteral("Queued to send"),
      QStringLiteral("Sending"),
      QStringLiteral("Sent OK"),
      QStringLiteral("Send error"),
      QStringLiteral("No mobile number"),
      QStringLiteral("Mobile number does not begin with 07, 00 or +"),
      QStringLiteral("Mobile number must contain only digits, hyphens and spaces and may optionally start with +"),
  };
  return status < texts.size() ? texts[status] : QString();
}

TAppointmentRemindersBusinessLogic::TAppointmentRemindersBusinessLogic(std::shared_ptr<ISmsSender> sender,
                                                                       std::shared_ptr<ISmsPreferences> preferences,
                                                                       TDateTime day)
    : m_sender(std::move(sender)),
      m_preferences(std::move(preferences)),
      m_day(day),
      m_testMode(TestModeSetting()),
      m_wait([](int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }) {}

// The tests stop at the first failure, so a missing key or value gives false and ReadBool is
// reached only for a value that exists.
bool TAppointmentRemindersBusinessLogic::TestModeSetting() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY::CurrentUser);
  return registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Debugging")) &&
         registry.ValueExists(QStringLiteral("SmsTestMode")) && registry.ReadBool(QStringLiteral("SmsTestMode"));
}

// For example " 0044-12 " is trimmed to "0044-12", passes the prefix test by its "00" and the
// character test, and gives rsQueued. "7700" fails on the prefix, and "07a1" on the characters.
TReminderStatus TAppointmentRemindersBusinessLogic::CheckMobile(const QString& mobilePhone) {
  // Blanks and control characters at both ends go.
  qsizetype first = 0, last = mobilePhone.size();
  while (first < last && mobilePhone[first].unicode() <= u' ') ++first;
  while (last > first && mobilePhone[last - 1].unicode() <= u' ') --last;
  QStringView number = QStringView(mobilePhone).mid(first, last - first);
  if (number.isEmpty()) return rsNoMobile;
  // A leading plus replaces the 07 or 00 prefix and is taken off, since the character test below
  // refuses a plus. "++44" is therefore refused.
  if (number.startsWith(u'+'))
    number = number.mid(1);
  else if (!number.startsWith(u"07") && !number.startsWith(u"00"))
    return rsBadMobilePrefix;
  // Compared with the range 0 to 9 directly, so digits of other scripts are refused too.
  for (QChar c : number)
    if (!(c >= u'0' && c <= u'9') && c != u' ' && c != u'-') return rsBadMobileCharacters;
  return rsQueued;
}

// The finished event is raised on both ways out, and before the exception reaches the caller;
// without it a listener would wait for the end of a failed run.
void TAppointmentRemindersBusinessLogic::Run() {
  try {
    collect();
    validate();
    sendAll();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// The exchange lets only the first call through. If the run has already finished, the finished
// event is raised once more, on the caller's thread, so the canceller still gets an answer.
void TAppointmentRemindersBusinessLogic::Cancel() {
  if (m_cancelled.exchange(true)) return;
  if (m_finished && m_onFinished) m_onFinished(this);
}

void TAppointmentRemindersBusinessLogic::collect() {
  const std::vector<int32_t> ids = TAppointmentUtilities::GetDayAppointmentIDs(m_day);
  // Destroys the items of an earlier Run, so item pointers kept from its events are no longer
  // valid.
  m_appointments.clear();
  std::shared_ptr<IDataServer> server = DataServer();
  for (int32_t id : ids) {
    auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Load(id));
    // Objects that are not appointments, and appointments with patient ID 0, are left out and get
    // no row.
    if (!appointment || appointment->GetPatientID() == 0) continue;
    // Each item is allocated on its own so that its address stays the same while the vector grows;
    // the event handlers are given that address.
    m_appointments.push_back(std::make_unique<TPatientAppointment>(appointment));
    if (m_onAdded) m_onAdded(this, m_appointments.back().get());
  }
}

// Every number is checked before the first text goes out, so a run that ends here has sent
// nothing.
void TAppointmentRemindersBusinessLogic::validate() {
  std::shared_ptr<IDataServer> server = DataServer();
  for (const auto& item : m_appointments) {
    const int32_t patientID = item->Appointment->GetPatientID();
    std::shared_ptr<IDataObject> object;
    try {
      object = server->Get(patientID);
    } catch (const Exception& e) {
      // A patient that cannot be read costs its own reminder only.
      item->Status = rsSendError;
      item->Message = e.message().isEmpty() ? ReminderStatusText(rsSendError) : e.message();
      if (m_onValidated) m_onValidated(this, item.get());
      continue;
    }
    item->Patient = std::dynamic_pointer_cast<IDentalPatient>(object);
    // Unlike a failed read, a missing object or one of another type ends the whole run.
    if (!item->Patient) throw EConvertError(QStringLiteral("Object %1 is not a dental patient").arg(patientID));
    item->Status = CheckMobile(item->Patient->GetMobilePhone());
    if (m_onValidated) m_onValidated(this, item.get());
  }
}

// The cancel flag is read after each item, so a text under way is completed and recorded before
// the loop stops.
void TAppointmentRemindersBusinessLogic::sendAll() {
  for (const auto& item : m_appointments) {
    if (item->Status == rsQueued) send(*item);
    if (m_cancelled) break;
  }
}

void TAppointmentRemindersBusinessLogic::send(TPatientAppointment& item) {
  bool sent = false;
  try {
    setStatus(item, rsSending);
    // Test mode keeps this 1 and records it as for a real text.
    int32_t credits = 1;
    if (m_testMode) {
      // bounded(800) gives 0 to 799, so the pause is 500 to 1299 milliseconds.
      m_wait(500 + static_cast<int>(QRandomGenerator::global()->bounded(800)));
    } else {
      const QString text = TSmsUtilities::ReminderText(m_preferences->GetRemindersPrefix(),
                                                       m_preferences->GetRemindersSuffix(),
                                                       item.Appointment->GetDateTime());
      std::shared_ptr<IInterface> reply = m_sender->Send(item.Patient->GetMobilePhone(), text);
      credits = m_sender->GetCredits(reply);
    }
    // Divides the failures: an exception after this point comes from the recording or the status
    // event, and the message says that the text was sent.
    sent = true;
    recordCredits(item.Appointment->GetID(), credits);
    setStatus(item, rsSentOk);
  } catch (const Exception& e) {
    // A text that went out must not look unsent, or it would be sent again.
    setStatus(item, rsSendError,
              sent ? QStringLiteral("Sent, but not recorded on the appointment: %1").arg(e.message()) : e.message());
  }
}

// A cost of 0 leaves the appointment unsaved. Otherwise the appointment is fetched again by ID,
// and the credits go on that object instead of the one collected at the start. Exceptions are
// caught in send.
void TAppointmentRemindersBusinessLogic::recordCredits(int32_t appointmentID, int32_t credits) {
  if (credits == 0) return;
  auto appointment = std::dynamic_pointer_cast<IAppointment>(DataServer()->Get(appointmentID));
  if (!appointment) throw EConvertError(QStringLiteral("Object %1 is not an appointment").arg(appointmentID));
  appointment->RecordReminderSent(credits);
  TarvisServer()->SaveDirect(std::dynamic_pointer_cast<IDataObject>(appointment), true);
}

// Status and message are both set before the event, so a handler copying the item sees them
// together. An empty message, also one from an exception, falls back to the status text.
void TAppointmentRemindersBusinessLogic::setStatus(TPatientAppointment& item, TReminderStatus status,
                                                   const QString& message) {
  item.Status = status;
  item.Message = message.isEmpty() ? ReminderStatusText(status) : message;
  if (m_onStatusChanged) m_onStatusChanged(this, &item);
}

// The flag is set before the event, so a handler that asks Finished gets true.
void TAppointmentRemindersBusinessLogic::finish() {
  m_finished = true;
  if (m_onFinished) m_onFinished(this);
}
