/*
 * Holds one course of treatment: its stored fields, items, tooth and periodontal values, claim
 * state and totals. Setters that others must hear about go through CourseChanged, and item changes
 * arrive from the collection in TreatmentChanged; both raise the modified flag, mark totals stale
 * where prices may move, and tell the observers. Totals are computed only when asked for.
 * CalculateTotals adds the items priced outside the engines itself, attaches one of two pricing
 * engines as an observer, and takes in that engine's share. Only one engine may be attached at a
 * time, since both write the same totals.
 */
#include "model/TreatmentCourse.h"

#include "model/CoursePricingView.h"
#include "model/PracticeRoutines.h"

#include "model/eDentalUtils.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "store/ComponentStream.h"
#include "platform/SharedRoutines.h"

#include <algorithm>
#include <cmath>
#include <limits>

ARVALE_DEFINE_CLASS(TEnclosure)

// Stream order. The stored properties are the fields themselves; the read-only ones
// are published for the indexes and never written.
ARVALE_DEFINE_CLASS(TTreatmentCourse,
  prop<&TTreatmentCourse::m_lastID>("LastID"),
  prop<&TTreatmentCourse::m_patientID>("PatientID"),
  prop<&TTreatmentCourse::m_date>("Date").AsDateTime(),
  prop<&TTreatmentCourse::m_completionDate>("CompletionDate").AsDateTime(),
  prop<&TTreatmentCourse::m_treatments>("Treatments"),
  prop<&TTreatmentCourse::m_defaultFeeType>("DefaultFeeType").Default(1),
  prop<&TTreatmentCourse::m_defaultFeeScaleID>("DefaultFeeScaleID").Default(0),
  prop<&TTreatmentCourse::m_exemption>("Exemption").Default(etNone),
  prop<&TTreatmentCourse::m_AG3Amount>("AG3Amount").Default(0),
  prop<&TTreatmentCourse::m_defaultStaffID>("DefaultStaffID").Default(0),
  prop<&TTreatmentCourse::GetExempt, &TTreatmentCourse::SetExempt>("Exempt").NotStored(),
  prop<&TTreatmentCourse::m_reconciled>("Reconciled").Default(false),
  prop<&TTreatmentCourse::m_notes>("Notes"),
  prop<&TTreatmentCourse::m_estimateNotes>("EstimateNotes"),
  prop<&TTreatmentCourse::m_invoiceNotes>("InvoiceNotes"),
  prop<&TTreatmentCourse::IsComplete, nullptr>("IsComplete"),
  prop<&TTreatmentCourse::GetIsIncomplete, nullptr>("IsIncomplete"),
  prop<&TTreatmentCourse::GetIsUnreconciled, nullptr>("IsUnreconciled"),
  prop<&TTreatmentCourse::m_trauma>("Trauma").Default(false),
  prop<&TTreatmentCourse::m_EDIRef>("EDIRef").Default(0),
  prop<&TTreatmentCourse::GetHasEdiRef, nullptr>("HasEdiRef"),
  prop<&TTreatmentCourse::m_submissionCount>("SubmissionCount").Default(0),
  prop<&TTreatmentCourse::GetIsEdiReady, nullptr>("IsEdiReady"),
  prop<&TTreatmentCourse::GetIsTransactionIncomplete, nullptr>("IsTransactionIncomplete"),
  prop<&TTreatmentCourse::m_approvalDate>("ApprovalDate").AsDateTime(),
  prop<&TTreatmentCourse::m_typeOfClaim>("TypeOfClaim").Default(tcInitialContinued),
  prop<&TTreatmentCourse::m_arrangements>("Arrangements").Default(TTreatmentArrangements{}),
  prop<&TTreatmentCourse::m_needsPriorApproval>("NeedsPriorApproval").Default(false),
  prop<&TTreatmentCourse::m_xRaysAvailable>("XRaysAvailable").Default(false),
  prop<&TTreatmentCourse::m_modelsAvailable>("ModelsAvailable").Default(false),
  prop<&TTreatmentCourse::m_observations>("Observations"),
  prop<&TTreatmentCourse::m_regulation9>("Regulation9").Default(false),
  prop<&TTreatmentCourse::m_sendGP17>("SendGP17").Default(true),
  prop<&TTreatmentCourse::m_supportingDetails>("SupportingDetails"),
  prop<&TTreatmentCourse::m_exemptionEvidence>("ExemptionEvidence").Default(true),
  prop<&TTreatmentCourse::m_ediStatus>("EdiStatus").Default(esDontSend),
  prop<&TTreatmentCourse::m_ediSentDate>("EdiSentDate").AsDateTime(),
  prop<&TTreatmentCourse::m_ediFileNumber>("EdiFileNumber").Default(0),
  prop<&TTreatmentCourse::m_ediTransmissionID>("EdiTransmissionID").Default(0),
  prop<&TTreatmentCourse::GetHasEdiTransmissionID, nullptr>("HasEdiTransmissionID"),
  prop<&TTreatmentCourse::m_ediErrorString>("EdiErrorString"),
  prop<&TTreatmentCourse::m_enclosures>("Enclosures"),
  prop<&TTreatmentCourse::m_PFTR>("PFTR").Default(false),
  prop<&TTreatmentCourse::GetIsAwaitingEdiResponse, nullptr>("IsAwaitingEdiResponse"),
  prop<&TTreatmentCourse::m_approvalRef>("ApprovalRef"),
  prop<&TTreatmentCourse::m_referralReason>("ReferralReason").Default(rrFacilities),
  prop<&TTreatmentCourse::m_whyNoRadiographs>("WhyNoRadiographs"),
  prop<&TTreatmentCourse::GetTransactionIdBytes, &TTreatmentCourse::SetTransactionIdBytes>("TransactionId"),
  prop<&TTreatmentCourse::GetIsOpenClaim, nullptr>("IsOpenClaim"),
  prop<&TTreatmentCourse::m_errorsCorrected>("ErrorsCorrected").Default(true),
  prop<&TTreatmentCourse::m_sttl>("Sttl").Default(0),
  prop<&TTreatmentCourse::m_sttlExpiry>("SttlExpiry"),
  prop<&TTreatmentCourse::GetHasSttlExpiry, nullptr>("HasSttlExpiry"),
  prop<&TTreatmentCourse::m_sttlExpired>("SttlExpired").Default(false),
  prop<&TTreatmentCourse::m_nonGdsClaim>("NonGdsClaim").Default(false),
  prop<&TTreatmentCourse::m_refusedTreatment>("RefusedTreatment").Default(false),
  prop<&TTreatmentCourse::m_refusedObservations>("RefusedObservations"),
  prop<&TTreatmentCourse::m_pftrObservations>("PftrObservations"),
  prop<&TTreatmentCourse::m_dateSignedOnAcceptance>("DateSignedOnAcceptance").AsDateTime(),
  prop<&TTreatmentCourse::m_patientSignedOnAcceptance>("PatientSignedOnAcceptance").Default(true),
  prop<&TTreatmentCourse::m_acceptanceRepForename>("AcceptanceRepForename"),
  prop<&TTreatmentCourse::m_acceptanceRepSurname>("AcceptanceRepSurname"),
  prop<&TTreatmentCourse::m_dateSignedOnCompletion>("DateSignedOnCompletion").AsDateTime(),
  prop<&TTreatmentCourse::m_patientSignedOnCompletion>("PatientSignedOnCompletion").Default(true),
  prop<&TTreatmentCourse::m_completionRepForename>("CompletionRepForename"),
  prop<&TTreatmentCourse::m_completionRepSurname>("CompletionRepSurname"),
  prop<&TTreatmentCourse::m_recipientForename>("RecipientForename"),
  prop<&TTreatmentCourse::m_recipientSurname>("RecipientSurname"),
  prop<&TTreatmentCourse::m_recipientDOB>("RecipientDOB").AsDateTime(),
  prop<&TTreatmentCourse::m_recipientNINo>("RecipientNINo"),
  prop<&TTreatmentCourse::m_exemptionStatusChanged>("ExemptionStatusChanged").Default(false),
  prop<&TTreatmentCourse::m_completionExType>("CompletionExType"),
  prop<&TTreatmentCourse::m_completionEvidence>("CompletionEvidence").Default(false),
  prop<&TTreatmentCourse::m_completionForename>("CompletionForename"),
  prop<&TTreatmentCourse::m_completionSurname>("CompletionSurname"),
  prop<&TTreatmentCourse::m_completionDOB>("CompletionDOB").AsDateTime(),
  prop<&TTreatmentCourse::m_completionNINo>("CompletionNINo"),
  prop<&TTreatmentCourse::m_completionAG3>("CompletionAG3"),
  prop<&TTreatmentCourse::m_continuationCase>("ContinuationCase").Default(false),
  prop<&TTreatmentCourse::m_useLegacyFeeCalculator>("UseLegacyFeeCalculator").Default(false))

