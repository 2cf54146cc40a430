// The store benchmark: every store row on a practice arvale-genpractice made, on the
// practice data server and, beside it in the same run, on SQLite holding the same
// objects (bench/store/SqliteSide.h). Each row checks first that both sides return
// the same IDs and objects, then times. Each step runs in a child process of its own
// (copying into SQLite, each side), so that the peak memory of a side, taken from
// wait4, is its own.
//
//   bench_store --practice FOLDER --size NAME [--work FOLDER] [--csv FILE]
//   bench_store --child dayviews arvale|sqlite FOLDER SIZE REPEATS   (see dayViewsChild)
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               FOLDER/practice.summary); it is copied, never changed
//   --size      the size's name for the table and the CSV; smoke takes few inputs
//               and times nothing that counts (it only shows that the command works)
//   --work      where the copy, its SQLite mirror and the proxy's copy go (default
//               FOLDER-store), made afresh; a memory file system is refused for any
//               size but smoke
//   --csv       the table as CSV as well (bench/compare OLD NEW compares two)
//
// Prints the machine (file system, kernel, CPU, cores, commit, load), then the
// practice's table. Exits 1 when a check differs between the sides or a step fails.

#include "bench/PingPong.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/ServerSide.h"
#include "bench/store/SqliteSide.h"
#include "bench/store/Workload.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "dataserver/TarvisServer.h"
#include "tools/genpractice/PracticeSummary.h"
#include "tools/server/WireSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#ifndef ARVALE_SOURCE_DIR
#define ARVALE_SOURCE_DIR "."
#endif
#ifndef ARVALE_SERVER_TOOL
#define ARVALE_SERVER_TOOL "arvale-server"
#endif

namespace {

bool isSmoke(const QString& size) { return size == QLatin1String("smoke"); }
TBenchScale scaleOf(const QString& size) { return isSmoke(size) ? TBenchScale::Smoke() : TBenchScale(); }

QString dataFileOf(const QString& folder) { return QDir(folder).filePath(QStringLiteral("Server/Arvale.str")); }
QString sqliteFileOf(const QString& folder) { return QDir(folder).filePath(QStringLiteral("sqlite/practice.db")); }
// The work folder holds a copy of the practice's summary: what the rows pick from.
TPracticeInfo practiceIn(const QString& folder) { return TPracticeInfo::Of(ReadPracticeSummary(folder)); }
QString resultsFileOf(const QString& folder, const QString& side) {
  return QDir(folder).filePath(side + QStringLiteral(".results"));
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// --- Children ------------------------------------------------------------------------

int mirrorChild(const QString& folder) {
  QDir().mkpath(QFileInfo(sqliteFileOf(folder)).absolutePath());
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  auto server = TTarvisLocalServer::Create(dataFileOf(folder), options);
  SetDataServer(nullptr);
  BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFileOf(folder));
  return 0;
}

// Records the version (empty: this build's) as the one the key file was built by, so
// that a server opening it as that version takes the copied key file as it is instead
// of rebuilding it; and skips the start-up passes, so that the open rows time the
// store's open (bench_startup and bench_launch time the passes on the same practice).
int stampChild(const QString& version) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true)) return 1;
  registry.WriteString(QStringLiteral("Version"),
                       version.isEmpty() ? TVersionInfo().GetValue(QStringLiteral("FileVersion")) : version);
  registry.WriteBool(QStringLiteral("SkipStartupChecks"), true);
  return 0;
}

int runChild(const QString& sideName, const QString& folder, const QString& sizeName) {
  const TPracticeInfo practice = practiceIn(folder);
  const TBenchScale scale = scaleOf(sizeName);
  RegisterTarvisServerClasses();
  WriteSaveOption(TSaveOption::None);
  std::unique_ptr<IBenchSide> side;
  if (sideName == QLatin1String("arvale")) side = std::make_unique<TServerSide>(dataFileOf(folder));
  else if (sideName == QLatin1String("sqlite")) side = std::make_unique<TSqliteSide>(sqliteFileOf(folder));
  else throw std::runtime_error("unknown side " + sideName.toStdString());
  const std::string prefix = sizeName.toStdString() + "/" + side->Name() + ": ";
  TWorkloadPlan plan;
  plan.Progress = [&](const std::string& text) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str()); };
  const std::vector<TRowResult> rows = RunWorkload(*side, practice, scale, plan);
  side.reset();
  std::ofstream out(resultsFileOf(folder, sideName).toStdString());
  for (const TRowResult& row : rows) out << row.ToLine() << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write the results");
  return 0;
}

