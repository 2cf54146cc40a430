#pragma once
// The note an import keeps while it stores objects in the data server, so that a run
// stopped part way (a crash, a kill) and run again leaves no object twice: the source's
// SHA-256 and each object the run creates, with the revision the run leaves it at. It
// is written whole and synced before the saves it names can be durable, and removed
// once the run's outermost update bracket has ended. The next run of the same importer
// over the same bytes first deletes each noted object still at its noted revision.
// FORMAT-Admin.md gives the file.

#include "store/DataServer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class TImportNote {
public:
  struct TEntry {
    int32_t ID = 0;
    int32_t Revision = 1;
    int Index = 0;  // the line's place among the entries, from 0
  };

  // The note at `path` (one file per importer, in the base folder) for a source with
  // that SHA-256 (64 lower-case hexadecimal digits).
  TImportNote(QString path, QByteArray digest);

  // The digest of the bytes as the note gives it.
  static QByteArray Digest(const QByteArray& bytes);
  // The same, of a file read in pieces; EArvaleError when it cannot be read.
  static QByteArray DigestOfFile(const QString& path);

  // The entries of a note an earlier run of this importer left over the same bytes;
  // none when there is no note or it names other bytes.
  std::vector<TEntry> LeftOver() const;
  // Deletes each left-over object still stored at its noted revision (and, when
  // `same` is given, that it accepts); the others are kept, their IDs in `kept`.
  // The deleted ones stay noted (after the run's own entries), so that a run stopped before the deletes are durable
  // deletes them next time. Call it inside the run's bracket, before its saves.
  std::vector<int32_t> DeleteLeftOver(IDataServer& server,
                                      const std::function<bool(const TEntry&, IDataObject&)>& same = {},
                                      std::vector<int32_t>* kept = nullptr);

  // The IDs DeleteLeftOver (with no `same`) would delete: the left-over objects still
  // stored at their noted revision. Reads only: a check pass asks it before the deletes.
  std::set<int32_t> StillLeftOver(IDataServer& server) const;

  // Notes an object the run creates, at the revision the run leaves it (a later call
  // for the same ID replaces it).
  void Add(int32_t id, int32_t revision = 1);
  // Writes the note whole and synced; do it before the saves it names can be durable.
  void Write();
  // Removes the note: after the run's outermost bracket has ended.
  void Remove();

  const QString& Path() const { return m_path; }

private:
  QString m_path;
  QByteArray m_digest;
  std::vector<int32_t> m_order;          // IDs in the order noted
  std::map<int32_t, int32_t> m_revisions;  // ID -> revision
  std::vector<TEntry> m_carried;            // deleted by this run, from the earlier note
};
