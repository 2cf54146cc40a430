/*
 * Records what an import is about to store, so that this run or a later one can take it back. Add
 * and AddChanged gather IDs, revisions and old contents in memory, and Write puts them in a text
 * file under the source's digest. PutBack undoes the current run from memory, while DeleteLeftOver
 * undoes an earlier one from the file. Whatever DeleteLeftOver undid is carried into the next
 * Write, so it has to run first: Write replaces the file it reads.
 */
#include "mediator/ImportNote.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/DataFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

TImportNote::TImportNote(QString path, QByteArray digest, TSources sources)
    : m_path(std::move(path)), m_digest(std::move(digest)), m_sources(sources) {}

// Hex text keeps the digest on one line, as the first line of the note requires.
QByteArray TImportNote::Digest(QByteArrayView bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray TImportNote::DigestOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw EArvaleError(Format(u"Cannot open %s: %s", {path, file.errorString()}));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads the file through the hash piece by piece, so a large source is not held in memory; the
  // result equals Digest of the same bytes.
  if (!hash.addData(&file)) throw EArvaleError(Format(u"Cannot read %s: %s", {path, file.errorString()}));
  return hash.result().toHex();
}

EArvaleError TImportNote::SourceChanged() {
  return EArvaleError(QStringLiteral("The source changed while it was imported"));
}

// A source that can no longer be opened or read counts as changed, and the caller gets the same
// error for both.
void TImportNote::CheckSourceHolds(const QString& path, const QByteArray& digest) {
  bool holds = false;
  try {
    holds = DigestOfFile(path) == digest;
  } catch (const EArvaleError&) {
  }
  if (!holds) throw SourceChanged();
}

std::vector<TImportNote::TEntry> TImportNote::LeftOver() const {
  std::vector<TEntry> entries;
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.isEmpty()) return entries;
  // With TSources::Same a note made for another source is treated as if there were none.
  if (m_sources == TSources::Same && lines.front().trimmed() != m_digest) return entries;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // simplified removes the carriage return and doubled spaces. A blank line still splits into
    // one empty word, so front() is valid.
    const QList<QByteArray> words = lines[i].simplified().split(' ');
    if (words.front().isEmpty()) continue;
    // The revision starts as good because a line may leave it out; the entry then keeps its
    // default.
    bool idOk = false, revisionOk = true;
    TEntry entry;
    entry.ID = words.front().toInt(&idOk);
    if (words.size() > 1) entry.Revision = words[1].toInt(&revisionOk);
    if (words.size() > 2) {
      // Damaged Base64 is refused outright, since a partly decoded record must not be put back
      // over a stored one.
      const auto decoded = QByteArray::fromBase64Encoding(words[2], QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded || decoded.decoded.isEmpty()) break;
      entry.Before = *decoded;
    }
    if (!idOk || !revisionOk) break;  // a torn line ends what can be trusted
    // Counts the entries accepted so far. Stopping at a bad line, instead of skipping it, keeps
    // these positions in step with the order in which the objects were noted.
    entry.Index = static_cast<int>(entries.size());
    entries.push_back(entry);
  }
  return entries;
}

QByteArray TImportNote::LeftOverDigest() const {
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readLine().trimmed();
}

void TImportNote::putBack(IDataServer& server, const QByteArray& before, IDataObject& stored) {
  const std::shared_ptr<TDataObject> object = DataObjectFromBytes(before);
  // If the old contents had revision 4 and the stored object is at 5, the old contents are saved
  // going on from 5.
  object->SetRevision(stored.GetRevision());  // revisions only go up
  server.Save(object, true);
}

// Answers only the IDs it deleted; restored records are not among them, and objects changed since
// go to `kept` when the caller gives one.
std::vector<int32_t> TImportNote::DeleteLeftOver(IDataServer& server, const TSame& same, std::vector<int32_t>* kept) {
  std::vector<int32_t> deleted;
  for (const TEntry& entry : LeftOver()) {
    const bool changed = !entry.Before.isEmpty();
    if (entry.ID <= 0) continue;
    const auto stored = server.Load(entry.ID);
    // Either the earlier run never got to save it or it is already gone, so there is nothing to
    // undo.
    if (!stored) continue;
    const int32_t revision = stored->GetRevision();
    // The earlier run saved it (an object it changed, above the revision it had before)
    // and nobody has since (at its noted revision or below: a run stopped between two
    // saves of one object leaves it below).
    if (changed && revision <= DataObjectFromBytes(entry.Before)->GetRevision()) continue;
    // An object noted at revision 1 and found at 2 was saved by someone since, so it stays.
    if (revision > entry.Revision || (same && !same(entry, *stored))) {
      if (kept) kept->push_back(entry.ID);
      continue;
    }
    if (changed) {
      putBack(server, entry.Before, *stored);
    } else {
      server.Delete(entry.ID);
      deleted.push_back(entry.ID);
    }
    // Only what was undone here is carried on; objects kept or not found drop out of the next
    // note.
    m_carried.push_back(entry);
  }
  return deleted;
}

