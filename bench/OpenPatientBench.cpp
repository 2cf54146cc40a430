// Opening and saving a patient on a practice made by arvale-genpractice: the patient
// bundle taken up with its courses, payments and notes, for a typical patient (the
// median item count of a sample) and the heaviest one (most course items), warm and
// cold (locally the files closed, their cached pages dropped with posix_fadvise and
// opened again before each sample, untimed; through the proxy the pages dropped under
// arvale-server, whose own page cache stays), on the local data server and through the client proxy
// against arvale-server on loopback; then the bundle's durable save after one course
// item's fees change. Beside SQLite holding the same objects (the store benchmark's
// mirror: WAL, synchronous FULL) reading the same four rows and decoding them with our
// stream reader, and writing the same four objects in one transaction. A proxy row is
// held against its round trips played on a loopback ping-pong plus the local time of
// the same work. Both sides' answers are compared before timing: the four objects'
// streams; after a save, the patient's courses read back.
//
//   bench_open_patient --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                      [--csv FILE]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str);
//               it is copied, never changed
//   --size      the size's name for the table and the CSV (smoke: few samples)
//   --work      where the copy and the SQLite file go (default FOLDER-open)
//   --samples   warm samples of the typical patient (default 200; others fewer)
//   --csv       the rows appended to this CSV file, in the store benchmark's columns

#include "bench/BenchSupport.h"
#include "bench/ProxyBound.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TFigures {
  std::vector<double> samples;
  QByteArray check;           // what both sides must agree on
  double median() const { return bench::Percentile(samples, 0.5); }
  double p99() const { return bench::Percentile(samples, 0.99); }
};

// The four objects a patient window starts from, as the side reads them.
struct TOpened {
  std::shared_ptr<IDataObject> patient, courses, payments, notes;
  QByteArray digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& object : {patient, courses, payments, notes}) {
      hash.addData(object ? object->GetObject()->SaveToBytes() : QByteArray("-"));
      hash.addData("|");
    }
    return hash.result().toHex();
  }
};

std::shared_ptr<IDataObject> asObject(const std::shared_ptr<IInterface>& any) {
  return std::dynamic_pointer_cast<IDataObject>(any);
}

// The bundle on the process-wide data server (local or proxy).
struct TBundleSide {
  std::shared_ptr<TDentalPatientBundle> bundle;
  TOpened open(int32_t id) {
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(id);
    TOpened opened{asObject(bundle->GetDentalPatient()), asObject(bundle->GetCourses()), asObject(bundle->GetPayments()),
                   asObject(bundle->GetNotes())};
    return opened;
  }
};

// SQLite: the same rows read by ID and decoded with our stream reader.
TOpened openSqlite(TSqliteSide& side, int32_t id) {
  TOpened opened;
  opened.patient = side.Load(id);
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(opened.patient);
  if (!patient) throw std::runtime_error("sqlite: patient " + std::to_string(id) + " not found");
  if (patient->GetCoursesID() > 0) opened.courses = side.Load(patient->GetCoursesID());
  if (patient->GetPaymentsID() > 0) opened.payments = side.Load(patient->GetPaymentsID());
  if (patient->GetNotesID() > 0) opened.notes = side.Load(patient->GetNotesID());
  return opened;
}

// The course item every save changes: the last item of the last course; its fees
// alternate between two values, so that an even number of saves leaves it as it was.
TTreatment* changedItem(const std::shared_ptr<IDataObject>& coursesObject) {
  const auto courses = std::dynamic_pointer_cast<ICourses>(coursesObject);
  if (!courses || courses->CourseCount() == 0) return nullptr;
  const auto course = courses->GetCourse(courses->CourseCount() - 1);
  if (course->TreatmentCount() == 0) return nullptr;
  return course->GetTreatment(course->TreatmentCount() - 1).get();
}

void changeItem(const std::shared_ptr<IDataObject>& courses, int i) {
  TTreatment* item = changedItem(courses);
  if (!item) throw std::runtime_error("the patient has no course item to change");
  const double fee = i % 2 == 0 ? 123.45 : 67.89;
  item->BeginUpdate();
  item->SetFees(fee, fee);
  item->EndUpdate();
}

// What a save must leave: the courses as stored afterwards, the revision aside (each
// side keeps its own), and the changed item's fees.
QByteArray savedCheck(const std::shared_ptr<IDataObject>& courses) {
  const auto list = std::dynamic_pointer_cast<ICourses>(courses);
  TTreatment* item = changedItem(courses);
  QByteArray text;
  text += QByteArray::number(list->CourseCount()) + ' ';
  for (int32_t c = 0; c < list->CourseCount(); ++c) text += QByteArray::number(list->GetCourse(c)->TreatmentCount()) + ',';
  text += ' ' + QByteArray::number(item->GetFee(), 'f', 2) + ' ' + QByteArray::number(item->GetPatientFee(), 'f', 2);
  return text;
}

