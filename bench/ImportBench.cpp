// The PASO importers over an export of a whole practice, written by the practice
// generator's export writer (tools/genpractice/ImportFiles.h; patients with appointments,
// courses and treatment items in proportion), each beside SQLite storing the same
// objects in one transaction (the store benchmark's mirror: WAL, synchronous FULL):
//   - the mapped importer (TPASOImporter2) into an empty practice, in one update
//     bracket; SQLite inserts every object the import stored;
//   - the object-stream importer (TPASOImporter) into "Import.str"; SQLite inserts
//     every object of the file.
// Before timing, both sides of a row are compared (how many objects, and a digest of
// their stored bytes by ID). The peak resident memory of the mapped import is given
// for the export and for one a tenth of its size (the mapped file's pages count in it:
// the note gives the export's size beside it). Prints a table of milliseconds and
// ratios. Then each line importer (integrations/LineImporter.h) over a patient list of
// its layout (written by the same writer), beside SQLite inserting what
// it stored, with its peak memory beside that of a list a tenth of the size.
//
//   bench_import --size NAME [--work FOLDER] [--samples N] [--csv FILE]
//
//   --size     smoke (300 patients, one sample), small (5,000) or large (50,000)
//   --work     where the exports, the practices and the SQLite files go (default
//              build/bench-import); emptied first
//   --samples  timed samples of each row (default 3; smoke 1)
//   --csv      the rows appended to this CSV file, in the store benchmark's columns

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/TarvisServer.h"
#include "integrations/AshlowImport.h"
#include "integrations/BoardImport.h"
#include "integrations/BrannockImport.h"
#include "integrations/ClockworkImport.h"
#include "integrations/CordryImport.h"
#include "integrations/FerrandImporter.h"
#include "integrations/HollinsImporter.h"
#include "integrations/LintockImport.h"
#include "integrations/PASOImport.h"
#include "integrations/PASOImport2.h"
#include "integrations/QuenbyImporter.h"
#include "integrations/VarleyImport.h"
#include "integrations/WysdomImport.h"
#include "platform/Coding.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "store/ComponentStream.h"
#include "tools/genpractice/ImportFiles.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ARVALE_SOURCE_DIR
#define ARVALE_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

using TObjects = std::map<int32_t, std::shared_ptr<IDataObject>>;

// Every importer's export of the patients (tools/genpractice/ImportFiles.h) into the
// folder. Their today is the machine's, so that cordry's recall appointments a week on
// are booked as a practice's would be.
QString writeExports(const QString& folder, int patients) {
  WriteImportFiles(folder, TImportFilesOptions{patients, 42, Date()});
  return folder;
}

std::shared_ptr<TImporter> lineImporter(const QString& layout, const QString& file) {
  if (layout == u"lintock") return std::make_shared<TLintockImporter>(file);
  if (layout == u"quenby") return std::make_shared<TQuenbyImporter>(file, 1, 2);
  if (layout == u"cordry") return std::make_shared<TCordryImporter>(file);
  if (layout == u"wysdom") return std::make_shared<TWysdomImporter>(file);
  if (layout == u"board") return std::make_shared<TBoardImporter>(file, 1);
  if (layout == u"ashlow") return std::make_shared<TAshlowImporter>(file, 1);
  if (layout == u"hollins") return std::make_shared<THollinsImporter>(file, 1);
  if (layout == u"ferrand") return std::make_shared<TFerrandImporter>(file, 1);
  if (layout == u"varley") return std::make_shared<TVarleyImporter>(file);
  return std::make_shared<TBrannockImporter>(file);
}

// One run of the layout's importer over the file.
void runLineImporter(const QString& layout, const QString& file) {
  if (layout == u"clockwork") TClockworkImporter(file).Execute();
  else lineImporter(layout, file)->Execute();
}

QByteArray digestOf(const TObjects& objects) {
  QCryptographicHash digest(QCryptographicHash::Sha256);
  for (const auto& [id, object] : objects) digest.addData(object->GetObject()->SaveToBytes());
  return digest.result().toHex();
}

// An empty practice in the folder, the process's data server.
std::shared_ptr<TTarvisLocalServer> emptyPractice(const QString& base, const QString& name) {
  SetDataServer(nullptr);
  FreshBenchHome(base, name);
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  return TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
}

TObjects storedObjects(TTarvisLocalServer& server) {
  TObjects objects;
  server.ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
    objects[object->GetID()] = object;
  });
  return objects;
}

// The objects of "Import.str", by ID (the staff list under its fixed one).
TObjects objectFileObjects(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  const QByteArray bytes = file.readAll();
  TObjects objects;
  for (qsizetype at = 24; at + 27 <= bytes.size();) {
    const int32_t length = Coding::DecodeFixed<int32_t>(bytes.constData() + at + 3);
    auto object = std::dynamic_pointer_cast<IDataObject>(ComponentFromBytes(bytes.mid(at + 27, length - 27)));
    if (!object) throw std::runtime_error("Import.str holds something that is no data object");
    objects[object->GetID()] = object;
    at += length;
  }
  return objects;
}

