// Opening the dental patient window on a practice made by arvale-genpractice to its
// filled course bar (the "Treatment" page shown with the bar, every course in the
// combo, the current one chosen), painted, for the typical and the heaviest patient
// (picked as bench_open_patient picks them), warm, on the local data server and through
// the client proxy to arvale-server on loopback (its round trips counted); beside the
// patient bundle's open of the same patient on the same data server, bench_open_patient's
// row, in the same run. Both sides must show the same patient: the window's caption
// against the bundle's patient's full name.
//
//   bench_course_bar_open --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                         [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/PatientWindowBench.h"
#include "bench/RecordingTransport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalTabReg.h"
#include "patient/DentalPatientFrm.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QComboBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The window made, the patient taken up with its current course, shown on the
// "Treatment" page, painted, closed: done when the course bar shows, its combo holds
// every course and the container's current course (if any) is the window's, chosen.
TSideRow windowRow(int32_t id, int samples, bench::TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    trips.start();
    const auto start = Clock::now();
    std::unique_ptr<TDentalPatientForm> window(TPatientForm::Create<TDentalPatientForm>());
    window->SetPatientID(id);
    window->resize(1200, 720);
    window->show();
    window->ShowTab(QStringLiteral("Treatment"));
    const QPixmap painted = window->grab();
    const double ms = bench::MsSince(start);
    trips.stop();
    const auto courses = window->DentalBundle()->GetCourses();
    if (painted.isNull() || !courses || !window->CoursePanel()->isVisible() ||
        window->CurrentCourse() != courses->GetCurrentCourse() ||
        window->CourseCombo()->count() != courses->CourseCount() ||
        (window->CurrentCourse() && window->CourseCombo()->currentIndex() < 0))
      throw std::runtime_error("the course bar was not filled");
    row.checkDigest = bench::TextDigest(window->windowTitle());
    row.checkCount = 1;
    window->hide();
    if (i > 0) row.samples.push_back(ms);  // the first builds the caches of the style
  }
  return row;
}

int run(const TPracticeRunArgs& args) {
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  if (summary.Result.PatientIDs.empty())
    throw std::runtime_error("the practice at " + args.practice.toStdString() + " has no patients");
  const int samples = args.samples > 0 ? args.samples : 50;
  // The copy's keys are kept by both data servers: they open it as arvale-server's version.
  TTarvisServerOptions options;
  options.Version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
  const QString folder = FreshPracticeCopy(args, options.Version);
  RegisterTarvisServerClasses();
  auto server = TTarvisLocalServer::Create(QDir(folder).filePath(QStringLiteral("Server/Arvale.str")), options);
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  if (auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID))) mediator->staff = staff;
  if (auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(server->Load(TPracticePreferences::FixedID)))
    mediator->prefs = prefs;
  SetMediator(mediator);
  auto tabs = std::make_shared<TPatientTabs>();
  // The course pages' stand-in: the bar shows while a course page shows.
  tabs->RegisterTab(TPatientTabForm::MakerOf<TTreatmentTabForm>(), QStringLiteral("TTreatmentForm"),
                    QStringLiteral("Treatment"));
  SetPatientTabs(tabs);

  const TMachineFacts facts = MachineFacts(folder, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("Course bar benchmark: the dental window opened to its filled course bar, painted, beside the "
                "patient bundle's open of the same patient, ms",
                args.practice, folder, facts);
  const std::vector<bench::TPick> picks = bench::PickPatients(*server, summary.Result.PatientIDs);
  std::printf("\n== %s practice: the patient window to its course bar (typical: %d courses, %d items; heaviest: "
              "%d courses, %d items)\n",
              qPrintable(args.size), picks[0].courses, picks[0].items, picks[1].courses, picks[1].items);
  PrintTableHeader(58, "bundle open");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  bool ok = true;
  auto rows = [&](const char* where, bench::TTrips& trips) {
    for (const bench::TPick& pick : picks) {
      const bool heavy = &pick == &picks.back();
      const int n = heavy ? std::max(3, samples / 4) : samples;
      TSideRow window = windowRow(pick.id, n, trips);
      const size_t windowTrips = trips.last;
      TSideRow bundle = bench::BundleOpenRow(pick.id, n, trips);
      TSidedLine line{std::string("course_bar_open.") + where + pick.name,
                      std::string("window to the filled course bar, ") + pick.name + " patient" +
                          (trips.transport ? ", proxy" : ""),
                      "", std::move(window), std::move(bundle)};
      std::string note = heavy ? "goal: under 150 ms" : "goal: under 50 ms";
      if (trips.transport)
        note += "; " + std::to_string(windowTrips) + " round trips (the bundle's open: " + std::to_string(trips.last) +
                ")";
      ok = ok && line.same();
      PrintTableRow(58, line.tableRow(note + "; reference: the bundle's open"), csv, args.size);
    }
  };
  bench::TTrips local;
  rows("", local);

  // The same through the proxy to arvale-server serving this copy.
  SetDataServer(nullptr);
  server.reset();
  QProcess stand;
  const int portBase = bench::StartStandIn(stand, folder, 600000, QDir(folder).filePath(QStringLiteral("server.log")));
  {
    auto transport = std::make_shared<bench::RecordingTransport>(bench::StandInTransport(portBase));
    auto proxy = TTarvisProxyServer::Create();
    proxy->SetTransport(transport);
    SetDataServer(proxy);
    bench::TTrips proxied{transport.get()};
    rows("proxy.", proxied);
    SetDataServer(nullptr);
  }
  stand.terminate();
  if (!stand.waitForFinished(60000)) stand.kill();
  SetPatientTabs(nullptr);
  SetMediator(nullptr);
  SetDataServer(nullptr);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_course_bar_open", QStringLiteral("-course-bar"), 3, 50, args))
    return 2;
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_course_bar_open: %s\n", e.what());
    // What a failed check left set goes before the application does.
    SetPatientTabs(nullptr);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    return 1;
  }
}
