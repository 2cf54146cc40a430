#pragma once
// The frame of an import run, shared by the importers of other practice systems'
// data: the import object file "Import.str" in the base folder (the data file's
// layout, FORMAT.md), the progress window, one data-server update bracket around the
// descendant's DoImport (unless it brackets itself), and the closing messages.

#include "store/DataObjects.h"

#include <QBuffer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class TImportProgressForm;

class TImporter : public virtual IInterface, public std::enable_shared_from_this<TImporter> {
public:
  explicit TImporter(QString sourcePath);
  ~TImporter() override;
  TImporter(const TImporter&) = delete;
  TImporter& operator=(const TImporter&) = delete;

  // Reads the source; called by Execute inside the bracket.
  virtual void DoImport() = 0;
  // What the closing message says the data was read into: the object file's name.
  virtual QString DoneName(const QString& objectFileName);
  // One import run: "Import.str" written afresh, the main window disabled, the
  // progress window shown, DoImport in an update bracket, then "Import cancelled"
  // when the user cancelled and "Data read into %s". The bracket, the windows and the
  // streams are released on every way out; an error of DoImport goes on to the
  // caller without the closing message, and the records written before it stay.
  virtual void Execute();

  // Appends the object to "Import.str" as one record (a revision of 0 is raised to 1).
  void WriteObject(IDataObject& object);
  // Counts one object in the progress window, repainted after every 16th.
  void RecordObject(const QString& className, bool saved);

  // The window disabled while a run lasts (none: nothing is disabled).
  void SetMainWindow(QWidget* window) { m_mainWindow = window; }
  // The progress window's millisecond clock (tests fix it).
  void SetProgressClock(std::function<int64_t()> clock) { m_progressClock = std::move(clock); }
  // Called once the progress window is shown, before DoImport (tests look at it).
  void SetOnProgressShown(std::function<void(TImportProgressForm&)> hook) { m_onProgressShown = std::move(hook); }

  // "Import.str" in the base folder.
  static QString ObjectFilePath();

  const QString& SourcePath() const { return m_sourcePath; }
  int32_t ObjectCounter() const { return m_objectCounter; }

protected:
  // Whether Execute brackets DoImport in a data-server update (by default); an importer
  // that stores through a run of its own (mediator/ImportRun.h) brackets itself.
  virtual bool BracketsImport() const { return true; }
  // Called once DoImport and its bracket have ended (what it stored is durable),
  // before the closing message, which may stay on the screen for long.
  virtual void Stored() {}
  // The running import's progress window (null outside Execute).
  TImportProgressForm* ProgressForm() const { return m_progressForm.get(); }
  // Scratch for descendants, alive while Execute runs.
  QBuffer* ReadBuffer() const { return m_readBuffer.get(); }

private:
  void runFramed();

  QString m_sourcePath;
  std::unique_ptr<QBuffer> m_readBuffer;
  std::unique_ptr<TImportProgressForm> m_progressForm;
  int32_t m_objectCounter = 0;
  // Appends to the object file while Execute runs.
  std::function<void(const char*, size_t)> m_objectFile;
  std::unique_ptr<QBuffer> m_recordBuffer;

  QWidget* m_mainWindow = nullptr;
  std::function<int64_t()> m_progressClock;
  std::function<void(TImportProgressForm&)> m_onProgressShown;
};
