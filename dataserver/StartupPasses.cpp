#include "dataserver/StartupPasses.h"

#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/NHSRules.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/ScopedLock.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"
#include "platform/Windows1252.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace {

const QString StartupKey = QStringLiteral("Software\\Arvale\\Startup");
constexpr int MaxInt = 2147483647;

template <class I>
std::shared_ptr<I> as(const std::shared_ptr<IDataObject>& object) {
  auto result = std::dynamic_pointer_cast<I>(object);
  if (!result) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  return result;
}

}  // namespace

// A pass's progress window: minimum 0, the pass's maximum, the position moved per
// item.
class TPassProgress {
public:
  TPassProgress(const QString& caption, int maximum)
      : m_window(UserInteraction::current()->CreateProgressWindow(caption)) {
    m_window->SetMin(0);
    m_window->SetMax(maximum);
  }
  void Restart(const QString& caption, int maximum) {
    m_window->SetCaption(caption);
    m_window->SetMax(maximum);
    m_window->SetPosition(0);
  }
  void SetPosition(int position) { m_window->SetPosition(position); }
  void Step() { m_window->StepIt(); }

private:
  std::unique_ptr<IProgressWindow> m_window;
};

const QString TStartupPasses::ControlFileName = QStringLiteral("Edi\\Control.cfg");
const QString TStartupPasses::ErrorStreamName = QStringLiteral("Arvale.ers");
const QString TStartupPasses::CorrectedTotalsName = QStringLiteral("Corrected Totals.csv");

TStartupPasses::TStartupPasses(TTarvisServer& server) : m_server(server) {}
TStartupPasses::~TStartupPasses() = default;

void TStartupPasses::Run() {
  raisePatientCounter();
  numberPatients();
  readControlFile();
  countOpenCourses();
  if (paymentsCheckWanted()) CheckPayments();
  // The passes below use code that reaches this server as the process's one.
  SetDataServer(m_server.shared_from_this());
  recalculateBalances();
  recalculateLapseDates();
}

bool TStartupPasses::paymentsCheckWanted() {
  // Only a stored "false" switches the check off; a value that is no boolean leaves
  // it on.
  try {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly(StartupKey) && registry.ValueExists(QStringLiteral("CheckPayments")))
      return registry.ReadBool(QStringLiteral("CheckPayments"), true);
  } catch (const std::exception& e) {
    CodeSite().LogWarning(Format(u"CheckPayments setting ignored: %s", {ExceptionMessage(e)}));
  }
  return true;
}

void TStartupPasses::Finish() {
  m_errorStream.reset();
  if (m_controlFile.isEmpty()) return;
  // The counter raised from the file is durable now: the file may go. When it
  // cannot, the next start reads it again, which raises nothing further.
  const QString file = std::exchange(m_controlFile, QString());
  try {
    Env* env = m_server.GetEnv();
    env->removeFile(file);
    env->syncFolder(QFileInfo(file).absolutePath());
  } catch (const std::exception& e) {
    const QString text = Format(u"Cannot delete %s: %s", {file, ExceptionMessage(e)});
    CodeSite().LogError(text);
    m_server.Log(text);
  }
}

// --- Patient numbers -----------------------------------------------------------

void TStartupPasses::raisePatientCounter() {
  int32_t id = -1;
  {
    ScopedLock<TDataServer> lock(m_server);
    id = m_server.GetServerKey(QStringLiteral("PatientByCode"))->Last();
  }
  if (id < 0) return;
  auto patient = as<IPatient>(m_server.Get(id));
  const std::shared_ptr<ICounters>& counters = m_server.Counters();
  if (counters->RaiseCounter(ctPatient, patient->GetCode())) m_server.Save(counters, true);
}

void TStartupPasses::numberPatients() {
  const std::vector<int32_t> ids = m_server.ListByKeyRange(QStringLiteral("PatientByCode"), {0}, {0}, -1, 0);
  if (ids.empty()) return;
  const int count = static_cast<int>(ids.size());
  TPassProgress progress(Format(u"Allocating numbers to %d patients", {count}), count - 1);
  std::vector<std::shared_ptr<IPatient>> group;
  auto saveGroup = [&] {
    for (const auto& patient : group) m_server.Save(patient, false);
    group.clear();
  };
  for (int i = 0; i < count; ++i) {
    progress.SetPosition(i);
    auto patient = as<IPatient>(m_server.Get(ids[static_cast<size_t>(i)]));
    // The counter is stored before the patient is saved with its number: after an
    // interruption a number may be skipped, never given twice.
    if (patient->GetCode() == 0) patient->SetCode(m_server.NextCounterValue(ctPatient));
    group.push_back(patient);
    if (static_cast<int>(group.size()) >= NumberingGroup) saveGroup();
  }
  saveGroup();
}

