// The key rebuild beside SQLite, in the same run, on the same rows: the repository
// rebuilds its key file (ID, FreeSpace and four property keys kept by a property
// updater) from a data file of N blocks; SQLite builds the same four indexes on a
// table of the same rows with CREATE INDEX.
//
//   bench_rekey [blocks]     (default 1000000, one block in ten free; the files go to
//                             a temporary folder, or to $ARVALE_BENCH_DIR when set)
//
// Prints the blocks, both times, the blocks per second and the ratio (repository /
// SQLite). The repository's time is the whole open that rebuilds (files opened,
// every block read and decoded, every key written and synced at close not included).

#include "platform/UserInteraction.h"
#include "store/DataServer.h"
#include "store/StoreClasses.h"
#include "store/Updaters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

// A record of about the size of a patient.
class TRekeyBenchPatient : public TDataObject {
  ARVALE_CLASS(TRekeyBenchPatient, TDataObject)
public:
  QString Surname, Forename, Address1, Town, Postcode, Notes;
  int32_t DentistID = 0;
  double Balance = 0;
  double DateOfBirth = 0;
};

ARVALE_DEFINE_CLASS(TRekeyBenchPatient,
  prop<&TRekeyBenchPatient::Surname>("Surname"),
  prop<&TRekeyBenchPatient::Forename>("Forename"),
  prop<&TRekeyBenchPatient::Address1>("Address1"),
  prop<&TRekeyBenchPatient::Town>("Town"),
  prop<&TRekeyBenchPatient::Postcode>("Postcode"),
  prop<&TRekeyBenchPatient::Notes>("Notes"),
  prop<&TRekeyBenchPatient::DentistID>("DentistID"),
  prop<&TRekeyBenchPatient::Balance>("Balance"),
  prop<&TRekeyBenchPatient::DateOfBirth>("DateOfBirth").AsDateTime())

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void fill(TRekeyBenchPatient& r, int i) {
  // Surnames in a scrambled order, so that the keys are not built in sorted order.
  const uint32_t scrambled = uint32_t(i) * 2654435761u;
  r.SetID(i);
  r.SetRevision(1 + i % 3);
  r.Surname = QStringLiteral("Surname%1").arg(scrambled % 1000003);
  r.Forename = QStringLiteral("Forename");
  r.Address1 = QStringLiteral("%1 Long Street").arg(i % 300);
  r.Town = QStringLiteral("Inverness");
  r.Postcode = QStringLiteral("IV%1 %2AB").arg(scrambled % 90).arg(i % 10);
  r.Notes = QString(40 + i % 120, QLatin1Char('n'));
  r.DentistID = 1 + i % 6;
  r.Balance = (scrambled % 100000) / 4.0;
  r.DateOfBirth = 20000 + scrambled % 30000;
}

