// The main window's commands whose windows and routines belong to the claims and
// integrations layers (reached through shell/NeighbourServices.h), the checks that
// run before EDI claims are prepared, and the EDI menu.

#include "shell/TarvisMain.h"

#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/EdiIntf.h"
#include "model/decl/CoursesIntf.h"
#include "model/eDentalUtils.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "shell/NeighbourServices.h"
#include "shell/PinEditFrm.h"
#include "store/DataObjects.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <limits>

namespace {

// The caption the schedule dialog has when it chooses what to send.
const QString EdiTransmissionCaption = QStringLiteral("EDI Transmission");
const QString ScheduleReconciliationCaption = QStringLiteral("Schedule Reconciliation");

std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

// Whether a course sent long ago is claimed again: its claim went out and was never
// answered, or its claim file left the Outbox unsent. A course the practice keeps
// back, one rejected and waiting for its errors to be corrected, and one answered
// stay as they are; so does one whose claim file still waits in the Outbox (built
// again, the same claim would go twice) or cannot be told (its transmission gone).
bool ClaimWentUnanswered(IDataServer& server, ITreatmentCourse& course) {
  switch (course.GetEdiStatus()) {
    case esSent:
    case esDelivered:
      return true;
    case esWaitingInOutbox: {
      const auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(server.Load(course.GetEdiTransmissionID()));
      if (!transmission || transmission->GetFileNameOnly().trimmed().isEmpty()) return false;
      return !GetEdiSupport()->IsWaitingInOutbox(transmission->GetFileNameOnly());
    }
    default:
      return false;
  }
}

int32_t integerColumn(IRawKeyData& rows, const QString& name) {
  auto* info = dynamic_cast<TRawIntegerInfo*>(&rows.PropertyByName(name));
  if (!info) throw EArvaleError(Format(u"The index holds no %s column", {name}));
  return info->GetValue();
}

}  // namespace

bool TMainForm::RunNeighbourCommand(const QString& handler) {
  const TClaimsServices& claims = ClaimsServices();
  const TIntegrationsServices& integrations = IntegrationsServices();
  const auto run = [](const std::function<void()>& entry) {
    if (!entry) return false;
    entry();
    return true;
  };
  if (handler == QLatin1String("PrepareEDIItemClick")) {
    if (!claims.ChooseScheduleRange || !claims.ReopenLostCourses || !claims.OpenEdiPreparation ||
        !claims.OpenEDentalPreparation)
      return false;
    PrepareEDIItemClick();
    return true;
  }
  if (handler == QLatin1String("Currentlyopenclaims1Click")) {
    if (!claims.OpenEDentalClaims) return false;
    // A claim chosen in the window opens the patient's window on that course.
    QPointer<TMainForm> self(this);
    claims.OpenEDentalClaims([self](int32_t patientID, int32_t courseID) {
      if (self) self->OpenPatientWindow(patientID, courseID);
    });
    return true;
  }
  if (handler == QLatin1String("ScheduleReconciliation1Click")) {
    if (!claims.ChooseScheduleRange || !claims.OpenScheduleReconciliation) return false;
    std::vector<int32_t> staffIDs;
    TDateTime from = 0, to = 0;
    if (claims.ChooseScheduleRange(ScheduleReconciliationCaption, staffIDs, from, to))
      claims.OpenScheduleReconciliation(staffIDs, from, to);
    return true;
  }
  if (handler == QLatin1String("SchedulesItemClick")) return run(claims.OpenEDentalSchedules);
  if (handler == QLatin1String("EDIPrefsItemClick")) return run(claims.OpenEdiPreferences);
  if (handler == QLatin1String("NeweDentalNHSfeescales1Click")) return run(claims.OpenEDentalFeeScales);
  if (handler == QLatin1String("AppointmentRemindersItemClick")) return run(integrations.RunAppointmentReminders);
  if (handler == QLatin1String("SmsPrefsItemClick")) return run(integrations.OpenSmsPreferences);
  if (handler == QLatin1String("PatientList1Click")) return run(integrations.OpenPatientList);
  if (handler == QLatin1String("CheckForUpdatesItemClick")) return run(integrations.CheckForUpdates);
  return false;
}

QMenu* TMainForm::EdiMenu() const {
  for (QAction* top : m_mainMenu->actions())
    if (top->text() == QLatin1String("&EDI")) return top->menu();
  return nullptr;
}

void TMainForm::UpdateEdiMenu() {
  // Shown in both programs: a client off the EDI computer still sees what is open.
  if (QMenu* menu = EdiMenu()) menu->menuAction()->setVisible(true);
}

void TMainForm::ApplicationHelp() { OpenTutorial(); }

// ---------------------------------------------------------------------------------
// EDI claims

