// The report windows over a generated practice: each report's rebuild with every
// listed staff member ticked and its default dates, the first screen of rows, and the
// payments page for a month and a year and the failed-to-return page. The reference
// in the same run is the report's own selection asked of the data server directly
// (the same key queries or practice queries, member by member), whose row count must
// equal the window's. Prints a table of milliseconds (median of the runs).
//
//   bench_reports [--patients N] [--base FOLDER]    (defaults 5000, ./bench-data)

#include "dataserver/TarvisServer.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FixedClock.h"
#include "reports/DueToLapseFrm.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/MoneyDueFrm.h"
#include "reports/NotRecentlySeenFrm.h"
#include "reports/PaymentsReceivedFrm.h"
#include "reports/Recalls2Frm.h"
#include "store/DataObjects.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Runs = 5;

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
};

// Ticks every listed member: the window's rebuild, timed; the rows of the last one.
template <class Form>
Row measure(const char* name, const std::function<int(const std::vector<int32_t>&)>& reference) {
  auto form = NewReportForm<Form>();
  form->resize(800, 600);
  std::vector<int32_t> staff;
  for (int i = 0; i < form->StaffListbox()->count(); ++i) staff.push_back(form->StaffListbox()->item(i)->data(Qt::UserRole).toInt());
  Row row{name, 0, 0, 0, 0, 0};
  row.rebuild = timeIt([&] {
    form->NoneBtn()->click();
    form->AllBtn()->click();
  });
  row.rows = form->RowCount();
  row.reference = timeIt([&] { row.referenceRows = reference(staff); });
  row.firstScreen = timeIt([&] {
    form->Rows()->Refill();
    form->ListView()->grab();
  });
  return row;
}

int rawRows(const QString& index, const std::vector<int32_t>& staff, const std::function<TConstArray(int32_t)>& low,
            const std::function<TConstArray(int32_t)>& high) {
  std::shared_ptr<IRawKeyData> all;
  for (int32_t id : staff) {
    auto rows = DataServer()->QueryRawKeyData(index, low(id), high(id), -1, 0);
    if (!all) all = rows;
    else std::dynamic_pointer_cast<IMergeableRawKeyData>(all)->Merge(rows);
  }
  return all ? all->GetCount() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int patients = 5000;
  QString base = qEnvironmentVariable("ARVALE_BENCH_DIR", QStringLiteral("bench-data"));
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString option = QString::fromLocal8Bit(argv[i]);
    if (option == "--patients") patients = QString::fromLocal8Bit(argv[i + 1]).toInt();
    else if (option == "--base") base = QString::fromLocal8Bit(argv[i + 1]);
  }
  const QString folder = QDir(base).filePath(QStringLiteral("reports-%1").arg(patients));
  QDir(folder).removeRecursively();
  qputenv("ARVALE_HOME", folder.toLocal8Bit());
  qputenv("ARVALE_SETTINGS", QDir(folder).filePath("settings").toLocal8Bit());
  QDir().mkpath(QDir(folder).filePath("Server"));
  QDir().mkpath(QDir(folder).filePath("settings"));
  const TDateTime today = EncodeDate(2026, 1, 15);
  testsupport::FixedClock clock(today + EncodeTime(10, 0, 0, 0));

  RegisterTarvisServerClasses();
  TTarvisServerOptions serverOptions;
  serverOptions.Version = QStringLiteral("bench");
  auto server = TTarvisServer::Create(QDir(folder).filePath("Server/Arvale.str"), serverOptions);
  TPracticeGeneratorOptions options;
  options.Staff = 6;
  options.Years = 0;
  options.AppointmentsPerDay = 4;
  options.Seed = 42;
  options.Today = today;
  options.Patients = patients;
  const auto start = Clock::now();
  GeneratePractice(*server, options);
  std::printf("practice of %d patients made in %.1f s\n", patients,
              std::chrono::duration<double>(Clock::now() - start).count());
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  if (auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID))) mediator->staff = staff;
  if (auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(server->Load(TPracticePreferences::FixedID)))
    mediator->prefs = prefs;
  SetMediator(mediator);

  const TDateTime first = EncodeDate(2026, 1, 1), last = EncodeDate(2026, 1, 31) + EncodeTime(23, 59, 59, 0);
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  std::vector<Row> rows;
  rows.push_back(measure<TRecalls2Form>("recalls (letters)", [&](const std::vector<int32_t>& staff) {
    int n = 0;
    for (int32_t id : staff)
      n += int(server->ListRecallPatients(true, uint8_t(id), EncodeDate(2026, 2, 1), EncodeDate(2026, 2, 28) + EncodeTime(23, 59, 59, 0)).size());
    return n;
  }));
  rows.push_back(measure<TMoneyDueForm>("money due (closed)", [&](const std::vector<int32_t>& staff) {
    int n = 0;
    for (int32_t id : staff) n += int(server->ListMoneyDuePatients(uint8_t(id), false).size());
    return n;
  }));
  rows.push_back(measure<TDueToLapseForm>("due to lapse", [&](const std::vector<int32_t>& staff) {
    return rawRows("PatientByDentistLapseDate", staff, [&](int32_t id) { return TConstArray{id, first}; },
                   [&](int32_t id) { return TConstArray{id, last}; });
  }));
  rows.push_back(measure<TNotRecentlySeenForm>("not recently seen", [&](const std::vector<int32_t>& staff) {
    return rawRows("PatientByDentistLastVisit", staff, [&](int32_t id) { return TConstArray{id, first}; },
                   [&](int32_t id) { return TConstArray{id, last}; });
  }));
  rows.push_back(measure<TPaymentsReceivedForm>("payments received (month)", [&](const std::vector<int32_t>& staff) {
    return rawRows("PaymentByStaffDate", staff, [&](int32_t id) { return TConstArray{id, first, 0, 0}; },
                   [&](int32_t id) { return TConstArray{id, last, maxInt, maxInt}; });
  }));
  const TDateTime failedFrom = EncodeDate(2025, 10, 1);  // FailedMonths 3 before January
  rows.push_back(measure<TFailedToReturnForm>("failed to return (all rows)", [&](const std::vector<int32_t>& staff) {
    return rawRows("PatientByStaffLastVisitOpenCourses", staff, [&](int32_t id) { return TConstArray{id, 0}; },
                   [&](int32_t id) { return TConstArray{id, failedFrom - EncodeTime(0, 0, 1, 0)}; });
  }));

  std::printf("\n%-30s %8s %8s %12s %14s %8s %14s\n", "report", "rows", "ref rows", "rebuild ms", "reference ms",
              "ratio", "1st screen ms");
  bool same = true;
  for (const Row& r : rows) {
    std::printf("%-30s %8d %8d %12.2f %14.2f %8.2f %14.2f\n", r.name, r.rows, r.referenceRows, r.rebuild, r.reference,
                r.reference > 0 ? r.rebuild / r.reference : 0.0, r.firstScreen);
    // The failed-to-return window filters its rows: the reference counts them all.
    if (r.rows != r.referenceRows && std::string(r.name).rfind("failed", 0) != 0) same = false;
  }

  auto payments = NewReportForm<TPaymentsReceivedForm>();
  payments->AllBtn()->click();
  const double month = timeIt([&] {
    payments->Rebuild();
    payments->HtmlLines();
  });
  const int monthRows = payments->RowCount();
  payments->SetFromDate(EncodeDate(2025, 1, 16));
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
  if (!same) {
    std::printf("row counts differ from the reference\n");
    return 1;
  }
  return 0;
}
