/*
 * Times a set series of storage operations on one IBenchSide and returns a row for each
 * measurement, with a count and a hash of what the reads gave back. RunWorkload hands its
 * arguments to a Runner, which fetches the stored IDs, draws picks from a fixed seed and goes
 * through its phases in order. Reads come before saves because the save rows take only stored
 * appointments that no load or day view returned. Work that serves the check runs apart from the
 * timed calls. Rows can also travel as one tab-separated line of text through ToLine and FromLine.
 */
#include "bench/store/Workload.h"

#include "bench/store/BenchSystem.h"
#include "model/Appointments.h"


#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// FNV-1a over what a row returned, in order, and the number of items it returned.
class Digest {
public:
  // Hashes the value's own bytes, so its type matters as well as its value: an int32_t 1 and an
  // int64_t 1 give different digests. Container sizes are cast to int64_t before they come here.
  template <class T>
    requires std::is_arithmetic_v<T>
  void add(T value) {
    bytes(&value, sizeof value);
  }
  void add(const QByteArray& data) { bytes(data.constData(), size_t(data.size())); }
  // An item: an object (its ID and its whole stream)...
  void item(const IDataObject& object) {
    add(object.GetID());
    add(const_cast<IDataObject&>(object).GetObject()->SaveToBytes());
    ++m_count;
  }
  // ... or an entry of an index...
  void item(int32_t id, double dateTime, double duration) {
    // Three values go into the hash, but the entry counts as one item.
    add(id);
    add(dateTime);
    add(duration);
    ++m_count;
  }
  // ... or an ID, or a value.
  template <class T>
    requires std::is_arithmetic_v<T>
  void item(T value) {
    add(value);
    ++m_count;
  }
  // Raises the count and leaves the hash alone, for objects whose hashes were already combined
  // elsewhere.
  void items(int64_t n) { m_count += n; }
  uint64_t value() const { return m_hash; }
  int64_t count() const { return m_count; }

private:
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Each byte is mixed into the result of those before it, so the same items in another order
    // give another hash. The product wraps modulo 2^64, which is well defined for uint64_t.
    for (size_t i = 0; i < n; ++i) m_hash = (m_hash ^ p[i]) * 0x100000001b3ull;
  }

  uint64_t m_hash = 0xcbf29ce484222325ull;
  int64_t m_count = 0;
};

// The nearest-rank percentile: the smallest sample with at least p of them at or
// below it.
double percentile(std::vector<double> samples, double p) {
  // No samples give NaN, which ToLine writes as "nan". The samples are taken by value because
  // nth_element reorders them. With 50 samples, p = 0.99 gives a rank of ceil(49.5) = 50, index
  // 49, the largest; with 5 samples, p = 0.5 gives rank 3, index 2. The clamp keeps the index
  // inside the vector when p is 0 or above 1.
  if (samples.empty()) return NAN;
  const double rank = std::ceil(p * double(samples.size()));
  const size_t at = size_t(std::clamp(rank, 1.0, double(samples.size()))) - 1;
  std::nth_element(samples.begin(), samples.begin() + ptrdiff_t(at), samples.end());
  return samples[at];
}

// The samples must be complete by now. Floor figures are not set here: Runner::add fills them in
// from the last timeEach.
TRowResult latencyRow(std::string id, std::string label, const std::vector<double>& samples, const Digest& check) {
  TRowResult row;
  row.Id = std::move(id);
  row.Label = std::move(label);
  row.Unit = "ms";
  row.Latency = true;
  row.Samples = int64_t(samples.size());
  row.Median = percentile(samples, 0.5);
  row.P99 = percentile(samples, 0.99);
  row.Checked = true;
  row.CheckCount = check.count();
  row.CheckDigest = check.value();
  return row;
}

TRowResult valueRow(std::string id, std::string label, std::string unit, double value) {
  TRowResult row;
  row.Id = std::move(id);
  row.Label = std::move(label);
  row.Unit = std::move(unit);
  row.Value = value;
  return row;
}