int itemCount(const std::shared_ptr<IDataObject>& coursesObject) {
  const auto courses = std::dynamic_pointer_cast<ICourses>(coursesObject);
  int items = 0;
  if (courses)
    for (int32_t c = 0; c < courses->CourseCount(); ++c) items += courses->GetCourse(c)->TreatmentCount();
  return items;
}

struct TPick {
  const char* name;
  int32_t id = 0;
  int items = 0, courses = 0, payments = 0;
};

// A row's label, figures and reference.
struct TLine {
  TLine(std::string id_, std::string label_, TFigures ours_ = {}, TFigures theirs_ = {})
      : id(std::move(id_)), label(std::move(label_)), ours(std::move(ours_)), theirs(std::move(theirs_)) {}
  std::string id, label;
  TFigures ours, theirs;
  bool checked = true;
  std::optional<bench::TProxyBound> bound;  // proxy rows
  std::string note;
  bool same() const { return !checked || ours.check == theirs.check; }
};

class TRun {
public:
  explicit TRun(const TPracticeRunArgs& args)
      : m_practice(args.practice), m_work(args.work), m_size(args.size), m_samples(args.samples), m_csv(args.csv) {}

  int run() {
    const bool smoke = m_size == QLatin1String("smoke");
    const QString source = QDir(m_practice).filePath(QStringLiteral("Server/Arvale.str"));
    if (!QFileInfo::exists(source)) throw std::runtime_error("no practice at " + source.toStdString());
    QDir(m_work).removeRecursively();
    QDir().mkpath(QDir(m_work).filePath(QStringLiteral("Server")));
    bench::UseBenchHome(m_work);
    RegisterTarvisServerClasses();
    m_dataFile = QDir(m_work).filePath(QStringLiteral("Server/Arvale.str"));
    m_keyFile = QDir(m_work).filePath(QStringLiteral("Server/Arvale.key"));
    CopyPracticeFiles(m_practice, m_work);
    const QString sqliteFile = QDir(m_work).filePath(QStringLiteral("mirror.sqlite"));

    std::fprintf(stderr, "%s: opening the practice, copying it into SQLite\n", qPrintable(m_size));
    // The key file copied stays valid: this process and arvale-server open it as the
    // version arvale-server is.
    TTarvisServerOptions options;
    options.Version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
        throw std::runtime_error("cannot write the settings");
      registry.WriteString(QStringLiteral("Version"), options.Version);
    }
    m_options = options;
    auto server = TTarvisLocalServer::Create(m_dataFile, options);
    SetDataServer(server);
    BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFile);
    pickPatients(*server);
    server.reset();

    const int warm = m_samples, warmHeavy = std::max(3, m_samples / 4), cold = smoke ? 3 : 30, coldHeavy = smoke ? 3 : 10,
              saves = smoke ? 4 : 60, savesHeavy = smoke ? 2 : 20;
    TSqliteSide sqlite(sqliteFile);
    std::vector<TLine> lines;
    for (const TPick& pick : m_picks) {
      const bool heavy = &pick == &m_picks.back();
      const std::string who = std::string(pick.name) + " patient";
      const int w = heavy ? warmHeavy : warm, c = heavy ? coldHeavy : cold;
      lines.push_back({std::string("open.") + pick.name + ".warm", "open a " + who + ", warm",
                       openRow(pick.id, w, false), sqliteOpenRow(sqlite, pick.id, w, false)});
      lines.push_back({std::string("open.") + pick.name + ".cold", "open a " + who + ", cold",
                       openRow(pick.id, c, true), sqliteOpenRow(sqlite, pick.id, c, true)});
    }
    SetDataServer(nullptr);
    server.reset();

    // The same opens through the proxy to arvale-server on this copy.
    std::vector<TLine> proxyLines = proxyRows(lines, warm, warmHeavy, cold, coldHeavy);

    // The saves last: they change the objects' revisions.
    server = TTarvisLocalServer::Create(m_dataFile, options);
    SetDataServer(server);
    for (const TPick& pick : m_picks) {
      const int n = &pick == &m_picks.back() ? savesHeavy : saves;
      lines.push_back({std::string("save.") + pick.name, std::string("save a ") + pick.name + " patient, one item changed",
                       saveRow(pick.id, n), sqliteSaveRow(sqlite, pick.id, n)});
      lines.back().note = "durable; SQLite: the four rows in one synced transaction";
    }
    SetDataServer(nullptr);
    server.reset();
    lines.insert(lines.end(), proxyLines.begin(), proxyLines.end());
    return print(lines) ? 0 : 1;
  }

