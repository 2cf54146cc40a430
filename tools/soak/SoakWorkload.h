#pragma once
// The writer of the kill and power-cut modes: a repository of test records (indexed
// by Count; blocks with and without checksums) changed at random, in and out of
// update brackets: new records, rewrites of the same size, grown (moved) and shrunk
// (split) ones, deletes, and now and then the key file closed, rebuilt, or rebuilt
// with a stale second copy of a record in the data file (the duplicate-ID pass).
// Every change is reported before it starts and when it returns, with the state
// (revision, CRC of the stored bytes) it gives the record.

#include "SoakLedger.h"

#include "store/testsupport/RekeyTestSupport.h"

#include <QString>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace soak {

// Where the writer's report goes: one line at a time, each ending in "\n".
using ReportLine = std::function<void(const QByteArray& line)>;

class Workload {
public:
  Workload(QString dataPath, Env* env, uint32_t seed, ReportLine report);
  ~Workload();

  // Opens the repository (replaying and rebuilding what a crash left) and learns the
  // records there are.
  void open();
  // Lets the repository go (its destructor closes what it can).
  void drop();
  // One random step. Raises what the store raises.
  void step();
  // The bracket depth the writer holds.
  int depth() const { return m_depth; }
  bool isOpen() const { return m_server != nullptr; }
  // A new record or a rewrite outside any bracket (to see whether the store takes it).
  void saveOne();

private:
  void change();
  void maintenance();
  void addStaleCopy();
  ObjectState stateAfterSave(TTestRecord& record, int32_t id);

  QString m_dataPath;
  Env* m_env;
  std::mt19937 m_random;
  ReportLine m_report;
  std::shared_ptr<rekeytest::TIndexedServer> m_server;
  std::vector<int32_t> m_present;
  int m_depth = 0;
};

// The random number of bytes a record's name gets.
int nameLength(std::mt19937& random);

}  // namespace soak
