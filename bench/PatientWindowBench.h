// Plumbing of the benchmarks that open the dental patient window on a generated
// practice. The typical and the heaviest patient of a practice arvale-genpractice made, as the
// patient window benchmarks pick them: the typical one has the median course-item count
// of 200 patients sampled with a fixed seed; the heaviest has the most course items
// among that sample and the first patients made, where the generator puts its heavy ones.
#pragma once

#include "bench/BenchSupport.h"
#include "bench/ProxyBound.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct TPick {
  const char* name = "";
  int32_t id = 0;
  int items = 0, courses = 0;
};

inline TPick DescribePatient(ITarvisServer& server, int32_t id) {
  TPick pick;
  pick.id = id;
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Load(id));
  if (!patient || patient->GetCoursesID() <= 0) return pick;
  if (const auto courses = std::dynamic_pointer_cast<ICourses>(server.Load(patient->GetCoursesID()))) {
    pick.courses = courses->CourseCount();
    for (int32_t c = 0; c < courses->CourseCount(); ++c) pick.items += courses->GetCourse(c)->TreatmentCount();
  }
  return pick;
}

inline std::vector<TPick> PickPatients(ITarvisServer& server, std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> sample = ids;
  std::shuffle(sample.begin(), sample.end(), std::mt19937(11));
  sample.resize(std::min<size_t>(sample.size(), 200));
  std::vector<TPick> sampled;
  for (int32_t id : sample)
    if (const TPick pick = DescribePatient(server, id); pick.items > 0) sampled.push_back(pick);
  if (sampled.empty()) throw std::runtime_error("no sampled patient has course items");
  std::sort(sampled.begin(), sampled.end(), [](const TPick& a, const TPick& b) { return a.items < b.items; });
  TPick typical = sampled[sampled.size() / 2];
  typical.name = "typical";
  TPick heaviest = sampled.back();
  for (size_t i = 0; i < std::min<size_t>(ids.size(), 20); ++i)
    if (const TPick pick = DescribePatient(server, ids[i]); pick.items > heaviest.items) heaviest = pick;
  heaviest.name = "heaviest";
  return {typical, heaviest};
}

inline QByteArray TextDigest(const QString& text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256); }

// Through the proxy: the round trips of each sample, counted, and those of each timed
// sample of a row held against its bound played on the ping-pong (into floor, until
// taken).
struct TTrips {
  TProxyRun* run = nullptr;
  size_t last = 0;
  TProxyFloor floor;
  void start() {
    if (run) run->start();
  }
  void stop(bool timed) {
    if (run) last = run->stop(floor, timed);
  }
  TProxyFloor take() { return std::exchange(floor, {}); }
};

// The patient bundle's open of the patient (the patient, its courses, payments and
// notes), bench_open_patient's row: the reference of the window rows.
inline TSideRow BundleOpenRow(int32_t id, int samples, TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    trips.start();
    const auto start = std::chrono::steady_clock::now();
    auto bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(id);
    bundle->GetCourses();
    bundle->GetPayments();
    bundle->GetNotes();
    const double ms = bench::MsSince(start);
    trips.stop(false);
    row.checkDigest = TextDigest(bundle->GetPatient()->GetFullName());
    row.checkCount = 1;
    if (i > 0) row.samples.push_back(ms);
  }
  return row;
}

// The window opened on its first page and painted, untimed: where the rows of what
// the user does in it start.
inline std::unique_ptr<TDentalPatientForm> OpenedWindow(int32_t id) {
  std::unique_ptr<TDentalPatientForm> window(TPatientForm::Create<TDentalPatientForm>());
  window->SetPatientID(id);
  window->resize(1200, 720);
  window->show();
  (void)window->grab();
  return window;
}

// The captions of the window's pages, in page order.
inline QStringList PageCaptions(int32_t id) {
  const auto window = OpenedWindow(id);
  QStringList captions;
  for (int i = 0; i < window->PageControl()->count(); ++i)
    captions << window->PageControl()->tabText(i).remove(QLatin1Char('&'));
  window->hide();
  return captions;
}

