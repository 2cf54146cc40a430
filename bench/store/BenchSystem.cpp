/*
 * Supplies store benchmarks with what surrounds the timing: arguments, work folders, machine
 * facts, child processes and result rows. A run over a practice goes from ParsePracticeRunArgs to
 * FreshPracticeCopy, which empties the work folder, points the process's environment at it and
 * copies the practice in. Rows then go through PrintTableRow to the terminal and to the stream
 * from AppendBenchCsv. A child goes from StartChild through ReadChildLine to WaitChild, which
 * closes its pipes and reaps it. State that outlives a call lies in the process itself: its
 * environment, CPU mask and peak memory mark.
 */
#include "bench/store/BenchSystem.h"

#include "bench/BenchSupport.h"

#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// statfs reports the kind of file system as a number in f_type; MemoryFileSystemProblem compares
// it with these two.
constexpr long TmpfsMagic = 0x01021994;
constexpr long RamfsMagic = 0x858458f6;

// The existing folder itself, or its nearest existing parent.
QString existingFolder(const QString& folder) {
  // Walks up until something exists: with only /data made, /data/new/run gives /data. The root
  // ends the loop. Links are resolved in the result, so it can be compared as text with mount
  // points and other results.
  QFileInfo info(QFileInfo(folder).absoluteFilePath());
  while (!info.exists() && !info.isRoot()) info = QFileInfo(info.absolutePath());
  return info.canonicalFilePath();
}