// Changes nothing: it looks only at created objects and judges them by revision, without comparing
// contents.
std::set<int32_t> TImportNote::StillLeftOver(IDataServer& server) const {
  std::set<int32_t> ids;
  for (const TEntry& entry : LeftOver()) {
    if (!entry.Before.isEmpty() || entry.ID <= 0) continue;
    const auto stored = server.Load(entry.ID);
    if (stored && stored->GetRevision() <= entry.Revision) ids.insert(entry.ID);
  }
  return ids;
}

void TImportNote::Add(int32_t id, int32_t revision) {
  // Each ID stands once, where it was first noted. Adding 812 at revision 1 and again at 2 gives
  // the single line "812 2".
  if (!m_revisions.count(id)) m_order.push_back(id);
  m_revisions[id] = revision;
}

// Must be called while the object still has its old contents, before the run saves over it.
void TImportNote::AddChanged(IDataObject& stored, int32_t revision) {
  const int32_t id = stored.GetID();
  Add(id, revision);
  // As it was before the run: a second note of it keeps the first.
  if (!m_before.count(id)) m_before[id] = DataObjectBytes(stored);
}

int32_t TImportNote::HighestCreatedID() const {
  int32_t highest = 0;
  // Fixed IDs and records that existed before the run do not count; the answer is 0 when nothing
  // was created.
  for (const auto& [id, revision] : m_revisions)
    if (id < FirstFixedID && !m_before.count(id)) highest = std::max(highest, id);
  return highest;
}

void TImportNote::writeEntry(QByteArray& text, int32_t id, int32_t revision, const QByteArray& before) {
  text += QByteArray::number(id);
  // Old contents are the third word, so the revision is written before them even when it is 1.
  // Without them a created object at revision 1 is just "812", and at 3 it is "812 3".
  if (!before.isEmpty()) text += ' ' + QByteArray::number(revision) + ' ' + before.toBase64();
  else if (revision != 1) text += ' ' + QByteArray::number(revision);
  text += "\r\n";
}

void TImportNote::Write() {
  QByteArray text = m_digest + "\r\n";
  for (const int32_t id : m_order) {
    int32_t revision = m_revisions.at(id);
    const auto own = m_before.find(id);
    QByteArray before = own != m_before.end() ? own->second : QByteArray();
    // An object the earlier run noted too, which this run dealt with first: were this
    // run stopped before that is durable, its changes count from before the earlier run,
    // and an object it created may stand at the earlier run's revision.
    for (const TEntry& carried : m_carried) {
      if (carried.ID != id) continue;
      if (!before.isEmpty() && !carried.Before.isEmpty()) before = carried.Before;
      // If this run notes revision 1 and the earlier run noted 3, the line says 3; otherwise an
      // object still at 3 would look changed by someone else and be kept.
      if (before.isEmpty() && carried.Before.isEmpty()) revision = std::max(revision, carried.Revision);
    }
    writeEntry(text, id, revision, before);
  }
  // Objects the earlier run noted and this one does not touch follow at the end, which leaves the
  // positions of this run's own entries as they are.
  for (const TEntry& entry : m_carried)
    if (!m_revisions.count(entry.ID)) writeEntry(text, entry.ID, entry.Revision, entry.Before);
  AtomicFile::write(m_path, text);
}

void TImportNote::PutBack(IDataServer& server) {
  // Undone in reverse, the last noted first.
  for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
    const int32_t id = *it;
    const auto stored = server.Load(id);
    if (!stored) continue;
    const auto before = m_before.find(id);
    if (before == m_before.end()) {
      // No old contents means the run created it. A replaced record is restored only when its
      // revision went up, because otherwise this run never saved it.
      server.Delete(id);
    } else if (stored->GetRevision() > DataObjectFromBytes(before->second)->GetRevision()) {
      putBack(server, before->second, *stored);
    }
  }
}

void TImportNote::Remove() { QFile::remove(m_path); }

void TImportNote::KeepLeftOverOnly() {
  // This run's entries go before Write is called, which would otherwise list them again; the note
  // stays on disk only while an earlier run's entries are carried.
  m_order.clear();
  m_revisions.clear();
  m_before.clear();
  if (m_carried.empty()) Remove();
  else Write();
}
