/*
 * Finds the courses behind a transmission, serial number or claim reference and moves them through
 * their claim states. An index query gives the ID of a patient's container; the course is looked
 * up inside it, changed in place, and the whole container is saved. The three bulk status changes
 * share forEachCourse and test each course's present status first, so a repeated run passes over
 * courses already moved on. ReconcileScheduleItem compares a payment with the course's own
 * pricing, books any difference as an adjustment and completes the course.
 * RegisterDpdClaimsServices offers some of this to the rest of the program through ClaimsServices.
 */
#include "claims/DpdUtils.h"

#include "claims/EdiHTMLReportBuilder.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/PricingServices.h"
#include "model/Treatments.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "shell/NeighbourServices.h"
#include "store/DataObjects.h"
#include "store/DataServer.h"

#include <cmath>
#include <limits>

namespace {

// Upper end of the second key part in TCourseIterator's query, which runs from {transmission, 0}
// to {transmission, MaxInt} and so takes in every value of that part that is not negative.
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
// Differences of money at or below this are rounding, not a payment that differs.
constexpr double MoneyTolerance = 0.005;

std::shared_ptr<IDataServer> server() {
  std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

std::shared_ptr<ITarvisServer> practiceServer() {
  std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  return server;
}

std::shared_ptr<ICourses> containerOf(IDataServer& data, int32_t id) {
  auto courses = std::dynamic_pointer_cast<ICourses>(data.Get(id));
  if (!courses) throw EArvaleError(Format(u"Object %d is not a patient's courses", {id}));
  return courses;
}

QString statusName(TEdiStatus status) { return QString::fromLatin1(ArvaleEnumInfo(status).Name(status)); }

// "Name (code)" of the container's patient, or what stands for a missing one.
QString patientText(const ICourses& container) {
  const int32_t id = container.GetPatientID();
  // A patient who is missing gives a text instead of an error, because this only words log lines
  // and must not stop a status change.
  if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server()->Load(id)))
    return Format(u"%s (%d)", {patient->GetFullName(), patient->GetCode()});
  return Format(u"<can't find patient with ID %d>", {id});
}

// Walks the transmission's courses, passing over containers that hold none.
template <class Visit>
void forEachCourse(int32_t transmissionID, Visit visit) {
  const std::unique_ptr<ICourseIterator> courses = TDpdUtils::CourseIterator(transmissionID);
  for (; !courses->Eof(); courses->Next()) {
    // Declared inside the loop so that each row starts with empty pointers. The container goes to
    // the visitor as well, since it is what has to be saved when the course changes.
    std::shared_ptr<ICourses> container;
    std::shared_ptr<ITreatmentCourse> course;
    courses->GetCourse(container, course);
    if (course) visit(container, *course);
  }
}

std::vector<std::shared_ptr<IEdiTransmission>> storedTransmissionsBySerial(int32_t serial) {
  const std::shared_ptr<IDataServer> data = server();
  const std::shared_ptr<IRawKeyData> rows =
      data->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {serial}, {serial}, -1, 0);
  // The complete list is gathered before the caller alters anything, so ChangeSerialNumber can
  // change the number this index is keyed on without disturbing the walk over its rows.
  std::vector<std::shared_ptr<IEdiTransmission>> found;
  for (int32_t row = 0; row < rows->GetCount(); ++row) {
    rows->SetPosition(row);
    const int32_t id = rows->GetObjectID();
    auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(data->Get(id));
    if (!transmission) throw EArvaleError(Format(u"Object %d is not an EDI transmission", {id}));
    found.push_back(std::move(transmission));
  }
  return found;
}

// The object ID of the first container indexed under the claim reference; 0 when none.
int32_t containerIDByEdiRef(int32_t ediRef) {
  const std::shared_ptr<IRawKeyData> rows =
      server()->QueryRawKeyData(QStringLiteral("CourseByEdiRef"), {ediRef}, {ediRef}, -1, 0);
  if (rows->GetCount() == 0) return 0;
  rows->SetPosition(0);
  return rows->GetObjectID();
}

