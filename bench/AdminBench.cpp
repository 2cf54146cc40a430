// The administration passes over a whole practice arvale-genpractice made (bench/run's
// shared practice of 5,000 or 50,000 patients), each pass beside a reference in the
// same run:
//   - the anonymiser (AdminFunctions::AnonymisePatients: every patient loaded,
//     changed and saved in one update bracket), beside SQLite loading and rewriting
//     the same patient blobs, changed alike, in one transaction;
//   - the second due-totals run (AdminFunctions::RecalcDueTotals over the list the
//     first run wrote: each listed patient's courses and payments loaded, the totals
//     worked out, the patient saved, in brackets of 250), beside SQLite loading the same
//     blobs, working the same totals out and rewriting the patients in one transaction;
//   - the clearing of the data file's unused space (TDataServer::ZeroUnusedSpace, on a
//     copy of the file as the anonymiser left it, its pages dropped first), beside a
//     sequential read of the same file from a cold cache.
// The passes change the practice: they run on a copy of it, and each zero-fill sample
// on a fresh copy of the file the anonymiser left. Before timing, each row runs once on
// both sides and compares what they give (the stored bytes of every patient changed;
// the bytes covered): a difference fails the run. Prints a table of milliseconds
// (median and 99th percentile) and ratios.
//
//   bench_admin --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               FOLDER/practice.summary); it is copied, never changed
//   --size      the size's name for the table and the CSV (smoke: one sample, and a
//               memory file system allowed)
//   --work      where the copy, its SQLite file and the due list go (default
//               FOLDER-admin); emptied first
//   --samples   timed samples of each pass (default 5, 3 above 20,000 patients;
//               smoke 1)
//   --csv       the rows appended to this CSV file, in bench_patients' columns (the
//               machine's facts and the header first when the file is new)

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/TarvisServer.h"
#include "mediator/AdminFunctions.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/StaffUnit.h"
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ARVALE_SOURCE_DIR
#define ARVALE_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The random source of a pass: both sides draw the same numbers in the same order.
AdminFunctions::TRandom passRandom(uint32_t pass) {
  auto engine = std::make_shared<std::mt19937>(pass);
  return [engine](int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(*engine); };
}

// SQLite's side of the anonymiser: the same change to each patient as the server's,
// every blob rewritten in one transaction.
void anonymiseSqlite(TSqliteSide& side, const std::vector<int32_t>& ids, const AdminFunctions::TRandom& draw) {
  const double today = std::floor(Date());
  side.BeginBulk();
  for (const int32_t id : ids) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(side.Load(id));
    if (!patient) throw std::runtime_error("sqlite: patient " + std::to_string(id) + " not found");
    AdminFunctions::AnonymisePatient(*patient, draw, today);
    side.Save(patient);
  }
  side.EndBulk();
}

// SQLite's side of the second due-totals run: the patient's courses and payments
// loaded by its links, the totals worked out as the patient bundle does, the patient
// rewritten; one transaction.
void recalcSqlite(TSqliteSide& side, const std::vector<int32_t>& ids) {
  side.BeginBulk();
  for (const int32_t id : ids) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(side.Load(id));
    if (!patient) throw std::runtime_error("sqlite: patient " + std::to_string(id) + " not found");
    double paymentsTotal = 0;
    if (patient->GetPaymentsID() != 0)
      if (auto payments = std::dynamic_pointer_cast<IPayments>(side.Load(patient->GetPaymentsID())))
        paymentsTotal = payments->TotalAmount();
    std::shared_ptr<ICourses> courses;
    if (patient->GetCoursesID() != 0) courses = std::dynamic_pointer_cast<ICourses>(side.Load(patient->GetCoursesID()));
    TCourseTotals sums;
    if (courses) sums = courses->GetTotals();
    const TPatientTotals totals = {sums.EstimateFee, sums.CompletedFee, sums.EstimateCharge,
                                   sums.CompletedCharge - paymentsTotal};
    patient->SetTotals(totals, (courses ? courses->GetCompletedCoursesCharge() : 0.0) - paymentsTotal);
    if (courses) patient->SetOpenCoursesCount(courses->OpenCourseCount());
    side.Save(patient);
  }
  side.EndBulk();
}