// Dates count in days, so a minute is 1/1440 of one, and a duration of 20 minutes is 20 * Minute,
// about 0.0139.
constexpr double Minute = 1.0 / 1440.0;

// Meant for a single run(): the rows, the pool of unsaved appointments and the count of new ones
// build up from phase to phase and are not reset. It keeps references to all four constructor
// arguments, which must outlive it.
class Runner {
public:
  Runner(IBenchSide& side, const TPracticeInfo& practice, const TBenchScale& scale, const TWorkloadPlan& plan)
      : m_side(side), m_practice(practice), m_scale(scale), m_plan(plan) {}

  std::vector<TRowResult> run() {
    // Taken once, before anything is saved, so the picks and the pool for the save rows never
    // contain an appointment made by this run.
    m_ids = m_side.AppointmentIDs();
    if (m_ids.empty()) throw std::runtime_error("the practice holds no appointments");
    m_days = workingDays();
    {
      Digest ids;
      for (int32_t id : m_ids) ids.item(id);
      TRowResult row = valueRow("appointments", "appointments stored", "count", double(m_ids.size()));
      check(row, ids);
      add(row);
    }
    makePicks();
    // Must precede the saves: it fills m_read, and nextStored() builds its pool from the IDs that
    // are not in it.
    phase("reads", [&] { reads(); });
    if (m_plan.AllRows) phase("scans", [&] { scans(); });
    phase("saves", [&] { saves(); });
    if (m_plan.AllRows) phase("files", [&] { files(); });
    // After the opens and the rebuild, which the brackets' new objects would weigh on.
    if (m_plan.AllRows) phase("brackets", [&] { brackets(); });
    if (m_plan.StartBusy) {
      // The saves changed no object the reads return: they find what they found before.
      m_plan.StartBusy();
      // From here on add() names rows like "busy.load.random", so they stand beside the first
      // reads without sharing their IDs.
      m_prefix = "busy.";
      m_labelSuffix = m_plan.BusyLabel;
      phase("busy reads", [&] { reads(); });
      m_plan.StopBusy();
    }
    return m_rows;
  }

private:
  // Times each call of op(i) for i in [0, n); between calls, untimed, the plan's idle
  // work (a client program lets its queued notifications run).
  // With a floor in the plan, each call is followed by its round trips on the
  // ping-pong, whose times the next row added takes.
  template <class Op> std::vector<double> timeEach(int n, Op&& op) {
    std::vector<double> samples;
    samples.reserve(size_t(n));
    // Drops the floors of an earlier series, so the next row takes only those of the calls timed
    // here.
    m_floor.clear();
    m_trips = 0;
    const bool floor = m_plan.BeginFloor && m_plan.EndFloor;
    for (int i = 0; i < n; ++i) {
      // Both floor calls and the idle work lie outside the two clock readings, so their cost is
      // not in the sample.
      if (floor) m_plan.BeginFloor();
      const auto start = Clock::now();
      op(i);
      samples.push_back(msSince(start));
      if (floor) {
        const auto [ms, trips] = m_plan.EndFloor();
        m_floor.push_back(ms);
        m_trips += trips;
      }
      if (m_plan.Idle) m_plan.Idle();
    }
    return samples;
  }

  // A row goes out under the plan's prefix, its label with the busy suffix; a latency
  // row with the floor of its operations, when they had one.
  void add(TRowResult row) {
    // Only latency rows take the floor. Trips is the mean for one operation: 300 round trips over
    // 100 operations give 3.
    if (row.Latency && !m_floor.empty()) {
      row.FloorMedian = percentile(m_floor, 0.5);
      row.FloorP99 = percentile(m_floor, 0.99);
      row.FloorMin = *std::min_element(m_floor.begin(), m_floor.end());
      row.Trips = double(m_trips) / double(m_floor.size());
    }
    // Cleared after every row, latency or not. The open rows in files() do their own timing
    // without timeEach and would otherwise carry the floor of an earlier row.
    m_floor.clear();
    m_trips = 0;
    row.Id = m_plan.Prefix + m_prefix + row.Id;
    row.Label += m_labelSuffix;
    m_rows.push_back(std::move(row));
  }

