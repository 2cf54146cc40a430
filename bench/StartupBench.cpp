// The practice data server's start-up passes on a practice arvale-genpractice made
// (its patients with their payments; as many as that practice holds: 300, 5,000 or
// 50,000 on bench/run's smoke, small and large practices), each figure beside a
// reference measured in the same run:
//   - an ordinary start's passes (the one-off recalculations done already: the
//     patient-number counter, the numbering, the payments check over every payments
//     record), beside SQLite reading the same patients and payments from a file;
//     warm, and cold: each side's files closed, their cached pages dropped
//     (posix_fadvise) and opened again before each run, untimed;
//   - the whole start (opening the files and the passes), beside opening with the
//     start-up checks skipped;
//   - the one-off balance pass with the setting that forces the legacy NHS rules
//     engine, beside the ordinary start's passes.
// Plain timer, the median of the runs; prints a table of milliseconds and ratios.
// Before the table, SQLite must hold every patient of the practice's summary.
//
//   bench_startup --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied (the balance pass changes the copy)
//   --size      the size's name (smoke: few runs)
//   --work      where the copy and the SQLite file go (default FOLDER-startup; emptied
//               first, on a disk)
//   --samples   runs a figure (default 7; smoke 3)

#include "bench/store/BenchSystem.h"
#include "dataserver/StartupPasses.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double timeMs(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of the runs, each after the untimed setup.
double medianMs(int runs, const std::function<void()>& run, const std::function<void()>& setup = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (setup) setup();
    times.push_back(timeMs(run));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void setStartup(const QString& name, bool value) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
    throw std::runtime_error("cannot write the start-up settings");
  registry.WriteBool(name, value);
}

