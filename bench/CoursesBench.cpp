// A heavy patient's courses: 100 courses of 20 items each (2,000 items) in one
// courses container. Each figure beside a reference measured in the same run:
//   - reading the container from its stream, beside SQLite reading the same items as
//     rows of a table in a file;
//   - the first GetTotals of a container just read (every course's totals stale, no
//     pricing engine attached), beside a plain loop summing the same items;
//   - a durable save of the container through the practice data server with
//     "CoursesByPatientID" and the nine course indexes, beside SQLite replacing the
//     container's rows in one synced transaction with the same indexes.
// Plain timer, the median of the runs; prints a table of milliseconds and ratios.

#include "bench/BenchSupport.h"
#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/Courses.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "store/ComponentStream.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kCourses = 100;
constexpr int kItemsPerCourse = 20;
constexpr int kRuns = 31;

double medianMs(const std::function<void()>& setUp, const std::function<void()>& run) {
  return bench::MedianMs(kRuns, setUp, run);
}

// The container: courses over eight years, most complete, with NHS items (priced by
// an engine), private items and a few free-text items.
std::shared_ptr<TCourses> heavyPatient() {
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(4711);
  const TDateTime first = EncodeDate(2010, 1, 4);
  for (int c = 0; c < kCourses; ++c) {
    auto& course = dynamic_cast<TTreatmentCourse&>(*courses->AddCourse());
    course.SetDate(first + c * 30);
    course.SetDefaultStaffID(1 + c % 4);
    course.SetEDIRef(10000 + c);
    for (int i = 0; i < kItemsPerCourse; ++i) {
      auto item = course.NewTreatment();
      item->BeginUpdate();
      item->SetFeeType(i % 3 == 0 ? 2 : 1);
      item->SetText(i % 5 == 4 ? QStringLiteral("Advice given") : QStringLiteral("1401"));
      TTreatmentStatus status{TTreatmentState::tsEstimate, TTreatmentState::tsComplete};
      if (i % 5 == 4) status.Include(TTreatmentState::tsFreeText);
      item->SetStatus(status);
      item->SetTooth(11 + i % 8);
      item->SetDate(first + c * 30 + i % 3);
      item->SetFees(12.5 + i, 10.0 + i);
      item->EndUpdate();
    }
    if (c < kCourses - 2) course.SetCompletionDate(first + c * 30 + 20);
  }
  courses->SetCurrentCourseID(kCourses);
  return courses;
}

// The plain loop: the same sums as the container's totals for these items (without
// an engine only the items priced outside the engines count).
std::array<double, 4> plainSums(const TCourses& courses) {
  std::array<double, 4> sums{};
  for (int c = 0; c < courses.CourseCount(); ++c) {
    const TTreatmentCollection& items = courses.Courses().GetCourse(c)->Treatments();
    for (int i = 0; i < items.Count(); ++i) {
      const TTreatment& item = *items.GetItem(i);
      const TTreatmentStatus status = item.GetStatus();
      if (item.GetFeeType() == 1 && !status.Contains(TTreatmentState::tsFreeText)) continue;
      if (status.Contains(TTreatmentState::tsEstimate)) {
        sums[0] += item.GetFee();
        sums[2] += item.GetPatientFee();
      }
      if (status.Contains(TTreatmentState::tsComplete)) {
        sums[1] += item.GetFee();
        sums[3] += item.GetPatientFee();
      }
    }
  }
  return sums;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "SQLite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The container's items as rows, with indexes like the course indexes.
class SqliteSide {
public:
  explicit SqliteSide(const QString& file) {
    check(sqlite3_open(file.toUtf8().constData(), &m_db), m_db);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
         "CREATE TABLE courses(container INT, id INT, date REAL, staff INT, completion REAL, ediref INT,"
         "  PRIMARY KEY(container, id));"
         "CREATE INDEX course_date ON courses(date, id); CREATE INDEX course_staff ON courses(staff, completion, id);"
         "CREATE INDEX course_ediref ON courses(ediref);"
         "CREATE TABLE items(container INT, course INT, id INT, feetype INT, status INT, text TEXT, fee REAL,"
         "  patientfee REAL, tooth INT, date REAL, PRIMARY KEY(container, course, id));"
         "CREATE INDEX container_patient ON courses(container);");
  }
  ~SqliteSide() { sqlite3_close(m_db); }

  void save(const TCourses& courses) {
    exec("BEGIN; DELETE FROM courses WHERE container = 1; DELETE FROM items WHERE container = 1;");
    sqlite3_stmt* course = prepare("INSERT INTO courses VALUES(1,?,?,?,?,?)");
    sqlite3_stmt* item = prepare("INSERT INTO items VALUES(1,?,?,?,?,?,?,?,?,?)");
    for (int c = 0; c < courses.CourseCount(); ++c) {
      const TTreatmentCourse& co = *courses.Courses().GetCourse(c);
      sqlite3_bind_int(course, 1, co.GetID());
      sqlite3_bind_double(course, 2, co.GetDate());
      sqlite3_bind_int(course, 3, co.GetDefaultStaffID());
      sqlite3_bind_double(course, 4, co.GetCompletionDate());
      sqlite3_bind_int(course, 5, co.GetStoredEDIRef());
      check(sqlite3_step(course), m_db);
      sqlite3_reset(course);
      for (int i = 0; i < co.Treatments().Count(); ++i) {
        const TTreatment& t = *co.Treatments().GetItem(i);
        const QByteArray text = t.GetText().toUtf8();
        sqlite3_bind_int(item, 1, co.GetID());
        sqlite3_bind_int(item, 2, i);
        sqlite3_bind_int(item, 3, t.GetFeeType());
        sqlite3_bind_int(item, 4, int(t.GetStatus().Bits()));
        sqlite3_bind_text(item, 5, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(item, 6, t.GetFee());
        sqlite3_bind_double(item, 7, t.GetPatientFee());
        sqlite3_bind_int(item, 8, t.GetTooth());
        sqlite3_bind_double(item, 9, t.GetDate());
        check(sqlite3_step(item), m_db);
        sqlite3_reset(item);
      }
    }
    sqlite3_finalize(course);
    sqlite3_finalize(item);
    exec("COMMIT");
  }

  // Reads every item row of the container; answers the fee sum so nothing is skipped.
  double read() {
    sqlite3_stmt* st = prepare("SELECT course, id, feetype, status, text, fee, patientfee, tooth, date FROM items "
                               "WHERE container = 1 ORDER BY course, id");
    double sum = 0;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)));
      sum += sqlite3_column_double(st, 5) + text.size() * 0;
      ++rows;
    }
    sqlite3_finalize(st);
    if (rows != kCourses * kItemsPerCourse) std::exit(1);
    return sum;
  }