  void makePicks() { m_picks = TReadPicks::Make(m_ids, m_days, m_practice, m_scale); }

  void phase(const char* name, const std::function<void()>& body) {
    // The peak is reset before the body and read after it, so the row covers this phase alone, its
    // check passes included. The row bypasses add() and so gets the plan's prefix but not m_prefix
    // or the busy suffix; the name "busy reads" gives "memory.busy.reads" by itself. One MB here
    // is 1,048,576 bytes.
    ResetPeakMemory();
    body();
    std::string id = std::string("memory.") + name;
    std::replace(id.begin(), id.end(), ' ', '.');
    m_rows.push_back(valueRow(m_plan.Prefix + id, std::string("peak memory during the ") + name, "MB",
                              double(PeakMemoryBytes()) / (1 << 20)));
  }

  static void check(TRowResult& row, const Digest& digest) {
    row.Checked = true;
    row.CheckCount = digest.count();
    row.CheckDigest = digest.value();
  }

  std::vector<TDateTime> workingDays() const { return m_practice.WorkingDays(); }

  void say(const std::string& text) {
    if (m_plan.Progress) m_plan.Progress(text + m_labelSuffix);
  }

  // --- Reads ---------------------------------------------------------------------

  void reads() {
    {
      say("load by ID, random");
      loadRow("load.random", "load by ID, random", m_picks.Loads);
    }
    {
      say("load by ID, ascending");
      loadRow("load.ascending", "load by ID, ascending IDs", m_picks.Ascending);
    }
    {
      say("day view");
      const auto& picks = m_picks.Days;
      // An untimed pass makes the digest and notes in m_read which appointments the saves must
      // leave alone. The timed pass then repeats the same queries and drops their results.
      Digest digest;
      size_t loaded = 0;
      for (const auto& [staff, day] : picks)
        for (const auto& object : m_side.DayView(staff, day)) {
          digest.item(*object);
          m_read.insert(object->GetID());
          ++loaded;
        }
      TRowResult row = latencyRow("dayview", "day view (day query + its loads)",
                                  timeEach(int(picks.size()), [&](int i) { m_side.DayView(picks[size_t(i)].first, picks[size_t(i)].second); }),
                                  digest);
      // A whole-number average, rounded down: 105 appointments over 50 picks give 2. The max
      // avoids a division by zero when there are no picks.
      row.Note = std::to_string(loaded / std::max<size_t>(1, picks.size())) + " appointments a day";
      add(row);
    }
    {
      say("week of blocks");
      const auto& staff = m_picks.WeekStaff;
      const auto& mondays = m_picks.Mondays;
      Digest digest;
      TAppointmentBlocks blocks;
      for (TDateTime monday : mondays) {
        m_side.AppointmentBlocks(staff, monday, monday + 6, blocks);
        // Sizes are hashed ahead of the contents, so the same blocks spread differently over days
        // or lists give a different digest. They go in through add(), which leaves the count to
        // the blocks alone.
        digest.add(int64_t(blocks.size()));
        for (const auto& day : blocks)
          for (const auto& list : day) {
            digest.add(int64_t(list.size()));
            for (const TAppointmentBlock& block : list) {
              digest.add(block.DateTime);
              digest.item(block.Duration);
            }
          }
      }
      add(latencyRow("week", "week of blocks, " + std::to_string(staff.size()) + " staff",
                                  timeEach(int(mondays.size()),
                                           [&](int i) { m_side.AppointmentBlocks(staff, mondays[size_t(i)], mondays[size_t(i)] + 6, blocks); }),
                                  digest));
    }
  }