// --- EDI control file ----------------------------------------------------------

void TStartupPasses::readControlFile() {
  const QString file = FindPathIgnoringCase(AppPaths::baseFolder(), ControlFileName);
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  const TIniFile ini(file);
  const int32_t serialNo = ini.ReadInteger(QStringLiteral("Transmit"), QStringLiteral("LastSerialNo"), 0);
  // A value that is missing, no number or not above 0 hands in nothing, and the
  // file number never goes back: an interchange number must not be used twice.
  if (serialNo > m_server.GetCounterValue(ctEdiFileNumber)) m_server.SetCounterValue(ctEdiFileNumber, serialNo);
  m_controlFile = file;
}

// --- Open-course counts --------------------------------------------------------

std::vector<int32_t> TStartupPasses::allDentalPatients() {
  return m_server.ListByKeyRange(QStringLiteral("PatientByDentist"), {0}, {MaxInt}, -1, 0);
}

std::shared_ptr<IPracticePreferences> TStartupPasses::practicePreferences() {
  return std::dynamic_pointer_cast<IPracticePreferences>(m_server.Load(TPracticePreferences::FixedID));
}

void TStartupPasses::saveFlag(const std::shared_ptr<IPracticePreferences>& prefs) { m_server.Save(prefs, true); }

void TStartupPasses::updatePatients(TPassProgress& progress, const std::vector<std::shared_ptr<IDentalPatient>>& patients,
                                    bool logEach) {
  progress.Restart(Format(u"Updating %d patients", {static_cast<int>(patients.size())}),
                   static_cast<int>(patients.size()));
  for (const auto& patient : patients) {
    if (logEach) m_server.Log(Format(u"Patient %s (%d) totals updated", {patient->GetFullName(), patient->GetCode()}));
    m_server.Save(patient, true);
    progress.Step();
  }
}

void TStartupPasses::countOpenCourses() {
  auto prefs = practicePreferences();
  if (!prefs || prefs->GetOpenCoursesDone()) return;
  const std::vector<int32_t> ids = allDentalPatients();
  TPassProgress progress(Format(u"Checking open courses for %d patients", {static_cast<int>(ids.size())}),
                         static_cast<int>(ids.size()));
  std::vector<std::shared_ptr<IDentalPatient>> changed;
  for (int32_t id : ids) {
    try {
      auto patient = as<IDentalPatient>(m_server.Get(id));
      if (patient->GetCoursesID() > 0) {
        const std::shared_ptr<IDataObject> object = m_server.Load(patient->GetCoursesID());
        auto courses = std::dynamic_pointer_cast<ICourses>(object);
        if (!courses) {
          const QString text = Format(u"Expected TCourses but found %s with ID %d",
                                      {object ? object->GetClassName() : QStringLiteral("nil"), patient->GetCoursesID()});
          CodeSite().LogText(text);
          throw EArvaleError(text);
        }
        const int32_t open = courses->OpenCourseCount();
        if (open > 0 && open != patient->GetOpenCoursesCount()) {
          patient->SetOpenCoursesCount(open);
          changed.push_back(patient);
        }
      }
    } catch (const std::exception& e) {
      CodeSite().LogText(Format(u"%s (%s)", {ExceptionMessage(e), ExceptionClassName(e)}));
    }
    progress.Step();
  }
  updatePatients(progress, changed, false);
  prefs->SetOpenCoursesDone(true);
  saveFlag(prefs);
}

// --- Payments check ------------------------------------------------------------

