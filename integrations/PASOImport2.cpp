/*
 * Imports a record stream into the connected data server, each record carrying class code, ID,
 * parent ID and date ahead of its body. The source is first indexed by class and test-read into
 * scratch objects; then, inside one TImportRun, staff, appointments and at last patients with
 * their courses are saved. Children join their parents by merging sorted key lists, and objects
 * are built only when their turn comes. Objects are noted as created or changing before they are
 * saved, which lets an unfinished run be taken back. A patient or appointment whose ID belongs to
 * an object of another class is saved under a different ID, remembered in a file between runs.
 */
#include "integrations/PASOImport2.h"

#include "integrations/PASOImport2Frm.h"
#include "mediator/ImportRun.h"
#include "mediator/UpdateBracket.h"
#include "model/Appointments.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/Treatments.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "store/DataFile.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <unordered_set>

using namespace PASOImport2;

namespace PASOImport2 {

// The code also indexes m_lists, so the labels have to stay in the order of the class codes. A
// code out of range reads as "Other".
QString Label(int code) {
  static const char* const labels[] = {"Other", "Patient", "Appointment", "Payment", "Treatment Item",
                                       "Treatment Course", "Staff"};
  return QString::fromLatin1(labels[code >= 0 && code < ClassCodeCount ? code : 0]);
}

}  // namespace PASOImport2

namespace {

// Appointments are read and saved this many at a time, so that a large export is
// never held whole.
constexpr size_t AppointmentChunk = 1000;
// The progress bar moves every so many records.
constexpr int ProgressEvery = 64;

// Puts courses and patients in the order the merges need; the date decides between equal IDs.
bool byID(const TRecordKey& a, const TRecordKey& b) {
  if (a.ID != b.ID) return a.ID < b.ID;
  return a.Date < b.Date;
}

// Brings the children of one parent together, oldest first. The merges in buildCourses and
// buildPatients depend on the grouping.
bool byParent(const TRecordKey& a, const TRecordKey& b) {
  if (a.ParentID != b.ParentID) return a.ParentID < b.ParentID;
  if (a.Date != b.Date) return a.Date < b.Date;
  return a.ID < b.ID;
}

// A reference cast: an object that is no TPersistent throws std::bad_cast instead of giving null.
TPersistent& persistent(IInterface& object) { return dynamic_cast<TPersistent&>(object); }

}  // namespace

// The form exists from the start because log and CheckSource use it, also when CheckSource is
// called on its own.
TPASOImporter2::TPASOImporter2(QString sourcePath)
    : TPASOImporter(std::move(sourcePath)), m_form(std::make_unique<TPASOImport2Form>()) {
  m_form->show();
}

TPASOImporter2::~TPASOImporter2() = default;

// Goes straight to DoImport, without the steps of TImporter::Execute.
void TPASOImporter2::Execute() { DoImport(); }

void TPASOImporter2::log(const QString& line) { m_form->AddLine(line); }

