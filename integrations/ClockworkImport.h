#pragma once
// Another system's patient file of 512-byte records after a 512-byte header, read
// whole into memory once: every record whose first byte is not 0xFF becomes a new patient, saved
// in batches of 512 with notification inside one update bracket. Beside the source it
// keeps "DentistInitials.txt" (initials to staff IDs, "?" for none yet) and writes
// "Addresses.csv" (each patient's address lines as comma text); FORMAT.md gives both.
// The whole file is read first, storing nothing: a bad record ends the run with
// nothing stored and neither side file written. It stores through one import run
// (mediator/ImportRun.h): the left-overs of its last run that did not end go first and
// new patients' IDs are noted before the first save, so a run killed part way and run
// again leaves no patient twice; a record without a patient number is numbered from
// the counter (past the file's own numbers) as it is stored; a run that fails, or
// whose file changed while it ran, leaves the practice as it was. Not a
// TImporter: no "Import.str", its own progress window.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IDentalPatient;
class IProgressWindow;
class ITarvisServer;
class TImportMapping;
class TImportRun;

class TClockworkImporter {
public:
  // Reads the file whole, once (ReadFileCopy's error when it cannot be).
  explicit TClockworkImporter(QString sourcePath);
  ~TClockworkImporter();
  TClockworkImporter(const TClockworkImporter&) = delete;
  TClockworkImporter& operator=(const TClockworkImporter&) = delete;

  // One run over the connected data server; answers the number of patients stored.
  // An error is written to the debug log as "%s at offset %d" and goes on.
  int32_t Execute();

  // The check of every record alone (the fuzz target's entry): nothing stored or
  // written; answers the number of live records.
  int32_t Check();

  // Told the size of each batch as it is stored (tests look at them).
  void SetOnBatch(std::function<void(int32_t)> event) { m_onBatch = std::move(event); }

  static constexpr int64_t RecordSize = 512;
  static constexpr int BatchSize = 512;

private:
  enum class TPass { Check, Store };
  void walk(TPass pass);
  // The record at the cursor as a new patient; its address lines in `lines`.
  std::shared_ptr<IDentalPatient> readRecord(const uint8_t* record, QStringList& lines);
  void flush();

  QString m_sourcePath;
  QByteArray m_bytes;  // the file, read once
  std::unique_ptr<TImportMapping> m_initials;
  int64_t m_cursor = 0;
  std::unique_ptr<IProgressWindow> m_progress;
  std::vector<std::shared_ptr<IDentalPatient>> m_pending;
  int32_t m_stored = 0;
  QStringList m_addresses;  // the address dump, one comma text per patient
  std::shared_ptr<ITarvisServer> m_server;
  int32_t m_live = 0;             // counted by the check pass
  int32_t m_highestCode = 0;      // the highest patient number of the records
  std::vector<int32_t> m_newIDs;  // drawn before the store pass
  size_t m_nextNewID = 0;
  TImportRun* m_run = nullptr;    // while Execute stores
  std::function<void(int32_t)> m_onBatch;
};
