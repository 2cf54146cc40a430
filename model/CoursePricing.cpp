/*
 * Holds the priced lines of a course and works out totals, charge caps and the prior-approval test
 * from them. Group counts are refreshed lazily: adding a line or changing a count sets a flag, and
 * the next GetItem regroups. Totals are recomputed from the lines on each request into shared
 * members, which therefore hold only the latest calculation. That calculation runs through three
 * virtual steps, which the April 2016 class extends with a separate approval total. The course
 * date decides which class is created.
 */
#include "model/CoursePricing.h"

#include "model/NhsPricingBreakdown.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"

#include <algorithm>

int CompareCodes(QStringView a, QStringView b) {
  // Only a to z are folded, by subtracting 32, so 'b' (98) becomes 'B' (66). Accented letters keep
  // their case.
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = fold(a[i].unicode());
    const char16_t y = fold(b[i].unicode());
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter code sorts first: "12" comes before "12A".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---------------------------------------------------------------------------
// TToothList

int32_t TToothList::GetTooth(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EArvaleError(Format(u"Index %d out of bounds (%d..%d)", {index, 0, Count() - 1}));
  return m_teeth[std::size_t(index)];
}

void TToothList::Add(int32_t tooth) {
  // The range is tested first because bitset::test throws for a position past 255, and a negative
  // tooth would become a huge one. It also makes the narrowing to uint8_t below lossless.
  if (tooth < 1 || tooth > 255 || m_present.test(std::size_t(tooth))) return;
  m_present.set(std::size_t(tooth));
  if (m_teeth.size() == m_teeth.capacity()) m_teeth.reserve(m_teeth.size() + 8);
  m_teeth.push_back(uint8_t(tooth));
}

// ---------------------------------------------------------------------------
// TEdiPricing

TEdiTreatments& TEdiPricing::GetCategory(int32_t category) {
  if (category < 0 || category > 1)
    throw EListError(Format(u"List index out of bounds (%d)", {category}));
  auto& list = m_categories[std::size_t(category)];
  // The list is created once and never replaced, so the returned reference stays valid for the
  // life of this object.
  if (!list) list = std::make_unique<TEdiTreatments>();
  return *list;
}

TEdiCharting& TEdiPricing::GetCharting() {
  if (!m_charting) m_charting = std::make_unique<TEdiCharting>();
  return *m_charting;
}

bool TEdiPricing::HasCategory(int32_t category) const {
  // Unlike GetCategory, this neither throws for a bad category nor creates the list by asking.
  if (category < 0 || category > 1) return false;
  const auto& list = m_categories[std::size_t(category)];
  return list && list->Count() > 0;
}

bool TEdiPricing::HasCharting() const { return m_charting && m_charting->Count() > 0; }

// ---------------------------------------------------------------------------
// TPricingItem

void TPricingItem::SetCount(int32_t value) {
  if (value == m_count) return;
  m_count = value;
  // Only the flag is set here. GetGroupCount on a line already in hand keeps the old sum until
  // GetItem is called on the owner.
  if (m_owner) m_owner->m_needsGrouping = true;
}

// ---------------------------------------------------------------------------
// TCoursePricing

TCoursePricing::TCoursePricing(double maxPatientCharge, double priorApprovalLimit)
    : m_priorApprovalLimit(priorApprovalLimit),
      m_maxPatientCharge(maxPatientCharge),
      m_ediPricing(std::make_shared<TEdiPricing>()) {}

TCoursePricing::~TCoursePricing() = default;

TPricingItem* TCoursePricing::GetItem(int32_t index) {
  if (index < 0 || index >= ItemCount())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  // Regrouping covers all lines at once, so after a change only the first read pays for it.
  if (m_needsGrouping) regroup();
  return m_lines[std::size_t(index)].get();
}

TPricingItem* TCoursePricing::AddItem(const QString& code, int32_t count, const QString& description, double fee,
                                      double patientCharge, int32_t freeCount,
                                      const std::shared_ptr<IToothList>& teeth, bool gp17) {
  auto line = std::make_unique<TPricingItem>();
  line->m_owner = this;
  line->Code = code;
  line->m_count = count;
  line->Description = description;
  line->Fee = fee;
  line->PatientCharge = patientCharge;
  line->FreeCount = freeCount;
  line->Teeth = teeth;
  line->GP17 = gp17;
  m_lines.push_back(std::move(line));
  m_needsGrouping = true;
  // Lines are held by pointer, so this one stays valid while the vector grows. Its group count is
  // 0 until the next GetItem.
  return m_lines.back().get();
}

// Gives every line the summed count of its run of neighbours with equal codes. Codes A, A, B, A
// with counts 1, 2, 1, 4 get 3, 3, 1, 4: the last A starts a new run because B separates it.
void TCoursePricing::regroup() {
  std::size_t start = 0;
  while (start < m_lines.size()) {
    std::size_t end = start + 1;
    int32_t sum = m_lines[start]->m_count;
    while (end < m_lines.size() && CompareCodes(m_lines[end]->Code, m_lines[start]->Code) == 0) {
      sum += m_lines[end]->m_count;
      ++end;
    }
    for (std::size_t i = start; i < end; ++i) m_lines[i]->m_groupCount = sum;
    start = end;
  }
  m_needsGrouping = false;
}

void TCoursePricing::CountCategory(int32_t tooth, const QString& text) {
  const int position = TeDentalUtils::ToothPosition(tooth);
  // Position 0 means the tooth has no place among the lists, so its text is dropped.
  if (position == 0) return;
  auto& list = m_toothTexts[std::size_t(position - 1)];
  if (!list) list = std::make_unique<TStringList>();
  list->Add(text);
  // The count is taken after adding, so the fourth text on a tooth gives the first warning and
  // each later one gives another.
  if (list->Count() > 3) {
    if (!m_warnings) m_warnings = std::make_unique<TStringList>();
    m_warnings->Add(TeDentalUtils::ToothText(tooth) + QLatin1Char(' ') + text);
  }
}

const TStringList* TCoursePricing::GetCategoryList(int32_t position) {
  if (position < 1 || position > 32) return nullptr;
  // Null also for a valid position that has had no text yet, so callers must test the result.
  return m_toothTexts[std::size_t(position - 1)].get();
}

// An override must call this too, or the fees of one calculation would be added to those of the
// next.
void TCoursePricing::ResetTotals() {
  m_totalFee = 0;
  m_totalPatientCharge = 0;
}

void TCoursePricing::AddToTotals(const TPricingItem&, double fee, double patientCharge) {
  m_totalFee += fee;
  m_totalPatientCharge += patientCharge;
}

// A total exactly at the limit needs no approval.
bool TCoursePricing::TotalsNeedPriorApproval() const { return m_totalFee > m_priorApprovalLimit; }

// Goes through the virtual ResetTotals and AddToTotals, so a derived class keeps its own sums in
// step. With engineLinesOnly, adjustment lines, which have an empty code, are left out.
void TCoursePricing::calculateTotals(bool engineLinesOnly) {
  ResetTotals();
  for (int32_t i = 0; i < ItemCount(); ++i) {
    const TPricingItem* line = GetItem(i);
    if (engineLinesOnly && line->Code.isEmpty()) continue;
    AddToTotals(*line, line->Fee, line->PatientCharge);
  }
  // Both limits apply, so the lower one wins: charges of 400 with a cap of 350 and a maximum of
  // 380 give 350. The fee total is never capped.
  if (m_totalPatientCharge > m_patientChargeCap) m_totalPatientCharge = m_patientChargeCap;
  if (m_totalPatientCharge > m_maxPatientCharge) m_totalPatientCharge = m_maxPatientCharge;
}

double TCoursePricing::GetTotalFee() {
  // Recomputed on each call because Fee and PatientCharge are public fields of the lines and can
  // change without notice.
  calculateTotals(false);
  return m_totalFee;
}

double TCoursePricing::GetTotalPatientCharge() {
  calculateTotals(false);
  return m_totalPatientCharge;
}

bool TCoursePricing::NeedsPriorApproval() {
  calculateTotals(false);
  return TotalsNeedPriorApproval();
}

void TCoursePricing::SetPatientChargeCap(double value) {
  // Nothing has to be invalidated, as the next request for a total applies the new cap.
  if (value != m_patientChargeCap) m_patientChargeCap = value;
}

void TCoursePricing::BuildBreakdown(QString& html) { TOldPricingBreakdown(*this).BuildHtml(html); }

TEngineShare TCoursePricing::GetEngineShare() {
  // Leaves the partial totals in the shared members. The public getters are unaffected, since they
  // recalculate first.
  calculateTotals(true);
  return TEngineShare{m_totalFee, m_totalPatientCharge, TotalsNeedPriorApproval()};
}

// ---------------------------------------------------------------------------
// TApril2016CoursePricing

bool TApril2016CoursePricing::CountsTowardsApproval(const QString& code) {
  // Codes of any other length count, including the empty code of an adjustment line. Of the
  // four-character ones, "0201" is left out while "0401" counts.
  if (code.size() != 4) return true;
  if (code[0] == QLatin1Char('0') && code[1] >= QLatin1Char('1') && code[1] <= QLatin1Char('3')) return false;
  return code != QLatin1String("3501") && code != QLatin1String("3502") && code != QLatin1String("3503");
}

void TApril2016CoursePricing::ResetTotals() {
  TCoursePricing::ResetTotals();
  m_approvalTotal = 0;
}

void TApril2016CoursePricing::AddToTotals(const TPricingItem& line, double fee, double patientCharge) {
  TCoursePricing::AddToTotals(line, fee, patientCharge);
  // The full fee still goes into the total. With "0101" at 20 and "1401" at 300, the total is 320
  // but the approval total 300, so a limit of 310 is not exceeded.
  if (CountsTowardsApproval(line.Code)) m_approvalTotal += fee;
}

bool TApril2016CoursePricing::TotalsNeedPriorApproval() const { return m_approvalTotal > m_priorApprovalLimit; }

// ---------------------------------------------------------------------------
// TCoursePricingClasses

namespace {
const TDateTime April2016 = EncodeDate(2016, 4, 1);
}

TCoursePricingClasses::Kind TCoursePricingClasses::ClassFor(TDateTime date) {
  // The first day itself belongs to the new rules, while any time on 31 March 2016 still gives
  // Pre2016.
  return date >= April2016 ? Kind::April2016 : Kind::Pre2016;
}

std::shared_ptr<TCoursePricing> TCoursePricingClasses::Create(TDateTime date, double maxPatientCharge,
                                                              double priorApprovalLimit) {
  // Both classes take the same two limits, so callers can work with the base class and need not
  // know which one they got.
  if (ClassFor(date) == Kind::April2016)
    return std::make_shared<TApril2016CoursePricing>(maxPatientCharge, priorApprovalLimit);
  return std::make_shared<TCoursePricing>(maxPatientCharge, priorApprovalLimit);
}
