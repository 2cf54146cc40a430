// The object repository beside SQLite, in the same run, on the same records: each
// object's component stream stored as a blob under its ID (INTEGER PRIMARY KEY), WAL
// mode, synchronous FULL. Both sides decode what they read into the same object.
//
//   bench_data_server [records]     (default 100000; the files go to a temporary folder,
//                                    or to $ARVALE_BENCH_DIR when set)
//
// Prints, per operation, both times, the ratio (repository / SQLite) and the syncs
// of one durable save.

#include "platform/FaultInjectionEnv.h"
#include "store/DataServer.h"
#include "store/StoreClasses.h"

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

// A record of about the size of a patient: names, address, numbers, dates.
class TBenchRecord : public TDataObject {
  ARVALE_CLASS(TBenchRecord, TDataObject)
public:
  QString Surname, Forename, Address1, Address2, Town, Postcode, Notes;
  int32_t DentistID = 0;
  double Balance = 0;
  double DateOfBirth = 0;
};

ARVALE_DEFINE_CLASS(TBenchRecord,
  prop<&TBenchRecord::Surname>("Surname"),
  prop<&TBenchRecord::Forename>("Forename"),
  prop<&TBenchRecord::Address1>("Address1"),
  prop<&TBenchRecord::Address2>("Address2"),
  prop<&TBenchRecord::Town>("Town"),
  prop<&TBenchRecord::Postcode>("Postcode"),
  prop<&TBenchRecord::Notes>("Notes"),
  prop<&TBenchRecord::DentistID>("DentistID"),
  prop<&TBenchRecord::Balance>("Balance"),
  prop<&TBenchRecord::DateOfBirth>("DateOfBirth").AsDateTime())

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Keeps the figures of its (empty) key rebuild to itself.
class TQuietServer : public TDataServer {
protected:
  using TDataServer::TDataServer;
  friend class TDataServer;
  bool ShowRekeyStatistics() override { return false; }
};

std::shared_ptr<TBenchRecord> makeRecord(int i) {
  auto r = std::make_shared<TBenchRecord>();
  r->Surname = QStringLiteral("Surname%1").arg(i);
  r->Forename = QStringLiteral("Forename");
  r->Address1 = QStringLiteral("%1 Long Street").arg(i % 300);
  r->Address2 = QStringLiteral("Westfield");
  r->Town = QStringLiteral("Inverness");
  r->Postcode = QStringLiteral("IV%1 4AB").arg(i % 90);
  r->Notes = QString(40 + i % 120, QLatin1Char('n'));
  r->DentistID = 1 + i % 6;
  r->Balance = (i % 1000) / 4.0;
  r->DateOfBirth = 20000 + i % 20000;
  return r;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

class Sqlite {
public:
  explicit Sqlite(const QString& path) {
    check(sqlite3_open(QFile::encodeName(path).constData(), &m_db), m_db, "open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS objects (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
    check(sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO objects (id, data) VALUES (?, ?)", -1, &m_put, nullptr), m_db, "prepare");
    check(sqlite3_prepare_v2(m_db, "SELECT data FROM objects WHERE id = ?", -1, &m_get, nullptr), m_db, "prepare");
    check(sqlite3_prepare_v2(m_db, "SELECT id, data FROM objects", -1, &m_all, nullptr), m_db, "prepare");
  }
  ~Sqlite() {
    sqlite3_finalize(m_put);
    sqlite3_finalize(m_get);
    sqlite3_finalize(m_all);
    sqlite3_close(m_db);
  }
  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db, sql); }
  // The same work as a repository save: the object's stream, stored under its ID.
  void save(TDataObject& object) {
    object.IncRevision();
    const QByteArray bytes = object.SaveToBytes();
    sqlite3_bind_int(m_put, 1, object.GetID());
    sqlite3_bind_blob(m_put, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(m_put), m_db, "insert");
    sqlite3_reset(m_put);
  }
  std::shared_ptr<TDataObject> load(int id) {
    sqlite3_bind_int(m_get, 1, id);
    std::shared_ptr<TDataObject> object;
    if (sqlite3_step(m_get) == SQLITE_ROW)
      object = DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(m_get, 0)),
                                                  sqlite3_column_bytes(m_get, 0)));
    sqlite3_reset(m_get);
    return object;
  }
  int forEach() {
    int n = 0;
    while (sqlite3_step(m_all) == SQLITE_ROW) {
      auto object = DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(m_all, 1)),
                                                       sqlite3_column_bytes(m_all, 1)));
      n += object ? 1 : 0;
    }
    sqlite3_reset(m_all);
    return n;
  }

private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_put = nullptr;
  sqlite3_stmt* m_get = nullptr;
  sqlite3_stmt* m_all = nullptr;
};