// Only the day view, REPEATS times over the row's picks, on one side of the work
// folder a run of bench_store left: for a profiler (perf record -g) and quick
// before/after medians. With ARVALE_SETTINGS=FOLDER/settings and ARVALE_HOME=FOLDER:
//   bench_store --practice PRACTICE --size SIZE --work FOLDER   (once)
//   bench_store --child dayviews arvale|sqlite FOLDER SIZE REPEATS
int dayViewsChild(const QString& sideName, const QString& folder, const QString& sizeName, int repeats) {
  const TPracticeInfo practice = practiceIn(folder);
  const TBenchScale scale = scaleOf(sizeName);
  RegisterTarvisServerClasses();
  std::unique_ptr<IBenchSide> side;
  if (sideName == QLatin1String("arvale")) side = std::make_unique<TServerSide>(dataFileOf(folder));
  else if (sideName == QLatin1String("sqlite")) side = std::make_unique<TSqliteSide>(sqliteFileOf(folder));
  else throw std::runtime_error("unknown side " + sideName.toStdString());
  const TReadPicks picks = TReadPicks::Make(side->AppointmentIDs(), practice.WorkingDays(), practice, scale);
  std::vector<double> samples;
  size_t loaded = 0;
  for (int r = 0; r < std::max(1, repeats); ++r)
    for (const auto& [staff, day] : picks.Days) {
      const auto start = std::chrono::steady_clock::now();
      loaded += side->DayView(staff, day).size();
      samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  std::sort(samples.begin(), samples.end());
  std::printf("%s: %zu day views, %zu appointments, median %.4f ms\n", side->Name().c_str(), samples.size(), loaded,
              samples[samples.size() / 2]);
  return 0;
}

// The settings and base folder a child of the practice in that folder runs with.
std::vector<std::pair<std::string, std::string>> childEnvironment(const QString& folder) {
  return {{"ARVALE_SETTINGS", QDir(folder).filePath(QStringLiteral("settings")).toStdString()},
          {"ARVALE_HOME", folder.toStdString()}};
}

std::vector<std::string> childArguments(const QStringList& arguments) {
  std::vector<std::string> args{QCoreApplication::applicationFilePath().toStdString(), "--child"};
  for (const QString& a : arguments) args.push_back(a.toStdString());
  return args;
}

// --- Clients of arvale-server -------------------------------------------------------

constexpr int OtherClients = 6;
// The member the other clients book for: none of the practice's, so that what they
// save changes no row's answer.
constexpr uint8_t OtherClientsStaff = 250;

std::vector<TRowResult> readResults(const QString& fileName);

// Another client of the practice: books appointments and re-saves them, one every
// 10 ms, until its standard input closes; then prints how many it saved.
int saverChild(uint16_t portBase, const QString& folder, int index) {
  RegisterTarvisServerClasses();
  const TPracticeInfo practice = practiceIn(folder);
  TProxySide side(portBase);
  std::printf("ready\n");
  std::fflush(stdout);
  int64_t saves = 0;
  for (int i = 0;; ++i) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 10) != 0) break;  // closed (or written to): stop
    auto a = BenchAppointment(practice, 100000 * (index + 1) + i, OtherClientsStaff);
    side.Save(a);
    GrowAppointment(*a);
    side.Save(a);
    saves += 2;
    QCoreApplication::processEvents();
  }
  std::printf("%lld\n", static_cast<long long>(saves));
  return 0;
}

// The ping-pong peer in a process of its own, as arvale-server is: serves round trips
// of the sizes each request carries (bench::SizedPingPongServer), printing its port
// first, until its client closes.
int pingPongChild() {
  bench::SizedPingPongServer server;
  std::printf("%u\n", unsigned(server.port()));
  std::fflush(stdout);
  return 0;  // the server's destructor waits for the client to finish
}