// A page's first show: the window opened on its first page (untimed), then the page's
// sheet made current (the page built) and the window painted.
inline TSideRow PageShowRow(int32_t id, const QString& caption, int samples, TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    const auto window = OpenedWindow(id);
    trips.start();
    const auto start = std::chrono::steady_clock::now();
    window->ShowTab(caption);
    const QPixmap painted = window->grab();
    const double ms = MsSince(start);
    trips.stop(i > 0);
    if (!window->TabFormOf(caption) || painted.isNull())
      throw std::runtime_error("the page " + caption.toStdString() + " was not built");
    row.checkDigest = TextDigest(window->windowTitle());
    row.checkCount = 1;
    window->hide();
    if (i > 0) row.samples.push_back(ms);
  }
  return row;
}

// The current course switched between the patient's last two courses on the shown
// "Treatment" page, the window painted after each switch. No samples when the patient
// has fewer than two courses.
inline TSideRow CourseSwitchRow(int32_t id, int samples, TTrips& trips) {
  TSideRow row;
  const auto window = OpenedWindow(id);
  window->ShowTab(QStringLiteral("Treatment"));
  (void)window->grab();
  const auto courses = window->DentalBundle()->GetCourses();
  if (!courses || courses->CourseCount() < 2) return row;
  const std::shared_ptr<ITreatmentCourse> pair[] = {courses->GetCourse(courses->CourseCount() - 2),
                                                    courses->GetCourse(courses->CourseCount() - 1)};
  for (int i = 0; i < samples + 1; ++i) {
    const auto& course = window->CurrentCourse() == pair[1] ? pair[0] : pair[1];
    trips.start();
    const auto start = std::chrono::steady_clock::now();
    window->SetCurrentCourse(course);
    const QPixmap painted = window->grab();
    const double ms = MsSince(start);
    trips.stop(i > 0);
    if (window->CurrentCourse() != course || painted.isNull()) throw std::runtime_error("the course was not switched");
    if (i > 0) row.samples.push_back(ms);
  }
  row.checkDigest = TextDigest(window->windowTitle());
  row.checkCount = 1;
  window->hide();
  return row;
}

// The course item the OK rows change: the last item of the last course, its fees
// alternating between two values; null when the patient has none.
inline TTreatment* ChangedCourseItem(const std::shared_ptr<ICourses>& courses) {
  if (!courses || courses->CourseCount() == 0) return nullptr;
  const auto course = courses->GetCourse(courses->CourseCount() - 1);
  return course->TreatmentCount() == 0 ? nullptr : course->GetTreatment(course->TreatmentCount() - 1).get();
}
inline double ChangeCourseItem(const std::shared_ptr<ICourses>& courses, int i) {
  TTreatment* item = ChangedCourseItem(courses);
  if (!item) throw std::runtime_error("the patient has no course item to change");
  const double fee = i % 2 == 0 ? 123.45 : 67.89;
  item->BeginUpdate();
  item->SetFees(fee, fee);
  item->EndUpdate();
  return fee;
}
// What a save left: the stored item's fees as the data server reads them afresh.
inline QByteArray StoredItemCheck(int32_t patientID) {
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(DataServer()->Load(patientID));
  const auto courses = patient ? std::dynamic_pointer_cast<ICourses>(DataServer()->Load(patient->GetCoursesID())) : nullptr;
  const TTreatment* item = ChangedCourseItem(courses);
  if (!item) return "-";
  return QByteArray::number(item->GetFee(), 'f', 2) + ' ' + QByteArray::number(item->GetPatientFee(), 'f', 2);
}

