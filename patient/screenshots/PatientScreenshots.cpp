// Draws the dental patient window's frame as a user sees it, for a new patient and
// for a stored one, with the sheets of the dental window's pages (blank pages stand
// in for them), and saves the pictures as PNG files for people to look at.
//   patient_screenshots <folder>

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/screenshots/ChartingScreenshots.h"
#include "patient/screenshots/ClaimOptionsScreenshots.h"
#include "patient/screenshots/PerioScreenshots.h"
#include "patient/screenshots/PatientPagesScreenshots.h"
#include "patient/screenshots/DetailsScreenshots.h"
#include "patient/screenshots/EstimateScreenshots.h"
#include "patient/screenshots/PaymentsScreenshots.h"
#include "patient/screenshots/TreatmentScreenshots.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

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

// A course page with nothing on it yet: the course bar shows below it.
class TBlankCoursePage : public TTreatmentTabForm {
public:
  using TTreatmentTabForm::TTreatmentTabForm;
};

// The window told again that its patient was taken up, once the sample courses are
// in its bundle.
class TSampleWindow : public TDentalPatientForm {
public:
  using TDentalPatientForm::TDentalPatientForm;
  void PatientTakenUp() { BundleChanged(); }
};

// Two courses of the sample patient: an older complete one and the current one, an
// AG3 course whose totals need prior approval.
std::shared_ptr<ICourses> sampleCourses(int32_t patientID) {
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(patientID);
  auto older = courses->AddCourse();
  older->SetDate(EncodeDate(2023, 11, 6));
  older->SetEDIRef(3117);
  older->SetCompletionDate(EncodeDate(2023, 12, 4));
  auto current = courses->AddCourse();
  current->SetDate(EncodeDate(2024, 3, 5));
  current->SetEDIRef(3242);
  current->SetExemption(etAG3);
  current->SetAG3Amount(12.5);
  current->SetDefaultFeeType(1);
  current->SetDefaultStaffID(7);
  current->ApplyCalculatedTotals(true, 512.40, 384.30, 0, 0);
  courses->SetCurrentCourse(current);
  return courses;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  // An empty practice data file in a folder of its own, for the courses look-ups.
  QTemporaryDir home;
  qputenv("ARVALE_HOME", home.path().toLocal8Bit());
  qputenv("ARVALE_SETTINGS", home.filePath(QStringLiteral("Settings")).toLocal8Bit());
  QDir().mkpath(home.filePath(QStringLiteral("Server")));
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  auto tabs = std::make_shared<TPatientTabs>();
  for (const char* caption : {"Personal Details", "Treatment", "Charting", "Perio", "Appointments", "Payments", "Notes"}) {
    const bool coursePage = QByteArray(caption) == "Treatment" || QByteArray(caption) == "Charting" ||
                            QByteArray(caption) == "Perio";
    tabs->RegisterTab(coursePage ? TPatientTabForm::MakerOf<TBlankCoursePage>() : TPatientTabForm::MakerOf<TBlankPage>(),
                      QStringLiteral("TBlankPage"), QString::fromLatin1(caption));
  }
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  auto* dentist = mediator->staff->NewDentist();
  dentist->ID = 7;
  dentist->Name = QStringLiteral("Morag Bell");
  const auto previousMediator = SetMediator(mediator);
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
  {
    std::unique_ptr<TSampleWindow> form(TPatientForm::Create<TSampleWindow>());
    form->SetPatientID(0);
    form->DentalBundle()->SetCourses(sampleCourses(57));
    form->PatientTakenUp();
    form->ShowTab(QStringLiteral("Treatment"));
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("patient-course-bar.png"))) && ok;
  }
  ok = SaveDetailsPictures(folder) && ok;  // its patient is the sample factory's
  ok = SaveChartingPictures(folder) && ok;  // its layout is stored in the data file
  SetDentalFactory(previous);
  SetMediator(previousMediator);
  SetPatientTabs(previousTabs);
  SetDataServer(nullptr);
  server.reset();
  ok = SaveClaimOptionsPictures(folder) && ok;
  ok = SavePerioPictures(folder) && ok;
  ok = SavePatientPagesPictures(folder) && ok;
  ok = SaveEstimatePictures(folder) && ok;
  ok = SavePaymentsPictures(folder) && ok;
  ok = SaveTreatmentPictures(folder) && ok;
  return ok ? 0 : 1;
}
