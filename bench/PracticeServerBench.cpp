// The practice data server's appointment paths beside SQLite, in the same run, on the
// same rows: a generated practice (tools/genpractice) in the data file, and the same
// appointments in an SQLite table with the same columns, an index on staff, start and
// length that leaves out cancelled appointments (a partial index), WAL mode,
// synchronous FULL. Before timing, both sides are checked to answer the same IDs.
//
//   bench_practice_server [staff] [years] [appointments-per-day] [rounds]
//                         (default 20 5 22 200: about 600,000 appointments; the files
//                          go to a temporary folder, or to $ARVALE_BENCH_DIR when set)
//
// Prints, per operation, both times per operation, and the ratio (server / SQLite):
//   day view   the day query of one member plus loading each of its appointments
//   week       a week of appointment blocks for 10 members (no object loaded)
//   save       one appointment changed and saved durably (one sync)

#include "store/practice/TarvisServer.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its values by copy because nth_element reorders them. With an even count it gives the
// upper of the two middle values, not their mean: 1, 2, 3, 4 gives index 2, so 3. The list must
// hold at least one value.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Accepts the three codes that mean success for prepare, step and exec alike. The message is the
// connection's latest error, so call this right after the call it judges, before another one on
// the same connection replaces the text.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Owns one prepared statement, run many times through bind, step and reset. SQLite will not close
// a connection with unfinalized statements, so a Statement must end before its Sqlite; in main the
// later declaration sees to that.
class Statement {
public:
  // The SQL text doubles as the label in the error message. When preparing fails the constructor
  // throws, so no Statement exists without a usable handle.
  Statement(sqlite3* db, const char* sql) : m_db(db) { check(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr), db, sql); }
  ~Statement() { sqlite3_finalize(m_stmt); }
  sqlite3_stmt* operator*() const { return m_stmt; }
  // True while a row is ready to be read, false once the statement has finished; an error throws.
  // Column values belong to the current row and must be read before the next step or reset.
  bool step() {
    const int rc = sqlite3_step(m_stmt);
    check(rc, m_db, "step");
    return rc == SQLITE_ROW;
  }
  // A stepped statement refuses new bindings until it is reset, and a SELECT left unreset keeps
  // its read transaction open. Clearing the bindings turns them to NULL, so no value carries over
  // to the next run.
  void reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }

private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

// 23:59:59 as a fraction of a day. Times are days as doubles, so day + LastSecond is the last
// second of that day, used as an inclusive upper bound.
const double LastSecond = 86399.0 / 86400.0;