// The server and the whole source are checked before the run opens, so a bad file changes nothing
// in the store. The later order matters too: moved IDs are read before placePatients looks them
// up, patients are placed before the appointments that refer to them, and courses are built before
// the patients that point to them.
void TPASOImporter2::DoImport() {
  m_server = DataServer();
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The client program's data server has no data file: nothing is stored.
  const auto dataFile = std::dynamic_pointer_cast<IDataFile>(m_server);
  m_tarvis = std::dynamic_pointer_cast<ITarvisServer>(m_server);
  if (!dataFile || !m_tarvis) throw EInvalidCast(QStringLiteral("Interface not supported"));

  // The run reads one copy of the source, taken whole first: a source changed or cut
  // short while the run goes on cannot reach what it reads, and fails it at the end.
  const QByteArray source = ReadFileCopy(SourcePath());
  // Borrowed from the local copy, so it must not outlive this call; Forget clears it on each way
  // out.
  m_data = source.constData();
  const int64_t size = source.size();
  const QByteArrayView bytes(source);
  m_digest = TImportNote::Digest(bytes);
  CheckSource(bytes);
  // Only patients and appointments are saved under their records' IDs, so only those IDs must be
  // avoided when an ID is given out by movedID.
  m_recordIDs.clear();
  for (const int code : {ccPatient, ccAppointment})
    for (const TRecordKey& key : m_lists[size_t(code)]) m_recordIDs.insert(key.ID);

  TImportRun run(m_server, QStringLiteral("PASO"));
  m_run = &run;
  // Declared after run and so destroyed before it: m_run is already null when the run object goes.
  struct Forget {
    TPASOImporter2& importer;
    ~Forget() {
      importer.m_run = nullptr;
      importer.m_data = nullptr;
    }
  } forget{*this};
  run.Open();
  try {
    readMovedIDs();
    // Takes in the records of each class, and checkRecords tests the range of patient and
    // appointment IDs only. Course, item, staff and other IDs may therefore lie higher, which is
    // why the result is capped at FirstFixedID - 1.
    int32_t largest = 0;
    for (const TKeys& list : m_lists)
      for (const TRecordKey& key : list) largest = std::max(largest, key.ID);
    for (const auto& [record, moved] : m_movedIDs) largest = std::max(largest, moved);
    // Objects made later in the run get IDs above every imported one and every one a
    // record was saved under instead of its own (which a run stopped part way may not
    // have made durable); a store that already holds higher IDs keeps them
    // (SetHighestID never lowers).
    dataFile->SetHighestID(std::min(largest, FirstFixedID - 1));
    m_form->SetPosition(size);

    // What the last run of this importer left when it did not end goes first.
    for (const int32_t id : run.RemoveLeftOver())
      log(Format(u"Object %d, left by an earlier import that did not end, was changed since and is kept", {id}));

    statistics();
    importStaff(m_data);
    placePatients();
    importAppointments(m_data);
    buildCourses();
    buildPatients();

    // An empty name means no log is saved. The source is compared after the dialog, so a change
    // made while the dialog is open still fails the run.
    const QString logFile = m_chooseLogFile ? m_chooseLogFile() : m_form->ChooseLogFile();
    if (!logFile.isEmpty()) m_form->SaveLog(logFile);
    // The file must still hold the bytes the run read.
    TImportNote::CheckSourceHolds(SourcePath(), m_digest);
    run.Finish();
  } catch (Exception& error) {
    run.Fail(&error);
    throw;
  } catch (...) {
    // Errors that are no Exception, such as a std::bad_cast, also have to mark the run as failed
    // before they go on.
    run.Fail();
    throw;
  }
  UserInteraction::messageBox(QStringLiteral("Import complete"), QString(), MessageKind::Information,
                              MessageButton::Ok);
}

// Also fills m_lists, from which the rest of the run works, so it has to come before any import
// step. m_data is set to these bytes because readRecordInto finds records through it, and gets its
// earlier value back after a good check.
void TPASOImporter2::CheckSource(QByteArrayView bytes) {
  for (TKeys& list : m_lists) list.clear();
  const char* previous = m_data;
  m_data = bytes.data();
  sortRecords(m_data, bytes.size());
  checkRecords(m_data);
  m_data = previous;
}

