#pragma once
// The bound a row through the client proxy is held against: the round trips of each of
// its samples played again on a loopback ping-pong right after the sample, plus the
// local data server's time of the same work ("round trips x ping-pong + local").
// TProxyRun sets up what such rows run on: arvale-server serving a folder and the
// ping-pong peer together on one CPU, this thread (the client) on the others, so that a
// round trip through the proxy and its copy on the ping-pong both cross from the
// client's CPU to that one (a wake-up on the same CPU costs very differently); the
// proxy over a recording transport, made the data server.
// The including target defines ARVALE_SERVER_TOOL (bench/StandIn.h).

#include "bench/BenchSupport.h"
#include "bench/PingPong.h"
#include "bench/RecordingTransport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>

namespace bench {

// What a proxy row is held against, and its note.
struct TProxyBound {
  size_t trips = 0;     // round trips of one sample
  double floor = NAN;   // ms: the median of the samples' round trips on the ping-pong
  double local = NAN;   // ms: the local median of the same work
  TProxyCpus cpus;

  double value() const { return floor + local; }
  bool within(double median) const { return median <= value(); }
  // "reference: round trips x ping-pong + local, within; 12 round trips, ping-pong
  // 0.41 ms; local 2.3 ms; arvale-server and the peer on CPU 6, the client off it"; a
  // median beyond it says by how much.
  std::string note(double median) const {
    std::string verdict = within(median) ? "within" : "beyond, by " + Figure(median - value()) + " ms";
    return "reference: round trips x ping-pong + local, " + verdict + "; " + std::to_string(trips) +
           " round trips, ping-pong " + Figure(floor) + " ms; local " + Figure(local) + " ms; " +
           (cpus.peer < 0 ? std::string("one CPU")
                          : "arvale-server and the peer on CPU " + std::to_string(cpus.peer) + ", the client off it");
  }
  // The row's reference column made the bound (without a 99th percentile), its note
  // the bound's, followed by the row's own.
  TTableRow row(TTableRow shown) const {
    shown.refMedian = value();
    shown.refP99 = NAN;
    shown.note = note(shown.median) + (shown.note.empty() ? "" : "; " + shown.note);
    return shown;
  }
};

// The round trips of a proxy row's samples on the ping-pong: one entry a timed sample.
struct TProxyFloor {
  std::vector<double> samples;  // ms
  size_t trips = 0;             // round trips of the last sample
  void clear() { *this = {}; }
  TProxyBound bound(double localMedian, const TProxyCpus& cpus) const {
    return {trips, Percentile(samples, 0.5), localMedian, cpus};
  }
};

// arvale-server on a folder, the ping-pong peer and the proxy, for the life of the
// object; this thread's CPUs given back at its end.
class TProxyRun {
public:
  // The server's start waits at most startTimeoutMs; its error output goes to
  // server.log in the folder.
  TProxyRun(const QString& folder, int startTimeoutMs) : m_cpus(ProxyCpus()) {
    m_keptAffinity = ::sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0;
    // The server's process and the peer's thread take the CPU this thread has when
    // they start.
    PinToCpu(m_cpus.peer);
    try {
      const int portBase =
          StartStandIn(m_stand, folder, startTimeoutMs, QDir(folder).filePath(QStringLiteral("server.log")));
      m_peer.emplace();
      keepOffPeerCpu();
      m_floor.emplace(m_peer->port());
      m_transport = std::make_shared<RecordingTransport>(StandInTransport(portBase));
      m_proxy = TTarvisProxyServer::Create();
      m_proxy->SetTransport(m_transport);
      SetDataServer(m_proxy);
    } catch (...) {
      end();
      throw;
    }
  }
  ~TProxyRun() { end(); }
  TProxyRun(const TProxyRun&) = delete;
  TProxyRun& operator=(const TProxyRun&) = delete;

  const std::shared_ptr<TTarvisProxyServer>& proxy() const { return m_proxy; }
  RecordingTransport& transport() { return *m_transport; }
  const TProxyCpus& cpus() const { return m_cpus; }

  // A sample's round trips recorded from now.
  void start() { m_transport->startTrips(); }
  // The sample's round trips since start(), counted; for a timed sample played on the
  // ping-pong and their time added to the floor. The count comes back.
  size_t stop(TProxyFloor& floor, bool timed = true) {
    const auto& trips = m_transport->stopTrips();
    floor.trips = trips.size();
    if (timed) {
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [request, reply] : trips) m_floor->roundTrip(request, reply);
      floor.samples.push_back(MsSince(start));
    }
    return trips.size();
  }

private:
  // This thread on every CPU it had but the peer's: pinned to one CPU, the client's
  // own work (a window painted) could not move off it when another process runs
  // there, and would cost more than the same work measured locally, unpinned.
  void keepOffPeerCpu() {
    if (!m_keptAffinity || m_cpus.peer < 0) return;
    cpu_set_t others = m_allowed;
    CPU_CLR(m_cpus.peer, &others);
    ::sched_setaffinity(0, sizeof others, &others);
  }

  // The proxy let go, the peer's client closed before the peer (which serves until
  // its client goes), the server stopped, this thread's CPUs given back.
  void end() {
    if (m_proxy) {
      SetDataServer(nullptr);
      m_proxy.reset();
      m_transport.reset();
    }
    m_floor.reset();
    m_peer.reset();
    if (m_stand.state() != QProcess::NotRunning) {
      m_stand.terminate();
      if (!m_stand.waitForFinished(60000)) m_stand.kill();
    }
    if (m_keptAffinity) {
      ::sched_setaffinity(0, sizeof m_allowed, &m_allowed);
      m_keptAffinity = false;
    }
  }

  TProxyCpus m_cpus;
  cpu_set_t m_allowed;
  bool m_keptAffinity = false;
  QProcess m_stand;
  std::optional<SizedPingPongServer> m_peer;
  std::optional<SizedPingPongClient> m_floor;
  std::shared_ptr<RecordingTransport> m_transport;
  std::shared_ptr<TTarvisProxyServer> m_proxy;
};

}  // namespace bench
