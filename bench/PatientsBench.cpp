// Patients on a practice arvale-genpractice made (bench/run's shared practice of
// 5,000 or 50,000 patients, with courses, payments, notes and a few heavy patients),
// each figure beside SQLite holding the same objects in the same run
// (bench/store/SqliteSide.h: each object's stream with a column for every indexed
// property and an index for each of the server's indexes; WAL, synchronous FULL):
//   - one durable save of a patient whose 12 keys all move (number, surname, initial,
//     dentist, recall and visit dates), beside SQLite replacing the row in a synced
//     transaction;
//   - the CSV export of every patient, dentist by dentist (TCSVExporter, written to a
//     file), beside SQLite selecting the same rows by dentist and writing the same CSV;
//   - the patient list export window's export with every dentist ticked (the staff
//     list's order, the file written whole), beside SQLite writing the same CSV in
//     that order; and the same export through the client's proxy to arvale-server on
//     loopback, where each patient is a round trip, held against its round trips
//     played on a loopback ping-pong plus the local export.
// Each row first runs untimed on both sides and their results are compared (the
// patients found by their new keys and their stored bytes; the CSV's bytes): a
// difference fails the run. Prints a table of milliseconds (median and 99th
// percentile) and ratios. The saves change the practice: they run on a copy.
//
//   bench_patients --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                  [--csv FILE]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               FOLDER/practice.summary); it is copied, never changed
//   --size      the size's name for the table and the CSV (smoke: few samples, and a
//               memory file system allowed)
//   --work      where the copy, the SQLite file and the exports go (default
//               FOLDER-patients); emptied first
//   --samples   timed saves (default 200; smoke 5)
//   --csv       the rows appended to this CSV file, in the store benchmark's columns
//               (the machine's facts and the header first when the file is new)

#include "bench/BenchSupport.h"
#include "bench/ProxyBound.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "integrations/CSVExporter.h"
#include "integrations/PatientListExport.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeGenerator.h"
#include "tools/genpractice/PracticeSummary.h"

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

#ifndef ARVALE_SOURCE_DIR
#define ARVALE_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The staff names and fee-type names of the export, from the side's own stored lists.
class TBenchMediator : public IMediator {
public:
  TBenchMediator(std::shared_ptr<IStaff> staff, std::shared_ptr<IPracticePreferences> prefs)
      : m_staff(std::move(staff)), m_prefs(std::move(prefs)) {}
  std::shared_ptr<IStaff> GetStaff() override { return m_staff; }
  std::shared_ptr<IPracticePreferences> GetPracticePreferences() override { return m_prefs; }

  void SetStaff(const std::shared_ptr<IStaff>&) override { unused(); }
  std::shared_ptr<IAppointmentPrefs> GetAppointmentPrefs() override { unused(); }
  void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>&) override { unused(); }
  int32_t GetCurrentStaffID() override { return 0; }
  void SetCurrentStaffID(int32_t) override { unused(); }
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>&, bool) override { unused(); }
  int16_t GetPrinterBin() override { return 0; }
  void SetPrinterBin(int16_t) override { unused(); }
  bool GetWizardRan() override { return true; }
  QString GetVersion() override { return QStringLiteral("bench"); }
  bool GetTestingMode() override { return false; }
  void SetTestingMode(bool) override { unused(); }
  void Reconnect() override { unused(); }
  void UseTestFile(const QString&) override { unused(); }
  std::shared_ptr<IeDentalServices> GeteDentalServices() override { unused(); }
  std::shared_ptr<IPricingServices> GetPricingServices() override { unused(); }
  std::shared_ptr<IFeeFilesServices> GetFeeFilesServices() override { unused(); }
  std::shared_ptr<IFeeScales> GetFeeScales() override { unused(); }
  void SetFeeScales(const std::shared_ptr<IFeeScales>&) override { unused(); }
  int32_t GetFeeScaleIDForPatient(int32_t, TDateTime) override { unused(); }

private:
  [[noreturn]] static void unused() { throw std::logic_error("the benchmark's mediator does not offer that"); }
  std::shared_ptr<IStaff> m_staff;
  std::shared_ptr<IPracticePreferences> m_prefs;
};

