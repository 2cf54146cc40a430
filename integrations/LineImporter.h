#pragma once
// The frame of the importers that read another system's patient list one text line
// per patient. The source is read as text in pieces (TextLines.h: decoded as
// platform's ReadFileText decodes, UTF-8 or Windows-1252; lines end in CR LF, LF or
// CR; never held whole) and walked twice: a check pass parses every line into a
// scratch patient, storing nothing and drawing no counter value, so that a bad line
// stores nothing; then a store pass parses each line again and stores its patient. The
// passes store through one import run (mediator/ImportRun.h): the left-overs of the
// importer's last run that did not end go first, new objects' IDs are drawn and noted,
// and the patients the lines update noted as they are, before the first save, so that
// a run killed part way and run again leaves no patient twice and loses no change; a
// run that fails, or whose source changed in any way between its passes, leaves the
// practice as it was. A line holding a NUL character is refused by the check pass.
// Mapping files take their new keys in the check pass and are written on every path.

#include "integrations/Importer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class IDentalPatient;
class ITarvisServer;
class TImportRun;

class TLineImporter : public TImporter {
public:
  using TImporter::TImporter;

  // Both passes in the run's update bracket; the run ends (its saves durable, its note
  // removed) before the closing message.
  void DoImport() override;

  // The check pass alone over a text, as the source would be read (the fuzz targets'
  // entry): every line parsed into a scratch patient, nothing stored or written.
  void CheckText(const QString& text);

  // Told (caption, lines done, lines) after each line of the store pass.
  using TProgressEvent = std::function<void(const QString&, int64_t, int64_t)>;
  void SetOnProgress(TProgressEvent event) { m_onProgress = std::move(event); }

protected:
  enum class TPass { Check, Store };

  // The run brackets the import itself.
  bool BracketsImport() const override { return false; }

  // The note's file name in the base folder ("<name>.pending").
  virtual QString NoteName() const = 0;
  // Lines before the first patient line; CheckHeader sees them in the check pass.
  virtual int HeaderLines() const { return 0; }
  virtual void CheckHeader(const QStringList& /*lines*/) {}
  // Whether a line makes a patient; the others are passed over uncounted. By default
  // every line that is not empty.
  virtual bool ReadsLine(const QString& line) const { return !line.isEmpty(); }
  // The patient a line updates, or null for a new one. Read-only: called in the check
  // pass, whose answers the store pass follows (it loads the same patient again, and a
  // patient an earlier stopped run left over, which the run deletes, counts as none).
  virtual std::shared_ptr<IDentalPatient> ExistingPatient(const QString& /*line*/) { return nullptr; }
  // Parses the line into the patient; false: the line is counted, not stored.
  virtual bool ParseLine(const QString& line, IDentalPatient& patient) = 0;
  // The error a failed line ends the run with: "%s\rLine %d: %s" with the error's
  // message, the line counter and the line; null to let the error go on as it is.
  virtual QString LineError(const QString& message, const QString& line) const;
  // Whether saves tell the data server's observers, and whether they go straight to
  // the data file (ITarvisServer::SaveDirect).
  virtual bool NotifiesSaves() const { return false; }
  virtual bool SavesDirect() const { return false; }
  // Called before the check pass and after the store pass (also when a pass fails):
  // the mapping files are read and written here.
  virtual void OpenMappings() {}
  virtual void WriteMappings() {}

  TPass Pass() const { return m_pass; }
  bool Storing() const { return m_pass == TPass::Store; }
  // The number of the line being parsed among the lines read (empty and passed-over
  // lines not counted), from 1.
  int32_t LineCounter() const { return m_lineCounter; }
  // The number of the line in the file, from 1.
  int32_t PhysicalLine() const { return m_physicalLine; }
  ITarvisServer& Server() const { return *m_server; }
  // An ID for an object the parse of a line saves itself (an appointment; the line's
  // new patient through DrawPatientID): the check pass plans it and answers 0, the
  // store pass answers the ID drawn and noted for it before the first save, noted at
  // the revision the run leaves the object at.
  int32_t NewObjectID(int32_t revision = 1);
  // Gives the line's new patient its ID in the store pass, for a parse that saves it
  // (`revision`: the number of saves of the run); the frame then draws none for it.
  void DrawPatientID(IDentalPatient& patient, int32_t revision);
  // The next patient number, drawn in the store pass (a run that fails gives it back).
  int32_t NextPatientNumber();

private:
  // The lines of a pass: the next one (false after the last), and how far the pass is
  // (done, of all).
  struct TLineSource {
    std::function<bool(QString&)> next;
    std::function<std::pair<int64_t, int64_t>()> progress;
  };
  static QStringList splitLines(const QString& text);
  void walk(const TLineSource& source, TPass pass);
  void parseOne(const QString& line, TPass pass);
  void writeMappingsAfterError();

  std::shared_ptr<ITarvisServer> m_server;
  TImportRun* m_run = nullptr;  // while DoImport runs
  TPass m_pass = TPass::Check;
  int32_t m_lineCounter = 0;
  int32_t m_physicalLine = 0;
  std::vector<int32_t> m_planned;   // the check pass's new objects: their revisions
  std::vector<int32_t> m_newIDs;    // drawn before the store pass
  std::vector<int32_t> m_existing;  // each line's patient to update (0: a new one), from the check pass
  std::set<int32_t> m_leftOver;     // an earlier run's objects this run deletes
  bool m_lineDrewPatient = false;
  size_t m_nextNewID = 0;
  TProgressEvent m_onProgress;
};

// Every line importer refuses a line that holds a NUL character: EArvaleError "The line
// holds a NUL byte at column %d" (the first, from 1); nothing for any other line.
void RefuseNulByte(const QString& line);
// The line as an error names it: each NUL shown as "\0".
QString ShownLine(const QString& line);
// The text of columns `first` to `last` of a line, counted from 1, ends included;
// columns past the end of the line read as nothing.
QString Columns(const QString& line, int first, int last);
// The field at the index, empty past the end.
QString FieldAt(const QStringList& fields, qsizetype index);
// The "Mac" rule of surnames: a field beginning with a blank gives "Mac" and the
// capitalised rest ("␣DONALD" -> "MacDonald"); else the capitalised field.
QString MacSurname(const QString& field);
// The trimmed, non-empty parts joined with CR LF.
QString JoinAddress(const QStringList& parts);
