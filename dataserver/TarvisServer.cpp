/*
 * Opens the practice's data file as a keyed object server and answers the program's questions
 * about patients, appointments, money and EDI records. One table names the indexes: from it come
 * the property keys, the names given to most updaters, and the published definitions. Create
 * registers the classes, builds the server and then calls Started, which loads the counters before
 * anything takes a number, applies the EDI offsets and runs the startup passes inside an update
 * bracket. Queries are index ranges, many of them built in TarvisQueries and run through one
 * helper. Saves lead back into the appointment updater and the change hooks. The local server adds
 * a cached list of chart layouts on top.
 */
#include "dataserver/TarvisServer.h"

#include "dataserver/StartupPasses.h"

#include "model/claims/ClaimsRecordsClasses.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/EdiTransmission.h"
#include "model/claims/ScheduleInfo.h"
#include "model/ChartButtons.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "model/NotesUnit.h"
#include "model/PaymentsUnit.h"
#include "model/ModelClasses.h"
#include "model/Courses.h"
#include "model/TreatmentCourse.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/VersionInfo.h"
#include "platform/CSIntf.h"
#include "platform/TextLog.h"
#include "store/StoreClasses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Opened under HKEY_CURRENT_USER, so the recorded version and the switch that skips the checks
// belong to one Windows user. DebuggingKey is opened under HKEY_LOCAL_MACHINE and holds for the
// whole computer.
const QString StartupKey = QStringLiteral("Software\\Arvale\\Startup");
const QString DebuggingKey = QStringLiteral("Software\\Arvale\\Debugging");
// The fixed object ID under which the one staff object is fetched, one below the largest int32.
constexpr int32_t StaffID = 0x7FFFFFFE;
// 23:59:59 as a fraction of a day. Added to a whole day it gives the upper bound of that day's
// range, so day 45000 ends at about 45000.99999 and midnight of day 45001 stays out.
constexpr double LastSecond = 86399.0 / 86400.0;
// Upper bound for a last segment that a query leaves open, such as the duration or a patient's
// appointment times.
constexpr int MaxInt = 2147483647;

// The named indexes, in the order they are defined. The indexes over the chart
// layouts join this table, in their place, with their class. The indexes over
// payments and courses are kept by the updater of their container, whose entries
// point at the container.
struct TIndexDef {
  // Also the key under which queries look the index up, so a name changed here must change in each
  // query that uses it.
  const char* name;
  // Held as a function, not a reference, so that building the static table calls none of them; the
  // class is asked for when the table is read.
  const TClassInfo& (*cls)();
  // Query bounds line up with the segments from the left, and the ones ending in "?" are given no
  // bound: ApptByStaffDateDuration has four segments and is queried with three values. A number
  // after a colon is a length, so callers must cut their text to match, as ListPatientsBySurname
  // does with 8.
  const char* segments;
};