namespace {

// "Perio": a leading byte, the 18 sextant values, the text's length byte.
constexpr int PerioHeaderSize = 1 + 3 * TTreatmentCourse::SextantCount + 1;

// Sextants and pocket teeth are numbered from 1 while their arrays start at 0, so these checks
// come before each "- 1" index below.
bool validSextant(int32_t sextant) { return sextant >= 1 && sextant <= TTreatmentCourse::SextantCount; }
bool validPocketTooth(int32_t tooth) { return tooth >= 1 && tooth <= TTreatmentCourse::PocketCount; }
bool validTooth(int32_t tooth) {
  return tooth >= TTreatmentCourse::FirstTooth && tooth <= TTreatmentCourse::LastTooth;
}

// The pocket texts of a "Perio" text: its lines (CR LF, CR or LF end one; text after
// the last break is a line too), at most 32, each cut to 2 characters.
std::array<QString, TTreatmentCourse::PocketCount> pocketLines(const QString& text) {
  // A text of "3", an empty line and "12" fills pockets 1 and 3 and leaves pocket 2 empty. Empty
  // lines count because a text's line is what ties it to its tooth.
  std::array<QString, TTreatmentCourse::PocketCount> pockets;
  int line = 0;
  QString current;
  const auto endLine = [&] {
    if (line < TTreatmentCourse::PocketCount) pockets[std::size_t(line)] = current.left(TTreatmentCourse::PocketTextLength);
    ++line;
    current.clear();
  };
  // Reading stops after the last pocket's line, and text beyond it is dropped without an error.
  for (qsizetype i = 0; i < text.size() && line < TTreatmentCourse::PocketCount; ++i) {
    const QChar c = text.at(i);
    if (c == u'\r') {
      // CR LF is one break. Taken as two, it would insert an empty line and shift the later texts
      // by one tooth.
      if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
      endLine();
    } else if (c == u'\n') {
      endLine();
    } else {
      current += c;
    }
  }
  // Only text left over makes a last line; a break at the very end does not add an empty one.
  if (!current.isEmpty()) endLine();
  return pockets;
}

}  // namespace

TTreatmentCourse::TTreatmentCourse() {
  // The collection reports item changes through this callback, which captures this, so items tell
  // the course without knowing its observers.
  m_treatments.SetOnChange([this](TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
    TreatmentChanged(item, kind, changes);
  });
}

// Engines are told to detach while the course still exists. An exception leaving a destructor
// would end the program, so a standard exception is logged here instead.
TTreatmentCourse::~TTreatmentCourse() {
  try {
    DetachPricingEngine();
  } catch (const std::exception& e) {
    CodeSite().LogError(QStringLiteral("Detaching the pricing engines of course %1: %2").arg(GetID()).arg(QString::fromUtf8(e.what())));
  }
}

void TTreatmentCourse::SetNewCourseValues() {
  // The fields are set directly, so a fresh course is not marked modified by its starting values
  // and no observer is told.
  m_date = DateOf(now());
  m_ediStatus = esOpen;
}

template <class T>
void TTreatmentCourse::setModified(T& field, const T& value) {
  // Storing an equal value does not mark the course for saving. Observers are not told and the
  // totals stay as they are, so a field that others follow needs CourseChanged instead.
  if (field == value) return;
  field = value;
  m_modified = true;
}

template <class Call>
void TTreatmentCourse::notifyObservers(const Call& call) {
  if (m_observers.empty()) return;
  // An observer may add or remove observers while it is told: those listed now are
  // told, unless they leave the list before their turn.
  const std::vector<std::shared_ptr<TObserverEntry>> listed = m_observers;
  // The copied list shares its entries with m_observers. RemoveObserver sets Removed on the shared
  // entry, so the flag can be read here even after the entry was erased. Observers added during
  // the round are not told until the next change.
  for (const auto& entry : listed)
    if (!entry->Removed) call(*entry->Observer);
}

// The flags are set before the observers are told, so an observer that asks for a total gets a new
// calculation and not the old figure. Callers pass staleTotals as true only where the change can
// move a price or a charge.
void TTreatmentCourse::CourseChanged(TCourseChanges changes, bool staleTotals) {
  m_modified = true;
  if (staleTotals) m_totalsValid = false;
  notifyObservers([&](ITreatmentObserver& observer) { observer.CourseChanged(*this, 1, changes); });
}

void TTreatmentCourse::TreatmentChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
  // A course always takes its items' changes, observed or not: an item changed by an
  // importer or a claim handler is saved with the course, and its totals follow.
  m_modified = true;
  // Adding or deleting an item makes the totals stale whatever the change set says; a change to an
  // existing item does so only when it touches one of the price bits.
  if (kind != TTreatmentCollection::KindChanged || (changes.Bits() & PriceChangesMask) != 0) m_totalsValid = false;
  notifyObservers([&](ITreatmentObserver& observer) { observer.TreatmentChanged(*this, item, kind, changes); });
}

// The default applies to items made later. Those already there keep their fee type, so the totals
// stay valid.
void TTreatmentCourse::DefaultFeeTypeChanged() { CourseChanged(TCourseChanges{ccDefaultFeeType}, false); }


// ---------------------------------------------------------------------------
// Dates and claim state