// What a row does on one side.
class IPatientSide {
public:
  virtual ~IPatientSide() = default;
  virtual std::string Name() const = 0;
  virtual std::shared_ptr<IDataObject> Load(int32_t id) = 0;
  // Durable when it returns.
  virtual void Save(const std::shared_ptr<IDataObject>& object) = 0;
  // The patients with the number, with the surname (whole), of the dentist: IDs.
  virtual std::vector<int32_t> ByCode(int32_t code) = 0;
  virtual std::vector<int32_t> BySurname(const QString& surname) = 0;
  virtual std::vector<int32_t> OfDentist(uint8_t dentist) = 0;
  // The dentist's patients, each loaded, in the order of the dentist index.
  virtual std::vector<std::shared_ptr<IDataObject>> LoadDentistPatients(uint8_t dentist) = 0;
};

class TServerPatients final : public IPatientSide {
public:
  TServerPatients(const QString& dataFile, const QString& version) {
    TTarvisServerOptions options;
    options.Version = version;
    m_server = TTarvisLocalServer::Create(dataFile, options);
    SetDataServer(nullptr);
  }
  std::string Name() const override { return "arvale"; }
  TTarvisLocalServer& Server() { return *m_server; }
  std::shared_ptr<TTarvisLocalServer> Shared() { return m_server; }
  std::shared_ptr<IDataObject> Load(int32_t id) override { return m_server->Load(id); }
  void Save(const std::shared_ptr<IDataObject>& object) override { m_server->Save(object, true); }
  std::vector<int32_t> ByCode(int32_t code) override {
    auto patient = m_server->FindPatientByCode(code);
    return patient ? std::vector<int32_t>{patient->GetID()} : std::vector<int32_t>{};
  }
  std::vector<int32_t> BySurname(const QString& surname) override {
    // The index holds the first 8 characters: the whole name picks among those.
    std::vector<int32_t> ids;
    for (int32_t id : m_server->ListPatientsBySurname(QChar(), surname))
      if (std::dynamic_pointer_cast<TBasePatient>(m_server->Load(id))->GetSurname() == surname) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<int32_t> OfDentist(uint8_t dentist) override { return m_server->ListDentistPatients(dentist); }
  std::vector<std::shared_ptr<IDataObject>> LoadDentistPatients(uint8_t dentist) override {
    std::vector<std::shared_ptr<IDataObject>> patients;
    for (int32_t id : m_server->ListDentistPatients(dentist)) patients.push_back(m_server->Load(id));
    return patients;
  }

private:
  std::shared_ptr<TTarvisLocalServer> m_server;
};

class TSqlitePatients final : public IPatientSide {
public:
  explicit TSqlitePatients(const QString& file) : m_side(file) {}
  std::string Name() const override { return "sqlite"; }
  std::shared_ptr<IDataObject> Load(int32_t id) override { return m_side.Load(id); }
  void Save(const std::shared_ptr<IDataObject>& object) override { m_side.Save(object); }
  std::vector<int32_t> ByCode(int32_t code) override { return m_side.IDsWhere(Class, "Code", code); }
  std::vector<int32_t> BySurname(const QString& surname) override { return m_side.IDsWhere(Class, "Surname", surname); }
  std::vector<int32_t> OfDentist(uint8_t dentist) override { return m_side.IDsWhere(Class, "Dentist", int(dentist)); }
  std::vector<std::shared_ptr<IDataObject>> LoadDentistPatients(uint8_t dentist) override {
    return m_side.ObjectsWhere(Class, "Dentist", int(dentist));
  }

private:
  static constexpr const char* Class = "TDentalPatient";
  TSqliteSide m_side;
};

// The i-th save's changes: a number, a surname (unique in its first 8 characters) and
// an initial no generated patient has, another dentist, and moved recall, hygienist
// recall, visit and acceptance dates: every one of the patient's 12 keys moves.
void change(TDentalPatient& patient, int i, const std::vector<uint8_t>& staff) {
  patient.SetCode(10000000 + i);
  QString surname = QStringLiteral("Zz");
  for (int n = i, k = 0; k < 6; ++k, n /= 26) surname += QChar(u'a' + n % 26);
  patient.SetSurname(surname);
  patient.SetForename(QStringLiteral("Quentin"));
  const auto at = std::find(staff.begin(), staff.end(), patient.GetDentist());
  patient.SetDentist(at == staff.end() || at + 1 == staff.end() ? staff.front() : *(at + 1));
  patient.SetRecallDate(patient.GetRecallDate() + 7);
  patient.SetHygienistRecallDate(patient.GetHygienistRecallDate() + 7);
  patient.SetLastVisit(patient.GetLastVisit() + 1);
  patient.SetAcceptanceDate(patient.GetAcceptanceDate() + 1);
}

// Durable saves: checkSaves untimed saves first, whose results both sides must give
// alike, then the timed ones.
TSideRow saveRow(IPatientSide& side, const std::vector<int32_t>& ids, const std::vector<uint8_t>& staff, int checkSaves,
             int timed) {
  TSideRow row;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  const auto add = [&](const std::vector<int32_t>& found) {
    digest.addData(QByteArrayView(reinterpret_cast<const char*>(found.data()), qsizetype(found.size() * sizeof(int32_t))));
    digest.addData("|");
  };
  for (int i = 0; i < checkSaves + timed; ++i) {
    const int32_t id = ids[size_t(i) % ids.size()];
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(side.Load(id));
    if (!patient) throw std::runtime_error(side.Name() + ": patient " + std::to_string(id) + " not found");
    change(*patient, i, staff);
    const auto start = Clock::now();
    side.Save(patient);
    if (i >= checkSaves) {
      row.samples.push_back(bench::MsSince(start));
      continue;
    }
    // The saved patient is found by its new keys and stored as saved.
    add(side.ByCode(patient->GetCode()));
    add(side.BySurname(patient->GetSurname()));
    const std::vector<int32_t> ofDentist = side.OfDentist(patient->GetDentist());
    add({int32_t(std::count(ofDentist.begin(), ofDentist.end(), id))});
    digest.addData(side.Load(id)->GetObject()->SaveToBytes());
    ++row.checkCount;
  }
  row.checkDigest = digest.result().toHex();
  return row;
}

// The export of every patient, dentist by dentist, into the file.
QByteArray exportAll(IPatientSide& side, const std::vector<uint8_t>& staff, const QString& fileName) {
  QByteArray csv;
  TCSVExporter exporter(csv);
  for (uint8_t dentist : staff)
    for (const auto& object : side.LoadDentistPatients(dentist))
      exporter.Export(dynamic_cast<IExportable&>(*object->GetObject()));
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size())
    throw std::runtime_error("cannot write " + fileName.toStdString());
  return csv;
}

