// Key range queries: a property key's RawRange over 62,500 to 500,000 rows of a real
// key file (rows per second should stay flat as the range grows: linear time), the
// rows streamed as the data server sends them and read back as the client does,
// beside SQLite answering the same range from an index.

#include "platform/Env.h"
#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/Keys.h"
#include "store/StoreClasses.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

namespace {

// Measures how the cost of a key range grows with its size. The first call of store() fills a key
// file and an in-memory SQLite table with the same generated rows, and the benchmarks then share
// them and only read. Each benchmark takes its row count n from the registered arguments, asks for
// Seq 0 to n - 1, adds up the rows it got and hands the total to rowsPerSecond.
class TBenchVisit : public TDataObject {
  ARVALE_CLASS(TBenchVisit, TDataObject)
public:
  int32_t Seq = 0;
  uint8_t StaffID = 0;
  double DateTime = 0;
  uint16_t Duration = 0;
};

// The names given here are the ones the key's column list in Store refers to, so rename them in
// both places.
ARVALE_DEFINE_CLASS(TBenchVisit,
  prop<&TBenchVisit::Seq>("Seq"),
  prop<&TBenchVisit::StaffID>("StaffID"),
  prop<&TBenchVisit::DateTime>("DateTime").AsDateTime(),
  prop<&TBenchVisit::Duration>("Duration"))

constexpr int kRows = 500000;

// One key file with kRows entries, and the same rows in SQLite, made once.
struct Store {
  Store() {
    RegisterStoreClasses();
    stream = TBTreeStream::Open(Env::defaultEnv(), dir.filePath("Arvale.key"));
    bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    tree = std::make_shared<TBTree>(stream);
    key = std::make_shared<TPropertyKey>(tree, bindings, "VisitBySeq", TBenchVisit::StaticClass(),
                                         "Seq, StaffID, DateTime, Duration");
    TBenchVisit visit;
    for (int i = 0; i < kRows; ++i) {
      // Row 100 gets Seq 100, StaffID 3, DateTime 45002.5 and Duration 15. The reference is i + 1,
      // the same number as the id in SQLite, and the SQLite loop below must repeat these formulas
      // for the two stores to match.
      visit.Seq = i;
      visit.StaffID = static_cast<uint8_t>(1 + i % 7);
      visit.DateTime = 45000 + i / 40.0;
      visit.Duration = static_cast<uint16_t>(15 * (1 + i % 4));
      key->InsertObject(visit, i + 1);
    }

    sqlite3_open(":memory:", &db);
    // An index entry also carries the rowid, which is what id is, so the range query finds all
    // five columns in the index.
    sqlite3_exec(db, "CREATE TABLE visit (id INTEGER PRIMARY KEY, seq INTEGER, staff INTEGER, dt REAL, duration INTEGER);"
                     "CREATE INDEX visit_seq ON visit (seq, staff, dt, duration);", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO visit VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, i);
      sqlite3_bind_int(insert, 3, 1 + i % 7);
      sqlite3_bind_double(insert, 4, 45000 + i / 40.0);
      sqlite3_bind_int(insert, 5, 15 * (1 + i % 4));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Store() {
    sqlite3_close(db);
    // The key is released before the stream under its tree is closed.
    key.reset();
    stream->Close();
  }

  // Declared first and so destroyed last: the folder is removed after the other members have let
  // go of the file in it.
  QTemporaryDir dir;
  std::shared_ptr<TBTreeStream> stream;
  std::shared_ptr<TKeyBindings> bindings;
  std::shared_ptr<TBTree> tree;
  std::shared_ptr<TPropertyKey> key;
  sqlite3* db = nullptr;
};

Store& store() {
  // Built on the first call and kept until the program ends. The benchmarks call this before their
  // timed loop, so the filling is not counted.
  static Store s;
  return s;
}

void rowsPerSecond(benchmark::State& state, int64_t rows) {
  // rows is the total over all passes. kIsRate divides it by the measured time, while the second
  // counter gives one pass: 10 passes of 62,500 rows show 62,500.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(rows / std::max<int64_t>(1, state.iterations()));
}

void BM_RawRange(benchmark::State& state) {
  Store& s = store();
  const int n = static_cast<int>(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    // The lower bound sets just Seq; the upper one fills the other columns with values no row
    // exceeds (255 and 65535 are the types' maximums, and dates stay below 57,500), so row n - 1
    // is included whatever it holds.
    std::shared_ptr<IRawKeyData> data = s.key->RawRange({0}, {n - 1, 255, 1e9, 65535}, -1, 0);
    rows += data->GetCount();
  }
  rowsPerSecond(state, rows);
}

void BM_RawRangeStreamed(benchmark::State& state) {
  Store& s = store();
  const int n = static_cast<int>(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    std::shared_ptr<IRawKeyData> data = s.key->RawRange({0}, {n - 1, 255, 1e9, 65535}, -1, 0);
    // A new buffer for each pass, so every pass writes from empty and pays for the growth of the
    // bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    data->SaveToStream(buffer);
    benchmark::DoNotOptimize(bytes.size());
    rows += data->GetCount();
  }
  rowsPerSecond(state, rows);
}

void BM_RawKeyDataRead(benchmark::State& state) {
  Store& s = store();
  const int n = static_cast<int>(state.range(0));
  // The range and its bytes are made once, outside the loop; what is timed is turning the bytes
  // back into an object.
  std::shared_ptr<IRawKeyData> data = s.key->RawRange({0}, {n - 1, 255, 1e9, 65535}, -1, 0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  data->SaveToStream(buffer);
  int64_t rows = 0;
  for (auto _ : state) {
    auto read = std::dynamic_pointer_cast<TRawKeyData>(ComponentFromBytes(bytes));
    rows += read->GetCount();
  }
  rowsPerSecond(state, rows);
}

void BM_ListRange(benchmark::State& state) {
  Store& s = store();
  const int n = static_cast<int>(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) rows += static_cast<int64_t>(s.key->ListRange({0}, {n - 1, 255, 1e9, 65535}, -1, 0).size());
  rowsPerSecond(state, rows);
}

// The reference: the same range from SQLite's index, each row's ID and columns copied.
void BM_SQLiteRange(benchmark::State& state) {
  Store& s = store();
  const int n = static_cast<int>(state.range(0));
  sqlite3_stmt* query = nullptr;
  // BETWEEN includes both ends, so 0 and n - 1 give n rows. Seq is unique, which makes ordering by
  // it alone enough to match the key's order.
  sqlite3_prepare_v2(s.db, "SELECT id, seq, staff, dt, duration FROM visit WHERE seq BETWEEN ? AND ? ORDER BY seq",
                     -1, &query, nullptr);
  int64_t rows = 0;
  struct Row {
    int32_t id, seq;
    int staff;
    double dt;
    int duration;
  };
  for (auto _ : state) {
    std::vector<Row> out;
    sqlite3_bind_int(query, 1, 0);
    sqlite3_bind_int(query, 2, n - 1);
    while (sqlite3_step(query) == SQLITE_ROW)
      out.push_back({sqlite3_column_int(query, 0), sqlite3_column_int(query, 1), sqlite3_column_int(query, 2),
                     sqlite3_column_double(query, 3), sqlite3_column_int(query, 4)});
    // Without the reset the next pass could not bind its bounds.
    sqlite3_reset(query);
    rows += static_cast<int64_t>(out.size());
  }
  sqlite3_finalize(query);
  rowsPerSecond(state, rows);
}

// Each size doubles the one before, so linear time shows as doubled milliseconds and an even
// rows/s. The largest equals kRows; a bigger argument would find no further rows.
#define RANGES ->Arg(62500)->Arg(125000)->Arg(250000)->Arg(500000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_RawRange) RANGES;
BENCHMARK(BM_RawRangeStreamed) RANGES;
BENCHMARK(BM_RawKeyDataRead) RANGES;
BENCHMARK(BM_ListRange) RANGES;
BENCHMARK(BM_SQLiteRange) RANGES;

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
