#pragma once
// The support staff's data functions (the Special menu and the administrator
// function), without a window, so that the main window and tools/arvale-admin run the
// same code: the anonymiser, the exports and the import of stored objects, and the
// two runs of the due-totals recalculation. Each works on the data server of this
// process (DataServer()), takes what the user answered (paths, the chosen files) and
// tells its progress through a callback; the questions themselves are the caller's.
// Files are written whole (AtomicFile); stored changes are made in update brackets.
// FORMAT-Admin.md gives the files.

#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace AdminFunctions {

// Progress of a run: what is being done, how far, and out of how many (maximum 0:
// not known yet). May be empty.
using TProgress = std::function<void(const QString& caption, int64_t position, int64_t maximum)>;

// Random(n): an integer from 0 to n - 1.
using TRandom = std::function<int32_t(int32_t n)>;
// A source seeded from the system's random device.
TRandom SystemRandom();

// The IDs of every stored object that is a patient, in file order (ForEachObject,
// unreadable blocks skipped).
std::vector<int32_t> ListPatientIDs(const TProgress& progress = {});

// The warning asked before the anonymiser runs (Yes/No).
QString AnonymiseQuestion(int patientCount);

// Turns the patients into test data, in one update bracket: each loses its address
// and CHI number; a birth date moves by Random(7300) - 3650 days and, when that lands
// less than 3000 days before today, back by a further Random(1500) days; it is never
// after today. Saved with notification. An ID that names no patient is skipped.
void AnonymisePatients(const std::vector<int32_t>& ids, const TRandom& random, const TProgress& progress = {});
// What the anonymiser changes in one patient (not saved), as above, drawing from `draw`
// in a fixed order: the same draws give the same patient.
void AnonymisePatient(IPatient& patient, const TRandom& draw, double today);

// Overwrites every byte of the data file that holds neither a block header nor live
// data with zeros, through the file layer, and syncs it; the save journal keeps no
// old records either. False, with nothing done, when the data server of this process
// has no local file (the client program). Run it after the anonymiser, so that no
// old copy of a patient remains in the file.
bool ClearUnusedSpace(const TProgress& progress = {});

// The staff list as one component stream, written whole to the path.
void ExportStaff(IStaff& staff, const QString& path);

// "ChartLayouts.mob" in the base folder.
QString ChartLayoutsPath();
// The confirmation asked before ExportChartLayouts writes (Yes/No).
QString ExportChartLayoutsQuestion(const QString& path);
// The data server's chart layouts, in list order, one component stream after the
// other, written whole to the path. Answers how many were written.
int ExportChartLayouts(const QString& path);

// Stores every object of a file written by ExportStaff or ExportChartLayouts (or any
// file of data-object streams laid end to end) as new objects; a single-instance
// record replaces the stored one under its fixed ID. The whole file is read and
// checked first: EArvaleError naming the file and the offset of the first component
// that is not a registered data object, and then nothing is stored. Then all are
// saved with notification through one import run (ImportRun.h), and the chart
// layouts are read again on next use. Answers how many were stored. What the last
// import left when it did not end (a crash, a kill), whatever its file, goes first
// (ImportPendingPath notes it); a run that fails leaves the practice as it was
// before it (undone, or its bracket abandoned when the undo cannot be written).
int ImportObjects(const QString& path, const TProgress& progress = {});
// "ImportObjects.pending" in the base folder: while an import runs, its note (the
// file's digest, the IDs given to its objects, the records it replaces as they were).
QString ImportPendingPath();

// "DuePatients.txt" in the base folder.
QString DuePatientsPath();

struct TRecalcDueResult {
  bool Created = false;  // the first run: the list was written, nothing else changed
  int Count = 0;         // patients listed (first run) or updated (second run)
  QString Path;
};

// The first run (no list yet): progress caption "Creating " + path; the patients who
// owe money, dentist by dentist in the staff list's order, written whole to the list.
// The second run (the list exists): caption "Processing " + path; each listed patient's
// balance worked out again (TDentalPatientBundle) and saved without notification, in
// update brackets of BracketSize patients; blank lines are skipped. A line that is no
// integer raises EConvertError "'%s' is not a valid integer value" there: the patients
// before it stay updated. The list is left in place.
TRecalcDueResult RecalcDueTotals(IStaff& staff, const TProgress& progress = {});
constexpr int RecalcBracketSize = 250;
// The text shown after the second run: "%d patients updated".
QString RecalcDoneText(int count);

}  // namespace AdminFunctions