void TTreatmentCourse::SetDate(TDateTime value) {
  // 0 stands for no date and must not go through the year correction.
  if (value != 0) value = FixTwoDigitYearDate(value);
  setModified(m_date, value);
}

void TTreatmentCourse::SetCompletionDate(TDateTime value) {
  if (value != 0) value = FixTwoDigitYearDate(value);
  // The comparison uses the corrected date, so entering the same day again with a two-digit year
  // counts as no change.
  if (value == m_completionDate) return;
  m_completionDate = value;
  m_modified = true;
  // The claim state follows before the observers are told, so they see the date and the status in
  // agreement.
  UpdateClaimStateForCompletion();
  CourseChanged(TCourseChanges{ccCompletionDate}, false);
}

void TTreatmentCourse::UpdateClaimStateForCompletion() {
  // Clearing the date takes the claim out of sending whatever its status was. Setting one moves
  // only an open or unsent claim to ready; a claim already sent, for example, keeps its status
  // when the date is corrected.
  if (m_completionDate == 0)
    m_ediStatus = esDontSend;
  else if ((m_ediStatus == esOpen || m_ediStatus == esDontSend) && m_sendGP17)
    m_ediStatus = esReadyToSend;
}

// The order of the tests matters. Without the GP17 flag nothing is ready; a completed NHS item is
// needed unless the exemption is under 18; after that, Regulation 9 makes the course ready without
// looking at completion or claim status.
bool TTreatmentCourse::GetIsEdiReady() const {
  if (!m_sendGP17) return false;
  if (m_exemption != etUnder18 && !HasCompletedNhsItem()) return false;
  if (m_regulation9) return true;
  if (!IsComplete()) return false;
  switch (m_ediStatus) {
    case esOpen:
    case esDeliveryFailed:
    case esReadyToSend:
      return true;
    case esRejectedByBoard:
      // A rejected claim may go again only once its errors count as corrected. SetEdiResult clears
      // that flag on rejection and SetErrorsCorrected can set it.
      return m_errorsCorrected;
    default:
      return false;
  }
}

// An open claim has been sent or has come back, and is not finished. One still waiting in the
// outbox does not count here, though GetIsAwaitingEdiResponse includes it.
bool TTreatmentCourse::GetIsOpenClaim() const {
  if (!m_sendGP17) return false;
  switch (m_ediStatus) {
    case esDeliveryFailed:
    case esRejectedByBoard:
    case esSent:
    case esDelivered:
    case esAcknowledged:
      return true;
    default:
      return false;
  }
}

bool TTreatmentCourse::GetIsTransactionIncomplete() const {
  // Without a transaction ID there is no transaction to be incomplete, whatever the status says.
  if (m_transactionId.isEmpty()) return false;
  switch (m_ediStatus) {
    case esOpen:
    case esWaitingInOutbox:
    case esSent:
    case esDelivered:
      return true;
    default:
      return false;
  }
}

bool TTreatmentCourse::GetIsAwaitingEdiResponse() const {
  switch (m_ediStatus) {
    case esWaitingInOutbox:
    case esSent:
    case esDelivered:
    case esAcknowledged:
      return true;
    default:
      return false;
  }
}

// One completed item of the NHS fee type is enough. A course that is not complete is not reported
// as unreconciled.
bool TTreatmentCourse::GetIsUnreconciled() const {
  if (m_reconciled || !IsComplete()) return false;
  for (int i = 0; i < m_treatments.Count(); ++i) {
    const TTreatment* item = m_treatments.GetItem(i);
    if (item->GetComplete() && item->GetFeeType() == TTreatment::NhsFeeType) return true;
  }
  return false;
}

void TTreatmentCourse::SetEdiStatus(TEdiStatus value) {
  if (value == m_ediStatus) return;
  m_ediStatus = value;
  // These statuses clear the expired flag; the others, such as ready to send, leave it as it was.
  // SetEdiResult does not come through here, because it brings its own value for the flag.
  switch (value) {
    case esOpen:
    case esRejectedByBoard:
    case esSent:
    case esDelivered:
    case esAcknowledged:
      m_sttlExpired = false;
      break;
    default:
      break;
  }
  m_modified = true;
}

void TTreatmentCourse::SetEdiResult(TEdiStatus status, const QString& message, bool expired) {
  // A rejection leaves the errors to be corrected; any other result counts them corrected.
  m_errorsCorrected = status != esRejectedByBoard;
  AddEdiError(message);
  // A claim already complete keeps its status and expiry flag when a late result comes in, but the
  // message and the corrected flag above are still recorded.
  if (m_ediStatus == esComplete) return;
  m_ediStatus = status;
  m_sttlExpired = expired;
}

void TTreatmentCourse::AddEdiError(const QString& message) {
  m_ediErrorString = TeDentalUtils::PrependMessage(m_ediErrorString, message, true, now());
}

// ---------------------------------------------------------------------------
// Claim reference and eDental transaction

int32_t TTreatmentCourse::nextEdiRef() {
  // References come from a counter on the server, so drawing one is a server call and uses a
  // number up.
  const std::shared_ptr<ITarvisServer> server = ConnectedTarvisServer();
  return server->NextCounterValue(ctEdiRef);
}

// A getter with a side effect: the first call on a course without a reference draws one and marks
// the course modified. The stored property reads the field itself, so saving a course does not
// draw a number.
int32_t TTreatmentCourse::GetEDIRef() {
  if (m_EDIRef == 0) {
    m_EDIRef = nextEdiRef();
    m_modified = true;
  }
  return m_EDIRef;
}

void TTreatmentCourse::SetEDIRef(int32_t value) { setModified(m_EDIRef, value); }

int32_t TTreatmentCourse::NextSubmission() {
  if (m_submissionCount >= MaxSubmissions) {
    // The new reference is fetched before anything is changed. If the server call fails, the count
    // and the old reference still belong together.
    const int32_t ref = nextEdiRef();
    m_submissionCount = 0;
    m_EDIRef = ref;
  }
  // After a new reference the count restarts at 1; otherwise it is one more than the last
  // submission under the same reference.
  ++m_submissionCount;
  m_modified = true;
  return m_submissionCount;
}

void TTreatmentCourse::NewTransactionId() { m_transactionId = TeDentalUtils::NewTransactionId(); }

// The stored bytes and the ID in memory are different forms. This method and SetTransactionIdBytes
// are the two directions of one conversion and must stay matched, or saved courses would not read
// back.
QByteArray TTreatmentCourse::GetTransactionIdBytes() const {
  return TeDentalUtils::StoredTransactionId(m_transactionId);
}

void TTreatmentCourse::SetTransactionIdBytes(const QByteArray& stored) {
  m_transactionId = TeDentalUtils::TransactionIdFromStored(stored);
}

// The expiry counts from now, so setting the same number of seconds again still restarts the
// period.
void TTreatmentCourse::SetSttl(int32_t seconds) {
  m_sttl = seconds;
  m_sttlExpiry = TeDentalUtils::AddSeconds(now(), seconds);
  m_modified = true;
}

// ---------------------------------------------------------------------------
// Exemption and charges

