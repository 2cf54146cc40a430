#pragma once
// The note an import keeps while it stores objects in the data server, so that a run
// stopped part way (a crash, a kill) and run again leaves no object twice and loses
// none: the source's SHA-256, each object the run creates with the revision the run
// leaves it at, and each stored object it changes, as it was before and with the
// revision the run leaves it at. It is written whole and synced before the saves it
// names can be durable, and removed once the run's outermost update bracket has ended.
// The next run of the same importer (over the same bytes; over any with
// TSources::Any) first deletes each noted object it created still as it left it and
// puts back each it changed still as it left it. FORMAT-Admin.md gives the file.

#include "platform/Exceptions.h"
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
    int32_t Revision = 1;  // the revision the run leaves the object at
    int Index = 0;  // the line's place among the entries, from 0
    // An object the run changes: its stream before the run (empty: one it creates).
    QByteArray Before;
  };
  // Whose left-overs a run deals with: those of a run over the same bytes only, or
  // those of the importer's last run that did not end, whatever its source.
  enum class TSources { Same, Any };
  // Whether a left-over object the earlier run created is still the one it stored.
  using TSame = std::function<bool(const TEntry&, IDataObject&)>;

  // The note at `path` (one file per importer, in the base folder) for a source with
  // that SHA-256 (64 lower-case hexadecimal digits).
  TImportNote(QString path, QByteArray digest, TSources sources = TSources::Same);

  // The digest of the bytes as the note gives it.
  static QByteArray Digest(QByteArrayView bytes);
  // The same, of a file read in pieces; EArvaleError when it cannot be read.
  static QByteArray DigestOfFile(const QString& path);
  // The error of a run whose source changed while it ran (it stores nothing).
  static EArvaleError SourceChanged();
  // Raises SourceChanged() unless the file holds the bytes of that digest now (also
  // when it cannot be read): a run checks at its end that its source did not change.
  static void CheckSourceHolds(const QString& path, const QByteArray& digest);

  // The digest the note is written with.
  void SetDigest(const QByteArray& digest) { m_digest = digest; }

  // The entries of a note an earlier run of this importer left; none when there is no
  // note, or (TSources::Same) it names other bytes.
  std::vector<TEntry> LeftOver() const;
  // The digest the earlier run's note names its source by (empty: no note).
  QByteArray LeftOverDigest() const;
  // Deals with the left-overs: each object the earlier run created still stored at its
  // noted revision or below (and, when `same` is given, that it accepts) is deleted;
  // each it changed that is stored above its revision before that run and at its noted
  // revision or below is put back as it was. The others are kept, their IDs in `kept`.
  // Answers the IDs deleted. What it deleted and put back stays noted (after the run's
  // own entries), so that a run stopped before this is durable does it next time. Call
  // it inside the run's bracket, before its saves.
  std::vector<int32_t> DeleteLeftOver(IDataServer& server, const TSame& same = {},
                                      std::vector<int32_t>* kept = nullptr);

  // The IDs DeleteLeftOver (with no `same`) would delete: the created left-over objects
  // still stored as that run left them. Reads only: a check pass asks it before the
  // deletes.
  std::set<int32_t> StillLeftOver(IDataServer& server) const;

  // Notes an object the run creates, at the revision the run leaves it (a later call
  // for the same ID replaces it).
  void Add(int32_t id, int32_t revision = 1);
  // Notes a stored object the run changes, as it is stored now, and the revision the
  // run leaves it at.
  void AddChanged(IDataObject& stored, int32_t revision);
  // The highest ordinary ID (below the fixed single-instance ones) the run notes as one
  // it creates; 0 when none.
  int32_t HighestCreatedID() const;
  // Writes the note whole and synced; do it before the saves it names can be durable.
  void Write();
  // Undoes what the run noted of its own, inside its bracket: the objects it created go,
  // those it changed are put back as they were when noted. Raises on the first failure.
  void PutBack(IDataServer& server);
  // Removes the note: after the run's outermost bracket has ended.
  void Remove();
  // After the run's bracket was abandoned, which dropped its own objects and what it did
  // to the earlier run's left-overs: the note names those left-overs alone (it goes
  // when there are none).
  void KeepLeftOverOnly();

  const QString& Path() const { return m_path; }

private:
  // Puts the stream back over the stored object.
  static void putBack(IDataServer& server, const QByteArray& before, IDataObject& stored);
  static void writeEntry(QByteArray& text, int32_t id, int32_t revision, const QByteArray& before);

  QString m_path;
  QByteArray m_digest;
  TSources m_sources;
  std::vector<int32_t> m_order;             // IDs in the order noted
  std::map<int32_t, int32_t> m_revisions;   // ID -> revision
  std::map<int32_t, QByteArray> m_before;   // ID -> stream before the run, of the changed ones
  std::vector<TEntry> m_carried;            // dealt with by this run, from the earlier note
};
