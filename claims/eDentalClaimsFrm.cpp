/*
 * Lists the open eDental claims and reports the one the user picks. TeDentalClaims::Load joins
 * each index row with the stored courses and patient, and Row later turns one loaded claim into
 * display texts and an image. The form loads once, in its constructor, and its list model asks for
 * rows by number, so a row number means the same claim in the view, in Row and in ChooseRow.
 */
#include "claims/eDentalClaimsFrm.h"

#include "model/DentalPatient.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/eDentalIntf.h"
#include "model/eDentalUtils.h"
#include "platform/ApplicationException.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "store/DataServer.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A column of the current raw key row, as a number whatever its stored kind.
double numberColumn(IRawKeyData& rows, const QString& name) {
  // The column's kind is found by trying the integer type and then the float type; a column of
  // another kind raises, which ends the whole Load rather than skipping one row.
  TRawPropertyInfo& info = rows.PropertyByName(name);
  if (auto* integer = dynamic_cast<TRawIntegerInfo*>(&info)) return integer->GetValue();
  if (auto* real = dynamic_cast<TRawFloatInfo*>(&info)) return double(real->GetValue());
  throw EArvaleError(Format(u"The index holds no %s column", {name}));
}

}  // namespace

// ---------------------------------------------------------------------------------
// TeDentalClaims

QString TeDentalClaims::StatusText(TEdiStatus status) {
  switch (status) {
    case esOpen: return QStringLiteral("Open");
    case esDontSend: return QStringLiteral("Don't Send");
    case esDeliveryFailed: return QStringLiteral("Delivery failed");
    case esRejectedByBoard: return QStringLiteral("Rejected");
    case esReadyToSend: return QStringLiteral("Ready to send");
    case esWaitingInOutbox: return QStringLiteral("Waiting in outbox");
    case esSent: return QStringLiteral("Sent");
    case esDelivered: return QStringLiteral("Delivered to DPD");
    case esAcknowledged: return QStringLiteral("Accepted for payment");
    case esComplete: return QStringLiteral("Complete");
  }
  // Reached by a status number outside the enumeration, which is possible because Load casts the
  // number straight from the index; the status text is then empty.
  return {};
}

void TeDentalClaims::Load(IDataServer& server, IeDentalServices& services) {
  m_rows.clear();
  // Must come before the query, so that the rows read below already carry the timed-out state.
  TeDentalUtils::TimeOutExpiredCourses();
  std::shared_ptr<IRawKeyData> rows;
  services.GetClaimCourses(rows);
  // No row set at all counts as zero claims.
  const int32_t count = rows ? rows->GetCount() : 0;
  CodeSite().LogText(Format(u"%d open claims", {count}));
  m_rows.reserve(size_t(count));
  for (int32_t index = 0; index < count; ++index) {
    // GetObjectID and the columns answer for the current row, so the position is set before any of
    // them is read.
    rows->SetPosition(index);
    const int32_t coursesID = rows->GetObjectID();
    TClaimRow row;
    // Status and sent date come from the index row, while the other texts come from the loaded
    // objects.
    row.Status = TEdiStatus(int(numberColumn(*rows, QStringLiteral("EdiStatus"))));
    row.SentDate = numberColumn(*rows, QStringLiteral("EdiSentDate"));
    const int32_t courseID = int32_t(numberColumn(*rows, QStringLiteral("ID")));
    row.Courses = std::dynamic_pointer_cast<ICourses>(server.Load(coursesID));
    // One stored object holds several courses, so the object number alone does not name the claim;
    // the course number from the index picks it.
    if (row.Courses) row.Course = row.Courses->FindCourse(courseID);
    if (row.Course)
      row.Patient = std::dynamic_pointer_cast<IDentalPatient>(server.Load(row.Courses->GetPatientID()));
    // The patient is loaded only when the course was found, so this single test covers all three
    // failures. Rows that pass have non-null Patient, Course and Courses, which Row and ChooseRow
    // rely on when they dereference them.
    if (!row.Patient) {
      CodeSite().LogError(Format(u"Open claim of course %d in object %d left out: %s", {courseID, coursesID,
                          !row.Courses ? QStringLiteral("its courses cannot be read")
                          : !row.Course ? QStringLiteral("the course is not there")
                                        : QStringLiteral("its patient cannot be read")}));
      continue;
    }
    m_rows.push_back(std::move(row));
  }
}

