// Draws the patient list export window as a user sees it, at the size it opens at,
// over a sample staff list (a hidden dentist among them, one with a long name), one
// dentist ticked. Saves a PNG file for people to look at.
//   integrations_screenshots <folder>

#include "integrations/ExportPatientsFrm.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>

#include <stdexcept>

namespace {

// The staff list of the sample practice; nothing else is asked for.
class TSampleMediator : public IMediator {
public:
  std::shared_ptr<IStaff> staff = std::make_shared<TStaff>();
  std::shared_ptr<IPracticePreferences> prefs = std::make_shared<TPracticePreferences>();

  std::shared_ptr<IStaff> GetStaff() override { return staff; }
  void SetStaff(const std::shared_ptr<IStaff>& value) override { staff = value; }
  std::shared_ptr<IAppointmentPrefs> GetAppointmentPrefs() override { return nullptr; }
  void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>&) override {}
  int32_t GetCurrentStaffID() override { return 0; }
  void SetCurrentStaffID(int32_t) override {}
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>&, bool) override { return {}; }
  int16_t GetPrinterBin() override { return 0; }
  void SetPrinterBin(int16_t) override {}
  bool GetWizardRan() override { return false; }
  QString GetVersion() override { return QStringLiteral("1.0.0.0"); }
  bool GetTestingMode() override { return true; }
  void SetTestingMode(bool) override {}
  void Reconnect() override { throw std::logic_error("no reconnection in the pictures"); }
  void UseTestFile(const QString&) override { throw std::logic_error("no test file in the pictures"); }
  std::shared_ptr<IeDentalServices> GeteDentalServices() override { return nullptr; }
  std::shared_ptr<IPricingServices> GetPricingServices() override { return nullptr; }
  std::shared_ptr<IFeeFilesServices> GetFeeFilesServices() override { return nullptr; }
  std::shared_ptr<IFeeScales> GetFeeScales() override { return nullptr; }
  void SetFeeScales(const std::shared_ptr<IFeeScales>&) override {}
  int32_t GetFeeScaleIDForPatient(int32_t, TDateTime) override { return 0; }
  std::shared_ptr<IPracticePreferences> GetPracticePreferences() override { return prefs; }
};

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

  auto mediator = std::make_shared<TSampleMediator>();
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
  SetMediator(previous);
  return ok ? 0 : 1;
}