// Makes one pass over the source and files a key for each record under its class. Bodies are not
// read here; a key keeps offset and length so that the body can be found later.
void TPASOImporter2::sortRecords(const char* data, int64_t size) {
  log(QStringLiteral("Sorting object lists"));
  m_form->SetMax(size);
  int64_t at = 0;
  int records = 0;
  while (at < size) {
    if (++records % ProgressEvery == 0) m_form->SetPosition(at);
    if (size - at < 8)
      throw EReadError(Format(u"Stream read error: the record header at offset %d is cut short", {at}));
    if (Coding::DecodeFixed<uint32_t>(data + at) != PASOImport::RecordSignature)
      throw EArvaleError(Format(u"Data signature error at offset %d", {at}));
    TRecordKey key;
    key.Offset = at;
    key.Length = Coding::DecodeFixed<uint32_t>(data + at + 4);
    if (key.Length < uint32_t(RecordHeaderSize) || int64_t(key.Length) > size - at)
      throw EArvaleError(Format(u"The record at offset %d gives the length %d, outside %d to the %d bytes left",
                                {at, int64_t(key.Length), RecordHeaderSize, size - at}));
    // Within a record the code stands at byte 8, the ID at 10, the parent at 14 and the date at 18
    // to 25. The length test above has to come first, as it shows that these bytes belong to the
    // record.
    key.Code = Coding::DecodeFixed<uint16_t>(data + at + 8);
    key.ID = Coding::DecodeFixed<int32_t>(data + at + 10);
    key.ParentID = Coding::DecodeFixed<int32_t>(data + at + 14);
    key.Date = Coding::DecodeFixed<double>(data + at + 18);
    // An unknown code joins the "Other" records. They are counted in the statistics and their IDs
    // raise the highest ID, but they are not imported.
    if (key.Code >= ClassCodeCount) key.Code = ccOther;
    m_lists[key.Code].push_back(key);
    at += key.Length;
  }
}

// Serves scratch and real objects alike. The class name is read only to reach the properties
// behind it, since the caller chose the class from the record's list. Properties that already have
// a value keep it, so callers clear defaults that the record should replace.
void TPASOImporter2::readRecordInto(const TRecordKey& key, TPersistent& object) {
  SetRecord(m_data + key.Offset + RecordHeaderSize, qsizetype(key.Length) - RecordHeaderSize,
            key.Offset + RecordHeaderSize);
  WithOffset([&] {
    ReadShortString();  // the class name, not used
    ReadProperties(object);
  });
}

void TPASOImporter2::checkRecords(const char* data) {
  // One set for patients and appointments together: both are saved by ID in the same store, so an
  // ID shared between the two classes is refused as well.
  std::unordered_set<int32_t> seen;
  auto checkID = [&seen](const TRecordKey& key) {
    if (key.ID < 1 || key.ID >= FirstFixedID)
      throw EArvaleError(Format(u"The record at offset %d gives the object ID %d, outside 1 to %d",
                                {key.Offset, key.ID, FirstFixedID - 1}));
    if (!seen.insert(key.ID).second)
      throw EArvaleError(Format(u"The record at offset %d gives the object ID %d a second time", {key.Offset, key.ID}));
  };
  for (const TRecordKey& key : m_lists[ccPatient]) {
    checkID(key);
    auto patient = std::make_shared<TDentalPatient>();
    readRecordInto(key, *patient);
  }
  for (const TRecordKey& key : m_lists[ccAppointment]) {
    checkID(key);
    auto appointment = std::make_shared<TAppointment>();
    readRecordInto(key, *appointment);
  }
  // Courses and treatments are made by their owner, so one scratch owner serves all records. Each
  // object is deleted after its read, which keeps the owner from growing with the export.
  auto courses = std::make_shared<TCourses>();
  for (const TRecordKey& key : m_lists[ccCourse]) {
    const auto course = courses->AddCourse();
    readRecordInto(key, persistent(*course));
    courses->DeleteCourse(course->GetID());
  }
  const auto course = courses->AddCourse();
  for (const TRecordKey& key : m_lists[ccItem]) {
    const auto item = course->NewTreatment();
    readRecordInto(key, *item);
    course->DeleteTreatment(course->TreatmentCount() - 1);
  }
  // ReadStaffRecord fills this list in a check and needs it to exist. It is kept across all the
  // staff records, so a number given twice is found.
  ScratchStaffList() = std::make_shared<TStaff>();
  for (const TRecordKey& key : m_lists[ccStaff]) {
    SetRecord(data + key.Offset + RecordHeaderSize, qsizetype(key.Length) - RecordHeaderSize,
              key.Offset + RecordHeaderSize);
    WithOffset([&] {
      ReadShortString();
      ReadStaffRecord(TRecordUse::Check);
    });
  }
  ScratchStaffList().reset();
}

