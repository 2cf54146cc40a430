// Start-up of the two programs on a practice made by arvale-genpractice, as a user
// sees it: from the process's start to the main window's first painted day view (the
// window writes a marker file then, named by ARVALE_DAY_VIEW_PAINTED, with its peak
// resident memory), offscreen (QT_QPA_PLATFORM=offscreen).
//   - ArvalePro on a clean key file (each run ended by SIGTERM, which closes the
//     files), beside the practice data server's own open of the same files in this
//     process (the start-up passes included);
//   - ArvalePro after a process that had saved was killed (SIGKILL: the key file left
//     dirty, so the open rebuilds the keys, with its progress window), beside the
//     server's open with the key file removed (the same rebuild);
//   - ArvaleProClient against arvale-server on loopback, beside connecting and
//     logging on the proxy alone in this process.
// Each row gives the median and the 99th percentile, and the peak memory of the
// program at its first painted day view. The programs run at the practice's today
// (practice.summary), 09:00, through libfaketime (the faketime package), so that the
// day they open on is a full working day whatever the run's date; each start checks
// that its day view showed that day with appointments in it.
//
//   bench_launch --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str);
//               it is copied, never changed
//   --size      the size's name for the table and the CSV (smoke: one sample)
//   --work      where the copies go (default FOLDER-launch)
//   --samples   timed starts per row (default 5)
//   --csv       the rows appended to this CSV file, in the store benchmark's columns

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/StaffUnit.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TimedWaitMs = 200;

struct TLaunch {
  double ms = NAN;
  double peakMB = NAN;  // at the first painted day view
  QByteArray shown;     // "Day <yyyy-mm-dd> staff <ID> appointments <n>"
};

// The variables that start a program at the day given, 09:00 local time, through
// libfaketime: the wall clock starts there and runs on; the monotonic clock, which
// the timings and Qt's timers read, is left alone, and so are waits with a monotonic
// deadline (libfaketime's "monotonic fix" would read such a deadline as a faked wall
// time: every timed wait of Qt's thread pool would end at once, and each job start a
// new thread). Empty when libfaketime is not installed.
std::vector<std::pair<std::string, std::string>> fakedDay(TDateTime day) {
  QStringList candidates = {QStringLiteral("/usr/lib/faketime/libfaketime.so.1")};
  for (const QFileInfo& folder : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    candidates.prepend(QDir(folder.filePath()).filePath(QStringLiteral("faketime/libfaketime.so.1")));
  for (const QString& library : candidates) {
    if (!QFileInfo::exists(library)) continue;
    // A program built with AddressSanitizer wants its runtime loaded first; the
    // preloaded library comes before it here, which is harmless to the checks.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    asan += QByteArray(asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0";
    return {{"LD_PRELOAD", library.toStdString()},
            {"FAKETIME", "@" + FormatDateTime(u"yyyy-mm-dd", day).toStdString() + " 09:00:00"},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"FAKETIME_FORCE_MONOTONIC_FIX", "0"},
            {"ASAN_OPTIONS", asan.toStdString()}};
  }
  return {};
}

// Where a program runs: its base folder and settings file.
struct THome {
  QString folder;
  QString settings() const { return QDir(folder).filePath(QStringLiteral("settings")); }
};

// Writes the settings a started program reads: this program's version as the one the
// key file was built by (no rebuild for a version change), and the client's port base.
void writeSettings(const THome& home, const QString& program, int portBase) {
  qputenv("ARVALE_SETTINGS", home.settings().toUtf8());
  qputenv("ARVALE_HOME", home.folder.toUtf8());
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
    throw std::runtime_error("cannot write the settings");
  registry.WriteString(QStringLiteral("Version"), TVersionInfo(program).GetValue(QStringLiteral("FileVersion")));
  registry.CloseKey();
  if (portBase > 0) {
    if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Transport"), true))
      throw std::runtime_error("cannot write the settings");
    registry.WriteInteger(QStringLiteral("PortBase"), portBase);
  }
}

