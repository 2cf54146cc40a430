#pragma once
// The practice data server: the repository (TDataServer) with the practice's named
// indexes and queries (ITarvisServer), its running numbers (the counters record),
// the appointment event and log, the data file's size guard and the start-up steps.
// TTarvisLocalServer is the one the full program runs over "Server/Arvale.str".

#include "store/Updaters.h"
#include "model/Appointments.h"
#include "model/ChartButtons.h"
#include "model/decl/TarvisServerIntf.h"
#include "store/DataServer.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>


// The appointments' updater: besides their keys, a checked-in appointment raises its
// patient's LastVisit to the appointment's day, or to today when that day is still to
// come (a nested save, with notification); LastVisit is never lowered.
// An appointment whose PatientID names no patient leaves everything else alone (a
// debug-log warning): the appointment itself is stored already.
class TAppointmentUpdater : public TPropertyUpdater {
public:
  void AfterSave(const std::shared_ptr<IKeyedDataServer>& server, const std::shared_ptr<IDataObject>& oldObject,
                 const std::shared_ptr<IDataObject>& newObject) override;
};

// Registers every class the practice server stores and the updaters of their
// indexes (later calls do nothing).
void RegisterTarvisServerClasses();

// A query over a named index: the index and its low and high values. The practice
// queries that are key ranges are built here once, for the local server, which runs
// them, and for the client's proxy, which sends them.
struct TIndexQuery {
  QString Index;
  TConstArray Low;
  TConstArray High;
};

namespace TarvisQueries {
// A member's appointments that are not cancelled, from the first day to the end of the
// last one (23:59:59).
TIndexQuery StaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to);
TIndexQuery PatientAppointments(int32_t patientID);
TIndexQuery DentistPatients(uint8_t dentistID);
TIndexQuery RecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to);
TIndexQuery RecallAppointments(uint8_t staffID, TDateTime from, TDateTime to);
TIndexQuery HygienistRecallPatients(TDateTime from, TDateTime to);
TIndexQuery MoneyDuePatients(uint8_t dentistID, bool openCoursesOnly);
}  // namespace TarvisQueries

// How a server is made; the defaults are the program's.
struct TTarvisServerOptions {
  // The program version the key file was built by; empty: this program's "FileVersion".
  QString Version;
  TRekeyProgressEvent OnProgress;
  Env* FileLayer = nullptr;  // null: the real file layer
};

class TTarvisServer : public TDataServer,
                      public virtual ITarvisServer,
                      public virtual IAppointmentChangeLog,
                      public virtual ITotalsCheck {
public:
  // The data file's sizes at which the size guard warns, and refuses to go on.
  static constexpr int64_t WarningSize = 0x737FFFFF;
  static constexpr int64_t StopSize = 0x79BFFFFF;
  static const QString WarningText;
  static const QString StopText;
  static const QString StopAbortText;

  // Opens the data file and its key file and runs the start-up steps: the key
  // rebuild after a version change, the appointment log switch, the counters, the
  // EDI counter offsets and (unless "SkipStartupChecks") the start-up passes. A data
  // file past the stop size raises the silent abort and no server is made.
  static std::shared_ptr<TTarvisServer> Create(const QString& dataFileName, const TTarvisServerOptions& options = {});
  ~TTarvisServer() override;

  // ITarvisServer
  TAppointmentChangedEvent GetOnAppointmentChanged() const override { return m_onAppointmentChanged; }
  void SetOnAppointmentChanged(TAppointmentChangedEvent event) override { m_onAppointmentChanged = std::move(event); }
  void SetStaffMemberIsIn(uint8_t staffID, bool isIn) override;
  bool GetAppointmentLogging() const override { return m_logger != nullptr; }
  // Records the switch in the machine-wide settings ("AppointmentLog"); on: the log
  // "AppointmentLog.csv" beside the data file. EArvaleError "Unable to open registry
  // key" when the setting cannot be written (the switch stays as it was).
  void SetAppointmentLogging(bool on) override;
  std::shared_ptr<IPatient> FindPatientByCode(int32_t code) override;
  std::vector<int32_t> ListPatientsBySurname(QChar initial, const QString& surname) override;
  std::vector<int32_t> ListStaffDayAppointments(uint8_t staffID, TDateTime day) override;
  std::vector<int32_t> ListStaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListLocationDayAppointments(uint8_t location, TDateTime day) override;
  std::vector<int32_t> ListPatientAppointments(int32_t patientID) override;
  void GetAppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                            TAppointmentBlocks& blocks) override;
  void ReservedDateRange(TDateTime, TDateTime) override {}
  int32_t NextCounterValue(TCounterType type) override;
  int32_t GetCounterValue(TCounterType type) override;
  void SetCounterValue(TCounterType type, int32_t value) override;
  std::vector<int32_t> ListDentistPatients(uint8_t dentistID) override;
  // No index holds courses by patient and date: an empty list.
  std::vector<int32_t> ListPatientCoursesBetween(int32_t patientID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListChartLayoutIDs() override;
  std::shared_ptr<IFeeScale2> FindFeeScaleByDate(TDateTime date) override;
  std::vector<int32_t> ListFeeScaleIDs() override;
  std::vector<int32_t> ListRecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListRecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListHygienistRecallPatients(TDateTime from, TDateTime to) override;
  std::vector<int32_t> ListMoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) override;
  void CheckPayments() override;
  void SaveDirect(const std::shared_ptr<IDataObject>& object, bool notify) override { Save(object, notify); }

  // IAppointmentChangeLog
  void AppointmentSaved(const std::shared_ptr<IAppointment>& appointment) override;
  void AppointmentDeleted(const std::shared_ptr<IAppointment>& appointment) override;

  // ITotalsCheck
  void CheckTotals() override;

  // The names of the named indexes, in the order they are defined.
  static QStringList IndexNames();
  // A named index: the class it indexes and its definition ("Surname:8, Code").
  struct IndexDefinition {
    QString Name;
    const TClassInfo* Class;
    QString Definition;
  };
  // Every named index, in the order they are defined (tools/arvale-keys checks the
  // order of their trees with them).
  static QList<IndexDefinition> IndexDefinitions();
  const std::shared_ptr<ICounters>& Counters() const { return m_counters; }