void TStartupPasses::CheckPayments() {
  // Each record once, in key order, with the owner its key holds (the record's
  // ParentID as last saved).
  std::vector<std::pair<int32_t, int32_t>> records;
  if (const auto rows = m_server.QueryRawKeyData(QStringLiteral("PaymentByPatient"), {1}, {MaxInt}, -1, 0)) {
    auto* owner = dynamic_cast<TRawIntegerInfo*>(&rows->PropertyByName(QStringLiteral("ParentID")));
    if (!owner) throw EArvaleError(QStringLiteral("The payments' owner key holds no whole number"));
    std::unordered_set<int32_t> seen;
    records.reserve(size_t(rows->GetCount()));
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      rows->SetPosition(i);
      if (seen.insert(rows->GetObjectID()).second) records.emplace_back(rows->GetObjectID(), owner->GetValue());
    }
  }
  const int count = static_cast<int>(records.size());
  const QString caption = Format(u"Checking %d Payments Objects", {count});
  m_server.Log(caption);
  TPassProgress progress(caption, count);
  const std::unordered_map<int32_t, int32_t> links = ownersLinks(records);
  for (const auto& [id, owner] : records) {
    // The usual case, a record its owner links to, needs only the owner: the record
    // itself is read only when the link does not name it.
    const auto link = links.find(owner);
    if (link == links.end() || link->second != id) {
      std::shared_ptr<IDataObject> object;
      try {
        object = m_server.Load(id);
      } catch (const std::exception& e) {
        // A record that cannot be read is kept: nothing proves it out of order.
        const QString text =
            Format(u"Payments ID %d cannot be loaded and is kept: %s (%s)", {id, ExceptionMessage(e), ExceptionClassName(e)});
        CodeSite().LogError(text);
        m_server.Log(text);
      }
      // A record gone since the IDs were taken needs nothing.
      if (object) checkPaymentsRecord(object, id);
    }
    progress.Step();
  }
}

std::unordered_map<int32_t, int32_t> TStartupPasses::ownersLinks(
    const std::vector<std::pair<int32_t, int32_t>>& records) {
  // The owners are read in the order they lie in the file, neighbours with one read:
  // one read a patient would make a pass over a practice a system call a patient.
  std::vector<int32_t> owners;
  owners.reserve(records.size());
  for (const auto& record : records) owners.push_back(record.second);
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  std::unordered_map<int32_t, int32_t> links;
  links.reserve(owners.size());
  // An owner that is no patient, or cannot be read, links to nothing: the full check
  // reads it again and says why; so do the owners left when the keys fail.
  try {
    m_server.LoadInFileOrder(owners, [&](int32_t owner, const std::shared_ptr<IDataObject>& object,
                                         const std::exception*) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object))
        links.emplace(owner, patient->GetPaymentsID());
    });
  } catch (const std::exception&) {
  }
  return links;
}

void TStartupPasses::checkPaymentsRecord(const std::shared_ptr<IDataObject>& object, int32_t id) {
  std::shared_ptr<IPayments> payments;
  std::shared_ptr<IDentalPatient> patient;
  try {
    payments = std::dynamic_pointer_cast<IPayments>(object);
    if (!payments) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    const int32_t owner = payments->GetLinkID();
    if (owner > 0) patient = std::dynamic_pointer_cast<IDentalPatient>(m_server.Load(owner));
    if (patient && patient->GetPaymentsID() == id) return;
    if (patient && lostLink(*patient, id)) {
      const QString text = Format(u"Payments ID %d kept: patient code %d, %s has lost the link to it",
                                  {id, patient->GetCode(), patient->GetFullName()});
      CodeSite().LogWarning(text);
      m_server.Log(text);
      return;
    }
  } catch (const std::exception& e) {
    // Neither the record nor its owner could be checked: it is kept.
    const QString text = Format(u"Payments ID %d cannot be checked and is kept: %s (%s)",
                                {id, ExceptionMessage(e), ExceptionClassName(e)});
    CodeSite().LogError(text);
    m_server.Log(text);
    return;
  }
  removePaymentsRecord(payments, patient);
}

bool TStartupPasses::lostLink(const IDentalPatient& patient, int32_t id) {
  // A patient whose link names no payments record gets the first record it owns back
  // when it is next opened (the patient bundle): that record is the patient's, not a
  // stray one.
  const int32_t linked = patient.GetPaymentsID();
  if (linked > 0 && std::dynamic_pointer_cast<IPayments>(m_server.Load(linked))) return false;
  const std::vector<int32_t> owned =
      m_server.ListByKeyRange(QStringLiteral("PaymentByPatient"), {patient.GetID()}, {patient.GetID()}, -1, 0);
  return !owned.empty() && owned.front() == id;
}

