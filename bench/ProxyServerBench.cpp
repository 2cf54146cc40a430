// What the client program's users feel of the network: the same user actions through
// the proxy over loopback to the network data server stand-in (arvale-server), and on
// the local server over the same data file, in one run; beside them a plain TCP
// ping-pong of the same byte counts (each exchange's request and reply sizes replayed),
// the floor of any round trip.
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

#include "store/practice/ProxyServer.h"
#include "store/practice/TarvisServer.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The transport with every exchange counted and its sizes kept.
class CountingTransport : public IProxyTransport {
public:
  explicit CountingTransport(std::shared_ptr<IProxyTransport> inner) : m_inner(std::move(inner)) {}
  bool GetConnected() override { return m_inner->GetConnected(); }
  void SetConnected(bool connected) override { m_inner->SetConnected(connected); }
  QString GetHostName() override { return m_inner->GetHostName(); }
  QString GetPeerAddress() override { return m_inner->GetPeerAddress(); }
  TNotificationEvent GetOnNotification() const override { return m_inner->GetOnNotification(); }
  void SetOnNotification(TNotificationEvent handler) override { m_inner->SetOnNotification(std::move(handler)); }
  TNotificationsLostEvent GetOnNotificationsLost() const override { return m_inner->GetOnNotificationsLost(); }
  void SetOnNotificationsLost(TNotificationsLostEvent handler) override {
    m_inner->SetOnNotificationsLost(std::move(handler));
  }
  std::shared_ptr<IRequestResult> ExchangeBlock(QByteArray& block) override {
    const qsizetype sent = qFromLittleEndian<uint32_t>(block.constData() + 4);
    auto reply = m_inner->ExchangeBlock(block);
    exchanges.push_back({sent, reply->GetBlock().size()});
    return reply;
  }
  std::vector<std::pair<qsizetype, qsizetype>> exchanges;

private:
  std::shared_ptr<IProxyTransport> m_inner;
};

// A TCP peer on loopback that answers each request of n bytes with m bytes, both
// sizes chosen by the client: the first 8 bytes of a request give them.
class PingPong {
public:
  PingPong() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listen, 1) != 0)
      throw std::runtime_error("ping-pong: cannot listen");
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_thread = std::thread([this] { serve(); });
    m_client = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(m_client, reinterpret_cast<sockaddr*>(&address), size) != 0)
      throw std::runtime_error("ping-pong: cannot connect");
  }
  ~PingPong() {
    ::close(m_client);
    m_thread.join();
    ::close(m_listen);
  }
  // One exchange of those sizes (each at least 8 bytes).
  void exchange(qsizetype request, qsizetype reply) {
    QByteArray out(std::max<qsizetype>(request, 8), '\0');
    qToLittleEndian<uint32_t>(uint32_t(out.size()), out.data());
    qToLittleEndian<uint32_t>(uint32_t(std::max<qsizetype>(reply, 8)), out.data() + 4);
    send(m_client, out);
    QByteArray in(std::max<qsizetype>(reply, 8), '\0');
    receive(m_client, in.data(), in.size());
  }

private:
  static void send(int s, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
      ssize_t n = ::send(s, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("ping-pong: send");
      done += n;
    }
  }
  static bool receive(int s, char* buffer, qsizetype length) {
    for (qsizetype done = 0; done < length;) {
      ssize_t n = ::recv(s, buffer + done, size_t(length - done), 0);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  void serve() {
    int s = ::accept(m_listen, nullptr, nullptr);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char sizes[8];
    QByteArray rest;
    while (receive(s, sizes, 8)) {
      rest.resize(qFromLittleEndian<uint32_t>(sizes) - 8);
      if (!receive(s, rest.data(), rest.size())) break;
      send(s, QByteArray(qFromLittleEndian<uint32_t>(sizes + 4), 'r'));
    }
    ::close(s);
  }

  int m_listen = -1;
  int m_client = -1;
  std::thread m_thread;
};

struct Picks {
  std::vector<std::pair<uint8_t, TDateTime>> days;
  std::vector<int32_t> patient;  // the four objects of the patient-sized set
};

// The two actions, on any practice server.
int openPatient(ITarvisServer& server, const Picks& picks) {
  int loaded = 0;
  for (int32_t id : picks.patient) loaded += server.Get(id) != nullptr;
  return loaded;
}

int dayView(ITarvisServer& server, uint8_t staff, TDateTime day) {
  int loaded = 0;
  for (int32_t id : server.ListStaffDayAppointments(staff, day)) loaded += server.Get(id) != nullptr;
  return loaded;
}

struct Timing {
  double patientMs = 0, dayMs = 0;
};

Timing timeActions(ITarvisServer& server, const Picks& picks, int rounds) {
  Timing t;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) openPatient(server, picks);
  t.patientMs = msSince(start) / rounds;
  start = Clock::now();
  for (const auto& [staff, day] : picks.days) dayView(server, staff, day);
  t.dayMs = msSince(start) / double(picks.days.size());
  return t;
}