void TPASOImporter2::statistics() {
  log(QString());
  log(QStringLiteral("Statistics"));
  log(QStringLiteral("=========="));
  // The "Other" records come last, though their code is 0.
  for (const int code : {1, 2, 3, 4, 5, 6, 0})
    log(Format(u"  %d %ss", {int64_t(m_lists[size_t(code)].size()), Label(code)}));
}

// The sort is stable, so records with equal keys stay in file order. The line appears before the
// work starts and is then replaced by one with the time taken.
void TPASOImporter2::sortList(TKeys& list, int code, bool parentOrder) {
  const QString line = Format(u"Sorting %ss", {Label(code)});
  log(line);
  QElapsedTimer timer;
  timer.start();
  std::stable_sort(list.begin(), list.end(), parentOrder ? byParent : byID);
  m_form->ReplaceLastLine(Format(u"%s - done (%dms)", {line, int64_t(timer.elapsed())}));
}

void TPASOImporter2::importStaff(const char* data) {
  if (m_lists[ccStaff].empty()) {
    // Saving an empty list would take every member from the practice.
    log(QStringLiteral("No staff records: the practice's staff list is kept"));
    return;
  }
  // Replacing a list that has members takes them from the practice: asked first.
  const auto stored = std::dynamic_pointer_cast<TStaff>(m_server->Load(TStaff::FixedID));
  // With no list stored, or one without members, nothing can be lost and the question is left out.
  const int storedMembers =
      stored ? stored->DentistCount() + stored->HygienistCount() + stored->StaffMemberCount() : 0;
  if (storedMembers > 0) {
    const QString question =
        Format(u"The export holds %d staff members. Replace the practice's %d staff members with them?",
               {int64_t(m_lists[ccStaff].size()), storedMembers});
    if (UserInteraction::messageBox(question, QString(), MessageKind::Confirmation,
                                    MessageButton::Yes | MessageButton::No) != MessageButton::Yes) {
      log(QStringLiteral("The practice's staff list is kept"));
      return;
    }
  }
  // A new list, because ReadStaffRecord adds to the one that is there and refuses numbers it
  // already holds.
  StaffList() = std::make_shared<TStaff>();
  for (const TRecordKey& key : m_lists[ccStaff]) {
    SetRecord(data + key.Offset + RecordHeaderSize, qsizetype(key.Length) - RecordHeaderSize,
              key.Offset + RecordHeaderSize);
    WithOffset([&] {
      ReadShortString();
      ReadStaffRecord(TRecordUse::Write);
    });
  }
  const std::shared_ptr<TStaff> staff = StaffList();
  if (stored) staff->SetRevision(stored->GetRevision());
  // The stored list is noted, and the note written, before the save that replaces it; after the
  // save its old state could no longer be noted.
  if (stored) m_run->Changing(*stored);
  else m_run->Created(TStaff::FixedID);
  m_run->WriteNote(m_digest);
  m_tarvis->SaveDirect(staff, true);
}