void TTreatmentCourse::SetExemption(TExemptionType value) {
  if (value == m_exemption) return;
  m_exemption = value;
  // The exemption decides the cap on the patient's charge, so the totals must be worked out again.
  CourseChanged(TCourseChanges{ccCharges}, true);
}

// The amount is kept in whole pence and compared after rounding, so a value that rounds to the
// same pence changes nothing.
void TTreatmentCourse::SetAG3Amount(double value) {
  const int32_t rounded = AG3Pence(value);
  if (rounded == m_AG3Amount) return;
  m_AG3Amount = rounded;
  m_modified = true;
  // The amount matters to the charges only under the AG3 exemption. Under another one it is stored
  // and saved, but the totals stay valid.
  if (m_exemption == etAG3) CourseChanged(TCourseChanges{ccCharges}, true);
}

void TTreatmentCourse::SetTrauma(bool value) {
  if (value == m_trauma) return;
  m_trauma = value;
  // Observers hear of a change to the charges, but the totals are not marked stale here.
  CourseChanged(TCourseChanges{ccCharges}, false);
}

void TTreatmentCourse::SetExemptionStatusChanged(bool value) {
  if (value == m_exemptionStatusChanged) return;
  m_exemptionStatusChanged = value;
  // This flag switches both GetEffectiveExemption and GetAG3Charge to the completion values, so
  // the charge can change although neither exemption was edited.
  CourseChanged(TCourseChanges{ccCharges}, true);
}

void TTreatmentCourse::SetCompletionExType(TExemptionType value) {
  if (value == m_completionExType) return;
  m_completionExType = value;
  CourseChanged(TCourseChanges{ccCharges}, true);
}

void TTreatmentCourse::SetCompletionAG3(double value) {
  if (value == m_completionAG3) return;
  m_completionAG3 = value;
  CourseChanged(TCourseChanges{ccCharges}, true);
}

TExemptionType TTreatmentCourse::GetEffectiveExemption() const {
  return m_exemptionStatusChanged ? m_completionExType : m_exemption;
}

double TTreatmentCourse::GetAG3Charge() const {
  // The two amounts are held in different units: m_AG3Amount in pence, so 1250 gives 12.50, and
  // m_completionAG3 as the charge itself. Dividing both would make the completion charge a hundred
  // times too small.
  return m_exemptionStatusChanged ? m_completionAG3 : m_AG3Amount / 100.0;
}

void TTreatmentCourse::SetDefaultFeeType(int32_t value) {
  if (value == m_defaultFeeType) return;
  m_defaultFeeType = value;
  m_modified = true;
  DefaultFeeTypeChanged();
}

// ---------------------------------------------------------------------------
// Items

std::shared_ptr<TTreatment> TTreatmentCourse::GetTreatment(int32_t index) const {
  return std::static_pointer_cast<TTreatment>(m_treatments.ItemPtr(index));
}

std::shared_ptr<TTreatment> TTreatmentCourse::NewTreatment() {
  // The item is fetched again by its index to get a shared pointer, so the caller holds it
  // together with the collection.
  auto item = std::static_pointer_cast<TTreatment>(m_treatments.ItemPtr(m_treatments.Add()->GetIndex()));
  // The item's own starting values come first, so that the course's default fee type and staff
  // member replace them and not the other way round.
  item->SetNewItemValues();
  item->BeginUpdate();
  item->SetFeeType(m_defaultFeeType);
  // Told even when the default fee type is 0, the value a new item already holds.
  item->Changed(TTreatmentChange::FeeType);
  item->SetStaffID(m_defaultStaffID);
  item->EndUpdate();
  return item;
}

void TTreatmentCourse::DeleteTreatment(int32_t index) { m_treatments.FreeItem(index); }

void TTreatmentCourse::FreeTreatment(TTreatment* item) {
  // An item of another course is ignored. Its index would point to a different item in this
  // collection, and that one would be freed.
  if (!item || item->GetCollection() != &m_treatments) return;
  m_treatments.FreeItem(item->GetIndex());
}

int32_t TTreatmentCourse::EstimateOnlyCount() const {
  int32_t count = 0;
  for (int i = 0; i < m_treatments.Count(); ++i) {
    const TTreatmentStatus status = m_treatments.GetItem(i)->GetStatus();
    // An item that is both estimated and completed is not counted, only those still to be done.
    if (status.Contains(TTreatmentState::tsEstimate) && !status.Contains(TTreatmentState::tsComplete)) ++count;
  }
  return count;
}

bool TTreatmentCourse::HasCompletedNhsItem() const {
  for (int i = 0; i < m_treatments.Count(); ++i) {
    const TTreatment* item = m_treatments.GetItem(i);
    if (item->GetComplete() && item->IsNhsItem()) return true;
  }
  return false;
}

void TTreatmentCourse::GetSubObjects(const std::function<void(TIDItem& item)>& callback) {
  for (int i = 0; i < m_treatments.Count(); ++i) callback(*m_treatments.GetItem(i));
}

// Gives the course a number of steps away in the same collection. At index 0 a step of -1 gives -1
// and so null, as do a step past the end and a course outside a collection.
std::shared_ptr<ITreatmentCourse> TTreatmentCourse::neighbour(int step) const {
  const TCollection* courses = GetCollection();
  if (!courses) return nullptr;
  const int index = GetIndex() + step;
  if (index < 0 || index >= courses->Count()) return nullptr;
  return std::dynamic_pointer_cast<ITreatmentCourse>(courses->ItemPtr(index));
}

void TTreatmentCourse::SetEnclosures(const TCollection& value) {
  if (&value == &m_enclosures) return;
  // The contents are not compared, so assigning equal enclosures still marks the course modified.
  m_enclosures.Assign(&value);
  m_modified = true;
}

// ---------------------------------------------------------------------------
// Teeth and periodontal values

uint8_t TTreatmentCourse::GetToothType(int32_t tooth) const {
  // A number outside the range reads as 0, the same as a tooth that is not there, so callers need
  // no check of their own.
  return validTooth(tooth) ? m_teeth[std::size_t(tooth - FirstTooth)] : 0;
}

void TTreatmentCourse::SetToothType(int32_t tooth, uint8_t type) {
  // Bad numbers and unchanged types are dropped without a notice. A real change tells the
  // observers but leaves the totals valid.
  if (!validTooth(tooth) || m_teeth[std::size_t(tooth - FirstTooth)] == type) return;
  m_teeth[std::size_t(tooth - FirstTooth)] = type;
  m_toothTypesPresent = true;
  CourseChanged(TCourseChanges{ccTeeth}, false);
}

QByteArray TTreatmentCourse::GetTeethData() const {
  QByteArray out;
  writeTeeth(out);
  return out;
}