// Raises for a course priced by the NHS fee calculator where none is installed: its
// totals would leave out every item the calculator prices. (A course with no such
// item is priced in full without it.)
void requireCalculator(ITreatmentCourse& course) {
  // With a calculator installed there is nothing to check here.
  if (CalculatorObserver() || !course.UsesCalculator()) return;
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    const TTreatment& treatment = *course.GetTreatment(i);
    // One item in either the estimate or the completed request is enough to refuse the course.
    if (TPricingServices::InPricingRequest(treatment, ckEstimate) ||
        TPricingServices::InPricingRequest(treatment, ckCompleted))
      throw EArvaleError(QStringLiteral("no NHS fee calculator is installed"));
  }
}

// An existing entry of the folder of any case, else the name as given; a final '/'.
QString folderIn(const QString& folder, QString name) {
  while (name.endsWith(u'/') || name.endsWith(u'\\')) name.chop(1);
  QString path = FindPathIgnoringCase(folder, name);
  // Nothing is put between the two parts, so the folder has to end in a separator, as this
  // function's own results do. The path is only worked out here; no folder is created.
  if (path.isEmpty()) path = folder + name;
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------------

TCourseIterator::TCourseIterator(int32_t transmissionID)
    : m_transmissionID(transmissionID),
      m_rows(server()->QueryRawKeyData(QStringLiteral("CourseByTransmissionID"), {transmissionID, 0},
                                       {transmissionID, MaxInt}, -1, 0)) {}

// The position counts from 0, so a query without rows is at its end from the start.
bool TCourseIterator::Eof() const { return m_position >= m_rows->GetCount(); }

// Needs a position before the end and does not move on, so repeated calls read the same row until
// Next is called. The course comes back null when the container holds none for this transmission.
void TCourseIterator::GetCourse(std::shared_ptr<ICourses>& container, std::shared_ptr<ITreatmentCourse>& course) {
  m_rows->SetPosition(m_position);
  container = containerOf(*server(), m_rows->GetObjectID());
  course = container->FindCourseByEdiTransmissionID(m_transmissionID);
}

// Answers whether the end had been reached before the call, not after it. With two rows,
// successive calls give false, false and true, so the second one answers false although Eof() is
// now true; forEachCourse therefore tests Eof.
bool TCourseIterator::Next() {
  const bool eof = Eof();
  if (!eof) ++m_position;
  return eof;
}

// ---------------------------------------------------------------------------------

std::shared_ptr<IEdiTransmission> TDpdUtils::NewTransmission(int32_t serial) {
  // The record exists in memory only; storing it is left to the caller.
  auto transmission = std::make_shared<TEdiTransmission>();
  transmission->SetSerialNo(serial);
  return transmission;
}

std::unique_ptr<ICourseIterator> TDpdUtils::CourseIterator(int32_t transmissionID) {
  return std::make_unique<TCourseIterator>(transmissionID);
}

std::vector<std::shared_ptr<IEdiTransmission>> TDpdUtils::TransmissionsBySerial(int32_t serial) {
  std::vector<std::shared_ptr<IEdiTransmission>> found = storedTransmissionsBySerial(serial);
  // Makes sure the caller gets at least one record. TDpdControlHandler relies on this to keep a
  // result for a serial number that has no stored transmission.
  if (found.empty()) found.push_back(NewTransmission(serial));
  return found;
}

void TDpdUtils::MarkCoursesSent(int32_t transmissionID, TDateTime sentTime) {
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  forEachCourse(transmissionID, [&](const std::shared_ptr<ICourses>& container, ITreatmentCourse& course) {
    // Only waiting courses are marked, so a course that has been answered or reopened meanwhile is
    // not set back to sent.
    if (course.GetEdiStatus() != esWaitingInOutbox) return;
    course.SetEdiStatus(esSent);
    course.SetEdiSentDate(sentTime);
    // Saved course by course: if one save fails, those before it stay marked, and a second run
    // passes over them because they no longer wait in the outbox.
    data->SaveDirect(container, true);
  });
}

void TDpdUtils::ApplyControlResult(int32_t transmissionID, bool accepted) {
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  const TEdiStatus status = accepted ? esAcknowledged : esDeliveryFailed;
  forEachCourse(transmissionID, [&](const std::shared_ptr<ICourses>& container, ITreatmentCourse& course) {
    // Relies on the order of TEdiStatus: a course at esAcknowledged or any later value keeps its
    // status. A rejection that arrives after an acceptance therefore changes nothing.
    if (course.GetEdiStatus() >= esAcknowledged) return;
    // The patient is read for the log line only: not at all while the log is off.
    if (CodeSite().Enabled())
      CodeSite().LogText(Format(u"Course status set to %s for patient %s", {statusName(status), patientText(*container)}));
    // Can only hold for a repeated rejection, since a course already acknowledged has returned
    // above. It spares a save that would change nothing.
    if (course.GetEdiStatus() == status) return;
    course.SetEdiStatus(status);
    data->SaveDirect(container, true);
  });
}

void TDpdUtils::ReopenLostCourses(int32_t transmissionID) {
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  forEachCourse(transmissionID, [&](const std::shared_ptr<ICourses>& container, ITreatmentCourse& course) {
    // Only a course still waiting for an answer is reopened; one acknowledged, rejected or
    // complete is left alone.
    if (course.GetEdiStatus() != esSent) return;
    if (CodeSite().Enabled())
      CodeSite().LogText(Format(u"Lost course %s, number %d, status set to esOpen for patient %s",
                                {FormatDateTime(u"dd-mmm-yy", course.GetDate()), course.GetID(), patientText(*container)}));
    course.SetEdiStatus(esOpen);
    data->SaveDirect(container, true);
  });
}

void TDpdUtils::ChangeSerialNumber(int32_t oldSerial, int32_t newSerial) {
  // A record made up for a serial nobody carries would be a transmission of no file.
  const std::vector<std::shared_ptr<IEdiTransmission>> transmissions = storedTransmissionsBySerial(oldSerial);
  if (transmissions.empty()) throw EArvaleError(Format(u"No EDI transmission has serial number %d.", {oldSerial}));
  const std::shared_ptr<ITarvisServer> data = practiceServer();
  for (const std::shared_ptr<IEdiTransmission>& transmission : transmissions) {
    // The index chose the record, but the record's own number decides: one that differs is logged
    // and left unchanged.
    if (transmission->GetSerialNo() != oldSerial) {
      CodeSite().LogText(Format(u"Skipping EDI transmission with ID %d because its serial number %d does not match %d",
                                {transmission->GetID(), transmission->GetSerialNo(), oldSerial}));
      continue;
    }
    CodeSite().LogText(Format(u"Changing serial number from %d to %d on EDI transmission with ID %d (%d courses in file %s)",
                              {oldSerial, newSerial, transmission->GetID(), transmission->GetCourseCount(),
                               transmission->GetFileNameOnly()}));
    transmission->SetSerialNo(newSerial);
    data->SaveDirect(transmission, true);
  }
}

void TDpdUtils::LoadCourseByEdiRef(int32_t ediRef, std::shared_ptr<ICourses>& container,
                                   std::shared_ptr<ITreatmentCourse>& course) {
  const int32_t id = containerIDByEdiRef(ediRef);
  if (id == 0) throw EArvaleError(Format(u"Course with EDI reference %d not found", {ediRef}));
  const std::shared_ptr<IDataServer> data = server();
  std::shared_ptr<ICourses> courses = containerOf(*data, id);
  // The index leads only to the container, which may still hold no course with this reference.
  // That case gets its own error, naming the patient, to tell it from a reference the index does
  // not know.
  std::shared_ptr<ITreatmentCourse> found = courses->FindCourseByEdiRef(ediRef);
  if (!found) {
    const int32_t patientID = courses->GetPatientID();
    if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Get(patientID)))
      throw EArvaleError(Format(u"Cannot find course with EDI reference %d for patient %s (%d)",
                                {ediRef, patient->GetFullName(), patient->GetCode()}));
    throw EArvaleError(Format(u"Cannot find course with EDI reference %d for patient <can't find patient with ID %d>",
                              {ediRef, patientID}));
  }
  // Has to come before the moves below, which empty the local pointers. The caller's pointers are
  // set last, so an error leaves them as they were.
  found->SetPatientID(courses->GetPatientID());
  container = std::move(courses);
  course = std::move(found);
}