// Works in two passes. The first settles for each record the ID and whether the object is new, and
// notes it; the second builds and saves. ids and isNew run parallel to records, so the list must
// not be reordered in between.
void TPASOImporter2::importAppointments(const char* /*data*/) {
  log(QStringLiteral("Loading Appointments"));
  const TKeys& records = m_lists[ccAppointment];
  // Which appointments are new, and their IDs, noted once before any is saved (the
  // stored ones as they are): a stored appointment takes the record's empty values;
  // another class's object under the record's ID keeps it, and the appointment is saved
  // under another ID (logged), the same at every run.
  std::vector<int32_t> ids(records.size(), 0);
  std::vector<bool> isNew(records.size(), true);
  const auto isAppointment = [](IDataObject& object) { return dynamic_cast<IAppointment*>(&object) != nullptr; };
  for (size_t i = 0; i < records.size(); ++i) {
    const TRecordKey& key = records[i];
    std::shared_ptr<IDataObject> stored = m_server->Load(key.ID);
    ids[i] = key.ID;
    if (stored && !isAppointment(*stored)) {
      // If record 120 meets a stored patient with ID 120, movedID may give 5001, and ids[i]
      // becomes 5001. The load below then looks there, because an earlier run may have saved this
      // appointment under 5001; in that case it is updated and not created.
      ids[i] = movedID(key.ID, isAppointment);
      log(Format(u"%s %d: the ID belongs to a stored %s; saved as %d",
                 {QStringLiteral("Appointment"), key.ID, stored->GetClassName(), ids[i]}));
      stored = m_server->Load(ids[i]);
    }
    isNew[i] = !stored;
    if (stored) m_run->Changing(*stored);
    else m_run->Created(ids[i]);
  }
  // The moved IDs and the note are both written before the first appointment is saved, so an
  // interrupted run can still be traced.
  writeMovedIDs();
  m_run->WriteNote(m_digest);

  log(Format(u"Saving %d %s...", {int64_t(records.size()), QStringLiteral("appointments")}));
  m_form->PaintNow();
  std::vector<std::shared_ptr<IAppointment>> chunk;
  int64_t saved = 0;
  // Each chunk has its own bracket, ended only after all its saves went through, and is counted
  // after that. With 2500 records the loop saves 1000 twice and the call behind it the last 500.
  auto save = [&] {
    UpdateBracket inner(*m_server);
    for (const auto& appointment : chunk) m_tarvis->SaveDirect(appointment, false);
    inner.End();
    saved += int64_t(chunk.size());
    chunk.clear();
    if (m_onProgress) m_onProgress(QStringLiteral("Saving appointments"), saved, int64_t(records.size()));
  };
  for (size_t i = 0; i < records.size(); ++i) {
    std::shared_ptr<IAppointment> appointment;
    if (!isNew[i]) {
      // Loaded again instead of being kept from the first pass, so no more than one chunk of
      // appointments is held.
      appointment = std::dynamic_pointer_cast<IAppointment>(m_server->Load(ids[i]));
    } else {
      appointment = std::make_shared<TAppointment>();
      appointment->SetID(ids[i]);
    }
    readRecordInto(records[i], persistent(*appointment));
    // The record names its patient by the patient's record ID.
    const auto placed = m_patientIDs.find(appointment->GetPatientID());
    if (placed != m_patientIDs.end()) appointment->SetPatientID(placed->second);
    chunk.push_back(std::move(appointment));
    if (chunk.size() == AppointmentChunk) save();
  }
  if (!chunk.empty()) save();
}

// Merges two sorted lists in one pass, with next only moving forward. For courses 10 and 20 and
// items with parents 5, 10, 10, 15, 20, the first course skips 5 and takes both 10s, the second
// skips 15 and takes 20, which makes two orphans. If two courses share an ID, the earlier dated
// one takes all the items.
void TPASOImporter2::buildCourses() {
  TKeys& courses = m_lists[ccCourse];
  TKeys& items = m_lists[ccItem];
  log(Format(u"Building courses (%d treatments in %d courses)", {int64_t(items.size()), int64_t(courses.size())}));
  sortList(courses, ccCourse, false);
  sortList(items, ccItem, true);
  size_t next = 0;
  int64_t orphans = 0;
  for (const TRecordKey& key : courses) {
    auto wrapper = std::make_unique<TCourseWrapper>(key);
    for (; next < items.size() && items[next].ParentID < key.ID; ++next) ++orphans;
    for (; next < items.size() && items[next].ParentID == key.ID; ++next) wrapper->Items.push_back(items[next]);
    m_courses.push_back(std::move(wrapper));
  }
  // Items left over have a parent ID above the last course's, or there are no courses at all.
  orphans += int64_t(items.size() - next);
  log(Format(u"Course build complete - %d orphaned treatment items", {orphans}));
}

