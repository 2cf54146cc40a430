// What the mediator adds to a program's start: TMediator::Create (connect, default
// printer bin, the appointment preferences, the staff check, the fee-scale tree; in
// the client also the fee-file names request) beside opening the data server alone,
// in the same run, on a copy of a practice arvale-genpractice made: the full program's
// local server over the data file, and the client program's proxy to the network data
// server stand-in (arvale-server) on loopback. The two of each pair are timed in turn,
// round by round, and the medians and minima are printed. The figures are those of the
// practice given (its data file's size, its staff and its fee scales): bench/run's
// large practice is 20 staff over 5 years at 22 a day, with 50,000 patients, whose
// start-up passes both sides of the local pair run as they open the data server
// (bench_startup times those passes alone).
//
//   bench_mediator --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied, never changed
//   --size      the size's name (smoke: few rounds)
//   --work      where the copies go (default FOLDER-mediator)
//   --samples   rounds of each pair (default 9; smoke 2)

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "mediator/PrinterBins.h"
#include "mediator/TarvisMediator.h"
#include "model/StaffUnit.h"
#include "platform/Application.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// No printer: the bench measures the start, not a printer driver.
class NoPrinters : public IPrinterBins {
public:
  bool HasPrinters() override { return false; }
  std::optional<int16_t> GetDefaultSource() override { return std::nullopt; }
  void SetDefaultSource(int16_t) override {}
};

// The client's fee-file housekeeping, which has nothing to fetch here.
class NoFeeFiles : public IFeeFilesServices {
public:
  void FeeUpdate(const TJsonValue&) override {}
};

struct Pair {
  const char* alone;
  const char* mediator;
  std::vector<double> aloneMs, mediatorMs;
};

// Times the two in turn; each leaves nothing open behind it.
void measure(Pair& pair, int rounds, const std::function<void()>& alone, const std::function<void()>& mediator) {
  alone();  // once each first: caches, the key file's version stamp
  mediator();
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    alone();
    pair.aloneMs.push_back(bench::MsSince(start));
    start = Clock::now();
    mediator();
    pair.mediatorMs.push_back(bench::MsSince(start));
  }
}

void print(const Pair& pair) {
  const double a = median(pair.aloneMs), m = median(pair.mediatorMs);
  std::printf("%-44s %10.2f %10.2f\n", pair.alone, a, *std::min_element(pair.aloneMs.begin(), pair.aloneMs.end()));
  std::printf("%-44s %10.2f %10.2f\n", pair.mediator, m,
              *std::min_element(pair.mediatorMs.begin(), pair.mediatorMs.end()));
  std::printf("%-44s %10.2f\n", "  the mediator adds (median)", m - a);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_mediator", QStringLiteral("-mediator"), 2, 9, args)) return 2;
  const int rounds = args.samples;

  try {
    const TPracticeSummary summary = ReadPracticeSummary(args.practice);
    // The settings, the data files and the logs stay in the work folder.
    const QString home = FreshBenchHome(QFileInfo(args.work).path(), QFileInfo(args.work).fileName());
    CopyPracticeFiles(args.practice, home);
    RegisterTarvisServerClasses();
    PrinterBins::Set(std::make_shared<NoPrinters>());
    MediatorServices::SetFeeFilesServicesCreator([] { return std::make_shared<NoFeeFiles>(); });
    // The practice's files carry this program's version: no key rebuild at open.
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
        throw std::runtime_error("cannot write the settings");
      registry.WriteString(QStringLiteral("Version"), TVersionInfo().GetValue(QStringLiteral("FileVersion")));
    }

    const QString dataFile = TTarvisLocalServer::DataFileName();
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      // A dentist, so that the staff check finds the practice set up.
      auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
      if (!staff) staff = std::make_shared<TStaff>();
      if (staff->DentistCount() == 0) {
        staff->NewDentist()->Name = QStringLiteral("Bench Dentist");
        server->Save(staff, false);
      }
    }
    const double dataMB = double(QFileInfo(dataFile).size()) / (1 << 20);
    std::printf("practice %s (%s): %zu staff, %lld appointments, %zu patients, data file %.0f MB, %d rounds\n",
                qPrintable(args.practice), qPrintable(args.size), summary.Result.StaffIDs.size(),
                static_cast<long long>(summary.Result.Appointments), summary.Result.PatientIDs.size(), dataMB, rounds);

    Pair local{"open the local data server alone", "TMediator::Create, full program", {}, {}};
    measure(
        local, rounds,
        [&] {
          auto server = TTarvisLocalServer::Create(dataFile);
          SetDataServer(nullptr);
        },
        [] {
          TMediator::Create(false, TProgramKind::pkFull);
          ReleaseMediator();
        });

    // The stand-in serves a copy (it holds its file for as long as it runs).
    const QString serverHome = QDir(home).filePath("network");
    CopyPracticeFiles(home, serverHome);
    QProcess stand;
    const int portBase = bench::StartStandIn(stand, serverHome, 600000, QDir(serverHome).filePath("server.log"));
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Transport"), true))
        throw std::runtime_error("cannot write the settings");
      registry.WriteInteger(QStringLiteral("PortBase"), portBase);
    }
    Application::SetArguments({QStringLiteral("SERVERADDRESS=127.0.0.1")});

    Pair client{"connect and log on the proxy alone", "TMediator::Create, client program", {}, {}};
    measure(
        client, rounds,
        [] {
          auto proxy = TTarvisProxyServer::Create();
          proxy->SetTransport(ConfigureProxyTransport());
        },
        [] {
          TMediator::Create(false, TProgramKind::pkClient);
          ReleaseMediator();
        });
    stand.terminate();
    stand.waitForFinished(60000);

    std::printf("\n%-44s %10s %10s\n", "ms", "median", "minimum");
    print(local);
    print(client);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mediator: %s\n", e.what());
    return 1;
  }
  return 0;
}