// The export's staff names and fee-type names from the side's own stored lists.
void UseMediatorOf(const std::string& side, const std::function<std::shared_ptr<IDataObject>(int32_t)>& load) {
  auto staffList = std::dynamic_pointer_cast<IStaff>(load(TStaff::FixedID));
  auto prefs = std::dynamic_pointer_cast<IPracticePreferences>(load(TPracticePreferences::FixedID));
  if (!staffList || !prefs) throw std::runtime_error(side + ": no staff list or practice preferences");
  SetMediator(std::make_shared<TBenchMediator>(staffList, prefs));
}

TSideRow exportRow(IPatientSide& side, const std::vector<uint8_t>& staff, const QString& fileName, int timed) {
  UseMediatorOf(side.Name(), [&](int32_t id) { return side.Load(id); });
  TSideRow row;
  const QByteArray csv = exportAll(side, staff, fileName);
  row.checkCount = csv.count('\n');
  row.checkDigest = QCryptographicHash::hash(csv, QCryptographicHash::Sha256).toHex();
  for (int i = 0; i < timed; ++i) {
    const auto start = Clock::now();
    exportAll(side, staff, fileName);
    row.samples.push_back(bench::MsSince(start));
  }
  SetMediator(nullptr);
  return row;
}

// The dentists the export window lists, in the staff list's order.
std::vector<uint8_t> listedDentists(IPatientSide& side) {
  auto staffList = std::dynamic_pointer_cast<IStaff>(side.Load(TStaff::FixedID));
  if (!staffList) throw std::runtime_error(side.Name() + ": no staff list");
  TStaffList dentists;
  staffList->ListStaff({TStaffType::stDentist}, dentists, false);
  std::vector<uint8_t> ids;
  for (const TStaffListEntry& dentist : dentists)
    if (dentist.ID >= 1 && dentist.ID <= 255) ids.push_back(uint8_t(dentist.ID));
  return ids;
}