void TStartupPasses::removePaymentsRecord(const std::shared_ptr<IPayments>& payments,
                                          const std::shared_ptr<IDentalPatient>& patient) {
  Env* env = m_server.GetEnv();
  const QString fileName = AppPaths::inBase(ErrorStreamName);
  if (!m_errorStream) {
    const bool existed = env->fileExists(fileName);
    m_errorStream = env->openFile(fileName, Env::Create | Env::Exclusive);
    if (!existed) env->syncFolder(QFileInfo(fileName).absolutePath());
  }
  const int64_t address = m_errorStream->size();
  m_server.Log(Format(u"Deleting Payments ID %d & writing to error stream, address %d", {payments->GetID(), address}));
  if (patient)
    m_server.Log(Format(u"  Patient code %d, %s", {patient->GetCode(), patient->GetFullName()}));
  else
    m_server.Log(QStringLiteral("  No patient associated"));
  for (int32_t i = 0; i < payments->PaymentCount(); ++i) {
    const std::shared_ptr<IPayment> payment = payments->GetPayment(i);
    const QString date = payment->GetDate() == 0 ? QString() : FormatDateTime(ShortDateFormat, payment->GetDate());
    m_server.Log(Format(u"  Payment %s %.2f", {date, payment->GetAmount()}));
  }
  QByteArray stream;
  {
    QBuffer buffer(&stream);
    buffer.open(QIODevice::WriteOnly);
    payments->SaveToStream(buffer);
  }
  // The record is safe in the error stream before it leaves the data file.
  m_errorStream->writeAt(address, stream.constData(), static_cast<size_t>(stream.size()));
  m_errorStream->sync();
  m_server.Delete(payments->GetID());
}

// --- One-off recalculations ----------------------------------------------------

namespace {

// The bundle's balance recalculation, refused for a patient with a course that the
// fee calculator prices while none runs (the network data server has no mediator):
// that course would lose its share of the stored balance.
void recalculateBalance(IDentalPatientBundle& bundle) {
  if (!CalculatorObserver()) {
    if (const std::shared_ptr<ICourses> courses = bundle.GetCourses())
      for (int32_t i = 0; i < courses->CourseCount(); ++i) {
        const std::shared_ptr<ITreatmentCourse> course = courses->GetCourse(i);
        if (course->UsesCalculator())
          throw EArvaleError(Format(u"Course %d is priced by the fee calculator, which is not running here: "
                                    u"the balance is left as it is",
                                    {course->GetID()}));
      }
  }
  bundle.RecalculateBalance();
}

void logPatientError(int32_t id, const std::shared_ptr<IDentalPatient>& patient, const std::exception& e) {
  CodeSite().LogText(Format(u"Patient ID %d (Code=%d) - %s (%s)",
                            {id, patient ? patient->GetCode() : 0, ExceptionMessage(e), ExceptionClassName(e)}));
}

}  // namespace

void TStartupPasses::recalculateBalances() {
  auto prefs = practicePreferences();
  if (!prefs || prefs->GetBalanceRecalcDone()) return;
  if (!NhsRulesObserver()) {
    auto engine = std::make_shared<TNHSRules>();
    engine->BuildRuleTable();
    NhsRulesObserver() = engine;
  }
  const std::vector<int32_t> ids = allDentalPatients();
  TPassProgress progress(Format(u"Recalculating balances for %d patients", {static_cast<int>(ids.size())}),
                         static_cast<int>(ids.size()));
  std::vector<std::shared_ptr<IDentalPatient>> changed;
  for (int32_t id : ids) {
    std::shared_ptr<IDentalPatient> patient;
    try {
      TDentalPatientBundle bundle;
      bundle.LoadPatient(id);
      patient = bundle.GetDentalPatient();
      const double outstanding = patient->GetOutstandingBalance();
      const double closed = patient->GetClosedBalance();
      recalculateBalance(bundle);
      if (patient->GetOutstandingBalance() != outstanding || patient->GetClosedBalance() != closed)
        changed.push_back(patient);
    } catch (const std::exception& e) {
      logPatientError(id, patient, e);
    }
    progress.Step();
  }
  updatePatients(progress, changed, true);
  prefs->SetBalanceRecalcDone(true);
  saveFlag(prefs);
}