// OK after one course item's fees changed on the shown "Treatment" page (the pages
// store, the bundle's durable save, the window closes), beside the bundle opened alone
// with the same change saved. Each sample opens afresh (untimed); the fees alternate,
// an even number of saves in all; both sides' stored fees are checked after a save.
inline TSideRow OkSaveRow(int32_t id, int samples, TTrips& trips, bool window) {
  TSideRow row;
  const int total = 2 + samples + samples % 2;
  for (int i = 0; i < total; ++i) {
    // As the samples below: the first two are not timed. The bundle's side is a
    // reference, never held against a bound.
    const bool timed = window && i > 1 && int(row.samples.size()) < samples;
    double ms = 0;
    if (window) {
      const auto form = OpenedWindow(id);
      form->ShowTab(QStringLiteral("Treatment"));
      (void)form->grab();
      ChangeCourseItem(form->DentalBundle()->GetCourses(), i);
      trips.start();
      const auto start = std::chrono::steady_clock::now();
      form->OKClick(form->OKButton());
      ms = MsSince(start);
      trips.stop(timed);
      if (form->result() != TPatientForm::mrOk) throw std::runtime_error("OK did not close the window");
    } else {
      auto bundle = std::make_shared<TDentalPatientBundle>();
      bundle->LoadPatient(id);
      ChangeCourseItem(bundle->GetCourses(), i);
      bundle->GetPayments();
      bundle->GetNotes();
      trips.start();
      const auto start = std::chrono::steady_clock::now();
      bundle->Save();
      ms = MsSince(start);
      trips.stop(false);
    }
    if (i == 0) {
      row.checkDigest = StoredItemCheck(id);
      row.checkCount = 1;
    } else if (i > 1 && int(row.samples.size()) < samples) {
      row.samples.push_back(ms);
    }
  }
  return row;
}

// What a window benchmark opens and checks; the rest of the run is the same for each.
struct TWindowBench {
  const char* program;   // "bench_personal_details"
  const char* facts;     // the run's title
  const char* heading;   // "the patient window on Personal Details"
  const char* rowKey;    // "details."
  const char* rowText;   // "window on Personal Details, "
  const char* rowAfter;  // after "<typical> patient": ", painted"
  int width;             // of the table's first column
  std::function<void(IPatientTabs&)> registerTabs;
  // Run on the shown window before it is painted, and on it after (throws when wrong).
  std::function<void(TDentalPatientForm&)> show;
  std::function<void(TDentalPatientForm&, const QPixmap&)> check;
  // When set, the pages registered for the rows of what the user does in the opened
  // window, after its open rows: each page's first show, the current course switched,
  // OK with one changed course item.
  std::function<void(IPatientTabs&)> registerUseTabs;
  // When set, gives the run's mediator what the pages need beyond the practice's staff
  // and preferences (the calculator's pricing services); run in the copy's home.
  std::function<void(testsupport::TFakeMediator&)> prepareMediator;
};

// The window made, the patient taken up, shown as the benchmark asks, painted, closed.
inline TSideRow WindowOpenRow(const TWindowBench& spec, int32_t id, int samples, TTrips& trips) {
  TSideRow row;
  for (int i = 0; i < samples + 1; ++i) {
    trips.start();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TDentalPatientForm> window(TPatientForm::Create<TDentalPatientForm>());
    window->SetPatientID(id);
    window->resize(1200, 720);
    window->show();
    if (spec.show) spec.show(*window);
    const QPixmap painted = window->grab();
    const double ms = MsSince(start);
    trips.stop(i > 0);
    spec.check(*window, painted);
    row.checkDigest = TextDigest(window->windowTitle());
    row.checkCount = 1;
    window->hide();
    if (i > 0) row.samples.push_back(ms);  // the first builds the caches of the style
  }
  return row;
}

// A pass over a window benchmark's rows: on the local data server, or through the proxy
// (trips.run set), where each row is held against its round trips on the ping-pong plus
// the local median of the same row, which the local pass keeps under the row's work
// (its id without the pass).
struct TPass {
  const char* where;  // "" or "proxy."
  TTrips& trips;
  std::map<std::string, double>& localMedians;
  const TPracticeRunArgs& args;
  std::ofstream& csv;
  bool ok = true;  // cleared when a row's sides differ

