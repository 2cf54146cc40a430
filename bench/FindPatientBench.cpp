// One keystroke of the find-patient window on a generated practice: the key query and
// the rows a shown list asks for (the first 20), through the window's own search and
// row model, on the local data server and through the proxy to arvale-server on
// loopback; beside SQLite in the same run, holding the same patients (the store
// benchmark's mirror: one row per object with its stream, indexed on surname, plus an
// index on initial and surname), answering the same prefix ranges and decoding the
// visible rows' streams with our reader. Plain timer; prints a table of milliseconds
// (median and 99th percentile) with the rows found on each side.
//
//   bench_find_patient --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied, never changed
//   --size      the size's name (smoke: few samples)
//   --work      where the copy and the SQLite file go (default FOLDER-find)
//   --samples   keystrokes timed per row and side (default 50; smoke 3)

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "bench/store/SqliteSide.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "model/DentalPatient.h"
#include "platform/SysUtils.h"
#include "shell/FindPatient.h"
#include "store/DataObjects.h"
#include "tools/genpractice/PracticeSummary.h"

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int VisibleRows = 20;

struct TFigures {
  std::vector<double> samples;
  int rows = 0;
  double median() {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
  }
  double p99() {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
};

struct TKeystroke {
  const char* label;
  QString initial;
  QString find;
};

// The window's keystroke: the search the text change starts, then the visible rows'
// texts as the list asks for them.
TFigures windowRow(TFindPatientForm& form, const TKeystroke& key, int samples) {
  TFigures figures;
  form.InitialEdit()->setText(key.initial);
  for (int i = 0; i <= samples; ++i) {
    form.FindEdit()->clear();
    const auto start = Clock::now();
    form.FindEdit()->setText(key.find);
    const auto& rows = form.Rows();
    const int shown = std::min(VisibleRows, rows.rowCount());
    for (int r = 0; r < shown; ++r)
      for (int c = 0; c < rows.columnCount(); ++c) rows.index(r, c).data();
    if (i > 0) figures.samples.push_back(bench::MsSince(start));  // the first warms the caches
    figures.rows = rows.rowCount();
  }
  return figures;
}

// SQLite's side: the same ranges on the mirror, the visible rows decoded.
class TSqliteFind {
public:
  explicit TSqliteFind(const QString& file) {
    if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the SQLite mirror");
    exec("CREATE INDEX IF NOT EXISTS find_initial_surname ON objects (substr(Forename, 1, 1), Surname) "
         "WHERE class IN ('TDentalPatient')");
    m_byCode = prepare("SELECT id FROM objects WHERE class IN ('TDentalPatient') AND Code = ?1");
    m_bySurname = prepare(
        "SELECT id FROM objects WHERE class IN ('TDentalPatient') AND Surname >= ?1 AND Surname < ?2 "
        "ORDER BY Surname, id");
    m_byInitial = prepare(
        "SELECT id FROM objects WHERE class IN ('TDentalPatient') AND substr(Forename, 1, 1) = ?3 "
        "AND Surname >= ?1 AND Surname < ?2 ORDER BY Surname, id");
    m_load = prepare("SELECT data FROM objects WHERE id = ?1");
  }
  ~TSqliteFind() {
    for (sqlite3_stmt* s : {m_byCode, m_bySurname, m_byInitial, m_load}) sqlite3_finalize(s);
    sqlite3_close(m_db);
  }

  TFigures row(const TKeystroke& key, int samples) {
    TFigures figures;
    for (int i = 0; i <= samples; ++i) {
      const auto start = Clock::now();
      const std::vector<int32_t> ids = find(key);
      const int shown = std::min<int>(VisibleRows, static_cast<int>(ids.size()));
      for (int r = 0; r < shown; ++r) texts(ids[static_cast<size_t>(r)]);
      if (i > 0) figures.samples.push_back(bench::MsSince(start));
      figures.rows = static_cast<int>(ids.size());
    }
    return figures;
  }

private:
  std::vector<int32_t> find(const TKeystroke& key) {
    const QString text = key.find.trimmed();
    bool isNumber = false;
    const int code = text.toInt(&isNumber);
    sqlite3_stmt* s = isNumber ? m_byCode : key.initial.isEmpty() ? m_bySurname : m_byInitial;
    sqlite3_reset(s);
    if (isNumber) {
      sqlite3_bind_int(s, 1, code);
    } else {
      const QByteArray from = key.find.left(8).toUtf8();
      const QByteArray to = (key.find.left(8) + QChar(0xFF)).toUtf8();
      sqlite3_bind_text(s, 1, from.constData(), int(from.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, to.constData(), int(to.size()), SQLITE_TRANSIENT);
      if (!key.initial.isEmpty()) {
        const QByteArray initial = key.initial.left(1).toUtf8();
        sqlite3_bind_text(s, 3, initial.constData(), int(initial.size()), SQLITE_TRANSIENT);
      }
    }
    std::vector<int32_t> ids;
    while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int(s, 0));
    return ids;
  }
  // The row's texts, as the window makes them.
  QStringList texts(int32_t id) {
    sqlite3_reset(m_load);
    sqlite3_bind_int(m_load, 1, id);
    if (sqlite3_step(m_load) != SQLITE_ROW) throw std::runtime_error("a found row has no object");
    const auto object = DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(m_load, 0)),
                                                           sqlite3_column_bytes(m_load, 0)));
    const auto patient = std::dynamic_pointer_cast<IPatient>(object);
    if (!patient) throw std::runtime_error("a found row is no patient");
    return {QString::number(patient->GetCode()), patient->GetForename(), patient->GetSurname(),
            patient->GetDOB() != 0 ? FormatDateTime(u"dd-mmm-yyyy", patient->GetDOB()) : QString(),
            QString::number(patient->GetDentist())};
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(m_db));
    return s;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(m_db));
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_byCode = nullptr;
  sqlite3_stmt* m_bySurname = nullptr;
  sqlite3_stmt* m_byInitial = nullptr;
  sqlite3_stmt* m_load = nullptr;
};

