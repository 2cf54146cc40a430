// Draws the estimate written in Word as its reader sees it: the committed estimate
// template filled through the document stand-in for a sample patient and course (an
// item left out of the estimate, a baseline item, a name and a description with
// markup characters), written to a temporary documents folder, then printed to PDF by
// LibreOffice and its first page saved as a PNG file for people to look at.
//   integrations_word_screenshots <folder>

#include "dataserver/TarvisServer.h"
#include "integrations/DocxWord.h"
#include "integrations/WordEstimate.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeInformationService.h"
#include "model/FeeScales2.h"
#include "model/PracticePrefs.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/UserInteraction.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

// The desktop is not asked to open the document: the picture is made from it here.
class TNoShellOpen : public IShellOpen {
public:
  // Claims success without starting anything, so code that opens the document after writing it
  // carries on as if the desktop had taken it.
  bool Open(const QString&) override { return true; }
  bool HandlesScheme(const QString&) override { return false; }
};

// Runs one outside program to its end. A failed start, a crash, a non-zero exit code and a run
// longer than five minutes (300000 ms) are all treated alike: the program's name is printed and
// the result is false.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  // The child's own error text goes straight to this program's standard error, ahead of the
  // "failed" line below.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return false;
  }
  return true;
}

}  // namespace

// Replaces the process-wide clock, data server, mediator, fee scales and shell one after another,
// builds and prints the estimate in an inner block, then puts them back in the reverse order. The
// exit code is 0 only when the template, both outside programs and the check for the PNG file
// succeeded.
int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when it is constructed. A value
  // already in the environment wins, so the program can still be run on a real display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir folder;
  // A non-zero code leaves here, before any process-wide object has been replaced, so there is
  // nothing to put back.
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) {
    std::fprintf(stderr, "no soffice (scripts/install-deps installs libreoffice-writer-nogui)\n");
    return 1;
  }

  // Monday 1 March 2027, 9:05.
  const TClock previousClock = SetClock([] { return EncodeDate(2027, 3, 1) + EncodeTime(9, 5, 0, 0); });
  QTemporaryDir work;
  RegisterTarvisServerClasses();
  auto server = TTarvisServer::Create(work.filePath(QStringLiteral("Arvale.str")));
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private", "Plan <Co>"}));
  const std::shared_ptr<IMediator> previousMediator = SetMediator(mediator);
  auto scale = std::make_shared<TFeeScale2>();
  // The fees given to the sample items below come from these lines: 19.04 is the second amount of
  // EXAM, and 45.00, 420.00 and 12.50 appear on the FILL, CROW and SCAL lines. BASE has no line
  // here.
  scale->LoadFromLines(TStringList(QStringList{
                           "1/1/2024,384.30,390.00", "", "",
                           "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00,35.00,35.00",
                           "Restorative,FILL,Filling & <seal>,1401,40.00,32.00,45.00,45.00,50.00,50.00",
                           "Restorative,CROW,Crown (porcelain bonded to precious metal),1501,200.00,160.00,420.00,420.00,380.00,380.00",
                           "Periodontal,SCAL,Scale and polish,1001,23.80,19.04,30.00,30.00,12.50,12.50"}),
                       false);
  auto scales = std::make_shared<testsupport::FakeFeeScales>();
  // The key is the date on the scale's first line, 1 January 2024; the course is dated 1 March
  // 2024, after it.
  scales->scales[EncodeDate(2024, 1, 1)] = scale;
  const std::shared_ptr<IFeeScalesManager> previousScales = std::exchange(FeeScalesManager(), scales);
  const std::shared_ptr<IShellOpen> previousShell = ShellOpen::set(std::make_shared<TNoShellOpen>());

  // Each later step is joined to this with &&, so the first failure skips the remaining programs
  // while the restoring at the end still runs.
  bool ok = true;
  {
    // The patient, bundle, course and sources belong to this block, so these owners let go before
    // the mediator and data server are taken away.
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(QStringLiteral("O'Neil & <Co>"));
    // The bundle loads the patient by ID, so the patient has to be stored first.
    server->Save(patient, false);
    auto bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(patient->GetID());
    auto course = bundle->GetOrCreateCourses()->AddCourse();
    course->SetDate(EncodeDate(2024, 3, 1));
    // EXAM is the item left out: its false flag keeps tsEstimate out of its status. BASE is the
    // baseline item, with fee type 0 and no fee.
    const struct {
      const char* code;
      int32_t feeType;
      bool estimate;
      double patientFee;
    } items[] = {{"EXAM", 1, false, 19.04}, {"FILL", 2, true, 45}, {"BASE", 0, true, 0}, {"CROW", 2, true, 420}, {"SCAL", 3, true, 12.5}};
    for (const auto& item : items) {
      auto treatment = course->NewTreatment();
      treatment->SetText(QString::fromUtf8(item.code));
      treatment->SetFeeType(item.feeType);
      TTreatmentStatus status;
      if (item.estimate) status.Include(TTreatmentState::tsEstimate);
      treatment->SetStatus(status);
      treatment->SetFees(item.patientFee, item.patientFee);
    }
    TWordEstimateSources sources;
    // The bundle is captured by value, which keeps it alive for as long as the name may be asked
    // for.
    sources.patientName = [bundle] { return bundle->GetOrCreatePatient()->GetFullName(); };
    sources.course = course;
    sources.feeInfo = std::make_shared<TFeeInformationService>(course);
    sources.feeTypeName = [mediator](int32_t type) { return mediator->prefs->GetFeeScaleName(type); };
    const QString documents = work.filePath(QStringLiteral("Documents"));
    QDir().mkpath(documents);
    DocxWord::Register(documents);
    try {
      TWordTemplate wordTemplate(QStringLiteral(ARVALE_SOURCE_DIR "/integrations/tests/fixtures/estimate-template.dotx"));
      AddWordEstimateHandlers(wordTemplate, sources);
      wordTemplate.Execute();
    } catch (const std::exception& error) {
      // Reported and remembered rather than allowed to leave main, because the process-wide
      // objects still have to be put back.
      std::fprintf(stderr, "the estimate failed: %s\n", error.what());
      ok = false;
    }
    // Relies on the document being saved under this name in the folder registered above.
    const QString document = QDir(documents).filePath(QStringLiteral("Document1.docx"));
    const QString pdf = work.filePath(QStringLiteral("pdf"));
    // A profile inside the temporary folder keeps LibreOffice away from the user's own profile and
    // from the lock of an instance already running. The setting takes a file URL, not a plain
    // path.
    ok = ok && run(soffice, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString(),
                             QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), pdf, document});
    // -f 1 and -l 1 limit the output to the first page. With -singlefile no page number is added,
    // and pdftoppm appends ".png" itself, so the name is given without an extension and checked
    // with it below.
    ok = ok && run(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"), QStringLiteral("1"),
                    QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), QDir(pdf).filePath(QStringLiteral("Document1.pdf")),
                    folder.filePath(QStringLiteral("word-estimate"))});
    ok = ok && QFileInfo::exists(folder.filePath(QStringLiteral("word-estimate.png")));
  }
  Word::SetGetActiveObject(nullptr);
  Word::SetCreateComObject(nullptr);
  ShellOpen::set(previousShell);
  FeeScalesManager() = previousScales;
  SetMediator(previousMediator);
  SetDataServer(nullptr);
  // The data file lies in the temporary folder, so the server is let go before that folder is
  // removed on return.
  server.reset();
  SetClock(previousClock);
  return ok ? 0 : 1;
}