  bool proxied() const { return trips.run != nullptr; }
  // Prints the row: locally as it is, keeping its median; through the proxy with the
  // bound as its reference (the row's own note after the bound's).
  void print(int width, const std::string& work, const TSidedLine& line, const TProxyFloor& floor,
             const std::string& note) {
    ok = ok && line.same();
    const TTableRow row = line.tableRow(note);
    if (!proxied()) {
      localMedians[work] = line.ours.median();
      PrintTableRow(width, row, csv, args.size);
      return;
    }
    const auto local = localMedians.find(work);
    if (local == localMedians.end()) throw std::runtime_error("no local row of " + work + " to bound its proxy row");
    PrintTableRow(width, floor.bound(local->second, trips.run->cpus()).row(row), csv, args.size);
  }
};

// The rows of what the user does in the opened window, for each pick, beside the
// bundle's open (page shows, course switch) or the bundle's save (OK) of the same
// patient on the same data server: the pages of spec.registerUseTabs registered for
// them.
inline void UseRows(const TWindowBench& spec, const std::vector<TPick>& picks, int samples, TPass& pass) {
  const std::shared_ptr<IPatientTabs> openTabs = PatientTabs();
  auto tabs = std::make_shared<TPatientTabs>();
  SetPatientTabs(tabs);
  spec.registerUseTabs(*tabs);
  TTrips& trips = pass.trips;
  const std::string proxy = pass.proxied() ? ", proxy" : "";
  // A row: ours with the floor of its timed samples, theirs measured after it (so that
  // trips.last is the reference's own count); the note, the goal and what the
  // reference is, locally; through the proxy that reference's round trips instead.
  const auto print = [&](const std::string& work, const std::string& label, TSideRow ours, const TProxyFloor& floor,
                         TSideRow theirs, const std::string& goal, const std::string& reference) {
    const std::string note = (goal.empty() ? "" : goal + "; ") +
                             (pass.proxied() ? reference + ": " + std::to_string(trips.last) + " round trips"
                                             : "reference: " + reference);
    TSidedLine line{std::string("window.") + pass.where + work, label + proxy, "", std::move(ours), std::move(theirs)};
    pass.print(spec.width, "window." + work, line, floor, note);
  };
  for (const TPick& pick : picks) {
    const bool heavy = &pick == &picks.back();
    // The smoke size checks that the rows run: one sample each.
    const int n = pass.args.size == QLatin1String("smoke") ? 1 : std::max(3, heavy ? samples / 4 : samples / 2);
    const std::string key = pick.name;
    const QStringList captions = PageCaptions(pick.id);
    for (int c = 1; c < captions.size(); ++c) {
      trips.take();
      TSideRow page = PageShowRow(pick.id, captions[c], n, trips);
      const TProxyFloor floor = trips.take();
      print(key + ".show." + captions[c].toLower().replace(QLatin1Char(' '), QLatin1Char('_')).toStdString(),
            "window, " + std::string(pick.name) + ": first show of " + captions[c].toStdString(), std::move(page), floor,
            BundleOpenRow(pick.id, n, trips), "goal: under 30 ms", "the bundle's open");
    }
    trips.take();
    if (TSideRow change = CourseSwitchRow(pick.id, n, trips); !change.samples.empty()) {
      const TProxyFloor floor = trips.take();
      print(key + ".course_switch", "window, " + std::string(pick.name) + ": current course switched", std::move(change),
            floor, BundleOpenRow(pick.id, n, trips), "", "the bundle's open");
    }
    trips.take();
    TSideRow okRow = OkSaveRow(pick.id, n, trips, true);
    const TProxyFloor floor = trips.take();
    print(key + ".ok_save", "window, " + std::string(pick.name) + ": OK with one course item changed",
          std::move(okRow), floor, OkSaveRow(pick.id, n, trips, false),
          "", "the bundle's durable save of the same change");
  }
  SetPatientTabs(openTabs);
}

