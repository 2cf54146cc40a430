// What the client program's users feel of the network: the same user actions through
// the proxy over loopback to the network data server stand-in (arvale-server), and on
// the local server over a copy of the same data file, in one run; beside them the
// same request blocks sent to the stand-in over a bare socket (what the proxy's own
// code adds is the difference), and a plain TCP ping-pong of the same byte counts, the
// floor of any round trip. The four are timed in turn, action by action, and the
// medians are printed, so that other work on the machine weighs on each side alike.
//
//   bench_proxy_server [staff] [years] [appointments-per-day] [rounds]
//                      (default 10 2 22 300; the files go to a temporary folder)
//
// Actions:
//   open patient   four loads of objects of a patient bundle's sizes (the patient
//                  and its courses, payments and notes containers: 1, 8, 2 and 4 KB
//                  streams, stored as appointments with notes until the patient
//                  classes exist)
//   day view       one member's day: the day query, then a load per appointment
// Prints per action the round trips, the time on each side and the ratios.

#include "bench/BenchSupport.h"
#include "bench/PingPong.h"
#include "bench/RecordingTransport.h"
#include "bench/StandIn.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "tools/genpractice/PracticeGenerator.h"
#include "tools/server/WireSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Action {
  bool patient = false;  // else a day view
  uint8_t staff = 0;
  TDateTime day = 0;
  std::vector<bench::Exchange> exchanges;  // as the proxy made them
};

// The two actions, on any practice server.
void run(ITarvisServer& server, const Action& action, const std::vector<int32_t>& patientSet) {
  if (action.patient) {
    for (int32_t id : patientSet) server.Get(id);
  } else {
    for (int32_t id : server.ListStaffDayAppointments(action.staff, action.day)) server.Get(id);
  }
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> proxy, raw, local, pingPong;
  double trips = 0;
  int count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temp;
  // The settings, the server's data file and its logs stay in the temporary folder.
  bench::UseBenchHome(temp.path());
  QCoreApplication app(argc, argv);
  const TPracticeGeneratorOptions options = bench::PracticeOptionsFromArgs(argc, argv, 10, 2, 22);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 300;

  try {
    QDir(temp.path()).mkpath("Server");
    const QString dataFile = TTarvisLocalServer::DataFileName();
    std::vector<int32_t> patientSet;
    TPracticeGeneratorResult practice;
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      practice = GeneratePractice(*server, options);
      for (int kb : {1, 8, 2, 4}) {
        auto object = std::make_shared<TAppointment>();
        object->SetNotes(QString(kb * 1024, u'n'));
        server->Save(object, false);
        patientSet.push_back(object->GetID());
      }
    }
    std::printf("practice: %d staff, %lld appointments\n", options.Staff,
                static_cast<long long>(practice.Appointments));
    auto local = bench::OpenLocalCopy(temp.path());
    SetDataServer(nullptr);

    QProcess stand;
    const int portBase = bench::StartStandIn(stand, temp.path(), 60000);
    auto proxy = TTarvisProxyServer::Create();
    auto recording = std::make_shared<bench::RecordingTransport>(bench::StandInTransport(portBase));
    proxy->SetTransport(recording);

    // The actions, each run once through the proxy to learn its exchanges.
    const std::vector<TDateTime> days = WorkingDays(practice.FirstDay, practice.LastDay);
    std::mt19937 random(7);
    std::vector<Action> actions;
    for (int i = 0; i < rounds; ++i) {
      actions.push_back({true, 0, 0, {}});
      actions.push_back({false, practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()], {}});
    }
    std::vector<bench::Exchange> all;
    for (Action& action : actions) {
      recording->start();
      run(*proxy, action, patientSet);
      action.exchanges = recording->stop();
      all.insert(all.end(), action.exchanges.begin(), action.exchanges.end());
    }

    // Then each in turn on the three sides.
    bench::PingPongServer peer(all);
    Figures figures[2];
    {
      TWireSocket pingPong(peer.port());
      TWireSocket raw{uint16_t(portBase)};
      size_t next = 0;
      for (const Action& action : actions) {
        Figures& f = figures[action.patient ? 0 : 1];
        auto start = Clock::now();
        run(*proxy, action, patientSet);
        f.proxy.push_back(bench::MsSince(start));
        start = Clock::now();
        for (const bench::Exchange& e : action.exchanges) raw.Exchange(e.request);
        f.raw.push_back(bench::MsSince(start));
        start = Clock::now();
        for (size_t i = 0; i < action.exchanges.size(); ++i, ++next) {
          pingPong.Send(all[next].request);
          pingPong.Read(all[next].replySize);
        }
        f.pingPong.push_back(bench::MsSince(start));
        start = Clock::now();
        run(*local, action, patientSet);
        f.local.push_back(bench::MsSince(start));
        f.trips += double(action.exchanges.size());
        ++f.count;
      }
    }
    proxy->SetTransport(nullptr);
    stand.terminate();
    stand.waitForFinished(30000);

    std::printf("\n%-34s %6s %8s %8s %9s %8s %10s %8s %11s %13s\n", "action (median ms per action)", "trips",
                "proxy", "socket", "ping-pong", "local", "proxy/sock", "proxy/pp", "proxy/local", "proxy us/trip");
    const char* names[2] = {"open patient-sized set (4 loads)", "day view (1 list + 1 load each)"};
    for (int k = 0; k < 2; ++k) {
      const Figures& f = figures[k];
      const double trips = f.trips / f.count, proxyMs = median(f.proxy), rawMs = median(f.raw),
                   pingMs = median(f.pingPong), localMs = median(f.local);
      std::printf("%-34s %6.1f %8.3f %8.3f %9.3f %8.3f %10.2f %8.2f %11.1f %13.1f\n", names[k], trips, proxyMs, rawMs,
                  pingMs, localMs, proxyMs / rawMs, proxyMs / pingMs, proxyMs / localMs, proxyMs * 1000 / trips);
    }
    std::printf("(trips: round trips per action, on average; socket: the same request blocks to the stand-in over "
                "a bare socket; ping-pong: the same byte counts between two plain sockets in this process)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_proxy_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
