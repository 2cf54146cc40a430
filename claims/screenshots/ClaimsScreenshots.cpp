// Draws the claims windows as a user sees them and saves the pictures as PNG files for
// people to look at: the error log of a claim build with three errors, each page.
// The DPD EDI report of the tests' fixture, as a browser shows it. The EDI settings
// windows over a sample practice's settings: "EDI Preferences" with the N3 frame, with
// eDental chosen and on its Advanced page; "Set EDI Serial Numbers" and "Change EDI
// Transmission Serial Number". "EDI Send & Receive" after a run whose receiving failed,
// over a transport of this program's own that pretends to send. The CHI search's wait
// and its "Select Patient".
//   claims_screenshots <folder>

#include "claims/AutomatedTestingFrm.h"
#include "claims/ChangeEdiSerialNoFrm.h"
#include "claims/EdiErrorLogger.h"
#include "claims/EdiPreferencesFrm.h"
#include "claims/N3PreferencesFram.h"
#include "claims/SetEdiSerialNumbersFrm.h"
#include "claims/eDentalPatientSearchProgressFrm.h"
#include "claims/eDentalSelectPatientFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/claims/EdiHelper.h"
#include "claims/ErrorLogFrm.h"
#include "claims/EdiProcessor.h"
#include "claims/EdiSendRecvFrm.h"
#include "platform/Synchronize.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "platform/Windows1252.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTemporaryDir>

namespace {

std::shared_ptr<TDentalPatient> Patient(int32_t code, const char* title, const char* forename, const char* surname) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(code);
  patient->SetTitle(QString::fromUtf8(title));
  patient->SetForename(QString::fromUtf8(forename));
  patient->SetSurname(QString::fromUtf8(surname));
  return patient;
}

std::shared_ptr<TTreatmentCourse> Course(int32_t id, TDateTime date) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetID(id);
  course->SetDate(date);
  return course;
}

// Reports each claim file of the Outbox sent; receiving fails.
class PictureTransport : public TLogger, public IEdiTransport {
public:
  using TLogger::TLogger;
  bool Connect() override { return true; }
  void Disconnect() override {}
  void SendFiles(const QString& folder, const TFileSentEvent& onFileSent) override {
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.snd")}, QDir::Files, QDir::Name)) {
      Log(QStringLiteral("Sending file ") + name);
      onFileSent(folder + name);
    }
  }
  void ReceiveFiles(const QString&, const QString&) override {
    throw EArvaleError(QStringLiteral("Could not log in to the mailbox harbourdental"));
  }
  bool IsAsync() override { return false; }
};

}  // namespace

