// Power-cut mode: in this process, through the fault-injecting file layer. A random
// workload runs until the fault comes: the machine stops after k more file
// operations, or a write fails or is torn, or a sync fails. Then the power goes
// (every write since its file's last sync is lost, or each one kept with some
// probability, as disks reorder writes), or, after a failure the program survived,
// the repository is closed as the program would; the folder is reopened (now and
// then with the power going again during that) through a fresh file layer and
// checked. After a failed sync the repository must refuse the next change.

#include "SoakCheck.h"
#include "SoakModes.h"
#include "SoakWorkload.h"

#include "platform/FaultInjectionEnv.h"

#include <QDir>

#include <cstdio>
#include <random>

namespace soak {

namespace {

enum class Fault { Stop, FailWrite, TornWrite, FailSync };

const char* nameOf(Fault f) {
  switch (f) {
    case Fault::Stop: return "stop";
    case Fault::FailWrite: return "failed write";
    case Fault::TornWrite: return "torn write";
    case Fault::FailSync: return "failed sync";
  }
  return "?";
}

}  // namespace

ModeFigures runPowerCuts(const ModeOptions& options) {
  ModeFigures figures;
  figures.mode = QStringLiteral("powercut");
  const QString dataPath = emptyFolder(options.folder);
  std::mt19937 random(options.seed);
  Ledger ledger;
  int32_t highestFloor = 0;
  for (int round = 1; round <= options.runs; ++round) {
    const uint32_t roundSeed = options.seed * 100003u + uint32_t(round);
    const auto fault = Fault(random() % 4);
    // Mostly early; now and then deep into a long run (long brackets, a journal
    // emptied on the way).
    const uint32_t reach = random() % 4 == 0 ? 3000 : 300;
    const int k = 1 + int(random() % reach);
    // keep 0 half the time, else a random fraction of the unsynced writes survive.
    const double keep = random() % 2 ? 0.0 : double(random() % 1000) / 1000.0;
    // After a write or sync failure the program may go on; the power goes anyway
    // half the time.
    const bool cutAfterFailure = random() % 2 == 0;
    QString where = QStringLiteral("cut %1 (seed %2, %3 at %4, keep %5)")
                        .arg(round).arg(options.seed).arg(QLatin1String(nameOf(fault))).arg(k).arg(keep);
    bool cut = true;
    int cuts = 0;  // power cuts of this round
    {
      FaultInjectionEnv env;
      Workload workload(dataPath, &env, roundSeed, [&](const QByteArray& line) { ledger.apply(line.chopped(1)); });
      bool fired = false;
      ledger.apply("R");
      try {
        workload.open();
        switch (fault) {
          case Fault::Stop: env.dieAfter(k); break;
          case Fault::FailWrite: env.failWriteAt(k, false); break;
          case Fault::TornWrite: env.failWriteAt(k, true); break;
          case Fault::FailSync: env.failSyncAt(1 + k % 12); break;
        }
        // A failure that a close swallowed (the key file's, on the way to a rebuild)
        // raises nothing: the run then ends with a plain close.
        for (int step = 0; step < 5000; ++step) workload.step();
      } catch (const std::exception&) {
        fired = true;
      }
      if (fired && fault != Fault::Stop) ++figures.failuresInjected;
      if (!fired) {
        cut = false;
      } else if (fault == Fault::FailWrite || fault == Fault::FailSync) {
        env.clearFaults();
        if (fault == Fault::FailSync && workload.isOpen()) {
          // A failed sync: the next change must be refused (whatever it is, it
          // stays in flight and is checked as such).
          bool refused = false;
          try {
            workload.saveOne();
          } catch (const std::exception&) {
            refused = true;
          }
          if (!refused) figures.problems << where + QStringLiteral(": a save was taken after a failed sync");
        }
        cut = cutAfterFailure;
      }
      if (!figures.ok()) break;
      if (cut) {
        env.clearFaults();
        env.powerCut(keep, roundSeed);
        ++cuts;
        workload.drop();
      } else {
        // The program ends as it would: the repository closes what it can.
        workload.drop();
      }
    }
    const bool trace = qEnvironmentVariableIsSet("ARVALE_SOAK_TRACE") && round == options.runs;
    auto snapshot = [&](const QString& name) {
      if (!trace) return;
      const QString to = options.folder + QStringLiteral("/") + name;
      QDir(to).removeRecursively();
      QDir().mkpath(to);
      for (const QString& file : QDir(options.folder + QStringLiteral("/Server")).entryList(QDir::Files))
        QFile::copy(options.folder + QStringLiteral("/Server/") + file, to + QStringLiteral("/") + file);
    };
    snapshot(QStringLiteral("after-cut"));
    // Now and then the power goes again while the folder is reopened (replaying
    // the journal, rebuilding the keys).
    if (random() % 4 == 0) {
      FaultInjectionEnv again;
      const int k2 = int(random() % 60);
      const double keep2 = random() % 2 ? 0.0 : double(random() % 1000) / 1000.0;
      where += QStringLiteral(", again at %1 while reopening, keep %2").arg(k2).arg(keep2);
      Workload reopening(dataPath, &again, roundSeed, [](const QByteArray&) {});
      try {
        again.dieAfter(k2);
        reopening.open();
      } catch (const std::exception&) {
      }
      reopening.drop();
      again.clearFaults();
      again.powerCut(keep2, roundSeed + 1);
      ++cuts;
      snapshot(QStringLiteral("after-second-cut"));
    }
    // A fresh file layer, as after a restart.
    FaultInjectionEnv fresh;
    const CheckResult result = checkRepository(dataPath, &fresh, ledger, highestFloor);
    figures.objectsChecked += result.objectsChecked;
    figures.objectsLost += result.objectsLost;
    ++figures.runs;
    if (!result.ok()) {
      for (const QString& p : result.problems) figures.problems << where + QStringLiteral(": ") + p;
      break;
    }
    figures.survived += cuts;
    startAfreshWhenLarge(options.folder, dataPath, ledger, highestFloor);
    if (options.verbose) std::fprintf(stderr, "%s: %d records checked\n", qPrintable(where), result.objectsChecked);
  }
  return figures;
}

}  // namespace soak
