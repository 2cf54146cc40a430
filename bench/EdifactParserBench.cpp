// A payment schedule response file of 2,000 paid items (about 10,000 segments) read
// by the EDIFACT reader: mapped, split, and every element and component of every
// segment copied out once, in rising order as the message handlers read them. Beside
// a plain scan of the same mapped file counting its terminators, in the same run; and
// the same at ten times the size, to show the reading linear. Both sides are checked
// first (the same segment count, every value read). Plain timer, median of the runs;
// prints a table. Aims: within 5 times the scan, and well under 50 ms.

#include "bench/BenchSupport.h"
#include "claims/EdifactParser.h"
#include "platform/MappedFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRuns = 21;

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

int main() {
  QTemporaryDir folder;
  std::printf("The EDIFACT reader over a payment schedule; median of %d runs\n\n", kRuns);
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
    const double ms = bench::MedianMs(kRuns, [&] { sink += ReadAll(path); });
    const double refMs = bench::MedianMs(kRuns, [&] { sink += CountTerminators(path); });
    if (items == 2000) small = ms;
    std::printf("%6d items, %6ld segments, %8lld bytes: read %9.3f ms   terminators counted %9.3f ms   ratio %6.2f%s\n",
                items, segments, static_cast<long long>(bytes.size()), ms, refMs, ms / refMs,
                items == 2000 ? "   aim: under 5, under 50 ms" : "");
    if (items != 2000) std::printf("%55s ten times the items: %.1f times the time (linear: about 10)\n", "", ms / small);
    if (sink == 0) return 1;
  }
  return 0;
}