void TDpdUtils::ReconcileScheduleItem(const TScheduleItem& item, IDpdReportBuilder& builder) {
  builder.Log(Format(u"Course with EDI ref %d approved: amount £%.2f, patient £%.2f, remission £%.2f, CHI number %s",
                 {item.CourseRef, item.Amount, item.PatientCharge, item.Remission, item.ChiNumber}), 16);
  std::shared_ptr<ICourses> container;
  std::shared_ptr<ITreatmentCourse> course;
  LoadCourseByEdiRef(item.CourseRef, container, course);

  const std::shared_ptr<IDataServer> data = server();
  // Read once: an item paid as claimed needs the patient only for its report lines;
  // the bundle, which reads it again, is made only for an adjustment.
  std::shared_ptr<IDentalPatient> patient =
      std::dynamic_pointer_cast<IDentalPatient>(data->Load(container->GetPatientID()));
  if (!patient)
    throw EArvaleError(Format(u"Course with EDI reference %d is for <can't find patient with ID %d>",
                              {item.CourseRef, container->GetPatientID()}));
  const QString date = FormatDateTime(u"dd-mmm-yyyy", course->GetDate());
  // Tested before any pricing, so a schedule read twice neither books a second adjustment nor
  // needs the course to be priced again.
  if (course->GetReconciled()) {
    builder.Log(Format(u"Course %d with EDI ref %d dated %s for %s (%d) already reconciled - not updating",
                   {course->GetID(), item.CourseRef, date, patient->GetFullName(), patient->GetCode()}), -1);
    return;
  }

  // The course is priced here as the desks price it. One that cannot be priced (its
  // engine is not installed, refuses or does not answer) is not reconciled: the item
  // fails before anything of the course or the patient is stored.
  const QString who = Format(u"Course %d with EDI ref %d dated %s for %s (%d)",
                             {course->GetID(), item.CourseRef, date, patient->GetFullName(), patient->GetCode()});
  // Runs one pricing step and turns its exception into an error that names the course, which
  // TDpdScheduleHandler then writes to the report for this item alone.
  const auto priced = [&](const auto& price) {
    try {
      price();
    } catch (const Exception& e) {
      throw EArvaleError(Format(u"%s cannot be priced, not reconciled: %s", {who, e.message()}));
    }
  };
  double amountDifference = 0, patientDifference = 0;
  priced([&] {
    requireCalculator(*course);
    const std::shared_ptr<ICoursePricingView> pricing = course->GetPricing();
    // Positive when the Division paid more than the course is priced at. A course priced at 240.00
    // with a patient charge of 60.00, paid as 250.00 and 65.00, gives differences of 10.00 and
    // 5.00.
    amountDifference = item.Amount - pricing->GetCompletedFee();
    patientDifference = item.PatientCharge - pricing->GetCompletedPatientCharge();
  });
  QString adjustment;
  // Either difference is enough, and the absolute value makes an underpayment count too. One of
  // 0.004 is passed over as rounding, one of a penny is booked.
  if (std::fabs(amountDifference) > MoneyTolerance || std::fabs(patientDifference) > MoneyTolerance) {
    TDentalPatientBundle bundle;
    bundle.SetCourses(container);
    // From here on the bundle's patient replaces the one loaded above, so that the CHI number and
    // the save go to the patient the bundle works with.
    patient = bundle.GetDentalPatient();
    if (!patient) throw EArvaleError(Format(u"Patient %d is not a dental patient", {container->GetPatientID()}));
    priced([&] {
      // The balance counts every course of the patient.
      for (int32_t i = 0; i < container->CourseCount(); ++i) requireCalculator(*container->GetCourse(i));
      // Comes after the check of all the courses, so a missing calculator is reported before the
      // adjustment is added.
      course->AddScheduleAdjustment(amountDifference, patientDifference);
      bundle.RecalculateBalance();
      // The pricing is asked for again after the adjustment, as the report line states the totals
      // that result from it.
      const std::shared_ptr<ICoursePricingView> adjusted = course->GetPricing();
      adjustment = Format(u" (Total adjusted by %.2f to %.2f, patient amount adjusted by %.2f to %.2f)",
                          {amountDifference, adjusted->GetCompletedFee(), patientDifference,
                           adjusted->GetCompletedPatientCharge()});
    });
    // An empty number in the schedule does not wipe out the one the patient has.
    if (!item.ChiNumber.isEmpty()) patient->SetChiNumber(item.ChiNumber);
    // The patient goes first: killed before the container is saved, the item is
    // applied again to the unadjusted course, and the balance is worked out afresh.
    data->Save(patient, true);
  }
  // Set only when the pricing and, for an adjusted course, the save of the patient have succeeded,
  // so a failure above leaves the course unreconciled.
  course->SetReconciled(true);
  course->SetEdiStatus(esComplete);
  builder.PaymentLine(*course, *patient, amountDifference, patientDifference, item.ChiNumber);
  builder.Log(Format(u"Course %d with EDI ref %d dated %s for %s (%d) reconciled%s",
                 {course->GetID(), item.CourseRef, date, patient->GetFullName(), patient->GetCode(), adjustment}), 1);
  // This one save stores the adjustment, the reconciled mark and the status together.
  data->Save(container, true);
}