// GP17Screenshots.cpp
bool SaveGP17Pictures(const QDir& folder);
// ScheduleScreenshots.cpp: the schedule windows over a data file in the base folder.
bool SaveSchedulePictures(const QDir& folder, const QString& base);
// The EDI administration lists and the eDental windows (EdiListScreenshots.cpp).
bool SaveEdiListPictures(const QDir& folder, const QString& base);

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  // The page is also written to the base folder: a temporary one here.
  QTemporaryDir base;
  qputenv("ARVALE_HOME", base.path().toUtf8());

  TEdiErrorLogger logger;
  logger.LogCourseError(QStringLiteral("\"W1A 1AB\" is not a valid postcode"), Patient(1042, "Mrs", "Jean", "Fraser"),
                        Course(3, EncodeDate(2021, 3, 5)));
  logger.LogCourseError(QStringLiteral("CHI Number 0101901232 is not valid for a female."),
                        Patient(1187, "Miss", "Anne", "O'Neil"), Course(7, EncodeDate(2021, 4, 19)));
  logger.LogCourseError(QStringLiteral("\"01A1\" is not a valid NHS code <tooth 36>"), Patient(2301, "", "Ian", "McLeod"),
                        Course(12, EncodeDate(2021, 5, 2)));
  QString html;
  logger.WriteHtml(html);

  TErrorLogForm form;
  form.SetHtml(html);
  form.SetLines(logger.Lines());
  bool ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("error-log-html.png")));
  form.Pages()->setCurrentIndex(1);
  ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("error-log-text.png"))) && ok;

  QFile report(QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fixtures/DpdReport.htm"));
  QTextBrowser browser;
  browser.resize(900, 760);
  // Words are never broken: the labels' column is 1 pixel wide and takes the width of
  // its longest label, whose blanks are non-breaking, as a browser shows it.
  browser.setWordWrapMode(QTextOption::WordWrap);
  browser.setHtml(report.open(QIODevice::ReadOnly) ? Windows1252::decode(report.readAll()) : QStringLiteral("missing"));
  ok = SaveWindowPicture(browser, folder.filePath(QStringLiteral("dpd-report.png"))) && ok;

  // The EDI settings windows over a data file of their own in the base folder.
  {
    RegisterTarvisServerClasses();
    QDir().mkpath(base.filePath(QStringLiteral("Server")));
    auto server = TTarvisServer::Create(base.filePath(QStringLiteral("Server/Arvale.str")));
    SetDataServer(server);
    {
      auto preferences = std::dynamic_pointer_cast<TEdiPreferences>(TEdiHelper::GetOrCreateEdiPreferences());
      preferences->SetSiteNumber(QStringLiteral("60412"));
      preferences->SetEdiTransport(TEdiTransport::etN3);
      TN3Preferences& n3 = preferences->GetN3Preferences();
      n3.SenderEmail = QStringLiteral("reception@harbourdental.scot");
      n3.Username = QStringLiteral("harbourdental");
      n3.Password = QStringLiteral("secret");
      server->SaveDirect(preferences, true);
      server->SetCounterValue(ctEdiRef, 18342);
      server->SetCounterValue(ctEdiTransmissionSerialNo, 1207);
      server->SetCounterValue(ctEdiFileNumber, 486);
    }
    {
      TEdiPreferencesForm form;
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-preferences-n3.png"))) && ok;
      form.ProviderButton(TEdiPreferencesEdit::EDentalProvider)->setChecked(true);
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-preferences-edental.png"))) && ok;
      form.PageControl1()->setCurrentIndex(1);
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-preferences-advanced.png"))) && ok;
    }
    {
      TSetEdiSerialNumbersForm form(TEdiSerialNumbers::Current());
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("set-edi-serial-numbers.png"))) && ok;
    }
    {
      TChangeEdiSerialNoForm form;
      form.FromSpin()->setValue(1206);
      form.ToSpin()->setValue(1207);
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("change-edi-serial-number.png"))) && ok;
    }
    {
      SetEdiProcessorFactory(std::make_shared<TEdiProcessorFactory>());
      RegisterEdiTransport(TEdiTransportKind::Email, [](const TLogCallback& log, const QString&) {
        return std::make_shared<PictureTransport>(log);
      });
      const QString edi = base.filePath(QStringLiteral("EDI/"));
      QDir().mkpath(edi + QStringLiteral("Outbox"));
      for (const int serial : {1206, 1207}) {
        QFile claim(edi + QStringLiteral("Outbox/A0DPD%1.snd").arg(serial - 721, 3, 10, QLatin1Char('0')));
        if (claim.open(QIODevice::WriteOnly))
          claim.write(QStringLiteral("UNB+UNOA:1+60412+A0DPD::+210305:1200+%1++GP17++++1'UNZ+0+%1'")
                          .arg(serial, 6, 10, QLatin1Char('0'))
                          .toLatin1());
      }
      TEdiSendRecvForm form(nullptr, edi);
      form.show();
      WaitServingCalls([&form] { return form.Model().Done(); });
      ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("edi-send-receive.png"))) && ok;
      RegisterEdiTransport(TEdiTransportKind::Email, {});
      SetEdiProcessorFactory(nullptr);
    }
    TCountersHelper::ReleaseObserver();
    SetDataServer(nullptr);
    server.reset();
  }
  // The CHI search: its wait on a secondary search 37 seconds in, and "Select Patient".
  {
    TeDentalPatientSearchProgressForm progress;
    const TDateTime start = Now();
    const TClock previous = SetClock([start] { return start; });
    progress.Prepare(120, true);
    SetClock([start] { return start + 37000.0 / MSecsPerDay; });
    progress.Tick();
    progress.Timer()->stop();
    ok = SaveWindowPicture(progress, folder.filePath(QStringLiteral("edental-patient-search.png"))) && ok;
    SetClock(previous);
    TeDentalSelectPatientForm select;
    const TFoundPatient candidates[] = {{"Fraser", "Jean", "IV1 1AA", true, EncodeDate(1960, 4, 1)},
                                        {"Frazer", "Jeanie", "IV2 2BB", true, EncodeDate(1961, 5, 2)},
                                        {"Fraser", "John", "IV1 1AA", false, EncodeDate(1958, 11, 23)}};
    for (int i = 0; i < 3; ++i) select.AddPatient(candidates[i], i);
    select.PatientList()->topLevelItem(1)->setSelected(true);
    ok = SaveWindowPicture(select, folder.filePath(QStringLiteral("edental-select-patient.png"))) && ok;
  }
  // The automated-testing window after a driver's first commands.
  {
    qputenv("ARVALE_AUTOMATION_FOLDER", QFile::encodeName(base.filePath(QStringLiteral("automation"))));
    TAutomatedTestingForm form(nullptr);
    form.Testing().PipeCommand(QStringLiteral(R"({"command": "echo", "data": {"useCase": "UC01", "patientCode": 1001}})"));
    form.Testing().WindowMessage(Windows1252::encode(QStringLiteral(R"({"command": "Echo", "data": "Zoë"})")));
    form.Testing().PipeCommand(QStringLiteral(R"({"command": "SetUpSurgery", "data": {}})"));
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("automated-testing.png"))) && ok;
  }
  ok = SaveGP17Pictures(folder) && ok;
  ok = SaveSchedulePictures(folder, base.path()) && ok;
  ok = SaveEdiListPictures(folder, base.path()) && ok;
  return ok ? 0 : 1;
}