void TPASOImporter2::buildPatients() {
  log(QStringLiteral("Building patients"));
  TKeys& patients = m_lists[ccPatient];
  sortList(patients, ccPatient, false);
  // Pointers into m_courses, which the patient wrappers keep as well, so m_courses has to stay as
  // it is until the last patient is built.
  std::vector<const TCourseWrapper*> courses;
  courses.reserve(m_courses.size());
  for (const auto& wrapper : m_courses) courses.push_back(wrapper.get());
  // Within one patient this gives date order, and Build adds the courses in that order. The "last
  // open one" that becomes the current course is therefore the latest dated.
  std::stable_sort(courses.begin(), courses.end(),
                   [](const TCourseWrapper* a, const TCourseWrapper* b) { return byParent(a->Key, b->Key); });
  size_t next = 0;
  int64_t orphans = 0;
  for (const TRecordKey& key : patients) {
    auto wrapper = std::make_unique<TPatientWrapper>(key);
    // The same forward merge as for the items. Each orphan goes to CodeSite with its parent ID,
    // while the form shows only the total.
    for (; next < courses.size() && courses[next]->Key.ParentID < key.ID; ++next) {
      ++orphans;
      CodeSite().LogFormat(QStringLiteral("Orphan course parent ID = %d"), courses[next]->Key.ParentID);
    }
    for (; next < courses.size() && courses[next]->Key.ParentID == key.ID; ++next)
      wrapper->Courses.push_back(courses[next]);
    m_patients.push_back(std::move(wrapper));
  }
  for (; next < courses.size(); ++next) {
    ++orphans;
    CodeSite().LogFormat(QStringLiteral("Additional orphaned course parent ID = %d"), courses[next]->Key.ParentID);
  }
  log(Format(u"Patient build complete - %d orphaned treatment courses", {orphans}));

  // Has to finish before the first Build, so that the note covers each patient before any is
  // saved.
  planPatients();
  const int64_t total = int64_t(m_patients.size());
  m_form->SetMax(total);
  for (int64_t i = 0; i < total; ++i) {
    m_patients[size_t(i)]->Build(*this);
    // i + 1 is the number of patients done: with 150 patients the bar moves at 64, 128 and 150.
    if ((i + 1) % ProgressEvery == 0 || i + 1 == total) {
      m_form->SetPosition(i + 1);
      if (m_onProgress) m_onProgress(QStringLiteral("Saving patients"), i + 1, total);
    }
  }
}

namespace {

bool isPatient(IDataObject& object) { return dynamic_cast<IDentalPatient*>(&object) != nullptr; }

}  // namespace

// Only patients that must move get an entry; a patient without one keeps its record's ID.
// importAppointments uses the map to redirect patient references, so it has to be filled first.
void TPASOImporter2::placePatients() {
  m_patientIDs.clear();
  for (const TRecordKey& key : m_lists[ccPatient]) {
    const std::shared_ptr<IDataObject> stored = m_server->Load(key.ID);
    // Saved under the record's ID it would overwrite the other object.
    if (stored && !isPatient(*stored)) m_patientIDs[key.ID] = movedID(key.ID, isPatient);
  }
}

void TPASOImporter2::planPatients() {
  for (const auto& wrapper : m_patients) {
    std::shared_ptr<IDataObject> stored = m_server->Load(wrapper->Key.ID);
    wrapper->PatientID = wrapper->Key.ID;
    if (const auto placed = m_patientIDs.find(wrapper->Key.ID); placed != m_patientIDs.end()) {
      wrapper->PatientID = placed->second;
      log(Format(u"%s %d: the ID belongs to a stored %s; saved as %d",
                 {QStringLiteral("Patient"), wrapper->Key.ID, stored ? stored->GetClassName() : QString(),
                  wrapper->PatientID}));
      stored = m_server->Load(wrapper->PatientID);
    }
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(stored);
    wrapper->IsNew = !patient;
    // A stored patient that already has courses keeps them and gets none from the export. IsNew is
    // tested first because patient is null for a new one.
    const bool getsCourses = !wrapper->Courses.empty() && (wrapper->IsNew || patient->GetCoursesID() < 1);
    if (getsCourses) {
      // The ID is reserved now and not in Build, so that the courses object is in the note before
      // it exists.
      wrapper->CoursesID = m_server->NewID();
      m_run->Created(wrapper->CoursesID);
    }
    // A patient is saved once, and once more when it gets courses; a stored one is
    // noted as it is, to be put back should the run not end.
    if (wrapper->IsNew) m_run->Created(wrapper->PatientID, getsCourses ? 2 : 1);
    else m_run->Changing(*stored, getsCourses ? 2 : 1);
  }
  writeMovedIDs();
  m_run->WriteNote(m_digest);
}

