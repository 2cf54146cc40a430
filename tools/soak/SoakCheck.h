#pragma once
// The check after a crash: reopens a repository of test records and holds what reads
// back against the ledger: every record at an allowed state byte for byte (never
// older, torn or missing; a deleted one absent), HighestID never below an
// acknowledged record's ID nor below what an earlier check saw, the ID key naming
// exactly the blocks there are, no FreeSpace entry on a block in use, the ByCount
// index matching the records, and a key file that checks whole once it is closed.

#include "SoakLedger.h"

#include "platform/Env.h"

#include <QString>
#include <QStringList>

namespace soak {

struct CheckResult {
  int objectsChecked = 0;
  int objectsLost = 0;   // records at a state the ledger does not allow
  QStringList problems;  // every fault found, the losses included
  bool rebuilt = false;  // the open rebuilt the keys
  bool ok() const { return problems.isEmpty(); }
};

// Reopens the repository at dataPath through env, checks it against the ledger,
// closes it and checks the closed key file. On success the ledger is settled to what
// reads back and highestFloor raised to the HighestID seen.
CheckResult checkRepository(const QString& dataPath, Env* env, Ledger& ledger, int32_t& highestFloor);

// Empties a run's folder and makes its "Server" folder; answers the data file's path.
QString emptyFolder(const QString& folder);

// New and grown blocks always go to the end of the data file, so that a long run's
// file grows without end and each reopening takes longer. Past a size limit the
// folder starts afresh (emptied, with a new ledger); answers whether it did.
bool startAfreshWhenLarge(const QString& folder, const QString& dataPath, Ledger& ledger, int32_t& highestFloor);

}  // namespace soak