// The export window's export, every dentist ticked, on the data server in use; the
// file's bytes.
QByteArray listExport(const QString& fileName) {
  TPatientListExport exporting;
  exporting.TickAll();
  exporting.Export(fileName);
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  return file.readAll();
}

void checkOf(const QByteArray& csv, TSideRow& row) {
  row.checkCount = csv.count('\n');
  row.checkDigest = QCryptographicHash::hash(csv, QCryptographicHash::Sha256).toHex();
}

// The export window's export on the local data server.
TSideRow listExportRow(TServerPatients& ours, const QString& fileName, int timed) {
  SetDataServer(ours.Shared());
  UseMediatorOf(ours.Name(), [&](int32_t id) { return ours.Load(id); });
  TSideRow row;
  checkOf(listExport(fileName), row);
  for (int i = 0; i < timed; ++i) {
    const auto start = Clock::now();
    listExport(fileName);
    row.samples.push_back(bench::MsSince(start));
  }
  SetMediator(nullptr);
  SetDataServer(nullptr);
  return row;
}

// The export window's export through the client's proxy to arvale-server serving the
// home's data file, held against its round trips on a loopback ping-pong plus the
// local median (bench/ProxyBound.h).
TSidedLine proxyListExportRow(const QString& home, const QString& fileName, int timed, double localMedian,
                              std::optional<bench::TProxyBound>& bound) {
  TSidedLine line{"proxy.patient.list-export", "the export window's export, through the proxy", {}, {}, {}};
  // A start rebuilds nothing (the key file's version is the server's): a bound on a hang.
  bench::TProxyRun run(home, 1800000);
  UseMediatorOf("proxy", [&](int32_t id) { return run.proxy()->Load(id); });
  checkOf(listExport(fileName), line.ours);
  bench::TProxyFloor floor;
  for (int i = 0; i < timed; ++i) {
    run.start();
    const auto start = Clock::now();
    listExport(fileName);
    line.ours.samples.push_back(bench::MsSince(start));
    run.stop(floor);
  }
  SetMediator(nullptr);
  bound = floor.bound(localMedian, run.cpus());
  return line;
}

