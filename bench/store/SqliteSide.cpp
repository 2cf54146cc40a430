/*
 * Copies a data server's objects into one SQLite table, then answers the benchmark's rows from
 * that table. The mirror turns each property key into columns and a partial index, and records the
 * column order and highest ID in two small tables, which opening the side reads back to build the
 * same upsert and binder. Reads run cached statements over the columns and decode the blob where a
 * whole object is wanted. Saves stream the object and rewrite its blob and columns together. The
 * cached statements belong to the open connection, so closing drops them and every query needs the
 * side open.
 */
#include "bench/store/SqliteSide.h"

#include "bench/store/BenchSystem.h"
#include "store/DataServer.h"
#include "store/Keys.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// The day fraction of 23:59:59, about 0.99998843. Added to a whole day number it gives the
// inclusive upper bound of that day.
constexpr double LastSecond = 86399.0 / 86400.0;

// SQLITE_ROW and SQLITE_DONE are how a step reports success, so they pass like SQLITE_OK. The
// message is read from the connection at once, before another call on it can replace the text.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string("SQLite: ") + what + ": " + sqlite3_errmsg(db));
}

QByteArray quoted(const QByteArray& name) { return '"' + name + '"'; }

// One prepared statement, reset after each use.
class Prepared {
public:
  // When preparing fails, SQLite leaves the statement null, so the throw out of this constructor
  // leaks nothing although the destructor doesn't run.
  Prepared(sqlite3* db, const char* sql) : m_db(db) { check(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr), db, sql); }
  ~Prepared() { sqlite3_finalize(m_stmt); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* get() const { return m_stmt; }
  // True while a row is ready to read, false once the statement has finished. Errors throw.
  bool step() {
    const int rc = sqlite3_step(m_stmt);
    check(rc, m_db, sqlite3_sql(m_stmt));
    return rc == SQLITE_ROW;
  }
  // sqlite3_reset alone keeps the bound values, so they are cleared as well. A parameter left
  // unbound at the next use is then NULL instead of the last value.
  void reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }

private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

sqlite3* openDatabase(const QString& fileName, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(fileName).constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle, which holds the error text and must be
    // closed. It is null only when memory ran out, and closing null does nothing.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("SQLite: cannot open " + fileName.toStdString() + ": " + message);
  }
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=FULL");
  return db;
}

}  // namespace

// The column values of an object: each indexed property its class has, else NULL.
class ColumnBinder {
public:
  explicit ColumnBinder(const std::vector<QByteArray>& columns) : m_columns(columns) {}

