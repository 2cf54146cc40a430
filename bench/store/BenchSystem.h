#pragma once
// What the store benchmark needs from the machine: the facts its table prints
// (file system, kernel, CPU, cores, commit, load), the refusal of a memory file
// system, dropping a file's cached pages, and the peak memory of a phase.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct TMachineFacts {
  QString FileSystem;  // type and device of the folder's mount, e.g. "ext4 (/dev/vda)"
  QString Kernel;      // release and machine
  QString Cpu;         // model name
  int Cores = 0;       // online
  QString Commit;      // short commit of the source tree, "+changes" when it has some
  QString Load;        // load averages over 1, 5 and 15 minutes
};

TMachineFacts MachineFacts(const QString& folder, const QString& sourceDir);

// Prints a benchmark's title line and the facts of its run (the practice, the work
// folder, the machine), then flushes standard output.
void PrintRunFacts(const char* title, const QString& practice, const QString& folder, const TMachineFacts& facts);

// The table's and the CSV's texts of a figure: four significant digits without an
// exponent ("-" for none); a CSV field quoted when it holds a comma, quote or line
// break; a CSV number with nine significant digits (empty for none).
std::string Figure(double value);
std::string CsvField(const std::string& text);
std::string CsvNumber(double value);
QString LoadAverage();

// Empty when the folder lies on a disk-backed file system; else why it cannot be
// used (timings on a memory file system say nothing about a practice's disk).
QString MemoryFileSystemProblem(const QString& folder);

// The arguments of a benchmark over one generated practice:
//   --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]
// Folders come back absolute; the work folder defaults to the practice's folder
// followed by workSuffix, the samples to smokeSamples for the smoke size and to
// samples otherwise. False, with the problem printed under the program's name, when
// the arguments do not fit (after the usage line), when the work folder holds the
// practice or lies in it, or when a size other than smoke would run on a memory file
// system (the smoke size only checks that the command works).
struct TPracticeRunArgs {
  QString practice, work, size, csv;
  int samples = 0;
};
bool ParsePracticeRunArgs(const QStringList& args, const char* program, const QString& workSuffix, int smokeSamples,
                          int samples, TPracticeRunArgs& out);

// The arguments of a benchmark that needs no practice, run by bench/run on each size:
//   [--size NAME] [--runs N] [--csv FILE] [--smoke]
// The size labels its CSV rows ("-" when none is given; --smoke is --size smoke); the
// runs default to smokeRuns for the smoke size and to runs otherwise. Other arguments
// are left to the program (a Google Benchmark's own options).
struct TRowRunArgs {
  QString size = QStringLiteral("-"), csv;
  int runs = 0;
  bool smoke() const { return size == QLatin1String("smoke"); }
};
TRowRunArgs ParseRowRunArgs(const QStringList& args, int smokeRuns, int runs);

// Copies a generated practice's data and key files (practice/Server/Arvale.str and
// Arvale.key) into home/Server, made if missing; raises std::runtime_error naming the
// file that could not be copied. The practice itself is never changed.
void CopyPracticeFiles(const QString& practice, const QString& home);

// A fresh home for a run: base/name emptied, with its Server folder, and the settings
// and home of this process pointed at it. The absolute folder comes back.
QString FreshBenchHome(const QString& base, const QString& name);

// The working copy of a generated practice for a run that changes it: the run's work
// folder made a fresh home (FreshBenchHome), the practice's files copied into it
// (CopyPracticeFiles), and the settings told that the key file was built by the
// version the copy will be opened with, so that the data server keeps the copied keys
// instead of building them again. Raises std::runtime_error when the practice has no
// data file, or when a size other than smoke would be timed on a memory file system.
// The home comes back.
QString FreshPracticeCopy(const TPracticeRunArgs& args, const QString& keyVersion);

// The CSV file a run's rows are appended to (closed for an empty name; its folder made
// if missing), the machine's facts and the columns' header written first when the file
// is new; raises std::runtime_error when it cannot be written.
std::ofstream AppendBenchCsv(const QString& fileName, const TMachineFacts& facts);

// One row of a benchmark's table and of the one CSV (the store benchmark's columns:
// size,row,label,unit,samples,arvale_median,arvale_p99,sqlite_median,sqlite_p99,ratio,
// check,note); the ratio is median / refMedian.
struct TTableRow {
  std::string id, label, unit = "ms";
  size_t samples = 0;
  double median = NAN, p99 = NAN, refMedian = NAN, refP99 = NAN;
  std::string check = "-";  // "ok", "FAIL" or "-"
  std::string note;
};
// A row of our times beside the reference's, with the check's outcome.
TTableRow ComparedTableRow(const std::string& id, const std::string& label, const std::vector<double>& ours,
                           const std::vector<double>& reference, bool checked, const std::string& note);
// A timed row of one side, with its check (how many things and a digest of them).
struct TSideRow {
  std::vector<double> samples;  // ms
  int64_t checkCount = 0;
  QByteArray checkDigest;
  double median() const;
  double p99() const;
};
// A row timed on both sides; its table row checks that both gave the same answer.
struct TSidedLine {
  std::string id, label, note;
  TSideRow ours, theirs;
  bool same() const { return ours.checkCount == theirs.checkCount && ours.checkDigest == theirs.checkDigest; }
  TTableRow tableRow(const std::string& shownNote) const;
};

// The table's header line, the reference column titled as given.
void PrintTableHeader(int labelWidth, const char* reference);
// Prints the row, and appends it to the CSV when that is open.
void PrintTableRow(int labelWidth, const TTableRow& row, std::ofstream& csv, const QString& size);

// Syncs the file and asks the kernel to drop its cached pages.
void DropFilePages(const QString& fileName);

// The peak resident memory of this process since the last reset (Linux keeps one
// mark per process; a reset gives freed memory back and sets the mark to what is
// resident then).
void ResetPeakMemory();
int64_t PeakMemoryBytes();

// A child process: its ID, and the pipes to its standard input and from its
// standard output when asked for (else -1).
struct TChildProcess {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

// How a child ended: whether it exited with 0, and its peak resident memory (wait4).
struct TChildEnd {
  bool ok = false;
  double peakMB = 0;
};

// Starts the program with the arguments (the first is the program), the variables
// set in its environment and the pipes asked for; on that CPU alone when cpu >= 0.
TChildProcess StartChild(const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment, bool pipeInput,
                         bool pipeOutput, int cpu = -1);

// Where the proxy's rows run, so that a round trip through the proxy and its copy on
// the ping-pong cross between the same two CPUs (a wake-up on the same CPU, or on an
// idle one of a virtual machine, costs very differently): the client on one CPU,
// arvale-server and the ping-pong peer together on another. The last two CPUs this
// process may use; -1 each when it may use fewer than two.
struct TProxyCpus {
  int client = -1, peer = -1;
};
TProxyCpus ProxyCpus();
// Keeps this process (and the threads it makes from now on) on the CPU; nothing for -1.
void PinToCpu(int cpu);
// One line of the child's output without its end of line; empty after the time-out
// or at the end of the output.
std::string ReadChildLine(const TChildProcess& child, int timeoutMs);
// Closes the pipes (a child reading its input sees its end), waits for the child.
TChildEnd WaitChild(TChildProcess& child);
