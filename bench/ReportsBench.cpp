// The report windows over a generated practice: each report's rebuild with every
// listed staff member ticked and its default dates, the first screen of rows, the
// recall and money-due exports, and the payments page for a month and a year and the
// failed-to-return page. The reference in the same run is SQLite holding the same
// objects (the store benchmark's mirror, bench/store/SqliteSide.h: the indexed
// properties as columns, each key with a condition a partial index) doing the same
// selection, member by member; both sides' IDs are checked equal before any time is
// taken. SQLite's exports select the rows' objects, decode them with our stream reader
// and write the same file, which must be byte-identical to the window's. The payment
// keys run over the items of a payments container, which the mirror has no rows for:
// the payments row is measured beside the data server's own key query. Prints a table
// of milliseconds (median of the runs).
//
//   bench_reports --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied (the exports change patients), and
//               today is the practice's today
//   --size      the size's name (smoke: one run)
//   --work      where the copy, the SQLite file and the exports go (default
//               FOLDER-reports)
//   --samples   runs a figure (default 5; smoke 1)

#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/TarvisServer.h"
#include "integrations/CSVExporter.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/FixedClock.h"
#include "reports/DueToLapseFrm.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/MoneyDueFrm.h"
#include "reports/NotRecentlySeenFrm.h"
#include "reports/PaymentsReceivedFrm.h"
#include "reports/Recalls2Frm.h"
#include "reports/ReportDialogs.h"
#include "store/DataObjects.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
int Runs = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double timeIt(const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < Runs; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(samples);
}

struct Row {
  const char* name;
  int rows;
  int referenceRows;
  double rebuild;
  double reference;
  double firstScreen;
  const char* referenceName;
};

std::vector<int32_t> sorted(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<int32_t> idsOf(TStaffReportForm& form) { return form.IDs(); }

std::vector<int32_t> idsOf(TRawStaffReportForm& form) {
  std::vector<int32_t> ids;
  const auto& rows = form.ResultRows();
  for (int32_t i = 0; rows && i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    ids.push_back(rows->GetObjectID());
  }
  return ids;
}

std::vector<int32_t> listedStaff(TBaseStaffReportForm& form) {
  std::vector<int32_t> staff;
  for (int i = 0; i < form.StaffListbox()->count(); ++i)
    staff.push_back(form.StaffListbox()->item(i)->data(Qt::UserRole).toInt());
  return staff;
}

// Ticks every listed member: the window's rebuild, timed, beside the reference's
// selection of the same members; both sides' IDs must agree before either is timed.
template <class Form>
Row measure(const char* name, const char* referenceName,
            const std::function<std::vector<int32_t>(Form&, const std::vector<int32_t>&)>& reference) {
  auto form = NewReportForm<Form>();
  form->resize(800, 600);
  const std::vector<int32_t> staff = listedStaff(*form);
  form->AllBtn()->click();
  const std::vector<int32_t> ours = sorted(idsOf(*form)), theirs = sorted(reference(*form, staff));
  if (ours != theirs)
    throw std::runtime_error(std::string(name) + ": the window's IDs (" + std::to_string(ours.size()) +
                             ") differ from the reference's (" + std::to_string(theirs.size()) + ")");
  Row row{name, 0, int(theirs.size()), 0, 0, 0, referenceName};
  row.rebuild = timeIt([&] {
    form->NoneBtn()->click();
    form->AllBtn()->click();
  });
  row.rows = form->RowCount();
  row.reference = timeIt([&] { reference(*form, staff); });
  row.firstScreen = timeIt([&] {
    form->Rows()->Refill();
    form->ListView()->grab();
  });
  return row;
}

// SQLite's side: the report selections on the mirror, one member at a time, in the
// order of the data server's key (its columns, then the ID). Each condition is the
// partial index's own, written as the index reads it, so that the index is used.
class TSqliteReports {
public:
  explicit TSqliteReports(const QString& fileName) {
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the SQLite mirror");
  }
  ~TSqliteReports() {
    for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
    sqlite3_close(m_db);
  }
  TSqliteReports(const TSqliteReports&) = delete;
  TSqliteReports& operator=(const TSqliteReports&) = delete;

  // What a selection answers: the IDs, or each row's object decoded.
  enum class TWhat { IDs, Objects };

  // The rows of the member whose condition column is 1 and, when `range` names a
  // column, whose value in it lies from `from` to `to`; `thenBy` names the key's
  // column after the range's, if any.
  void Select(TWhat what, const char* condition, const char* range, int32_t staffID, double from, double to,
              std::vector<int32_t>& ids, std::vector<std::shared_ptr<IDataObject>>* objects = nullptr,
              const char* thenBy = nullptr) {
    QByteArray sql = QByteArray("SELECT ") + (what == TWhat::IDs ? "id" : "id, data") +
                     " FROM objects WHERE class IN ('TDentalPatient') AND \"" + condition + "\" = 1 AND \"Dentist\" = ?1";
    if (range)
      sql += QByteArray(" AND \"") + range + "\" >= ?2 AND \"" + range + "\" <= ?3 ORDER BY \"" + range + "\"" +
             (thenBy ? QByteArray(", \"") + thenBy + "\"" : QByteArray()) + ", id";
    else sql += " ORDER BY id";
    sqlite3_stmt* stmt = statement(sql);
    sqlite3_bind_int(stmt, 1, staffID);
    if (range) {
      sqlite3_bind_double(stmt, 2, from);
      sqlite3_bind_double(stmt, 3, to);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      ids.push_back(sqlite3_column_int(stmt, 0));
      if (objects)
        objects->push_back(DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                                                              sqlite3_column_bytes(stmt, 1))));
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(m_db));
  }

  std::vector<int32_t> IDs(const std::vector<int32_t>& staff, const char* condition, const char* range = nullptr,
                           double from = 0, double to = 0, const char* thenBy = nullptr) {
    std::vector<int32_t> ids;
    for (int32_t id : staff) Select(TWhat::IDs, condition, range, id, from, to, ids, nullptr, thenBy);
    return ids;
  }

