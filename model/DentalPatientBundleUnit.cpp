#include "model/DentalPatientBundleUnit.h"

#include "model/Courses.h"
#include "model/NumberedListMerge.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"

#include <algorithm>
#include <utility>

namespace {

const QString CoursesIndex = QStringLiteral("CoursesByPatientID");
const QString PaymentsIndex = QStringLiteral("PaymentByPatient");

QByteArray bytesOf(const std::shared_ptr<ILinkedObject>& object) {
  return object ? DataObjectBytes(*object) : QByteArray();
}

const TItemNumbering PaymentNumbering = {
    [](const TCollectionItem& item) { return static_cast<const TPayment&>(item).GetID(); },
    [](TCollectionItem& item, int32_t id) { static_cast<TPayment&>(item).SetID(id); }};
const TItemNumbering NoteNumbering = {
    [](const TCollectionItem& item) { return static_cast<const TNote&>(item).GetID(); },
    [](TCollectionItem& item, int32_t id) { static_cast<TNote&>(item).SetID(id); }};

// Takes up the container stored under the held one's ID when it was stored since it
// was read (`asRead`): the held container's items merged in place with the stored
// ones, each against the container as read (as stored where the held one is
// unchanged since), with the stored numbering and revision. The held container and
// its items stay the same objects, so that the window's pages and dialogs holding
// them go on with the merged list. Answers whether it took any up. `asRead` becomes
// the stored container's bytes, so that a change of the held one's still counts as
// this desk's at the next take-up.
template <class T, class I>
bool takeUpStored(IDataServer& server, const std::shared_ptr<I>& held, QByteArray& asRead,
                  const TItemNumbering& numbering) {
  auto* mine = dynamic_cast<T*>(held.get());
  if (!mine || asRead.isEmpty()) return false;
  const auto stored = std::dynamic_pointer_cast<T>(server.Load(held->GetID()));
  if (!stored) return false;
  QByteArray bytes = bytesOf(stored);
  if (bytes == asRead) return false;
  const auto read = std::dynamic_pointer_cast<T>(DataObjectFromBytes(asRead));
  if (!read) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  int32_t lastID = std::max(stored->GetLastID(), read->GetLastID());
  MergeNumberedLists(read->GetItems(), mine->GetItems(), stored->GetItems(), lastID, numbering);
  mine->SetLastID(lastID);
  mine->SetRevision(stored->GetRevision());
  asRead = std::move(bytes);
  return true;
}

}  // namespace

void TDentalPatientBundle::CheckPatient(const std::shared_ptr<IPatient>& patient) const {
  if (!std::dynamic_pointer_cast<IDentalPatient>(patient)) throw EInvalidCast(QStringLiteral("Interface not supported"));
}

void TDentalPatientBundle::NotifyObservers() {
  const int32_t id = GetPatientID();
  if (m_payments && m_payments->GetLinkID() != id) m_payments.reset();
  if (m_courses && m_courses->GetLinkID() != id) m_courses.reset();
  if (m_notes && m_notes->GetLinkID() != id) m_notes.reset();
  if (!m_payments) m_paymentsAsRead.clear();
  if (!m_notes) m_notesAsRead.clear();
  if (!m_courses) m_coursesAsRead.clear();
  m_dentalPatient = std::dynamic_pointer_cast<IDentalPatient>(m_patient);
  TPatientBundle::NotifyObservers();
}

void TDentalPatientBundle::dropContainers() {
  m_payments.reset();
  m_courses.reset();
  m_notes.reset();
  m_paymentsAsRead.clear();
  m_notesAsRead.clear();
  m_coursesAsRead.clear();
}

void TDentalPatientBundle::Reload() {
  TPatientBundle::Reload();
  dropContainers();
}

std::shared_ptr<IDentalPatient> TDentalPatientBundle::GetOrCreateDentalPatient() {
  GetOrCreatePatient();
  return m_dentalPatient;
}

IDentalPatient& TDentalPatientBundle::requirePatient(const char* what) const {
  if (!m_dentalPatient)
    throw EArvaleError(Format(u"No patient is loaded: the %s cannot be made", {QString::fromLatin1(what)}));
  return *m_dentalPatient;
}

template <class I>
std::shared_ptr<I> TDentalPatientBundle::loadLinked(int32_t id, const char* className) {
  const std::shared_ptr<IDataObject> object = Server()->Load(id);
  if (!object) return nullptr;
  if (auto container = std::dynamic_pointer_cast<I>(object)) return container;
  const QString expected = QString::fromLatin1(className);
  const QString text = Format(u"Patient %d (%s) %s ID %d is object type %s not %s - clearing",
                              {m_dentalPatient->GetCode(), m_dentalPatient->GetFullName(), expected, id,
                               object->GetClassName(), expected});
  CodeSite().LogText(text);
  WriteAppLog(text);
  return nullptr;
}