void TTreatmentCourse::AssignToothFlags(const ITreatmentCourse* source, int32_t age) {
  // The range is continuous, so it also passes numbers ending in 0 or 9 that name no tooth. The
  // age rules skip them by their last digit.
  for (int32_t tooth = FirstTooth; tooth <= LastTooth; ++tooth) {
    uint8_t& type = m_teeth[std::size_t(tooth - FirstTooth)];
    const int32_t last = tooth % 10;
    // A source course is copied number by number and the age is ignored. Without one, age 6 sets
    // tooth 15 to type 1 and leaves 16 as it was, while age 10 sets both to type 3. Observers are
    // not told.
    if (source)
      type = source->GetToothType(tooth);
    else if (age < 8 && last >= 1 && last <= 5)
      type = 1;
    else if (age >= 8 && last >= 1 && last <= 8)
      type = 3;
  }
  m_toothTypesPresent = true;
}

uint8_t TTreatmentCourse::GetBrushing(int32_t sextant) const {
  return validSextant(sextant) ? m_brushing[std::size_t(sextant - 1)] : 0;
}
uint8_t TTreatmentCourse::GetCpitn(int32_t sextant) const {
  return validSextant(sextant) ? m_cpitn[std::size_t(sextant - 1)] : 0;
}
uint8_t TTreatmentCourse::GetInterdental(int32_t sextant) const {
  return validSextant(sextant) ? m_interdental[std::size_t(sextant - 1)] : 0;
}

QString TTreatmentCourse::GetPocketText(int32_t tooth) const {
  return validPocketTooth(tooth) ? m_pocketTexts[std::size_t(tooth - 1)] : QString();
}

namespace {
// Returns true only when a value was really stored, so the three setters below send a notice for
// true changes and stay silent on a bad sextant or an equal value.
template <std::size_t N>
bool setSextant(std::array<uint8_t, N>& values, int32_t sextant, uint8_t value) {
  if (!validSextant(sextant) || values[std::size_t(sextant - 1)] == value) return false;
  values[std::size_t(sextant - 1)] = value;
  return true;
}
}  // namespace

void TTreatmentCourse::SetBrushing(int32_t sextant, uint8_t value) {
  if (setSextant(m_brushing, sextant, value)) CourseChanged(TCourseChanges{ccPerio}, false);
}
void TTreatmentCourse::SetCpitn(int32_t sextant, uint8_t value) {
  if (setSextant(m_cpitn, sextant, value)) CourseChanged(TCourseChanges{ccPerio}, false);
}
void TTreatmentCourse::SetInterdental(int32_t sextant, uint8_t value) {
  if (setSextant(m_interdental, sextant, value)) CourseChanged(TCourseChanges{ccPerio}, false);
}

void TTreatmentCourse::SetPocketText(int32_t tooth, const QString& text) {
  if (!validPocketTooth(tooth)) return;
  // A line break would split the stored text into one more line and move every
  // later tooth's text.
  QString kept = text;
  kept.remove(u'\r');
  kept.remove(u'\n');
  // The text is cut after the breaks are taken out, so they do not use up its two places. The
  // result is what gets compared, so input that cleans up to the stored text is no change.
  kept.truncate(PocketTextLength);
  QString& stored = m_pocketTexts[std::size_t(tooth - 1)];
  if (kept == stored) return;
  stored = kept;
  CourseChanged(TCourseChanges{ccPerio}, false);
}

bool TTreatmentCourse::HasCpitnScores() const {
  for (uint8_t value : m_cpitn)
    if (value != 0) return true;
  return false;
}

void TTreatmentCourse::DefineProperties(TFiler& filer) {
  TIDItem::DefineProperties(filer);
  // The tooth and periodontal arrays are saved as binary blocks, apart from the published
  // properties. The reader and writer of each must agree on the byte layout.
  filer.DefineBinaryProperty(
      "Teeth", [this](QByteArrayView bytes) { readTeeth(bytes); },
      [this](QByteArray& out) { writeTeeth(out); }, true);
  filer.DefineBinaryProperty(
      "Perio", [this](QByteArrayView bytes) { readPerio(bytes); },
      [this](QByteArray& out) { writePerio(out); }, true);
}

void TTreatmentCourse::readTeeth(QByteArrayView bytes) {
  // The size is checked before the first byte is copied, so a bad block leaves the present tooth
  // types untouched.
  if (bytes.size() != TeethSize)
    throw EPropertyDataError(QStringLiteral("%1 bytes of tooth types instead of %2").arg(bytes.size()).arg(TeethSize));
  for (int i = 0; i < TeethSize; ++i) m_teeth[std::size_t(i)] = static_cast<uint8_t>(bytes[i]);
  m_toothTypesPresent = true;
}

void TTreatmentCourse::writeTeeth(QByteArray& out) const {
  out.append(reinterpret_cast<const char*>(m_teeth.data()), TeethSize);
}

void TTreatmentCourse::readPerio(QByteArrayView bytes) {
  if (bytes.size() < PerioHeaderSize)
    throw EPropertyDataError(
        QStringLiteral("%1 bytes of periodontal values, at least %2 needed").arg(bytes.size()).arg(PerioHeaderSize));
  const auto at = [&](int i) { return static_cast<uint8_t>(bytes[i]); };
  // The text length is the last header byte, at offset 19, and the text starts at 20. A text of 3
  // bytes therefore needs a block of exactly 23; a shorter or longer block is refused.
  const int length = at(PerioHeaderSize - 1);
  if (PerioHeaderSize + length != bytes.size())
    throw EPropertyDataError(QStringLiteral("pocket text of %1 bytes at offset %2 in %3 bytes of periodontal values")
                                 .arg(length)
                                 .arg(PerioHeaderSize)
                                 .arg(bytes.size()));
  std::array<uint8_t, SextantCount> brushing, interdental, cpitn;
  for (int i = 0; i < SextantCount; ++i) {
    // Brushing is at offsets 1 to 6, interdental at 7 to 12 and CPITN at 13 to 18. The byte at
    // offset 0 is not read.
    brushing[std::size_t(i)] = at(1 + i);
    interdental[std::size_t(i)] = at(1 + SextantCount + i);
    cpitn[std::size_t(i)] = at(1 + 2 * SextantCount + i);
  }
  // The values went into local arrays and the text is decoded before a member is assigned, so a
  // failure up to here leaves the old values whole.
  m_pocketTexts = pocketLines(Windows1252::decode(bytes.sliced(PerioHeaderSize)));
  m_brushing = brushing;
  m_interdental = interdental;
  m_cpitn = cpitn;
}

void TTreatmentCourse::writePerio(QByteArray& out) const {
  out.append('\0');
  // The order of these three arrays is part of the stored format and must match the offsets in
  // readPerio.
  for (const auto* values : {&m_brushing, &m_interdental, &m_cpitn})
    out.append(reinterpret_cast<const char*>(values->data()), SextantCount);
  // Empty texts after the last filled one are left out, but those before it are written as empty
  // lines to hold their places. With only tooth 3 set to "5", the text is two empty lines and one
  // line of 3 bytes, 7 in all.
  int last = PocketCount - 1;
  while (last >= 0 && m_pocketTexts[std::size_t(last)].isEmpty()) --last;
  QByteArray text;
  for (int i = 0; i <= last; ++i) {
    text += Windows1252::encode(m_pocketTexts[std::size_t(i)]);
    text += "\r\n";
  }
  // The length fits its single byte: 32 lines of at most 2 characters and a two-byte break come to
  // 128.
  out.append(char(uint8_t(text.size())));
  out.append(text);
}