  // The rows that walk a whole index or every object.
  void scans() {
    {
      say("full index range");
      Digest digest;
      m_side.FullStaffRange([&](int32_t id, double dateTime, double duration) { digest.item(id, dateTime, duration); });
      int64_t rows = 0;
      TRowResult row = latencyRow("range.full", "full index range (staff index)",
                                  timeEach(m_scale.RangeRepeats, [&](int) {
                                    // Reset on each repeat, so the note gives the entries of one
                                    // walk and not the sum of them all.
                                    rows = 0;
                                    m_side.FullStaffRange([&](int32_t, double, double) { ++rows; });
                                  }),
                                  digest);
      row.Note = std::to_string(rows) + " entries";
      add(row);
    }
    {
      say("ForEachObject");
      // Order-free: the server walks the file, SQLite its table.
      uint64_t sum = 0;
      int64_t count = 0;
      m_side.ForEachObject([&](const IDataObject& object) {
        // Each object gets a digest of its own and the hashes are added up. Addition gives the
        // same sum in any order, and an object returned twice still shows, as it would not if the
        // hashes were XORed.
        Digest one;
        one.item(object);
        sum += one.value();
        ++count;
      });
      Digest digest;
      digest.add(sum);
      digest.items(count);
      int64_t seen = 0;
      TRowResult row = latencyRow("foreach", "ForEachObject / full scan, each decoded",
                                  timeEach(m_scale.ForEachRepeats, [&](int) {
                                    seen = 0;
                                    m_side.ForEachObject([&](const IDataObject&) { ++seen; });
                                  }),
                                  digest);
      row.Note = std::to_string(seen) + " objects";
      add(row);
    }
  }

  // The check pass stops the run on an ID that cannot be loaded, before anything is timed. A
  // random pick may repeat; it is then hashed and timed each time but stands once in m_read.
  void loadRow(const char* id, const char* label, const std::vector<int32_t>& picks) {
    Digest digest;
    for (int32_t pick : picks) {
      const auto object = m_side.Load(pick);
      if (!object) throw std::runtime_error("appointment " + std::to_string(pick) + " cannot be loaded");
      digest.item(*object);
      m_read.insert(pick);
    }
    add(latencyRow(id, label, timeEach(int(picks.size()), [&](int i) { m_side.Load(picks[size_t(i)]); }), digest));
  }

  // --- Saves ---------------------------------------------------------------------

  std::shared_ptr<TAppointment> newAppointment() { return BenchAppointment(m_practice, m_newCount++); }

  // The next stored appointment that no save row has touched and no read row returns.
  std::shared_ptr<TAppointment> nextStored() {
    // Built at the first call, when the reads are done and m_read is filled. The fixed seed keeps
    // the order the same from run to run. If the reads returned every stored appointment, the pool
    // stays empty and the next test throws.
    if (m_pool.empty()) {
      for (int32_t id : m_ids)
        if (!m_read.count(id)) m_pool.push_back(id);
      std::shuffle(m_pool.begin(), m_pool.end(), std::mt19937_64(23));
    }
    // Each rewrite or grown row uses up 5 + Saves appointments, and none is used twice. With Saves
    // = 5 that is 20 for one save option and 80 for all four.
    if (m_poolNext >= m_pool.size()) throw std::runtime_error("too few appointments for the save rows");
    auto a = std::dynamic_pointer_cast<TAppointment>(m_side.Load(m_pool[m_poolNext++]));
    if (!a) throw std::runtime_error("an appointment cannot be loaded");
    return a;
  }

  // The values index the ids and labels arrays in saveRow, so the order here and there must match.
  enum Kind { kNew, kRewrite, kGrown };

  std::shared_ptr<TAppointment> prepare(Kind kind) {
    if (kind == kNew) return newAppointment();
    auto a = nextStored();
    if (kind == kGrown) GrowAppointment(*a);
    return a;
  }

