#include "mediator/ImportNote.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/DataFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

TImportNote::TImportNote(QString path, QByteArray digest) : m_path(std::move(path)), m_digest(std::move(digest)) {}

QByteArray TImportNote::Digest(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray TImportNote::DigestOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw EArvaleError(Format(u"Cannot open %s: %s", {path, file.errorString()}));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) throw EArvaleError(Format(u"Cannot read %s: %s", {path, file.errorString()}));
  return hash.result().toHex();
}

std::vector<TImportNote::TEntry> TImportNote::LeftOver() const {
  std::vector<TEntry> entries;
  QFile file(m_path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.isEmpty() || lines.front().trimmed() != m_digest) return entries;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> words = lines[i].simplified().split(' ');
    if (words.front().isEmpty()) continue;
    bool idOk = false, revisionOk = true;
    TEntry entry;
    entry.ID = words.front().toInt(&idOk);
    if (words.size() > 1) entry.Revision = words[1].toInt(&revisionOk);
    if (!idOk || !revisionOk) break;  // a torn line ends what can be trusted
    entry.Index = static_cast<int>(entries.size());
    entries.push_back(entry);
  }
  return entries;
}

std::vector<int32_t> TImportNote::DeleteLeftOver(IDataServer& server,
                                                 const std::function<bool(const TEntry&, IDataObject&)>& same,
                                                 std::vector<int32_t>* kept) {
  std::vector<int32_t> deleted;
  for (const TEntry& entry : LeftOver()) {
    if (entry.ID <= 0 || entry.ID >= FirstFixedID) continue;
    const auto stored = server.Load(entry.ID);
    if (!stored) continue;
    if (stored->GetRevision() != entry.Revision || (same && !same(entry, *stored))) {
      if (kept) kept->push_back(entry.ID);
      continue;
    }
    server.Delete(entry.ID);
    deleted.push_back(entry.ID);
    m_carried.push_back(entry);
  }
  return deleted;
}

std::set<int32_t> TImportNote::StillLeftOver(IDataServer& server) const {
  std::set<int32_t> ids;
  for (const TEntry& entry : LeftOver()) {
    if (entry.ID <= 0 || entry.ID >= FirstFixedID) continue;
    const auto stored = server.Load(entry.ID);
    if (stored && stored->GetRevision() == entry.Revision) ids.insert(entry.ID);
  }
  return ids;
}

void TImportNote::Add(int32_t id, int32_t revision) {
  if (!m_revisions.count(id)) m_order.push_back(id);
  m_revisions[id] = revision;
}

void TImportNote::Write() {
  QByteArray text = m_digest + "\r\n";
  for (const int32_t id : m_order) {
    text += QByteArray::number(id);
    const int32_t revision = m_revisions.at(id);
    if (revision != 1) text += ' ' + QByteArray::number(revision);
    text += "\r\n";
  }
  for (const TEntry& entry : m_carried) {
    if (m_revisions.count(entry.ID)) continue;
    text += QByteArray::number(entry.ID);
    if (entry.Revision != 1) text += ' ' + QByteArray::number(entry.Revision);
    text += "\r\n";
  }
  AtomicFile::write(m_path, text);
}

void TImportNote::Remove() { QFile::remove(m_path); }