// The typical and the heaviest patient's window beside the bundle's open, on the local
// data server over a fresh copy of the practice, then through the proxy to arvale-server
// serving the copy, each proxy row held against its round trips on a ping-pong plus
// its local median. Exit code: 0, or 1 when a row's sides differ.
inline int RunWindowOpenBench(const TPracticeRunArgs& args, const TWindowBench& spec) {
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  if (summary.Result.PatientIDs.empty())
    throw std::runtime_error("the practice at " + args.practice.toStdString() + " has no patients");
  const int samples = args.samples > 0 ? args.samples : 50;
  // The copy's keys are kept by both data servers: they open it as arvale-server's version.
  TTarvisServerOptions options;
  options.Version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
  const QString folder = FreshPracticeCopy(args, options.Version);
  RegisterTarvisServerClasses();
  auto server = TTarvisLocalServer::Create(QDir(folder).filePath(QStringLiteral("Server/Arvale.str")), options);
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  if (auto staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID))) mediator->staff = staff;
  if (auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(server->Load(TPracticePreferences::FixedID)))
    mediator->prefs = prefs;
  if (spec.prepareMediator) spec.prepareMediator(*mediator);
  SetMediator(mediator);
  auto tabs = std::make_shared<TPatientTabs>();
  spec.registerTabs(*tabs);
  SetPatientTabs(tabs);

  const TMachineFacts facts = MachineFacts(folder, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts(spec.facts, args.practice, folder, facts);
  const std::vector<TPick> picks = PickPatients(*server, summary.Result.PatientIDs);
  std::printf("\n== %s practice: %s (typical: %d courses, %d items; heaviest: %d courses, %d items)\n",
              qPrintable(args.size), spec.heading, picks[0].courses, picks[0].items, picks[1].courses,
              picks[1].items);
  PrintTableHeader(spec.width, "reference");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  std::map<std::string, double> localMedians;
  auto rows = [&](TPass& pass) {
    TTrips& trips = pass.trips;
    for (const TPick& pick : picks) {
      const bool heavy = &pick == &picks.back();
      const int n = heavy ? std::max(3, samples / 4) : samples;
      trips.take();
      TSideRow window = WindowOpenRow(spec, pick.id, n, trips);
      const TProxyFloor floor = trips.take();
      TSideRow bundle = BundleOpenRow(pick.id, n, trips);
      TSidedLine line{std::string(spec.rowKey) + pass.where + pick.name,
                      std::string(spec.rowText) + pick.name + " patient" + spec.rowAfter +
                          (pass.proxied() ? ", proxy" : ""),
                      "", std::move(window), std::move(bundle)};
      std::string note = heavy ? "goal: under 150 ms" : "goal: under 50 ms";
      note += pass.proxied() ? "; the bundle's open: " + std::to_string(trips.last) + " round trips"
                             : "; reference: the bundle's open";
      pass.print(spec.width, std::string(spec.rowKey) + pick.name, line, floor, note);
    }
    if (spec.registerUseTabs) UseRows(spec, picks, samples, pass);
  };
  TTrips local;
  TPass localPass{"", local, localMedians, args, csv};
  rows(localPass);

  // The same through the proxy to arvale-server serving this copy, each row held
  // against its round trips on the ping-pong plus its local median.
  SetDataServer(nullptr);
  server.reset();
  bool proxyOk = false;
  {
    TProxyRun run(folder, 600000);
    TTrips proxied;
    proxied.run = &run;
    TPass proxyPass{"proxy.", proxied, localMedians, args, csv};
    rows(proxyPass);
    proxyOk = proxyPass.ok;
  }
  const bool ok = localPass.ok && proxyOk;
  SetPatientTabs(nullptr);
  SetMediator(nullptr);
  SetDataServer(nullptr);
  return ok ? 0 : 1;
}

// The program's main: its arguments, the run, and on a failure what the run left set
// cleared before the application goes.
inline int WindowOpenBenchMain(const TWindowBench& spec, const QString& workSuffix) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(QCoreApplication::arguments().mid(1), spec.program, workSuffix, 3, 50, args)) return 2;
  try {
    return RunWindowOpenBench(args, spec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", spec.program, e.what());
    SetPatientTabs(nullptr);
    SetMediator(nullptr);
    SetDataServer(nullptr);
    return 1;
  }
}

}  // namespace bench