  void saveRow(Kind kind, const std::string& suffix, const std::string& labelSuffix) {
    static const char* const ids[] = {"save.new", "save.rewrite", "save.grown"};
    static const char* const labels[] = {"durable save: new", "durable save: same-size rewrite",
                                         "durable save: grown and moved"};
    // Five saves of the same kind come first, untimed, and are loaded back only when all five are
    // stored. The digest therefore covers what the side returns, not the objects in hand.
    Digest digest;
    std::vector<std::shared_ptr<TAppointment>> saved;
    for (int i = 0; i < 5; ++i) {
      auto a = prepare(kind);
      m_side.Save(a);
      saved.push_back(a);
    }
    for (const auto& a : saved) digest.item(*m_side.Load(a->GetID()));

    // All objects are loaded or built before the first timed save, so a sample holds the Save call
    // alone, and the sync count below starts after those loads.
    std::vector<std::shared_ptr<TAppointment>> objects;
    for (int i = 0; i < m_scale.Saves; ++i) objects.push_back(prepare(kind));
    const int64_t syncs = m_side.Syncs();
    TRowResult row = latencyRow(ids[kind] + suffix, labels[kind] + labelSuffix,
                                timeEach(int(objects.size()), [&](int i) { m_side.Save(objects[size_t(i)]); }), digest);
    // The difference covers the timed saves only: 10 syncs over 5 saves read "2.00 syncs a save".
    // If the counter has not moved, the row gets no note.
    if (m_side.Syncs() > syncs) {
      std::ostringstream note;
      note.precision(2);
      note << std::fixed << double(m_side.Syncs() - syncs) / double(objects.size()) << " syncs a save";
      row.Note = note.str();
    }
    add(row);
  }

  void saves() {
    const struct {
      TSaveOption option;
      const char* id;
      const char* label;
    } options[] = {{TSaveOption::None, "", ""},
                   {TSaveOption::WriteChecksums, ".checksums", ", \"WriteChecksums\" on"},
                   {TSaveOption::ServerLogging, ".serverlog", ", \"ServerLogging\" on"},
                   {TSaveOption::AppointmentLog, ".appointmentlog", ", \"AppointmentLog\" on"}};
    for (const auto& option : options) {
      // None stands first in the table, so a plan without AllRows still runs its three rows and
      // stops here with the side open under that option.
      if (option.option != TSaveOption::None && !m_plan.AllRows) break;
      m_side.Reopen(option.option);
      for (Kind kind : {kNew, kRewrite, kGrown}) {
        say(std::string("durable saves") + option.label);
        saveRow(kind, option.id, option.label);
      }
    }
    if (!m_plan.AllRows) return;
    // Puts the plain option back for the phases that follow, since the last pass left
    // "AppointmentLog" on.
    m_side.Reopen(TSaveOption::None);
  }

  // One bracket of new saves for each size, timed whole and given a save. The check
  // comes first: a bracket of 100 saves read back.
  void brackets() {
    // All the bracket rows carry this one digest, whatever their size.
    Digest digest;
    {
      std::vector<std::shared_ptr<TAppointment>> objects;
      for (int i = 0; i < 100; ++i) objects.push_back(newAppointment());
      m_side.BeginBulk();
      for (const auto& a : objects) m_side.Save(a);
      m_side.EndBulk();
      for (const auto& a : objects) digest.item(*m_side.Load(a->GetID()));
    }
    for (const int saves : m_scale.Brackets) {
      const std::string count = std::to_string(saves);
      say("bracket of " + count + " saves");
      std::vector<std::shared_ptr<TAppointment>> objects;
      for (int i = 0; i < saves; ++i) objects.push_back(newAppointment());
      // The objects exist already, so the time covers opening the bracket, the saves and closing
      // it. The row's value is the share of one save: 500 ms for 200 saves gives 2.5.
      const auto start = Clock::now();
      m_side.BeginBulk();
      for (const auto& a : objects) m_side.Save(a);
      m_side.EndBulk();
      const double total = msSince(start);
      TRowResult row = valueRow("bulk." + count, "bracket of " + count + " new saves, a save", "ms",
                                total / std::max(1, saves));
      check(row, digest);
      std::ostringstream note;
      note.precision(1);
      note << std::fixed << total << " ms in all";
      row.Note = note.str();
      add(row);
    }
  }

