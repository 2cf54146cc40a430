/*
 * Runs the bulk jobs on stored practice data: test-data patients, exports, imports and balance
 * recalculation. The database jobs load objects by ID from the connected server, change them and
 * save them, inside an UpdateBracket or, for an import, a TImportRun that can undo what it stored.
 * The ID list from ListPatientIDs feeds AnonymisePatients, and the streams the exports lay end to
 * end are what ImportObjects reads back. RecalcDueTotals keeps its state between calls in a file
 * on disk, whose presence decides which half of the job runs.
 */
#include "mediator/AdminFunctions.h"

#include "mediator/ImportNote.h"
#include "mediator/ImportRun.h"
#include "mediator/UpdateBracket.h"

#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "store/ComponentStream.h"
#include "store/DataServer.h"
#include "store/KeyTexts.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>
#include <random>

namespace AdminFunctions {

namespace {

// Calling an empty std::function throws, so the runs report through this check and callers may
// leave the callback out.
void tell(const TProgress& progress, const QString& caption, int64_t position, int64_t maximum) {
  if (progress) progress(caption, position, maximum);
}

QByteArray readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw EArvaleError(Format(u"Cannot open %s: %s", {path, file.errorString()}));
  QByteArray bytes = file.readAll();
  // readAll returns what it got even when reading stops early, so the error state is looked at
  // afterwards; otherwise part of a file would pass for the whole.
  if (file.error() != QFileDevice::NoError)
    throw EArvaleError(Format(u"Cannot read %s: %s", {path, file.errorString()}));
  return bytes;
}

}  // namespace

TRandom SystemRandom() {
  // std::function copies what it holds. The shared pointer makes all copies draw from one engine;
  // an engine held by value would make each copy repeat the same numbers.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine](int32_t n) -> int32_t {
    // The distribution needs an upper bound not below its lower one, so zero or a negative n
    // answers 0 without using a draw.
    if (n <= 0) return 0;
    return std::uniform_int_distribution<int32_t>(0, n - 1)(*engine);
  };
}

std::vector<int32_t> ListPatientIDs(const TProgress& progress) {
  const auto server = ConnectedDataServer();
  std::vector<int32_t> ids;
  const QString caption = QStringLiteral("Finding patients");
  server->ForEachObject(true, [&](const std::shared_ptr<IKeyedDataServer>& keyed, const std::shared_ptr<IDataObject>& object,
                                  int64_t position, const TBlockHeader&) {
    // Just the ID is kept, so the whole practice need not stay in memory; AnonymisePatients loads
    // each patient again.
    if (std::dynamic_pointer_cast<IPatient>(object)) ids.push_back(object->GetID());
    if (progress && keyed) progress(caption, position, keyed->GetDataSize());
  });
  return ids;
}

QString AnonymiseQuestion(int patientCount) {
  return Format(u"This replaces the address, CHI number and date of birth of all %d patients in this practice's "
                u"data, to make it test data. It cannot be undone.\r\n\r\nAre you sure you want to go on?",
                {patientCount});
}

void AnonymisePatient(IPatient& patient, const TRandom& draw, double today) {
  patient.SetAddress(QString());
  if (auto* dental = dynamic_cast<IDentalPatient*>(&patient)) dental->SetChiNumber(QString());
  double dob = patient.GetDOB();
  // A birth date of 0 stays 0 and uses no draws, so how far the sequence advances depends on the
  // patient.
  if (dob != 0) {
    // The shift runs from -3650 to +3649 days. With today 45000, a date of 44000 and a draw of
    // 5000 give 45350; that is not before 42000, so a second draw of 200 makes it 45150; that is
    // after today, so a third draw of 600 settles it at 44400.
    dob += draw(7300) - 3650;
    if (!(dob < today - 3000)) dob -= draw(1500);
    // A birthday in the future would make a negative age everywhere it is shown.
    if (dob > today) dob = today - draw(1500);
    patient.SetDOB(dob);
  }
}

void AnonymisePatients(const std::vector<int32_t>& ids, const TRandom& random, const TProgress& progress) {
  const auto server = ConnectedDataServer();
  // Chosen once before the loop, so one sequence runs through all the patients.
  const TRandom draw = random ? random : SystemRandom();
  // Read once, so a run that passes midnight measures every patient against the same day.
  const double today = std::floor(Date());
  const QString caption = QStringLiteral("Anonymising patients");
  const int64_t total = static_cast<int64_t>(ids.size());
  UpdateBracket bracket(*server);
  tell(progress, caption, 0, total);
  for (int64_t i = 0; i < total; ++i) {
    // The cast gives null both for an ID with nothing stored and for an object that is no patient;
    // either is passed over but still counts as progress.
    const auto patient = std::dynamic_pointer_cast<IPatient>(server->Load(ids[size_t(i)]));
    if (patient) {
      AnonymisePatient(*patient, draw, today);
      server->Save(patient, true);
    }
    tell(progress, caption, i + 1, total);
  }
  bracket.End();
}

