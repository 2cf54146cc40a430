#pragma once
// The mapped importer: a whole PASO export (26-byte record headers, FORMAT.md) into the
// practice's data server. The records are sorted by class code, the treatment items
// put under their courses and the courses under their patients, and everything is
// saved directly into the data server through one import run (mediator/ImportRun.h),
// with a log in its own window. The whole file is read into scratch objects first: a
// bad file stores nothing. Objects keep their records' IDs, so a second run merges
// into them; a record whose ID holds another class's object is saved under another ID,
// kept in "PASO.ids" so that the next run finds it there, and the appointments of a
// patient saved so name it by that ID (its courses are built under it). The source is
// read once, whole, into memory; a source that changes while the run goes on fails it. Every object the run creates
// or changes is noted before it is saved: a run killed part way and run again, or a run
// that fails, leaves no object twice and no change half made.

#include "integrations/PASOImport.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class IDataServer;
class IDataObject;
class TImportRun;
class IDentalPatient;
class ITarvisServer;
class ITreatmentCourse;
class TPASOImport2Form;
class TDataObject;

namespace PASOImport2 {

constexpr int RecordHeaderSize = 26;
constexpr int ClassCodeCount = 7;
enum TClassCode : uint16_t { ccOther = 0, ccPatient, ccAppointment, ccPayment, ccItem, ccCourse, ccStaff };
// The label of a class code in the log ("Patient"); codes of 7 and up are "Other".
QString Label(int code);

// One record's header, kept for sorting.
struct TRecordKey {
  int64_t Offset = 0;  // from the start of the file
  uint32_t Length = 0;
  uint16_t Code = 0;
  int32_t ID = 0;
  int32_t ParentID = 0;
  double Date = 0;
};

}  // namespace PASOImport2

// One record's position.
class TWrapper {
public:
  explicit TWrapper(const PASOImport2::TRecordKey& key) : Key(key) {}
  virtual ~TWrapper() = default;
  PASOImport2::TRecordKey Key;
};

class TCourseWrapper : public TWrapper {
public:
  using TWrapper::TWrapper;
  std::vector<PASOImport2::TRecordKey> Items;
};

class TPASOImporter2;

class TPatientWrapper : public TWrapper {
public:
  using TWrapper::TWrapper;
  std::vector<const TCourseWrapper*> Courses;
  // Decided before anything is saved, so that the import note names what the run
  // creates: whether the patient is new, the ID it is saved under, and the ID of the
  // courses object it gets (0: none).
  bool IsNew = false;
  int32_t PatientID = 0;
  int32_t CoursesID = 0;
  // The patient, its courses and items into the data server.
  void Build(TPASOImporter2& importer);
};

class TPASOImporter2 : public TPASOImporter {
public:
  explicit TPASOImporter2(QString sourcePath);
  ~TPASOImporter2() override;

  // DoImport and nothing else: no progress window, no "Import.str".
  void Execute() override;
  void DoImport() override;

  TPASOImport2Form& LogWindow() const { return *m_form; }
  // Sorts the records by class code and reads every imported one into a scratch
  // object, storing nothing: the error of the first bad record, with its offset.
  void CheckSource(QByteArrayView bytes) override;
  // Asks for the file the log is saved to (empty: not saved); by default the log
  // window's save dialog.
  void SetChooseLogFile(std::function<QString()> choose) { m_chooseLogFile = std::move(choose); }
  // "PASO.ids" in the base folder: the IDs records were saved under instead of their
  // own (FORMAT.md).
  static QString MovedIDsPath();
  // Told how far the saving passes are: what is saved, how many so far, out of how
  // many (arvale-import's progress lines).
  using TProgress = std::function<void(const QString& caption, int64_t done, int64_t total)>;
  void SetOnProgress(TProgress progress) { m_onProgress = std::move(progress); }

private:
  friend class TPatientWrapper;
  using TKeys = std::vector<PASOImport2::TRecordKey>;

  void sortRecords(const char* data, int64_t size);
  void checkRecords(const char* data);
  void statistics();
  void sortList(TKeys& list, int code, bool byParent);
  void importStaff(const char* data);
  void importAppointments(const char* data);
  void buildCourses();
  void buildPatients();
  // The IDs the patients whose record IDs hold other classes' objects are saved
  // under, before anything that names a patient is saved.
  void placePatients();
  // Whether each patient is new and the IDs it and its courses get, noted.
  void planPatients();
  // The ID a record whose own ID holds another class's object is saved under.
  int32_t movedID(int32_t recordID, const std::function<bool(IDataObject&)>& ofClass);
  void readMovedIDs();
  void writeMovedIDs();
  // Points the reader at the record's properties (after its class name).
  void readRecordInto(const PASOImport2::TRecordKey& key, TPersistent& object);
  void fillCourse(ITreatmentCourse& course, const TCourseWrapper& wrapper, IDentalPatient& patient);
  void log(const QString& line);

  const char* m_data = nullptr;
  std::array<TKeys, PASOImport2::ClassCodeCount> m_lists;
  std::unique_ptr<TPASOImport2Form> m_form;
  std::vector<std::unique_ptr<TCourseWrapper>> m_courses;
  std::vector<std::unique_ptr<TPatientWrapper>> m_patients;
  std::shared_ptr<IDataServer> m_server;
  std::shared_ptr<ITarvisServer> m_tarvis;
  std::function<QString()> m_chooseLogFile;
  TProgress m_onProgress;
  TImportRun* m_run = nullptr;  // while DoImport runs
  QByteArray m_digest;          // of the source
  std::unordered_set<int32_t> m_recordIDs;  // the patients' and appointments' own IDs
  std::map<int32_t, int32_t> m_movedIDs;    // record ID -> the ID it is saved under
  std::map<int32_t, int32_t> m_patientIDs;  // the same, of the patients saved under other IDs
  bool m_movedChanged = false;
};