// A new row becomes a key by itself, but its updater may need a change too. The names for
// TDentalPatient are written out by hand in RegisterTarvisServerClasses, and those for
// TTreatmentCourse come from CourseIndexNames. The other registered classes take their names from
// this table.
const TIndexDef Indexes[] = {
    {"PatientByCode", &TBasePatient::StaticClass, "Code"},
    {"PatientBySurname", &TBasePatient::StaticClass, "Surname:8"},
    {"PatientByInitialSurname", &TBasePatient::StaticClass, "Forename:1, Surname:8"},
    {"ApptByStaffDateDuration", &TAppointment::StaticClass, "StaffID, DateTime, Duration, IsNotCancelled?"},
    {"ApptByLocationDate", &TAppointment::StaticClass, "Location, DateTime, IsNotCancelled?"},
    {"ApptByPatientIDDate", &TAppointment::StaticClass, "PatientID, DateTime"},
    {"ApptByRecall", &TAppointment::StaticClass, "StaffID, DateTime, Recall?"},
    {"ChartLayoutByID", &TChartLayout::StaticClass, "ID"},
    {"FeeScaleByDate", &TFeeScale2::StaticClass, "Date"},
    {"PatientByDentist", &TDentalPatient::StaticClass, "Dentist"},
    {"PatientByDentistRecallLetter", &TDentalPatient::StaticClass, "Dentist, RecallDate, IsRecallLetter?"},
    {"PatientByDentistRecallNonLetter", &TDentalPatient::StaticClass, "Dentist, RecallDate, IsRecallNonLetter?"},
    {"PatientByHygienistRecall", &TDentalPatient::StaticClass, "HygienistRecallDate, DoHygienistRecall?"},
    {"PatientByStaffMoneyDue", &TDentalPatient::StaticClass, "Dentist, IsDue?"},
    {"PatientByStaffOpenMoneyDue", &TDentalPatient::StaticClass, "Dentist, IsOpenDue?"},
    {"PatientByStaffLastVisitOpenCourses", &TDentalPatient::StaticClass, "Dentist, LastVisit, TotalFeeDue, HasOpenCourses?"},
    {"PatientByDentistLapseDate", &TDentalPatient::StaticClass, "Dentist, LapseDate, HasLapseDate?"},
    {"PatientByDentistLastVisit", &TDentalPatient::StaticClass, "Dentist, LastVisit, Active?"},
    {"PaymentByPatient", &TPayments::StaticClass, "ParentID"},
    {"CoursesByPatientID", &TCourses::StaticClass, "ParentID"},
    {"DpdByInterchangeIDSegment", &TDpdBulletin::StaticClass, "InterchangeID, Segment"},
    {"DpdBulletinByDate", &TDpdBulletin::StaticClass, "TransmissionTime"},
    {"EdiTransmissionByTime", &TEdiTransmission::StaticClass, "TransmissionTime"},
    {"EdiTransmissionBySerialNo", &TEdiTransmission::StaticClass, "SerialNo"},
    {"EdiTransmissionInTransit", &TEdiTransmission::StaticClass, "TransmissionTime, InTransit?"},
    {"EdiTransmissionAwaitingResponse", &TEdiTransmission::StaticClass, "PreparationTime, AwaitingDpdResponse?"},
    {"ScheduleInfoByMonthNumber", &TScheduleInfo::StaticClass, "MonthNumber, IsScheduleForTheMonth?"},
    {"ScheduleInfoByDateRequested", &TScheduleInfo::StaticClass, "DateRequested, IsMonthlyOrHasErrors?"},
    {"ScheduleInfoByTransactionId", &TScheduleInfo::StaticClass, "TransactionId:16"},
    {"PaymentByStaffDate", &TPayment::StaticClass, "StaffID, Date, PaymentType, FeeScaleID, Amount, ID"},
    {"CourseByDate", &TTreatmentCourse::StaticClass, "Date, ID, IsIncomplete?"},
    {"CourseByUnreconciled", &TTreatmentCourse::StaticClass, "DefaultStaffID, CompletionDate, ID, IsUnreconciled?"},
    {"CourseByEdiReady", &TTreatmentCourse::StaticClass, "DefaultStaffID, CompletionDate, ID, IsEdiReady?"},
    {"CourseByTransmissionID", &TTreatmentCourse::StaticClass, "EdiTransmissionID, ID, HasEdiTransmissionID?"},
    {"CourseByEdiStatusSentDate", &TTreatmentCourse::StaticClass, "EdiStatus, EdiSentDate, ID, IsOpenClaim?"},
    {"CourseByEdiRef", &TTreatmentCourse::StaticClass, "EdiRef, HasEdiRef?"},
    {"CourseBySentDateID", &TTreatmentCourse::StaticClass, "EdiSentDate, ID, IsAwaitingEdiResponse?"},
    {"CourseByTransactionId", &TTreatmentCourse::StaticClass, "TransactionId:16, IsTransactionIncomplete?"},
    {"CourseBySttlExpiry", &TTreatmentCourse::StaticClass, "SttlExpiry, ID, HasSttlExpiry?"},
};

// Compares class records by address, so only rows naming exactly this class match. Rows of a base
// class are left out: asked for TDentalPatient, it does not return PatientByCode, which stands
// under TBasePatient.
QStringList indexNamesOf(const TClassInfo& cls) {
  QStringList names;
  for (const TIndexDef& index : Indexes)
    if (&index.cls() == &cls) names << QLatin1String(index.name);
  return names;
}

// The index must be one of this server's property keys: "Property key %s does not
// exist" otherwise (an index over a class that is not stored yet).
QString index(IKeyedDataServer& server, const QString& name) {
  std::shared_ptr<IKey> key;
  // A failed lookup leaves the key null, so a missing name and a key of another kind both end in
  // the one message below.
  try {
    key = server.GetServerKey(name);
  } catch (const Exception&) {
  }
  if (!std::dynamic_pointer_cast<IPropertyKey>(key))
    throw Exception(QStringLiteral("Property key %1 does not exist").arg(name));
  // The name is handed back so that the check can be wrapped round the argument of a query.
  return name;
}

// Drops the time of day: 45000.75 becomes 45000.0.
TDateTime wholeDay(TDateTime value) { return std::floor(value); }

