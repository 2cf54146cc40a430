// Writing and reading a large stored object: a container of 2,000 items of 20
// properties each, as a component stream, beside SQLite writing and reading the same
// items as rows of an in-memory table in the same run. Prints microseconds per
// container and heap allocations per object.

#include "store/DataObjects.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

// Counts heap allocations made by the whole program, Qt's included (glibc; not
// under the sanitizers, which own malloc).
static std::atomic<long long> g_allocations{0};
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
extern "C" {
// These are glibc's own entry points behind the public names. The replacements below forward to
// them, because calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// There is no replacement for free: the blocks still come from glibc's allocator, so its own free
// can release them. Relaxed ordering is enough, as the counter guards no other data.
void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
// Counts one allocation per call, whether the block grows in place or moves.
void* realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif

namespace {

constexpr int kItems = 2000;

// makeContainer picks a state by casting i % 4, which matches the four names here.
ARVALE_ENUM(TBenchState, bsOpen, bsSent, bsPaid, bsVoid)
ARVALE_SET(TBenchFlags, TBenchState)

// A treatment-like item: 20 published properties (ID included).
class TBenchItem : public TIDItem {
  ARVALE_CLASS(TBenchItem, TIDItem)
public:
  // Nineteen fields; the twentieth property, the ID, comes from TIDItem.
  int32_t Visit = 0, Tooth = 0, Surfaces = 0, FeeType = 0, Quantity = 0;
  QString Code, Text, Notes;
  double Fee = 0, PatientFee = 0, Discount = 0;
  TDateTime Date = 0, Completed = 0;
  TBenchState State = bsOpen;
  TBenchFlags Flags;
  bool Chargeable = false, Printed = false;
  uint8_t Material = 0;
  int16_t Sequence = 0;
};

class TBenchContainer : public TLinkedObject {
  ARVALE_CLASS(TBenchContainer, TLinkedObject)
public:
  int32_t LastID = 0;
  // The item class given here is what lets makeContainer cast the result of Add() to TBenchItem.
  TCollection Items{TBenchItem::StaticClass()};
};

}  // namespace

// A field added to TBenchItem needs an entry here too, and a place in Row, rowsOf, the table,
// writeRows and the SELECT loop, or the two sides no longer handle the same data.
ARVALE_DEFINE_CLASS(TBenchItem,
  prop<&TBenchItem::Visit>("Visit"), prop<&TBenchItem::Tooth>("Tooth"),
  prop<&TBenchItem::Surfaces>("Surfaces"), prop<&TBenchItem::FeeType>("FeeType"),
  prop<&TBenchItem::Quantity>("Quantity"), prop<&TBenchItem::Code>("Code"),
  prop<&TBenchItem::Text>("Text"), prop<&TBenchItem::Notes>("Notes"),
  prop<&TBenchItem::Fee>("Fee"), prop<&TBenchItem::PatientFee>("PatientFee"),
  prop<&TBenchItem::Discount>("Discount"), prop<&TBenchItem::Date>("Date").AsDateTime(),
  prop<&TBenchItem::Completed>("Completed").AsDateTime(), prop<&TBenchItem::State>("State"),
  prop<&TBenchItem::Flags>("Flags"), prop<&TBenchItem::Chargeable>("Chargeable"),
  prop<&TBenchItem::Printed>("Printed"), prop<&TBenchItem::Material>("Material"),
  prop<&TBenchItem::Sequence>("Sequence"))

ARVALE_DEFINE_CLASS(TBenchContainer,
  prop<&TBenchContainer::LastID>("LastID"), prop<&TBenchContainer::Items>("Items"))

namespace {

// Every value is derived from the index, so each benchmark works on identical content from run to
// run.
std::shared_ptr<TBenchContainer> makeContainer() {
  auto c = std::make_shared<TBenchContainer>();
  c->SetID(4711);
  c->SetLinkID(42);
  for (int i = 0; i < kItems; ++i) {
    auto* t = static_cast<TBenchItem*>(c->Items.Add());
    t->SetID(i + 1);
    t->Visit = 1 + i % 5;
    t->Tooth = 11 + i % 38;
    t->Surfaces = i % 31;
    t->FeeType = 1;
    t->Quantity = 1;
    t->Code = QStringLiteral("%1a").arg(1000 + i % 700);
    t->Text = QStringLiteral("Amalgam filling, %1 surfaces").arg(1 + i % 4);
    // Items 0, 3, 6 and so on carry a note; the other two in three have a null string, so both
    // sides also handle empty text.
    t->Notes = i % 3 ? QString() : QStringLiteral("Patient nervous; local anaesthetic");
    t->Fee = 23.8 + i % 10;
    t->PatientFee = 19.04 + i % 7;
    t->Discount = i % 4 ? 0 : 2.5;
    // Integer division puts ten items on each day: item 21 gets 45002, and the last, 1999, gets
    // 45199.
    t->Date = 45000 + i / 10;
    // Odd items complete at midday on the day after their date (item 21 at 45003.5); even ones
    // keep 0.
    t->Completed = i % 2 ? 45001.5 + i / 10 : 0;
    t->State = static_cast<TBenchState>(i % 4);
    t->Flags = TBenchFlags{bsOpen, bsPaid};
    t->Chargeable = i % 2;
    t->Printed = i % 3 == 0;
    t->Material = static_cast<uint8_t>(i % 4);
    t->Sequence = static_cast<int16_t>(i);
  }
  c->LastID = kItems;
  return c;
}

void BM_StreamWrite(benchmark::State& state) {
  RegisterClass(TBenchContainer::StaticClass());
  auto c = makeContainer();
  QByteArray bytes;
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = g_allocations;
    bytes = c->SaveToBytes();
    // Overwritten on each pass, so the counter reports the last pass and not a sum. The count is
    // program-wide: an allocation by another thread in this interval would be included.
    allocations = g_allocations - before;
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  // The divisor is the items plus the container itself, 2001 objects. Where the malloc
  // replacements are not compiled in, the figure is 0.
  state.counters["allocs/object"] = static_cast<double>(allocations) / (kItems + 1);
}
BENCHMARK(BM_StreamWrite)->Unit(benchmark::kMicrosecond);

void BM_StreamRead(benchmark::State& state) {
  RegisterClass(TBenchContainer::StaticClass());
  const QByteArray bytes = makeContainer()->SaveToBytes();
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = g_allocations;
    // The object dies at the end of each pass, so the time includes destroying the container; the
    // allocation count is unaffected, since releases are not counted.
    auto object = DataObjectFromBytes(bytes);
    allocations = g_allocations - before;
    benchmark::DoNotOptimize(object.get());
  }
  state.counters["allocs/object"] = static_cast<double>(allocations) / (kItems + 1);
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMicrosecond);

// The reference: the same items as rows.
struct Row {
  // Members stand in the table's column order. rowsOf fills them by position, so reordering them
  // would silently swap values of like type.
  int id, visit, tooth, surfaces, feeType, quantity;
  QString code, text, notes;
  double fee, patientFee, discount, date, completed;
  int state, flags, chargeable, printed, material, sequence;
};

// The id is SQLite's row key, so reading in id order needs no sort. The caller closes the
// connection.
sqlite3* openTable() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE items(id INTEGER PRIMARY KEY, visit, tooth, surfaces, feetype, quantity,"
               " code TEXT, text TEXT, notes TEXT, fee REAL, patientfee REAL, discount REAL, date REAL,"
               " completed REAL, state, flags, chargeable, printed, material, sequence)",
               nullptr, nullptr, nullptr);
  return db;
}