int run(const TPracticeRunArgs& args) {
  const bool smoke = args.size == QLatin1String("smoke");
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  const TPracticeGeneratorResult& practice = summary.Result;
  if (practice.PatientIDs.empty() || practice.StaffIDs.empty())
    throw std::runtime_error("the practice at " + args.practice.toStdString() + " has no patients or no staff");
  const int heavy = std::min(summary.Options.HeavyPatients, int(practice.PatientIDs.size()));
  const int saves = args.samples;
  const int exports = smoke ? 1 : practice.PatientIDs.size() > 20000 ? 3 : 5;

  std::fprintf(stderr, "%s: copying the practice\n", qPrintable(args.size));
  auto start = Clock::now();
  // The key file copied stays valid for this process and for arvale-server alike: both
  // open it as the version arvale-server is.
  const QString version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
  const QString folder = FreshPracticeCopy(args, version);
  const double copied = bench::MsSince(start) / 1000;
  // Room for the SQLite file (about as large as the copy) and the exports.
  const QString dataFile = QDir(folder).filePath(QStringLiteral("Server/Arvale.str"));
  const QString noRoom = FreeSpaceProblem(folder, QFileInfo(dataFile).size() * 2);
  if (!noRoom.isEmpty()) throw std::runtime_error(noRoom.toStdString());
  RegisterTarvisServerClasses();
  const QString sqliteFile = QDir(folder).filePath(QStringLiteral("sqlite/practice.db"));
  QDir().mkpath(QFileInfo(sqliteFile).absolutePath());

  const TMachineFacts facts = MachineFacts(folder, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("Patients benchmark: Arvale's practice data server beside SQLite (WAL, synchronous FULL), ms",
                args.practice, folder, facts);

  std::fprintf(stderr, "%s: copying the practice into SQLite\n", qPrintable(args.size));
  start = Clock::now();
  auto ours = std::make_unique<TServerPatients>(dataFile, version);
  BuildSqliteMirror(ours->Server(), TTarvisServer::IndexNames(), sqliteFile);
  const double mirrored = bench::MsSince(start) / 1000;
  auto theirs = std::make_unique<TSqlitePatients>(sqliteFile);

  // The patients saved: picked by a fixed seed, the heavy ones passed over.
  std::vector<int32_t> picks(practice.PatientIDs.begin() + heavy, practice.PatientIDs.end());
  if (picks.empty()) picks = practice.PatientIDs;
  std::shuffle(picks.begin(), picks.end(), std::mt19937(7));
  const int checkSaves = 20;
  std::vector<TSidedLine> lines;
  std::fprintf(stderr, "%s: durable saves\n", qPrintable(args.size));
  lines.push_back({"patient.save", "durable patient save, its 12 keys moved", "SQLite: one row upserted, synced",
                   saveRow(*ours, picks, practice.StaffIDs, checkSaves, saves),
                   saveRow(*theirs, picks, practice.StaffIDs, checkSaves, saves)});
  std::fprintf(stderr, "%s: exports\n", qPrintable(args.size));
  lines.push_back({"patient.export", "CSV export of every patient, dentist by dentist", "",
                   exportRow(*ours, practice.StaffIDs, QDir(folder).filePath(QStringLiteral("export-arvale.csv")), exports),
                   exportRow(*theirs, practice.StaffIDs, QDir(folder).filePath(QStringLiteral("export-sqlite.csv")),
                             exports)});
  lines.back().note = std::to_string(lines.back().ours.checkCount - 1) + " rows; " +
                      Figure(double(QFileInfo(QDir(folder).filePath(QStringLiteral("export-arvale.csv"))).size()) / (1 << 20)) +
                      " MB";
  const std::vector<uint8_t> dentists = listedDentists(*ours);
  const QString listFile = QDir(folder).filePath(QStringLiteral("list-arvale.csv"));
  lines.push_back({"patient.list-export", "the export window's export, every dentist ticked", "",
                   listExportRow(*ours, listFile, exports),
                   exportRow(*theirs, dentists, QDir(folder).filePath(QStringLiteral("list-sqlite.csv")), exports)});
  const TSideRow localList = lines.back().ours;
  lines.back().note = std::to_string(localList.checkCount - 1) + " rows of " + std::to_string(dentists.size()) +
                      " dentists, written whole; SQLite: the same CSV, a plain file";
  // The server's own process serves the same file: this one lets it go first.
  ours.reset();
  std::fprintf(stderr, "%s: the export through the proxy\n", qPrintable(args.size));
  std::optional<bench::TProxyBound> proxyBound;
  lines.push_back(proxyListExportRow(folder, QDir(folder).filePath(QStringLiteral("list-proxy.csv")), exports,
                                     localList.median(), proxyBound));
  lines.back().theirs.checkCount = localList.checkCount;
  lines.back().theirs.checkDigest = localList.checkDigest;

  std::printf("\n== %s practice: %zu patients (%d heavy), %lld courses of %lld items, %lld payments, %lld notes, "
              "%lld appointments; copied in %.1f s, copied into SQLite in %.1f s\n",
              qPrintable(args.size), practice.PatientIDs.size(), heavy, static_cast<long long>(practice.Courses),
              static_cast<long long>(practice.Items), static_cast<long long>(practice.Payments),
              static_cast<long long>(practice.Notes), static_cast<long long>(practice.Appointments), copied, mirrored);
  PrintTableHeader(48, "SQLite");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  bool ok = true;
  for (const TSidedLine& line : lines) {
    ok = ok && line.same();
    const bool proxied = &line == &lines.back();
    PrintTableRow(48, proxied ? proxyBound->row(line.tableRow(line.note)) : line.tableRow(line.note), csv, args.size);
  }
  if (!smoke) {
    std::printf("   the export of %zu patients took %.2f s (aim: under 10 s at 50,000)\n", practice.PatientIDs.size(),
                lines[1].ours.median() / 1000);
    std::printf("   the export window's export took %.2f s locally, %.2f s through the proxy\n",
                lines[2].ours.median() / 1000, lines[3].ours.median() / 1000);
  }
  if (!ok) std::printf("   a check differs between the sides: see the rows marked FAIL\n");
  std::fflush(stdout);
  theirs.reset();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_patients", QStringLiteral("-patients"), 5, 200, args))
    return 2;
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_patients: %s\n", e.what());
    return 1;
  }
}
