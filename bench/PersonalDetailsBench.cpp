// Opening the dental patient window on its "Personal Details" page, painted, on a
// practice made by arvale-genpractice, for a typical patient (the median course-item
// count of 200 patients sampled with a fixed seed, as bench_open_patient picks it) and
// the heaviest one (most course items among that sample and the first patients made,
// where the generator puts its heavy ones), warm, on the local data server and through
// the client proxy to arvale-server on loopback (its round trips counted); beside the
// patient bundle's open of the same patient on the same data server, bench_open_patient's
// row, in the same run. Both sides must show the same patient: the window's caption
// against the bundle's patient's full name.
//
//   bench_personal_details --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                          [--csv FILE]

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
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/DentalPatientFrm.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The window made, the patient taken up, shown on its first page, painted, closed.
TSideRow windowRow(int32_t id, int samples, bench::TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    trips.start();
    const auto start = Clock::now();
    std::unique_ptr<TDentalPatientForm> window(TPatientForm::Create<TDentalPatientForm>());
    window->SetPatientID(id);
    window->resize(1200, 720);
    window->show();
    const QPixmap painted = window->grab();
    const double ms = bench::MsSince(start);
    trips.stop();
    if (!window->TabFormOf(TPatientDetailsForm::PageCaption) || painted.isNull())
      throw std::runtime_error("the personal details page was not built");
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
  RegisterDentalPatientDetailsTab(*tabs);
  SetPatientTabs(tabs);

  const TMachineFacts facts = MachineFacts(folder, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("Personal details benchmark: the dental window opened on its first page, painted, beside the "
                "patient bundle's open of the same patient, ms",
                args.practice, folder, facts);
  const std::vector<bench::TPick> picks = bench::PickPatients(*server, summary.Result.PatientIDs);
  std::printf("\n== %s practice: the patient window on Personal Details (typical: %d courses, %d items; heaviest: "
              "%d courses, %d items)\n",
              qPrintable(args.size), picks[0].courses, picks[0].items, picks[1].courses, picks[1].items);
  PrintTableHeader(52, "bundle open");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  bool ok = true;
  auto rows = [&](const char* where, bench::TTrips& trips) {
    for (const bench::TPick& pick : picks) {
      const bool heavy = &pick == &picks.back();
      const int n = heavy ? std::max(3, samples / 4) : samples;
      TSideRow window = windowRow(pick.id, n, trips);
      const size_t windowTrips = trips.last;
      TSideRow bundle = bench::BundleOpenRow(pick.id, n, trips);
      TSidedLine line{std::string("details.") + where + pick.name,
                      std::string("window on Personal Details, ") + pick.name + " patient, painted" +
                          (trips.transport ? ", proxy" : ""),
                      "", std::move(window), std::move(bundle)};
      std::string note = heavy ? "goal: under 150 ms" : "goal: under 50 ms";
      if (trips.transport)
        note += "; " + std::to_string(windowTrips) + " round trips (the bundle's open: " + std::to_string(trips.last) +
                ")";
      ok = ok && line.same();
      PrintTableRow(52, line.tableRow(note + "; reference: the bundle's open"), csv, args.size);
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
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_personal_details", QStringLiteral("-details"), 3, 50, args))
    return 2;
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_personal_details: %s\n", e.what());
    return 1;
  }
}