private:
  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr), m_db);
    return st;
  }
  sqlite3* m_db = nullptr;
};

void row(const char* what, double ms, const char* reference, double refMs) {
  std::printf("%-44s %9.3f ms   %-40s %9.3f ms   %6.1fx\n", what, ms, reference, refMs, ms / refMs);
}

}  // namespace

int main() {
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  qputenv("ARVALE_SETTINGS", folder.filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", folder.path().toLocal8Bit());
  RegisterTarvisServerClasses();
  SetForceLegacyFeeCalculator(false);

  const std::shared_ptr<TCourses> source = heavyPatient();
  const QByteArray bytes = ComponentToBytes(*source);

  // Reading the stream, and the first sums of the container just read.
  std::shared_ptr<TCourses> read;
  const double decode = medianMs({}, [&] { read = std::dynamic_pointer_cast<TCourses>(ComponentFromBytes(bytes)); });
  TCourseTotals totals;
  const double firstTotals = medianMs([&] { read = std::dynamic_pointer_cast<TCourses>(ComponentFromBytes(bytes)); },
                                      [&] { totals = read->GetTotals(); });
  std::array<double, 4> plain{};
  const double loop = medianMs({}, [&] { plain = plainSums(*read); });
  if (plain[0] != totals.EstimateFee || plain[1] != totals.CompletedFee || plain[2] != totals.EstimateCharge ||
      plain[3] != totals.CompletedCharge) {
    std::fprintf(stderr, "The container's totals differ from the plain sums\n");
    return 1;
  }

  // Durable saves: the server's, with the indexes, and SQLite's.
  double save = 0;
  {
    TTarvisServerOptions options;
    options.Version = QStringLiteral("bench");
    auto server = TTarvisServer::Create(folder.filePath(QStringLiteral("Arvale.str")), options);
    auto stored = std::dynamic_pointer_cast<TCourses>(ComponentFromBytes(bytes));
    server->Save(stored, false);
    int n = 0;
    save = medianMs([&] {
                      ++n;
                      stored->FindCourse(1 + n % kCourses)->SetDate(EncodeDate(2011, 1, 1) + n);
                    },
                    [&] { server->Save(stored, false); });
  }
  // The server made here is also the process-wide one: close it while its folder exists.
  ReleaseTarvisVariables();
  SqliteSide sqlite(folder.filePath(QStringLiteral("bench.sqlite")));
  sqlite.save(*source);
  const double sqliteRead = medianMs({}, [&] { sqlite.read(); });
  const double sqliteSave = medianMs({}, [&] { sqlite.save(*source); });

  std::printf("A heavy patient's courses: %d courses, %d items, %lld bytes; median of %d runs\n\n", kCourses,
              kCourses * kItemsPerCourse, static_cast<long long>(bytes.size()), kRuns);
  row("read the container (stream)", decode, "SQLite: read the item rows", sqliteRead);
  row("first GetTotals (all totals stale)", firstTotals, "plain loop over the same items", loop);
  row("read and first GetTotals", decode + firstTotals, "SQLite read and plain loop", sqliteRead + loop);
  row("durable save with the 10 indexes", save, "SQLite: replace rows, synced", sqliteSave);
  std::printf("\nread and sum: %.3f ms (aim: under 20 ms)\n", decode + firstTotals);
  return 0;
}