int32_t TPASOImporter2::movedID(int32_t recordID, const std::function<bool(IDataObject&)>& ofClass) {
  // The ID an earlier run gave the record, while nothing else is stored there and it is
  // no record's own ID in this export; else a new one.
  const auto moved = m_movedIDs.find(recordID);
  // If record 120 was once moved to 5001 and this export has a patient or appointment 5001 of its
  // own, the old place is given up and a new ID taken.
  if (moved != m_movedIDs.end() && !m_recordIDs.count(moved->second)) {
    const auto stored = m_server->Load(moved->second);
    if (!stored || ofClass(*stored)) return moved->second;
  }
  const int32_t id = m_server->NewID();
  // Replaces any earlier entry for the record. The flag makes the next writeMovedIDs store it,
  // which has to happen before the object is saved.
  m_movedIDs[recordID] = id;
  m_movedChanged = true;
  return id;
}

QString TPASOImporter2::MovedIDsPath() { return AppPaths::inBase(QStringLiteral("PASO.ids")); }

// Each line holds two numbers, the record's ID and the one it was saved under, such as "120 5001".
// A missing file means nothing was moved. Lines without exactly two numbers in range are passed
// over, and simplified() removes the carriage return.
void TPASOImporter2::readMovedIDs() {
  m_movedIDs.clear();
  m_movedChanged = false;
  QFile file(MovedIDsPath());
  if (!file.open(QIODevice::ReadOnly)) return;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> words = line.simplified().split(' ');
    bool recordOk = false, storedOk = false;
    const int32_t record = words.size() == 2 ? words[0].toInt(&recordOk) : 0;
    const int32_t stored = words.size() == 2 ? words[1].toInt(&storedOk) : 0;
    if (recordOk && storedOk && record > 0 && stored > 0 && stored < FirstFixedID) m_movedIDs[record] = stored;
  }
}

// Writes the whole map, entries from earlier runs included, as the file is replaced and not added
// to. Without a change since the last read or write it does nothing.
void TPASOImporter2::writeMovedIDs() {
  if (!m_movedChanged) return;
  QByteArray text;
  for (const auto& [record, stored] : m_movedIDs)
    text += QByteArray::number(record) + ' ' + QByteArray::number(stored) + "\r\n";
  AtomicFile::write(MovedIDsPath(), text);
  m_movedChanged = false;
}

// The patient must have been read already, because its dentist fills in for items without a staff
// ID.
void TPASOImporter2::fillCourse(ITreatmentCourse& course, const TCourseWrapper& wrapper, IDentalPatient& patient) {
  readRecordInto(wrapper.Key, persistent(course));
  course.SetDate(FixTwoDigitYearDate(course.GetDate()));
  for (const TRecordKey& key : wrapper.Items) {
    const auto item = course.NewTreatment();
    // Set before the read: the fee type must be 0 for the record's value to be taken. The baseline
    // state is added after the read, to whatever status the item then has.
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText});
    item->SetFeeType(0);
    readRecordInto(key, *item);
    // Only completed treatments keep a date.
    if (!item->GetComplete()) item->SetDate(0);
    if (item->GetStaffID() == 0) item->SetStaffID(patient.GetDentist());
    TTreatmentStatus status = item->GetStatus();
    status.Include(TTreatmentState::tsBaseline);
    item->SetStatus(status);
  }
}