// ---------------------------------------------------------------------------
// Plain setters: store, and raise the modified flag when the value differs.

void TTreatmentCourse::SetReconciled(bool value) { setModified(m_reconciled, value); }
void TTreatmentCourse::SetApprovalDate(TDateTime value) { setModified(m_approvalDate, value); }
void TTreatmentCourse::SetArrangements(TTreatmentArrangements value) { setModified(m_arrangements, value); }
void TTreatmentCourse::SetTypeOfClaim(TTypeOfClaim value) { setModified(m_typeOfClaim, value); }
void TTreatmentCourse::SetXRaysAvailable(bool value) { setModified(m_xRaysAvailable, value); }
void TTreatmentCourse::SetModelsAvailable(bool value) { setModified(m_modelsAvailable, value); }
void TTreatmentCourse::SetObservations(const QString& value) { setModified(m_observations, value); }
void TTreatmentCourse::SetRegulation9(bool value) { setModified(m_regulation9, value); }
// Changing this does not move the claim status by itself. UpdateClaimStateForCompletion reads it
// when the completion date changes, and the readiness tests read it on each call.
void TTreatmentCourse::SetSendGP17(bool value) { setModified(m_sendGP17, value); }
void TTreatmentCourse::SetExemptionEvidence(bool value) { setModified(m_exemptionEvidence, value); }
void TTreatmentCourse::SetSupportingDetails(const QString& value) { setModified(m_supportingDetails, value); }
// Replaces the whole text, unlike AddEdiError, which combines a new message with what is there.
void TTreatmentCourse::SetEdiErrorString(const QString& value) { setModified(m_ediErrorString, value); }
void TTreatmentCourse::SetPFTR(bool value) { setModified(m_PFTR, value); }
void TTreatmentCourse::SetApprovalRef(const QString& value) { setModified(m_approvalRef, value); }
void TTreatmentCourse::SetReferralReason(TReferralReason value) { setModified(m_referralReason, value); }
void TTreatmentCourse::SetWhyNoRadiographs(const QString& value) { setModified(m_whyNoRadiographs, value); }
void TTreatmentCourse::SetErrorsCorrected(bool value) { setModified(m_errorsCorrected, value); }
void TTreatmentCourse::SetRecipientForename(const QString& value) { setModified(m_recipientForename, value); }
void TTreatmentCourse::SetRecipientSurname(const QString& value) { setModified(m_recipientSurname, value); }
void TTreatmentCourse::SetRecipientDOB(TDateTime value) { setModified(m_recipientDOB, value); }
void TTreatmentCourse::SetRecipientNINo(const QString& value) { setModified(m_recipientNINo, value); }
void TTreatmentCourse::SetCompletionEvidence(bool value) { setModified(m_completionEvidence, value); }
void TTreatmentCourse::SetCompletionForename(const QString& value) { setModified(m_completionForename, value); }
void TTreatmentCourse::SetCompletionSurname(const QString& value) { setModified(m_completionSurname, value); }
void TTreatmentCourse::SetCompletionDOB(TDateTime value) { setModified(m_completionDOB, value); }
void TTreatmentCourse::SetCompletionNINo(const QString& value) { setModified(m_completionNINo, value); }
void TTreatmentCourse::SetNonGdsClaim(bool value) { setModified(m_nonGdsClaim, value); }
void TTreatmentCourse::SetPftrObservations(const QString& value) { setModified(m_pftrObservations, value); }
void TTreatmentCourse::SetRefusedObservations(const QString& value) { setModified(m_refusedObservations, value); }
void TTreatmentCourse::SetRefusedTreatment(bool value) { setModified(m_refusedTreatment, value); }
void TTreatmentCourse::SetAcceptanceRepForename(const QString& value) { setModified(m_acceptanceRepForename, value); }
void TTreatmentCourse::SetAcceptanceRepSurname(const QString& value) { setModified(m_acceptanceRepSurname, value); }
void TTreatmentCourse::SetCompletionRepForename(const QString& value) { setModified(m_completionRepForename, value); }
void TTreatmentCourse::SetCompletionRepSurname(const QString& value) { setModified(m_completionRepSurname, value); }
void TTreatmentCourse::SetDateSignedOnAcceptance(TDateTime value) { setModified(m_dateSignedOnAcceptance, value); }
void TTreatmentCourse::SetDateSignedOnCompletion(TDateTime value) { setModified(m_dateSignedOnCompletion, value); }
void TTreatmentCourse::SetPatientSignedOnAcceptance(bool value) { setModified(m_patientSignedOnAcceptance, value); }
void TTreatmentCourse::SetPatientSignedOnCompletion(bool value) { setModified(m_patientSignedOnCompletion, value); }
void TTreatmentCourse::SetPatientID(int32_t value) { setModified(m_patientID, value); }
void TTreatmentCourse::SetContinuationCase(bool value) { setModified(m_continuationCase, value); }
// UsesCalculator reads this when an engine or a pricing view is next chosen; setting it does not
// swap an engine that is attached.
void TTreatmentCourse::SetUseLegacyFeeCalculator(bool value) { setModified(m_useLegacyFeeCalculator, value); }

// ---------------------------------------------------------------------------
// Observers

void TTreatmentCourse::AddObserver(const std::shared_ptr<ITreatmentObserver>& observer) {
  if (!observer) return;
  // Listed as often as it is added.
  m_observers.push_back(std::make_shared<TObserverEntry>(TObserverEntry{observer}));
  // The observer is already listed when it is told, so if Attached throws it stays listed and must
  // still be removed.
  if (auto observer2 = std::dynamic_pointer_cast<ITreatmentObserver2>(observer)) observer2->Attached(*this);
}

void TTreatmentCourse::RemoveObserver(const std::shared_ptr<ITreatmentObserver>& observer) {
  // With nobody listed, the call ends here and Detached is not sent either.
  if (m_observers.empty()) return;
  for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
    if ((*it)->Observer != observer) continue;
    (*it)->Removed = true;
    // Only the first listing goes, so an observer added twice still hears changes after one
    // removal. The erase makes the iterator unusable, so the loop must end right after it.
    m_observers.erase(it);
    break;
  }
  // Told even when it was never listed.
  if (auto observer2 = std::dynamic_pointer_cast<ITreatmentObserver2>(observer)) observer2->Detached(*this);
}

// ---------------------------------------------------------------------------
// Totals

double TTreatmentCourse::GetTotal(int kind, int index) {
  // Kind 0 is the fee and 1 the patient's charge; index 0 is the estimate and 1 the completed
  // work. The estimated charge, kind 1 and index 0, is therefore slot 2.
  if (kind < 0 || kind > 1 || index < 0 || index > 1)
    throw ERangeError(QStringLiteral("No course total of kind %1 and index %2").arg(kind).arg(index));
  // If the calculation throws, the totals stay marked stale and the next call tries again, so an
  // old figure is not returned as current.
  if (!m_totalsValid) CalculateTotals();
  return m_totals[std::size_t(kind * 2 + index)];
}

