// The wire protocol over loopback beside its limit, in the same run: round trips per
// second of load-by-ID and of the day query between a client socket and the network
// data server stand-in (tools/server, in a thread of this process, over a generated
// practice), and of a plain TCP ping-pong that sends and answers exactly the same byte
// counts in the same order. Both ends write each block in one send with TCP_NODELAY,
// so the difference is the server's work plus its poll loop.
//
//   bench_wire [staff] [years] [appointments-per-day] [seconds]
//              (default 10 2 16 2: about 80,000 appointments; each measure runs about
//               that many seconds; files go to a temporary folder)
//
// Also prints the same operations called in-process on the data server, for the share
// of a round trip that is the server's own work.

#include "bench/PingPong.h"
#include "wire/WireProtocol.h"
#include "dataserver/TarvisServer.h"
#include "tools/genpractice/PracticeGenerator.h"
#include "tools/server/WireServer.h"
#include "tools/server/WireSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using bench::Exchange;
using bench::PingPongServer;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Measure {
  double roundTripsPerSecond = 0;
  double microseconds() const { return 1e6 / roundTripsPerSecond; }
};

// Runs the exchanges in turn, over and over, for about `seconds` (after a warm-up).
template <class RoundTrip>
Measure measure(const std::vector<Exchange>& exchanges, double seconds, RoundTrip roundTrip) {
  // One running index, warm-up included: a peer that follows the same list stays in step.
  size_t next = 0;
  for (; next < std::min<size_t>(exchanges.size(), 200); ++next) roundTrip(exchanges[next]);
  size_t done = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < 100; ++i, ++done, ++next) roundTrip(exchanges[next % exchanges.size()]);
    elapsed = secondsSince(start);
  }
  return {double(done) / elapsed};
}

Measure pingPong(const std::vector<Exchange>& exchanges, double seconds) {
  PingPongServer server(exchanges);
  TWireSocket client(server.port());
  return measure(exchanges, seconds, [&](const Exchange& e) {
    client.Send(e.request);
    client.Read(e.replySize);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeGeneratorOptions options;
  options.Staff = argc > 1 ? std::atoi(argv[1]) : 10;
  options.Years = argc > 2 ? std::atoi(argv[2]) : 2;
  options.AppointmentsPerDay = argc > 3 ? std::atoi(argv[3]) : 16;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 2.0;
  options.Seed = 42;
  options.Today = EncodeDate(2026, 1, 15);

  QTemporaryDir temp;
  qputenv("ARVALE_HOME", QFile::encodeName(temp.path()));
  qputenv("ARVALE_SETTINGS", QFile::encodeName(temp.filePath("settings")));
  QDir().mkpath(temp.filePath("Server"));

  try {
    TTarvisServerOptions serverOptions;
    serverOptions.Version = "bench";
    std::shared_ptr<TTarvisServer> server = TTarvisServer::Create(temp.filePath("Server/Arvale.str"), serverOptions);
    SetDataServer(nullptr);
    const TPracticeGeneratorResult practice = GeneratePractice(*server, options);
    std::printf("practice: %d staff, %lld appointments\n", options.Staff, static_cast<long long>(practice.Appointments));

    // The same requests for both sides: loads of appointments at random, day queries of
    // members' working days at random.
    std::mt19937 random(7);
    std::vector<int32_t> ids = server->ListKeyIDs(QStringLiteral("ApptByStaffDateDuration"));
    std::shuffle(ids.begin(), ids.end(), random);
    ids.resize(std::min<size_t>(ids.size(), 20000));
    const std::vector<TDateTime> days = WorkingDays(practice.LastDay - 365, practice.LastDay);
    std::vector<Exchange> loads, dayQueries;
    for (int32_t id : ids) loads.push_back({Wire::EncodeRequest(Wire::TLoadRequest{id})});
    for (int i = 0; i < 5000; ++i)
      dayQueries.push_back({Wire::EncodeRequest(Wire::TStaffDayRequest{
          practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()]})});

    // In-process, for reference.
    const Measure localLoad = measure(loads, seconds / 2, [&](const Exchange& e) {
      server->Load(std::get<Wire::TLoadRequest>(Wire::DecodeRequest(e.request)).ID);
    });
    const Measure localDay = measure(dayQueries, seconds / 2, [&](const Exchange& e) {
      const auto r = std::get<Wire::TStaffDayRequest>(Wire::DecodeRequest(e.request));
      server->ListStaffDayAppointments(r.Number, r.Day);
    });

    TWireServerOptions wireOptions;
    wireOptions.PortBase = 0;
    wireOptions.Log = [](const QString&) {};
    TWireServer wire(server, wireOptions);
    std::thread serving([&] { wire.Run(); });
    Measure wireLoad, wireDay;
    {
      TWireSocket client(wire.PortBase());
      // Each reply's size, checked to be a success, for the ping-pong to copy.
      double objects = 0, listed = 0;
      for (Exchange& e : loads) {
        const QByteArray reply = client.Exchange(e.request);
        objects += Wire::DecodeObjectReply(reply) != nullptr;
        e.replySize = reply.size();
      }
      for (Exchange& e : dayQueries) {
        const QByteArray reply = client.Exchange(e.request);
        listed += double(Wire::DecodeIDListReply(reply).size());
        e.replySize = reply.size();
      }
      std::printf("checked: %.0f of %zu loads found an object; day queries list %.1f appointments on average\n",
                  objects, loads.size(), listed / double(dayQueries.size()));
      // Timed as the ping-pong is: one send, then the reply's bytes.
      const auto roundTrip = [&](const Exchange& e) {
        client.Send(e.request);
        client.Read(e.replySize);
      };
      wireLoad = measure(loads, seconds, roundTrip);
      wireDay = measure(dayQueries, seconds, roundTrip);
    }
    wire.Stop();
    serving.join();

    const Measure pingLoad = pingPong(loads, seconds);
    const Measure pingDay = pingPong(dayQueries, seconds);

    const auto average = [](const std::vector<Exchange>& exchanges) {
      double sum = 0;
      for (const Exchange& e : exchanges) sum += double(e.replySize);
      return sum / double(exchanges.size());
    };
    std::printf("\n%-12s %9s %11s | %14s %9s | %14s %9s | %8s | %13s\n", "operation", "request", "reply (avg)",
                "wire trips/s", "us/trip", "ping-pong /s", "us/trip", "wire/pp", "in-process us");
    const auto row = [&](const char* name, const std::vector<Exchange>& exchanges, const Measure& wireMeasure,
                         const Measure& ping, const Measure& local) {
      std::printf("%-12s %7lld B %9.0f B | %14.0f %9.1f | %14.0f %9.1f | %8.2f | %13.1f\n", name,
                  static_cast<long long>(exchanges.front().request.size()), average(exchanges),
                  wireMeasure.roundTripsPerSecond, wireMeasure.microseconds(), ping.roundTripsPerSecond,
                  ping.microseconds(), wireMeasure.microseconds() / ping.microseconds(), local.microseconds());
    };
    row("load by ID", loads, wireLoad, pingLoad, localLoad);
    row("day query", dayQueries, wireDay, pingDay, localDay);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_wire: %s\n", e.what());
    return 1;
  }
  return 0;
}
