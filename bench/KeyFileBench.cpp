// The key file's B-tree beside SQLite in the same run: inserts, finds and range walks
// (the whole index, and many ranges of 100 entries from a random key) over 1,000,000
// integer keys and over 200,000 8-byte keys ordered byte by byte.
// SQLite works on an indexed table in WAL mode, all inserts in one transaction (the
// key file syncs only when it is closed, and its close is timed with the inserts).
// Finds and walks are timed three times each and the best run counts. Prints each
// time, per operation, and the ratio ours / SQLite (below 1: we are faster).
//
//   bench_key_file [scale]   (scale 0.1 runs a tenth of the keys)

#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/Keys.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {

// Times the same work on two stores and prints a row per operation. integerKeys and byteKeys
// follow one path: prepare the keys, insert them into a key file and close it, reopen that file
// for the finds, the full walk and the ranges, then repeat the steps on a SQLite table. seconds
// and best take the times and row prints them. Both sides count the entries they reach, and a
// count that differs is reported on stderr beside the timings. BytesKey gives the tree the same
// byte order that SQLite uses for BLOBs.
class BytesKey final : public TKey {
public:
  static constexpr TKeyType KeyType = {0xB7, 0x5E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  BytesKey(std::shared_ptr<IBTree> tree, const std::shared_ptr<IKeyBindings>& bindings, const QString& name)
      : TKey(std::move(tree)) {
    // Bind is called here and not from TKey's constructor, so a virtual call made inside it
    // already reaches this class's GetKeyType, GetSize and Compare.
    Bind(bindings, name);
  }
  TKeyType GetKeyType() const override { return KeyType; }
  int GetSize() const override { return 8; }
  // memcmp compares unsigned bytes from the first on, so 01 FF sorts before 02 00. The length must
  // stay equal to GetSize and to the 8-byte arrays that byteKeys passes in.
  int Compare(const uint8_t* a, const uint8_t* b) const override { return std::memcmp(a, b, 8); }
};

double seconds(const std::function<void()>& work) {
  // The steady clock never steps back or jumps when the system time is set, so the difference is
  // real elapsed time.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs of work that reads only (the machine is shared: the best
// run is the one least disturbed).
double best(const std::function<void()>& work) {
  // The first run seeds the minimum and two more follow, so work runs three times. A lambda that
  // counts must zero its counter itself: otherwise a walk of 1,000 entries would end at 3,000 and
  // fail the check against n.
  double t = seconds(work);
  for (int i = 0; i < 2; ++i) t = std::min(t, seconds(work));
  return t;
}

void row(const char* what, long count, double ours, double sqlite) {
  // Seconds times 1e6 over count gives microseconds per operation: 0.5 s for 1,000,000 finds
  // prints 0.500. The widths match the heading printed in main, so change both together.
  std::printf("%-34s %9ld %10.3f %10.3f %9.3f %9.3f %7.2f\n", what, count, ours, sqlite, ours * 1e6 / count,
              sqlite * 1e6 / count, ours / sqlite);
}

void check(int rc, sqlite3* db, const char* what) {
  // Prepare, exec and open succeed with SQLITE_OK, while a step succeeds with SQLITE_ROW or
  // SQLITE_DONE, so one test serves them all. Anything else ends the program with status 1.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const QString& path, const char* column) {
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    exec(db, QStringLiteral("CREATE TABLE t(k %1 NOT NULL, ref INTEGER NOT NULL)").arg(column).toUtf8().constData());
    // The index holds both columns, so the queries below can be answered from it without visiting
    // the table, much as a key file entry pairs a value with its reference. Equal keys lie in ref
    // order.
    exec(db, "CREATE INDEX t_k ON t(k, ref)");
  }
  ~Sqlite() { sqlite3_close(db); }
  // The caller owns the statement and must finalize it before this object goes: sqlite3_close
  // refuses to close a connection that still has open statements.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    return s;
  }
};

