// Draws the dental patient window's frame as a user sees it, for a new patient and
// for a stored one, with the sheets of the dental window's pages (blank pages stand
// in for them), and saves the pictures as PNG files for people to look at.
//   patient_screenshots <folder>

#include "model/DentalPatient.h"
#include "patient/DentalPatientFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/screenshots/ClaimOptionsScreenshots.h"
#include "patient/screenshots/PerioScreenshots.h"
#include "patient/screenshots/PatientPagesScreenshots.h"
#include "patient/screenshots/DetailsScreenshots.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

namespace {

// Hands out the sample patient in place of a practice's new ones (no data file is
// opened for the pictures).
class TSampleFactory : public IDentalFactory {
public:
  explicit TSampleFactory(int32_t id) : m_id(id) {}
  std::shared_ptr<IPatient> NewPatient() override {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetNewPatientValues();
    patient->SetCode(1042);
    patient->SetTitle(QStringLiteral("Mrs"));
    patient->SetForename(QStringLiteral("Jean"));
    patient->SetSurname(QStringLiteral("Fraser"));
    patient->SetID(m_id);
    return patient;
  }
  std::shared_ptr<IPatientForm> NewPatientForm(const std::shared_ptr<IApplicationState>&) override { return nullptr; }

private:
  int32_t m_id;
};

// A page with nothing on it yet.
class TBlankPage : public TDentalPatientTabForm {
public:
  using TDentalPatientTabForm::TDentalPatientTabForm;
};

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  auto tabs = std::make_shared<TPatientTabs>();
  for (const char* caption : {"Personal Details", "Treatment", "Charting", "Perio", "Appointments", "Payments", "Notes"})
    tabs->RegisterTab(TPatientTabForm::MakerOf<TBlankPage>(), QStringLiteral("TBlankPage"), QString::fromLatin1(caption));
  const auto previousTabs = SetPatientTabs(tabs);
  bool ok = true;
  const auto previous = SetDentalFactory(std::make_shared<TSampleFactory>(0));
  {
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetPatientID(0);
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("patient-new.png"))) && ok;
  }
  SetDentalFactory(std::make_shared<TSampleFactory>(57));
  {
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetPatientID(0);  // the sample factory's patient carries a stored ID
    form->ShowTab(QStringLiteral("notes"));
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("patient-stored.png"))) && ok;
  }
  ok = SaveDetailsPictures(folder) && ok;  // its patient is the sample factory's
  SetDentalFactory(previous);
  SetPatientTabs(previousTabs);
  ok = SaveClaimOptionsPictures(folder) && ok;
  ok = SavePerioPictures(folder) && ok;
  ok = SavePatientPagesPictures(folder) && ok;
  return ok ? 0 : 1;
}