std::shared_ptr<IPayments> TDentalPatientBundle::GetPayments() {
  if (m_payments || !m_dentalPatient) return m_payments;
  const int32_t linked = m_dentalPatient->GetPaymentsID();
  if (linked > 0) {
    m_payments = loadLinked<IPayments>(linked, "TPayments");
    if (!m_payments) m_dentalPatient->SetPaymentsID(0);
  }
  // A patient whose link lost its payments record finds it again by its owner, and
  // links it (stored with the next save): a new record in its place would leave the
  // patient's payments out of its balance, and the start-up check would take the
  // stray record out of the data file.
  const int32_t patientID = GetPatientID();
  if (!m_payments && patientID > 0) {
    const auto rows = Server()->QueryRawKeyData(PaymentsIndex, {patientID}, {patientID}, -1, 0);
    if (rows && rows->GetCount() > 0) {
      rows->SetPosition(0);
      const int32_t id = rows->GetObjectID();
      if (id != linked) m_payments = std::dynamic_pointer_cast<IPayments>(Server()->Load(id));
      if (m_payments) {
        const QString text = Format(u"Patient %d (%s) TPayments ID %d found by its owner - linking",
                                    {m_dentalPatient->GetCode(), m_dentalPatient->GetFullName(), id});
        CodeSite().LogText(text);
        WriteAppLog(text);
        m_dentalPatient->SetPaymentsID(id);
      }
    }
  }
  m_paymentsAsRead = bytesOf(m_payments);
  return m_payments;
}

std::shared_ptr<INotes> TDentalPatientBundle::GetNotes() {
  if (!m_notes && m_dentalPatient && m_dentalPatient->GetNotesID() > 0) {
    m_notes = loadLinked<INotes>(m_dentalPatient->GetNotesID(), "TNotes");
    if (!m_notes) m_dentalPatient->SetNotesID(0);
    m_notesAsRead = bytesOf(m_notes);
  }
  return m_notes;
}

std::shared_ptr<ICourses> TDentalPatientBundle::GetCourses() {
  if (m_courses || !m_dentalPatient) return m_courses;
  int32_t id = m_dentalPatient->GetCoursesID();
  // A new patient has no stored courses: the index's rows under owner 0 are strays
  // of no patient, never this one's.
  const int32_t patientID = GetPatientID();
  if (id == 0 && patientID > 0) {
    const auto rows = Server()->QueryRawKeyData(CoursesIndex, {patientID}, {patientID}, -1, 0);
    if (rows && rows->GetCount() > 0) {
      rows->SetPosition(0);
      id = rows->GetObjectID();
    }
  }
  if (id > 0) {
    m_courses = loadLinked<ICourses>(id, "TCourses");
    if (!m_courses) m_dentalPatient->SetCoursesID(0);
  }
  m_coursesAsRead = bytesOf(m_courses);
  return m_courses;
}

void TDentalPatientBundle::SetCourses(const std::shared_ptr<ICourses>& courses) {
  auto previous = std::exchange(m_courses, courses);
  // Its caller may have changed it already: nothing says what it was as read.
  QByteArray previousAsRead = std::exchange(m_coursesAsRead, QByteArray());
  if (!courses || courses->GetLinkID() == GetPatientID()) return;
  try {
    LoadPatient(courses->GetLinkID());
  } catch (...) {
    // The owner could not be taken up: the bundle keeps its patient and its courses.
    m_courses = std::move(previous);
    m_coursesAsRead = std::move(previousAsRead);
    throw;
  }
}

std::shared_ptr<IPayments> TDentalPatientBundle::GetOrCreatePayments() {
  IDentalPatient& patient = requirePatient("payments");
  if (GetPayments()) return m_payments;
  auto payments = std::make_shared<TPayments>();
  payments->SetID(Server()->NewID());
  // Owned by this patient from the start, so that a change of patient drops it.
  payments->SetLinkID(GetPatientID());
  m_payments = payments;
  m_paymentsAsRead.clear();
  patient.SetPaymentsID(payments->GetID());
  return m_payments;
}

std::shared_ptr<INotes> TDentalPatientBundle::GetOrCreateNotes() {
  IDentalPatient& patient = requirePatient("notes");
  if (GetNotes()) return m_notes;
  auto notes = std::make_shared<TNotes>();
  notes->SetID(Server()->NewID());
  notes->SetLinkID(GetPatientID());
  m_notes = notes;
  m_notesAsRead.clear();
  patient.SetNotesID(notes->GetID());
  return m_notes;
}

std::shared_ptr<ICourses> TDentalPatientBundle::GetOrCreateCourses() {
  IDentalPatient& patient = requirePatient("courses");
  if (GetCourses()) return m_courses;
  auto courses = std::make_shared<TCourses>();
  courses->SetID(Server()->NewID());
  courses->SetPatientID(GetPatientID());
  m_courses = courses;
  m_coursesAsRead.clear();
  patient.SetCoursesID(courses->GetID());
  return m_courses;
}

bool TDentalPatientBundle::TakeUpStoredChanges() { return takeUpStoredChanges(*Server()); }