// Holds the connection and the mapping between a TAppointment and a table row. The CREATE TABLE
// column order is a contract: put binds by position and read fetches by position, so a new or
// moved column has to change in all three.
class Sqlite {
public:
  explicit Sqlite(const QString& path) {
    check(sqlite3_open(QFile::encodeName(path).constData(), &m_db), m_db, "open");
    exec("PRAGMA journal_mode=WAL");
    // With FULL, each commit in WAL mode syncs the log before it returns. NORMAL would leave that
    // sync to checkpoints, and the timed update would no longer be as durable as the server's
    // save.
    exec("PRAGMA synchronous=FULL");
    // An INTEGER PRIMARY KEY is the table's own row key, so a lookup by id needs no further index.
    exec("CREATE TABLE IF NOT EXISTS appointments (id INTEGER PRIMARY KEY, status INTEGER, staff INTEGER,"
         " location INTEGER, datetime REAL, duration REAL, patient INTEGER, notes TEXT, recall INTEGER,"
         " intime REAL, outtime REAL, reminders INTEGER, reminder_at REAL, credits INTEGER, categories BLOB)");
    // SQLite uses a partial index only for a query whose conditions imply the index's own, which
    // is why the day and week queries repeat status <> 4. Dropping it there would leave them
    // without this index.
    exec("CREATE INDEX IF NOT EXISTS appt_by_staff ON appointments (staff, datetime, duration) WHERE status <> 4");
  }
  ~Sqlite() { sqlite3_close(m_db); }
  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db, sql); }
  sqlite3* db() const { return m_db; }

  // Parameters count from 1 in the table's column order. The caller owns the transaction and the
  // prepared insert, which comes back reset for the next row.
  void put(Statement& insert, const TAppointment& a) {
    sqlite3_stmt* s = *insert;
    sqlite3_bind_int(s, 1, a.GetID());
    sqlite3_bind_int(s, 2, a.GetStatus());
    sqlite3_bind_int(s, 3, a.GetStaffID());
    sqlite3_bind_int(s, 4, a.GetLocation());
    sqlite3_bind_double(s, 5, a.GetDateTime());
    sqlite3_bind_double(s, 6, a.GetDuration());
    sqlite3_bind_int(s, 7, a.GetPatientID());
    const QByteArray notes = a.GetNotes().toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
    // lifetime of the local byte array.
    sqlite3_bind_text(s, 8, notes.constData(), int(notes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 9, a.GetRecall());
    sqlite3_bind_double(s, 10, a.GetInTime());
    sqlite3_bind_double(s, 11, a.GetOutTime());
    sqlite3_bind_int(s, 12, a.GetRemindersSent());
    sqlite3_bind_double(s, 13, a.GetReminderSentAt());
    sqlite3_bind_int(s, 14, a.GetReminderCreditsUsed());
    // Each category ID is packed as two bytes, low byte first: 300 is 0x012C and is stored as 2C
    // 01. read puts it together again as 0x2C | 0x01 << 8.
    QByteArray categories;
    for (int i = 0; i < a.CategoryCount(); ++i) {
      const uint16_t id = a.GetCategory(i);
      categories.append(char(id & 0xFF)).append(char(id >> 8));
    }
    sqlite3_bind_blob(s, 15, categories.constData(), int(categories.size()), SQLITE_TRANSIENT);
    insert.step();
    insert.reset();
  }

  // A row made into the same object the server hands out.
  static std::shared_ptr<TAppointment> read(sqlite3_stmt* s) {
    // The statement must be standing on a row of SELECT *. Columns count from 0, one less than the
    // parameter numbers in put: the ID is parameter 1 there and column 0 here.
    auto a = std::make_shared<TAppointment>();
    a->SetID(sqlite3_column_int(s, 0));
    a->SetStatus(TAppointmentStatus(sqlite3_column_int(s, 1)));
    a->SetStaffID(uint8_t(sqlite3_column_int(s, 2)));
    a->SetLocation(uint8_t(sqlite3_column_int(s, 3)));
    a->SetDateTime(sqlite3_column_double(s, 4));
    a->SetDuration(sqlite3_column_double(s, 5));
    a->SetPatientID(sqlite3_column_int(s, 6));
    a->SetNotes(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 7))));
    a->SetRecall(sqlite3_column_int(s, 8) != 0);
    a->SetInTime(sqlite3_column_double(s, 9));
    a->SetOutTime(sqlite3_column_double(s, 10));
    a->SetRemindersSent(sqlite3_column_int(s, 11));
    a->SetReminderSentAt(sqlite3_column_double(s, 12));
    a->SetReminderCreditsUsed(sqlite3_column_int(s, 13));
    // For an empty blob SQLite returns a null pointer and a length of 0; the loop then does not
    // run, so the pointer is not read. The i + 1 bound also ignores an odd last byte.
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 14));
    for (int i = 0; i + 1 < sqlite3_column_bytes(s, 14); i += 2) a->AddCategory(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return a;
  }

private:
  sqlite3* m_db = nullptr;
};

// One line of the result table, both times in milliseconds per operation. The name is not copied,
// so it has to be a string literal or something else that outlives the row.
struct Row {
  const char* name;
  double server, sqlite;
};

}  // namespace

