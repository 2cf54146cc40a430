#pragma once
// The rows of the store benchmark: the same inputs (picked by fixed seeds) run on
// one side; each row first runs untimed to give a check (a count and a digest of
// the IDs and objects it returned), then timed. The check of a row must be the same
// on both sides.

#include "bench/store/BenchSide.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the generator made, for picking inputs: written beside the data file.
struct TPracticeInfo {
  std::vector<uint8_t> StaffIDs;
  TDateTime FirstDay = 0, LastDay = 0, Today = 0;
  int64_t Appointments = 0;  // booked, the deleted ones included
  int64_t Deleted = 0;

  void Write(const QString& fileName) const;
  static TPracticeInfo Read(const QString& fileName);
};

// How many inputs each row takes.
struct TBenchScale {
  int Loads = 20000;
  int DayViews = 1000;
  int Weeks = 300;
  int RangeRepeats = 5;
  int ForEachRepeats = 3;
  int Saves = 200;
  int Bulk = 10000;
  int Opens = 5;
  int ColdOpens = 3;
  // A short run that only shows the command works (CI).
  static TBenchScale Smoke();
};

struct TRowResult {
  std::string Id;     // stable name, for the CSV and bench/compare
  std::string Label;  // as printed
  std::string Unit;   // "ms", "MB", "years"
  bool Latency = false;  // Median and P99 of per-operation samples; otherwise Value
  int64_t Samples = 0;
  double Median = NAN, P99 = NAN, Value = NAN;
  bool Checked = false;  // a row with a check
  int64_t CheckCount = 0;
  uint64_t CheckDigest = 0;
  std::string Note;

  // One tab-separated line and back.
  std::string ToLine() const;
  static TRowResult FromLine(const std::string& line);
  // The figure a table compares: the median, else the value.
  double Figure() const { return Latency ? Median : Value; }
};

// Runs every row on the side, in order: reads, saves, bulk save, opens, rebuild.
std::vector<TRowResult> RunWorkload(IBenchSide& side, const TPracticeInfo& practice, const TBenchScale& scale,
                                    const std::function<void(const std::string&)>& progress);
