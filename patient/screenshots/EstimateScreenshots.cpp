/*
 * Draws the estimate window twice over one sample course, first as an estimate and then as an
 * invoice. To do so it builds a small practice: template files in a temporary home folder, a fixed
 * clock, a fake mediator with staff and fee scale names, a fee scale and a local data server.
 * These are process-wide settings, so the previous clock, mediator, fee scales and ARVALE_HOME are
 * kept and put back at the end. The home folder and ARVALE_HOME must be ready before the server
 * asks for its data file name.
 */
#include "patient/screenshots/EstimateScreenshots.h"

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/EstimateFrm.h"
#include "ui/Pictures.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A practice's templates as a practice might write them: the page, a "|", one row.
const char* const EstimatePage =
    "<html><body>\r\n"
    "<table width=\"100%%\"><tr><td><h2>Treatment Estimate</h2></td>"
    "<td align=\"right\"><small>%s</small></td></tr></table>\r\n"
    "<p>Patient: <b>%s</b><br><small>Prepared %s</small></p>\r\n"
    "<table width=\"100%%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\">\r\n"
    "<tr bgcolor=\"#e8e8e8\"><th align=\"left\">Treatment</th><th align=\"left\">Fee scale</th>"
    "<th align=\"right\">Fee</th><th align=\"right\">You pay</th></tr>\r\n%s\r\n"
    "<tr><td><b>%s</b></td><td></td><td align=\"right\"><b>%s</b></td><td align=\"right\"><b>%s</b></td></tr>\r\n"
    "</table>\r\n<p><small>This estimate is valid for 3 months. Prices in \xA3.</small></p>\r\n</body></html>\r\n";
// Has the same seven %s holders in the same order as EstimatePage: practice, name, date, rows,
// then the caption and two amounts of the total line. They are told apart by position alone, so
// moving one changes what it shows. A literal percent sign is written %%.
const char* const InvoicePage =
    "<html><body>\r\n"
    "<table width=\"100%%\"><tr><td><h2>Invoice</h2></td>"
    "<td align=\"right\"><small>%s</small></td></tr></table>\r\n"
    "<p>To: <b>%s</b><br><small>Date %s</small></p>\r\n"
    "<table width=\"100%%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\">\r\n"
    "<tr bgcolor=\"#e8e8e8\"><th align=\"left\">Treatment</th><th align=\"left\">Fee scale</th>"
    "<th align=\"right\">Fee</th><th align=\"right\">Amount due</th></tr>\r\n%s\r\n"
    "<tr><td><b>%s</b></td><td></td><td align=\"right\"><b>%s</b></td><td align=\"right\"><b>%s</b></td></tr>\r\n"
    "</table>\r\n<p><small>Payment is due within 14 days. Thank you.</small></p>\r\n</body></html>\r\n";
// One table row with four holders, in the order of the page's headings: treatment, fee scale, fee
// and the patient's part.
const char* const Row =
    "<tr><td valign=\"top\">%s</td><td valign=\"top\">%s</td><td align=\"right\" valign=\"top\">%s</td>"
    "<td align=\"right\" valign=\"top\">%s</td></tr>";

// Makes the parent folders first, since QFile::open does not. The file is opened without text
// mode, so the bytes go out unchanged: \r\n stays as it is and \xA3 stays one byte. A short write
// counts as a failure.
bool writeTemplate(const QTemporaryDir& home, const QString& relative, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(home.filePath(relative)).path());
  QFile file(home.filePath(relative));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Mrs Jean Fraser's course: a filling on UR6, an examination done, a scale & polish.
std::shared_ptr<TDentalPatientBundle> sampleBundle(IDataServer& server) {
  // The patient is saved before the bundle is made, because the bundle loads it by ID. The courses
  // are then added in memory and not saved here, so the windows must be given this same bundle.
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetNewPatientValues();
  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser"));
  patient->SetDentist(7);
  server.Save(patient, false);
  auto bundle = std::make_shared<TDentalPatientBundle>();
  bundle->LoadPatient(patient->GetID());
  auto courses = bundle->GetOrCreateCourses();
  auto course = courses->AddCourse();
  course->SetDate(EncodeDate(2024, 3, 5));
  course->SetUseLegacyFeeCalculator(true);  // a private course: no calculator is run for the pictures
  courses->SetCurrentCourse(course);
  // Fee types count from 1 in the mediator's list: 2 is Private, 3 is Denplan. Tooth 16 is UR6 in
  // two-digit tooth notation, and 0 means no tooth. The fees add up to 162.00 and the patient's
  // parts to 138.50.
  const struct {
    const char* code;
    int32_t feeType;
    bool complete;
    int32_t tooth;
    double fee, patientFee;
  } items[] = {
      {"EXAM", 2, true, 0, 30, 30},
      {"FILL", 2, false, 16, 65, 65},
      {"SCAL", 3, false, 0, 42, 18.5},
      {"XRAY", 2, false, 0, 25, 25},
  };
  for (const auto& item : items) {
    auto treatment = course->NewTreatment();
    treatment->SetText(QString::fromLatin1(item.code));
    treatment->SetFeeType(item.feeType);
    // A completed item keeps its estimate state as well: EXAM ends up with both, the other three
    // with tsEstimate alone.
    TTreatmentStatus status{TTreatmentState::tsEstimate};
    if (item.complete) status.Include(TTreatmentState::tsComplete);
    treatment->SetStatus(status);
    treatment->SetTooth(item.tooth);
    treatment->SetFees(item.fee, item.patientFee);
  }
  return bundle;
}

}  // namespace