  // Column i goes to parameter first + i, in the order upsertSql numbers them: with first = 4, the
  // third column is ?6. The first getter present in the order float, ordinal, bytes, string
  // decides the SQLite type.
  void bind(sqlite3_stmt* stmt, int first, const TPersistent& object) {
    const std::vector<const TPropInfo*>& props = propsOf(object.ClassType());
    for (size_t i = 0; i < props.size(); ++i) {
      const int at = first + int(i);
      const TPropInfo* prop = props[i];
      if (!prop) sqlite3_bind_null(stmt, at);
      else if (prop->GetFloat) sqlite3_bind_double(stmt, at, double(prop->GetFloat(&object)));
      else if (prop->GetOrd) sqlite3_bind_int64(stmt, at, prop->GetOrd(&object));
      else if (prop->GetBytes) {
        const QByteArray bytes = prop->GetBytes(&object);
        // SQLITE_TRANSIENT makes SQLite copy the value now. The local buffer is gone before the
        // caller steps the statement.
        sqlite3_bind_blob(stmt, at, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
      } else if (prop->GetStr) {
        const QByteArray text = prop->GetStr(&object).toUtf8();
        sqlite3_bind_text(stmt, at, text.constData(), int(text.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt, at);
      }
    }
  }

private:
  // Looks the properties up by name once per class and keeps the list. A column the class lacks
  // stays in it as a null pointer, so that positions still match the columns.
  const std::vector<const TPropInfo*>& propsOf(const TClassInfo& cls) {
    auto it = m_props.find(&cls);
    if (it != m_props.end()) return it->second;
    std::vector<const TPropInfo*> props;
    for (const QByteArray& column : m_columns) props.push_back(cls.FindProperty(column));
    return m_props.emplace(&cls, std::move(props)).first->second;
  }

  // Constant because the cached lists in m_props follow its order.
  const std::vector<QByteArray> m_columns;
  std::map<const TClassInfo*, std::vector<const TPropInfo*>> m_props;
};

namespace {

// INSERT of a whole row that updates the row when the ID is stored already.
std::string upsertSql(const std::vector<QByteArray>& columns) {
  // With the single column StaffID the result inserts (id, class, data, "StaffID") with values ?1
  // to ?4. On a stored ID it sets every column but id, so no old index value survives beside a new
  // blob.
  QByteArray names = "id, class, data", values = "?1, ?2, ?3", updates = "class = excluded.class, data = excluded.data";
  for (size_t i = 0; i < columns.size(); ++i) {
    names += ", " + quoted(columns[i]);
    values += ", ?" + QByteArray::number(qsizetype(i) + 4);
    updates += ", " + quoted(columns[i]) + " = excluded." + quoted(columns[i]);
  }
  return ("INSERT INTO objects (" + names + ") VALUES (" + values + ") ON CONFLICT(id) DO UPDATE SET " + updates)
      .toStdString();
}

void bindObject(sqlite3_stmt* stmt, ColumnBinder& binder, TDataObject& object) {
  const QByteArray bytes = object.SaveToBytes();
  sqlite3_bind_int(stmt, 1, object.GetID());
  // SQLITE_STATIC keeps the pointer without copying, so the class name's bytes must outlive the
  // step. The streamed bytes below are local and are copied.
  sqlite3_bind_text(stmt, 2, object.ClassType().Name().constData(), int(object.ClassType().Name().size()),
                    SQLITE_STATIC);
  sqlite3_bind_blob(stmt, 3, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
  binder.bind(stmt, 4, object);
}

// The view points at SQLite's own memory for the current row, valid until the next step or reset,
// so decoding comes before either.
std::shared_ptr<IDataObject> decode(sqlite3_stmt* stmt, int column) {
  return DataObjectFromBytes(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                                            sqlite3_column_bytes(stmt, column)));
}

// The appointments of the staff index: not cancelled, in index order. The class is
// named as the partial index names it ("class IN (...)"): SQLite uses a partial index
// only for a query whose terms match the index's own, and "class = 'TAppointment'"
// does not match "class IN ('TAppointment')", which left the day view and the week
// scanning the whole table.
#define STAFF_INDEX_ROWS \
  " FROM objects WHERE class IN ('TAppointment') AND \"IsNotCancelled\" = 1"
// The id settles the order of appointments equal in member, time and duration. SQLite ends each
// index entry with the row's id, so an index over these three columns can deliver this order
// without a sort.
#define STAFF_INDEX_ORDER " ORDER BY \"StaffID\", \"DateTime\", \"Duration\", id"

}  // namespace

void BuildSqliteMirror(TDataServer& server, const QStringList& indexNames, const QString& fileName) {
  if (QFile::exists(fileName)) throw std::runtime_error("the SQLite file exists already");
  // The server's property keys: each becomes an index over the columns of its
  // properties, partial when the key has a condition.
  struct Index {
    QByteArray name, cls, condition;
    std::vector<QByteArray> columns;
    const TClassInfo* keyClass = nullptr;
  };
  // The classes met while copying the rows. The partial indexes are made afterwards because their
  // class lists come from this set.
  std::set<const TClassInfo*> stored;
  std::vector<Index> indexes;
  std::vector<QByteArray> columns;
  // Keys may share a property, so a name is added just once, at its first place.
  const auto addColumn = [&](const QByteArray& name) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) columns.push_back(name);
  };
  for (const QString& name : indexNames) {
    // The cast gives null both for a name the server doesn't know and for another kind of key.
    auto key = std::dynamic_pointer_cast<TPropertyKey>(server.GetServerKey(name));
    if (!key) throw std::runtime_error(name.toStdString() + " is not a property key");
    // The keys over items (a container's courses) have no row of their own.
    if (!key->GetClass().InheritsFrom(TDataObject::StaticClass())) continue;
    Index index{key->GetBinding()->GetName().toUtf8(), key->GetClass().Name(), {}, {}, &key->GetClass()};
    for (int32_t s = 0; s < key->GetSegmentCount(); ++s) {
      index.columns.push_back(key->GetSegment(s).GetPropInfo().Name);
      // The object's ID is the row's key column already (SQLite names ignore case).
      if (index.columns.back().compare("id", Qt::CaseInsensitive) == 0) index.columns.back() = "id";
      else addColumn(index.columns.back());
    }
    // The condition is itself a property. It gets a column so that the index's WHERE clause can
    // test it for 1.
    if (key->GetCondition()) {
      index.condition = key->GetCondition()->Name;
      addColumn(index.condition);
    }
    indexes.push_back(std::move(index));
  }