// A file that cannot be opened reads as empty, so callers looking for a line find none and keep
// their fallback.
QString readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A mount point in /proc/self/mountinfo escapes blanks and backslashes in octal.
QString unescapeMount(const QString& text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    // A blank arrives as \040: the three digits read in base 8 give 32. The index moves on by 3
    // here and by 1 in the loop, past all four characters. A backslash without three octal digits
    // after it is kept as it stands.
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

// Picks the mount with the longest mount point that holds the folder, since mounts nest: /home/a
// lies under both / and /home, and /home is the one that stores it.
QString fileSystemOf(const QString& folder) {
  const QString path = existingFolder(folder);
  QString best, bestType;
  for (const QString& line : readFile(QStringLiteral("/proc/self/mountinfo")).split(QLatin1Char('\n'))) {
    // id parent major:minor root mount-point options ... - type source super-options
    const QStringList fields = line.split(QLatin1Char(' '));
    // The number of optional fields before the dash varies, so type and source are found by their
    // distance from the dash and not by a fixed index.
    const int dash = int(fields.indexOf(QStringLiteral("-")));
    if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size()) continue;
    const QString mount = unescapeMount(fields[4]);
    // The added slash keeps /database from counting as inside /data. The root needs its own case
    // because its name already ends in a slash.
    const bool inside = path == mount || mount == QStringLiteral("/") || path.startsWith(mount + QLatin1Char('/'));
    // With equal lengths the later line wins: a file system mounted over another at the same point
    // hides the earlier one.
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
  // A program that does not start, takes longer than 10 seconds or exits with another code than 0
  // gives an empty string.
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return QString();
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

// Each fact is gathered on its own, and one that cannot be found leaves its field empty or
// "unknown" without failing the run.
TMachineFacts MachineFacts(const QString& folder, const QString& sourceDir) {
  TMachineFacts facts;
  facts.FileSystem = fileSystemOf(folder);
  utsname name{};
  if (uname(&name) == 0)
    facts.Kernel = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(name.sysname), QString::fromUtf8(name.release),
                                                  QString::fromUtf8(name.machine));
  // The file repeats the model name for each processor; the first is enough.
  for (const QString& line : readFile(QStringLiteral("/proc/cpuinfo")).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("model name"))) {
      facts.Cpu = line.section(QLatin1Char(':'), 1).trimmed();
      break;
    }
  // Counts the processors online in the machine, which can be more than this process may use;
  // ProxyCpus goes by the affinity mask instead.
  facts.Cores = int(sysconf(_SC_NPROCESSORS_ONLN));
  facts.Commit = run(QStringLiteral("git"), {QStringLiteral("-C"), sourceDir, QStringLiteral("rev-parse"),
                                             QStringLiteral("--short=12"), QStringLiteral("HEAD")});
  // Changes are asked for only when a commit was found. Untracked files do not count as changes,
  // so build output or results in the tree leave the commit unmarked.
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

// A folder not made yet is judged by its nearest existing parent, where it would be created. A
// failing statfs counts as a problem too, so a run never goes ahead on an unknown file system.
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

// The sync has to come first because the kernel drops only clean pages and would keep those still
// to be written. Offset 0 with length 0 covers the whole file. A file that cannot be opened is
// passed over.
void DropFilePages(const QString& fileName) {
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void ResetPeakMemory() {
  // Freed memory the allocator still holds would count as resident from here on.
  ::malloc_trim(0);
  QFile file(QStringLiteral("/proc/self/clear_refs"));
  // Sets the mark that PeakMemoryBytes reads down to the present resident size. If the file cannot
  // be opened, the old mark stays.
  if (file.open(QIODevice::WriteOnly)) file.write("5");
}

// Takes the number out of a line such as "VmHWM:  2048 kB": the text after the colon, trimmed, up
// to the first blank, times 1024 gives 2097152 bytes. Without such a line the result is -1.
int64_t PeakMemoryBytes() {
  for (const QString& line : readFile(QStringLiteral("/proc/self/status")).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("VmHWM:")))
      return line.section(QLatin1Char(':'), 1).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong() * 1024;
  return -1;
}

TChildProcess StartChild(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment, bool pipeInput,
                         bool pipeOutput, int cpu) {
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  // Close-on-exec matters: otherwise the child would keep the writing end of its own input open
  // and never see its end, and children started later would inherit these pipes as well.
  if ((pipeInput && ::pipe2(input, O_CLOEXEC) != 0) || (pipeOutput && ::pipe2(output, O_CLOEXEC) != 0))
    throw std::runtime_error("cannot make a pipe for a child process");
  // execv wants writable char pointers and a null at the end. They point into args, which must
  // stay unchanged until the fork.
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pushes out buffered text so that it appears before anything the child prints.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start a child process");
  // In the child: dup2 gives the standard descriptors copies without the close-on-exec flag, so
  // they survive execv while the original pipe ends close. execv takes argv[0] as a path and does
  // not search PATH. If it fails, exit code 127 makes WaitChild report a child that is not ok.
  if (pid == 0) {
    if (pipeInput) ::dup2(input[0], STDIN_FILENO);
    if (pipeOutput) ::dup2(output[1], STDOUT_FILENO);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    // Pinned before execv because the CPU mask carries over to the new program and the threads it
    // starts.
    PinToCpu(cpu);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TChildProcess child;
  child.pid = pid;
  // The parent gives up the ends the child uses. If it kept the writing end of the output,
  // ReadChildLine would never see the end of output after the child exits.
  if (pipeInput) {
    ::close(input[0]);
    child.input = input[1];
  }
  if (pipeOutput) {
    ::close(output[1]);
    child.output = output[0];
  }
  return child;
}

// With CPUs 0 to 3 allowed, the client gets 3 and the peer 2. On failure or with a single CPU both
// stay -1, which PinToCpu takes as no pinning.
TProxyCpus ProxyCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.size() < 2) return {};
  return {cpus[cpus.size() - 1], cpus[cpus.size() - 2]};
}

void PinToCpu(int cpu) {
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ::sched_setaffinity(0, sizeof one, &one);
}