// Generates the practice through the server, copies its appointments to SQLite, compares the day
// queries, then times the three operations. Result rows are collected and printed only at the end,
// so a failed comparison or SQLite error leaves no table and exits with 1.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeGeneratorOptions options;
  options.Staff = argc > 1 ? std::atoi(argv[1]) : 20;
  options.Years = argc > 2 ? std::atoi(argv[2]) : 5;
  options.AppointmentsPerDay = argc > 3 ? std::atoi(argv[3]) : 22;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
  // The seed and today's date are constants, not taken from the clock, so runs with the same
  // arguments give the generator the same options.
  options.Seed = 42;
  options.Today = EncodeDate(2026, 1, 15);

  // Deletes its folder when main ends. It is declared outside the try block, so the server and the
  // SQLite connection are gone by then. Files in ARVALE_BENCH_DIR stay.
  QTemporaryDir temp;
  const QString folder = qEnvironmentVariableIsSet("ARVALE_BENCH_DIR") ? qEnvironmentVariable("ARVALE_BENCH_DIR")
                                                                       : temp.path();
  QDir().mkpath(folder);
  const QString dataFile = QDir(folder).filePath("practice-bench.str");
  const QString sqliteFile = QDir(folder).filePath("practice-bench.sqlite");
  // A folder used before may hold an earlier run's files. The old table would survive CREATE TABLE
  // IF NOT EXISTS, and the inserts would then collide with its IDs; the -wal and -shm files belong
  // to the old database and must go with it.
  for (const QString& name : {dataFile, QDir(folder).filePath("practice-bench.key"), sqliteFile,
                              sqliteFile + "-wal", sqliteFile + "-shm"})
    QFile::remove(name);

  try {
    TTarvisServerOptions serverOptions;
    serverOptions.Version = "bench";
    auto server = TTarvisServer::Create(dataFile, serverOptions);
    SetDataServer(nullptr);
    auto start = Clock::now();
    options.OnProgress = [](int64_t done, int64_t total) {
      std::fprintf(stderr, "\rgenerating %lld of %lld", static_cast<long long>(done), static_cast<long long>(total));
    };
    const TPracticeGeneratorResult practice = GeneratePractice(*server, options);
    std::fprintf(stderr, "\n");
    std::printf("practice: %d staff, %lld appointments (%lld cancelled), %.1f s to generate through the server\n",
                options.Staff, static_cast<long long>(practice.Appointments),
                static_cast<long long>(practice.Cancelled), msSince(start) / 1000);

    // The same rows in SQLite.
    Sqlite sqlite(sqliteFile);
    start = Clock::now();
    {
      // One transaction for the whole copy. Without it each insert would be a commit of its own,
      // with its own sync.
      sqlite.exec("BEGIN");
      Statement insert(sqlite.db(),
                       "INSERT INTO appointments VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&,
                                       const std::shared_ptr<IDataObject>& object, int64_t, const TBlockHeader&) {
        // Other kinds of object are passed over. Cancelled appointments are not filtered out here:
        // they get a table row, and only the partial index omits them.
        if (auto a = std::dynamic_pointer_cast<TAppointment>(object)) sqlite.put(insert, *a);
      });
      sqlite.exec("COMMIT");
    }
    std::printf("sqlite: rows copied in %.1f s\n", msSince(start) / 1000);

    // The ORDER BY follows the index's columns, and the order matters: the check against the
    // server compares the two ID lists element by element.
    Statement dayIDs(sqlite.db(),
                     "SELECT id FROM appointments WHERE staff = ? AND datetime >= ? AND datetime <= ? AND status <> 4"
                     " ORDER BY staff, datetime, duration");
    Statement byID(sqlite.db(), "SELECT * FROM appointments WHERE id = ?");
    Statement week(sqlite.db(),
                   "SELECT datetime, duration FROM appointments WHERE staff = ? AND datetime >= ? AND datetime <= ?"
                   " AND status <> 4 ORDER BY staff, datetime, duration");
    Statement update(sqlite.db(), "UPDATE appointments SET notes = ?, duration = ? WHERE id = ?");

    // The day's IDs from midnight to 23:59:59, both ends included. The shared statement is reset
    // before returning, so that the next call can bind it again.
    auto sqliteDay = [&](int staff, double day) {
      std::vector<int32_t> ids;
      sqlite3_bind_int(*dayIDs, 1, staff);
      sqlite3_bind_double(*dayIDs, 2, day);
      sqlite3_bind_double(*dayIDs, 3, day + LastSecond);
      while (dayIDs.step()) ids.push_back(sqlite3_column_int(*dayIDs, 0));
      dayIDs.reset();
      return ids;
    };

    const std::vector<TDateTime> days = WorkingDays(practice.FirstDay, practice.LastDay);
    // A fixed seed, so the picks repeat from run to run on the same practice. The check and all
    // timings draw from this one generator: adding or removing a draw early on changes the picks
    // that follow.
    std::mt19937 random(7);
    auto pickDay = [&] { return days[random() % days.size()]; };
    auto pickStaff = [&] { return practice.StaffIDs[random() % practice.StaffIDs.size()]; };

    // Both sides answer the same IDs.
    int checked = 0;
    for (int i = 0; i < 500; ++i) {
      const int staff = pickStaff();
      const double day = pickDay();
      if (server->ListStaffDayAppointments(uint8_t(staff), day) != sqliteDay(staff, day))
        throw std::runtime_error("the day queries differ");
      ++checked;
    }
    std::printf("checked: %d day queries answer the same IDs on both sides\n\n", checked);

    std::vector<Row> rows;
    // Counts the objects loaded by both sides. Printing it at the end gives the timed loads a
    // visible result.
    size_t loaded = 0;
    // Day view.
    {
      // Picks are drawn before the clock starts and used by both sides, so neither time includes
      // the drawing and both answer the same questions.
      std::vector<std::pair<int, double>> picks;
      for (int i = 0; i < rounds; ++i) picks.emplace_back(pickStaff(), pickDay());
      start = Clock::now();
      for (const auto& [staff, day] : picks)
        for (int32_t id : server->ListStaffDayAppointments(uint8_t(staff), day)) {
          loaded += server->Get(id) != nullptr;
        }
      const double serverMs = msSince(start) / rounds;
      start = Clock::now();
      for (const auto& [staff, day] : picks)
        for (int32_t id : sqliteDay(staff, day)) {
          sqlite3_bind_int(*byID, 1, id);
          // Builds a full TAppointment from the row, so that SQLite's time includes making the
          // object, as the server's does.
          if (byID.step()) loaded += Sqlite::read(*byID) != nullptr;
          byID.reset();
        }
      rows.push_back({"day view (query + loads)", serverMs, msSince(start) / rounds});
    }
    // Week of blocks for 10 members.
    {
      std::vector<uint8_t> ten(practice.StaffIDs.begin(),
                               practice.StaffIDs.begin() + std::min<size_t>(10, practice.StaffIDs.size()));
      std::vector<double> mondays;
      for (int i = 0; i < rounds; ++i) {
        // Steps back one day at a time until DayOfWeek gives 2, the Monday of that week; a day
        // numbered 5 moves back three days. The Monday may fall before the practice's first day.
        double day = pickDay();
        while (DayOfWeek(day) != 2) day -= 1;
        mondays.push_back(day);
      }
      TAppointmentBlocks blocks;
      size_t serverCount = 0, sqliteCount = 0;
      start = Clock::now();
      for (double monday : mondays) {
        server->GetAppointmentBlocks(ten, monday, monday + 6, blocks);
        for (const auto& day : blocks)
          for (const auto& list : day) serverCount += list.size();
      }
      const double serverMs = msSince(start) / rounds;
      start = Clock::now();
      for (double monday : mondays) {
        // Seven days by staff member, built afresh for each week inside the timing, so SQLite's
        // side also pays for producing blocks in the shape the server fills.
        TAppointmentBlocks result(7, std::vector<std::vector<TAppointmentBlock>>(ten.size()));
        for (size_t s = 0; s < ten.size(); ++s) {
          sqlite3_bind_int(*week, 1, ten[s]);
          sqlite3_bind_double(*week, 2, monday);
          sqlite3_bind_double(*week, 3, monday + 6 + LastSecond);
          while (week.step()) {
            const double at = sqlite3_column_double(*week, 0);
            // Cutting off the fraction gives the day's index: a start at monday + 2.4 goes to day
            // 2. The query's bounds keep the difference between 0 and just under 7, so the index
            // stays within the seven days.
            result[size_t(at - monday)][s].push_back({at, sqlite3_column_double(*week, 1)});
            ++sqliteCount;
          }
          week.reset();
        }
      }
      rows.push_back({"week of blocks, 10 staff", serverMs, msSince(start) / rounds});
      // Compares only the total number of blocks over all rounds, not their times or places.
      if (serverCount != sqliteCount) throw std::runtime_error("the week views differ");
    }
    // One durable save.
    {
      // At least 200 saves even when fewer rounds are asked for, to steady the median. Picks that
      // land on a day without appointments are skipped, so fewer may be timed.
      const int saves = std::max(200, rounds);
      std::vector<int32_t> ids;
      for (int i = 0; i < saves; ++i) {
        auto list = server->ListStaffDayAppointments(pickStaff(), pickDay());
        if (!list.empty()) ids.push_back(list[random() % list.size()]);
      }
      std::vector<std::shared_ptr<TAppointment>> objects;
      // Loaded ahead of the timing loop, so that a save's time does not include reading the
      // object.
      for (int32_t id : ids) objects.push_back(std::dynamic_pointer_cast<TAppointment>(server->Get(id)));
      // One of each in turn, so that both meet the same disk; the median, as a sync
      // now and then waits for other work on the machine.
      std::vector<double> serverMs, sqliteMs;
      for (auto& a : objects) {
        start = Clock::now();
        a->SetNotes(QStringLiteral("Changed"));
        // Adds one minute, as 1440 minutes make a day. Duration is part of SQLite's index, so for
        // an appointment that is not cancelled the update has to change the index as well as the
        // row.
        a->SetDuration(a->GetDuration() + 1.0 / 1440);
        server->Save(a, true);
        serverMs.push_back(msSince(start));
        start = Clock::now();
        sqlite3_bind_text(*update, 1, "Changed", -1, SQLITE_STATIC);
        // Reads the duration already lengthened for the server's save, so both sides store the
        // same value. Running SQLite's half first would write the old one.
        sqlite3_bind_double(*update, 2, a->GetDuration());
        sqlite3_bind_int(*update, 3, a->GetID());
        // No BEGIN is open here, so the update is its own transaction: it commits and syncs within
        // this step, and the clock has to stop after it.
        update.step();
        update.reset();
        sqliteMs.push_back(msSince(start));
      }
      rows.push_back({"save one appointment (durable, median)", median(serverMs), median(sqliteMs)});
    }

    std::printf("%-40s %12s %12s %8s\n", "operation (ms per operation)", "server", "sqlite", "ratio");
    // The ratio is server time over SQLite time, so above 1 the server is slower: 0.500 ms against
    // 0.250 ms prints 2.00.
    for (const Row& row : rows)
      std::printf("%-40s %12.3f %12.3f %8.2f\n", row.name, row.server, row.sqlite, row.server / row.sqlite);
    std::printf("(%zu objects loaded)\n", loaded);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_practice_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