// Saves the patient first, then the courses, then the patient again with the courses' ID and the
// new balances. Neither object thus names one that is not stored yet, and the number of saves
// matches the one or two announced in planPatients.
void TPatientWrapper::Build(TPASOImporter2& importer) {
  std::shared_ptr<IDentalPatient> patient;
  if (!IsNew) {
    patient = std::dynamic_pointer_cast<IDentalPatient>(importer.m_server->Load(PatientID));
  } else {
    patient = std::make_shared<TDentalPatient>();
    patient->SetID(PatientID);
    // A new patient's non-zero defaults give way to the record's values.
    patient->SetFeeType(0);
    patient->SetDentistRecall(0);
    patient->SetHygienistRecall(0);
    patient->SetInitialAcceptanceDate(0);
    patient->SetAcceptanceDate(0);
    TDentalStatus status = patient->GetDentalStatus();
    status.Exclude(TDentalState::dsRecall);
    status.Exclude(TDentalState::dsHygienistRecall);
    patient->SetDentalStatus(status);
  }
  // In a stored patient this fills only what is empty; its existing values stay.
  importer.readRecordInto(Key, persistent(*patient));

  // The date of birth from the notes ("DOB 05.03.2004 ..."), only in 2000 to 2010.
  if (patient->GetDOB() == 0) {
    // For "DOB 05.03.2004 ..." start is 4, and ten characters are copied with dots turned into
    // slashes, giving "05/03/2004". Only the first digits in the notes are tried: if they belong
    // to something else, the conversion or the year test drops them, and later dates are not
    // looked for.
    const QString notes = patient->GetNotes();
    qsizetype start = 0;
    while (start < notes.size() && !(notes[start] >= u'0' && notes[start] <= u'9')) ++start;
    QString text;
    for (qsizetype i = start; i < notes.size() && text.size() < 10; ++i) {
      QChar c = notes[i];
      if (c == u'.') c = u'/';
      if (!(c >= u'0' && c <= u'9') && c != u'/') break;
      text += c;
    }
    TDateTime date = 0;
    try {
      date = TrimmedTextToDate(text);
    } catch (const EConvertError&) {
      date = 0;
    }
    date = ApplyCenturyPivot(date, EncodeDate(1911, 1, 1));
    // The year stays 0 when there is no date, so a failed conversion cannot pass the range test.
    int year = 0, month = 0, day = 0;
    if (date != 0) DecodeDate(date, year, month, day);
    if (year >= 2000 && year <= 2010) patient->SetDOB(date);
  }
  // Comes after the search in the notes, which may just have supplied the date of birth.
  if (AgeToday(patient->GetDOB()) < 18) patient->SetExemptionType(etUnder18);
  importer.m_tarvis->SaveDirect(patient, false);

  if (Courses.empty()) return;
  // The counterpart of the test in planPatients, made on the patient after its record was read.
  // The export's courses are left out, and only this log line tells of it.
  if (patient->GetCoursesID() >= 1) {
    importer.log(Format(u"Patient %d (%s) already has treatment information",
                        {patient->GetCode(), patient->GetFullName()}));
    return;
  }
  auto courses = std::make_shared<TCourses>();
  // The ID reserved and noted in planPatients.
  courses->SetID(CoursesID);
  courses->SetPatientID(patient->GetID());
  const int age = AgeToday(patient->GetDOB());
  for (const TCourseWrapper* wrapper : Courses) {
    const auto course = courses->AddCourse();
    // Cleared so that the record's date is taken, as a property that is not 0 keeps its value.
    course->SetDate(0);
    course->AssignToothFlags(nullptr, age);
    importer.fillCourse(*course, *wrapper, *patient);
    if (!course->IsComplete()) courses->SetCurrentCourse(course);  // the last open one wins
  }
  // The completed charge moves from the opening balance into the totals: what the
  // patient owes (opening balance and totals, worked out by the patient) stays the
  // record's.
  const double charged = courses->GetTotals().CompletedCharge;
  const double completedCourses = courses->GetCompletedCoursesCharge();
  // Read before SetTotals, which replaces it with this amount plus the charge of the completed
  // courses.
  const double closed = patient->GetClosedBalance();
  TPatientTotals totals = patient->GetTotalsData();
  totals[3] += charged;
  patient->SetOpeningBalance(patient->GetOpeningBalance() - charged);
  patient->SetTotals(totals, closed + completedCourses);
  importer.m_tarvis->SaveDirect(courses, false);
  patient->SetCoursesID(courses->GetID());
  importer.m_tarvis->SaveDirect(patient, false);
}
