#pragma once
// The rows of the store benchmark: the same inputs (picked by fixed seeds) run on
// one side; each row first runs untimed to give a check (a count and a digest of
// the IDs and objects it returned), then timed. The check of a row must be the same
// on both sides.

#include "bench/store/BenchSide.h"
#include "model/Appointments.h"
#include "tools/genpractice/PracticeSummary.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the rows need to know of the practice, for picking inputs: taken from the
// summary arvale-genpractice wrote beside it.
struct TPracticeInfo {
  std::vector<uint8_t> StaffIDs;
  TDateTime FirstDay = 0, LastDay = 0, Today = 0;
  int64_t Appointments = 0;  // booked, the deleted ones included
  int64_t Deleted = 0;

  // Raises std::runtime_error when the practice has no member with a book or no day.
  static TPracticeInfo Of(const TPracticeSummary& summary);
  // Monday to Friday from the first day to the last.
  std::vector<TDateTime> WorkingDays() const;
};

// How many inputs each row takes.
struct TBenchScale {
  int Loads = 20000;
  int DayViews = 1000;
  int Weeks = 300;
  int RangeRepeats = 5;
  int ForEachRepeats = 3;
  int Saves = 200;
  // One update bracket of new saves each (SQLite: one transaction), timed a save: the
  // time of a save must not grow with its bracket.
  std::vector<int> Brackets{10000, 100000};
  int Opens = 5;
  int ColdOpens = 3;
  // A short run that only shows the command works (CI).
  static TBenchScale Smoke();
};

// The inputs of the read rows, from fixed seeds: the same on every side.
struct TReadPicks {
  std::vector<int32_t> Loads, Ascending;
  std::vector<std::pair<uint8_t, TDateTime>> Days;  // staff member, day
  std::vector<uint8_t> WeekStaff;
  std::vector<TDateTime> Mondays;
  static TReadPicks Make(const std::vector<int32_t>& ids, const std::vector<TDateTime>& days,
                         const TPracticeInfo& practice, const TBenchScale& scale);
};

// The i-th new appointment the rows book (after the practice's last day), for the
// practice's members in turn or for the one given.
std::shared_ptr<TAppointment> BenchAppointment(const TPracticeInfo& practice, int i, uint8_t staffID = 0);
// What a grown save adds to an appointment.
void GrowAppointment(TAppointment& appointment);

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
  // What the row is held against besides SQLite: for a row through the client proxy,
  // its round trips on the loopback ping-pong plus the local server's time.
  double Bound = NAN;
  // For a row whose operations were each followed by their round trips on a plain
  // loopback ping-pong (TWorkloadPlan::EndFloor): the ping-pong's median, minimum and
  // 99th percentile, in ms, and the round trips an operation made, on average.
  double FloorMedian = NAN, FloorMin = NAN, FloorP99 = NAN, Trips = NAN;

  // One tab-separated line and back.
  std::string ToLine() const;
  static TRowResult FromLine(const std::string& line);
  // The figure a table compares: the median, else the value.
  double Figure() const { return Latency ? Median : Value; }
};

// Which rows run, and how.
struct TWorkloadPlan {
  // Every row; otherwise the loads, the day view, the week and the plain saves only
  // (what a client program does through the proxy).
  bool AllRows = true;
  std::string Prefix;  // before each row's name ("proxy.")
  std::function<void(const std::string&)> Progress;
  // Called between timed operations, untimed.
  std::function<void()> Idle;
  // When set: after the other rows, the read rows again between StartBusy and
  // StopBusy, named "busy." and labelled with BusyLabel.
  std::function<void()> StartBusy, StopBusy;
  std::string BusyLabel;
  // When set: the floor of the same moment. BeginFloor is called before each timed
  // operation; EndFloor right after it plays the operation's round trips on a plain
  // loopback ping-pong and answers the ping-pong's ms and the round trips made. Both
  // run outside the operation's time.
  std::function<void()> BeginFloor;
  std::function<std::pair<double, int>()> EndFloor;
};

// Runs the rows of the plan on the side, in order: reads, saves, opens, rebuild,
// bracketed saves; then the busy reads.
std::vector<TRowResult> RunWorkload(IBenchSide& side, const TPracticeInfo& practice, const TBenchScale& scale,
                                    const TWorkloadPlan& plan);
