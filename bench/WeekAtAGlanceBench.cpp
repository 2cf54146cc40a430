// The week at a glance on a copy of a practice arvale-genpractice made: one week arrow
// (the week's blocks queried, the cells placed, the grid painted into the window's
// buffer) for every member with a book, beside the store's week of blocks alone
// (GetAppointmentBlocks) and SQLite answering the same week (the store benchmark's
// mirror). The weeks are Mondays of the practice's span in a fixed shuffled order;
// a week holds what that practice books (3 staff at 10 a day on bench/run's smoke
// practice, 6 at 16 on the small one, 20 at 22 on the large one). Plain timer; prints
// a table of milliseconds (median and 99th percentile). Each week is first compared
// between the data server and SQLite, and the window must query once a week.
//
//   bench_week_at_a_glance --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied, never changed
//   --size      the size's name (smoke: few samples)
//   --work      where the copy and the SQLite file go (default FOLDER-week)
//   --samples   weeks timed per row (default 40; smoke 3)

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "shell/WeekAtAGlanceFrm.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
  std::vector<double> samples;
  double median() {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
  }
  double p99() {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
};

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_week_at_a_glance", QStringLiteral("-week"), 3, 40, args)) return 2;
  const int samples = args.samples;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  const TPracticeGeneratorResult& practice = summary.Result;
  if (practice.StaffIDs.empty()) throw std::runtime_error("the practice has no member with a book");
  const QString home = FreshBenchHome(QFileInfo(args.work).path(), QFileInfo(args.work).fileName());
  CopyPracticeFiles(args.practice, home);
  RegisterTarvisServerClasses();
  const QString sqliteFile = QDir(home).filePath(QStringLiteral("mirror.sqlite"));
  // The copy's keys stay valid: the settings name this program's version.
  {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
      throw std::runtime_error("cannot write the settings");
    registry.WriteString(QStringLiteral("Version"), TVersionInfo().GetValue(QStringLiteral("FileVersion")));
  }
  auto start = Clock::now();
  {
    auto server = TTarvisServer::Create(QDir(home).filePath(QStringLiteral("Server/Arvale.str")));
    BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFile);
    SetDataServer(nullptr);
  }
  const double mirrored = bench::MsSince(start) / 1000;

  // The program's own start: the mediator opens the practice and holds its staff.
  TMediator::Create(false, TProgramKind::pkFull);
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  TSqliteSide sqlite(sqliteFile);

  // The Mondays of the practice's span, in a fixed shuffled order.
  std::vector<TDateTime> mondays;
  for (TDateTime day = practice.FirstDay; day + 5 <= practice.LastDay; day += 1)
    if (DayOfWeek(day) == 2) mondays.push_back(day);
  if (mondays.size() < 2) throw std::runtime_error("the practice spans less than two weeks");
  std::vector<TDateTime> weeks;
  for (int i = 0; i <= samples; ++i) weeks.push_back(mondays[(size_t(i) * 7919) % mondays.size()]);
  for (size_t i = 1; i < weeks.size(); ++i)
    if (weeks[i] == weeks[i - 1]) weeks[i] = mondays[(std::find(mondays.begin(), mondays.end(), weeks[i]) - mondays.begin() + 1) % mondays.size()];

  std::vector<uint8_t> ids8(practice.StaffIDs.begin(), practice.StaffIDs.end());
  std::vector<int32_t> ids(practice.StaffIDs.begin(), practice.StaffIDs.end());
  bool same = true;
  int64_t blockCount = 0;
  for (TDateTime monday : weeks) {
    TAppointmentBlocks ours, theirs;
    server->GetAppointmentBlocks(ids8, monday, monday + 5, ours);
    sqlite.AppointmentBlocks(ids8, monday, monday + 5, theirs);
    same = same && ours == theirs;
    for (const auto& day : ours)
      for (const auto& column : day) blockCount += int64_t(column.size());
  }

  TFigures window, store, other;
  int queries = 0;
  {
    TWeekAtAGlanceForm form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(1280, 800);
    form.show();
    QApplication::processEvents();
    form.SetStaff(ids);
    QImage buffer(form.PaintBox()->size(), QImage::Format_RGB32);
    const int loadsBefore = form.LoadCount();
    for (size_t i = 0; i < weeks.size(); ++i) {
      const auto t = Clock::now();
      form.SetWeek(weeks[i]);
      form.PaintGrid(buffer);
      if (i > 0) window.samples.push_back(bench::MsSince(t));
    }
    queries = form.LoadCount() - loadsBefore;
  }
  for (size_t i = 0; i < weeks.size(); ++i) {
    TAppointmentBlocks blocks;
    auto t = Clock::now();
    server->GetAppointmentBlocks(ids8, weeks[i], weeks[i] + 5, blocks);
    if (i > 0) store.samples.push_back(bench::MsSince(t));
    TAppointmentBlocks theirs;
    t = Clock::now();
    sqlite.AppointmentBlocks(ids8, weeks[i], weeks[i] + 5, theirs);
    if (i > 0) other.samples.push_back(bench::MsSince(t));
  }
  ReleaseTarvisVariables();

  std::printf("Week at a glance, one week arrow for %zu staff, ms\n", ids.size());
  std::printf("practice %s (%s): %zu staff, %lld appointments over %d year(s), mirrored into SQLite in %.1f s; "
              "%d weeks timed, %.0f blocks a week on average\n",
              qPrintable(args.practice), qPrintable(args.size), ids.size(), static_cast<long long>(practice.Appointments),
              summary.Options.Years, mirrored, samples, double(blockCount) / double(weeks.size()));
  std::printf("%-52s %9s %9s\n", "row", "median", "p99");
  std::printf("%-52s %9.3f %9.3f\n", "window: blocks queried, cells placed, grid painted", window.median(), window.p99());
  std::printf("%-52s %9.3f %9.3f\n", "store: GetAppointmentBlocks alone", store.median(), store.p99());
  std::printf("%-52s %9.3f %9.3f\n", "SQLite: the same week of blocks", other.median(), other.p99());
  std::printf("queries by the window: %d for %zu week changes%s\n", queries, weeks.size(),
              queries == int(weeks.size()) ? "" : " (expected one each)");
  if (!same) std::printf("   the data server and SQLite answered a week differently\n");
  std::fflush(stdout);
  return same && queries == int(weeks.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_week_at_a_glance: %s\n", e.what());
    return 1;
  }
}