QString crlf() { return QStringLiteral("\r\n"); }

// The range comes whole from TarvisQueries, so whoever uses the same query object asks for the
// same rows as the server's own list methods.
std::vector<int32_t> run(IKeyedDataServer& server, const TIndexQuery& query) {
  return server.ListByKeyRange(query.Index, query.Low, query.High, -1, 0);
}

}  // namespace

namespace TarvisQueries {

// Both days count in full, whatever times the arguments carry: from 45000.6 to 45001.2 searches
// 45000.0 up to 45001.99999. The 0 and MaxInt for the duration matter only for entries lying
// exactly on a bound.
TIndexQuery StaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) {
  return {QStringLiteral("ApptByStaffDateDuration"), {int(staffID), wholeDay(from), 0},
          {int(staffID), wholeDay(to) + LastSecond, MaxInt}};
}

// The first segment is fixed to the patient, and the date runs from day 0 to MaxInt, which takes
// in any date from day 0 on.
TIndexQuery PatientAppointments(int32_t patientID) {
  return {QStringLiteral("ApptByPatientIDDate"), {patientID, 0}, {patientID, MaxInt}};
}

// Equal low and high bounds make the range an exact match on the dentist.
TIndexQuery DentistPatients(uint8_t dentistID) {
  return {QStringLiteral("PatientByDentist"), {int(dentistID)}, {int(dentistID)}};
}

// The bounds are used as given, not widened to whole days as in StaffAppointmentsBetween.
TIndexQuery RecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to) {
  return {letter ? QStringLiteral("PatientByDentistRecallLetter") : QStringLiteral("PatientByDentistRecallNonLetter"),
          {int(dentistID), from}, {int(dentistID), to}};
}

// The index holds date and time, and the bounds are not widened: with an upper bound of 45001.0,
// an appointment at 45001.4 falls outside. A caller that wants the whole last day must pass a time
// at its end.
TIndexQuery RecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) {
  return {QStringLiteral("ApptByRecall"), {int(staffID), from}, {int(staffID), to}};
}

TIndexQuery HygienistRecallPatients(TDateTime from, TDateTime to) {
  return {QStringLiteral("PatientByHygienistRecall"), {from}, {to}};
}

// The choice is made by picking the index, not by filtering a result, so both forms cost one range
// search.
TIndexQuery MoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) {
  return {openCoursesOnly ? QStringLiteral("PatientByStaffOpenMoneyDue") : QStringLiteral("PatientByStaffMoneyDue"),
          {int(dentistID)}, {int(dentistID)}};
}

}  // namespace TarvisQueries

// Each way of creating a server calls this before the server is built, and call_once makes
// repeated calls harmless. Callers on other threads wait until the first has finished; if it
// throws, the next call tries again.
void RegisterTarvisServerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStoreClasses();
    RegisterModelClasses();
    RegisterClaimsRecordsClasses();
    // The courses container keeps the course indexes through its courses; their
    // entries point at the container.
    RegisterPropertyUpdater2(UpdaterClass<TPropertyUpdater2>(), TCourses::StaticClass(),
                             indexNamesOf(TCourses::StaticClass()),
                             {std::make_shared<TSubUpdaterInfo>(TTreatmentCourse::StaticClass(), CourseIndexNames())});
    // These classes need no more than their own rows of the table, so the plain updater serves
    // them all.
    for (const TClassInfo* cls : {&TFeeScale2::StaticClass(), &TChartLayout::StaticClass(), &TDpdBulletin::StaticClass(),
                                  &TEdiTransmission::StaticClass(),
                                  &TScheduleInfo::StaticClass()})
      RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), *cls, indexNamesOf(*cls));
    // Appointments have an updater of their own because saving one can also move the patient's
    // last visit.
    RegisterPropertyUpdater(UpdaterClass<TAppointmentUpdater>(), TAppointment::StaticClass(),
                            indexNamesOf(TAppointment::StaticClass()));
    // A dental patient keeps the base record's indexes too, in this order.
    RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TDentalPatient::StaticClass(),
                            {"PatientByCode", "PatientBySurname", "PatientByInitialSurname",
                             "PatientByDentistRecallLetter", "PatientByDentistRecallNonLetter",
                             "PatientByHygienistRecall", "PatientByStaffMoneyDue", "PatientByStaffOpenMoneyDue",
                             "PatientByDentist", "PatientByStaffLastVisitOpenCourses", "PatientByDentistLapseDate",
                             "PatientByDentistLastVisit"});
    // The container keeps PaymentByPatient itself and PaymentByStaffDate through the payments
    // inside it; each set of names is picked by its class.
    RegisterPropertyUpdater2(UpdaterClass<TPropertyUpdater2>(), TPayments::StaticClass(), indexNamesOf(TPayments::StaticClass()),
                             {std::make_shared<TSubUpdaterInfo>(TPayment::StaticClass(), indexNamesOf(TPayment::StaticClass()))});
    // Registered with an empty list: notes have no named index to keep.
    RegisterPropertyUpdater(UpdaterClass<TPropertyUpdater>(), TNotes::StaticClass(), {});
  });
}