// The ping-pong time of the exchanges of one action, replayed `rounds` times.
double pingPongMs(PingPong& peer, const std::vector<std::pair<qsizetype, qsizetype>>& exchanges, int rounds) {
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    for (const auto& [request, reply] : exchanges) peer.exchange(request, reply);
  return msSince(start) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temp;
  // The settings, the server's data file and its logs stay in the temporary folder.
  qputenv("ARVALE_HOME", temp.path().toUtf8());
  qputenv("ARVALE_SETTINGS", QDir(temp.path()).filePath("settings").toUtf8());
  QCoreApplication app(argc, argv);
  TPracticeGeneratorOptions options;
  options.Staff = argc > 1 ? std::atoi(argv[1]) : 10;
  options.Years = argc > 2 ? std::atoi(argv[2]) : 2;
  options.AppointmentsPerDay = argc > 3 ? std::atoi(argv[3]) : 22;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 300;
  options.Seed = 42;
  options.Today = EncodeDate(2026, 1, 15);

  try {
    QDir(temp.path()).mkpath("Server");
    const QString dataFile = TTarvisLocalServer::DataFileName();
    Picks picks;
    TPracticeGeneratorResult practice;
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      practice = GeneratePractice(*server, options);
      for (int kb : {1, 8, 2, 4}) {
        auto object = std::make_shared<TAppointment>();
        object->SetNotes(QString(kb * 1024, u'n'));
        server->Save(object, false);
        picks.patient.push_back(object->GetID());
      }
    }
    std::printf("practice: %d staff, %lld appointments\n", options.Staff,
                static_cast<long long>(practice.Appointments));
    const std::vector<TDateTime> days = WorkingDays(practice.FirstDay, practice.LastDay);
    std::mt19937 random(7);
    for (int i = 0; i < rounds; ++i)
      picks.days.emplace_back(practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()]);

    // The local server over the data file.
    Timing local;
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      local = timeActions(*server, picks, rounds);
    }

    // The same through the proxy to the stand-in on the same file.
    QProcess stand;
    stand.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    stand.setArguments({"--home", temp.path(), "--port-base", "0"});
    stand.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stand.start();
    if (!stand.waitForReadyRead(60000)) throw std::runtime_error("arvale-server did not start");
    bool ok = false;
    const int portBase = QString::fromUtf8(stand.readLine()).trimmed().section(u' ', -1).toInt(&ok);
    if (!ok) throw std::runtime_error("arvale-server printed no port base");
    Timing proxied;
    int patientTrips = 0;
    double dayTrips = 0, patientPing = 0, dayPing = 0;
    {
      auto proxy = TTarvisProxyServer::Create();
      auto inner = TWinsockProxyTransport::Create(uint16_t(portBase));
      inner->SetServerAddress("127.0.0.1");
      auto counting = std::make_shared<CountingTransport>(inner);
      proxy->SetTransport(counting);
      PingPong peer;

      counting->exchanges.clear();
      openPatient(*proxy, picks);
      const auto patientExchanges = counting->exchanges;
      patientTrips = int(patientExchanges.size());
      patientPing = pingPongMs(peer, patientExchanges, rounds);

      counting->exchanges.clear();
      for (const auto& [staff, day] : picks.days) dayView(*proxy, staff, day);
      dayTrips = double(counting->exchanges.size()) / double(picks.days.size());
      dayPing = pingPongMs(peer, counting->exchanges, 1) / double(picks.days.size());

      proxied = timeActions(*proxy, picks, rounds);
      proxy->SetTransport(nullptr);
    }
    stand.terminate();
    stand.waitForFinished(30000);

    std::printf("\n%-34s %8s %10s %10s %11s %9s %12s\n", "action (ms per action)", "trips", "proxy", "local",
                "ping-pong", "proxy/pp", "proxy/local");
    std::printf("%-34s %8d %10.3f %10.3f %11.3f %9.2f %12.1f\n", "open patient-sized set (4 loads)", patientTrips,
                proxied.patientMs, local.patientMs, patientPing, proxied.patientMs / patientPing,
                proxied.patientMs / local.patientMs);
    std::printf("%-34s %8.1f %10.3f %10.3f %11.3f %9.2f %12.1f\n", "day view (1 list + 1 load each)", dayTrips,
                proxied.dayMs, local.dayMs, dayPing, proxied.dayMs / dayPing, proxied.dayMs / local.dayMs);
    std::printf("(trips: round trips per action, the day view's on average; ping-pong: the same exchanges' byte "
                "counts over a plain loopback TCP connection)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_proxy_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
