#include "bench/store/BenchSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr long TmpfsMagic = 0x01021994;
constexpr long RamfsMagic = 0x858458f6;

// The existing folder itself, or its nearest existing parent.
QString existingFolder(const QString& folder) {
  QFileInfo info(QFileInfo(folder).absoluteFilePath());
  while (!info.exists() && !info.isRoot()) info = QFileInfo(info.absolutePath());
  return info.canonicalFilePath();
}

QString readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A mount point in /proc/self/mountinfo escapes blanks and backslashes in octal.
QString unescapeMount(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\\') && i + 3 < text.size()) {
      bool ok = false;
      const int code = text.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += QChar(code);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

QString fileSystemOf(const QString& folder) {
  const QString path = existingFolder(folder);
  QString best, bestType;
  for (const QString& line : readFile(QStringLiteral("/proc/self/mountinfo")).split(QLatin1Char('\n'))) {
    // id parent major:minor root mount-point options ... - type source super-options
    const QStringList fields = line.split(QLatin1Char(' '));
    const int dash = int(fields.indexOf(QStringLiteral("-")));
    if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) continue;
    const QString mount = unescapeMount(fields[4]);
    const bool inside = path == mount || mount == QStringLiteral("/") || path.startsWith(mount + QLatin1Char('/'));
    if (inside && mount.size() >= best.size()) {
      best = mount;
      bestType = fields[dash + 1] + QStringLiteral(" (") + fields[dash + 2] + QStringLiteral(")");
    }
  }
  return bestType.isEmpty() ? QStringLiteral("unknown") : bestType;
}

QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return QString();
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

TMachineFacts MachineFacts(const QString& folder, const QString& sourceDir) {
  TMachineFacts facts;
  facts.FileSystem = fileSystemOf(folder);
  utsname name{};
  if (uname(&name) == 0)
    facts.Kernel = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(name.sysname), QString::fromUtf8(name.release),
                                                  QString::fromUtf8(name.machine));
  for (const QString& line : readFile(QStringLiteral("/proc/cpuinfo")).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("model name"))) {
      facts.Cpu = line.section(QLatin1Char(':'), 1).trimmed();
      break;
    }
  facts.Cores = int(sysconf(_SC_NPROCESSORS_ONLN));
  facts.Commit = run(QStringLiteral("git"), {QStringLiteral("-C"), sourceDir, QStringLiteral("rev-parse"),
                                             QStringLiteral("--short=12"), QStringLiteral("HEAD")});
  if (facts.Commit.isEmpty()) facts.Commit = QStringLiteral("unknown");
  else if (!run(QStringLiteral("git"), {QStringLiteral("-C"), sourceDir, QStringLiteral("status"),
                                        QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")})
                .isEmpty())
    facts.Commit += QStringLiteral("+changes");
  facts.Load = LoadAverage();
  return facts;
}

QString LoadAverage() {
  double load[3] = {};
  if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
  return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

QString MemoryFileSystemProblem(const QString& folder) {
  const QString path = existingFolder(folder);
  struct statfs info {};
  if (statfs(QFile::encodeName(path).constData(), &info) != 0)
    return QStringLiteral("cannot tell the file system of %1").arg(folder);
  if (long(info.f_type) == TmpfsMagic || long(info.f_type) == RamfsMagic)
    return QStringLiteral("%1 lies on a memory file system (%2); give a folder on the disk a practice would use")
        .arg(folder, fileSystemOf(folder));
  return QString();
}

void DropFilePages(const QString& fileName) {
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void ResetPeakMemory() {
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  if (file.open(QIODevice::WriteOnly)) file.write("5");
}

int64_t PeakMemoryBytes() {
  for (const QString& line : readFile(QStringLiteral("/proc/self/status")).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("VmHWM:")))
      return line.section(QLatin1Char(':'), 1).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong() * 1024;
  return -1;
}