  sqlite3* db = openDatabase(fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    // The added columns have no declared type, so SQLite stores each value in the type it was
    // bound with.
    QByteArray table = "CREATE TABLE objects (id INTEGER PRIMARY KEY, class TEXT NOT NULL, data BLOB NOT NULL";
    for (const QByteArray& column : columns) table += ", " + quoted(column);
    exec(db, table + ")");
    // The inserts leave position out, so SQLite numbers the rows upwards, and Open can read the
    // names back in this order.
    exec(db, "CREATE TABLE bench_columns (position INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    exec(db, "CREATE TABLE bench_meta (highest_id INTEGER NOT NULL)");
    // One transaction for all rows and indexes, so that there is one commit to sync instead of one
    // for each row.
    exec(db, "BEGIN");
    {
      Prepared column(db, "INSERT INTO bench_columns (name) VALUES (?1)");
      for (const QByteArray& name : columns) {
        sqlite3_bind_text(column.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        column.step();
        column.reset();
      }
      exec(db, QByteArray("INSERT INTO bench_meta VALUES (" + QByteArray::number(server.GetHighestID()) + ")"));
      ColumnBinder binder(columns);
      Prepared insert(db, upsertSql(columns).c_str());
      server.ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                      int64_t, const TBlockHeader&) {
        bindObject(insert.get(), binder, *object->GetObject());
        stored.insert(&object->GetObject()->ClassType());
        insert.step();
        insert.reset();
      });
    }
    // Building an index over rows already there costs less than updating it at every insert.
    for (const Index& index : indexes) {
      QByteArray sql = "CREATE INDEX " + quoted(index.name) + " ON objects (";
      for (size_t i = 0; i < index.columns.size(); ++i) sql += (i ? ", " : "") + quoted(index.columns[i]);
      // A key over a base class holds the objects of every class derived from it (the
      // patient keys are declared on the base patient, the stored ones are dental
      // patients): the stored classes that inherit from the key's class. A query uses
      // the index only when it names the classes the same way ("class IN (...)").
      QByteArrayList classes;
      for (const TClassInfo* cls : stored)
        if (cls->InheritsFrom(*index.keyClass)) classes << "'" + cls->Name() + "'";
      // The set is ordered by address, which can change between runs. Sorting by name gives the
      // same SQL each time.
      std::sort(classes.begin(), classes.end());
      // With no stored object of the key's class or its descendants, the index names the class
      // itself and starts empty.
      if (classes.isEmpty()) classes << "'" + index.cls + "'";
      sql += ") WHERE class IN (" + classes.join(", ") + ")";
      if (!index.condition.isEmpty()) sql += " AND " + quoted(index.condition) + " = 1";
      exec(db, sql);
    }
    exec(db, "COMMIT");
    // Moves the log's content into the database file and cuts the log to zero length. It has to
    // follow COMMIT, as a checkpoint can't run inside a transaction.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
    // Unwinding has finalized the statements by now, so the close can succeed. It rolls back
    // whatever wasn't committed.
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------

class TSqliteSide::Statement : public Prepared {
public:
  using Prepared::Prepared;
};

TSqliteSide::TSqliteSide(const QString& fileName) : m_fileName(fileName) { Open(); }

TSqliteSide::~TSqliteSide() { Close(); }

// Does nothing when already open. Without the create flag a missing file is an error, not a new
// empty database.
void TSqliteSide::Open() {
  if (m_db) return;
  m_db = openDatabase(m_fileName, SQLITE_OPEN_READWRITE);
  m_columns.clear();
  Statement& columns = statement("SELECT name FROM bench_columns ORDER BY position");
  while (columns.step()) m_columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0)));
  columns.reset();
  // Takes the larger value because later saves may have passed the recorded one: 500 recorded and
  // 510 stored give 510, and the next new object gets 511. On an empty table the inner max is
  // NULL, which would make the whole result NULL without coalesce.
  Statement& highest = statement("SELECT max((SELECT highest_id FROM bench_meta),"
                                 " (SELECT coalesce(max(id), 0) FROM objects WHERE id < 2130706432))");
  highest.step();
  m_highestID = sqlite3_column_int(highest.get(), 0);
  highest.reset();
  // statement() caches this text by its address, so it may change just here, before its statement
  // has been prepared on this connection.
  m_upsert = upsertSql(m_columns);
  m_binder = std::make_unique<ColumnBinder>(m_columns);
}

