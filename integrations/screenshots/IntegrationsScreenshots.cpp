// Draws the patient list export window as a user sees it, at the size it opens at,
// over a sample staff list (a hidden dentist among them, one with a long name), one
// dentist ticked; the SMS preferences window with nothing stored; the reminder day
// dialog on a Friday; and the reminders' progress window finished after a run with
// each kind of row. Saves PNG files for people to look at.
//   integrations_screenshots <folder>

#include "dataserver/TarvisServer.h"
#include "integrations/AppointmentRemindersDateForm.h"
#include "integrations/AppointmentRemindersFrm.h"
#include "integrations/ExportPatientsFrm.h"
#include "integrations/SmsPreferencesFrm.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

void addDentist(TStaff& staff, int32_t id, const char* name, bool visible) {
  TDentist* dentist = staff.NewDentist();
  dentist->ID = id;
  dentist->Name = QString::fromUtf8(name);
  dentist->Visible = visible;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;

  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  auto staff = std::make_shared<TStaff>();
  addDentist(*staff, 1, "Alison Baird", true);
  addDentist(*staff, 3, "Callum Dunn", true);
  addDentist(*staff, 4, "Dr Margaret Fitzgerald-Macdonald-Sutherland (retired)", false);
  addDentist(*staff, 6, "Eilidh Fraser", true);
  staff->NewHygienist()->Name = QStringLiteral("Hugh Gene");
  mediator->staff = staff;
  const std::shared_ptr<IMediator> previous = SetMediator(mediator);
  bool ok = true;
  {
    TExportPatientsForm form;
    form.DentistList()->item(1)->setCheckState(Qt::Checked);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("export-patients.png")));
  }
  {
    // Friday 15 March 2024, late afternoon.
    const TClock previousClock = SetClock([] { return EncodeDate(2024, 3, 15) + EncodeTime(16, 30, 0, 0); });
    QTemporaryDir data;
    RegisterTarvisServerClasses();
    auto server = TTarvisServer::Create(data.filePath(QStringLiteral("Arvale.str")));
    SetDataServer(server);
    {
      TSmsPreferencesForm form;
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("sms-preferences.png"))) && ok;
    }
    {
      TAppointmentRemindersDateForm form;
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("reminders-day.png"))) && ok;
    }
    {
      TAppointmentRemindersForm form;
      struct Row {
        int hour, minute, minutes;
        const char *code, *name, *mobile;
        TReminderStatus validated, end;
        const char* message;
      } const rows[] = {
          {9, 0, 20, "1024", "Mrs Alison Baird", "07700 900123", rsQueued, rsSentOk, "Sent OK"},
          {9, 20, 40, "877", "Mr Callum Dunn", "", rsNoMobile, rsNoMobile, nullptr},
          {10, 0, 20, "2311", "Miss Eilidh Fraser", "+44 7700 900456", rsQueued, rsSendError,
           "Message refused. Destination (Not a mobile number)."},
          {10, 30, 10, "95", "Dr Margaret Fitzgerald-Macdonald", "0131 496 0000", rsBadMobilePrefix,
           rsBadMobilePrefix, nullptr},
          {11, 0, 30, "1500", "Mr Hugh Gene", "07700 900789", rsQueued, rsSentOk, "Sent OK"},
      };
      int index = 0;
      for (const Row& r : rows) {
        form.AddRow(EncodeTime(r.hour, r.minute, 0, 0), EncodeTime(0, r.minutes, 0, 0));
        TReminderRowUpdate update;
        update.Row = index++;
        update.Status = r.validated;
        update.PatientCode = QString::fromLatin1(r.code);
        update.PatientName = QString::fromLatin1(r.name);
        update.MobilePhone = QString::fromLatin1(r.mobile);
        form.ShowValidated(update);
        if (r.message) {
          update.Status = r.end;
          update.Message = QString::fromLatin1(r.message);
          form.ShowStatus(update);
        }
      }
      form.ShowFinished();
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("reminders-finished.png"))) && ok;
    }
    SetDataServer(nullptr);
    server.reset();
    SetClock(previousClock);
  }
  SetMediator(previous);
  return ok ? 0 : 1;
}