// The client program's rows through the proxy against arvale-server. Each timed
// operation is followed at once by the same round trips (the sizes it sent and
// received) on a plain loopback ping-pong peer in a process of its own, as
// arvale-server is, so that a row is held against the floor of the same moment:
// whatever else the machine does weighs on both alike. The bound of a row is that
// floor plus the local server's time for the same work (from the local side's results).
int proxyChild(uint16_t portBase, const QString& folder, const QString& sizeName) {
  RegisterTarvisServerClasses();
  const TPracticeInfo practice = practiceIn(folder);
  const TBenchScale scale = scaleOf(sizeName);
  const TProxyCpus cpus = ProxyCpus();
  PinToCpu(cpus.client);
  TProxySide side(portBase);
  const std::string prefix = sizeName.toStdString() + "/proxy: ";

  TChildProcess peer = StartChild(childArguments({QStringLiteral("pingpong")}), {}, false, true, cpus.peer);
  const std::string peerPort = ReadChildLine(peer, 30000);
  if (peerPort.empty()) throw std::runtime_error("the ping-pong peer did not start");
  auto floor = std::make_unique<bench::SizedPingPongClient>(uint16_t(std::stoi(peerPort)));

  std::vector<TChildProcess> others;
  int64_t othersSaved = 0;
  Clock::time_point busySince;
  double busySeconds = 0;
  TWorkloadPlan plan;
  plan.AllRows = false;
  plan.Prefix = "proxy.";
  plan.Progress = [&](const std::string& text) { std::fprintf(stderr, "%s%s\n", prefix.c_str(), text.c_str()); };
  plan.Idle = [] { QCoreApplication::processEvents(); };
  plan.BusyLabel = ", " + std::to_string(OtherClients) + " other clients saving";
  plan.BeginFloor = [&] { side.StartTrips(); };
  plan.EndFloor = [&] {
    const auto& trips = side.StopTrips();
    const auto start = Clock::now();
    for (const auto& [request, reply] : trips) floor->roundTrip(request, reply);
    return std::make_pair(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), int(trips.size()));
  };
  plan.StartBusy = [&] {
    for (int i = 0; i < OtherClients; ++i) {
      others.push_back(StartChild(childArguments({QStringLiteral("saver"), QString::number(portBase), folder,
                                                  QString::number(i)}),
                                  childEnvironment(QDir(folder).filePath(QStringLiteral("client"))), true, true));
      if (ReadChildLine(others.back(), 30000) != "ready") throw std::runtime_error("another client did not start");
    }
    busySince = Clock::now();
  };
  plan.StopBusy = [&] {
    busySeconds = secondsSince(busySince);
    for (TChildProcess& other : others) {
      ::close(other.input);
      other.input = -1;
      const std::string count = ReadChildLine(other, 30000);
      if (!WaitChild(other).ok || count.empty()) throw std::runtime_error("another client failed");
      othersSaved += std::stoll(count);
    }
  };
  std::vector<TRowResult> rows = RunWorkload(side, practice, scale, plan);

  floor.reset();
  if (!WaitChild(peer).ok) throw std::runtime_error("the ping-pong peer failed");

  std::map<std::string, double> local;
  for (const TRowResult& row : readResults(resultsFileOf(folder, QStringLiteral("arvale")))) local[row.Id] = row.Figure();
  for (TRowResult& row : rows) {
    std::string base = row.Id.substr(std::string("proxy.").size());
    if (base.rfind("busy.", 0) == 0) base = base.substr(5);
    const auto here = local.find(base);
    if (!row.Latency || std::isnan(row.FloorMedian) || here == local.end()) continue;
    row.Bound = row.FloorMedian + here->second;
    std::ostringstream note;
    note.precision(3);
    note << row.Trips << " round trips; local " << here->second << " ms; proxy less local " << row.Median - here->second
         << " ms = " << (row.Median - here->second) / row.FloorMedian << "x the ping-pong";
    if (row.Id.find(".busy.") != std::string::npos && busySeconds > 0)
      note << "; the others saved " << int64_t(double(othersSaved) / busySeconds) << " a second";
    row.Note = note.str();
  }
  std::ofstream out(resultsFileOf(folder, QStringLiteral("proxy")).toStdString());
  for (const TRowResult& row : rows) out << row.ToLine() << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write the results");
  return 0;
}

