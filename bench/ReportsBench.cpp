// The report windows over a generated practice: each report's rebuild with every
// listed staff member ticked and its default dates, the first screen of rows, the
// recall and money-due exports, and the payments page for a month and a year and the
// failed-to-return page. The reference in the same run is SQLite holding the same
// objects (the store benchmark's mirror, bench/store/SqliteSide.h: the indexed
// properties as columns, each key with a condition a partial index) doing the same
// selection, member by member; both sides' IDs are checked equal before any time is
// taken. SQLite's exports select the rows' objects, decode them with our stream reader
// and write the same file, which must be byte-identical to the window's. The payment
// key runs over the items of each patient's payments container: the mirror gets a
// table of payment items for it (the payments object's ID and a column for each of the
// key's properties, indexed in the key's order), SQLite selecting each ticked
// member's payments in the period from it; both sides' rows (payments ID, member,
// date, type, fee scale, amount, item ID) are checked equal, in order, before timing,
// and the data server's own key query is shown beside them. Prints a table of
// milliseconds (median of the runs).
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
#include "reports/ReportOutput.h"
#include "store/DataObjects.h"
#include "store/DataServer.h"
#include "store/Keys.h"
#include "store/Updaters.h"
#include "tools/genpractice/PracticeSummary.h"
#include "ui/ReportDialogs.h"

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
// `prepare` sets the window up (its dates) before any member is ticked.
template <class Form>
Row measure(const char* name, const char* referenceName,
            const std::function<std::vector<int32_t>(Form&, const std::vector<int32_t>&)>& reference,
            const std::function<void(Form&)>& prepare = {}) {
  auto form = NewReportForm<Form>();
  form->resize(800, 600);
  if (prepare) prepare(*form);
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

// One payment as both sides give it: the payments object it is in and the key's values.
struct PaymentRow {
  int32_t payments = 0, staff = 0, type = 0, feeScale = 0, item = 0;
  double date = 0, amount = 0;
  bool operator==(const PaymentRow&) const = default;
};

// A member's payments in a period from the mirror's payment items, in the key's order
// (its columns after the member's, then the payments object's ID).
constexpr const char* PaymentsSql =
    "SELECT payments_id, \"StaffID\", \"PaymentType\", \"FeeScaleID\", \"ID\", \"Date\", \"Amount\""
    " FROM payment_items WHERE \"StaffID\" = ?1 AND \"Date\" >= ?2 AND \"Date\" <= ?3"
    " ORDER BY \"Date\", \"PaymentType\", \"FeeScaleID\", \"Amount\", \"ID\", payments_id";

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

  // The payments of each member from `from` to `to`, member by member.
  void Payments(const std::vector<int32_t>& staff, double from, double to, std::vector<PaymentRow>& rows) {
    sqlite3_stmt* stmt = statement(PaymentsSql);
    for (int32_t id : staff) {
      sqlite3_bind_int(stmt, 1, id);
      sqlite3_bind_double(stmt, 2, from);
      sqlite3_bind_double(stmt, 3, to);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1), sqlite3_column_int(stmt, 2),
                        sqlite3_column_int(stmt, 3), sqlite3_column_int(stmt, 4), sqlite3_column_double(stmt, 5),
                        sqlite3_column_double(stmt, 6)});
      sqlite3_reset(stmt);
      if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(m_db));
    }
  }

  // SQLite's plan for the statement, one step a line.
  std::string Plan(const QByteArray& sql) {
    sqlite3_stmt* stmt = statement("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + "\n";
    sqlite3_reset(stmt);
    return plan;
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

// The payment key the payments window queries, and the stored class of the containers
// whose items it indexes.
constexpr const char* PaymentKey = "PaymentByStaffDate";
constexpr const char* PaymentsClass = "TPayments";

// Adds the payment items to the mirror: a table with the payments object's ID and a
// column for each of the key's properties, as the key reads them from each item of
// each payments container, and an index in the key's order with the object's ID last
// (the key's own entries end with it), so that a member's payments in a period are
// read from the index alone.
void AddPaymentItems(TDataServer& server, const QString& fileName) {
  auto key = std::dynamic_pointer_cast<TPropertyKey>(server.GetServerKey(QString::fromLatin1(PaymentKey)));
  if (!key || key->GetCondition()) throw std::runtime_error("the payment key is not a property key without a condition");
  std::vector<const TPropInfo*> props;
  QByteArray columns = "payments_id INTEGER NOT NULL", names, values = "?1";
  for (int32_t s = 0; s < key->GetSegmentCount(); ++s) {
    props.push_back(&key->GetSegment(s).GetPropInfo());
    const QByteArray column = '"' + props.back()->Name + '"';
    columns += ", " + column;
    names += column + ", ";
    values += ", ?" + QByteArray::number(s + 2);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open the SQLite mirror");
  }
  const auto exec = [&](const QByteArray& sql) {
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
  };
  sqlite3_stmt* containers = nullptr;
  sqlite3_stmt* insert = nullptr;
  try {
    exec("BEGIN");
    exec("CREATE TABLE payment_items (" + columns + ")");
    if (sqlite3_prepare_v2(db, "SELECT id, data FROM objects WHERE class = ?1", -1, &containers, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, ("INSERT INTO payment_items VALUES (" + values + ")").constData(), -1, &insert,
                           nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    sqlite3_bind_text(containers, 1, PaymentsClass, -1, SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(containers)) == SQLITE_ROW) {
      const int32_t id = sqlite3_column_int(containers, 0);
      const auto object = DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(containers, 1)),
                                                             sqlite3_column_bytes(containers, 1)));
      auto* list = dynamic_cast<ISubObjectList*>(object->GetObject());
      if (!list) throw std::runtime_error("a payments object holds no items");
      list->GetSubObjects([&](TIDItem& item) {
        if (!key->HandlesClass(item.ClassType())) return;
        sqlite3_bind_int(insert, 1, id);
        for (size_t i = 0; i < props.size(); ++i) {
          if (props[i]->GetFloat) sqlite3_bind_double(insert, int(i) + 2, double(props[i]->GetFloat(&item)));
          else if (props[i]->GetOrd) sqlite3_bind_int64(insert, int(i) + 2, props[i]->GetOrd(&item));
          else throw std::runtime_error("the payment key has a property that is not a number: " + props[i]->Name.toStdString());
        }
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
        sqlite3_reset(insert);
      });
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db));
    exec("CREATE INDEX \"" + QByteArray(PaymentKey) + "\" ON payment_items (" + names + "payments_id)");
    exec("COMMIT");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
    sqlite3_finalize(containers);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    throw;
  }
  sqlite3_finalize(containers);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// The window's rows, read through the same descriptors it reads them with.
