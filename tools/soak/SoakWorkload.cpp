#include "SoakWorkload.h"

#include "store/testsupport/DataFileTestSupport.h"

#include "store/StreamingContainer.h"

#include <QFileInfo>

namespace soak {

namespace {

// Above this many records, deletes outnumber new ones, so that a long run keeps
// its files (and each rebuild) small.
constexpr size_t kMaxRecords = 300;

QString keyPathOf(const QString& dataPath) {
  const QFileInfo info(dataPath);
  return info.absolutePath() + QStringLiteral("/") + info.completeBaseName() + QStringLiteral(".key");
}

}  // namespace

int nameLength(std::mt19937& random) { return int(random() % 400); }

Workload::Workload(QString dataPath, Env* env, uint32_t seed, ReportLine report)
    : m_dataPath(std::move(dataPath)), m_env(env), m_random(seed), m_report(std::move(report)) {}

Workload::~Workload() = default;

void Workload::open() {
  m_depth = 0;
  m_server = TDataServer::Create<rekeytest::TIndexedServer>(m_dataPath, [](TDataServer*, int64_t, int64_t) {}, m_env);
  m_server->showStatistics = false;
  // Blocks with and without checksums, as the "WriteChecksums" setting is turned on
  // and off between runs.
  m_server->GetDataFile().setWriteChecksums(m_random() % 2 == 0);
  // A small journal limit now and then, so that long brackets empty it too.
  if (m_random() % 4 == 0) m_server->GetDataFile().setJournalLimit(int64_t(4096 + m_random() % 65536));
  m_present.clear();
  for (int32_t id = 1; id <= m_server->GetHighestID(); ++id)
    if (m_server->Load(id)) m_present.push_back(id);
}

void Workload::drop() {
  m_depth = 0;
  m_server.reset();
}

// The state a save gives the record: the next revision, the bytes it will be stored as.
ObjectState Workload::stateAfterSave(TTestRecord& record, int32_t id) {
  const int32_t oldID = record.GetID(), oldRevision = record.GetRevision();
  record.SetID(id);
  record.SetRevision(oldRevision + 1);
  record.Count = oldRevision + 1;
  ObjectState state{oldRevision + 1, crcOf(record.SaveToBytes())};
  record.SetID(oldID);
  record.SetRevision(oldRevision);
  return state;
}

void Workload::step() {
  const int roll = int(m_random() % 100);
  if (roll < 5 && m_depth < 2) {
    m_server->BeginUpdate();
    if (m_depth++ == 0) m_report("B\n");
  } else if (roll < 9 && m_depth > 0) {
    m_server->EndUpdate();
    if (--m_depth == 0) m_report("K\n");
  } else if (roll < 11 && m_depth == 0) {
    maintenance();
  } else {
    change();
  }
}

void Workload::saveOne() {
  const int depth = m_depth;
  m_depth = 0;
  m_report("M save outside a bracket\n");
  try {
    change();
  } catch (...) {
    m_depth = depth;
    throw;
  }
  m_depth = depth;
}

void Workload::change() {
  const int roll = int(m_random() % 100);
  const bool crowded = m_present.size() > kMaxRecords;
  if (m_present.empty() || roll < (crowded ? 5 : 30)) {
    auto r = std::make_shared<TTestRecord>();
    r->Name = QString(nameLength(m_random), QChar(u'a' + int(m_random() % 26)));
    const int32_t id = m_server->GetHighestID() + 1;  // the ID a new record gets
    const ObjectState state = stateAfterSave(*r, id);
    m_report(startLine(id, state));
    r->Count = 1;
    m_server->Save(r, false);
    if (r->GetID() != id || crcOf(r->SaveToBytes()) != state.crc)
      throw Exception(QStringLiteral("new record %1 (revision %2) is not the one announced as %3")
                          .arg(r->GetID()).arg(r->GetRevision()).arg(id));
    m_present.push_back(id);
    m_report(doneLine(id, state));
    return;
  }
  const size_t at = m_random() % m_present.size();
  const int32_t id = m_present[at];
  if (roll < (crowded ? 60 : 88)) {
    auto r = std::dynamic_pointer_cast<TTestRecord>(m_server->Get(id));
    if (!r) throw Exception(QStringLiteral("record %1 is not a test record").arg(id));
    const int kind = int(m_random() % 3);
    const int length = int(r->Name.size());
    int newLength = length;                                  // the same size
    if (kind == 1) newLength = length + 50 + nameLength(m_random);  // grown: moves
    else if (kind == 2) newLength = length > 150 ? int(m_random() % (length - 100)) : length / 2;  // shrunk: splits
    newLength = std::min(newLength, 1200);
    r->Name = QString(newLength, QChar(u'a' + int(m_random() % 26)));
    const ObjectState state = stateAfterSave(*r, id);
    m_report(startLine(id, state));
    r->Count = state.revision;
    m_server->Save(r, false);
    if (crcOf(r->SaveToBytes()) != state.crc)
      throw Exception(QStringLiteral("record %1 saved at revision %2 is not the one announced").arg(id).arg(r->GetRevision()));
    m_report(doneLine(id, state));
  } else {
    m_report(startLine(id, ObjectState::absent()));
    m_server->Delete(id);
    m_present.erase(m_present.begin() + long(at));
    m_report(doneLine(id, ObjectState::absent()));
  }
}

void Workload::maintenance() {
  const int what = int(m_random() % 3);
  if (what == 0) {
    m_report("M key file closed and reopened\n");
    drop();
    open();
  } else if (what == 1) {
    m_report("M keys rebuilt\n");
    drop();
    m_env->removeFile(keyPathOf(m_dataPath));
    open();
  } else {
    m_report("M keys rebuilt over a stale copy\n");
    drop();
    m_env->removeFile(keyPathOf(m_dataPath));
    addStaleCopy();
    open();
  }
}

// A second copy of a record at a lower revision, appended to the closed data file:
// the rebuild's duplicate pass must keep the newer one.
void Workload::addStaleCopy() {
  TObjectDataFile file(m_env);
  file.open(m_dataPath);
  for (int tries = 0; tries < 8 && !m_present.empty(); ++tries) {
    const int32_t id = m_present[m_random() % m_present.size()];
    // The record's revision, read from its stored bytes.
    // (Its block is found by a walk: the key file is gone.)
    int64_t position = TDataFileHeader::Size;
    int32_t revision = 0;
    while (position < file.size()) {
      TBlockHeader header;
      QByteArray stream;
      const TBlockHeader raw = file.readBlockHeader(position);
      if (file.readBlock(position, header, stream)) {
        auto object = DataObjectFromBytes(stream);
        if (object->GetID() == id) revision = object->GetRevision();
      }
      position += raw.BlockSize;
    }
    if (revision < 2) continue;
    auto stale = std::make_shared<TTestRecord>();
    stale->SetID(id);
    stale->SetRevision(revision - 1);
    stale->Count = revision - 1;
    stale->Name = QStringLiteral("stale");
    datafiletest::saveBlock(file, -1, stale->SaveToBytes());
    break;
  }
  file.close();
}

}  // namespace soak
