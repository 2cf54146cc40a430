// Draws the dental patient window as a user sees it, for a new patient and for a
// stored one, and saves the pictures as PNG files for people to look at.
//   patient_screenshots <folder>

#include "ui/Pictures.h"
#include "model/DentalPatient.h"
#include "patient/DentalPatientForm.h"
#include "patient/screenshots/ClaimOptionsScreenshots.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  bool ok = true;
  const auto previous = SetDentalFactory(std::make_shared<TSampleFactory>(0));
  {
    TDentalPatientForm form;
    form.SetPatientID(0);
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("patient-new.png"))) && ok;
  }
  SetDentalFactory(std::make_shared<TSampleFactory>(57));
  {
    TDentalPatientForm form;
    form.SetPatientID(0);  // the sample factory's patient carries a stored ID
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("patient-stored.png"))) && ok;
  }
  SetDentalFactory(previous);
  ok = SaveClaimOptionsPictures(folder) && ok;
  return ok ? 0 : 1;
}