struct Row {
  const char* what;
  double ours, theirs;
  const char* unit;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  RegisterStoreClasses();
  RegisterClass(TBenchRecord::StaticClass());
  const int records = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
  const int singles = 1000;
  const int loads = 100000;

  QTemporaryDir temp(qEnvironmentVariable("ARVALE_BENCH_DIR", QDir::tempPath()) + QStringLiteral("/arvale-bench-XXXXXX"));
  const QString dataPath = temp.filePath(QStringLiteral("Arvale.str"));
  const QString sqlitePath = temp.filePath(QStringLiteral("reference.db"));
  std::vector<Row> rows;
  std::mt19937 random(42);

  auto server = TDataServer::Create<TQuietServer>(dataPath, TRekeyProgressEvent{});
  auto sqlite = std::make_unique<Sqlite>(sqlitePath);

  // 1. Bulk: new records in one update bracket / one transaction.
  {
    auto start = Clock::now();
    server->BeginUpdate();
    for (int i = 0; i < records; ++i) server->Save(makeRecord(i), false);
    server->EndUpdate();
    const double ours = msSince(start);
    start = Clock::now();
    sqlite->exec("BEGIN");
    for (int i = 0; i < records; ++i) {
      auto r = makeRecord(i);
      r->SetID(i + 1);
      sqlite->save(*r);
    }
    sqlite->exec("COMMIT");
    rows.push_back({"saves in one bracket / transaction (total)", ours, msSince(start), "ms"});
  }
  // Both opened again, as at the start of a working day: the journal and the WAL
  // start afresh.
  server.reset();
  sqlite.reset();
  server = TDataServer::Create<TQuietServer>(dataPath, TRekeyProgressEvent{});
  sqlite = std::make_unique<Sqlite>(sqlitePath);

  // 2. Single durable saves of existing records (each one sync on our side), one of
  // ours and one of SQLite's in turn, so that both meet the same disk; the median,
  // as a sync now and then waits for other work on the machine.
  {
    std::vector<std::shared_ptr<IDataObject>> objects;
    std::vector<std::shared_ptr<TDataObject>> theirs;
    for (int i = 0; i < singles; ++i) {
      const int id = 1 + int(random() % records);
      objects.push_back(server->Get(id));
      theirs.push_back(sqlite->load(id));
    }
    std::vector<double> oursMs, theirsMs;
    for (int i = 0; i < singles; ++i) {
      auto start = Clock::now();
      server->Save(objects[size_t(i)], false);
      oursMs.push_back(msSince(start));
      start = Clock::now();
      sqlite->save(*theirs[size_t(i)]);
      theirsMs.push_back(msSince(start));
    }
    rows.push_back({"single durable save (median)", median(oursMs), median(theirsMs), "ms"});
  }

  // 3. Loads by random ID.
  {
    std::vector<int> ids(loads);
    for (int& id : ids) id = 1 + int(random() % records);
    auto start = Clock::now();
    int found = 0;
    for (int id : ids) found += server->Load(id) ? 1 : 0;
    const double ours = msSince(start);
    start = Clock::now();
    int theirsFound = 0;
    for (int id : ids) theirsFound += sqlite->load(id) ? 1 : 0;
    const double theirs = msSince(start);
    if (found != loads || theirsFound != loads) std::fprintf(stderr, "missing records: %d %d\n", found, theirsFound);
    rows.push_back({"loads by random ID (total)", ours, theirs, "ms"});
  }

  // 4. A full pass over every object.
  {
    auto start = Clock::now();
    int n = 0;
    server->ForEachObject(false, [&](auto&&...) { ++n; });
    const double ours = msSince(start);
    start = Clock::now();
    const int m = sqlite->forEach();
    if (n != m) std::fprintf(stderr, "pass counts differ: %d %d\n", n, m);
    rows.push_back({"ForEachObject / full scan (total)", ours, msSince(start), "ms"});
  }

  // Syncs of one durable save, counted through the file layer.
  int syncsPerSave = 0;
  {
    server.reset();
    FaultInjectionEnv env;
    auto counted = TDataServer::Create<TQuietServer>(dataPath, TRekeyProgressEvent{}, &env);
    auto object = counted->Get(1);
    const int before = env.syncCount();
    counted->Save(object, false);
    syncsPerSave = env.syncCount() - before;
  }

  std::printf("Object repository beside SQLite (WAL, synchronous=FULL), %d records of ~%d bytes, in %s\n", records,
              int(makeRecord(records / 2)->SaveToBytes().size()), qPrintable(temp.path()));
  std::printf("%-46s %12s %12s %8s\n", "operation", "Arvale", "SQLite", "ratio");
  for (const Row& r : rows)
    std::printf("%-46s %9.3f %2s %9.3f %2s %8.2f\n", r.what, r.ours, r.unit, r.theirs, r.unit, r.ours / r.theirs);
  std::printf("syncs per single durable save: %d\n", syncsPerSave);
  return 0;
}