void TSqliteSide::Close() {
  if (!m_db) return;
  // sqlite3_close refuses while a statement is still unfinalized, so the cache goes first.
  m_statements.clear();
  check(sqlite3_close(m_db), m_db, "close");
  m_db = nullptr;
}

// The key is the pointer, not the text, so callers pass literals or m_upsert, whose addresses
// last. Callers of the same query share one cursor: a visit callback must not start the query that
// is calling it.
TSqliteSide::Statement& TSqliteSide::statement(const char* sql) {
  auto it = m_statements.find(sql);
  if (it == m_statements.end()) it = m_statements.emplace(sql, std::make_unique<Statement>(m_db, sql)).first;
  return *it->second;
}

void TSqliteSide::exec(const char* sql) { ::exec(m_db, sql); }

std::vector<int32_t> TSqliteSide::AppointmentIDs() {
  std::vector<int32_t> ids;
  Statement& s = statement("SELECT id FROM objects WHERE class = 'TAppointment' ORDER BY id");
  while (s.step()) ids.push_back(sqlite3_column_int(s.get(), 0));
  s.reset();
  return ids;
}

// Null when no row has the ID. The reset also ends the read that a single step leaves open.
std::shared_ptr<IDataObject> TSqliteSide::Load(int32_t id) {
  Statement& s = statement("SELECT data FROM objects WHERE id = ?1");
  sqlite3_bind_int(s.get(), 1, id);
  std::shared_ptr<IDataObject> object;
  if (s.step()) object = decode(s.get(), 0);
  s.reset();
  return object;
}

std::vector<std::shared_ptr<IDataObject>> TSqliteSide::DayView(uint8_t staffID, TDateTime day) {
  Statement& s = statement("SELECT data" STAFF_INDEX_ROWS
                           " AND \"StaffID\" = ?1 AND \"DateTime\" >= ?2 AND \"DateTime\" <= ?3" STAFF_INDEX_ORDER);
  // Any time within the day selects the whole day: 45000.6 gives the bounds 45000 and
  // 45000.99998843, both inclusive.
  const double first = std::floor(day);
  sqlite3_bind_int(s.get(), 1, staffID);
  sqlite3_bind_double(s.get(), 2, first);
  sqlite3_bind_double(s.get(), 3, first + LastSecond);
  std::vector<std::shared_ptr<IDataObject>> objects;
  while (s.step()) objects.push_back(decode(s.get(), 0));
  s.reset();
  return objects;
}

void TSqliteSide::AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                    TAppointmentBlocks& blocks) {
  // One query per member over the whole range, each entry put under its day; a
  // day's entries run up to its last second, as the server's day query reads them.
  Statement& s = statement("SELECT \"DateTime\", \"Duration\"" STAFF_INDEX_ROWS
                           " AND \"StaffID\" = ?1 AND \"DateTime\" >= ?2 AND \"DateTime\" <= ?3" STAFF_INDEX_ORDER);
  const double first = std::floor(from);
  // Counts both end days: 45000.4 to 45002.1 gives 3. A range that ends on an earlier day gives 0;
  // the upper bound below then lies under the lower one, so no row comes back to index the empty
  // result.
  const int days = std::max(0, int(std::floor(to) - first) + 1);
  TAppointmentBlocks result(size_t(days), std::vector<std::vector<TAppointmentBlock>>(staffIDs.size()));
  for (size_t m = 0; m < staffIDs.size(); ++m) {
    sqlite3_bind_int(s.get(), 1, staffIDs[m]);
    sqlite3_bind_double(s.get(), 2, first);
    sqlite3_bind_double(s.get(), 3, first + (days - 1) + LastSecond);
    while (s.step()) {
      const double at = sqlite3_column_double(s.get(), 0);
      const double day = std::floor(at);
      // The query covers the range in one piece, so it also returns times in the gap after a day's
      // last second, such as 45000.999995. DayView wouldn't return those.
      if (at > day + LastSecond) continue;
      // Indexed by day, then by the member's place in staffIDs: with first = 45000, an entry at
      // 45001.375 goes under day 1.
      result[size_t(day - first)][m].push_back({at, sqlite3_column_double(s.get(), 1)});
    }
    s.reset();
  }
  // Handed over at the end, so a query that throws leaves the caller's blocks as they were.
  blocks = std::move(result);
}