std::shared_ptr<TTarvisLocalServer> open() {
  SetDataServer(nullptr);
  return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same patients and payments as rows of two tables in a file.
class SqlitePractice {
public:
  explicit SqlitePractice(const QString& file) : m_file(file) {
    connect();
    exec("PRAGMA journal_mode=WAL;"
         "CREATE TABLE patients(id INTEGER PRIMARY KEY, code INTEGER, surname TEXT, forename TEXT, title TEXT,"
         " address TEXT, postcode TEXT, dob REAL, dentist INTEGER, paymentsid INTEGER, coursesid INTEGER,"
         " notesid INTEGER, closed REAL, acceptance REAL, lapse REAL);"
         "CREATE INDEX patientsbycode ON patients(code);"
         "CREATE TABLE payments(container INTEGER, parent INTEGER, item INTEGER, date REAL, amount REAL,"
         " type INTEGER, staff INTEGER, comments TEXT, PRIMARY KEY(container, item));"
         "CREATE INDEX paymentsbyparent ON payments(parent);");
  }
  ~SqlitePractice() { sqlite3_close(m_db); }

  // Closes the file, drops its cached pages and opens it again.
  void ReopenCold() {
    sqlite3_close(m_db);
    m_db = nullptr;
    for (const QString& name : {m_file, m_file + QStringLiteral("-wal")}) DropFilePages(name);
    connect();
  }

  void Fill(ITarvisServer& server, const std::vector<int32_t>& patientIDs) {
    exec("BEGIN");
    sqlite3_stmt* patient = prepare("INSERT INTO patients VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* payment = prepare("INSERT INTO payments VALUES(?,?,?,?,?,?,?,?)");
    for (int32_t id : patientIDs) {
      auto p = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
      sqlite3_bind_int(patient, 1, id);
      sqlite3_bind_int(patient, 2, p->GetCode());
      text(patient, 3, p->GetSurname());
      text(patient, 4, p->GetForename());
      text(patient, 5, p->GetTitle());
      text(patient, 6, p->GetAddress());
      text(patient, 7, p->GetPostcode());
      sqlite3_bind_double(patient, 8, p->GetDOB());
      sqlite3_bind_int(patient, 9, p->GetDentist());
      sqlite3_bind_int(patient, 10, p->GetPaymentsID());
      sqlite3_bind_int(patient, 11, p->GetCoursesID());
      sqlite3_bind_int(patient, 12, p->GetNotesID());
      sqlite3_bind_double(patient, 13, p->GetClosedBalance());
      sqlite3_bind_double(patient, 14, p->GetAcceptanceDate());
      sqlite3_bind_double(patient, 15, p->GetLapseDate());
      step(patient);
      if (p->GetPaymentsID() <= 0) continue;
      auto payments = std::dynamic_pointer_cast<TPayments>(server.Load(p->GetPaymentsID()));
      if (!payments) continue;
      for (int32_t i = 0; i < payments->PaymentCount(); ++i) {
        auto item = payments->GetPayment(i);
        sqlite3_bind_int(payment, 1, payments->GetID());
        sqlite3_bind_int(payment, 2, id);
        sqlite3_bind_int(payment, 3, i);
        sqlite3_bind_double(payment, 4, item->GetDate());
        sqlite3_bind_double(payment, 5, item->GetAmount());
        sqlite3_bind_int(payment, 6, static_cast<int>(item->GetPaymentType()));
        sqlite3_bind_int(payment, 7, item->GetStaffID());
        text(payment, 8, item->GetComments());
        step(payment);
        ++Payments;
      }
    }
    sqlite3_finalize(patient);
    sqlite3_finalize(payment);
    exec("COMMIT");
  }

  // Every patient, then every payment in the order of their patients, each column
  // read; answers a checksum so that nothing is left out.
  double ReadAll() {
    double sum = 0;
    sqlite3_stmt* patients = prepare("SELECT id, code, surname, forename, dob, paymentsid, closed FROM patients ORDER BY code");
    while (sqlite3_step(patients) == SQLITE_ROW) {
      sum += sqlite3_column_int(patients, 0) + sqlite3_column_int(patients, 1) + sqlite3_column_double(patients, 4) +
             sqlite3_column_int(patients, 5) + sqlite3_column_double(patients, 6);
      sum += sqlite3_column_bytes(patients, 2) + sqlite3_column_bytes(patients, 3);
    }
    sqlite3_finalize(patients);
    sqlite3_stmt* payments = prepare("SELECT container, parent, date, amount, comments FROM payments ORDER BY parent, item");
    while (sqlite3_step(payments) == SQLITE_ROW)
      sum += sqlite3_column_int(payments, 0) + sqlite3_column_int(payments, 1) + sqlite3_column_double(payments, 2) +
             sqlite3_column_double(payments, 3) + sqlite3_column_bytes(payments, 4);
    sqlite3_finalize(payments);
    return sum;
  }

  int64_t Count(const char* table) {
    sqlite3_stmt* count = prepare(("SELECT count(*) FROM " + std::string(table)).c_str());
    int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return n;
  }

  int64_t Payments = 0;

private:
  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr), m_db);
    return statement;
  }
  void text(sqlite3_stmt* statement, int column, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    sqlite3_bind_text(statement, column, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void step(sqlite3_stmt* statement) {
    check(sqlite3_step(statement), m_db);
    sqlite3_reset(statement);
  }
  void connect() { check(sqlite3_open(m_file.toUtf8().constData(), &m_db), m_db); }
  QString m_file;
  sqlite3* m_db = nullptr;
};

void row(const char* name, double ms, const char* referenceName, double referenceMs) {
  std::printf("| %-52s | %10.1f | %-40s | %10.1f | %6.2f |\n", name, ms, referenceName, referenceMs,
              referenceMs > 0 ? ms / referenceMs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_startup", QStringLiteral("-startup"), 3, 7, args)) return 2;
  try {
    const TPracticeSummary summary = ReadPracticeSummary(args.practice);
    const TPracticeGeneratorResult& practice = summary.Result;
    const QString home = FreshBenchHome(QFileInfo(args.work).path(), QFileInfo(args.work).fileName());
    CopyPracticeFiles(args.practice, home);
    SqlitePractice sqlite(QDir(home).filePath("reference.sqlite"));
    {
      // An ordinary first start on the copy: the one-off passes are done after it.
      auto server = open();
      sqlite.Fill(*server, practice.PatientIDs);
    }
    SetDataServer(nullptr);
    const int64_t sqlitePatients = sqlite.Count("patients");
    std::fprintf(stderr, "%zu patients, %lld payments in SQLite\n", practice.PatientIDs.size(),
                 static_cast<long long>(sqlite.Payments));
    if (sqlitePatients != int64_t(practice.PatientIDs.size()) || sqlite.Payments != practice.Payments) {
      std::printf("   SQLite holds %lld patients and %lld payments; the practice has %zu and %lld\n",
                  static_cast<long long>(sqlitePatients), static_cast<long long>(sqlite.Payments),
                  practice.PatientIDs.size(), static_cast<long long>(practice.Payments));
      return 1;
    }

    const int runs = args.samples;
    double checksum = 0;
    const double sqliteRead = medianMs(runs, [&] { checksum += sqlite.ReadAll(); });
    setStartup(QStringLiteral("SkipStartupChecks"), true);
    const double skipped = medianMs(runs, [&] { open().reset(); });
    // The passes alone, on a server opened without them, in their update bracket.
    auto server = open();
    const auto runPasses = [&] {
      TStartupPasses run(*server);
      server->BeginUpdate();
      run.Run();
      server->EndUpdate();
      run.Finish();
    };
    const double passes = medianMs(runs, runPasses);
    // Cold: the server opened afresh over files whose cached pages are dropped.
    const QString dataFile = TTarvisLocalServer::DataFileName();
    const QString keyFile = QFileInfo(dataFile).dir().filePath(QStringLiteral("Arvale.key"));
    const double passesCold = medianMs(runs, runPasses, [&] {
      server.reset();
      SetDataServer(nullptr);
      for (const QString& file : {dataFile, keyFile}) DropFilePages(file);
      server = open();
      for (const QString& file : {dataFile, keyFile}) DropFilePages(file);
    });
    const double sqliteCold = medianMs(runs, [&] { checksum += sqlite.ReadAll(); }, [&] { sqlite.ReopenCold(); });
    server.reset();
    SetDataServer(nullptr);
    setStartup(QStringLiteral("SkipStartupChecks"), false);
    const double whole = medianMs(runs, [&] { open().reset(); });

    // The one-off balance pass, forced onto the legacy engine.
    SetForceLegacyFeeCalculator(true);
    double balances = 0;
    {
      auto s = open();
      auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(s->Get(TPracticePreferences::FixedID));
      prefs->SetBalanceRecalcDone(false);
      s->Save(prefs, true);
      balances = timeMs([&] {
        TStartupPasses run(*s);
        s->BeginUpdate();
        run.Run();
        s->EndUpdate();
        run.Finish();
      });
    }
    SetDataServer(nullptr);

    // What the balance pass changed: one log line per patient saved.
    int updated = 0;
    {
      QFile log(AppLogFileName());
      if (log.open(QIODevice::ReadOnly)) updated = static_cast<int>(log.readAll().count("totals updated"));
    }
    std::printf("Start-up passes, %d patients, %lld payment items, %lld courses of %lld items; median of %d runs (ms); "
                "the balance pass updated %d patients\n\n",
                int(practice.PatientIDs.size()), static_cast<long long>(sqlite.Payments), static_cast<long long>(practice.Courses),
                static_cast<long long>(practice.Items), runs, updated);
    std::printf("| %-52s | %10s | %-40s | %10s | %6s |\n", "measured", "ms", "reference", "ms", "ratio");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(12, '-').c_str(),
                std::string(42, '-').c_str(), std::string(12, '-').c_str(), std::string(8, '-').c_str());
    row("ordinary start's passes", passes, "SQLite reading the patients and payments", sqliteRead);
    row("ordinary start's passes, cold", passesCold, "SQLite reading them, cold", sqliteCold);
    row("start with the passes (open + passes)", whole, "start with the checks skipped", skipped);
    row("one-off balance pass, legacy engine forced (+ passes)", balances, "ordinary start's passes", passes);
    if (checksum == 0) std::printf("(no rows)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_startup: %s\n", e.what());
    return 1;
  }
  return 0;
}