// SQLite's side: a fresh copy of the empty mirror, every object inserted in one
// transaction. Answers the milliseconds.
double sqliteInsert(const QString& emptyMirror, const QString& file, const TObjects& objects, TObjects* readBack) {
  QFile::remove(file);
  QFile::remove(file + QStringLiteral("-wal"));
  QFile::remove(file + QStringLiteral("-shm"));
  if (!QFile::copy(emptyMirror, file)) throw std::runtime_error("cannot copy the SQLite file");
  TSqliteSide side(file);
  const auto start = Clock::now();
  side.BeginBulk();
  for (const auto& [id, object] : objects) side.Save(object);
  side.EndBulk();
  const double ms = bench::MsSince(start);
  if (readBack)
    for (const auto& [id, object] : objects) (*readBack)[id] = side.Load(id);
  return ms;
}

int64_t peakOfMappedImport(const QString& work, const QString& exportFile, double* ms) {
  emptyPractice(work, QStringLiteral("mapped"));
  ResetPeakMemory();
  const auto start = Clock::now();
  {
    auto importer = std::make_shared<TPASOImporter2>(exportFile);
    importer->SetChooseLogFile([] { return QString(); });
    std::shared_ptr<IImportReader> reader = importer;
    importer.reset();
    reader->Execute();
  }
  if (ms) *ms = bench::MsSince(start);
  return PeakMemoryBytes();
}

