#pragma once
// One run of an importer that stores objects in the data server, as every such
// importer runs: its own update bracket, the outermost, held where the data server can
// hold it (IDataFile::HoldUpdate); its note (ImportNote.h, "<name>.pending" in the base
// folder); what the importer's last run left when it did not end, whatever its source,
// dealt with before this run saves anything; and the two ways out. A run that ends
// makes its saves durable, then removes the note. A run that fails deletes what it
// created, puts back what it changed and the counters it drew from, and ends its
// bracket, then removes the note; when that cannot be written (a full disk), the held
// bracket is abandoned, so that the next open finds the practice as it was before the
// run (the note stays for the left-overs of the earlier run, which come back with it).

#include "mediator/ImportNote.h"
#include "store/CountersUnit.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class Exception;
class IDataServer;
class ITarvisServer;

class TImportRun {
public:
  // The run of the importer whose note is `noteName` + ".pending" in the base folder.
  TImportRun(std::shared_ptr<IDataServer> server, const QString& noteName);
  // A run still open fails.
  ~TImportRun();
  TImportRun(const TImportRun&) = delete;
  TImportRun& operator=(const TImportRun&) = delete;

  // Opens the run's bracket (held where it can be) and removes the temporaries of note
  // writes that a kill cut short.
  void Open();

  // The objects the importer's last run created and left as it left them (reads only: a
  // check pass counts them as none).
  std::set<int32_t> LeftOver() const;
  // Deals with that run's left-overs: deleted, or put back as they were (ImportNote.h);
  // answers the IDs of those changed since, which are kept (and of those created that
  // `same`, when given, does not take for the earlier run's). Before WriteNote: until
  // then the note stays the earlier run's.
  std::vector<int32_t> RemoveLeftOver(const TImportNote::TSame& same = {});

  // Notes an object the run creates, at the revision the run leaves it.
  void Created(int32_t id, int32_t revision = 1);
  // Notes a stored object the run changes, as it is now, and the saves the run makes of it.
  void Changing(IDataObject& stored, int32_t saves = 1);
  // Writes the note, naming the source by its digest: before the saves it names. The
  // data file's ID counter is first made durable past the IDs it names as created, so
  // that a kill, which takes back the bracket, hands none of them out again.
  void WriteNote(const QByteArray& digest);

  // The practice data server's counters, through the run: a run that fails puts back
  // what it drew (when nothing else has drawn since).
  int32_t NextCounterValue(TCounterType type);
  int32_t GetCounterValue(TCounterType type);
  void SetCounterValue(TCounterType type, int32_t value);

  // The run's saves are done: its bracket ends (they are durable), then the note goes.
  // A bracket whose end fails is abandoned, and the error goes on.
  void Finish();
  // The run failed (its error on its way out): see above. Raises nothing. When the run
  // is abandoned, the error's message says so.
  void Fail(Exception* error = nullptr) noexcept;

  // Whether the run was abandoned (the data server refuses changes until reopened).
  bool Abandoned() const { return m_abandoned; }
  const TImportNote& Note() const { return m_note; }

  // The message a failed run's error is given when it was abandoned.
  static QString AbandonedText(const QString& error);

private:
  ITarvisServer& tarvis();
  void endBracket();
  void abandon() noexcept;
  void removeNote();

  std::shared_ptr<IDataServer> m_server;
  TImportNote m_note;
  bool m_open = false;       // opened, neither finished nor failed
  bool m_inBracket = false;  // its bracket not ended yet
  bool m_held = false;
  bool m_abandoned = false;
  bool m_leftOverDealt = false;  // RemoveLeftOver has run: the note is this run's
  // The counters the run drew from: as they were before it, and as it left them.
  std::map<TCounterType, std::pair<int32_t, int32_t>> m_counters;
};