QString figure(double ms) { return QString::number(ms, 'f', ms < 10 ? 3 : 1); }

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_find_patient", QStringLiteral("-find"), 3, 50, args)) return 2;
  const int samples = args.samples;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  std::vector<int32_t> patientIDs = summary.Result.PatientIDs;
  if (patientIDs.empty()) throw std::runtime_error("the practice has no patients");
  std::sort(patientIDs.begin(), patientIDs.end());
  const QString home = FreshBenchHome(QFileInfo(args.work).path(), QFileInfo(args.work).fileName());
  RegisterTarvisServerClasses();
  const QString dataFile = QDir(home).filePath(QStringLiteral("Server/Arvale.str"));
  const QString sqliteFile = QDir(home).filePath(QStringLiteral("mirror.sqlite"));

  auto start = Clock::now();
  std::shared_ptr<TTarvisServer> server;
  {
    TTarvisServerOptions serverOptions;
    serverOptions.Version = QStringLiteral("bench");
    // The copy's keys are built again as it opens.
    CopyPracticeFiles(args.practice, home);
    server = TTarvisServer::Create(dataFile, serverOptions);
  }
  const double generated = bench::MsSince(start) / 1000;
  BuildSqliteMirror(*server, TTarvisServer::IndexNames(), sqliteFile);
  const auto someone = std::dynamic_pointer_cast<IPatient>(server->Load(patientIDs[patientIDs.size() / 2]));
  const QString code = QString::number(someone->GetCode());

  const TKeystroke keys[] = {
      {"\"S\"", QString(), QStringLiteral("S")},
      {"\"Smi\"", QString(), QStringLiteral("Smi")},
      {"\"J\" with \"Smi\"", QStringLiteral("J"), QStringLiteral("Smi")},
      {"a number", QString(), code},
  };
  struct TLine {
    const char* label;
    TFigures local, proxy, sqlite;
  };
  std::vector<TLine> lines;
  SetDataServer(server);
  {
    TFindPatientForm form;
    for (const TKeystroke& key : keys) lines.push_back({key.label, windowRow(form, key, samples), {}, {}});
  }
  SetDataServer(nullptr);
  server.reset();
  {
    TSqliteFind sqlite(sqliteFile);
    for (size_t i = 0; i < std::size(keys); ++i) lines[i].sqlite = sqlite.row(keys[i], samples);
  }

  // The same keystrokes through the proxy to the network data server stand-in.
  QProcess stand;
  const int portBase = bench::StartStandIn(stand, home, 60000);
  {
    auto proxy = TTarvisProxyServer::Create();
    proxy->SetTransport(bench::StandInTransport(portBase));
    SetDataServer(proxy);
    {
      TFindPatientForm form;
      for (size_t i = 0; i < std::size(keys); ++i) lines[i].proxy = windowRow(form, keys[i], samples);
    }
    SetDataServer(nullptr);
  }
  stand.terminate();
  if (!stand.waitForFinished(30000)) stand.kill();

  std::printf("Find patient, one keystroke (the key query and the first %d rows' texts), ms\n", VisibleRows);
  std::printf("practice %s (%s): %zu patients, opened in %.1f s; %d samples a figure\n", qPrintable(args.practice),
              qPrintable(args.size), patientIDs.size(), generated, samples);
  std::printf("%-18s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "keystroke", "local", "p99", "proxy", "p99", "SQLite", "p99",
              "rows", "proxy", "SQLite");
  bool same = true;
  for (TLine& line : lines) {
    std::printf("%-18s %9s %9s %9s %9s %9s %9s %8d %8d %8d\n", line.label, qPrintable(figure(line.local.median())),
                qPrintable(figure(line.local.p99())), qPrintable(figure(line.proxy.median())),
                qPrintable(figure(line.proxy.p99())), qPrintable(figure(line.sqlite.median())),
                qPrintable(figure(line.sqlite.p99())), line.local.rows, line.proxy.rows, line.sqlite.rows);
    same = same && line.local.rows == line.proxy.rows;
  }
  if (!same) std::printf("   the proxy found other rows than the local server\n");
  std::fflush(stdout);
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_find_patient: %s\n", e.what());
    return 1;
  }
}