bool SaveEstimatePictures(const QDir& folder) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath("Server");
  // A fixed time, 15 March 2024 at 10:30, keeps dates taken from the clock the same on every run.
  const TClock previousClock = SetClock([] { return EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0); });
  // A failed write makes ok false for good, but the pictures are still tried.
  bool ok = writeTemplate(home, QStringLiteral("Templates/Estimates/EstimateB.htm"),
                          QByteArray(EstimatePage) + '|' + Row) &&
            writeTemplate(home, QStringLiteral("Templates/Invoices/Invoice.htm"), QByteArray(InvoicePage) + '|' + Row);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Denplan"}));
  mediator->prefs->GetPracticeAddress().SetText(u"Bridge Street Dental Practice\r\n14 Bridge Street\r\nPerth PH1 5AA");
  auto* dentist = mediator->staff->NewDentist();
  // Must match the SetDentist(7) of the sample patient.
  dentist->ID = 7;
  dentist->Name = QStringLiteral("Morag Bell");
  const auto previousMediator = SetMediator(mediator);
  auto scales = std::make_shared<testsupport::FakeFeeScales>();
  auto scale = std::make_shared<TFeeScale2>();
  // The last six numbers of a treatment line are three pairs of fee and patient's part, in the
  // order of the fee scale names. SCAL has fee type 3, so its pair is the third, 42.00 and 18.50,
  // the same as in sampleBundle. Keep the two in step.
  scale->LoadFromLines(TStringList(QStringList{"1/3/2024,384.30,390.00", "", "",
                                               "Diagnosis,EXAM,Examination,0101,8.60,6.88,30.00,30.00,0,0",
                                               "Diagnosis,XRAY,Radiographs (2 films),0201,5.60,4.48,25.00,25.00,0,0",
                                               "Restorative,FILL,White filling,1402,12.00,9.60,65.00,65.00,0,0",
                                               "Periodontal,SCAL,Scale & polish,1001,11.00,8.80,42.00,42.00,42.00,18.50"}),
                       false);
  // The key is the date in the scale's first line, 1/3/2024 with the day first. It lies before the
  // course date of 5 March.
  scales->scales[EncodeDate(2024, 3, 1)] = scale;
  // FeeScalesManager() returns a reference, so the exchange installs the new scales and hands back
  // the old ones in one step.
  const auto previousScales = std::exchange(FeeScalesManager(), scales);
  try {
    RegisterTarvisServerClasses();
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    auto bundle = sampleBundle(*server);
    for (const bool invoice : {false, true}) {
      TEstimateForm window;
      // The kind of document is chosen before the bundle and the course are handed over.
      window.SetInvoice(invoice);
      window.SetBundle(bundle);
      window.SetCourse(bundle->GetCourses()->GetCurrentCourse());
      ok = SaveWindowPicture(window, folder.filePath(invoice ? QStringLiteral("invoice.png")
                                                             : QStringLiteral("estimate.png"))) &&
           ok;
    }
    // Lets go of the bundle while the data server is still set.
    bundle.reset();
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    // The bundle and the local server pointer were already released when the exception left the
    // try block. What remains is to clear the global server and go on to the restoring steps
    // below.
    std::fprintf(stderr, "patient_screenshots: estimate: %s\n", e.what());
    ok = false;
    SetDataServer(nullptr);
  }
  FeeScalesManager() = previousScales;
  SetMediator(previousMediator);
  SetClock(previousClock);
  // qgetenv gives an empty array for an unset variable as well as for an empty one; both end up
  // unset.
  if (oldHome.isEmpty())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