// The stored bytes of the objects, in the order given.
QByteArray digestOf(const std::function<std::shared_ptr<IDataObject>(int32_t)>& load, const std::vector<int32_t>& ids) {
  QCryptographicHash digest(QCryptographicHash::Sha256);
  for (const int32_t id : ids) {
    const auto object = load(id);
    if (!object) throw std::runtime_error("object " + std::to_string(id) + " not found");
    digest.addData(object->GetObject()->SaveToBytes());
  }
  return digest.result().toHex();
}

std::vector<int32_t> readList(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  std::vector<int32_t> ids;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) ids.push_back(line.trimmed().toInt());
  return ids;
}

// Reads the file from start to end in 1 MiB pieces; answers the bytes read.
int64_t readSequentially(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + fileName.toStdString());
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  int64_t total = 0;
  for (qint64 n; (n = file.read(chunk.data(), chunk.size())) > 0;) total += n;
  return total;
}

void copyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) throw std::runtime_error("cannot copy " + from.toStdString());
}

std::shared_ptr<TTarvisLocalServer> openServer(const QString& dataFile) {
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  return TTarvisLocalServer::Create(dataFile, options);
}

int run(const TPracticeRunArgs& args) {
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  const TPracticeGeneratorResult& practice = summary.Result;
  if (practice.PatientIDs.empty())
    throw std::runtime_error("the practice at " + args.practice.toStdString() + " has no patients");
  // --samples, else by the practice's size (ParsePracticeRunArgs leaves 0 for a timed size).
  const int samples = args.samples > 0 ? args.samples : practice.PatientIDs.size() > 20000 ? 3 : 5;

  std::fprintf(stderr, "%s: copying the practice\n", qPrintable(args.size));
  auto start = Clock::now();
  // "DuePatients.txt" goes into the copy's home.
  const QString folder = FreshPracticeCopy(args, QStringLiteral("bench"));
  const double copied = bench::MsSince(start) / 1000;
  const QString dataFile = QDir(folder).filePath(QStringLiteral("Server/Arvale.str"));
  const QString keyFile = QDir(folder).filePath(QStringLiteral("Server/Arvale.key"));
  const QString sqliteFile = QDir(folder).filePath(QStringLiteral("sqlite/practice.db"));
  QDir().mkpath(QFileInfo(sqliteFile).absolutePath());
  // Room for the SQLite file, the kept copy and the copy each zero-fill sample makes.
  const QString noRoom = FreeSpaceProblem(folder, (QFileInfo(dataFile).size() + QFileInfo(keyFile).size()) * 3);
  if (!noRoom.isEmpty()) throw std::runtime_error(noRoom.toStdString());
  RegisterTarvisServerClasses();

  const TMachineFacts facts = MachineFacts(folder, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("Administration benchmark: whole-practice passes beside SQLite (WAL, synchronous FULL) and a "
                "sequential read, ms",
                args.practice, folder, facts);

  std::fprintf(stderr, "%s: copying the practice into SQLite\n", qPrintable(args.size));
  start = Clock::now();
  auto server = openServer(dataFile);  // the process's data server from here on
  BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFile);
  const double mirrored = bench::MsSince(start) / 1000;
  TSqliteSide sqlite(sqliteFile);
  const std::vector<int32_t>& patients = practice.PatientIDs;
  auto ourLoad = [&](int32_t id) { return server->Load(id); };
  auto theirLoad = [&](int32_t id) { return sqlite.Load(id); };
  std::vector<TSidedLine> lines;
  uint32_t pass = 0;

  std::fprintf(stderr, "%s: anonymiser\n", qPrintable(args.size));
  {
    TSidedLine line{"admin.anonymise", "anonymiser: every patient rewritten", "SQLite: one transaction", {}, {}};
    AdminFunctions::AnonymisePatients(patients, passRandom(pass));
    anonymiseSqlite(sqlite, patients, passRandom(pass));
    ++pass;
    line.ours.checkCount = line.theirs.checkCount = int64_t(patients.size());
    line.ours.checkDigest = digestOf(ourLoad, patients);
    line.theirs.checkDigest = digestOf(theirLoad, patients);
    for (int i = 0; i < samples; ++i, ++pass) {
      auto t = Clock::now();
      AdminFunctions::AnonymisePatients(patients, passRandom(pass));
      line.ours.samples.push_back(bench::MsSince(t));
      t = Clock::now();
      anonymiseSqlite(sqlite, patients, passRandom(pass));
      line.theirs.samples.push_back(bench::MsSince(t));
    }
    line.note = std::to_string(patients.size()) + " patients";
    lines.push_back(line);
  }

  std::fprintf(stderr, "%s: due totals\n", qPrintable(args.size));
  {
    TSidedLine line{"admin.recalc", "due totals, second run: listed patients", "SQLite: one transaction", {}, {}};
    auto staff = std::dynamic_pointer_cast<IStaff>(server->Get(TStaff::FixedID));
    QFile::remove(AdminFunctions::DuePatientsPath());
    AdminFunctions::RecalcDueTotals(*staff);  // the first run: the list
    const std::vector<int32_t> listed = readList(AdminFunctions::DuePatientsPath());
    if (listed.empty()) throw std::runtime_error("no patient owes money");
    line.ours.checkCount = AdminFunctions::RecalcDueTotals(*staff).Count;
    recalcSqlite(sqlite, listed);
    line.theirs.checkCount = int64_t(listed.size());
    line.ours.checkDigest = digestOf(ourLoad, listed);
    line.theirs.checkDigest = digestOf(theirLoad, listed);
    for (int i = 0; i < samples; ++i) {
      auto t = Clock::now();
      AdminFunctions::RecalcDueTotals(*staff);
      line.ours.samples.push_back(bench::MsSince(t));
      t = Clock::now();
      recalcSqlite(sqlite, listed);
      line.theirs.samples.push_back(bench::MsSince(t));
    }
    line.note = std::to_string(listed.size()) + " patients listed";
    lines.push_back(line);
  }

  std::fprintf(stderr, "%s: clearing unused space\n", qPrintable(args.size));
  {
    TSidedLine line{"admin.zerofill", "unused space of the data file cleared", "reference: the file read in order", {}, {}};
    // The file as the anonymiser left it, kept aside: each sample starts from it.
    SetDataServer(nullptr);
    server.reset();
    const QString keptData = dataFile + QStringLiteral(".kept"), keptKeys = keyFile + QStringLiteral(".kept");
    copyFile(dataFile, keptData);
    copyFile(keyFile, keptKeys);
    const int64_t fileSize = QFileInfo(dataFile).size();
    int64_t written = 0;
    auto sample = [&](bool timed) {
      copyFile(keptData, dataFile);
      copyFile(keptKeys, keyFile);
      auto reopened = openServer(dataFile);
      DropFilePages(dataFile);
      int64_t covered = 0;
      const auto t = Clock::now();
      written = reopened->ZeroUnusedSpace([&](int64_t position, int64_t) { covered = position; });
      if (timed) line.ours.samples.push_back(bench::MsSince(t));
      SetDataServer(nullptr);
      return covered;
    };
    auto reference = [&](bool timed) {
      DropFilePages(keptData);
      const auto t = Clock::now();
      const int64_t read = readSequentially(keptData);
      if (timed) line.theirs.samples.push_back(bench::MsSince(t));
      return read;
    };
    line.ours.checkCount = sample(false);
    line.theirs.checkCount = reference(false);
    for (int i = 0; i < samples; ++i) {
      sample(true);
      reference(true);
    }
    line.note = Figure(double(fileSize) / (1 << 20)) + " MB file, " + Figure(double(written) / (1 << 20)) + " MB zeroed";
    QFile::remove(keptData);
    QFile::remove(keptKeys);
    lines.push_back(line);
  }

  std::printf("\n== %s practice: %zu patients, %lld courses, %lld payments, %lld notes, %lld appointments; copied in "
              "%.1f s, copied into SQLite in %.1f s\n",
              qPrintable(args.size), patients.size(), static_cast<long long>(practice.Courses),
              static_cast<long long>(practice.Payments), static_cast<long long>(practice.Notes),
              static_cast<long long>(practice.Appointments), copied, mirrored);
  PrintTableHeader(42, "reference");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  bool ok = true;
  for (const TSidedLine& line : lines) {
    ok = ok && line.same();
    PrintTableRow(42, line.tableRow(line.id + "; " + line.note), csv, args.size);
  }
  if (!ok) std::printf("   a check differs between the sides: see the rows marked FAIL\n");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_admin", QStringLiteral("-admin"), 1, 0, args)) return 2;
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_admin: %s\n", e.what());
    return 1;
  }
}