int run(const QString& size, QString work, int samples, const QString& csvFile) {
  const int patients = size == u"smoke" ? 300 : size == u"small" ? 5000 : 50000;
  if (samples <= 0) samples = size == u"smoke" ? 1 : 3;
  work = QFileInfo(work).absoluteFilePath();
  QDir(work).removeRecursively();
  QDir().mkpath(work);
  if (size != u"smoke") {
    const QString memory = MemoryFileSystemProblem(work);
    if (!memory.isEmpty()) throw std::runtime_error(memory.toStdString());
  }
  RegisterTarvisServerClasses();
  const TMachineFacts facts = MachineFacts(work, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("Import benchmark: the PASO importers beside SQLite (WAL, synchronous FULL), ms",
                QStringLiteral("%1 patients").arg(patients), work, facts);

  std::fprintf(stderr, "%s: writing the exports\n", qPrintable(size));
  const QString exports = writeExports(QDir(work).filePath(QStringLiteral("exports")), patients);
  const QString tenthExports =
      writeExports(QDir(work).filePath(QStringLiteral("exports-tenth")), std::max(1, patients / 10));
  const QString mappedExport = ImportFilePath(exports, QStringLiteral("paso-mapped"));
  const QString tenthExport = ImportFilePath(tenthExports, QStringLiteral("paso-mapped"));
  const QString streamExport = ImportFilePath(exports, QStringLiteral("paso-stream"));

  // The schema of the mirror, made once from an empty practice.
  const QString emptyMirror = QDir(work).filePath(QStringLiteral("empty.db"));
  {
    auto server = emptyPractice(work, QStringLiteral("schema"));
    BuildSqliteMirror(*server, TTarvisServer::IndexNames(), emptyMirror);
    SetDataServer(nullptr);
  }
  const QString sqliteFile = QDir(work).filePath(QStringLiteral("import.db"));
  std::vector<TSidedLine> lines;

  std::fprintf(stderr, "%s: mapped importer\n", qPrintable(size));
  {
    TSidedLine line{"import.mapped", "PASO mapped export into the practice", "SQLite: one transaction", {}, {}};
    double ms = 0;
    const int64_t tenthPeak = peakOfMappedImport(work, tenthExport, nullptr);
    const int64_t peak = peakOfMappedImport(work, mappedExport, &ms);
    TObjects objects = storedObjects(*std::dynamic_pointer_cast<TTarvisLocalServer>(DataServer()));
    TObjects readBack;
    sqliteInsert(emptyMirror, sqliteFile, objects, &readBack);
    line.ours.checkCount = int64_t(objects.size());
    line.theirs.checkCount = int64_t(readBack.size());
    line.ours.checkDigest = digestOf(objects);
    line.theirs.checkDigest = digestOf(readBack);
    readBack.clear();
    // The peak is the first import's: the timed ones run beside this benchmark's copy
    // of every stored object (the SQLite side's), which is not the importer's memory.
    for (int i = 0; i < samples; ++i) {
      peakOfMappedImport(work, mappedExport, &ms);
      line.ours.samples.push_back(ms);
      line.theirs.samples.push_back(sqliteInsert(emptyMirror, sqliteFile, objects, nullptr));
    }
    line.note = std::to_string(objects.size()) + " objects; peak " + Figure(double(peak) / (1 << 20)) + " MB with a " +
                Figure(double(QFileInfo(mappedExport).size()) / (1 << 20)) + " MB export mapped (a tenth: " +
                Figure(double(tenthPeak) / (1 << 20)) + " MB with " +
                Figure(double(QFileInfo(tenthExport).size()) / (1 << 20)) + " MB)";
    lines.push_back(line);
    SetDataServer(nullptr);
  }

  std::fprintf(stderr, "%s: stream importer\n", qPrintable(size));
  {
    TSidedLine line{"import.stream", "PASO stream export into Import.str", "SQLite: one transaction", {}, {}};
    auto runOnce = [&] {
      emptyPractice(work, QStringLiteral("stream"));
      const auto start = Clock::now();
      auto importer = std::make_shared<TPASOImporter>(streamExport);
      importer->Execute();
      return bench::MsSince(start);
    };
    runOnce();
    const TObjects objects = objectFileObjects(TImporter::ObjectFilePath());
    TObjects readBack;
    sqliteInsert(emptyMirror, sqliteFile, objects, &readBack);
    line.ours.checkCount = int64_t(objects.size());
    line.theirs.checkCount = int64_t(readBack.size());
    line.ours.checkDigest = digestOf(objects);
    line.theirs.checkDigest = digestOf(readBack);
    readBack.clear();
    for (int i = 0; i < samples; ++i) {
      line.ours.samples.push_back(runOnce());
      line.theirs.samples.push_back(sqliteInsert(emptyMirror, sqliteFile, objects, nullptr));
    }
    line.note = std::to_string(objects.size()) + " objects";
    lines.push_back(line);
    SetDataServer(nullptr);
  }

  // The line importers, each over a list of the size's patient count into an empty
  // practice in one bracket; SQLite inserts every object the import stored. The peak
  // memory is given beside that of a list a tenth of the size.
  for (const char* layout : {"lintock", "board", "ashlow", "hollins", "ferrand", "varley", "brannock", "quenby", "cordry",
                             "wysdom", "clockwork"}) {
    const QString name = QString::fromLatin1(layout);
    std::fprintf(stderr, "%s: %s list\n", qPrintable(size), layout);
    const QString list = ImportFilePath(exports, name);
    const QString tenth = ImportFilePath(tenthExports, name);
    auto importOnce = [&](const QString& file, double* ms) {
      emptyPractice(work, QStringLiteral("lines"));
      ResetPeakMemory();
      const auto start = Clock::now();
      runLineImporter(name, file);
      if (ms) *ms = bench::MsSince(start);
      return PeakMemoryBytes();
    };
    TSidedLine line{"import." + std::string(layout),
                    std::string(layout) + (name == u"wysdom" ? " list into Import.str" : " list into the practice"),
                    "SQLite: one transaction", {}, {}};
    double ms = 0;
    const int64_t tenthPeak = importOnce(tenth, nullptr);
    const int64_t peak = importOnce(list, &ms);
    // The 18-field importer writes "Import.str"; the others store in the practice.
    TObjects objects = name == u"wysdom" ? objectFileObjects(TImporter::ObjectFilePath())
                                         : storedObjects(*std::dynamic_pointer_cast<TTarvisLocalServer>(DataServer()));
    TObjects readBack;
    sqliteInsert(emptyMirror, sqliteFile, objects, &readBack);
    line.ours.checkCount = int64_t(objects.size());
    line.theirs.checkCount = int64_t(readBack.size());
    line.ours.checkDigest = digestOf(objects);
    line.theirs.checkDigest = digestOf(readBack);
    readBack.clear();
    // The first import's peak, as above.
    for (int i = 0; i < samples; ++i) {
      importOnce(list, &ms);
      line.ours.samples.push_back(ms);
      line.theirs.samples.push_back(sqliteInsert(emptyMirror, sqliteFile, objects, nullptr));
    }
    line.note = std::to_string(objects.size()) + " objects; peak " + Figure(double(peak) / (1 << 20)) +
                " MB (a tenth of the list: " + Figure(double(tenthPeak) / (1 << 20)) + " MB)";
    lines.push_back(line);
    SetDataServer(nullptr);
  }

  PrintTableHeader(42, "SQLite");
  std::ofstream csv = AppendBenchCsv(csvFile, facts);
  bool ok = true;
  for (const TSidedLine& line : lines) {
    ok = ok && line.same();
    PrintTableRow(42, line.tableRow(line.id + "; " + line.note), csv, size);
  }
  if (!ok) std::printf("   a check differs between the sides: see the rows marked FAIL\n");
  std::fflush(stdout);
  QDir(work).removeRecursively();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The importers' closing messages are answered at once.
  UserInteraction::set(std::make_shared<testsupport::FakeUserInteraction>());
  QString size, work = QStringLiteral("build/bench-import"), csv;
  int samples = 0;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    const QString value = i + 1 < args.size() ? args[i + 1] : QString();
    if (arg == u"--size") size = value, ++i;
    else if (arg == u"--work") work = value, ++i;
    else if (arg == u"--samples") samples = value.toInt(), ++i;
    else if (arg == u"--csv") csv = value, ++i;
    else size.clear(), i = args.size();
  }
  if (size != u"smoke" && size != u"small" && size != u"large") {
    std::fprintf(stderr, "usage: bench_import --size smoke|small|large [--work FOLDER] [--samples N] [--csv FILE]\n");
    return 2;
  }
  try {
    return run(size, work, samples, csv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_import: %s\n", e.what());
    return 1;
  }
}
