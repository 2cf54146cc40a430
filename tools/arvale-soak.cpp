// arvale-soak: crashes the store over and over and checks that no acknowledged save
// is lost. A save that returned outside an update bracket, or an outermost EndUpdate
// that returned, is acknowledged: after reopening, each object reads back at its last
// acknowledged state byte for byte (one whose change was in flight: its old or its
// new state), never older, torn or missing.
//
//   arvale-soak [--mode kill|powercut|server|all] [--seed N] [--kills N] [--cuts N]
//               [--server-kills N] [--max-delay-ms N] [--dir DIR] [--server PROGRAM]
//               [--verbose]
//
//   kill      a child process saves at random (new, rewritten, grown, shrunk and
//             deleted records, in and out of brackets, key-file closes, rebuilds and
//             the duplicate-ID pass) and reports each change over a pipe before it
//             goes on; it is killed with SIGKILL after a random delay (default 2000)
//   powercut  the same work in this process through the fault-injecting file layer,
//             stopped at a random file operation, with a write failed or torn or a
//             sync failed, then the power cut (default 2000)
//   server    a client saves through the proxy to arvale-server, which is killed with
//             SIGKILL and started again on the same folder (default 200)
//
// Each run prints its seed; the same --seed replays it (the power cuts exactly; the
// kills as far as timing allows). Exit code 0 when nothing was lost, 1 otherwise
// (the first failure of a mode is printed with its round), 2 for bad arguments. With
// ARVALE_SOAK_TRACE set, the kill mode prints each writer's report and keeps a copy
// of the folder as each kill left it (DIR/kill/snap-N), and the power-cut mode keeps
// the folder as its last round's cuts left it (DIR/powercut/after-cut,
// after-second-cut): replay a failure with --cuts up to its round.

#include "soak/SoakModes.h"

#include "platform/testsupport/FakeUserInteraction.h"
#include "store/testsupport/TestClasses.h"

#include <QCoreApplication>
#include <QDir>
#include <QHashSeed>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

int usage(const char* problem) {
  std::fprintf(stderr,
               "arvale-soak: %s\n"
               "usage: arvale-soak [--mode kill|powercut|server|all] [--seed N] [--kills N] [--cuts N] "
               "[--server-kills N] [--max-delay-ms N] [--dir DIR] [--server PROGRAM] [--verbose]\n",
               problem);
  return 2;
}

void print(const soak::ModeFigures& f, uint32_t seed) {
  std::printf("%-8s seed %u: runs %d, %s survived %d, failures injected %d, objects checked %ld, objects lost %ld\n",
              qPrintable(f.mode), seed, f.runs, f.mode == u"powercut" ? "power cuts" : "kills", f.survived,
              f.failuresInjected, f.objectsChecked, f.objectsLost);
  for (const QString& p : f.problems) std::printf("  FAULT: %s\n", qPrintable(p));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The same seed gives the same run: no hash order may vary between processes (the
  // fault-injecting file layer walks its files in hash order at a power cut).
  QHashSeed::setDeterministicGlobalSeed();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QString mode = QStringLiteral("all"), dir;
  soak::ModeOptions options;
#ifdef ARVALE_SERVER_TOOL
  options.serverTool = QStringLiteral(ARVALE_SERVER_TOOL);
#endif
  int kills = 2000, cuts = 2000, serverKills = 200;
  bool seeded = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& name = args[i];
    if (name == u"--verbose") {
      options.verbose = true;
      continue;
    }
    if (name == u"--help") return usage("crashes the store and checks that no acknowledged save is lost");
    if (i + 1 >= args.size()) return usage(qPrintable(QStringLiteral("%1 wants a value").arg(name)));
    const QString value = args[++i];
    bool ok = true;
    if (name == u"--mode") {
      mode = value;
      ok = QStringList{"kill", "powercut", "server", "all"}.contains(mode);
    } else if (name == u"--seed") {
      options.seed = value.toUInt(&ok);
      seeded = true;
    } else if (name == u"--kills") kills = value.toInt(&ok);
    else if (name == u"--cuts") cuts = value.toInt(&ok);
    else if (name == u"--server-kills") serverKills = value.toInt(&ok);
    else if (name == u"--max-delay-ms") options.maxDelayMs = value.toInt(&ok);
    else if (name == u"--dir") dir = value;
    else if (name == u"--server") options.serverTool = value;
    else return usage(qPrintable(QStringLiteral("unknown option %1").arg(name)));
    if (!ok) return usage(qPrintable(QStringLiteral("%1: invalid value %2").arg(name, value)));
  }
  if (!seeded) options.seed = uint32_t(std::random_device{}() % 1000000000u) + 1;

  // In memory when the machine has such a folder: the power cuts are modelled by the
  // fault-injecting file layer and a kill keeps what was written, so real syncs
  // would only cost time.
  QTemporaryDir temporary(QDir(QStringLiteral("/dev/shm")).exists()
                              ? QStringLiteral("/dev/shm/arvale-soak-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/arvale-soak-XXXXXX"));
  if (dir.isEmpty()) dir = temporary.path();
  dir = QDir(dir).absolutePath();
  QDir().mkpath(dir + QStringLiteral("/settings"));
  qputenv("ARVALE_HOME", QFile::encodeName(dir));
  qputenv("ARVALE_SETTINGS", QFile::encodeName(dir + QStringLiteral("/settings")));
  RegisterTestClasses();
  // Message boxes (the rebuild's figures, a locked file) are answered and kept quiet.
  UserInteraction::set(std::make_shared<testsupport::FakeUserInteraction>());

  std::printf("arvale-soak: seed %u (replay with --seed %u), folder %s\n", options.seed, options.seed, qPrintable(dir));
  std::fflush(stdout);
  bool ok = true;
  auto run = [&](const char* name, int runs, soak::ModeFigures (*fn)(const soak::ModeOptions&)) {
    if (mode != u"all" && mode != QLatin1String(name)) return;
    soak::ModeOptions o = options;
    o.folder = dir + QStringLiteral("/") + QLatin1String(name);
    o.runs = runs;
    const auto started = std::chrono::steady_clock::now();
    const soak::ModeFigures figures = fn(o);
    print(figures, options.seed);
    std::printf("  (%.1f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ok = ok && figures.ok() && figures.objectsLost == 0;
  };
  run("kill", kills, soak::runKills);
  run("powercut", cuts, soak::runPowerCuts);
  run("server", serverKills, soak::runServerKills);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
