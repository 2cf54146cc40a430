// A payment schedule response file of 2,000 paid items (about 10,000 segments) read
// by the EDIFACT reader: mapped, split, and every element and component of every
// segment copied out once, in rising order as the message handlers read them. Beside
// a plain scan of the same mapped file counting its terminators, in the same run; and
// the same at ten times the size, to show the reading linear. Both sides are checked
// first (the same segment count, every value read). Plain timer, median of the runs;
// prints a table and appends its rows to --csv FILE. Aims: within 5 times the scan,
// and well under 50 ms.
//   bench_edifact_parser [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/EdifactParser.h"
#include "platform/MappedFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int LabelWidth = 58;

// UNB, UNH, then per paid item five segments, UNT and UNZ; names carry released
// separators as the Division's files do.
QByteArray Schedule(int items) {
  QByteArray out = "UNB+UNOA:1+A0DPD::+00123+260115:0930+000913++SCHEDL++++0'UNH+000001+SCHEDL:1'";
  for (int i = 0; i < items; ++i) {
    const QByteArray n = QByteArray::number(100000 + i);
    out += "RFF+ACT:" + n + ":1'";
    out += "ISP+" + n + "+1+260110+" + QByteArray::number(1000 + i * 7) + "+0+0+" + QByteArray::number(i % 500) + "'";
    out += "DTM+137:20260110:102'";
    out += "MOA+9:" + QByteArray::number(1000 + i * 7) + ":GBP'";
    out += "FTX+AAI+++MR O?'NEIL?: FLAT 2?+3+PAID IN FULL'";
  }
  out += "UNT+" + QByteArray::number(items * 5 + 2) + "+000001'UNZ+1+000913'";
  return out;
}

// Every value of every segment; returns the values read.
long ReadAll(const QString& path) {
  TEdifactParser parser(path);
  long values = 0;
  for (int s = 0; s < parser.SegmentCount(); ++s) {
    parser.SetSegmentIndex(s);
    for (int e = 0;; ++e) {
      (void)parser.GetValue(e, 0);
      if (parser.ElementMissing()) break;
      ++values;
      for (int c = 1;; ++c) {
        (void)parser.GetValue(e, c);
        if (parser.ComponentMissing()) break;
        ++values;
      }
    }
  }
  return values;
}

long CountTerminators(const QString& path) {
  TMappedFile mapped(path);
  const char* p = static_cast<const char*>(mapped.Address());
  const char* const end = p + mapped.Size();
  long count = 0;
  for (; p < end; ++p) count += *p == '\'';
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 3, 21);
  const int kRuns = args.runs;
  QTemporaryDir folder;
  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(folder.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The EDIFACT reader over a payment schedule; median and p99 of %d runs (ms)\n\n", kRuns);
  PrintTableHeader(LabelWidth, "reference");
  double small = 0;
  for (const int items : {2000, 20000}) {
    const QString path = folder.filePath(QStringLiteral("schedule-%1.rcv").arg(items));
    const QByteArray bytes = Schedule(items);
    {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
      }
    }
    // Checks: one segment per unreleased terminator, every value read (each ends at
    // one unreleased separator or terminator), and the scan counting every "'".
    long unreleased = 0, expectedValues = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '?') {
        ++i;
        continue;
      }
      unreleased += bytes[i] == '\'';
      expectedValues += bytes[i] == '+' || bytes[i] == ':' || bytes[i] == '\'';
    }
    const long terminators = CountTerminators(path);
    TEdifactParser parser(path);
    const long values = ReadAll(path);
    if (parser.SegmentCount() != unreleased || unreleased != items * 5 + 4 || values != expectedValues ||
        terminators != bytes.count('\'')) {
      std::fprintf(stderr, "check failed: %d segments (%ld expected), %ld values (%ld expected), %ld terminators\n",
                   parser.SegmentCount(), unreleased, values, expectedValues, terminators);
      return 1;
    }
    const long segments = parser.SegmentCount();
    long sink = 0;
    const auto ours = bench::SampleMs(kRuns, [&] { sink += ReadAll(path); });
    const auto reference = bench::SampleMs(kRuns, [&] { sink += CountTerminators(path); });
    const double ms = bench::Percentile(ours, 0.5);
    if (items == 2000) small = ms;
    const std::string note = "reference: a plain scan counting terminators; " + std::to_string(segments) + " segments" +
                             (items == 2000 ? std::string("; aim: under 5x, under 50 ms")
                                            : "; " + Figure(ms / small) + "x the 2,000 items' time (linear: about 10)");
    PrintTableRow(LabelWidth,
                  ComparedTableRow("edifact_read_" + std::to_string(items),
                                   "EDIFACT reader: schedule of " + std::to_string(items) + " items, every value", ours,
                                   reference, true, note),
                  csv, args.size);
    if (sink == 0) return 1;
  }
  return 0;
}