std::shared_ptr<ICoursePricing> TTreatmentCourse::GetEstimatePricing() {
  // A calculation may still supply no pricing, so callers must be ready for null.
  if (!m_estimatePricing) CalculateTotals();
  return m_estimatePricing;
}

void TTreatmentCourse::SetEstimatePricing(const std::shared_ptr<ICoursePricing>& value) {
  m_estimatePricing = value;
  // A new pricing brings a new share, so the sums made with the old one no longer hold.
  m_totalsValid = false;
}

std::shared_ptr<ICoursePricing> TTreatmentCourse::GetCompletedPricing() {
  if (!m_completedPricing) CalculateTotals();
  return m_completedPricing;
}

void TTreatmentCourse::SetCompletedPricing(const std::shared_ptr<ICoursePricing>& value) {
  m_completedPricing = value;
  m_totalsValid = false;
}

// The caller vouches for the figures in m_totals; nothing is checked or computed here.
void TTreatmentCourse::MarkTotalsValid() { m_totalsValid = true; }

// Adds items that no engine prices: those of another fee type, free-text NHS items and NHS
// adjustments. It only adds, so callers must zero the totals first or the items would count twice.
void TTreatmentCourse::addOutsideItems() {
  for (int i = 0; i < m_treatments.Count(); ++i) {
    const TTreatment* item = m_treatments.GetItem(i);
    const TTreatmentStatus status = item->GetStatus();
    if (item->GetFeeType() == TTreatment::NhsFeeType && !status.Contains(TTreatmentState::tsFreeText) &&
        !status.Contains(TTreatmentState::tsNHSAdjustment))
      continue;  // priced by an engine
    const double fee = item->GetFee();
    // A free replacement costs the patient nothing, but its fee still counts.
    const double charge = status.Contains(TTreatmentState::tsFreeReplacement) ? 0.0 : item->GetPatientFee();
    // The two tests are independent: an item both estimated and completed counts in the estimate
    // and in the completed totals.
    if (status.Contains(TTreatmentState::tsEstimate)) {
      m_totals[0] += fee;
      m_totals[2] += charge;
    }
    if (status.Contains(TTreatmentState::tsComplete)) {
      m_totals[1] += fee;
      m_totals[3] += charge;
    }
  }
}

void TTreatmentCourse::CalculateTotals() {
  m_totalsValid = false;
  m_totals = {};
  addOutsideItems();
  // An engine that reads the totals while it prices the course gets the items priced
  // outside the engines, instead of asking itself to price again without end.
  if (m_calculatingTotals) return;
  m_calculatingTotals = true;
  // Clears the flag on each way out, also when an engine throws. Left set, it would make later
  // calls stop at the check above and leave the engines' shares out for good.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_calculatingTotals};
  const bool calculator = UsesCalculator();
  // Noted before attachEngine, which may attach the engine and so have it price the course.
  // Looking afterwards could not tell a new engine from an old one, and a new one would be asked
  // twice.
  const bool calculatorWasAttached = m_calculator != nullptr;
  const bool legacyWasAttached = m_legacyEngine != nullptr;
  attachEngine(calculator);
  if (calculator) {
    // The calculator's share arrives through ApplyCalculatedTotals. Attaching it has
    // it price the course; one attached before is asked again, or its share would be
    // missing. When it fails the totals stay not valid.
    if (calculatorWasAttached && m_calculator) m_calculator->Attached(*this);
  } else {
    // Attaching the legacy engine has it price the course. One attached before that
    // left a part without a pricing (its last pricing failed, or no fee scale held
    // the date) is asked again: its share would be missing from totals marked valid.
    // When it fails the totals stay not valid.
    if (legacyWasAttached && m_legacyEngine && (!m_estimatePricing || !m_completedPricing))
      m_legacyEngine->Attached(*this);
    // The engines' shares leave out the adjustment lines, which are counted above
    // as items priced outside the engines.
    if (m_estimatePricing) {
      const TEngineShare share = m_estimatePricing->GetEngineShare();
      // The share is added to what addOutsideItems found: an outside item of 40 and an engine
      // share of 60 make an estimated fee of 100.
      m_totals[0] += share.Fee;
      m_totals[2] += share.PatientCharge;
      // Prior approval is taken from the estimate; the completed share does not affect it.
      m_needsPriorApproval = share.NeedsPriorApproval;
    }
    if (m_completedPricing) {
      const TEngineShare share = m_completedPricing->GetEngineShare();
      m_totals[1] += share.Fee;
      m_totals[3] += share.PatientCharge;
    }
  }
  m_totalsValid = true;
}

void TTreatmentCourse::ApplyCalculatedTotals(bool needsPriorApproval, double estimateFee, double estimateCharge,
                                             double completedFee, double completedCharge) {
  // CalculateTotals may already have added the outside items before the calculator reports, so the
  // sums start again from zero to avoid counting them twice.
  m_totals = {};
  addOutsideItems();
  const double cap = GetPatientChargeCap();
  m_totals[0] += estimateFee;
  // The cap limits only the calculator's charge. With a cap of 12.50, a calculated charge of 30
  // and an outside item charged at 20, the patient pays 32.50.
  m_totals[2] += std::min(cap, estimateCharge);
  m_totals[1] += completedFee;
  m_totals[3] += std::min(cap, completedCharge);
  m_needsPriorApproval = needsPriorApproval;
  m_totalsValid = true;
}

double TTreatmentCourse::GetPatientChargeCap() const {
  switch (GetEffectiveExemption()) {
    case etNone:
      return NoChargeCap;
    case etAG3:
      return GetAG3Charge();
    // The remaining exemptions allow no charge at all, so the calculator's share for the patient
    // becomes 0.
    default:
      return 0;
  }
}

void TTreatmentCourse::AddScheduleAdjustment(double feeDifference, double chargeDifference) {
  // Differences of less than half a penny in both amounts are rounding noise and make no item. The
  // sign is ignored here, so a reduction of 0.01 in the fee is recorded.
  if (std::fabs(feeDifference) < 0.005 && std::fabs(chargeDifference) < 0.005) return;
  addScheduleAdjustmentItem(DateOf(now()), feeDifference, chargeDifference);
}