private:
  sqlite3_stmt* statement(const QByteArray& sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(m_db));
    m_statements.emplace(sql, stmt);
    return stmt;
  }

  sqlite3* m_db = nullptr;
  std::map<QByteArray, sqlite3_stmt*> m_statements;
};

// The save dialog answers the file given; no letter is chosen.
class TBenchDialogs final : public IReportDialogs {
public:
  QString fileName;
  bool Save(QWidget*, const TSaveDialogRequest&, TSaveDialogAnswer& answer) override {
    answer.FileName = fileName;
    return true;
  }
  bool ChooseDocument(const QString&, QString&, const QString&) override { return false; }
  bool Print(QWidget*, QPrinter&) override { return false; }
};

QByteArray readAll(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  return file.readAll();
}

// One export, the window's beside SQLite's; the first run of each (the one that
// counts the due letters) must write the same bytes.
struct ExportRow {
  const char* name;
  int rows;
  double ours;
  double sqlite;
};

ExportRow measureExport(const char* name, int rows, const QString& oursFile, const std::function<void()>& ours,
                        const QString& sqliteFile, const std::function<void()>& sqlite) {
  ExportRow row{name, rows, 0, 0};
  ours();
  const QByteArray oursBytes = readAll(oursFile);
  sqlite();
  if (readAll(sqliteFile) != oursBytes)
    throw std::runtime_error(std::string(name) + ": SQLite's file differs from the window's");
  row.ours = timeIt(ours);
  row.sqlite = timeIt(sqlite);
  return row;
}

std::vector<int32_t> rawIDs(const QString& index, const std::vector<int32_t>& staff,
                            const std::function<TConstArray(int32_t)>& low, const std::function<TConstArray(int32_t)>& high) {
  std::vector<int32_t> ids;
  for (int32_t id : staff) {
    auto rows = DataServer()->QueryRawKeyData(index, low(id), high(id), -1, 0);
    for (int32_t i = 0; rows && i < rows->GetCount(); ++i) {
      rows->SetPosition(i);
      ids.push_back(rows->GetObjectID());
    }
  }
  return ids;
}

}  // namespace