  // --- Opening and rebuilding -------------------------------------------------------

  void files() {
    // Expects the side open and leaves it open again after the rebuild, as the phases after this
    // one need it.
    const int32_t first = m_ids.front();
    {
      say("open");
      Digest digest;
      m_side.Close();
      m_side.Open();
      digest.item(*m_side.Load(first));
      m_side.Close();
      std::vector<double> opens;
      for (int i = 0; i < m_scale.Opens; ++i) {
        // The sample takes in the open and the first load; the Close that readies the next round
        // is outside it.
        const auto start = Clock::now();
        m_side.Open();
        m_side.Load(first);
        opens.push_back(msSince(start));
        m_side.Close();
      }
      add(latencyRow("open.warm", "open on a clean key file + first load", opens, digest));
    }
    {
      // The day used is the first working day on or after Today, so a Saturday gives the Monday
      // after it. Today is capped at the last working day, which keeps lower_bound from returning
      // the end.
      say("open with cached pages dropped");
      // The book opens on today's page.
      const TDateTime today = *std::lower_bound(m_days.begin(), m_days.end(), std::min(m_practice.Today, m_days.back()));
      const uint8_t staff = m_practice.StaffIDs.front();
      Digest digest;
      m_side.Open();
      for (const auto& object : m_side.DayView(staff, today)) digest.item(*object);
      m_side.Close();
      std::vector<double> opens, days;
      for (int i = 0; i < m_scale.ColdOpens; ++i) {
        // Pages are dropped while the side is closed and before the clock starts. The open and the
        // first day view are then timed one after the other, as samples for two separate rows.
        m_side.DropCachedPages();
        auto start = Clock::now();
        m_side.Open();
        opens.push_back(msSince(start));
        start = Clock::now();
        m_side.DayView(staff, today);
        days.push_back(msSince(start));
        m_side.Close();
      }
      add(latencyRow("open.cold", "open, files' cached pages dropped", opens, digest));
      add(latencyRow("dayview.cold", "first day view after that open", days, digest));
    }
    {
      say("rebuild");
      // The first rebuild gives the check: every entry of the staff index back.
      m_side.RebuildIndexes();
      m_side.Open();
      Digest digest;
      m_side.FullStaffRange([&](int32_t id, double dateTime, double duration) { digest.item(id, dateTime, duration); });
      m_side.Close();
      // The second rebuild is the one timed, again on a closed side. Its row bears the digest of
      // the index as the first rebuild left it.
      const auto start = Clock::now();
      m_side.RebuildIndexes();
      TRowResult row = valueRow("rebuild", "key-file rebuild (SQLite: REINDEX)", "ms", msSince(start));
      check(row, digest);
      add(row);
      m_side.Open();
    }
  }

  IBenchSide& m_side;
  const TPracticeInfo& m_practice;
  const TBenchScale& m_scale;
  const TWorkloadPlan& m_plan;
  std::string m_prefix, m_labelSuffix;  // of the busy rows
  std::vector<int32_t> m_ids;
  TReadPicks m_picks;
  std::unordered_set<int32_t> m_read;  // what the read rows return
  std::vector<TDateTime> m_days;
  std::vector<TRowResult> m_rows;
  std::vector<int32_t> m_pool;
  // Only moves forward, so each stored appointment serves at most one save in a run.
  size_t m_poolNext = 0;
  std::vector<double> m_floor;  // the ping-pong's ms after each timed operation
  int64_t m_trips = 0;          // and the round trips they made
  // Runs on across save rows and brackets, so each new appointment of a run gets its own day and
  // time from BenchAppointment.
  int m_newCount = 0;
};