bool ClearUnusedSpace(const TProgress& progress) {
  // A null DataServer() and a server of another class both fail this cast, and the answer is false
  // rather than an exception.
  const auto server = std::dynamic_pointer_cast<TDataServer>(DataServer());
  if (!server) return false;
  const QString caption = QStringLiteral("Clearing unused space");
  server->ZeroUnusedSpace([&](int64_t position, int64_t size) { tell(progress, caption, position, size); });
  return true;
}

// The bytes are complete before the write starts, so a failure while streaming the staff leaves an
// existing file as it was.
void ExportStaff(IStaff& staff, const QString& path) { AtomicFile::write(path, DataObjectBytes(staff)); }

QString ChartLayoutsPath() { return AppPaths::inBase(QStringLiteral("ChartLayouts.mob")); }

QString ExportChartLayoutsQuestion(const QString& path) { return Format(u"Export chart layouts to\r\n%s", {path}); }

int ExportChartLayouts(const QString& path) {
  const auto local = std::dynamic_pointer_cast<ITarvisLocalServer>(ConnectedDataServer());
  if (!local) throw EArvaleError(QStringLiteral("The data server does not offer the chart layouts"));
  const ITarvisLocalServer::TChartLayoutList& layouts = local->GetChartLayouts();
  QByteArray bytes;
  // No count or separator goes between the streams; ImportObjects finds each end by reading one
  // component after another. With no layouts the file is empty and the answer is 0.
  for (const auto& entry : layouts) bytes += DataObjectBytes(*entry.second);
  AtomicFile::write(path, bytes);
  return static_cast<int>(layouts.size());
}

// Works in four steps: read all components, clear what an unfinished run left, settle and note
// every ID, then save. The note must be on disk before the first save, and the leftovers must be
// dealt with before the new note replaces the old one.
int ImportObjects(const QString& path, const TProgress& progress) {
  const auto server = ConnectedDataServer();
  const QByteArray bytes = readWholeFile(path);

  // Every component is read and checked before anything is stored.
  std::vector<std::shared_ptr<TDataObject>> objects;
  TReader reader(bytes);
  while (reader.Position() < reader.Size()) {
    // Taken before the read, so the message gives where the component starts and not where reading
    // it broke off.
    const qsizetype offset = reader.Position();
    try {
      auto object = std::dynamic_pointer_cast<TDataObject>(reader.ReadRootComponent());
      // Thrown inside the try, so that the handler below adds the file and offset to it.
      if (!object) throw EInvalidCast(QStringLiteral("not a stored object"));
      objects.push_back(std::move(object));
    } catch (const Exception& e) {
      throw EArvaleError(Format(u"%s cannot be imported: the object at offset %d cannot be read (%s). Nothing was imported.",
                                {path, int64_t(offset), e.message()}));
    }
  }

  // Worked out from the bytes already parsed, so it describes exactly what is stored even if the
  // file changes on disk meanwhile.
  const QByteArray digest = TImportNote::Digest(bytes);
  std::vector<TDataObject*> ordinary;  // the objects that get new IDs, in file order
  for (const auto& object : objects)
    if (object->GetID() < FirstFixedID) ordinary.push_back(object.get());
  // An earlier run of the same file noted the IDs of these objects first, in file
  // order: one of them is taken for its own only when it is still exactly that object
  // of the file (an ID whose object a kill dropped may have been handed out again).
  const auto sameAsNoted = [&ordinary](const TImportNote::TEntry& entry, IDataObject& stored) {
    // A replaced record, or an index past the ordinary objects, has no ordinary object to compare
    // with. It counts as the same, which leaves the decision to the revision check in
    // DeleteLeftOver.
    if (!entry.Before.isEmpty() || entry.Index >= int(ordinary.size())) return true;
    TDataObject& object = *ordinary[size_t(entry.Index)];
    const int32_t oldID = object.GetID(), oldRevision = object.GetRevision();
    // The file's object briefly takes the noted ID and revision 1, so that those two do not make
    // the bytes differ. An object with ID 40 at revision 3, noted as 812, is compared as 812 at
    // revision 1.
    object.SetID(entry.ID);
    object.SetRevision(1);
    const bool same = object.SaveToBytes() == stored.GetObject()->SaveToBytes();
    object.SetID(oldID);
    object.SetRevision(oldRevision);
    return same;
  };

  const QString caption = QStringLiteral("Importing objects");
  const int64_t total = static_cast<int64_t>(objects.size());
  const auto local = std::dynamic_pointer_cast<ITarvisLocalServer>(server);
  // Its destructor runs on success and on an exception alike. Declared before the run, it is
  // destroyed after it, so the layouts are freed once the run is over.
  struct FreeLayouts {
    const std::shared_ptr<ITarvisLocalServer>& local;
    ~FreeLayouts() {
      if (local) local->FreeChartLayouts();  // read again on next use, whatever the run left
    }
  } freeLayouts{local};
  TImportRun run(server, QStringLiteral("ImportObjects"));
  run.Open();
  try {
    // What the last run left when it did not end (a crash, a kill), whatever its file,
    // goes first.
    const bool sameFile = run.Note().LeftOverDigest() == digest;
    for (const int32_t id : run.RemoveLeftOver(sameFile ? sameAsNoted : TImportNote::TSame()))
      CodeSite().LogText(
          Format(u"Object %d, left by an earlier import that did not end, was changed since and is kept", {id}));
    // The IDs first, noted before any object is stored.
    for (TDataObject* object : ordinary) {
      object->Reset();
      object->SetID(server->NewID());
      run.Created(object->GetID());
    }
    for (const auto& object : objects) {
      // The ordinary objects carry their new IDs by now, so this skip relies on NewID staying
      // below FirstFixedID.
      if (object->GetID() < FirstFixedID) continue;
      // A single-instance record keeps its fixed ID and replaces the stored one; its
      // revision goes on from that one's.
      const int32_t id = object->GetID();
      // The ID is read before Reset and set again after it, so the record keeps its number
      // whatever Reset clears.
      object->Reset();
      object->SetID(id);
      const auto stored = server->Load(id);
      if (stored) {
        // With the stored record at revision 7 the new one goes on from 7. An undo tells by a
        // revision above 7 that the record was really replaced.
        object->SetRevision(stored->GetRevision());
        run.Changing(*stored);
      } else {
        // Nothing was stored under this fixed ID, so undoing the run means deleting it, not
        // restoring it.
        run.Created(id);
      }
    }
    // A save before this point would leave, after a crash, an object that no note knows of.
    run.WriteNote(digest);
    tell(progress, caption, 0, total);
    for (int64_t i = 0; i < total; ++i) {
      server->Save(objects[size_t(i)], true);
      tell(progress, caption, i + 1, total);
    }
    // Inside the try, so a failure while finishing is undone like a failed save.
    run.Finish();
  } catch (Exception& error) {
    // Nothing of the run stays: undone, or (when that cannot be written) abandoned.
    run.Fail(&error);
    // Rethrows the same object that Fail was given, so any change made to it there reaches the
    // caller.
    throw;
  } catch (...) {
    // Exceptions outside the Exception family, such as std::bad_alloc, must undo the run too.
    run.Fail();
    throw;
  }
  return static_cast<int>(total);
}