void TMainForm::PrepareEDIItemClick() {
  // EDIFACT claims are built on the EDI computer only: refused before anything is
  // asked, drawn or stored (the recovery passes below judge by its Outbox).
  const bool eDental = IsEDentalTransport();
  if (!eDental && ClaimsServices().EnsureEdiComputer) ClaimsServices().EnsureEdiComputer();
  std::vector<int32_t> staffIDs;
  TDateTime start = 0, end = 0;
  if (!ClaimsServices().ChooseScheduleRange(EdiTransmissionCaption, staffIDs, start, end)) return;
  if (!EnsureEdiPins(staffIDs)) return;
  if (isVisible()) repaint();
  if (!eDental) {
    RecoverLostTransmissions();
    RequeueUnfinishedCourses();
  }
  OpenEdiPreparation(staffIDs, start, end);
}

bool TMainForm::EnsureEdiPins(const std::vector<int32_t>& staffIDs) {
  for (const int32_t id : staffIDs)
    if (!EnsureEdiPin(id)) return false;
  return true;
}

bool TMainForm::EnsureEdiPin(int32_t staffID) {
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  // Hygienists are dentists here; other staff cannot claim.
  auto* dentist = dynamic_cast<TDentist*>(staff ? staff->FindByID(staffID) : nullptr);
  if (!dentist) return false;
  if (dentist->EdiPin > 0) return true;
  TPinEditForm form(this, false, dentist->Name);
  if (RunDialog(form) != QDialog::Accepted) return false;
  const int32_t pin = form.GetPin();
  if (pin == 0) throw EArvaleError(QStringLiteral("PIN is not valid"));
  dentist->EdiPin = pin;
  DataServer()->Save(staff, true);
  return true;
}

bool TMainForm::IsEDentalTransport() {
  return TCountersHelper::CachedEdiPreferences()->GetEdiTransport() == TEdiTransport::etEDental;
}

void TMainForm::RecoverLostTransmissions() {
  BusyCursor busy;
  const std::shared_ptr<ITarvisServer> server = practiceServer();
  const std::shared_ptr<IRawKeyData> rows =
      server->QueryRawKeyData(QStringLiteral("EdiTransmissionAwaitingResponse"), {0.0}, {Date() - 7}, -1, 0);
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    rows->SetPosition(row);
    const int32_t id = rows->GetObjectID();
    auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id));
    if (!transmission) throw EArvaleError(Format(u"Object %d is not an EDI transmission", {id}));
    CodeSite().LogText(Format(u"Recovering lost courses for transmission %d prepared on %s",
                              {transmission->GetID(),
                               FormatDateTime(u"dd-mmm-yy \"at\" hh:nn", transmission->GetPreparationTime())}));
    ClaimsServices().ReopenLostCourses(transmission->GetID());
    transmission->SetStatus(TTransmissionStatus::tsDeliveryFailed);
    server->SaveDirect(transmission, true);
  }
}

void TMainForm::RequeueUnfinishedCourses() {
  BusyCursor busy;
  const std::shared_ptr<ITarvisServer> server = practiceServer();
  const std::shared_ptr<IRawKeyData> rows =
      server->QueryRawKeyData(QStringLiteral("CourseBySentDateID"), {0.0, 0},
                              {Date() - 10, std::numeric_limits<int32_t>::max()}, -1, 0);
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    rows->SetPosition(row);
    const int32_t coursesID = rows->GetObjectID();
    const int32_t courseID = integerColumn(*rows, QStringLiteral("ID"));
    auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(coursesID));
    if (!courses) throw EArvaleError(Format(u"Object %d is not a patient's courses", {coursesID}));
    const std::shared_ptr<ITreatmentCourse> course = courses->FindCourse(courseID);
    if (!course || !ClaimWentUnanswered(*server, *course)) continue;
    course->SetEdiStatus(esReadyToSend);
    server->SaveDirect(courses, true);
  }
}

void TMainForm::OpenEdiPreparation(const std::vector<int32_t>& staffIDs, TDateTime start, TDateTime end) {
  const TClaimsServices& claims = ClaimsServices();
  const bool eDental = IsEDentalTransport();
  const auto& open = eDental ? claims.OpenEDentalPreparation : claims.OpenEdiPreparation;
  if (!open) {
    const QAction* item = MenuItem(QStringLiteral("PrepareEDIItemClick"));
    UserInteraction::messageBox(NotAvailableText(item ? item->text() : EdiTransmissionCaption), Caption,
                                MessageKind::Information, MessageButton::Ok);
    return;
  }
  // Claims whose eDental time to live ran out are marked failed before new ones go.
  if (eDental) TeDentalUtils::TimeOutExpiredCourses();
  open(staffIDs, start, end);
}