void TStartupPasses::recalculateLapseDates() {
  auto prefs = practicePreferences();
  if (!prefs || prefs->GetLapseDatesDone()) return;
  const std::vector<int32_t> ids = allDentalPatients();
  TPassProgress progress(Format(u"Recalculating lapse dates for %d patients", {static_cast<int>(ids.size())}),
                         static_cast<int>(ids.size()));
  std::vector<std::shared_ptr<IDentalPatient>> changed;
  for (int32_t id : ids) {
    try {
      TDentalPatientBundle bundle;
      bundle.LoadPatient(id);
      if (const std::shared_ptr<ICourses> courses = bundle.GetCourses()) {
        const std::shared_ptr<IDentalPatient> patient = bundle.GetDentalPatient();
        const TDateTime latest = courses->LatestCompletedItemDate();
        const TDateTime acceptance = patient->GetAcceptanceDate();
        if (acceptance == 0 && latest == 0) {
          // Nothing to date a lapse from: the lapse date stays as it is (not 456
          // days after 30 December 1899).
        } else if (acceptance >= latest) {
          const TDateTime lapse = patient->GetLapseDate();
          patient->SetLapseFromAcceptance();
          if (patient->GetLapseDate() != lapse) changed.push_back(patient);
        } else {
          patient->SetAcceptanceDate(latest);
          changed.push_back(patient);
        }
      }
    } catch (const std::exception& e) {
      const QString text = Format(u"Exception %s: %s while checking lapse dates - ignoring",
                                  {ExceptionClassName(e), ExceptionMessage(e)});
      m_server.Log(text);
      CodeSite().LogText(text);
    }
    progress.Step();
  }
  updatePatients(progress, changed, true);
  prefs->SetLapseDatesDone(true);
  saveFlag(prefs);
}

// --- Totals check --------------------------------------------------------------

namespace {

// A field of the corrections file: in double quotes, inner ones doubled.
QString quoted(const QString& text) { return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// A balance as the file shows it: the sign changed, a pound sign, two decimals; never
// "-0.00".
QString money(double balance) {
  double value = -balance;
  if (std::fabs(value) < 0.005) value = 0;
  return QChar(0xA3) + Format(u"%.2f", {value});
}

bool samePennies(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

void TStartupPasses::CheckTotals() {
  const std::vector<int32_t> ids = m_server.ListKeyIDs(QStringLiteral("PatientByCode"));
  const int total = static_cast<int>(ids.size());
  TPassProgress progress(Format(u"Checking %d patients", {total}), total);
  auto bundle = std::make_unique<TDentalPatientBundle>();
  QFile file;
  auto write = [&](const QString& line) {
    const QByteArray bytes = Windows1252::encode(line + QStringLiteral("\r\n"));
    if (file.write(bytes) != bytes.size() || !file.flush())
      throw EFileError(Format(u"Cannot write to %s: %s", {file.fileName(), file.errorString()}));
  };
  int corrected = 0;
  for (int32_t id : ids) {
    std::shared_ptr<IDentalPatient> patient;
    try {
      bundle->LoadPatient(id);
      patient = bundle->GetDentalPatient();
      const double before = patient->GetClosedBalance();
      recalculateBalance(*bundle);
      const double after = patient->GetClosedBalance();
      if (!samePennies(before, after)) {
        if (!file.isOpen()) {
          OpenTextForAppend(file, AppPaths::inBase(CorrectedTotalsName));
          const TDateTime now = Now();
          write(QString());
          write(QStringLiteral("Correcting Totals on ") + FormatDateTime(u"dd-mmm-yyyy", now) + QStringLiteral(" at ") +
                FormatDateTime(u"h:nn am/pm", now));
          write(QStringList{quoted("Code"), quoted("Name"), quoted("DOB"), quoted("Old Balance"),
                            quoted("Corrected Balance")}
                    .join(u','));
        }
        const TDateTime dob = patient->GetDOB();
        write(QStringList{quoted(QString::number(patient->GetCode())), quoted(patient->GetFullName()),
                          quoted(dob == 0 ? QString() : FormatDateTime(ShortDateFormat, dob)), quoted(money(before)),
                          quoted(money(after))}
                  .join(u','));
        bundle->Save();
        ++corrected;
      }
    } catch (const EFileError&) {
      throw;
    } catch (const std::exception& e) {
      logPatientError(id, patient, e);
      // The next patient starts afresh, not from this one's half.
      bundle = std::make_unique<TDentalPatientBundle>();
    }
    progress.Step();
  }
  UserInteraction::messageBox(
      Format(u"%d out of %d patients corrected%s",
             {corrected, total, corrected > 0 ? QStringLiteral(" - see Corrected Totals.csv for details") : QString()}),
      QString(), MessageKind::Information, MessageButton::Ok);
}