// Texts are appended in the order of the form's column list, so a column added or moved there has
// to change here too. An invalid index raises from Claim, outside the try block.
TEdiListRow TeDentalClaims::Row(int index) const {
  const TClaimRow& row = Claim(index);
  TEdiListRow result;
  try {
    const ITreatmentCourse& course = *row.Course;
    result.Texts << FormatDateTime(u"dd-MMM-yyyy HH:nn", row.SentDate);
    QString status = StatusText(row.Status);
    // The state picks the base text and the course refines it: a rejected claim with its errors
    // corrected shows "Rejected & Corrected" with CorrectedImage, and a failed delivery whose time
    // ran out shows "Delivery failed, timeout" with TimedOutImage. States not named here keep the
    // default image.
    if (row.Status == esRejectedByBoard) {
      if (course.GetErrorsCorrected()) status += QStringLiteral(" & Corrected");
      result.Image = course.GetErrorsCorrected() ? CorrectedImage : RejectedImage;
    } else if (row.Status == esDeliveryFailed) {
      status += course.GetSttlExpired() ? QStringLiteral(", timeout") : QStringLiteral(", error");
      result.Image = course.GetSttlExpired() ? TimedOutImage : DeliveryFailedImage;
    } else if (row.Status == esAcknowledged) {
      result.Image = AcceptedImage;
    }
    result.Texts << status;
    result.Texts << QString::number(row.Patient->GetCode());
    result.Texts << row.Patient->GetFullName();
    result.Texts << QString::number(course.GetID());
    result.Texts << FormatDateTime(u"dd-MMM-yyyy", course.GetDate());
    // If this call raised, the row would keep its first six texts and the image chosen above.
    result.Texts << QString::number(course.GetSubmissionCount());
    // A course without a reference gets an empty text, which keeps the number of texts equal to
    // the number of columns.
    result.Texts << (course.GetHasEdiRef() ? QString::number(row.Course->GetEDIRef()) : QString());
  } catch (const std::exception&) {
    // The row shows what was read before the failure.
  }
  return result;
}

// ---------------------------------------------------------------------------------
// TeDentalClaimsForm

TeDentalClaimsForm::TeDentalClaimsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("eDentalClaimsForm"));
  setWindowTitle(QStringLiteral("Claims"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_rows = new TEdiListRows({{QStringLiteral("Transmitted"), 116},
                             {QStringLiteral("Status"), 130},
                             {QStringLiteral("Code"), 50},
                             {QStringLiteral("Patient"), 150},
                             {QStringLiteral("Course"), 50},
                             {QStringLiteral("Start Date"), 80},
                             {QStringLiteral("Submissions"), 70},
                             {QStringLiteral("EDI Ref"), 90}},
                            this);
  m_list = NewEdiListView(m_rows, "ListView", true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addWidget(buttons);
  resize(1000, 420);

  const std::shared_ptr<IDataServer> server = DataServer();
  // Raising here or below means the window is not made, so the caller has to handle the error.
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  const std::shared_ptr<IeDentalServices> services = Mediator()->GeteDentalServices();
  if (!services) throw EArvaleError(QStringLiteral("The eDental services are not available"));
  m_claims.Load(*server, *services);
  // The model gets the count and a callback into m_claims, so the claims have to be loaded first;
  // a later Load would need another Reset to keep the two in step.
  m_rows->Reset(m_claims.Count(), [this](int row) { return m_claims.Row(row); });
  connect(m_list, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { GuardEventHandler([&] { ChooseRow(index.row()); }); });
}

void TeDentalClaimsForm::ChooseRow(int row) {
  // Also covers a choice made before SetOnClaimSelected was called, which does nothing.
  if (row < 0 || row >= m_claims.Count() || !m_onClaimSelected) return;
  const TeDentalClaims::TClaimRow& claim = m_claims.Claim(row);
  m_onClaimSelected(claim.Patient->GetID(), claim.Course->GetID());
}

void TeDentalClaimsForm::keyPressEvent(QKeyEvent* event) {
  // Enter is taken before QDialog sees it, because the dialog could press its default button
  // instead. With no current row the key goes on to the dialog as usual.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_list->currentIndex().isValid()) {
    GuardEventHandler([this] { ChooseRow(m_list->currentIndex().row()); });
    return;
  }
  QDialog::keyPressEvent(event);
}