// A tab or newline inside a text would shift the fields or split the line that FromLine reads, so
// both become spaces.
std::string field(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\t', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Seventeen significant digits are enough for a double to come back from text unchanged.
std::string number(double value) {
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

double toNumber(const std::string& text) { return text == "nan" ? NAN : std::stod(text); }

}  // namespace

// Both ends are included, and days 1 and 7, Sunday and Saturday, are left out. The list comes out
// ascending, which the search for today's page relies on. It is empty if the span holds only a
// weekend, and then TReadPicks::Make throws.
std::vector<TDateTime> TPracticeInfo::WorkingDays() const {
  std::vector<TDateTime> days;
  for (TDateTime day = FirstDay; day <= LastDay; day += 1)
    if (DayOfWeek(day) != 1 && DayOfWeek(day) != 7) days.push_back(day);
  return days;
}

TReadPicks TReadPicks::Make(const std::vector<int32_t>& ids, const std::vector<TDateTime>& days,
                            const TPracticeInfo& practice, const TBenchScale& scale) {
  if (ids.empty() || days.empty()) throw std::runtime_error("nothing to pick from");
  TReadPicks picks;
  // The fixed seed gives the same picks for the same input on each run. All picks draw from this
  // one generator in turn, so a draw added or moved changes those after it.
  std::mt19937_64 random(11);
  picks.Loads.resize(size_t(scale.Loads));
  for (int32_t& id : picks.Loads) id = ids[random() % ids.size()];
  // A run of neighbouring IDs that fits the list: with 300 IDs and 50 loads, start lies between 0
  // and 250. With fewer IDs than loads, start is 0 and the whole list is taken. Nothing is sorted
  // here, so the picks ascend only if the IDs came in ascending.
  const size_t n = std::min(ids.size(), size_t(scale.Loads));
  const size_t start = random() % (ids.size() - n + 1);
  picks.Ascending.assign(ids.begin() + ptrdiff_t(start), ids.begin() + ptrdiff_t(start + n));
  for (int i = 0; i < scale.DayViews; ++i)
    picks.Days.emplace_back(practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()]);
  picks.WeekStaff.assign(practice.StaffIDs.begin(),
                         practice.StaffIDs.begin() + ptrdiff_t(std::min<size_t>(10, practice.StaffIDs.size())));
  for (int i = 0; i < scale.Weeks; ++i) {
    TDateTime day = days[random() % days.size()];
    while (DayOfWeek(day) != 2) day -= 1;
    // Picks are working days, so the step back is at most four days. It may land before FirstDay,
    // when the practice begins in the middle of a week.
    picks.Mondays.push_back(day);
  }
  return picks;
}

// The number alone fixes the appointment: 40 slots a day, ten minutes apart from 8:00, on days
// after LastDay. With i = 45, that is the second day after LastDay, slot 5, 8:50, patient 1045. A
// staffID of 0 means the staff take turns by i.
std::shared_ptr<TAppointment> BenchAppointment(const TPracticeInfo& practice, int i, uint8_t staffID) {
  auto a = std::make_shared<TAppointment>();
  a->SetStaffID(staffID != 0 ? staffID : practice.StaffIDs[size_t(i) % practice.StaffIDs.size()]);
  a->SetLocation(1);
  a->SetDateTime(practice.LastDay + 1 + i / 40 + (8 * 60 + 10 * (i % 40)) * Minute);
  a->SetDuration(20 * Minute);
  a->SetPatientID(1000 + i % 5000);
  a->SetNotes(QStringLiteral("Booked by phone"));
  return a;
}