// Once the base has done its work, a checked-in appointment moves the patient's last visit
// forward. This runs at each save of an appointment, so it must give the same result when
// repeated. The date never goes back here: undoing the check-in later leaves it as it is.
void TAppointmentUpdater::AfterSave(const std::shared_ptr<IKeyedDataServer>& server,
                                    const std::shared_ptr<IDataObject>& oldObject,
                                    const std::shared_ptr<IDataObject>& newObject) {
  TPropertyUpdater::AfterSave(server, oldObject, newObject);
  auto appointment = std::dynamic_pointer_cast<IAppointment>(newObject);
  if (!appointment || appointment->GetStatus() != asCheckedIn || appointment->GetPatientID() <= 0) return;
  const int32_t patientID = appointment->GetPatientID();
  auto patient = std::dynamic_pointer_cast<IPatient>(server->Load(patientID));
  if (!patient) {
    CodeSite().LogWarning(Format(u"Appointment %d: patient %d not found, last visit not set",
                                 {appointment->GetID(), patientID}));
    return;
  }
  // An appointment checked in ahead of its day is a visit today, not in the future.
  const TDateTime day = std::min(appointment->GetDate(), Date());
  // An equal day returns too, so saving the same appointment again does not save the patient
  // again. With a last visit on day 45010, an appointment of day 45000 changes nothing.
  if (day <= patient->GetLastVisit()) return;
  patient->SetLastVisit(day);
  server->Save(patient, true);
}

const QString TTarvisServer::WarningText =
    QStringLiteral("Your data file is growing dangerously large!") + crlf() + crlf() +
    QStringLiteral("Arvale Server will run for now but if the file") + crlf() +
    QStringLiteral("continues to grow, Arvale will eventually refuse to start.") + crlf() + crlf() +
    QStringLiteral("Please contact Brindlewick to get the file defragged.");
const QString TTarvisServer::StopText = QStringLiteral("Your data file has grown too large!") + crlf() + crlf() +
                                        QStringLiteral("Arvale Server must now close.") + crlf() + crlf() +
                                        QStringLiteral("Please contact Brindlewick to get the file defragged.");
const QString TTarvisServer::StopAbortText = QStringLiteral("Arvale Server is closing down to protect oversized data file.");

QStringList TTarvisServer::IndexNames() {
  QStringList names;
  for (const TIndexDef& index : Indexes) names << QLatin1String(index.name);
  return names;
}

// Registers the classes itself, so it can be used before a server has been created.
QList<TTarvisServer::IndexDefinition> TTarvisServer::IndexDefinitions() {
  RegisterTarvisServerClasses();
  QList<IndexDefinition> definitions;
  for (const TIndexDef& index : Indexes)
    definitions.append({QLatin1String(index.name), &index.cls(), QLatin1String(index.segments)});
  return definitions;
}

// Started is a separate step because it loads and saves through the finished server. If it throws,
// the pointer is dropped and the caller gets no server.
std::shared_ptr<TTarvisServer> TTarvisServer::Create(const QString& dataFileName, const TTarvisServerOptions& options) {
  RegisterTarvisServerClasses();
  auto server = TDataServer::Create<TTarvisServer>(dataFileName, options);
  server->Started();
  return server;
}

// The version check sits in the constructor so that an outdated key file is gone before Started
// does its first Load.
TTarvisServer::TTarvisServer(const QString& dataFileName, const TTarvisServerOptions& options)
    : TDataServer(dataFileName, options.OnProgress, options.FileLayer) {
  checkVersion(dataFileName, options.Version);
}