bool TDentalPatientBundle::takeUpStoredChanges(IDataServer& server) {
  if (!m_dentalPatient || GetPatientID() <= 0) return false;
  const bool payments = takeUpStored<TPayments>(server, m_payments, m_paymentsAsRead, PaymentNumbering);
  const bool notes = takeUpStored<TNotes>(server, m_notes, m_notesAsRead, NoteNumbering);
  if (payments) RecalculateBalance();
  return payments || notes;
}

// The claims' changes of the container stored under the held one's ID since it was
// read (`m_coursesAsRead`), taken up into the held courses in place: the window's
// pages go on with the same course objects. The rest of the stored container is not
// taken up (the held copy is this desk's to save).
bool TDentalPatientBundle::takeUpStoredCourses(IDataServer& server, bool& adjusted) {
  auto* mine = dynamic_cast<TCourses*>(m_courses.get());
  if (!mine || m_coursesAsRead.isEmpty()) return false;
  const auto stored = std::dynamic_pointer_cast<TCourses>(server.Load(mine->GetID()));
  if (!stored) return false;
  QByteArray bytes = bytesOf(stored);
  if (bytes == m_coursesAsRead) return false;
  const auto read = std::dynamic_pointer_cast<TCourses>(DataObjectFromBytes(m_coursesAsRead));
  if (!read) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
  const bool changed = mine->TakeUpClaimChanges(*read, *stored, adjusted);
  mine->SetRevision(stored->GetRevision());
  m_coursesAsRead = std::move(bytes);
  return changed;
}

void TDentalPatientBundle::SaveObjects(IDataServer& server) {
  // Before the patient, whose balance counts the payments and adjustments taken up.
  takeUpStoredChanges(server);
  bool adjusted = false;
  takeUpStoredCourses(server, adjusted);
  if (adjusted) RecalculateBalance();
  TPatientBundle::SaveObjects(server);
  if (!m_patient) return;
  const int32_t id = m_patient->GetID();
  if (m_payments) {
    m_payments->SetLinkID(id);
    if (m_payments->IsModified()) server.Save(m_payments, GetSaveFlag());
    m_paymentsAsRead = bytesOf(m_payments);
  }
  if (m_courses) {
    m_courses->SetLinkID(id);
    if (m_courses->IsModified()) {
      server.Save(m_courses, GetSaveFlag());
      m_coursesAsRead = bytesOf(m_courses);
    }
  }
  if (m_notes) {
    m_notes->SetLinkID(id);
    if (m_notes->IsModified()) server.Save(m_notes, GetSaveFlag());
    m_notesAsRead = bytesOf(m_notes);
  }
}

void TDentalPatientBundle::SaveCourses() {
  if (!m_courses || !m_courses->IsModified()) return;
  const auto server = Server();
  server->BeginUpdate();
  try {
    bool adjusted = false;
    takeUpStoredCourses(*server, adjusted);
    if (adjusted && m_patient) {
      RecalculateBalance();
      server->Save(m_patient, GetSaveFlag());
    }
    server->Save(m_courses, GetSaveFlag());
    m_coursesAsRead = bytesOf(m_courses);
  } catch (...) {
    try {
      server->EndUpdate();
    } catch (...) {
      // The save's own error is the one the caller needs.
    }
    throw;
  }
  server->EndUpdate();
}

void TDentalPatientBundle::RecalculateBalance() {
  if (!m_dentalPatient) return;
  double paymentsTotal = 0;
  if (const auto payments = GetPayments()) paymentsTotal = payments->TotalAmount();
  TCourseTotals courseTotals;
  const auto courses = GetCourses();
  if (courses) courseTotals = courses->GetTotals();
  const TPatientTotals totals = {courseTotals.EstimateFee, courseTotals.CompletedFee, courseTotals.EstimateCharge,
                                 courseTotals.CompletedCharge - paymentsTotal};
  const double closedAmount = (courses ? courses->GetCompletedCoursesCharge() : 0.0) - paymentsTotal;
  m_dentalPatient->SetTotals(totals, closedAmount);
  if (courses) m_dentalPatient->SetOpenCoursesCount(courses->OpenCourseCount());
}

TExemptionType TDentalPatientBundle::ExemptionForAge(TExemptionType exemption, int32_t age) {
  if ((exemption == etUnder18 && age >= 18) || (exemption == etStudent18 && age > 18)) return etNone;
  if (exemption == etNone && age < 18) return etUnder18;
  return exemption;
}

void TDentalPatientBundle::CopyPatientToCourse(const std::shared_ptr<IDentalPatient>& patient,
                                               const std::shared_ptr<ITreatmentCourse>& course,
                                               const std::shared_ptr<ITreatmentCourse>& source) {
  if (!patient || !course) throw EArvaleError(QStringLiteral("A patient and a course are needed to copy the patient's details"));
  course->SetDefaultFeeType(patient->GetFeeType());
  course->SetDefaultStaffID(patient->GetDentist());
  const int32_t age = WholeYearsBetween(patient->GetDOB(), Date());
  course->SetExemption(ExemptionForAge(patient->GetExemptionType(), age));
  course->SetAG3Amount(patient->GetAG3Amount());
  course->AssignToothFlags(source.get(), age);
}