private:
  // The typical patient: the median item count of up to 200 patients picked by a
  // fixed seed; the heaviest: the most course items of all the patients.
  void pickPatients(TTarvisLocalServer& server) {
    std::vector<int32_t> ids;
    const auto staff = std::dynamic_pointer_cast<IStaff>(server.Load(TStaff::FixedID));
    if (!staff) throw std::runtime_error("the practice has no staff list");
    for (int id = 1; id <= 255; ++id)
      for (int32_t patient : server.ListDentistPatients(uint8_t(id))) ids.push_back(patient);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) throw std::runtime_error("the practice has no patients");
    m_patients = ids.size();
    auto describe = [&](int32_t id) {
      const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Load(id));
      TPick pick{"", id};
      if (!patient) return pick;
      const auto courses = patient->GetCoursesID() > 0 ? server.Load(patient->GetCoursesID()) : nullptr;
      pick.items = itemCount(courses);
      if (const auto list = std::dynamic_pointer_cast<ICourses>(courses)) pick.courses = list->CourseCount();
      if (const auto payments = std::dynamic_pointer_cast<IPayments>(
              patient->GetPaymentsID() > 0 ? server.Load(patient->GetPaymentsID()) : nullptr))
        pick.payments = payments->PaymentCount();
      return pick;
    };
    // The heaviest: patients' course containers by stored size would need every one
    // read; the generator's heavy tail are its first patients, so the lowest IDs are
    // looked at, with the sample below as a check.
    std::vector<int32_t> sample = ids;
    std::shuffle(sample.begin(), sample.end(), std::mt19937(11));
    sample.resize(std::min<size_t>(sample.size(), 200));
    std::vector<TPick> sampled;
    for (int32_t id : sample) {
      const TPick pick = describe(id);
      if (pick.items > 0) sampled.push_back(pick);
    }
    if (sampled.empty()) throw std::runtime_error("no sampled patient has course items");
    std::sort(sampled.begin(), sampled.end(), [](const TPick& a, const TPick& b) { return a.items < b.items; });
    TPick typical = sampled[sampled.size() / 2];
    typical.name = "typical";
    TPick heaviest = sampled.back();
    for (size_t i = 0; i < std::min<size_t>(ids.size(), 20); ++i) {
      const TPick pick = describe(ids[i]);
      if (pick.items > heaviest.items) heaviest = pick;
    }
    heaviest.name = "heaviest";
    m_picks = {typical, heaviest};
  }

  void dropPages() {
    DropFilePages(m_dataFile);
    DropFilePages(m_keyFile);
  }

  // Cold: the files closed, their cached pages dropped, opened again (untimed), so
  // that neither the kernel nor the server holds the patient's pages.
  void reopenCold() {
    SetDataServer(nullptr);
    dropPages();
    SetDataServer(TTarvisLocalServer::Create(m_dataFile, m_options));
    dropPages();
  }

  TFigures openRow(int32_t id, int samples, bool cold) {
    TFigures figures;
    TBundleSide side;
    figures.check = side.open(id).digest();
    for (int i = 0; i < samples; ++i) {
      if (cold) reopenCold();
      const auto start = Clock::now();
      side.open(id);
      figures.samples.push_back(bench::MsSince(start));
    }
    return figures;
  }

  TFigures sqliteOpenRow(TSqliteSide& side, int32_t id, int samples, bool cold) {
    TFigures figures;
    figures.check = openSqlite(side, id).digest();
    for (int i = 0; i < samples; ++i) {
      if (cold) {
        side.Close();
        side.DropCachedPages();
        side.Open();
      }
      const auto start = Clock::now();
      openSqlite(side, id);
      figures.samples.push_back(bench::MsSince(start));
    }
    return figures;
  }

  // Saves first check, then timed ones; an even count in all.
  TFigures saveRow(int32_t id, int samples) {
    TFigures figures;
    TBundleSide side;
    side.open(id);
    const int total = 2 + samples + samples % 2;
    for (int i = 0; i < total; ++i) {
      changeItem(side.bundle->GetCourses() ? asObject(side.bundle->GetCourses()) : nullptr, i);
      const auto start = Clock::now();
      side.bundle->Save();
      const double ms = bench::MsSince(start);
      if (i == 0) figures.check = savedCheck(DataServer()->Load(side.bundle->GetDentalPatient()->GetCoursesID()));
      else if (i > 1 && int(figures.samples.size()) < samples) figures.samples.push_back(ms);
    }
    return figures;
  }

  TFigures sqliteSaveRow(TSqliteSide& side, int32_t id, int samples) {
    TFigures figures;
    TOpened opened = openSqlite(side, id);
    const int total = 2 + samples + samples % 2;
    const int32_t coursesID = opened.courses->GetID();
    for (int i = 0; i < total; ++i) {
      changeItem(opened.courses, i);
      const auto start = Clock::now();
      side.BeginBulk();
      for (const auto& object : {opened.patient, opened.payments, opened.courses, opened.notes})
        if (object) side.Save(object);
      side.EndBulk();
      const double ms = bench::MsSince(start);
      if (i == 0) figures.check = savedCheck(side.Load(coursesID));
      else if (i > 1 && int(figures.samples.size()) < samples) figures.samples.push_back(ms);
    }
    return figures;
  }

  std::vector<TLine> proxyRows(const std::vector<TLine>& local, int warm, int warmHeavy, int cold, int coldHeavy) {
    std::vector<TLine> lines;
    bench::TProxyRun run(m_work, 600000);
    for (const TPick& pick : m_picks) {
      const bool heavy = &pick == &m_picks.back();
      for (const bool isCold : {false, true}) {
        const std::string id = std::string("open.") + pick.name + (isCold ? ".cold" : ".warm");
        TLine line{"proxy." + id, std::string("open a ") + pick.name + " patient, " + (isCold ? "cold" : "warm") +
                                      ", through the proxy"};
        TBundleSide side;
        line.ours.check = side.open(pick.id).digest();
        side.bundle.reset();
        const int samples = isCold ? (heavy ? coldHeavy : cold) : (heavy ? warmHeavy : warm);
        bench::TProxyFloor floor;
        for (int i = 0; i < samples; ++i) {
          if (isCold) dropPages();
          run.start();
          const auto start = Clock::now();
          side.open(pick.id);
          // The bundle is closed within its own sample, while its objects are still in
          // the caches, as a local sample's next open closes the one before at once:
          // here the floor's round trips come in between, and a heavy patient's close
          // after them cost twice the local one (0.26 against 0.10-0.17 ms).
          side.bundle.reset();
          line.ours.samples.push_back(bench::MsSince(start));
          run.stop(floor);
        }
        for (const TLine& here : local)
          if (here.id == id) {
            line.theirs.check = here.ours.check;
            line.bound = floor.bound(here.ours.median(), run.cpus());
          }
        lines.push_back(line);
      }
    }
    return lines;
  }

  bool print(const std::vector<TLine>& lines) {
    const TPick& typical = m_picks.front();
    const TPick& heaviest = m_picks.back();
    std::printf("\n== %s practice: open and save a patient (%zu patients; typical: %d courses, %d items, %d payments; "
                "heaviest: %d courses, %d items, %d payments)\n",
                qPrintable(m_size), m_patients, typical.courses, typical.items, typical.payments, heaviest.courses,
                heaviest.items, heaviest.payments);
    PrintTableHeader(52, "reference");
    std::ofstream csv = AppendBenchCsv(m_csv, MachineFacts(m_work, QStringLiteral(ARVALE_SOURCE_DIR)));
    bool ok = true;
    for (const TLine& line : lines) {
      const char* check = line.same() ? "ok" : "FAIL";
      ok = ok && line.same();
      const std::string note =
          line.note.empty() && !line.bound ? "SQLite: the same four rows, decoded with our reader" : line.note;
      const TTableRow row{line.id, line.label,       "ms",  line.ours.samples.size(), line.ours.median(),
                          line.ours.p99(), line.theirs.median(), line.theirs.p99(), check, note};
      PrintTableRow(52, line.bound ? line.bound->row(row) : row, csv, m_size);
    }
    if (!ok) std::printf("   a check differs between the sides: see the rows marked FAIL\n");
    std::fflush(stdout);
    return ok;
  }

  QString m_practice, m_work, m_size;
  int m_samples;
  QString m_csv;
  QString m_dataFile, m_keyFile;
  TTarvisServerOptions m_options;
  size_t m_patients = 0;
  std::vector<TPick> m_picks;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  TPracticeRunArgs run;
  if (!ParsePracticeRunArgs(args, "bench_open_patient", QStringLiteral("-open"), 3, 200, run)) return 2;
  try {
    return TRun(run).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_open_patient: %s\n", e.what());
    return 1;
  }
}