// The logger goes first, so nothing done while closing is written to the appointment log. A failed
// Close is logged here because an exception leaving a destructor would end the process.
TTarvisServer::~TTarvisServer() {
  m_logger.reset();
  try {
    Close();
  } catch (const std::exception& e) {
    Log(QStringLiteral("Closing DataServer failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Deletes the key file when the program's version differs from the one recorded for this user. A
// first start has no recorded version and counts as a difference. With no key file present, the
// version is simply recorded.
void TTarvisServer::checkVersion(const QString& dataFileName, QString version) {
  if (version.isEmpty()) version = TVersionInfo().GetValue(QStringLiteral("FileVersion"));
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(StartupKey, true)) return;
  const QString previous = registry.ReadString(QStringLiteral("Version"));
  if (previous == version) return;
  const QString keyFileName = GetKeyFileName(dataFileName);
  CodeSite().LogText(Format(u"This version is %s, previous version was %s, deleting key file %s",
                            {version, previous.isEmpty() ? QStringLiteral("<not set>") : previous, keyFileName}));
  // The new version is recorded only once the old keys are gone: otherwise they
  // would never be rebuilt for it.
  if (QFileInfo::exists(keyFileName) && !QFile::remove(keyFileName)) {
    const QString text = QStringLiteral("Cannot delete the key file %1; it is rebuilt at the next start").arg(keyFileName);
    CodeSite().LogError(text);
    Log(text);
    // The recorded version stays the old one, so the next start sees the difference again and
    // repeats the deletion.
    return;
  }
  registry.WriteString(QStringLiteral("Version"), version);
}

void TTarvisServer::Started() {
  {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    bool on = false;
    if (registry.OpenKeyReadOnly(DebuggingKey) && registry.ValueExists(QStringLiteral("AppointmentLog")))
      on = registry.ReadBool(QStringLiteral("AppointmentLog"), false);
    // A log that cannot be kept never keeps the practice's data from opening.
    if (on) {
      try {
        SetAppointmentLogging(true);
      } catch (const Exception& e) {
        const QString text = QStringLiteral("The appointment log is off: %1").arg(e.message());
        CodeSite().LogError(text);
        Log(text);
      }
    }
  }
  m_counters = std::dynamic_pointer_cast<ICounters>(Load(TCounters::FixedID));
  // Data without stored counters starts with a fresh object, which stays in memory until the first
  // counter change saves it.
  if (!m_counters) m_counters = std::make_shared<TCounters>();
  // Must follow the loading of the counters, which it changes, and stands before the skip test, so
  // the offsets are applied even when the checks are switched off.
  applyEdiCounterOffsets();

  bool skip = false;
  {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly(StartupKey)) skip = registry.ReadBool(QStringLiteral("SkipStartupChecks"), false);
  }
  if (skip) return;
  TStartupPasses passes(*this);
  const std::shared_ptr<IDataServer> previous = DataServer();
  try {
    BusyCursor busy;
    BeginUpdate();
    try {
      passes.Run();
    } catch (...) {
      EndUpdate();
      throw;
    }
    // Stands outside the inner try, so a failure here is not answered with a second EndUpdate, yet
    // it still reaches the outer handler.
    EndUpdate();
  } catch (...) {
    // No server is made: the process's one is what it was before.
    if (DataServer().get() == static_cast<IDataServer*>(this)) SetDataServer(previous);
    throw;
  }
  // Reached only when both the passes and EndUpdate have succeeded. After an error the control
  // file is still there for the next start.
  passes.Finish();
}

// Moves the offsets from the EDI preferences into the counters, then saves them as zero, so the
// next start finds nothing to add and returns at the test.
void TTarvisServer::applyEdiCounterOffsets() {
  auto prefs = std::dynamic_pointer_cast<IEdiPreferences>(Load(TEdiPreferences::FixedID));
  if (!prefs || (prefs->GetCourseIdOffset() == 0 && prefs->GetTransmissionIdOffset() == 0)) return;
  addCounterOffset(ctEdiRef, prefs->GetCourseIdOffset());
  addCounterOffset(ctEdiFileNumber, prefs->GetTransmissionIdOffset());
  prefs->SetCourseIdOffset(0);
  prefs->SetTransmissionIdOffset(0);
  Save(prefs, true);
}

// An offset of 500 on a counter at 1200 saves 1700. Zero returns early, without a save or a log
// line.
void TTarvisServer::addCounterOffset(TCounterType type, int32_t offset) {
  if (offset == 0) return;
  const int32_t value = GetCounterValue(type);
  SetCounterValue(type, value + offset);
  CodeSite().LogText(Format(u"Adding %s offset to counter value: %d + %d = %d",
                            {QString::fromLatin1(EnumInfoOf<TCounterType>().Name(type)), value, offset, value + offset}));
}

// --- Overrides -------------------------------------------------------------------

void TTarvisServer::Log(const QString& text) { WriteAppLog(text); }

// The guard runs after the base has opened the file; if it throws, the exception passes through
// here and the opening fails.
void TTarvisServer::OpenDataFile(const QString& fileName) {
  TDataServer::OpenDataFile(fileName);
  sizeGuard(fileName);
}

// The stop limit is tested first, so a file over it gets only the stop message. The box tells the
// user, then EAbort, by convention a silent exception, carries the shorter text. A size from
// WarningSize up to StopSize only warns, and the opening goes on.
void TTarvisServer::sizeGuard(const QString& fileName) {
  const int64_t size = QFileInfo(fileName).size();
  if (size >= StopSize) {
    UserInteraction::messageBox(StopText, QStringLiteral("Arvale Server"), MessageKind::Error, MessageButton::Ok);
    EAbort abort;
    abort.setMessage(StopAbortText);
    throw abort;
  }
  if (size >= WarningSize)
    UserInteraction::messageBox(WarningText, QStringLiteral("Arvale Server"), MessageKind::Warning, MessageButton::Ok);
}

// Turns each table row into a key over the one B-tree; index() and the range queries find it later
// by its name.
void TTarvisServer::DefineKeys() {
  for (const TIndexDef& index : Indexes)
    AddPropertyKey(std::make_shared<TPropertyKey>(GetBTree(), GetKeyBindings(), QLatin1String(index.name), index.cls(),
                                                  QLatin1String(index.segments)));
}

// Both hooks pass in whatever object they were given, and the cast lets only appointments through
// to the handler.
void TTarvisServer::appointmentChanged(const std::shared_ptr<IDataObject>& object) {
  if (!m_onAppointmentChanged) return;
  if (auto appointment = std::dynamic_pointer_cast<IAppointment>(object))
    m_onAppointmentChanged(this, appointment->GetStaffID(), appointment->GetDate());
}

// The base goes first, so the handler runs when the base's own work for this save is done.
void TTarvisServer::AfterSaveHook(const std::shared_ptr<IDataObject>& object) {
  TDataServer::AfterSaveHook(object);
  appointmentChanged(object);
}

void TTarvisServer::Notify(const std::shared_ptr<IDataObject>& object, uint8_t kind) {
  TDataServer::Notify(object, kind);
  appointmentChanged(object);
}

// Holding Alt wins over the registry. Without it the machine-wide value decides, and a missing
// value means no.
bool TTarvisServer::ShowRekeyStatistics() {
  if (UserInteraction::current()->HeldModifierKeys().testFlag(ModifierKey::Alt)) return true;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (registry.OpenKeyReadOnly(DebuggingKey) && registry.ValueExists(QStringLiteral("ReportRekeyStats")))
    return registry.ReadBool(QStringLiteral("ReportRekeyStats"), false);
  return false;
}

// --- ITarvisServer ---------------------------------------------------------------

void TTarvisServer::SetStaffMemberIsIn(uint8_t staffID, bool isIn) {
  auto staff = std::dynamic_pointer_cast<IStaff>(Get(StaffID));
  if (!staff) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  TStaffMember* member = staff->GetByID(staffID);
  // An unchanged state costs no write. The member is part of the staff object, so a change is
  // stored by saving that whole object.
  if (member->IsIn == isIn) return;
  member->IsIn = isIn;
  Save(staff, true);
}

void TTarvisServer::SetAppointmentLogging(bool on) {
  if (on == GetAppointmentLogging()) return;
  // The log is opened before the switch is recorded: a log that cannot be opened
  // raises and leaves the setting as it was.
  std::shared_ptr<IAppointmentLogger> logger;
  if (on)
    logger = std::make_shared<TAppointmentLogger>(
        QFileInfo(GetFileName()).absoluteDir().filePath(QStringLiteral("AppointmentLog.csv")));
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  try {
    // A refused open and a registry exception end in the same error, before the logger is touched.
    if (!registry.OpenKey(DebuggingKey, true)) throw EArvaleError(QStringLiteral("Unable to open registry key"));
    registry.WriteBool(QStringLiteral("AppointmentLog"), on);
  } catch (const ERegistryException&) {
    throw EArvaleError(QStringLiteral("Unable to open registry key"));
  }
  // Swapped in last, so any failure above leaves the earlier logger working. Switching off stores
  // null here, which is what silences AppointmentSaved and AppointmentDeleted.
  m_logger = std::move(logger);
}

void TTarvisServer::AppointmentSaved(const std::shared_ptr<IAppointment>& appointment) {
  if (m_logger) m_logger->LogAppointment(appointment, true);
}

void TTarvisServer::AppointmentDeleted(const std::shared_ptr<IAppointment>& appointment) {
  if (m_logger) m_logger->LogAppointment(appointment, false);
}

std::shared_ptr<IPatient> TTarvisServer::FindPatientByCode(int32_t code) {
  return std::dynamic_pointer_cast<IPatient>(FindByKey(index(*this, QStringLiteral("PatientByCode")), {code}, false, -1));
}

// Finds surnames by their beginning: "Smi" searches from "Smi" to "Smi" plus character 0xFF, which
// takes in "Smith". Only eight characters are compared, so "Featherstone" is searched as
// "Feathers", and other surnames with that beginning come back too. A null initial searches by
// surname alone.
std::vector<int32_t> TTarvisServer::ListPatientsBySurname(QChar initial, const QString& surname) {
  const QString name = surname.left(8);
  const QString last = name + QChar(0xFF);
  if (initial.isNull())
    return ListByKeyRange(QStringLiteral("PatientBySurname"), {name}, {last}, -1, 0);
  return ListByKeyRange(QStringLiteral("PatientByInitialSurname"), {QString(initial), name},
                        {QString(initial), last}, -1, 0);
}

// The same day as both bounds gives that whole day, because the query widens it.
std::vector<int32_t> TTarvisServer::ListStaffDayAppointments(uint8_t staffID, TDateTime day) {
  return ListStaffAppointmentsBetween(staffID, day, day);
}

std::vector<int32_t> TTarvisServer::ListStaffAppointmentsBetween(uint8_t staffID, TDateTime from, TDateTime to) {
  return run(*this, TarvisQueries::StaffAppointmentsBetween(staffID, from, to));
}

std::vector<int32_t> TTarvisServer::ListLocationDayAppointments(uint8_t location, TDateTime day) {
  return ListByKeyRange(QStringLiteral("ApptByLocationDate"), {int(location), wholeDay(day)},
                        {int(location), wholeDay(day) + LastSecond}, -1, 0);
}

std::vector<int32_t> TTarvisServer::ListPatientAppointments(int32_t patientID) {
  return run(*this, TarvisQueries::PatientAppointments(patientID));
}

// Fills blocks[day][member], where the member is the position in staffIDs, not the ID. Days
// without appointments keep empty lists, so the caller can index without checking.
void TTarvisServer::GetAppointmentBlocks(const std::vector<uint8_t>& staffIDs, TDateTime from, TDateTime to,
                                         TAppointmentBlocks& blocks) {
  const TDateTime first = wholeDay(from);
  const TDateTime last = wholeDay(to);
  // Both ends count: from 45000.5 to 45002.1 gives 3 days. A reversed span gives 0, and the caller
  // gets an empty result.
  const int days = last >= first ? static_cast<int>(last - first) + 1 : 0;
  TAppointmentBlocks result(static_cast<size_t>(days), std::vector<std::vector<TAppointmentBlock>>(staffIDs.size()));
  for (size_t s = 0; s < staffIDs.size() && days > 0; ++s) {
    const int staff = staffIDs[s];
    // One range over the whole span per member, shared out to the days: each day
    // gets exactly the entries from [staff, day, 0] up to [staff, day + 23:59:59,
    // MaxInt], in key order. The values come from the key bytes: no appointment is
    // loaded.
    auto rows = QueryRawKeyData(QStringLiteral("ApptByStaffDateDuration"), {staff, first, 0},
                                {staff, last + LastSecond, MaxInt}, -1, 0);
    // Bound once per query: SetPosition moves the row that both values are then read from. A
    // property of another type makes the cast throw.
    auto& dateTime = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("DateTime")));
    auto& duration = dynamic_cast<TRawFloatInfo&>(rows->PropertyByName(QStringLiteral("Duration")));
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      rows->SetPosition(i);
      const double at = double(dateTime.GetValue());
      const double length = double(duration.GetValue());
      // The day's position in the span: 45001.375 with a first day of 45000 gives 1.
      const double d = std::floor(at - first);
      // Written as a negation so that a NaN, which fails every comparison, is skipped too and
      // never becomes an array index.
      if (!(d >= 0 && d < days)) continue;
      const TDateTime day = first + d;
      const TDateTime dayEnd = day + LastSecond;
      // Past 23:59:59 (and before the day's low bound) belongs to no day's range.
      if (at > dayEnd || (at == dayEnd && length > MaxInt) || (at == day && length < 0)) continue;
      result[static_cast<size_t>(d)][s].push_back({at, length});
    }
  }
  // The caller's blocks are replaced only here, so a query that throws leaves them as they were.
  blocks = std::move(result);
}

