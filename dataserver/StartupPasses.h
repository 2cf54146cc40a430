#pragma once
// The passes the practice data server runs over the stored data when it is made,
// before anyone else sees it: the patient-number counter kept ahead of the numbers in
// use, numbers for unnumbered patients, the EDI file number handed in by an old EDI
// control file, stray payments records set aside in "Arvale.ers", and three one-off
// recalculations over all patients (open-course counts, balances, lapse dates) whose
// completion the practice preferences record. Also the payments check on demand and
// the totals check ("Corrected Totals.csv").
//
// Every pass is safe to interrupt: the next start finishes the work and loses nothing
// acknowledged. Numbers are taken from the counter before a patient is saved with
// one, a payments record is removed only once it is safe in the error stream, a
// one-off flag is saved only after its pass, and the EDI control file is deleted only
// once the counter raised from it is durable.

#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class TTarvisServer;
class IDentalPatient;
class StoreFile;

class TStartupPasses {
public:
  explicit TStartupPasses(TTarvisServer& server);
  ~TStartupPasses();

  // The passes after the EDI counter offsets, in their order; the caller holds the
  // update bracket. Any error but one patient's leaves here.
  void Run();
  // What is left once the update bracket that held Run has ended (the saves are
  // durable): the EDI control file is deleted.
  void Finish();

  // The payments check alone (also a step of Run).
  void CheckPayments();
  // The totals check: every patient's closed balance recalculated; corrections go to
  // "Corrected Totals.csv" and a message box tells how many there were.
  void CheckTotals();

  // The files of the passes, in the program's folder (FORMAT-Startup.md).
  static const QString ControlFileName;  // "Edi\Control.cfg", looked up whatever its case
  static const QString ErrorStreamName;  // "Arvale.ers", the removed payments records
  static const QString CorrectedTotalsName;  // "Corrected Totals.csv"
  // The numbering pass saves this many patients at most at a time.
  static constexpr int NumberingGroup = 101;

private:
  bool paymentsCheckWanted();
  void raisePatientCounter();
  void numberPatients();
  void readControlFile();
  void countOpenCourses();
  void recalculateBalances();
  void recalculateLapseDates();
  // The payments record each owner of the records (payments ID, owner ID) that is a
  // dental patient links to.
  std::unordered_map<int32_t, int32_t> ownersLinks(const std::vector<std::pair<int32_t, int32_t>>& records);
  void checkPaymentsRecord(const std::shared_ptr<class IDataObject>& object, int32_t id);
  bool lostLink(const IDentalPatient& patient, int32_t id);
  void removePaymentsRecord(const std::shared_ptr<class IPayments>& payments, const std::shared_ptr<IDentalPatient>& patient);
  void updatePatients(class TPassProgress& progress, const std::vector<std::shared_ptr<IDentalPatient>>& patients,
                      bool logEach);
  std::vector<int32_t> allDentalPatients();
  std::shared_ptr<class IPracticePreferences> practicePreferences();
  void saveFlag(const std::shared_ptr<class IPracticePreferences>& prefs);

  TTarvisServer& m_server;
  std::unique_ptr<StoreFile> m_errorStream;
  QString m_controlFile;  // to delete once the raised counter is durable
};