int run(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_reports", QStringLiteral("-reports"), 1, 5, args)) return 2;
  Runs = args.samples;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  const TDateTime today = summary.Options.Today;
  const QString folder = FreshBenchHome(QFileInfo(args.work).path(), QFileInfo(args.work).fileName());
  QDir().mkpath(QDir(folder).filePath("settings"));
  testsupport::FixedClock clock(today + EncodeTime(10, 0, 0, 0));

  RegisterTarvisServerClasses();
  TTarvisServerOptions serverOptions;
  serverOptions.Version = QStringLiteral("bench");
  const QString dataFile = QDir(folder).filePath("Server/Arvale.str");
  // The copy's keys are built again as it opens.
  CopyPracticeFiles(args.practice, folder);
  auto server = TTarvisServer::Create(dataFile, serverOptions);
  std::printf("the practice %s (%s) of %zu patients; %d runs a figure\n", qPrintable(args.practice), qPrintable(args.size),
              summary.Result.PatientIDs.size(), Runs);
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  if (auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID))) mediator->staff = staff;
  if (auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(server->Load(TPracticePreferences::FixedID)))
    mediator->prefs = prefs;
  SetMediator(mediator);

  const QString sqliteFile = QDir(folder).filePath(QStringLiteral("mirror.sqlite"));
  BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFile);
  TSqliteReports sqlite(sqliteFile);
  using TWhat = TSqliteReports::TWhat;
  const auto endOf = [](TDateTime day) { return day + EncodeTime(23, 59, 59, 0); };

  std::vector<Row> rows;
  rows.push_back(measure<TRecalls2Form>("recalls (letters)", "sqlite", [&](TRecalls2Form& form, const std::vector<int32_t>& staff) {
    return sqlite.IDs(staff, "IsRecallLetter", "RecallDate", form.From(), endOf(form.To()));
  }));
  rows.push_back(measure<TMoneyDueForm>("money due (closed)", "sqlite", [&](TMoneyDueForm&, const std::vector<int32_t>& staff) {
    return sqlite.IDs(staff, "IsDue");
  }));
  rows.push_back(measure<TDueToLapseForm>("due to lapse", "sqlite", [&](TDueToLapseForm& form, const std::vector<int32_t>& staff) {
    return sqlite.IDs(staff, "HasLapseDate", "LapseDate", form.From(), endOf(form.To()));
  }));
  rows.push_back(measure<TNotRecentlySeenForm>("not recently seen", "sqlite", [&](TNotRecentlySeenForm& form, const std::vector<int32_t>& staff) {
    return sqlite.IDs(staff, "Active", "LastVisit", form.From(), endOf(form.To()));
  }));
  rows.push_back(measure<TFailedToReturnForm>("failed to return (all rows)", "sqlite", [&](TFailedToReturnForm& form, const std::vector<int32_t>& staff) {
    return sqlite.IDs(staff, "HasOpenCourses", "LastVisit", 0, form.From() - EncodeTime(0, 0, 1, 0), "TotalFeeDue");
  }));
  // The payment keys run over the items of a payments container: the data server's
  // own key query is the reference here.
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  rows.push_back(measure<TPaymentsReceivedForm>("payments received (month)", "store key",
                                                [&](TPaymentsReceivedForm& form, const std::vector<int32_t>& staff) {
    return rawIDs("PaymentByStaffDate", staff, [&](int32_t id) { return TConstArray{id, form.From(), 0, 0}; },
                  [&](int32_t id) { return TConstArray{id, endOf(form.To()), maxInt, maxInt}; });
  }));

  std::printf("\n%-30s %8s %8s %12s %10s %14s %8s %14s\n", "report", "rows", "ref rows", "rebuild ms", "reference",
              "reference ms", "ratio", "1st screen ms");
  for (const Row& r : rows)
    std::printf("%-30s %8d %8d %12.2f %10s %14.2f %8.2f %14.2f\n", r.name, r.rows, r.referenceRows, r.rebuild,
                r.referenceName, r.reference, r.reference > 0 ? r.rebuild / r.reference : 0.0, r.firstScreen);

  // The exports: the window's (its rebuild done) beside SQLite selecting the same
  // patients, decoding them and writing the same file.
  auto dialogs = std::make_shared<TBenchDialogs>();
  SetReportDialogs(dialogs);
  std::vector<ExportRow> exports;
  {
    auto recalls = NewReportForm<TRecalls2Form>();
    recalls->AllBtn()->click();
    const std::vector<int32_t> staff = listedStaff(*recalls);
    const QString oursFile = QDir(folder).filePath("Recalls.txt"), sqliteOut = QDir(folder).filePath("Recalls-sqlite.txt");
    exports.push_back(measureExport("recall file (letters)", recalls->RowCount(), oursFile, [&] {
      dialogs->fileName = oursFile;
      recalls->Export();
    }, sqliteOut, [&] {
      QByteArray content = Windows1252::encode(TRecalls2Form::RecallHeader()) + "\r\n";
      std::vector<int32_t> ids;
      std::vector<std::shared_ptr<IDataObject>> objects;
      for (int32_t id : staff)
        sqlite.Select(TWhat::Objects, "IsRecallLetter", "RecallDate", id, recalls->From(), endOf(recalls->To()), ids, &objects);
      for (const auto& object : objects)
        if (auto patient = std::dynamic_pointer_cast<IDentalPatient>(object))
          content += Windows1252::encode(TRecalls2Form::RecallLineOf(*patient, patient->GetRecallDate(), patient->GetDentist())) + "\r\n";
      AtomicFile::write(sqliteOut, content);
    }));
  }
  {
    // About 2,500 patients: members ticked in list order until that many owe money.
    auto moneyDue = NewReportForm<TMoneyDueForm>();
    std::vector<int32_t> staff;
    size_t due = 0;
    for (int32_t id : listedStaff(*moneyDue)) {
      if (due >= 2500) break;
      staff.push_back(id);
      due += sqlite.IDs({id}, "IsDue").size();
      moneyDue->SetStaffTicked(id, true);
    }
    moneyDue->Rebuild();
    if (size_t(moneyDue->RowCount()) != due) throw std::runtime_error("money due: the window's rows differ from SQLite's");
    const QString oursFile = QDir(folder).filePath("MoneyDue.txt"), sqliteOut = QDir(folder).filePath("MoneyDue-sqlite.txt");
    TSqliteSide saver(sqliteFile);
    exports.push_back(measureExport("money-due file (closed, some staff)", moneyDue->RowCount(), oursFile, [&] {
      dialogs->fileName = oursFile;
      moneyDue->Export();
    }, sqliteOut, [&] {
      // As the window does it: the file first, its rows carrying the new due-letter
      // counts, then the lettered patients saved together.
      QByteArray content;
      TCSVExporter exporter(content);
      std::vector<int32_t> ids;
      std::vector<std::shared_ptr<IDataObject>> objects, lettered;
      for (int32_t id : staff) sqlite.Select(TWhat::Objects, "IsDue", nullptr, id, 0, 0, ids, &objects);
      for (const auto& object : objects) {
        auto patient = std::dynamic_pointer_cast<IDentalPatient>(object);
        if (!patient) continue;
        if (today - patient->GetLastDueLetterDate() >= TMoneyDueForm::DueLetterDays) {
          patient->IncDueLetters();
          patient->SetLastDueLetterDate(today);
          lettered.push_back(object);
        }
        if (auto exportable = std::dynamic_pointer_cast<IExportable>(object)) exporter.Export(*exportable);
      }
      AtomicFile::write(sqliteOut, content);
      saver.BeginBulk();
      for (const auto& object : lettered) saver.Save(object);
      saver.EndBulk();
    }));
  }
  SetReportDialogs(nullptr);
  std::printf("\n%-36s %8s %12s %12s %8s\n", "export", "rows", "window ms", "sqlite ms", "ratio");
  for (const ExportRow& r : exports)
    std::printf("%-36s %8d %12.2f %12.2f %8.2f\n", r.name, r.rows, r.ours, r.sqlite, r.sqlite > 0 ? r.ours / r.sqlite : 0.0);

  auto payments = NewReportForm<TPaymentsReceivedForm>();
  payments->AllBtn()->click();
  const double month = timeIt([&] {
    payments->Rebuild();
    payments->HtmlLines();
  });
  const int monthRows = payments->RowCount();
  payments->SetFromDate(today - 364);  // a year back
  const double year = timeIt([&] {
    payments->Rebuild();
    payments->HtmlLines();
  });
  auto failed = NewReportForm<TFailedToReturnForm>();
  failed->AllBtn()->click();
  const double failedPage = timeIt([&] { failed->HtmlLines(false); });
  std::printf("\n%-40s %8s %10s\n", "page", "rows", "ms");
  std::printf("%-40s %8d %10.2f\n", "payments HTML, a month (rebuild + page)", monthRows, month);
  std::printf("%-40s %8d %10.2f\n", "payments HTML, a year (rebuild + page)", payments->RowCount(), year);
  std::printf("%-40s %8d %10.2f\n", "failed-to-return HTML", failed->RowCount(), failedPage);
  payments.reset();
  failed.reset();
  SetMediator(nullptr);
  SetDataServer(nullptr);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Exception& e) {
    std::fprintf(stderr, "bench_reports: %s\n", qPrintable(e.message()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_reports: %s\n", e.what());
  }
  return 1;
}
