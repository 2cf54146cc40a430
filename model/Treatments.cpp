/*
 * Keeps the values of treatment items and passes their changes on to the owning collection's
 * callback. The setters that report ignore an equal value, store a new one and hand its kind to
 * Changed, which either forwards it at once through ItemChanged or, while an update is open, adds
 * it to a set that the outermost EndUpdate sends as one report. Items find their course through
 * the collection, and GetFeeScale takes its date from that course. An item outside a
 * TTreatmentCollection still takes new values, but nobody is told.
 */
#include "model/Treatments.h"

#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeScalesIntf.h"
#include "platform/Exceptions.h"
#include "model/PracticeRoutines.h"

// The stream reads and writes the fields: reading reports nothing.
ARVALE_DEFINE_CLASS(TTreatment,
  prop<&TTreatment::m_feeType>("FeeType"),
  prop<&TTreatment::m_date>("Date").AsDateTime(),
  prop<&TTreatment::m_status>("Status").Default(TTreatmentStatus{TTreatmentState::tsEstimate}),
  prop<&TTreatment::m_text>("Text"),
  prop<&TTreatment::m_fee>("Fee"),
  prop<&TTreatment::m_patientFee>("PatientFee"),
  prop<&TTreatment::m_visit>("Visit").Default(1),
  prop<&TTreatment::m_iconID>("IconID").Default(0),
  prop<&TTreatment::m_tooth>("Tooth").Default(0),
  prop<&TTreatment::m_staffID>("StaffID").Default(0),
  prop<&TTreatment::GetComplete, &TTreatment::SetComplete>("Complete").NotStored(),
  prop<&TTreatment::GetEstimate, &TTreatment::SetEstimate>("Estimate").NotStored(),
  prop<&TTreatment::m_surfaces>("Surfaces"),
  prop<&TTreatment::Caption>("Caption"),
  prop<&TTreatment::GetIsCoded, nullptr>("IsCoded"),
  prop<&TTreatment::m_specialFillingInlay>("SpecialFillingInlay").Default(sfNone))

ARVALE_DEFINE_CLASS(TTreatmentCollection)

namespace {

// Narrower than QChar::isDigit, which also accepts the decimal digits of other scripts.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// ---------------------------------------------------------------------------
// TTreatment

void TTreatment::SetFeeType(int32_t value) {
  if (value == m_feeType) return;
  m_feeType = value;
  // Reported after the store, so a callback reading the item sees the new value.
  Changed(TTreatmentChange::FeeType);
}

void TTreatment::SetDate(TDateTime value) {
  // Adjusted before the comparison, so that like is compared with like: entering 1 March 1925 over
  // a stored 1 March 2025 is no change.
  if (value != 0) value = FixTwoDigitYearDate(value);
  if (value == m_date) return;
  m_date = value;
  Changed(TTreatmentChange::Date);
}

void TTreatment::SetStatus(TTreatmentStatus value) {
  if (value == m_status) return;
  m_status = value;
  Changed(TTreatmentChange::Status);
}

void TTreatment::SetText(const QString& value) {
  if (value == m_text) return;
  m_text = value;
  Changed(TTreatmentChange::Text);
}

void TTreatment::SetFee(double value) {
  // Exact comparison without a tolerance: 0.1 + 0.2 over a stored 0.3 counts as a change.
  if (value == m_fee) return;
  m_fee = value;
  Changed(TTreatmentChange::Fee);
}

void TTreatment::SetPatientFee(double value) {
  if (value == m_patientFee) return;
  m_patientFee = value;
  Changed(TTreatmentChange::PatientFee);
}

void TTreatment::SetVisit(int32_t value) {
  if (value == m_visit) return;
  m_visit = value;
  Changed(TTreatmentChange::Visit);
}

void TTreatment::SetIconID(int32_t value) {
  if (value == m_iconID) return;
  m_iconID = value;
  Changed(TTreatmentChange::IconID);
}

void TTreatment::SetTooth(int32_t value) {
  if (value == m_tooth) return;
  m_tooth = value;
  Changed(TTreatmentChange::Tooth);
  // Must follow Changed, or an immediate callback could no longer read the old tooth. Inside an
  // open update the report comes later, when both values are already the new tooth.
  m_previousTooth = value;
}

void TTreatment::SetStaffID(int32_t value) {
  if (value == m_staffID) return;
  m_staffID = value;
  Changed(TTreatmentChange::StaffID);
}

void TTreatment::SetComplete(bool value) {
  if (value) m_status.Include(TTreatmentState::tsComplete);
  else m_status.Exclude(TTreatmentState::tsComplete);
}

void TTreatment::SetEstimate(bool value) {
  if (value) m_status.Include(TTreatmentState::tsEstimate);
  else m_status.Exclude(TTreatmentState::tsEstimate);
}

void TTreatment::SetSurfaces(TSurfaces value) {
  if (value == m_surfaces) return;
  m_surfaces = value;
  Changed(TTreatmentChange::Surfaces);
}

void TTreatment::SetSpecialFillingInlay(TSpecialFillingInlay value) {
  if (value == m_specialFillingInlay) return;
  m_specialFillingInlay = value;
  Changed(TTreatmentChange::SpecialFillingInlay);
}

void TTreatment::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the depth never drops below zero
  // here.
  if (m_updateDepth <= 0) return;
  if (--m_updateDepth > 0 || m_collected.Empty()) return;
  // Emptied before the callback runs: a callback that opens its own update on this item starts
  // with no kinds left over.
  const TTreatmentChanges changes = std::exchange(m_collected, TTreatmentChanges{});
  if (auto* items = dynamic_cast<TTreatmentCollection*>(GetCollection()))
    items->ItemChanged(*this, TTreatmentCollection::KindChanged, changes);
}