QString ImportPendingPath() { return AppPaths::inBase(QStringLiteral("ImportObjects.pending")); }

QString DuePatientsPath() { return AppPaths::inBase(QStringLiteral("DuePatients.txt")); }

QString RecalcDoneText(int count) { return Format(u"%d patients updated", {count}); }

// While the list exists, each call recalculates the patients in it; a fresh list is made only once
// the file is gone.
TRecalcDueResult RecalcDueTotals(IStaff& staff, const TProgress& progress) {
  const auto server = ConnectedDataServer();
  TRecalcDueResult result;
  result.Path = DuePatientsPath();

  if (!QFileInfo::exists(result.Path)) {
    const auto tarvis = std::dynamic_pointer_cast<ITarvisServer>(server);
    if (!tarvis) throw EArvaleError(QStringLiteral("The data server does not list the patients who owe money"));
    const QString caption = QStringLiteral("Creating ") + result.Path;
    const int dentists = staff.DentistCount();
    tell(progress, caption, 0, dentists);
    QByteArray list;
    for (int i = 0; i < dentists; ++i) {
      const int32_t dentistID = staff.GetDentist(i)->ID;
      for (const int32_t id : tarvis->ListMoneyDuePatients(static_cast<uint8_t>(dentistID), false)) {
        // Nothing filters duplicates here: a patient returned for two dentists gets two lines and
        // counts twice.
        list += QByteArray::number(id) + "\r\n";
        ++result.Count;
      }
      tell(progress, caption, i + 1, dentists);
    }
    // Written whole: a list cut short by a crash would be taken as complete next time.
    AtomicFile::write(result.Path, list);
    result.Created = true;
    return result;
  }

  const QString caption = QStringLiteral("Processing ") + result.Path;
  QList<QByteArray> lines = readWholeFile(result.Path).split('\n');
  int64_t total = 0;
  for (QByteArray& line : lines) {
    // Splitting at the line feed leaves "1024\r", which becomes "1024". The empty piece after the
    // last line break is not counted, so the total matches what the second loop handles.
    line = line.trimmed();
    if (!line.isEmpty()) ++total;
  }
  int64_t done = 0;
  UpdateBracket bracket(*server);
  tell(progress, caption, 0, total);
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    const int32_t id = keytexts::TextToInteger(QString::fromLatin1(line));
    // A patient deleted since the list was made is passed over.
    if (id > 0 && std::dynamic_pointer_cast<IPatient>(server->Load(id))) {
      // A new bundle for each patient, so nothing of the one before enters the balance.
      TDentalPatientBundle bundle;
      bundle.LoadPatient(id);
      bundle.RecalculateBalance();
      server->Save(bundle.GetPatient(), false);
      ++result.Count;
    }
    ++done;
    // Counts lines handled, including those passed over, not patients updated. With 600 lines the
    // bracket is renewed after 250 and 500, and End closes the last 100.
    if (done % RecalcBracketSize == 0) bracket.Renew();
    tell(progress, caption, done, total);
  }
  bracket.End();
  return result;
}

}  // namespace AdminFunctions