std::vector<PaymentRow> paymentRowsOf(TPaymentsReceivedForm& form) {
  std::vector<PaymentRow> result;
  const auto& rows = form.ResultRows();
  if (!rows) return result;
  const auto number = [&](const char* name) { return &rows->PropertyByName(QString::fromLatin1(name)); };
  const TRawPropertyInfo *staff = number("StaffID"), *date = number("Date"), *type = number("PaymentType"),
                         *feeScale = number("FeeScaleID"), *amount = number("Amount"), *item = number("ID");
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    result.push_back({rows->GetObjectID(), int32_t(ReportOutput::RawNumber(staff)), int32_t(ReportOutput::RawNumber(type)),
                      int32_t(ReportOutput::RawNumber(feeScale)), int32_t(ReportOutput::RawNumber(item)),
                      ReportOutput::RawNumber(date), ReportOutput::RawNumber(amount)});
  }
  return result;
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
  // The payments, a month (the window's own dates) and a year back, beside SQLite
  // reading the mirror's payment items; the first selection of each is checked row by
  // row against the window's rows. The data server's own key query over the same
  // period is the second reference.
  AddPaymentItems(*server, sqliteFile);
  {
    const std::string plan = sqlite.Plan(PaymentsSql);
    if (plan.find(std::string("COVERING INDEX ") + PaymentKey) == std::string::npos || plan.find("TEMP B-TREE") != std::string::npos)
      throw std::runtime_error("SQLite reads the payments otherwise than from the key's index alone: " + plan);
  }
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  struct StoreKeyRow {
    const char* name;
    size_t row;
    std::vector<int32_t> staff;
    double from = 0, to = 0, ms = 0;
  };
  std::vector<StoreKeyRow> storeKeyRows;
  for (const bool year : {false, true}) {
    const char* name = year ? "payments received (year)" : "payments received (month)";
    StoreKeyRow storeKey{name, rows.size(), {}};
    bool checked = false;
    rows.push_back(measure<TPaymentsReceivedForm>(name, "sqlite", [&](TPaymentsReceivedForm& form, const std::vector<int32_t>& staff) {
      std::vector<PaymentRow> theirs;
      sqlite.Payments(staff, form.From(), endOf(form.To()), theirs);
      if (!checked) {
        if (paymentRowsOf(form) != theirs)
          throw std::runtime_error(std::string(name) + ": the window's rows differ from SQLite's");
        storeKey.staff = staff;
        storeKey.from = form.From();
        storeKey.to = endOf(form.To());
        checked = true;
      }
      std::vector<int32_t> ids;
      ids.reserve(theirs.size());
      for (const PaymentRow& row : theirs) ids.push_back(row.payments);
      return ids;
    }, [&](TPaymentsReceivedForm& form) { if (year) form.SetFromDate(today - 364); }));
    storeKey.ms = timeIt([&] {
      rawIDs(PaymentKey, storeKey.staff, [&](int32_t id) { return TConstArray{id, storeKey.from, 0, 0}; },
             [&](int32_t id) { return TConstArray{id, storeKey.to, maxInt, maxInt}; });
    });
    storeKeyRows.push_back(storeKey);
  }

  std::printf("\n%-30s %8s %8s %12s %10s %14s %8s %14s\n", "report", "rows", "ref rows", "rebuild ms", "reference",
              "reference ms", "ratio", "1st screen ms");
  for (const Row& r : rows)
    std::printf("%-30s %8d %8d %12.3f %10s %14.3f %8.2f %14.2f\n", r.name, r.rows, r.referenceRows, r.rebuild,
                r.referenceName, r.reference, r.reference > 0 ? r.rebuild / r.reference : 0.0, r.firstScreen);
  std::printf("\n%-30s %8s %14s %18s\n", "the data server's key query", "rows", "store key ms", "rebuild/store key");
  for (const StoreKeyRow& k : storeKeyRows)
    std::printf("%-30s %8d %14.3f %18.2f\n", k.name, rows[k.row].referenceRows, k.ms,
                k.ms > 0 ? rows[k.row].rebuild / k.ms : 0.0);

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