QString TDpdUtils::DefaultEdiFolder() { return folderIn(AppPaths::baseFolder(), QStringLiteral("EDI")); }

// Depends on DefaultEdiFolder ending in '/'. Both folders are looked up afresh on each call, so
// nothing here has to be reset when one is renamed.
QString TDpdUtils::EdiSubFolder(const QString& name) { return folderIn(DefaultEdiFolder(), name); }

// ---------------------------------------------------------------------------------

void RegisterDpdClaimsServices() {
  TClaimsServices& claims = ClaimsServices();
  claims.ReopenLostCourses = &TDpdUtils::ReopenLostCourses;
  claims.LoadCourseByEdiRef = [](int32_t ediRef, int32_t& patientID, int32_t& courseID) {
    // An unknown reference is an ordinary answer for this caller, so it is tested before
    // LoadCourseByEdiRef, which would raise. A reference whose container no longer holds the
    // course still raises.
    if (containerIDByEdiRef(ediRef) == 0) return false;
    std::shared_ptr<ICourses> container;
    std::shared_ptr<ITreatmentCourse> course;
    TDpdUtils::LoadCourseByEdiRef(ediRef, container, course);
    patientID = container->GetPatientID();
    courseID = course->GetID();
    return true;
  };
  // Puts a stored course back to unreconciled and runs a made-up payment through the real
  // reconciliation. The course, and the patient if an adjustment is due, are really changed and
  // saved.
  claims.TestScheduleItem = [](int32_t ediRef, const QString& reportPath) {
    std::shared_ptr<ICourses> container;
    std::shared_ptr<ITreatmentCourse> course;
    TDpdUtils::LoadCourseByEdiRef(ediRef, container, course);
    // Without this, a course reconciled before would only be reported and skipped.
    course->SetReconciled(false);
    course->SetEdiStatus(esAcknowledged);
    // Saved first because ReconcileScheduleItem looks the course up again by its reference.
    server()->Save(container, true);
    TScheduleDetail schedule;
    // The payment is 250.00 with no patient charge, remission or CHI number. For a course priced
    // at 240.00 with a patient charge of 60.00 the differences are 10.00 and -60.00. The item is
    // held by reference, so the schedule has to outlive the call below.
    const TScheduleItem& item = schedule.AddItem(ediRef, QString(), 0, 0, 250.00);
    THTMLDpdReportBuilder builder(nullptr);
    builder.StartProcessing(reportPath);
    // An error raised here goes to the caller, and SaveToFile is then not reached.
    TDpdUtils::ReconcileScheduleItem(item, builder);
    builder.FinishProcessing();
    builder.SaveToFile(reportPath);
  };
}