// The counters are saved before the number is handed out. If the save throws, the caller gets no
// number.
int32_t TTarvisServer::NextCounterValue(TCounterType type) {
  const int32_t value = m_counters->NextValue(type);
  Save(m_counters, true);
  return value;
}

int32_t TTarvisServer::GetCounterValue(TCounterType type) { return m_counters->GetValue(type); }

// The value is stored as given, without comparing it with the current one, so the caller must keep
// it clear of numbers already in use.
void TTarvisServer::SetCounterValue(TCounterType type, int32_t value) {
  m_counters->SetValue(type, value);
  Save(m_counters, true);
}

std::vector<int32_t> TTarvisServer::ListDentistPatients(uint8_t dentistID) {
  return run(*this, TarvisQueries::DentistPatients(dentistID));
}

std::vector<int32_t> TTarvisServer::ListPatientCoursesBetween(int32_t, TDateTime, TDateTime) { return {}; }

std::vector<int32_t> TTarvisServer::ListChartLayoutIDs() { return ListKeyIDs(index(*this, QStringLiteral("ChartLayoutByID"))); }

std::shared_ptr<IFeeScale2> TTarvisServer::FindFeeScaleByDate(TDateTime date) {
  return std::dynamic_pointer_cast<IFeeScale2>(
      FindByKey(index(*this, QStringLiteral("FeeScaleByDate")), {date}, false, -1));
}