// Reads a byte at a time because nothing is buffered between calls: a larger read could swallow
// the start of the next line. The time-out applies to each byte's wait, not to the whole line. A
// time-out discards what was gathered, while the end of output returns it.
std::string ReadChildLine(const TChildProcess& child, int timeoutMs) {
  std::string line;
  for (;;) {
    pollfd ready{child.output, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return std::string();
    char c = 0;
    if (::read(child.output, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
}

// The pipes close before the wait: a child that reads its input to the end would otherwise never
// exit, and both would wait for each other. Output still wanted must be read before this call.
TChildEnd WaitChild(TChildProcess& child) {
  for (int* fd : {&child.input, &child.output})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. A signal can interrupt the wait, which is then
  // repeated.
  while (::wait4(child.pid, &status, 0, &usage) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for a child process");
  // The ID is cleared because the system may give it to another process once the child is reaped.
  child.pid = -1;
  TChildEnd end;
  end.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  end.peakMB = double(usage.ru_maxrss) / 1024;  // kilobytes
  return end;
}

// The kernel is left out here; it goes only into the head of the CSV file.
void PrintRunFacts(const char* title, const QString& practice, const QString& folder, const TMachineFacts& facts) {
  std::printf("%s\n", title);
  std::printf("  practice:    %s\n  folder:      %s\n  file system: %s\n  cpu:         %s\n  cores:       %d\n"
              "  commit:      %s\n  load:        %s\n",
              qPrintable(practice), qPrintable(folder), qPrintable(facts.FileSystem), qPrintable(facts.Cpu), facts.Cores,
              qPrintable(facts.Commit), qPrintable(facts.Load));
  std::fflush(stdout);
}

bool ParsePracticeRunArgs(const QStringList& args, const char* program, const QString& workSuffix, int smokeSamples,
                          int samples, TPracticeRunArgs& out) {
  out = {};
  bool fits = true;
  // Starts at 0, so the list must come without the program's name, unlike the one for
  // ParseRowRunArgs. An unknown option, or a last option without its value, ends the loop and
  // leads to the usage line.
  for (int i = 0; i < args.size() && fits; ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == QLatin1String("--practice") && hasValue) out.practice = QDir(args[++i]).absolutePath();
    else if (args[i] == QLatin1String("--size") && hasValue) out.size = args[++i];
    else if (args[i] == QLatin1String("--work") && hasValue) out.work = QDir(args[++i]).absolutePath();
    else if (args[i] == QLatin1String("--samples") && hasValue) out.samples = args[++i].toInt();
    else if (args[i] == QLatin1String("--csv") && hasValue) out.csv = QDir(args[++i]).absolutePath();
    else fits = false;
  }
  if (!fits || out.practice.isEmpty() || out.size.isEmpty()) {
    std::fprintf(stderr, "usage: %s --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]\n", program);
    return false;
  }
  if (out.work.isEmpty()) out.work = out.practice + workSuffix;
  // toInt gives 0 for text that is not a number, so such a count falls back to the default as a
  // missing one does.
  if (out.samples <= 0) out.samples = out.size == QLatin1String("smoke") ? smokeSamples : samples;
  // The work folder is emptied and written: it must neither hold the practice nor lie
  // in it (links followed; a work folder not made yet lies where its nearest parent is).
  const QString practice = existingFolder(out.practice), work = existingFolder(out.work);
  const bool workExists = QFileInfo::exists(out.work);
  if (QFileInfo(out.practice).isDir() && (work == practice || work.startsWith(practice + QLatin1Char('/')) ||
                                          (workExists && practice.startsWith(work + QLatin1Char('/'))))) {
    std::fprintf(stderr, "%s: the work folder %s holds the practice %s or lies in it; give a folder of its own\n", program,
                 qPrintable(out.work), qPrintable(out.practice));
    return false;
  }
  // Timings on a memory file system say nothing about a practice's disk; the smoke
  // size only checks that the command works, wherever the build folder lies.
  const QString memory = out.size == QLatin1String("smoke") ? QString() : MemoryFileSystemProblem(out.work);
  if (!memory.isEmpty()) {
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(memory));
    return false;
  }
  return true;
}

TRowRunArgs ParseRowRunArgs(const QStringList& args, int smokeRuns, int runs) {
  TRowRunArgs out;
  // Skips the program's name at index 0. Where --size and --smoke are both given, the later one
  // wins.
  for (int i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == QLatin1String("--size") && hasValue) out.size = args[++i];
    else if (args[i] == QLatin1String("--runs") && hasValue) out.runs = args[++i].toInt();
    else if (args[i] == QLatin1String("--csv") && hasValue) out.csv = QDir(args[++i]).absolutePath();
    else if (args[i] == QLatin1String("--smoke")) out.size = QStringLiteral("smoke");
  }
  if (out.runs <= 0) out.runs = out.smoke() ? smokeRuns : runs;
  return out;
}

void CopyPracticeFiles(const QString& practice, const QString& home) {
  QDir().mkpath(QDir(home).filePath(QStringLiteral("Server")));
  for (const char* name : {"Arvale.str", "Arvale.key"}) {
    const QString target = QDir(home).filePath(QStringLiteral("Server/") + QLatin1String(name));
    // QFile::copy does not overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(QDir(practice).filePath(QStringLiteral("Server/") + QLatin1String(name)), target))
      throw std::runtime_error(std::string("cannot copy the practice's ") + name + " from " + practice.toStdString());
  }
}

// Deletes everything under base/name, so the name must be a folder meant for the benchmark alone.
// The environment variables hold for the whole process until the next call.
QString FreshBenchHome(const QString& base, const QString& name) {
  const QString home = QDir(QFileInfo(base).absoluteFilePath()).filePath(name);
  QDir(home).removeRecursively();
  QDir().mkpath(QDir(home).filePath(QStringLiteral("Server")));
  qputenv("ARVALE_SETTINGS", QDir(home).filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", home.toLocal8Bit());
  return home;
}

QString FreshPracticeCopy(const TPracticeRunArgs& args, const QString& keyVersion) {
  const QString source = QDir(args.practice).filePath(QStringLiteral("Server/Arvale.str"));
  if (!QFileInfo::exists(source)) throw std::runtime_error("no practice at " + source.toStdString());
  // Timings on a memory file system say nothing about a practice's disk; the smoke
  // run only checks that the command works, wherever the build folder lies.
  if (args.size != QLatin1String("smoke")) {
    const QString memory = MemoryFileSystemProblem(args.work);
    if (!memory.isEmpty()) throw std::runtime_error(memory.toStdString());
  }
  // Split because FreshBenchHome joins base and name again: /data/run becomes /data and run.
  const QFileInfo work(args.work);
  const QString home = FreshBenchHome(work.absolutePath(), work.fileName());
  CopyPracticeFiles(args.practice, home);
  // Must follow FreshBenchHome, which points the process at the new home's settings; earlier, the
  // version would go into the settings in use before.
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
    throw std::runtime_error("cannot write the settings in " + home.toStdString());
  registry.WriteString(QStringLiteral("Version"), keyVersion);
  return home;
}

std::ofstream AppendBenchCsv(const QString& fileName, const TMachineFacts& facts) {
  std::ofstream csv;
  if (fileName.isEmpty()) return csv;
  // The size is 0 for a missing file as well as an empty one, and both get the head.
  const bool fresh = QFileInfo(fileName).size() == 0;
  QDir().mkpath(QFileInfo(fileName).absolutePath());
  csv.open(fileName.toStdString(), std::ios::app);
  if (!csv) throw std::runtime_error("cannot write " + fileName.toStdString());
  // Only the run that starts the file records its machine; later runs add rows beneath those
  // facts.
  if (fresh) {
    csv << "# file system: " << facts.FileSystem.toStdString() << "\n# kernel: " << facts.Kernel.toStdString()
        << "\n# cpu: " << facts.Cpu.toStdString() << "\n# cores: " << facts.Cores
        << "\n# commit: " << facts.Commit.toStdString() << "\n# load at start: " << facts.Load.toStdString() << '\n';
    // The order must match what PrintTableRow writes. The sqlite columns take the reference's
    // figures, whatever title PrintTableHeader was given.
    csv << "size,row,label,unit,samples,arvale_median,arvale_p99,sqlite_median,sqlite_p99,ratio,check,note\n";
  }
  return csv;
}

double TSideRow::median() const { return bench::Percentile(samples, 0.5); }
double TSideRow::p99() const { return bench::Percentile(samples, 0.99); }

// The values follow the order of TTableRow's fields, so moving a field there means changing this
// list. The sample count is that of our side, and the note is the caller's, not the line's own.
TTableRow TSidedLine::tableRow(const std::string& shownNote) const {
  return {id, label, "ms", ours.samples.size(), ours.median(), ours.p99(), theirs.median(), theirs.p99(),
          same() ? "ok" : "FAIL", shownNote};
}

void PrintTableHeader(int labelWidth, const char* reference) {
  std::printf("%-*s %-4s %7s %10s %10s %10s %10s %7s  %-5s %s\n", labelWidth, "row", "unit", "samples", "Arvale", "p99",
              reference, "p99", "ratio", "check", "note");
}

void PrintTableRow(int labelWidth, const TTableRow& row, std::ofstream& csv, const QString& size) {
  // 2 ms beside a reference of 4 ms gives 0.5, so below 1 our side is faster. A missing median
  // makes the ratio NaN, shown as "-" and left empty in the CSV.
  const double ratio = row.median / row.refMedian;
  std::printf("%-*s %-4s %7zu %10s %10s %10s %10s %7s  %-5s %s\n", labelWidth, row.label.c_str(), row.unit.c_str(),
              row.samples, Figure(row.median).c_str(), Figure(row.p99).c_str(), Figure(row.refMedian).c_str(),
              Figure(row.refP99).c_str(), Figure(ratio).c_str(), row.check.c_str(), row.note.c_str());
  if (csv.is_open())
    csv << size.toStdString() << ',' << row.id << ',' << CsvField(row.label) << ',' << row.unit << ',' << row.samples << ','
        << CsvNumber(row.median) << ',' << CsvNumber(row.p99) << ',' << CsvNumber(row.refMedian) << ','
        << CsvNumber(row.refP99) << ',' << CsvNumber(ratio) << ',' << row.check << ',' << CsvField(row.note) << '\n';
}

// Decimals are 3 less the power of ten, held between 0 and 6: 12.3456 has power 1 and prints as
// 12.35, 0.01234 has power -2 and keeps five decimals, 12345.6 prints as 12346. Zero is set apart
// because its logarithm is infinite.
std::string Figure(double value) {
  if (std::isnan(value)) return "-";
  const double magnitude = value == 0 ? 0 : std::floor(std::log10(std::fabs(value)));
  const int decimals = int(std::clamp(3.0 - magnitude, 0.0, 6.0));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Quotes inside the text are doubled: 5" disk becomes "5"" disk".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string CsvNumber(double value) {
  if (std::isnan(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The unit stays at TTableRow's default, so both lists must be in milliseconds.
TTableRow ComparedTableRow(const std::string& id, const std::string& label, const std::vector<double>& ours,
                           const std::vector<double>& reference, bool checked, const std::string& note) {
  TTableRow row;
  row.id = id;
  row.label = label;
  row.samples = ours.size();
  row.median = bench::Percentile(ours, 0.5);
  row.p99 = bench::Percentile(ours, 0.99);
  row.refMedian = bench::Percentile(reference, 0.5);
  row.refP99 = bench::Percentile(reference, 0.99);
  row.check = checked ? "ok" : "FAIL";
  row.note = note;
  return row;
}