// --- The parent ----------------------------------------------------------------------

struct TChild {
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
};

// Runs this program again with the arguments and the practice's own settings and
// base folder; the peak memory is the child's own, from wait4.
TChild runChildProcess(const QStringList& arguments, const QString& folder) {
  const auto start = Clock::now();
  TChildProcess process = StartChild(childArguments(arguments), childEnvironment(folder), false, false);
  const TChildEnd end = WaitChild(process);
  return {end.ok, secondsSince(start), end.peakMB};
}

std::vector<TRowResult> readResults(const QString& fileName) {
  std::ifstream in(fileName.toStdString());
  std::vector<TRowResult> rows;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) rows.push_back(TRowResult::FromLine(line));
  return rows;
}

double fileMB(const QString& fileName) { return double(QFileInfo(fileName).size()) / (1 << 20); }

// One line of the table: a row of each side (either may be missing).
struct TLine {
  std::string id, label, unit, note;
  const TRowResult* ours = nullptr;
  const TRowResult* theirs = nullptr;
  double oursValue = NAN, theirsValue = NAN;  // for rows made by the parent
  std::string check;
};

class Report {
public:
  Report(const QString& csvFile, const TMachineFacts& facts) {
    if (!csvFile.isEmpty()) {
      m_csv.open(csvFile.toStdString());
      if (!m_csv) throw std::runtime_error("cannot write " + csvFile.toStdString());
      m_csv << "# file system: " << facts.FileSystem.toStdString() << "\n# kernel: " << facts.Kernel.toStdString()
            << "\n# cpu: " << facts.Cpu.toStdString() << "\n# cores: " << facts.Cores
            << "\n# commit: " << facts.Commit.toStdString() << "\n# load at start: " << facts.Load.toStdString() << '\n';
      m_csv << "size,row,label,unit,samples,arvale_median,arvale_p99,sqlite_median,sqlite_p99,ratio,check,note\n";
    }
  }

  // One table; reference names the column the rows are held against.
  void print(const std::string& size, const std::vector<TLine>& lines, const char* reference = "SQLite") {
    std::printf("%-52s %-5s %11s %11s %11s %11s %7s  %-5s %s\n", "row", "unit", "Arvale", "p99", reference, "p99", "ratio",
                "check", "note");
    for (const TLine& line : lines) {
      const double ours = line.ours ? line.ours->Figure() : line.oursValue;
      const double theirs = line.theirs ? line.theirs->Figure() : line.theirsValue;
      const double oursP99 = line.ours && line.ours->Latency ? line.ours->P99 : NAN;
      const double theirsP99 = line.theirs && line.theirs->Latency ? line.theirs->P99 : NAN;
      const double ratio = !std::isnan(ours) && !std::isnan(theirs) && theirs > 0 ? ours / theirs : NAN;
      std::printf("%-52s %-5s %11s %11s %11s %11s %7s  %-5s %s\n", line.label.c_str(), line.unit.c_str(),
                  Figure(ours).c_str(), Figure(oursP99).c_str(), Figure(theirs).c_str(), Figure(theirsP99).c_str(),
                  std::isnan(ratio) ? "" : Figure(ratio).c_str(), line.check.c_str(), line.note.c_str());
      if (m_csv.is_open())
        m_csv << size << ',' << line.id << ',' << CsvField(line.label) << ',' << line.unit << ','
              << (line.ours ? line.ours->Samples : 0) << ',' << CsvNumber(ours) << ',' << CsvNumber(oursP99) << ','
              << CsvNumber(theirs) << ',' << CsvNumber(theirsP99) << ',' << CsvNumber(ratio) << ',' << line.check << ','
              << CsvField(line.note) << '\n';
    }
    std::fflush(stdout);
    if (m_csv.is_open()) m_csv.flush();
  }

private:
  std::ofstream m_csv;
};