void TTreatment::SetFees(double fee, double patientFee) {
  BeginUpdate();
  try {
    SetFee(fee);
    SetPatientFee(patientFee);
  } catch (...) {
    // Without this the depth would stay above zero after an exception, and later changes would be
    // collected but not reported.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TTreatment::Changed(TTreatmentChange kind) {
  if (m_updateDepth > 0) {
    m_collected.Include(kind);
    return;
  }
  if (auto* items = dynamic_cast<TTreatmentCollection*>(GetCollection()))
    items->ItemChanged(*this, TTreatmentCollection::KindChanged, TTreatmentChanges{kind});
}

bool TTreatment::IsNhsItem() const {
  // An adjustment counts whatever its fee type, even as free text.
  return (m_feeType == NhsFeeType && !m_status.Contains(TTreatmentState::tsFreeText)) || IsNhsAdjustment();
}

bool TTreatment::InPart(int index) const {
  // Any index other than 0 tests tsComplete. An item with both bits set is in both parts.
  return m_status.Contains(index == 0 ? TTreatmentState::tsEstimate : TTreatmentState::tsComplete);
}

bool TTreatment::IsCompleted0101Or0111() const {
  // The free-text test still matters after IsNhsItem, which lets free-text adjustments through.
  // The whole text must match: "0101/1" fails here, though GetNhsCode would return "0101" for it.
  return IsNhsItem() && m_status.Contains(TTreatmentState::tsComplete) &&
         !m_status.Contains(TTreatmentState::tsFreeText) &&
         (m_text.compare(QLatin1String("0101"), Qt::CaseInsensitive) == 0 ||
          m_text.compare(QLatin1String("0111"), Qt::CaseInsensitive) == 0);
}

QString TTreatment::GetNhsCode() const {
  if (IsNhsItem()) {
    const QString text = m_text.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && isAsciiDigit(text.at(digits))) ++digits;
    // "0101 x" gives "0101", while five digits, as in "01012", fall through to the error.
    if (digits == 4 || digits == 6) return text.left(digits);
  }
  throw EArvaleError(QStringLiteral("\"%1\" is not a valid NHS fee code").arg(m_text));
}

std::shared_ptr<IFeeScale2> TTreatment::GetFeeScale() const {
  const TTreatmentCourse* course = GetCourse();
  // Without a course the date is 0, and the lookup ends in the same error as a missing manager or
  // scale.
  const TDateTime date = course ? course->GetDate() : 0;
  std::shared_ptr<IFeeScale2> scale;
  if (course && FeeScalesManager()) scale = FeeScalesManager()->FeeScaleAtDate(date);
  if (!scale) RaiseNoFeeScaleForDate(date);
  return scale;
}

TTreatmentCourse* TTreatment::GetCourse() const {
  auto* items = dynamic_cast<TTreatmentCollection*>(GetCollection());
  return items ? items->GetCourse() : nullptr;
}

void TTreatment::SetNewItemValues() {
  m_visit = 1;
  // Set directly, so nothing is reported.
  m_status = TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsBaseline};
}

// ---------------------------------------------------------------------------
// TTreatmentCollection

TTreatmentCollection::TTreatmentCollection(TTreatmentCourse* course)
    : TCollection(TTreatment::StaticClass()), m_course(course) {}

TTreatmentCollection::~TTreatmentCollection() {
  // Set before the loop, as FreeItem checks it to stay silent.
  m_destroying = true;
  while (Count() > 0) FreeItem(Count() - 1);
}

void TTreatmentCollection::FreeItem(int index) {
  // This reference keeps the item alive past Delete, so the callback gets a valid object that has
  // already left the collection.
  const std::shared_ptr<TCollectionItem> item = ItemPtr(index);
  Delete(index);
  if (!m_destroying && m_onChange)
    m_onChange(static_cast<TTreatment&>(*item), KindDeleted, TTreatmentChanges{});
}

void TTreatmentCollection::ItemChanged(TTreatment& item, uint8_t kind, TTreatmentChanges changes) {
  if (m_onChange) m_onChange(item, kind, changes);
}