// Reads just the columns and decodes no object.
void TSqliteSide::FullStaffRange(const std::function<void(int32_t, double, double)>& visit) {
  Statement& s = statement("SELECT id, \"DateTime\", \"Duration\"" STAFF_INDEX_ROWS STAFF_INDEX_ORDER);
  while (s.step()) visit(sqlite3_column_int(s.get(), 0), sqlite3_column_double(s.get(), 1), sqlite3_column_double(s.get(), 2));
  s.reset();
}

void TSqliteSide::ForEachObject(const std::function<void(const IDataObject&)>& visit) {
  Statement& s = statement("SELECT data FROM objects");
  while (s.step()) visit(*decode(s.get(), 0));
  s.reset();
}

void TSqliteSide::Save(const std::shared_ptr<IDataObject>& object) {
  // ID 0 marks a new object, which takes the next number. A given ID below FirstFixedID raises the
  // counter so that it isn't handed out again; higher ones leave it alone.
  if (object->GetID() == 0) object->SetID(++m_highestID);
  else if (object->GetID() < FirstFixedID) m_highestID = std::max(m_highestID, object->GetID());
  // Raised before the object is streamed. The caller's object keeps its new ID and revision even
  // when the step throws.
  object->IncRevision();
  Statement& s = statement(m_upsert.c_str());
  bindObject(s.get(), *m_binder, *object->GetObject());
  s.step();
  s.reset();
}

// Saves up to EndBulk share one commit; outside the pair each save commits by itself. The pair
// can't be nested, since SQLite rejects a BEGIN inside a transaction.
void TSqliteSide::BeginBulk() { exec("BEGIN"); }

void TSqliteSide::EndBulk() { exec("COMMIT"); }

// The option has no effect here: openDatabase sets the same modes at each open.
void TSqliteSide::Reopen(TSaveOption) {
  Close();
  Open();
}

void TSqliteSide::DropCachedPages() {
  // Committed pages may still be in the log, so it is named along with the database. The
  // connection's own page cache isn't touched while the side is open.
  for (const QString& name : {m_fileName, m_fileName + QStringLiteral("-wal")}) DropFilePages(name);
}

// REINDEX without a name rebuilds all indexes. The side is left closed whatever its state before,
// so Open must come before the next query.
void TSqliteSide::RebuildIndexes() {
  Open();
  exec("BEGIN");
  exec("REINDEX");
  exec("COMMIT");
  Close();
}

std::vector<int32_t> TSqliteSide::IDsWhere(const QByteArray& cls, const QByteArray& column, const QVariant& value) {
  std::vector<int32_t> ids;
  // The selected expression is the single result column, so the callback reads column 0.
  rowsWhere("id", cls, column, value, [&](sqlite3_stmt* stmt) { ids.push_back(sqlite3_column_int(stmt, 0)); });
  return ids;
}

std::vector<std::shared_ptr<IDataObject>> TSqliteSide::ObjectsWhere(const QByteArray& cls, const QByteArray& column,
                                                                    const QVariant& value) {
  std::vector<std::shared_ptr<IDataObject>> objects;
  rowsWhere("data", cls, column, value, [&](sqlite3_stmt* stmt) { objects.push_back(decode(stmt, 0)); });
  return objects;
}

void TSqliteSide::rowsWhere(const QByteArray& what, const QByteArray& cls, const QByteArray& column,
                            const QVariant& value, const std::function<void(sqlite3_stmt*)>& visit) {
  // The class is written into the statement: a partial index is used only for a
  // condition it can match at preparation.
  const QByteArray sql = "SELECT " + what + " FROM objects WHERE class = '" + cls + "' AND " + quoted(column) +
                         " = ?1 ORDER BY id";
  // Prepared for this call alone: the text is a local string, and the cache in statement() needs
  // an address that lasts.
  Prepared s(m_db, sql.constData());
  // The bound type must match the stored one, because in an untyped column SQLite never finds a
  // text equal to a number. Integers and reals do compare by value.
  if (value.typeId() == QMetaType::QString) {
    const QByteArray text = value.toString().toUtf8();
    sqlite3_bind_text(s.get(), 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
  } else if (value.typeId() == QMetaType::Double) {
    sqlite3_bind_double(s.get(), 1, value.toDouble());
  } else {
    sqlite3_bind_int64(s.get(), 1, value.toLongLong());
  }
  while (s.step()) visit(s.get());
}