void GrowAppointment(TAppointment& a) {
  // Appends to the notes already there, so the stored stream gets longer while the date, staff and
  // duration stay as they were.
  a.SetNotes(a.GetNotes() + QStringLiteral(" - moved to the afternoon at the patient's request"));
}

// Fields not set here keep the defaults of TBenchScale.
TBenchScale TBenchScale::Smoke() {
  TBenchScale scale;
  scale.Loads = 50;  // leaves a practice of a few hundred appointments enough for the save rows
  scale.DayViews = 50;
  scale.Weeks = 20;
  scale.RangeRepeats = 1;
  scale.ForEachRepeats = 1;
  scale.Saves = 5;
  scale.Brackets = {200, 2000};
  scale.Opens = 1;
  scale.ColdOpens = 1;
  return scale;
}

// The order of the 17 fields is a contract with FromLine, which reads them by position; note that
// FloorMin comes before FloorP99. Trips closes the line and is never empty, which matters because
// getline would not return an empty last field.
std::string TRowResult::ToLine() const {
  std::ostringstream out;
  out << field(Id) << '\t' << field(Label) << '\t' << field(Unit) << '\t' << (Latency ? 1 : 0) << '\t' << Samples << '\t'
      << number(Median) << '\t' << number(P99) << '\t' << number(Value) << '\t' << (Checked ? 1 : 0) << '\t'
      << CheckCount << '\t' << CheckDigest << '\t' << field(Note) << '\t' << number(Bound) << '\t'
      << number(FloorMedian) << '\t' << number(FloorMin) << '\t' << number(FloorP99) << '\t' << number(Trips);
  return out.str();
}

TRowResult TRowResult::FromLine(const std::string& line) {
  std::vector<std::string> f;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '\t')) f.push_back(part);
  // An empty note in the middle still counts as a field. A line with the right count but a
  // malformed number throws as well, from the std::sto... calls below.
  if (f.size() != 17) throw std::runtime_error("a result line cannot be read: " + line);
  TRowResult row;
  row.Id = f[0];
  row.Label = f[1];
  row.Unit = f[2];
  row.Latency = f[3] == "1";
  row.Samples = std::stoll(f[4]);
  row.Median = toNumber(f[5]);
  row.P99 = toNumber(f[6]);
  row.Value = toNumber(f[7]);
  row.Checked = f[8] == "1";
  row.CheckCount = std::stoll(f[9]);
  // Read as unsigned, since a digest may use all 64 bits and exceed the range of stoll.
  row.CheckDigest = std::stoull(f[10]);
  row.Note = f[11];
  row.Bound = toNumber(f[12]);
  row.FloorMedian = toNumber(f[13]);
  row.FloorMin = toNumber(f[14]);
  row.FloorP99 = toNumber(f[15]);
  row.Trips = toNumber(f[16]);
  return row;
}

TPracticeInfo TPracticeInfo::Of(const TPracticeSummary& summary) {
  TPracticeInfo info;
  info.StaffIDs = summary.Result.StaffIDs;
  info.FirstDay = summary.Result.FirstDay;
  info.LastDay = summary.Result.LastDay;
  info.Today = summary.Options.Today;
  info.Appointments = summary.Result.Appointments;
  info.Deleted = summary.Result.Deleted;
  // Later code takes StaffIDs.front() and a remainder by StaffIDs.size(), so an empty staff list
  // must stop here. A book of a single day, with LastDay equal to FirstDay, passes.
  if (info.StaffIDs.empty() || info.LastDay < info.FirstDay)
    throw std::runtime_error("the practice has no appointment book to pick from");
  return info;
}

std::vector<TRowResult> RunWorkload(IBenchSide& side, const TPracticeInfo& practice, const TBenchScale& scale,
                                    const TWorkloadPlan& plan) {
  // Rows come back in the order they were measured, each phase's memory row after its others. An
  // exception from any phase passes to the caller, and the rows gathered so far are lost.
  return Runner(side, practice, scale, plan).run();
}
