// What the mediator adds to a program's start: TMediator::Create (connect, default
// printer bin, the appointment preferences, the staff check, the fee-scale tree; in
// the client also the fee-file names request) beside opening the data server alone,
// in the same run, on a generated practice: the full program's local server over the
// data file, and the client program's proxy to the network data server stand-in
// (arvale-server) on loopback. The two of each pair are timed in turn, round by
// round, and the medians and minima are printed.
//
//   bench_mediator [staff] [years] [appointments-per-day] [rounds]
//                  (default 20 5 22 9: about 600,000 appointments; the files go to a
//                  temporary folder)

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "mediator/PrinterBins.h"
#include "mediator/TarvisMediator.h"
#include "model/StaffUnit.h"
#include "platform/Application.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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
  QTemporaryDir temp;
  // The settings, the data files and the logs stay in the temporary folder.
  bench::UseBenchHome(temp.path());
  QCoreApplication app(argc, argv);
  const TPracticeGeneratorOptions options = bench::PracticeOptionsFromArgs(argc, argv, 20, 5, 22);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;

  try {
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

    QDir(temp.path()).mkpath("Server");
    const QString dataFile = TTarvisLocalServer::DataFileName();
    TPracticeGeneratorResult practice;
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      practice = GeneratePractice(*server, options);
      // A dentist, so that the staff check finds the practice set up.
      auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
      if (!staff) staff = std::make_shared<TStaff>();
      if (staff->DentistCount() == 0) {
        staff->NewDentist()->Name = QStringLiteral("Bench Dentist");
        server->Save(staff, false);
      }
    }
    const double dataMB = double(QFileInfo(dataFile).size()) / (1 << 20);
    std::printf("practice: %d staff, %lld appointments, data file %.0f MB, %d rounds\n", options.Staff,
                static_cast<long long>(practice.Appointments), dataMB, rounds);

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
    const QString serverHome = QDir(temp.path()).filePath("network");
    QDir(serverHome).mkpath("Server");
    for (const char* name : {"Arvale.str", "Arvale.key"})
      if (!QFile::copy(QDir(temp.path()).filePath(QStringLiteral("Server/") + name),
                       QDir(serverHome).filePath(QStringLiteral("Server/") + name)))
        throw std::runtime_error("cannot copy the practice for arvale-server");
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