std::vector<int32_t> TTarvisServer::ListFeeScaleIDs() { return ListKeyIDs(index(*this, QStringLiteral("FeeScaleByDate"))); }

std::vector<int32_t> TTarvisServer::ListRecallPatients(bool letter, uint8_t dentistID, TDateTime from, TDateTime to) {
  return run(*this, TarvisQueries::RecallPatients(letter, dentistID, from, to));
}

std::vector<int32_t> TTarvisServer::ListRecallAppointments(uint8_t staffID, TDateTime from, TDateTime to) {
  return run(*this, TarvisQueries::RecallAppointments(staffID, from, to));
}

std::vector<int32_t> TTarvisServer::ListHygienistRecallPatients(TDateTime from, TDateTime to) {
  return run(*this, TarvisQueries::HygienistRecallPatients(from, to));
}

std::vector<int32_t> TTarvisServer::ListMoneyDuePatients(uint8_t dentistID, bool openCoursesOnly) {
  return run(*this, TarvisQueries::MoneyDuePatients(dentistID, openCoursesOnly));
}

// No update bracket is opened here, so Finish can follow directly; it is not reached if the check
// throws.
void TTarvisServer::CheckPayments() {
  TStartupPasses passes(*this);
  passes.CheckPayments();
  passes.Finish();
}