// Keeps its statistics to itself.
class TQuietServer : public TDataServer {
protected:
  using TDataServer::TDataServer;
  friend class TDataServer;
  bool ShowRekeyStatistics() override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 1000000;
  RegisterStoreClasses();
  RegisterClass(TRekeyBenchPatient::StaticClass());
  RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TRekeyBenchPatient::StaticClass(),
                          {QStringLiteral("BySurname = Surname:16"), QStringLiteral("ByDentistBalance = DentistID, Balance"),
                           QStringLiteral("ByDateOfBirth = DateOfBirth"), QStringLiteral("ByPostcode = Postcode:8")});

  QTemporaryDir temporary;
  const QString folder = qEnvironmentVariableIsSet("ARVALE_BENCH_DIR") ? qEnvironmentVariable("ARVALE_BENCH_DIR")
                                                                        : temporary.path();
  QDir().mkpath(folder);
  const QString dataPath = QDir(folder).filePath(QStringLiteral("Rekey.str"));
  const QString keyPath = QDir(folder).filePath(QStringLiteral("Rekey.key"));
  const QString sqlPath = QDir(folder).filePath(QStringLiteral("Rekey.sqlite"));
  for (const QString& f : {dataPath, keyPath, sqlPath, sqlPath + "-wal", sqlPath + "-shm"}) QFile::remove(f);

  // The same rows on both sides.
  std::fprintf(stderr, "building %d blocks...\n", blocks);
  sqlite3* db = nullptr;
  check(sqlite3_open(QFile::encodeName(sqlPath).constData(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
  check(sqlite3_exec(db,
                     "CREATE TABLE patients (id INTEGER PRIMARY KEY, surname TEXT, dentist INTEGER, balance REAL, "
                     "dob REAL, postcode TEXT, data BLOB)",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* put = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO patients VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &put, nullptr), db, "prepare");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  {
    QFile out(dataPath);
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the data file");
    TDataFileHeader header = TDataFileHeader::fresh();
    int objects = 0;
    QByteArray chunk;
    for (int i = 1; i <= blocks; ++i) {
      TBlockHeader h;
      h.Created = h.Modified = 45000;
      if (i % 10 == 0) {
        h.Free = 1;
        h.BlockSize = 200;
        QByteArray block(h.BlockSize, '\0');
        h.encode(block.data());
        chunk.append(block);
      } else {
        TRekeyBenchPatient r;
        fill(r, i);
        const QByteArray stream = r.SaveToBytes();
        h.DataLength = int32_t(stream.size());
        h.BlockSize = TBlockHeader::Size + h.DataLength;
        QByteArray block(TBlockHeader::Size, '\0');
        h.encode(block.data());
        chunk.append(block).append(stream);
        header.HighestID = i;
        ++objects;
        const QByteArray surname = r.Surname.toLatin1(), postcode = r.Postcode.toLatin1();
        sqlite3_bind_int(put, 1, i);
        sqlite3_bind_text(put, 2, surname.constData(), int(surname.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(put, 3, r.DentistID);
        sqlite3_bind_double(put, 4, r.Balance);
        sqlite3_bind_double(put, 5, r.DateOfBirth);
        sqlite3_bind_text(put, 6, postcode.constData(), int(postcode.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(put, 7, stream.constData(), int(stream.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(put), db, "insert");
        sqlite3_reset(put);
      }
      if (chunk.size() > (8 << 20) || i == blocks) {
        if (out.pos() == 0) out.write(header.encode());
        out.write(chunk);
        chunk.clear();
      }
    }
    out.seek(0);
    out.write(header.encode());
    (void)objects;
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_finalize(put);
  check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "checkpoint");

  // The repository: the key file is missing, so the open rebuilds it.
  const auto start = Clock::now();
  auto server = TDataServer::Create<TQuietServer>(dataPath, TRekeyProgressEvent{});
  const double oursMs = msSince(start);
  const TRekeyStatistics stats = server->GetRekeyStatistics();
  const auto closeStart = Clock::now();
  server.reset();
  const double closeMs = msSince(closeStart);

  // SQLite: the same four indexes over the same rows.
  const char* indexes[] = {
      "CREATE INDEX by_surname ON patients (surname)",
      "CREATE INDEX by_dentist_balance ON patients (dentist, balance)",
      "CREATE INDEX by_dob ON patients (dob)",
      "CREATE INDEX by_postcode ON patients (postcode)",
  };
  const auto sqlStart = Clock::now();
  for (const char* sql : indexes) check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
  const double sqlMs = msSince(sqlStart);
  sqlite3_close(db);

  const int scanned = stats.blocks();
  std::printf("Key rebuild of %d blocks (%d objects, %d free), 4 property keys + ID + FreeSpace\n", scanned,
              stats.objects, stats.freeBlocks);
  std::printf("%-44s %12s %16s\n", "", "ms", "blocks per sec");
  std::printf("%-44s %12.0f %16.0f\n", "repository: open with rebuild", oursMs, scanned * 1000.0 / oursMs);
  std::printf("%-44s %12lld %16s\n", "  of which the rebuild itself (its own figure)", (long long)stats.milliseconds, "");
  std::printf("%-44s %12.0f %16s\n", "repository: close (keys written and synced)", closeMs, "");
  std::printf("%-44s %12.0f %16.0f\n", "SQLite: CREATE INDEX x4 on the same rows", sqlMs, stats.objects * 1000.0 / sqlMs);
  std::printf("%-44s %12.2f\n", "ratio (repository open / SQLite)", oursMs / sqlMs);
  std::printf("%-44s %12.2f\n", "ratio (repository open + close / SQLite)", (oursMs + closeMs) / sqlMs);
  return 0;
}