// Used both for a new adjustment, dated today, and for one taken over from a stored copy with its
// own date.
void TTreatmentCourse::addScheduleAdjustmentItem(TDateTime date, double feeDifference, double chargeDifference) {
  const std::shared_ptr<TTreatment> item = NewTreatment();
  try {
    item->BeginUpdate();
    // NewTreatment gave the item the course's default fee type, which need not be the NHS one.
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetDate(date);
    // The status decides how the item is handled: as an adjustment it is counted by
    // addOutsideItems and not by an engine, as complete it enters only the completed totals, and
    // as free text it stays off the tooth chart.
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsFreeText, TTreatmentState::tsComplete,
                                     TTreatmentState::tsNHSAdjustment});
    item->SetText(QStringLiteral("Schedule Adjustment"));
    item->SetFee(feeDifference);
    item->SetPatientFee(chargeDifference);
    item->EndUpdate();
  } catch (...) {
    try {
      // A half-filled adjustment must not stay in the course, where it would be saved and counted.
      FreeTreatment(item.get());
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

namespace {

// The schedule adjustment items of a course's items.
std::vector<const TTreatment*> adjustmentItems(const TTreatmentCollection& items) {
  std::vector<const TTreatment*> found;
  for (int i = 0; i < items.Count(); ++i)
    if (items.GetItem(i)->IsNhsAdjustment()) found.push_back(items.GetItem(i));
  return found;
}

bool sameAdjustment(const TTreatment& a, const TTreatment& b) {
  // Amounts are compared exactly, since both sides are copies of the same record and not separate
  // calculations.
  return a.GetDate() == b.GetDate() && a.GetFee() == b.GetFee() && a.GetPatientFee() == b.GetPatientFee() &&
         a.GetText() == b.GetText();
}

}  // namespace

// Merges in what happened to the claim while this copy was being edited. Three states are
// compared: the course as it was read, as it is stored now, and this one. Returns whether
// something was taken over; adjusted is only ever set to true, so the caller must give it a
// starting value.
bool TTreatmentCourse::TakeUpClaimChanges(const TTreatmentCourse& asRead, const TTreatmentCourse& stored,
                                          bool& adjusted) {
  bool changed = false;
  const auto takeUp = [&](auto field) {
    // A field is taken only when the stored copy has moved since the read, so edits made here
    // survive where storage did not change. When both changed, the stored value wins: read as
    // open, stored as sent and ready to send here becomes sent.
    if (stored.*field == asRead.*field || this->*field == stored.*field) return;
    this->*field = stored.*field;
    changed = true;
  };
  takeUp(&TTreatmentCourse::m_ediStatus);
  takeUp(&TTreatmentCourse::m_EDIRef);
  takeUp(&TTreatmentCourse::m_ediTransmissionID);
  takeUp(&TTreatmentCourse::m_ediFileNumber);
  takeUp(&TTreatmentCourse::m_ediSentDate);
  takeUp(&TTreatmentCourse::m_ediErrorString);
  takeUp(&TTreatmentCourse::m_submissionCount);
  takeUp(&TTreatmentCourse::m_transactionId);
  takeUp(&TTreatmentCourse::m_sttl);
  takeUp(&TTreatmentCourse::m_sttlExpiry);
  takeUp(&TTreatmentCourse::m_sttlExpired);
  takeUp(&TTreatmentCourse::m_errorsCorrected);
  takeUp(&TTreatmentCourse::m_reconciled);
  // The fields were written directly, past the setters, so the flag has to be raised here.
  // Observers are not told about them.
  if (changed) m_modified = true;

  // Adjustments are only ever added: those stored that the copy as read lacks are new.
  std::vector<const TTreatment*> known = adjustmentItems(asRead.m_treatments);
  for (const TTreatment* item : adjustmentItems(stored.m_treatments)) {
    const auto match = std::find_if(known.begin(), known.end(),
                                    [item](const TTreatment* other) { return sameAdjustment(*item, *other); });
    if (match != known.end()) {
      // Each known adjustment can match only once. With two equal ones stored and one in the copy
      // as read, the first is matched and the second is added as new.
      known.erase(match);
      continue;
    }
    addScheduleAdjustmentItem(item->GetDate(), item->GetFee(), item->GetPatientFee());
    changed = true;
    adjusted = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Pricing engines

bool TTreatmentCourse::UsesCalculator() {
  // A course dated on the cut-over day itself already uses the calculator.
  const bool candidate = m_date >= FeeCalculatorCutOverDate() && !m_useLegacyFeeCalculator;
  // The override is asked about only for courses that would use the calculator, so older ones do
  // not log the warning.
  if (candidate && ForceLegacyFeeCalculator()) {
    CodeSite().LogTyped(csmWarning, QStringLiteral("Overriding .Net fee calculator and using legacy fee calculator. "
                                                   "See earlier warning at app startup."));
    return false;
  }
  return candidate;
}

void TTreatmentCourse::AttachPricingEngine() { attachEngine(UsesCalculator()); }

void TTreatmentCourse::attachEngine(bool calculator) {
  if (calculator)
    attachCalculator();
  else
    AttachLegacyPricing();
}

void TTreatmentCourse::AttachLegacyPricing() {
  // One engine at a time: both would overwrite each other's totals.
  detachCalculator();
  // Does nothing when the legacy engine is already attached or none is registered, so repeated
  // calls do not list it twice.
  if (m_legacyEngine || !NhsRulesObserver()) return;
  const std::shared_ptr<ITreatmentObserver2> rules = NhsRulesObserver();
  m_legacyEngine = rules;
  AddObserver(rules);
  // Only the engine gets this call, with an empty change set; the other observers are not told,
  // since the course itself has not changed.
  rules->CourseChanged(*this, 1, TCourseChanges{});
}

void TTreatmentCourse::DetachLegacyPricing() {
  if (!m_legacyEngine) return;
  // The field is cleared before the engine is removed, so code that runs from its Detached call
  // already finds no engine attached.
  const std::shared_ptr<ITreatmentObserver2> rules = std::exchange(m_legacyEngine, nullptr);
  RemoveObserver(rules);
}

void TTreatmentCourse::attachCalculator() {
  // The legacy engine leaves even when no calculator is registered; the course then has no engine,
  // and only items priced outside the engines are counted.
  DetachLegacyPricing();
  if (m_calculator || !CalculatorObserver()) return;
  const std::shared_ptr<ITreatmentObserver2> calculator = CalculatorObserver();
  // Marked attached first: when its first pricing fails it is listed all the same.
  m_calculator = calculator;
  AddObserver(calculator);
}

void TTreatmentCourse::detachCalculator() {
  if (!m_calculator) return;
  const std::shared_ptr<ITreatmentObserver2> calculator = std::exchange(m_calculator, nullptr);
  RemoveObserver(calculator);
}

void TTreatmentCourse::DetachPricingEngine() {
  // At most one of the two is attached and each call ignores a missing engine, so this can be
  // called at any time.
  DetachLegacyPricing();
  detachCalculator();
}

std::shared_ptr<ICoursePricingView> TTreatmentCourse::GetPricing() {
  // The view holds the course weakly: it must not keep a course its container freed.
  std::weak_ptr<ITreatmentCourse> self = std::dynamic_pointer_cast<ITreatmentCourse>(weak_from_this().lock());
  // A course not owned by a shared pointer, such as one on the stack, gives an empty weak pointer.
  // It is refused here, as the view could never reach its course.
  if (self.expired())
    throw EInvalidOperation(QStringLiteral("TTreatmentCourse.GetPricing: the course is not held by a container"));
  // The kind of view is chosen once, at this call. A view kept while the date or the legacy flag
  // changes does not switch, so ask for a new one afterwards.
  if (UsesCalculator()) return std::make_shared<TDotNetPricing>(std::move(self));
  return std::make_shared<TOldPricing>(std::move(self));
}