void TTarvisServer::CheckTotals() { TStartupPasses(*this).CheckTotals(); }

// --- TTarvisLocalServer ----------------------------------------------------------

std::shared_ptr<TTarvisLocalServer> TTarvisLocalServer::Create(const QString& dataFileName,
                                                               const TTarvisServerOptions& options) {
  // The same order as in TTarvisServer::Create: classes first, Started last.
  RegisterTarvisServerClasses();
  auto server = TDataServer::Create<TTarvisLocalServer>(dataFileName, options);
  server->Started();
  return server;
}

QString TTarvisLocalServer::DataFileName() { return AppPaths::inBase(QStringLiteral("Server/Arvale.str")); }

// --- TTarvisLocalServerImpl ------------------------------------------------------

const ITarvisLocalServer::TChartLayoutList& TTarvisLocalServerImpl::GetChartLayouts() {
  // The list is read once and then kept, with the names as they were at that time. It is built
  // aside and stored only when complete, so a failure leaves nothing cached and the next call
  // reads again.
  if (!m_chartLayouts) {
    TChartLayoutList list;
    for (int32_t id : m_server.ListChartLayoutIDs()) {
      auto layout = std::dynamic_pointer_cast<IChartLayout>(m_server.Get(id));
      if (!layout) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
      list.append({layout->GetLayoutName(), layout});
    }
    m_chartLayouts = std::move(list);
  }
  return *m_chartLayouts;
}

// The index is a position in the cached list, so without an earlier GetChartLayouts call, or
// outside the list, nothing happens.
void TTarvisLocalServerImpl::DeleteChartLayout(int index) {
  if (!m_chartLayouts || index < 0 || index >= m_chartLayouts->size()) return;
  // The store goes first: if the deletion throws, the list still shows the layout.
  m_server.Delete((*m_chartLayouts)[index].second->GetID());
  // Later entries move up by one, so after deleting position 1 the former 2 is the new 1, and
  // positions held by a caller must be taken afresh.
  m_chartLayouts->removeAt(index);
}