// Copies the practice into the work folder, mirrors it into SQLite and runs both
// sides and the proxy's rows; answers false when a step failed or a check differed.
bool runPractice(const TPracticeRunArgs& run, Report& report) {
  const QString& folder = run.work;
  const std::string sizeName = run.size.toStdString();
  const char* size = sizeName.c_str();
  const TPracticeSummary summary = ReadPracticeSummary(run.practice);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  // Room for two copies of the practice (the rows' and the proxy's server's), its
  // mirror in SQLite, about as large, and what the rows add.
  const QString practiceData = dataFileOf(run.practice);
  const int64_t practiceBytes =
      QFileInfo(practiceData).size() + QFileInfo(practiceData.chopped(4) + QStringLiteral(".key")).size();
  const int64_t needed = 3 * practiceBytes + PlannedAppointments(summary.Options) * 200;
  const QString noRoom = FreeSpaceProblem(folder, needed);
  if (!noRoom.isEmpty()) {
    std::fprintf(stderr, "bench_store: %s\n", qPrintable(noRoom));
    return false;
  }

  const auto copyStart = Clock::now();
  CopyPracticeFiles(run.practice, folder);
  if (!QFile::copy(PracticeSummaryFile(run.practice), PracticeSummaryFile(folder))) {
    std::fprintf(stderr, "bench_store: cannot copy %s\n", qPrintable(PracticeSummaryFile(run.practice)));
    return false;
  }
  const double copySeconds = secondsSince(copyStart);
  // The rows' servers open the copied key file as the version they are ("bench").
  if (!runChildProcess({QStringLiteral("stamp"), QStringLiteral("bench")}, folder).ok) {
    std::fprintf(stderr, "bench_store: cannot record the version for the practice's copy\n");
    return false;
  }
  const TChild mirrored = runChildProcess({QStringLiteral("mirror"), folder}, folder);
  if (!mirrored.ok) {
    std::fprintf(stderr, "bench_store: copying the %s practice into SQLite failed\n", size);
    return false;
  }
  // The client proxy's server gets a copy of the practice of its own, so that its rows
  // find what the local rows found; it opens the key file as this build's version.
  const QString serverFolder = QDir(folder).filePath(QStringLiteral("proxy"));
  CopyPracticeFiles(run.practice, serverFolder);
  if (!runChildProcess({QStringLiteral("stamp")}, serverFolder).ok) {
    std::fprintf(stderr, "bench_store: cannot record the version for the proxy's server\n");
    return false;
  }
  const TPracticeInfo practice = TPracticeInfo::Of(summary);
  const QString dataFile = dataFileOf(folder);
  const double dataMB = fileMB(dataFile);
  const double keyMB = fileMB(dataFile.left(dataFile.size() - 4) + QStringLiteral(".key"));
  const double sqliteMB = fileMB(sqliteFileOf(folder)) + fileMB(sqliteFileOf(folder) + QStringLiteral("-wal"));

  std::map<std::string, TChild> sides;
  std::map<std::string, std::vector<TRowResult>> results;
  for (const char* side : {"arvale", "sqlite"}) {
    sides[side] = runChildProcess({QStringLiteral("run"), QLatin1String(side), folder, run.size}, folder);
    if (!sides[side].ok) {
      std::fprintf(stderr, "bench_store: the %s side failed on the %s practice\n", side, size);
      return false;
    }
    results[side] = readResults(resultsFileOf(folder, QLatin1String(side)));
  }

  // Through the client proxy: arvale-server on loopback, then the proxy's rows in a
  // client process of their own.
  TChild server, client;
  {
    // It answers the log-on with this build's version, as the client expects: no update.
    TChildProcess process = StartChild({ARVALE_SERVER_TOOL, "--home", serverFolder.toStdString(), "--port-base", "0"},
                                       childEnvironment(serverFolder), false, true, ProxyCpus().peer);
    const std::string portBase = ReadChildLine(process, 60000);
    if (!portBase.empty())
      client = runChildProcess({QStringLiteral("proxy"), QString::fromStdString(portBase), folder, run.size},
                               QDir(folder).filePath(QStringLiteral("client")));
    ::kill(process.pid, SIGTERM);
    const TChildEnd end = WaitChild(process);
    server = {end.ok, 0, end.peakMB};
    if (portBase.empty() || !client.ok || !server.ok) {
      std::fprintf(stderr, "bench_store: the client proxy's rows failed on the %s practice\n", size);
      return false;
    }
    results["proxy"] = readResults(resultsFileOf(folder, QStringLiteral("proxy")));
  }

  std::vector<TLine> lines;
  bool checksAgree = true;
  const std::vector<TRowResult>& ours = results["arvale"];
  const std::vector<TRowResult>& theirs = results["sqlite"];
  for (const TRowResult& row : ours) {
    TLine line{row.Id, row.Label, row.Unit, row.Note, &row, nullptr, NAN, NAN, ""};
    for (const TRowResult& other : theirs)
      if (other.Id == row.Id) line.theirs = &other;
    if (row.Checked) {
      const bool same = line.theirs && line.theirs->Checked && line.theirs->CheckCount == row.CheckCount &&
                        line.theirs->CheckDigest == row.CheckDigest;
      line.check = same ? "ok" : "FAIL";
      checksAgree = checksAgree && same;
    }
    lines.push_back(line);
  }
  lines.push_back({"memory.peak", "peak memory of the whole run (wait4)", "MB", "", nullptr, nullptr,
                   sides["arvale"].peakMB, sides["sqlite"].peakMB, ""});
  lines.push_back({"size.data", "data file (SQLite: its database, indexes included)", "MB", "", nullptr, nullptr, dataMB,
                   sqliteMB, ""});
  lines.push_back({"size.keys", "key file", "MB", "", nullptr, nullptr, keyMB, NAN, ""});
  lines.push_back({"size.total", "files on disk", "MB", "", nullptr, nullptr, dataMB + keyMB, sqliteMB, ""});
  // The data file grew to its size over the practice's span of days; at that rate,
  // the years until the size guard first warns.
  const double years = (practice.LastDay - practice.FirstDay) / 365.25;
  const double perYearMB = years > 0 ? dataMB / years : NAN;
  const double warningMB = double(TTarvisServer::WarningSize) / (1 << 20);
  lines.push_back({"years.left", "years of such use before the size-guard warning", "years",
                   Figure(perYearMB) + " MB a year", nullptr, nullptr, (warningMB - dataMB) / perYearMB, NAN, ""});

  std::printf("\n== %s practice: %lld appointments stored (%lld booked, %lld deleted), %zu staff, %s to %s, %d patients\n",
              size, static_cast<long long>(practice.Appointments - practice.Deleted),
              static_cast<long long>(practice.Appointments), static_cast<long long>(practice.Deleted),
              practice.StaffIDs.size(), qPrintable(FormatDateTime(u"yyyy-mm-dd", practice.FirstDay)),
              qPrintable(FormatDateTime(u"yyyy-mm-dd", practice.LastDay)), summary.Options.Patients);
  std::printf("   %s copied in %.1f s, into SQLite in %.1f s (peak %.0f MB); Arvale's side ran %.0f s, SQLite's %.0f s\n",
              qPrintable(run.practice), copySeconds, mirrored.seconds, mirrored.peakMB, sides["arvale"].seconds,
              sides["sqlite"].seconds);
  report.print(sizeName, lines);

  // The proxy's rows: checked against the local rows of the same name.
  std::vector<TLine> proxyLines;
  // Under each row, its floor: the same round trips on the ping-pong, each right after
  // the operation it copies.
  std::vector<TRowResult> floors;
  floors.reserve(results["proxy"].size());
  for (const TRowResult& row : results["proxy"]) {
    if (!std::isnan(row.FloorMedian)) {
      TRowResult floor;
      floor.Id = row.Id + ".pingpong";
      floor.Label = "  its round trips on a loopback ping-pong";
      floor.Unit = "ms";
      floor.Latency = true;
      floor.Samples = row.Samples;
      floor.Median = row.FloorMedian;
      floor.P99 = row.FloorP99;
      std::ostringstream note;
      note.precision(3);
      note << "minimum " << row.FloorMin << " ms; " << row.Trips << " round trips, each " << row.FloorMedian / row.Trips
           << " ms";
      floor.Note = note.str();
      floors.push_back(floor);
    }
  }
  size_t nextFloor = 0;
  for (const TRowResult& row : results["proxy"]) {
    TLine line{row.Id, row.Label + " (proxy)", row.Unit, row.Note, &row, nullptr, NAN, row.Bound, ""};
    std::string base = row.Id.substr(std::string("proxy.").size());
    if (base.rfind("busy.", 0) == 0) base = base.substr(5);
    if (row.Checked) {
      const TRowResult* local = nullptr;
      for (const TRowResult& other : ours)
        if (other.Id == base) local = &other;
      const bool same = local && local->CheckCount == row.CheckCount && local->CheckDigest == row.CheckDigest;
      line.check = same ? "ok" : "FAIL";
      checksAgree = checksAgree && same;
    }
    proxyLines.push_back(line);
    if (!std::isnan(row.FloorMedian)) {
      const TRowResult& floor = floors[nextFloor++];
      proxyLines.push_back({floor.Id, floor.Label, floor.Unit, floor.Note, &floor, nullptr, NAN, NAN, ""});
    }
  }
  proxyLines.push_back({"proxy.memory.client", "peak memory of the client (wait4)", "MB", "", nullptr, nullptr,
                        client.peakMB, NAN, ""});
  proxyLines.push_back({"proxy.memory.server", "peak memory of arvale-server (wait4)", "MB", "", nullptr, nullptr,
                        server.peakMB, NAN, ""});
  const TProxyCpus cpus = ProxyCpus();
  std::printf("\n   through the client proxy against arvale-server on loopback (bound: the row's round trips on a\n"
              "   plain loopback ping-pong of the same sizes, each played right after the operation it copies,\n"
              "   plus the local server's time for the same work); the client on CPU %d, arvale-server and the\n"
              "   ping-pong peer on CPU %d\n", cpus.client, cpus.peer);
  report.print(sizeName, proxyLines, "bound");
  if (!checksAgree) std::printf("   a check differs between the sides: see the rows marked FAIL\n");
  return checksAgree;
}