protected:
  TTarvisServer(const QString& dataFileName, const TTarvisServerOptions& options);
  friend class TDataServer;
  friend class TStartupPasses;

  // The steps after the files are open.
  virtual void Started();

  void Log(const QString& text) override;
  void OpenDataFile(const QString& fileName) override;
  void DefineKeys() override;
  void AfterSaveHook(const std::shared_ptr<IDataObject>& object) override;
  void Notify(const std::shared_ptr<IDataObject>& object, uint8_t kind) override;
  bool ShowRekeyStatistics() override;

private:
  void checkVersion(const QString& dataFileName, QString version);
  void appointmentChanged(const std::shared_ptr<IDataObject>& object);
  void applyEdiCounterOffsets();
  void addCounterOffset(TCounterType type, int32_t offset);
  void sizeGuard(const QString& fileName);

  TAppointmentChangedEvent m_onAppointmentChanged;
  std::shared_ptr<ICounters> m_counters;
  std::shared_ptr<IAppointmentLogger> m_logger;
};

// The chart layouts of the practice, by name.
class ITarvisLocalServer : public virtual IInterface {
public:
  using TChartLayoutList = QList<std::pair<QString, std::shared_ptr<IChartLayout>>>;
  // Built on the first call, from the layouts in the store; later calls answer it.
  virtual const TChartLayoutList& GetChartLayouts() = 0;
  // Deletes the layout at the index from the store and the list; nothing outside it.
  virtual void DeleteChartLayout(int index) = 0;
  virtual void FreeChartLayouts() = 0;
};

// The chart layouts, kept for the server that owns this object (the local server or
// the client's proxy) and read and deleted through it.
class TTarvisLocalServerImpl : public virtual ITarvisLocalServer {
public:
  // server: the owner, which outlives this object.
  explicit TTarvisLocalServerImpl(ITarvisServer& server) : m_server(server) {}
  const TChartLayoutList& GetChartLayouts() override;
  void DeleteChartLayout(int index) override;
  void FreeChartLayouts() override { m_chartLayouts.reset(); }

private:
  ITarvisServer& m_server;
  std::optional<TChartLayoutList> m_chartLayouts;
};

class TTarvisLocalServer : public TTarvisServer, public virtual ITarvisLocalServer {
public:
  static std::shared_ptr<TTarvisLocalServer> Create(const QString& dataFileName,
                                                    const TTarvisServerOptions& options = {});
  // The program's data file: "Server/Arvale.str" in the base folder.
  static QString DataFileName();

  const TChartLayoutList& GetChartLayouts() override { return m_local.GetChartLayouts(); }
  void DeleteChartLayout(int index) override { m_local.DeleteChartLayout(index); }
  void FreeChartLayouts() override { m_local.FreeChartLayouts(); }

protected:
  TTarvisLocalServer(const QString& dataFileName, const TTarvisServerOptions& options)
      : TTarvisServer(dataFileName, options), m_local(*this) {}
  friend class TDataServer;

private:
  TTarvisLocalServerImpl m_local;
};