void integerKeys(const QString& dir, long n) {
  std::vector<int32_t> values(static_cast<size_t>(n));
  // The values are exactly 0 to n - 1, shuffled below. Each is present once, so finding every
  // probe must give n, and a range's size follows from its low end.
  for (long i = 0; i < n; ++i) values[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  std::mt19937 random(1);
  std::shuffle(values.begin(), values.end(), random);
  // A second shuffle makes the order of the finds independent of the order of the inserts.
  std::vector<int32_t> probes = values;
  std::shuffle(probes.begin(), probes.end(), random);
  const long ranges = n / 100;

  // Ours.
  const QString keyPath = dir + "/int.key";
  // The time covers opening the file, the inserts, writing the bindings and closing.
  const double insertOurs = seconds([&] {
    auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath);
    auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    auto tree = std::make_shared<TBTree>(stream);
    TIntegerKey key(tree, bindings, "ID");
    // The reference is the insert's position, 0 or more, which leaves -1 free to mean "no entry"
    // in the finds and walks below.
    for (long i = 0; i < n; ++i) key.Insert(values[static_cast<size_t>(i)], static_cast<int32_t>(i));
    stream->WriteInfo(bindings->SaveToBytes());
    stream->SetClean(true);
    stream->Close();
  });
  auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath);
  // Reads back the bindings that WriteInfo stored before the close; the key is then made again
  // under the same name.
  auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
  auto tree = std::make_shared<TBTree>(stream);
  TIntegerKey key(tree, bindings, "ID");
  long found = 0;
  const double findOurs = best([&] {
    found = 0;
    for (int32_t v : probes) found += key.Find(v, -1, false) != -1;
  });
  long walked = 0;
  const double walkOurs = best([&] {
    walked = 0;
    for (int32_t r = key.First(); r != -1; r = key.Next()) ++walked;
  });
  long rangeRows = 0;
  const double rangesOurs = best([&] {
    rangeRows = 0;
    for (long i = 0; i < ranges; ++i) {
      const int32_t low = probes[static_cast<size_t>(i)];
      int32_t value = 0;
      // Find with true as its last argument starts the walk at low, and Next goes on from there.
      // Low 500 counts 500 to 599 and stops on reading 600; low n - 10 has just 10 entries left
      // and ends on -1.
      for (int32_t r = key.Find(low, -1, true); r != -1; r = key.Next()) {
        key.GetValue(value);
        if (value >= low + 100) break;
        ++rangeRows;
      }
    }
  });
  if (found != n || walked != n) std::fprintf(stderr, "ours: found %ld, walked %ld of %ld\n", found, walked, n);

  // SQLite.
  Sqlite sql(dir + "/int.db", "INTEGER");
  // The database and its table already exist here; the time runs from BEGIN to COMMIT, with the
  // statement's preparation included.
  const double insertSql = seconds([&] {
    exec(sql.db, "BEGIN");
    sqlite3_stmt* s = sql.prepare("INSERT INTO t(k, ref) VALUES(?, ?)");
    for (long i = 0; i < n; ++i) {
      sqlite3_bind_int(s, 1, values[static_cast<size_t>(i)]);
      sqlite3_bind_int(s, 2, static_cast<int>(i));
      check(sqlite3_step(s), sql.db, "insert");
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    exec(sql.db, "COMMIT");
  });
  long foundSql = 0;
  const double findSql = best([&] {
    foundSql = 0;
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t WHERE k = ? ORDER BY ref LIMIT 1");
    for (int32_t v : probes) {
      sqlite3_bind_int(s, 1, v);
      foundSql += sqlite3_step(s) == SQLITE_ROW;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  long walkedSql = 0;
  const double walkSql = best([&] {
    walkedSql = 0;
    // INDEXED BY makes the prepare fail if t_k cannot be used, so this can't silently turn into a
    // table scan with a sort. The test on the column reads each ref and, as refs are never
    // negative, adds 1 per row.
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t INDEXED BY t_k ORDER BY k, ref");
    while (sqlite3_step(s) == SQLITE_ROW) walkedSql += sqlite3_column_int(s, 0) >= 0;
    sqlite3_finalize(s);
  });
  long rangeRowsSql = 0;
  const double rangesSql = best([&] {
    rangeRowsSql = 0;
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t WHERE k >= ? AND k < ? ORDER BY k, ref");
    for (long i = 0; i < ranges; ++i) {
      const int32_t low = probes[static_cast<size_t>(i)];
      sqlite3_bind_int(s, 1, low);
      sqlite3_bind_int(s, 2, low + 100);
      while (sqlite3_step(s) == SQLITE_ROW) ++rangeRowsSql;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  // The range rows are compared with our own count, not with ranges * 100, because ranges near the
  // top of the keys are shorter.
  if (foundSql != n || walkedSql != n || rangeRowsSql != rangeRows)
    std::fprintf(stderr, "sqlite: found %ld, walked %ld, range rows %ld (ours %ld)\n", foundSql, walkedSql, rangeRowsSql, rangeRows);

  row("integer: insert (random order)", n, insertOurs, insertSql);
  row("integer: find", n, findOurs, findSql);
  row("integer: walk all", n, walkOurs, walkSql);
  row("integer: ranges of 100 (rows)", rangeRows, rangesOurs, rangesSql);
}

void byteKeys(const QString& dir, long n) {
  std::mt19937_64 random(2);
  std::vector<std::array<uint8_t, 8>> values(static_cast<size_t>(n));
  for (auto& v : values) {
    // The bytes are copied in the machine's own order. Both stores compare the bytes and not the
    // number, so they still agree on the order.
    const uint64_t x = random();
    std::memcpy(v.data(), &x, 8);
  }
  // Probes are indexes into values here, not the keys themselves, so the shuffle moves 8-byte keys
  // nowhere.
  std::vector<size_t> probes(static_cast<size_t>(n));
  for (size_t i = 0; i < probes.size(); ++i) probes[i] = i;
  std::shuffle(probes.begin(), probes.end(), random);

  const QString keyPath = dir + "/bytes.key";
  const double insertOurs = seconds([&] {
    auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath);
    auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    auto tree = std::make_shared<TBTree>(stream);
    BytesKey key(tree, bindings, "Code");
    for (long i = 0; i < n; ++i) tree->Insert(key, values[static_cast<size_t>(i)].data(), static_cast<int32_t>(i));
    stream->WriteInfo(bindings->SaveToBytes());
    stream->SetClean(true);
    stream->Close();
  });
  auto stream = TBTreeStream::Open(Env::defaultEnv(), keyPath);
  auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
  auto tree = std::make_shared<TBTree>(stream);
  BytesKey key(tree, bindings, "Code");
  long found = 0;
  const double findOurs = best([&] {
    found = 0;
    for (size_t i : probes) found += tree->Find(key, values[i].data(), -1, false) != -1;
  });
  long walked = 0;
  const double walkOurs = best([&] {
    walked = 0;
    for (int32_t r = key.First(); r != -1; r = key.Next()) ++walked;
  });
  if (found != n || walked != n) std::fprintf(stderr, "ours: found %ld, walked %ld of %ld\n", found, walked, n);
  // Ranges of 100 entries from a random key on.
  const long ranges = n / 100;
  long rangeRows = 0;
  const double rangesOurs = best([&] {
    rangeRows = 0;
    for (long i = 0; i < ranges; ++i) {
      int count = 0;
      // Random keys have no fixed spacing, so a range is cut by count and not by an upper value.
      // Next has already run when count is tested: a full range makes one Find and 100 Next calls.
      // A start close to the last key ends early on -1.
      for (int32_t r = tree->Find(key, values[probes[static_cast<size_t>(i)]].data(), -1, true); r != -1 && count < 100;
           r = tree->Next(key))
        ++count;
      rangeRows += count;
    }
  });

  Sqlite sql(dir + "/bytes.db", "BLOB");
  const double insertSql = seconds([&] {
    exec(sql.db, "BEGIN");
    sqlite3_stmt* s = sql.prepare("INSERT INTO t(k, ref) VALUES(?, ?)");
    for (long i = 0; i < n; ++i) {
      // SQLITE_STATIC makes SQLite keep the pointer without a copy. That holds because values
      // outlives the statement and is not changed after it is filled.
      sqlite3_bind_blob(s, 1, values[static_cast<size_t>(i)].data(), 8, SQLITE_STATIC);
      sqlite3_bind_int(s, 2, static_cast<int>(i));
      check(sqlite3_step(s), sql.db, "insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    exec(sql.db, "COMMIT");
  });
  long foundSql = 0;
  const double findSql = best([&] {
    foundSql = 0;
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t WHERE k = ? ORDER BY ref LIMIT 1");
    for (size_t i : probes) {
      sqlite3_bind_blob(s, 1, values[i].data(), 8, SQLITE_STATIC);
      foundSql += sqlite3_step(s) == SQLITE_ROW;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  long walkedSql = 0;
  const double walkSql = best([&] {
    walkedSql = 0;
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t INDEXED BY t_k ORDER BY k, ref");
    while (sqlite3_step(s) == SQLITE_ROW) walkedSql += sqlite3_column_int(s, 0) >= 0;
    sqlite3_finalize(s);
  });
  long rangeRowsSql = 0;
  const double rangesSql = best([&] {
    rangeRowsSql = 0;
    // LIMIT 100 mirrors the count limit of our loop, including the shorter ranges at the end, so
    // the two row totals must be equal.
    sqlite3_stmt* s = sql.prepare("SELECT ref FROM t WHERE k >= ? ORDER BY k, ref LIMIT 100");
    for (long i = 0; i < ranges; ++i) {
      sqlite3_bind_blob(s, 1, values[probes[static_cast<size_t>(i)]].data(), 8, SQLITE_STATIC);
      while (sqlite3_step(s) == SQLITE_ROW) ++rangeRowsSql;
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  });
  if (foundSql != n || walkedSql != n || rangeRowsSql != rangeRows)
    std::fprintf(stderr, "sqlite: found %ld, walked %ld, range rows %ld (ours %ld)\n", foundSql, walkedSql, rangeRowsSql,
                 rangeRows);

  row("8-byte: insert (random order)", n, insertOurs, insertSql);
  row("8-byte: find", n, findOurs, findSql);
  row("8-byte: walk all", n, walkOurs, walkSql);
  row("8-byte: ranges of 100 (rows)", rangeRows, rangesOurs, rangesSql);
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  QTemporaryDir dir;
  std::printf("%-34s %9s %10s %10s %9s %9s %7s\n", "operation", "count", "ours s", "sqlite s", "ours us",
              "sqlite us", "ratio");
  // The product is cut to a whole number: scale 0.1 gives 100,000 integer keys and 20,000 byte
  // keys. The two calls share the folder under different file names, and it is removed when dir
  // goes out of scope.
  integerKeys(dir.path(), static_cast<long>(1000000 * scale));
  byteKeys(dir.path(), static_cast<long>(200000 * scale));
  return 0;
}