int parentMain(const QStringList& args) {
  TPracticeRunArgs run;
  if (!ParsePracticeRunArgs(args, "bench_store", QStringLiteral("-store"), 1, 1, run)) return 2;
  QDir().mkpath(run.work);

  const TMachineFacts facts = MachineFacts(run.work, QStringLiteral(ARVALE_SOURCE_DIR));
  std::printf("Store benchmark: Arvale's practice data server beside SQLite (WAL, synchronous FULL), ms unless stated\n");
  std::printf("  practice:    %s\n  folder:      %s\n  file system: %s\n  kernel:      %s\n  cpu:         %s\n"
              "  cores:       %d\n  commit:      %s\n  load:        %s\n",
              qPrintable(run.practice), qPrintable(run.work), qPrintable(facts.FileSystem), qPrintable(facts.Kernel),
              qPrintable(facts.Cpu), facts.Cores, qPrintable(facts.Commit), qPrintable(facts.Load));
  Report report(run.csv, facts);
  const bool ok = runPractice(run, report);
  std::printf("\nload at the end: %s\n", qPrintable(LoadAverage()));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  try {
    if (!args.isEmpty() && args[0] == QLatin1String("--child")) {
      const QString mode = args.value(1);
      if (mode == QLatin1String("mirror") && args.size() == 3) return mirrorChild(args[2]);
      if (mode == QLatin1String("stamp") && (args.size() == 2 || args.size() == 3)) return stampChild(args.value(2));
      if (mode == QLatin1String("pingpong") && args.size() == 2) return pingPongChild();
      if (mode == QLatin1String("run") && args.size() == 5) return runChild(args[2], args[3], args[4]);
      if (mode == QLatin1String("dayviews") && args.size() == 6) return dayViewsChild(args[2], args[3], args[4], args[5].toInt());
      if (mode == QLatin1String("proxy") && args.size() == 5) return proxyChild(uint16_t(args[2].toUInt()), args[3], args[4]);
      if (mode == QLatin1String("saver") && args.size() == 5)
        return saverChild(uint16_t(args[2].toUInt()), args[3], args[4].toInt());
      std::fprintf(stderr, "bench_store: bad child arguments\n");
      return 2;
    }
    return parentMain(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_store: %s\n", e.what());
    return 1;
  }
}
