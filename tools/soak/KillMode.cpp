// Kill mode: a child process saves at random and reports every change to the parent
// over a pipe before it goes on; the parent kills it with SIGKILL after a random
// delay, then reopens the folder and checks it against what was reported.

#include "SoakCheck.h"
#include "SoakModes.h"
#include "SoakWorkload.h"

#include <QDir>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace soak {

namespace {

[[noreturn]] void writeForever(const QString& dataPath, int fd, uint32_t seed) {
  auto say = [fd](const QByteArray& line) {
    // The line is in the pipe before the writer goes on.
    for (qsizetype done = 0; done < line.size();) {
      const ssize_t n = write(fd, line.constData() + done, size_t(line.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);
      done += n;
    }
  };
  try {
    Workload workload(dataPath, Env::defaultEnv(), seed, say);
    workload.open();
    say("R\n");
    for (;;) workload.step();
  } catch (const std::exception& e) {
    say(QByteArray("E ") + QByteArray(e.what()).replace('\n', ' ') + '\n');
  }
  _exit(1);
}

// Reads what is in the pipe until the deadline (or the end of the pipe, -1: none).
void drain(int fd, QByteArray& into, QElapsedTimer* clock, int64_t deadlineMs) {
  char buffer[65536];
  for (;;) {
    int timeout = -1;
    if (clock) {
      const int64_t left = deadlineMs - clock->elapsed();
      if (left <= 0) return;
      timeout = int(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    into.append(buffer, n);
  }
}

}  // namespace

ModeFigures runKills(const ModeOptions& options) {
  ModeFigures figures;
  figures.mode = QStringLiteral("kill");
  const QString dataPath = emptyFolder(options.folder);
  std::mt19937 random(options.seed);
  Ledger ledger;
  int32_t highestFloor = 0;
  for (int round = 1; round <= options.runs; ++round) {
    const uint32_t childSeed = options.seed * 100003u + uint32_t(round);
    // Mostly timed from the writer's start of work; now and then from the fork, so
    // that the kill can come while it opens (and replays what the last kill left).
    const bool fromFork = random() % 5 == 0;
    const int delayMs = int(random() % uint32_t(std::max(1, options.maxDelayMs) + 1));
    // Now and then the next writer reopens the crashed folder itself, unchecked.
    const bool check = round == options.runs || random() % 4 != 0;
    int fds[2];
    if (pipe(fds) != 0) {
      figures.problems << QStringLiteral("no pipe");
      break;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      writeForever(dataPath, fds[1], childSeed);
    }
    close(fds[1]);
    QByteArray report;
    QElapsedTimer clock;
    clock.start();
    if (!fromFork) {
      // Until the writer is ready (or gives up).
      while (!report.contains("R\n") && !report.contains("E ")) {
        const qsizetype before = report.size();
        drain(fds[0], report, &clock, clock.elapsed() + 100);
        if (report.size() == before && clock.elapsed() > 60000) break;
      }
      clock.restart();
    }
    drain(fds[0], report, &clock, delayMs);
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    drain(fds[0], report, nullptr, 0);
    close(fds[0]);
    ++figures.runs;
    bool writerFailed = false;
    if (qEnvironmentVariableIsSet("ARVALE_SOAK_TRACE")) std::fprintf(stderr, "--- kill %d\n%s", round, report.constData());
    for (const QByteArray& line : report.split('\n')) {
      if (line.isEmpty()) continue;
      if (!ledger.apply(line)) {
        figures.problems << QStringLiteral("kill %1 (seed %2): the writer said %3").arg(round).arg(options.seed).arg(QString::fromUtf8(line));
        writerFailed = true;
      }
    }
    if (!writerFailed && !WIFSIGNALED(status))
      figures.problems << QStringLiteral("kill %1 (seed %2): the writer stopped by itself").arg(round).arg(options.seed);
    if (!figures.ok()) break;
    if (qEnvironmentVariableIsSet("ARVALE_SOAK_TRACE")) {
      const QString snapshot = options.folder + QStringLiteral("/snap-%1").arg(round);
      QDir().mkpath(snapshot);
      for (const QString& name : QDir(options.folder + QStringLiteral("/Server")).entryList(QDir::Files))
        QFile::copy(options.folder + QStringLiteral("/Server/") + name, snapshot + QStringLiteral("/") + name);
    }
    if (!check) continue;
    const CheckResult result = checkRepository(dataPath, Env::defaultEnv(), ledger, highestFloor);
    figures.objectsChecked += result.objectsChecked;
    figures.objectsLost += result.objectsLost;
    if (!result.ok()) {
      for (const QString& p : result.problems)
        figures.problems << QStringLiteral("kill %1 (seed %2): %3").arg(round).arg(options.seed).arg(p);
      break;
    }
    figures.survived = round;
    startAfreshWhenLarge(options.folder, dataPath, ledger, highestFloor);
    if (options.verbose) std::fprintf(stderr, "kill %d: %d records checked\n", round, result.objectsChecked);
  }
  return figures;
}

}  // namespace soak
