/*
 * Holds three views of one reopened data file against each other: the blocks found by walking it
 * from header to end, the records the server loads, and the entries of its keys. The walk comes
 * first, because its maps of used and free blocks are the measure for the loads and the keys. A
 * mismatch becomes a line of text and the check goes on, so one pass can show several. Only a pass
 * without problems settles the ledger that the next check builds on.
 */
#include "SoakCheck.h"

#include "store/testsupport/RekeyTestSupport.h"

#include "store/KeyFileCheck.h"

#include <QDir>
#include <QFileInfo>

#include <map>

namespace soak {

namespace {

// Revision 3 with CRC 0x1a2b reads "r3/00001a2b": the CRC is padded to eight hex digits.
QString describe(const std::set<ObjectState>& states) {
  QStringList texts;
  for (const ObjectState& s : states)
    texts << (s.isAbsent() ? QStringLiteral("absent") : QStringLiteral("r%1/%2").arg(s.revision).arg(s.crc, 8, 16, QChar(u'0')));
  return texts.join(QStringLiteral(", "));
}

QString describe(const ObjectState& s) { return describe(std::set<ObjectState>{s}); }


}  // namespace

CheckResult checkRepository(const QString& dataPath, Env* env, Ledger& ledger, int32_t& highestFloor) {
  CheckResult result;
  std::map<int32_t, ObjectState> found;
  const QFileInfo info(dataPath);
  const QString keyPath = info.absolutePath() + QStringLiteral("/") + info.completeBaseName() + QStringLiteral(".key");
  try {
    auto server = TDataServer::Create<rekeytest::TIndexedServer>(
        dataPath, [&](TDataServer*, int64_t, int64_t) { result.rebuilt = true; }, env);
    TObjectDataFile& file = server->GetDataFile();

    // The blocks as they lie in the file.
    std::map<int32_t, int64_t> blockOf;        // object ID -> position
    std::map<int64_t, int32_t> freeBlocks;     // position -> size
    std::map<int32_t, QByteArray> streamOf;
    for (int64_t position = TDataFileHeader::Size; position < file.size();) {
      // The raw header is read apart because the walk needs the size of free blocks too, for which
      // readBlock answers false.
      const TBlockHeader raw = file.readBlockHeader(position);
      TBlockHeader header;
      QByteArray stream;
      if (file.readBlock(position, header, stream)) {
        const auto object = DataObjectFromBytes(stream);
        const int32_t id = object->GetID();
        if (blockOf.count(id)) result.problems << QStringLiteral("two blocks hold record %1").arg(id);
        blockOf[id] = position;
        streamOf[id] = stream;
      } else {
        freeBlocks[position] = raw.BlockSize;
      }
      position += raw.BlockSize;
    }

    // Every record the writer named, and every record there is.
    std::set<int32_t> ids;
    // The ledger's IDs bring out lost records. The blocks' IDs bring out records the ledger does
    // not know, such as a deleted one that came back; for those only absent is allowed.
    for (int32_t id : ledger.ids()) ids.insert(id);
    for (const auto& [id, _] : blockOf) ids.insert(id);
    for (int32_t id : ids) {
      // Stays absent when the record neither loads nor has a block; the ledger then decides
      // whether that is a loss.
      ObjectState state;
      const auto object = std::dynamic_pointer_cast<TTestRecord>(server->Load(id));
      if (object) {
        const auto block = streamOf.find(id);
        if (block == streamOf.end()) {
          result.problems << QStringLiteral("record %1 loads but has no block of its own").arg(id);
          continue;
        }
        // The CRC is taken over the bytes in the file, not over the loaded object written out
        // again.
        state = {object->GetRevision(), crcOf(block->second)};
        // The workload sets Count to the new revision with every save, so the two differ only if
        // parts of different saves were mixed.
        if (object->Count != object->GetRevision())
          result.problems << QStringLiteral("record %1 is torn: Count %2 at revision %3").arg(id).arg(object->Count).arg(object->GetRevision());
      } else if (blockOf.count(id)) {
        result.problems << QStringLiteral("record %1 has a block but does not load").arg(id);
        continue;
      }
      found[id] = state;
      ++result.objectsChecked;
      const std::set<ObjectState> allowed = ledger.allowed(id);
      if (!allowed.count(state)) {
        ++result.objectsLost;
        result.problems << QStringLiteral("record %1 reads back as %2; allowed: %3").arg(id).arg(describe(state), describe(allowed));
      }
    }

    // HighestID.
    const int32_t highest = server->GetHighestID();
    // HighestID may lie above every stored record, since deleting does not lower the bounds; only
    // falling below one of these three is a problem.
    if (highest < ledger.highestAcknowledgedID())
      result.problems << QStringLiteral("HighestID %1 is below the acknowledged record %2").arg(highest).arg(ledger.highestAcknowledgedID());
    if (highest < highestFloor)
      result.problems << QStringLiteral("HighestID went down from %1 to %2").arg(highestFloor).arg(highest);
    if (!blockOf.empty() && highest < blockOf.rbegin()->first)
      result.problems << QStringLiteral("HighestID %1 is below the stored record %2").arg(highest).arg(blockOf.rbegin()->first);

    // The keys against the blocks.
    std::vector<std::pair<int32_t, int32_t>> idEntries;
    // The map yields the entries in ID order, and the comparison below depends on that order.
    for (const auto& [id, position] : blockOf) idEntries.emplace_back(id, int32_t(position));
    if (rekeytest::entries(*server->GetIDKey()) != idEntries)
      result.problems << QStringLiteral("the ID key does not name exactly the blocks in the file");
    for (const auto& [size, position] : rekeytest::entries(*server->GetFreeSpaceKey())) {
      const auto f = freeBlocks.find(position);
      if (f == freeBlocks.end() || f->second != size)
        result.problems << QStringLiteral("FreeSpace entry (%1, %2) is not a free block of that size").arg(size).arg(position);
    }
    // Count equals the revision, so the expected index is built from revisions. Records 1 at r5
    // and 2 at r3 come in ID order as (5,1), (3,2) and must be sorted to (3,2), (5,1).
    std::vector<std::pair<int32_t, int32_t>> counts;
    for (const auto& [id, state] : found)
      if (!state.isAbsent()) counts.emplace_back(state.revision, id);
    std::sort(counts.begin(), counts.end());
    if (rekeytest::entries(dynamic_cast<TIntegerKey&>(*server->GetServerKey(QStringLiteral("ByCount")))) != counts)
      result.problems << QStringLiteral("the ByCount index does not match the records");
    highestFloor = std::max(highestFloor, highest);
    server.reset();

    const keyfile::CheckReport report = keyfile::CheckKeyFile(env, keyPath);
    for (const QString& error : report.errors) result.problems << QStringLiteral("key file: ") + error;
  } catch (const std::exception& e) {
    result.problems << QStringLiteral("reopening failed: %1").arg(QString::fromUtf8(e.what()));
  }
  // Settling narrows the choice: if r4 and r5 were allowed and r5 was found, the next check no
  // longer accepts r4.
  if (result.ok()) ledger.settle(found);
  return result;
}

QString emptyFolder(const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder + QStringLiteral("/Server"));
  return folder + QStringLiteral("/Server/Arvale.str");
}

// The ledger and the floor must be reset along with the files; otherwise the old records would
// count as lost and the new, low HighestID as a step down. A data file that does not exist has
// size 0 and is left alone.
bool startAfreshWhenLarge(const QString& folder, const QString& dataPath, Ledger& ledger, int32_t& highestFloor) {
  constexpr int64_t kLimit = 4 * 1024 * 1024;
  if (QFileInfo(dataPath).size() < kLimit) return false;
  emptyFolder(folder);
  ledger = Ledger();
  highestFloor = 0;
  return true;
}

}  // namespace soak
