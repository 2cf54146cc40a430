#pragma once
// SQLite's side of the store benchmark: the same objects in one table, each as its
// component stream (a blob) beside a column for every property an index of the
// practice data server reads, with an index for each of the server's indexes (an
// index with a condition is a partial index). WAL mode, synchronous FULL. Every
// object read is decoded from its blob with our stream reader, as the server's Load
// does, and every object saved is written with our stream writer.

#include "bench/store/BenchSide.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class TDataServer;
class ColumnBinder;

// Builds the SQLite file from the data server's objects and its property keys of
// those names (the file must not exist yet).
void BuildSqliteMirror(TDataServer& server, const QStringList& indexNames, const QString& fileName);

class TSqliteSide final : public IBenchSide {
public:
  explicit TSqliteSide(const QString& fileName);
  ~TSqliteSide() override;

  std::string Name() const override { return "sqlite"; }
  std::vector<int32_t> AppointmentIDs() override;
  std::shared_ptr<IDataObject> Load(int32_t id) override;
  std::vector<std::shared_ptr<IDataObject>> DayView(uint8_t staffID, TDateTime day) override;
  void AppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                         TAppointmentBlocks& blocks) override;
  void FullStaffRange(const std::function<void(int32_t, double, double)>& visit) override;
  void ForEachObject(const std::function<void(const IDataObject&)>& visit) override;
  void Save(const std::shared_ptr<IDataObject>& object) override;
  void BeginBulk() override;
  void EndBulk() override;
  void Reopen(TSaveOption) override;
  void Close() override;
  void Open() override;
  void DropCachedPages() override;
  void RebuildIndexes() override;

  // The objects of the class (by its stored name) whose indexed column holds the
  // value, by ID: their IDs, or each decoded.
  std::vector<int32_t> IDsWhere(const QByteArray& cls, const QByteArray& column, const QVariant& value);
  std::vector<std::shared_ptr<IDataObject>> ObjectsWhere(const QByteArray& cls, const QByteArray& column,
                                                         const QVariant& value);

private:
  void rowsWhere(const QByteArray& what, const QByteArray& cls, const QByteArray& column, const QVariant& value,
                 const std::function<void(sqlite3_stmt*)>& visit);
  class Statement;
  Statement& statement(const char* sql);
  void exec(const char* sql);

  QString m_fileName;
  sqlite3* m_db = nullptr;
  std::map<const char*, std::unique_ptr<Statement>> m_statements;
  std::vector<QByteArray> m_columns;  // the indexed properties, in column order
  std::unique_ptr<ColumnBinder> m_binder;
  std::string m_upsert;
  int32_t m_highestID = 0;
};