std::vector<Row> rowsOf(const TBenchContainer& c) {
  std::vector<Row> rows;
  for (int i = 0; i < c.Items.Count(); ++i) {
    auto* t = c.Items.ItemAs<TBenchItem>(i);
    rows.push_back({t->GetID(), t->Visit, t->Tooth, t->Surfaces, t->FeeType, t->Quantity, t->Code, t->Text,
                    t->Notes, t->Fee, t->PatientFee, t->Discount, t->Date, t->Completed, t->State,
                    static_cast<int>(t->Flags.Bits()), t->Chargeable, t->Printed, t->Material, t->Sequence});
  }
  return rows;
}

// Replaces the whole table in one transaction. Without the DELETE a second pass would collide with
// ids already stored; its cost is part of the time measured.
void writeRows(sqlite3* db, const std::vector<Row>& rows) {
  sqlite3_exec(db, "BEGIN; DELETE FROM items", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
  for (const Row& r : rows) {
    // SQLite numbers parameters from 1. The four loops bind 1 to 6, 7 to 9, 10 to 14 and 15 to 20,
    // following the column order.
    int n = 1;
    for (int v : {r.id, r.visit, r.tooth, r.surfaces, r.feeType, r.quantity}) sqlite3_bind_int(st, n++, v);
    for (const QString* s : {&r.code, &r.text, &r.notes}) {
      const QByteArray u = s->toUtf8();
      // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because u is gone
      // before the step below runs.
      sqlite3_bind_text(st, n++, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
    }
    for (double v : {r.fee, r.patientFee, r.discount, r.date, r.completed}) sqlite3_bind_double(st, n++, v);
    for (int v : {r.state, r.flags, r.chargeable, r.printed, r.material, r.sequence}) sqlite3_bind_int(st, n++, v);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_SqliteWriteRows(benchmark::State& state) {
  // The rows are built before timing starts, but the conversion to UTF-8 inside writeRows is
  // timed.
  const std::vector<Row> rows = rowsOf(*makeContainer());
  sqlite3* db = openTable();
  for (auto _ : state) writeRows(db, rows);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteWriteRows)->Unit(benchmark::kMicrosecond);

void BM_SqliteReadRows(benchmark::State& state) {
  sqlite3* db = openTable();
  writeRows(db, rowsOf(*makeContainer()));
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM items ORDER BY id", -1, &st, nullptr);
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = g_allocations;
    std::vector<Row> rows;
    // One allocation for the whole vector, so its growth does not inflate the count.
    rows.reserve(kItems);
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      // Result columns are numbered from 0, unlike the parameters in writeRows.
      r.id = sqlite3_column_int(st, 0);
      r.visit = sqlite3_column_int(st, 1);
      r.tooth = sqlite3_column_int(st, 2);
      r.surfaces = sqlite3_column_int(st, 3);
      r.feeType = sqlite3_column_int(st, 4);
      r.quantity = sqlite3_column_int(st, 5);
      // SQLite owns the returned text only until the next step, so fromUtf8 has to copy it here.
      r.code = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 6)));
      r.text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 7)));
      r.notes = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 8)));
      r.fee = sqlite3_column_double(st, 9);
      r.patientFee = sqlite3_column_double(st, 10);
      r.discount = sqlite3_column_double(st, 11);
      r.date = sqlite3_column_double(st, 12);
      r.completed = sqlite3_column_double(st, 13);
      r.state = sqlite3_column_int(st, 14);
      r.flags = sqlite3_column_int(st, 15);
      r.chargeable = sqlite3_column_int(st, 16);
      r.printed = sqlite3_column_int(st, 17);
      r.material = sqlite3_column_int(st, 18);
      r.sequence = sqlite3_column_int(st, 19);
      rows.push_back(std::move(r));
    }
    // Rewinds the statement, prepared once outside the loop, so that the next pass starts at the
    // first row.
    sqlite3_reset(st);
    allocations = g_allocations - before;
    benchmark::DoNotOptimize(rows.data());
  }
  // Divided by the items alone, as there is no container row here.
  state.counters["allocs/object"] = static_cast<double>(allocations) / kItems;
  // The statement goes first: sqlite3_close refuses to close a connection that still has one open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteReadRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