// Starts the program, waits for its marker, ends it with the signal.
TLaunch launch(const THome& home, const std::vector<std::string>& arguments, int endSignal, int timeoutMs,
               const std::vector<std::pair<std::string, std::string>>& clock) {
  const QString marker = QDir(home.folder).filePath(QStringLiteral("day-view-painted"));
  QFile::remove(marker);
  const std::string markerName = QFile::encodeName(marker).toStdString();
  const auto start = Clock::now();
  std::vector<std::pair<std::string, std::string>> environment{{"ARVALE_HOME", home.folder.toStdString()},
                                                               {"ARVALE_SETTINGS", home.settings().toStdString()},
                                                               {"ARVALE_DAY_VIEW_PAINTED", markerName},
                                                               {"QT_QPA_PLATFORM", "offscreen"}};
  environment.insert(environment.end(), clock.begin(), clock.end());
  TChildProcess child = StartChild(arguments, environment, false, false);
  TLaunch result;
  for (;;) {
    if (QFileInfo::exists(marker)) {
      result.ms = bench::MsSince(start);
      break;
    }
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      throw std::runtime_error(arguments.front() + " ended before it painted its day view");
    }
    if (bench::MsSince(start) > timeoutMs) {
      ::kill(child.pid, SIGKILL);
      WaitChild(child);
      throw std::runtime_error(arguments.front() + " painted no day view in time");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  QFile file(marker);
  if (file.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QList<QByteArray> words = lines.value(0).simplified().split(' ');
    if (words.size() >= 2) result.peakMB = words[1].toDouble() / 1024;  // kB
    result.shown = lines.value(1).trimmed();
  }
  ::kill(child.pid, endSignal);
  WaitChild(child);
  return result;
}

struct TLine {
  TLine(std::string id_, std::string label_, std::string unit_)
      : id(std::move(id_)), label(std::move(label_)), unit(std::move(unit_)) {}
  std::string id, label, unit;
  std::vector<double> ours, theirs;
  std::string note;
};

// A program killed after a save: this child opens the data file, saves the staff list
// again (the key file is marked dirty on disk before the data file changes), says so
// and waits for its SIGKILL.
int savedThenKilledChild(const QString& home) {
  qputenv("ARVALE_HOME", home.toUtf8());
  qputenv("ARVALE_SETTINGS", THome{home}.settings().toUtf8());
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = TVersionInfo(QStringLiteral(ARVALE_PRO)).GetValue(QStringLiteral("FileVersion"));
  auto server = TTarvisLocalServer::Create(QDir(home).filePath(QStringLiteral("Server/Arvale.str")), options);
  SetDataServer(nullptr);
  const auto staff = server->Load(TStaff::FixedID);
  if (!staff) return 1;
  server->Save(staff, true);
  std::printf("saved\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A child under the faked clock: how long a timed wait that nothing ends lasts (ms).
int timedWaitChild() {
  QMutex mutex;
  QWaitCondition never;
  QElapsedTimer waited;
  QMutexLocker locker(&mutex);
  waited.start();
  never.wait(&mutex, QDeadlineTimer(TimedWaitMs));
  std::printf("%lld\n", static_cast<long long>(waited.elapsed()));
  return 0;
}

// The programs must run under the faked clock as they run under the real one: a timed
// wait lasts its time.
void checkTimedWaits(const std::vector<std::pair<std::string, std::string>>& clock) {
  TChildProcess child =
      StartChild({QCoreApplication::applicationFilePath().toStdString(), "--timed-wait"}, clock, false, true);
  const std::string said = ReadChildLine(child, 600000);
  WaitChild(child);
  if (said.empty() || std::stoll(said) < TimedWaitMs / 2)
    throw std::runtime_error("a timed wait of " + std::to_string(TimedWaitMs) + " ms under libfaketime ended after " +
                             (said.empty() ? std::string("nothing") : said + " ms") +
                             ": the programs would not run there as they run for their users");
}

// Leaves the home's key file dirty as a program killed after a save does.
void killAfterSave(const THome& home) {
  TChildProcess child =
      StartChild({QCoreApplication::applicationFilePath().toStdString(), "--saved-then-killed", home.folder.toStdString()},
                 {}, false, true);
  const std::string said = ReadChildLine(child, 600000);
  ::kill(child.pid, SIGKILL);
  WaitChild(child);
  if (said != "saved") throw std::runtime_error("the child that saves and is killed did not save");
}

class TRun {
public:
  explicit TRun(const TPracticeRunArgs& args)
      : m_practice(args.practice), m_work(args.work), m_size(args.size), m_samples(args.samples), m_csv(args.csv) {}

  int run() {
    const QString source = QDir(m_practice).filePath(QStringLiteral("Server/Arvale.str"));
    if (!QFileInfo::exists(source)) throw std::runtime_error("no practice at " + source.toStdString());
    QDir(m_work).removeRecursively();
    RegisterTarvisServerClasses();
    const THome full{QDir(m_work).filePath(QStringLiteral("full"))};
    const THome server{QDir(m_work).filePath(QStringLiteral("server"))};
    const THome client{QDir(m_work).filePath(QStringLiteral("client"))};
    copyPractice(full);
    copyPractice(server);
    QDir().mkpath(client.folder);
    const double dataMB = double(QFileInfo(source).size()) / (1 << 20);
    const TPracticeSummary summary = ReadPracticeSummary(m_practice);
    m_clock = fakedDay(summary.Options.Today);
    m_today = FormatDateTime(u"yyyy-mm-dd", summary.Options.Today).toLatin1();
    if (m_clock.empty())
      std::fprintf(stderr, "%s: libfaketime is not installed (the faketime package): the programs open on the run's "
                           "date, which may hold no appointments\n", qPrintable(m_size));
    else
      checkTimedWaits(m_clock);
    const int timeout = 600000;
    const std::string pro = ARVALE_PRO, proClient = ARVALE_PRO_CLIENT;
    std::vector<TLine> lines;

    // The full program: one untimed start first (the page cache warmed, the settings
    // the program keeps made), then the timed ones.
    writeSettings(full, QString::fromStdString(pro), 0);
    const QString version = TVersionInfo(QString::fromStdString(pro)).GetValue(QStringLiteral("FileVersion"));
    const QString dataFile = QDir(full.folder).filePath(QStringLiteral("Server/Arvale.str"));
    const QString keyFile = QDir(full.folder).filePath(QStringLiteral("Server/Arvale.key"));
    std::fprintf(stderr, "%s: ArvalePro, clean key file\n", qPrintable(m_size));
    start(full, {pro});
    TLine clean{"startup.full.clean", "ArvalePro start to its painted day view, clean keys", "ms"};
    TLine cleanMemory{"startup.full.clean.memory", "  its peak memory at the day view", "MB"};
    for (int i = 0; i < m_samples; ++i) {
      const TLaunch run = start(full, {pro});
      clean.ours.push_back(run.ms);
      cleanMemory.ours.push_back(run.peakMB);
    }
    for (int i = 0; i < m_samples; ++i) clean.theirs.push_back(timeOpen(dataFile, false, keyFile, version));
    clean.note = "reference: the data server's open alone (start-up passes included)";

    std::fprintf(stderr, "%s: ArvalePro after a SIGKILL\n", qPrintable(m_size));
    TLine dirty{"startup.full.killed", "ArvalePro start after a SIGKILL, keys rebuilt", "ms"};
    TLine dirtyMemory{"startup.full.killed.memory", "  its peak memory at the day view", "MB"};
    int rebuilt = 0;
    for (int i = 0; i < m_samples; ++i) {
      killAfterSave(full);
      // The killed process left its journal: the open replays it and builds the keys
      // again (a dirty key file without one is rebuilt in place, and logged).
      const bool journal = QFileInfo::exists(QDir(full.folder).filePath(QStringLiteral("Server/Arvale.jnl")));
      const QString log = keyFileLog(full);
      const TLaunch run = start(full, {pro});
      dirty.ours.push_back(run.ms);
      dirtyMemory.ours.push_back(run.peakMB);
      if (journal || keyFileLog(full).mid(log.size()).contains(QStringLiteral("rekeying"))) ++rebuilt;
    }
    for (int i = 0; i < m_samples; ++i) dirty.theirs.push_back(timeOpen(dataFile, true, keyFile, version));
    dirty.note = "reference: the data server's open with the key file removed; " + std::to_string(rebuilt) + " of " +
                 std::to_string(m_samples) + " starts rebuilt the keys";

    // The client against arvale-server on loopback.
    std::fprintf(stderr, "%s: ArvaleProClient against arvale-server\n", qPrintable(m_size));
    QProcess stand;
    const int portBase =
        bench::StartStandIn(stand, server.folder, timeout, QDir(server.folder).filePath(QStringLiteral("server.log")));
    writeSettings(client, QString::fromStdString(proClient), portBase);
    const std::vector<std::string> clientArgs{proClient, "SERVERADDRESS=127.0.0.1"};
    start(client, clientArgs);
    TLine remote{"startup.client", "ArvaleProClient start to its painted day view", "ms"};
    TLine remoteMemory{"startup.client.memory", "  its peak memory at the day view", "MB"};
    for (int i = 0; i < m_samples; ++i) {
      const TLaunch run = start(client, clientArgs);
      remote.ours.push_back(run.ms);
      remoteMemory.ours.push_back(run.peakMB);
    }
    for (int i = 0; i < m_samples; ++i) {
      const auto start = Clock::now();
      auto proxy = TTarvisProxyServer::Create();
      proxy->SetTransport(bench::StandInTransport(portBase));
      remote.theirs.push_back(bench::MsSince(start));
    }
    remote.note = "reference: connecting and logging on the proxy alone";
    stand.terminate();
    if (!stand.waitForFinished(60000)) stand.kill();

    lines = {clean, cleanMemory, dirty, dirtyMemory, remote, remoteMemory};
    print(lines, dataMB);
    if (!m_wrongDays.empty()) {
      std::printf("   FAIL: %zu starts showed another day or an empty one, e.g. \"%s\" (wanted %s with appointments)\n",
                  m_wrongDays.size(), m_wrongDays.front().constData(), m_today.constData());
      return 1;
    }
    std::printf("   every start showed the practice's today with its appointments (%s)\n", m_shownExample.constData());
    return 0;
  }

private:
  void copyPractice(const THome& home) { CopyPracticeFiles(m_practice, home.folder); }

  // A start row's check: every start showed the practice's today, not empty.
  const char* check(const TLine& line) const {
    if (line.unit != "ms") return "-";
    return m_wrongDays.empty() ? "ok" : "FAIL";
  }

  // One start at the practice's today; a start that showed another day or an empty
  // one is noted (with libfaketime missing, only that a day was shown).
  TLaunch start(const THome& home, const std::vector<std::string>& arguments) {
    const TLaunch run = launch(home, arguments, SIGTERM, 600000, m_clock);
    const QList<QByteArray> words = run.shown.split(' ');
    const bool full = words.size() == 6 && words[0] == "Day" && words[5].toInt() > 0;
    if (!(m_clock.empty() ? words.value(0) == "Day" : full && words[1] == m_today)) m_wrongDays.push_back(run.shown);
    else m_shownExample = run.shown;
    return run;
  }

  // What the data server logged about its key file, all runs so far.
  static QString keyFileLog(const THome& home) {
    QString text;
    for (const QFileInfo& info : QDir(home.folder).entryInfoList({QStringLiteral("*.log"), QStringLiteral("*.txt")},
                                                                 QDir::Files))
      if (QFile file(info.filePath()); file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    return text;
  }

  // The practice data server's open in this process (the program's own settings).
  // The program's version is given, so that the open finds the key file built for it.
  static double timeOpen(const QString& dataFile, bool removeKeys, const QString& keyFile, const QString& version) {
    if (removeKeys) QFile::remove(keyFile);
    TTarvisServerOptions options;
    options.Version = version;
    const auto start = Clock::now();
    auto server = TTarvisLocalServer::Create(dataFile, options);
    SetDataServer(nullptr);
    const double ms = bench::MsSince(start);
    server.reset();
    return ms;
  }

  void print(const std::vector<TLine>& lines, double dataMB) {
    std::printf("\n== %s practice: start-up to the first painted day view (data file %.0f MB, offscreen, %d starts a "
                "row)\n",
                qPrintable(m_size), dataMB, m_samples);
    PrintTableHeader(52, "reference");
    std::ofstream csv = AppendBenchCsv(m_csv, MachineFacts(m_work, QStringLiteral(ARVALE_SOURCE_DIR)));
    for (const TLine& line : lines)
      PrintTableRow(52,
                    {line.id, line.label, line.unit, line.ours.size(), bench::Percentile(line.ours, 0.5),
                     bench::Percentile(line.ours, 0.99), bench::Percentile(line.theirs, 0.5),
                     bench::Percentile(line.theirs, 0.99), check(line), line.note},
                    csv, m_size);
    std::fflush(stdout);
  }

  QString m_practice, m_work, m_size;
  int m_samples;
  QString m_csv;
  std::vector<std::pair<std::string, std::string>> m_clock;
  QByteArray m_today, m_shownExample;
  std::vector<QByteArray> m_wrongDays;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 1 && args[0] == QLatin1String("--timed-wait")) return timedWaitChild();
  if (args.size() == 2 && args[0] == QLatin1String("--saved-then-killed")) {
    try {
      return savedThenKilledChild(args[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_launch: %s\n", e.what());
      return 1;
    }
  }
  TPracticeRunArgs run;
  if (!ParsePracticeRunArgs(args, "bench_launch", QStringLiteral("-launch"), 1, 5, run)) return 2;
  try {
    return TRun(run).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_launch: %s\n", e.what());
    return 1;
  }
}
