/*
 * Prices the NHS items of a treatment course and writes the matching EDI lines. Changes to a
 * course or treatment lead to Reprice, which builds one pricing for the estimated and one for the
 * completed items. BuildPricing sorts the items by code; then FindRule picks the rule for the
 * front item, GroupSize says how many items it takes and Price writes their lines, until none is
 * left. The rules share a TPricingRun, through which they reach the fee scale, the pricing and the
 * EDI data. Grouping looks at neighbours only, so it depends on that sorting.
 */
#include "model/NHSRules.h"

#include "model/decl/DentalIntf.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Set while a re-price runs anywhere in the process.
bool pricingInProgress = false;

bool isFree(const TTreatment* item) { return item->GetStatus().Contains(TTreatmentState::tsFreeReplacement); }

// Both ends belong to the range. CompareCodes is also the order the items are sorted in, so the
// codes of a range form one unbroken stretch within a tooth.
bool inRange(const QString& text, QStringView low, QStringView high) {
  return CompareCodes(text, low) >= 0 && CompareCodes(text, high) <= 0;
}

// The text an item is recorded with against its tooth: its surfaces, or without
// surfaces the first four characters of its code, which must be digits.
QString recordText(const TTreatment* item) {
  if (!item->GetSurfaces().Empty()) return TeDentalUtils::SurfaceTextWithFlags(item->GetSurfaces(), item->GetTooth());
  const QString& code = item->GetText();
  const QString digits = code.left(4);
  const bool valid = digits.size() == 4 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
                       return c.unicode() >= u'0' && c.unicode() <= u'9';
                     });
  // The exception leaves through the whole pricing loop, and Reprice then clears both pricings of
  // the course.
  if (!valid) throw EArvaleError(QLatin1Char('"') + code + QStringLiteral("\" is not a valid NHS code"));
  return digits;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRule

QString TRule::CodeForCount(int32_t count) const {
  // Band numbers are widths, not upper limits, so they are added up: with widths 1, 1, 2, 5, 7 and
  // 9999 a count of 3 passes the sums 1 and 2 and stops at 4, the third band. A count beyond the
  // last band, or a rule without bands, gives the start code.
  int64_t sum = 0;
  for (const TRuleItem& band : m_bands) {
    sum += band.Number;
    if (sum >= count) return band.Code;
  }
  return m_startCode;
}

// Needs the start code to be set already: an empty end code, or one before the start, shrinks the
// range to the start code alone.
void TRule::SetEndCode(const QString& code) {
  m_endCode = code.isEmpty() || CompareCodes(code, m_startCode) < 0 ? m_startCode : code;
}

// Takes the item at index unchecked, because FindRule has matched it, and goes on while the codes
// stay at or below the end code; the sorting makes a check against the start code needless. The
// result is at least 1, which keeps the loop in BuildPricing moving.
int32_t TRule::GroupSize(const TRuleItems& items, int32_t index) const {
  int32_t n = 1;
  while (index + n < int32_t(items.size()) && CompareCodes(items[std::size_t(index + n)]->GetText(), m_endCode) <= 0)
    ++n;
  return n;
}

// Both outputs are reset when the kind has no charting, so values left from an earlier kind do not
// reach the EDI data.
void TRule::FillingMaterial(TSpecialFillingInlay kind, uint8_t& chartCode, uint8_t& material) {
  if (!TEdiCharting::ChartingOf(kind, chartCode, material)) {
    chartCode = 0;
    material = 0;
  }
}

// A code the scale lacks gives a line with Found false instead of an error. Lettered codes such as
// 2101b are looked up as they stand, as alternative codes.
TRule::TFeeLine TRule::FindFee(IFeeScale2& scale, const QString& code) {
  TFeeLine line;
  const int32_t index = scale.IndexOfAlternativeCode(code);
  if (index < 0) return line;
  QString category, treatmentCode;
  scale.GetFeeDetails(index, TTreatment::NhsFeeType, category, treatmentCode, line.NhsCode, line.Description,
                      line.Fee, line.PatientCharge);
  line.Found = true;
  return line;
}

QString TRule::NormalisedCode(IFeeScale2& scale, const QString& code) {
  QString result;
  scale.NormaliseCode(code, true, result);
  return result;
}

// Tooth 0 marks an item without a tooth. Such items are left out, so the list can be shorter than
// count.
std::shared_ptr<TToothList> TRule::TeethOf(const TRuleItems& items, int32_t index, int32_t count) {
  auto teeth = std::make_shared<TToothList>();
  for (int32_t i = index; i < index + count; ++i)
    if (items[std::size_t(i)]->GetTooth() != 0) teeth->Add(items[std::size_t(i)]->GetTooth());
  return teeth;
}

int32_t TRule::FreeCountOf(const TRuleItems& items, int32_t index, int32_t count) {
  int32_t free = 0;
  for (int32_t i = index; i < index + count; ++i)
    if (isFree(items[std::size_t(i)])) ++free;
  return free;
}

// The fee covers all items, the patient charge only those that are not free: 3 items, 1 of them
// free, at a fee of 10 and a charge of 8 give 30 and 16. A code the scale lacks adds no line.
void TRule::AddCodeLine(const QString& code, int32_t count, const std::shared_ptr<IToothList>& teeth,
                        TPricingRun& run, int32_t freeCount) {
  const TFeeLine line = FindFee(run.FeeScale, code);
  if (!line.Found) return;
  QString description = line.Description;
  if (teeth && teeth->Count() > 0) {
    QStringList names;
    for (int32_t i = 0; i < teeth->Count(); ++i) names << TeDentalUtils::ToothText(teeth->GetTooth(i));
    description = Format(u"%s [%s]", {line.Description, names.join(QStringLiteral(", "))});
  }
  run.Pricing.AddItem(NormalisedCode(run.FeeScale, line.NhsCode), count, description, count * line.Fee,
                      (count - freeCount) * line.PatientCharge, freeCount, teeth, true);
}

// Splits a group between two EDI categories, 0 for ordinary items and 1 for free replacements,
// each with its own count and teeth. Charting is added only for ordinary items with a tooth,
// surfaces and a filling kind that has a charting entry.
void TRule::AddEdiLines(const QString& code, const TRuleItems& items, int32_t index, int32_t count,
                        TPricingRun& run) {
  TEdiTreatmentItem& paid = run.Edi.GetCategory(0).Add();
  paid.Code = code;
  int32_t free = 0;
  for (int32_t i = index; i < index + count; ++i) {
    const TTreatment* item = items[std::size_t(i)];
    if (isFree(item)) {
      ++free;
      continue;
    }
    if (item->GetTooth() != 0) {
      paid.AddTooth(item->GetTooth(), item->GetSurfaces());
      uint8_t chartCode = 0, material = 0;
      if (!item->GetSurfaces().Empty() && TEdiCharting::ChartingOf(item->GetSpecialFillingInlay(), chartCode, material))
        run.Edi.GetCharting().Add(item->GetTooth(), chartCode, material, item->GetSurfaces());
    }
    paid.IncCount();
  }
  if (free == 0) return;
  TEdiTreatmentItem& replaced = run.Edi.GetCategory(1).Add();
  replaced.Code = code;
  // The replacements name their tooth without surfaces. The count of free items runs down, so the
  // loop ends at the last of them.
  for (int32_t i = index; i < index + count && free > 0; ++i) {
    const TTreatment* item = items[std::size_t(i)];
    if (!isFree(item)) continue;
    if (item->GetTooth() != 0) replaced.AddTooth(item->GetTooth(), TSurfaces{});
    replaced.IncCount();
    --free;
  }
}

void TRule::AddEdiLine(const QString& code, int32_t tooth, uint8_t chartCode, uint8_t material, bool free,
                       TSurfaces surfaces, TPricingRun& run) {
  TEdiTreatmentItem& item = run.Edi.GetCategory(free ? 1 : 0).Add();
  item.Code = code;
  if (tooth > 0) item.AddTooth(tooth, surfaces);
  item.IncCount();
  // A line with neither surfaces nor a material has nothing to chart.
  if (!surfaces.Empty() || material != 0) run.Edi.GetCharting().Add(tooth, chartCode, material, surfaces);
}

// The count picks the band code and so the price: 2733 has the widths 3, 5 and 9999, so 4 items
// are priced as 2733b. When the scale lacks the band code, neither the pricing nor the EDI data
// gets a line.
void TRule::Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  const QString bandCode = CodeForCount(count);
  if (bandCode.isEmpty()) return;
  const TFeeLine line = FindFee(run.FeeScale, bandCode);
  if (!line.Found) return;
  const QString code = NormalisedCode(run.FeeScale, bandCode);
  // A band is priced once, whatever the number of items in it.
  run.Pricing.AddItem(code, count, line.Description, line.Fee, line.PatientCharge, FreeCountOf(items, index, count),
                      TeethOf(items, index, count), true);
  AddEdiLines(code, items, index, count, run);
}

// Tells the pricing what was done to each tooth, by surfaces where the item has them and otherwise
// by its code. Items without a tooth have nothing to be recorded against.
void TRule::RecordTeeth(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  for (int32_t i = index; i < index + count; ++i) {
    const TTreatment* item = items[std::size_t(i)];
    if (item->GetTooth() == 0) continue;
    run.Pricing.CountCategory(item->GetTooth(), item->GetSurfaces().Empty()
                                                    ? item->GetText()
                                                    : TeDentalUtils::SurfaceTextWithFlags(item->GetSurfaces(),
                                                                                          item->GetTooth()));
  }
}

// A rule whose Apply already records the teeth must override this, as TFillingRule does, or they
// would be counted twice.
void TRule::Price(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  Apply(items, index, run, count);
  RecordTeeth(items, index, run, count);
}

// ---------------------------------------------------------------------------
// TDefaultRule, TGoldInlayRule

int32_t TDefaultRule::GroupSize(const TRuleItems& items, int32_t index) const {
  const auto adjustment = [](const TTreatment* item) {
    return item->GetStatus().Contains(TTreatmentState::tsNHSAdjustment);
  };
  const TTreatment* first = items[std::size_t(index)];
  // Each adjustment line is priced on its own, with its own amounts.
  if (adjustment(first)) return 1;
  int32_t n = 1;
  while (index + n < int32_t(items.size())) {
    const TTreatment* next = items[std::size_t(index + n)];
    // An adjustment also ends the run before it, so that it starts a group of its own.
    if (adjustment(next) || CompareCodes(next->GetText(), first->GetText()) != 0) break;
    ++n;
  }
  return n;
}

void TDefaultRule::Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  const TTreatment* first = items[std::size_t(index)];
  // An item without a code adds no line, yet BuildPricing still steps past it, because the group
  // size was taken beforehand.
  if (first->GetText().isEmpty()) return;
  if (first->GetStatus().Contains(TTreatmentState::tsNHSAdjustment)) {
    // The adjustment's text serves as the description and its own fee and patient fee are used as
    // they stand, with no lookup in the scale and no EDI line.
    run.Pricing.AddItem(QString(), 1, first->GetText(), first->GetFee(), first->GetPatientFee(), 0, nullptr, true);
    return;
  }
  AddCodeLine(first->GetText(), count, TeethOf(items, index, count), run, FreeCountOf(items, index, count));
  AddEdiLines(NormalisedCode(run.FeeScale, first->GetText()), items, index, count, run);
}

// The default rule writes the price and EDI lines first; each item is then charted with the gold
// inlay code and material 0.
void TGoldInlayRule::Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  TDefaultRule::Apply(items, index, run, count);
  for (int32_t i = index; i < index + count; ++i) {
    const TTreatment* item = items[std::size_t(i)];
    run.Edi.GetCharting().Add(item->GetTooth(), TEdiCharting::GoldInlayChartCode, 0, item->GetSurfaces());
  }
}

// ---------------------------------------------------------------------------
// TXRayRule

TXRayRule::TXRayRule(std::vector<QString> countCodes, QString extraFilmCode, QString capCode, QString description)
    : m_countCodes(std::move(countCodes)),
      m_extraFilmCode(std::move(extraFilmCode)),
      m_capCode(std::move(capCode)),
      m_description(std::move(description)) {}

// Up to k films, k being the number of count codes, have a price of their own. Beyond that the
// last count code is the base and each further film adds the extra-film fee, up to the cap. For
// 0201, where k is 3, 5 films cost 0201c plus twice 0201d, or plus 0201e if that is less. The
// group becomes one line under the start code. The count must be at least 1, as it indexes the
// list.
void TXRayRule::Apply(const TRuleItems&, int32_t, TPricingRun& run, int32_t count) {
  const auto k = int32_t(m_countCodes.size());
  double fee = 0, charge = 0;
  if (count <= k) {
    const TFeeLine line = FindFee(run.FeeScale, m_countCodes[std::size_t(count - 1)]);
    fee = line.Fee;
    charge = line.PatientCharge;
  } else {
    const TFeeLine base = FindFee(run.FeeScale, m_countCodes.back());
    const TFeeLine extra = FindFee(run.FeeScale, m_extraFilmCode);
    const TFeeLine cap = FindFee(run.FeeScale, m_capCode);
    double extraFee = (count - k) * extra.Fee;
    double extraCharge = 0;
    // The fee alone decides: once it exceeds the cap, fee and patient charge both switch to the
    // cap's amounts.
    if (extraFee > cap.Fee) {
      extraFee = cap.Fee;
      extraCharge = cap.PatientCharge;
    } else {
      extraCharge = (count - k) * extra.PatientCharge;
    }
    fee = base.Fee + extraFee;
    charge = base.PatientCharge + extraCharge;
  }
  run.Pricing.AddItem(m_startCode, count, m_description, fee, charge, 0, nullptr, true);
  TEdiTreatmentItem& item = run.Edi.GetCategory(0).Add();
  item.Code = m_startCode;
  item.AddCount(count);
}

// ---------------------------------------------------------------------------
// TFillingRule

// The walk over one filling group, sorted by tooth: the sub-rules at the moving
// position, and the maximum fee per tooth.
class TFillingRule::TToothWalk {
public:
  TToothWalk(TRuleItems items, TPricingRun& run) : m_items(std::move(items)), m_run(run) {}

  // Each sub-rule either returns false and leaves the position alone, or consumes at least one
  // item and returns true. The loop then starts again, so a change of tooth is noticed before the
  // next sub-rule runs. The last codeRun covers exactly the current item's code and so takes at
  // least that item, which is what ends the loop.
  void Run() {
    int32_t firstLine = 0;
    while (m_pos < int32_t(m_items.size())) {
      const TTreatment* item = m_items[std::size_t(m_pos)];
      if (item->GetTooth() != m_tooth) {
        // The order matters: closing a tooth may append a maximum-fee line, and the first line of
        // the new tooth is read after that, so the appended line is not counted as part of the
        // next tooth.
        closeTooth(firstLine);
        firstLine = m_run.Pricing.ItemCount();
        m_tooth = item->GetTooth();
      }
      if (plainFillings()) continue;
      if (codeRun(sfResin, u"1420", u"1421", u"1420", u"1421")) continue;
      if (codeRun(sfResin, u"1428", u"1428", u"1428", u"1428")) continue;
      if (codeRun(sfResin, u"4301", u"4301", u"4301", u"4301")) continue;
      if (codeRun(sfResin, u"4302", u"4302", u"4302", u"4302")) continue;
      if (codeRun(sfGlass, u"1427", u"1426", u"1426", u"1427")) continue;
      if (codeRun(sfGlass, u"4401", u"4401", u"4401", u"4401")) continue;
      if (codeRun(sfGlass, u"4405", u"4405", u"4405", u"4405")) continue;
      if (codeRun(sfNone, u"1412", u"1411", u"1411", u"1412")) continue;
      if (set1422()) continue;
      // A code no sub-rule takes: the run of that exact code, under its NHS code.
      const QString text = item->GetText();
      codeRun(item->GetSpecialFillingInlay(), QString(), QString(), text, text, true);
    }
    // No further item follows to trigger the closing of the last tooth.
    closeTooth(firstLine);
  }

private:
  // The consecutive items of the current tooth from the position whose codes lie in
  // the range.
  int32_t runLength(QStringView low, QStringView high) const {
    // A change of tooth ends the run, so fillings of different teeth are not merged. A result of 0
    // tells the sub-rule that the position is not its own.
    int32_t n = 0;
    while (m_pos + n < int32_t(m_items.size())) {
      const TTreatment* item = m_items[std::size_t(m_pos + n)];
      if (item->GetTooth() != m_tooth || !inRange(item->GetText(), low, high)) break;
      ++n;
    }
    return n;
  }

  std::shared_ptr<TToothList> toothList() const {
    auto teeth = std::make_shared<TToothList>();
    teeth->Add(m_tooth);
    return teeth;
  }

  void addLine(const QString& code, int32_t count, int32_t free, uint8_t chartCode, uint8_t material,
               TSurfaces surfaces) {
    AddCodeLine(code, count, toothList(), m_run, free);
    // One free item is enough to put the EDI line among the free replacements.
    AddEdiLine(NormalisedCode(m_run.FeeScale, code), m_tooth, chartCode, material, free > 0, surfaces, m_run);
  }

  // Prices the codes up to 1404 on a tooth as one filling. The codes entered do not matter: the
  // surfaces of the items are joined and the union picks the code, so an occlusal and a mesial
  // filling, each entered as 1401, become one 1403. One free item makes the line free of charge.
  bool plainFillings() {
    const int32_t n = runLength(u"", u"1404");
    if (n == 0) return false;
    TSurfaces surfaces;
    bool free = false;
    for (int32_t i = m_pos; i < m_pos + n; ++i) {
      surfaces = surfaces | m_items[std::size_t(i)]->GetSurfaces();
      free = free || isFree(m_items[std::size_t(i)]);
    }
    // Must come before the early return below: returning true with the position unchanged would
    // keep Run on the same item endlessly.
    m_pos += n;
    // Without surfaces there is nothing to fill: consumed, priced as nothing.
    if (surfaces.Empty()) return true;
    if (m_tooth != 0) m_run.Pricing.CountCategory(m_tooth, TeDentalUtils::SurfaceTextWithFlags(surfaces, m_tooth));
    int bits = 0;
    // Clearing the lowest set bit each time makes the loop run once per surface.
    for (uint32_t b = surfaces.Bits(); b; b &= b - 1) ++bits;
    const bool occlusal = surfaces.Contains(sfOcclusal);
    const bool mesial = surfaces.Contains(sfMedial);
    const bool distal = surfaces.Contains(sfDistal);
    QString code;
    // One surface is 1401, whichever it is. Several without the occlusal are 1402. Occlusal with
    // both mesial and distal is 1404, with one of them 1403, and with neither 1402 again.
    if (bits == 1)
      code = QStringLiteral("1401");
    else if (!occlusal)
      code = QStringLiteral("1402");
    else if (mesial && distal)
      code = QStringLiteral("1404");
    else if (mesial || distal)
      code = QStringLiteral("1403");
    else
      code = QStringLiteral("1402");
    uint8_t chartCode = 0, material = 0;
    FillingMaterial(sfAmalgam, chartCode, material);
    addLine(code, 1, free ? 1 : 0, chartCode, material, surfaces);
    return true;
  }

  // Consumes the run of codes from low to high: one item gives the single code, several
  // one line of the multi code (or, when both are the same code, one line counting
  // them). An empty single code prices the run under its own NHS code.
  bool codeRun(TSpecialFillingInlay kind, QStringView multi, QStringView single, QStringView low, QStringView high,
               bool ownCode = false) {
    const int32_t n = runLength(low, high);
    if (n == 0) return false;
    uint8_t chartCode = 0, material = 0;
    // The kind passed in is only the default: an item with a filling kind of its own replaces it,
    // and the last such item of the run decides.
    FillingMaterial(kind, chartCode, material);
    TSurfaces surfaces;
    int32_t free = 0;
    for (int32_t i = m_pos; i < m_pos + n; ++i) {
      const TTreatment* item = m_items[std::size_t(i)];
      surfaces = surfaces | item->GetSurfaces();
      // Counted for each item, whereas plainFillings counts the tooth once with the joined
      // surfaces.
      if (item->GetTooth() != 0) m_run.Pricing.CountCategory(item->GetTooth(), recordText(item));
      if (isFree(item)) ++free;
      if (item->GetSpecialFillingInlay() != sfNone) FillingMaterial(item->GetSpecialFillingInlay(), chartCode, material);
    }
    m_pos += n;
    QString singleCode = single.toString(), multiCode = multi.toString();
    // Making both codes equal leads to the counting branch below, so a run of 3 gives one line
    // with a count of 3.
    if (ownCode) singleCode = multiCode = NormalisedCode(m_run.FeeScale, low.toString());
    // A merged line counts 1, so its free count is limited to 1. Two free 1420 items give one 1421
    // line with a patient charge of 0; a free count of 2 would make the charge negative.
    if (n == 1)
      addLine(singleCode, 1, free, chartCode, material, surfaces);
    else if (CompareCodes(singleCode, multiCode) != 0)
      addLine(multiCode, 1, std::min(free, 1), chartCode, material, surfaces);
    else
      addLine(singleCode, n, free, chartCode, material, surfaces);
    return true;
  }

  // Reduces the codes 1422 to 1424 on a tooth to at most two lines. The 1423 items become one
  // 1423; the others become one 1424 if there are at least two of them or one is already 1424,
  // else one 1422. Two 1422 and one 1423 thus give a 1424 and a 1423, both with the surfaces of
  // the whole run.
  bool set1422() {
    const int32_t n = runLength(u"1422", u"1424");
    if (n == 0) return false;
    TSurfaces surfaces;
    int32_t others = 0, otherFree = 0, inlays = 0, inlayFree = 0;
    bool any1424 = false;
    for (int32_t i = m_pos; i < m_pos + n; ++i) {
      const TTreatment* item = m_items[std::size_t(i)];
      surfaces = surfaces | item->GetSurfaces();
      if (item->GetTooth() != 0) m_run.Pricing.CountCategory(item->GetTooth(), recordText(item));
      if (CompareCodes(item->GetText(), u"1423") == 0) {
        ++inlays;
        if (isFree(item)) ++inlayFree;
      } else {
        ++others;
        if (isFree(item)) ++otherFree;
        any1424 = any1424 || CompareCodes(item->GetText(), u"1424") == 0;
      }
    }
    m_pos += n;
    if (others > 0)
      addLine(others >= 2 || any1424 ? QStringLiteral("1424") : QStringLiteral("1422"), 1, std::min(otherFree, 1), 0, 0,
              surfaces);
    if (inlays > 0) addLine(QStringLiteral("1423"), 1, std::min(inlayFree, 1), 0, 0, surfaces);
    return true;
  }

  // The walk starts with tooth -1 and items without a tooth have 0; neither has a maximum per
  // tooth.
  void closeTooth(int32_t firstLine) {
    if (m_tooth > 0) applyMaxFee(firstLine, m_run.Pricing.ItemCount() - 1);
  }

  // Adds up the fees of the tooth's listed codes and compares the sum with the maximum for one
  // tooth. A single code from list B moves the limit from 1470 to 1471. Above the limit the
  // amounts of the lines are cleared and a separate maximum-fee line carries the money.
  void applyMaxFee(int32_t first, int32_t last) {
    static const std::array<QStringView, 14> listA = {u"1401", u"1402", u"1403", u"1404", u"1411",
                                                      u"1412", u"1420", u"1421", u"1426", u"1427",
                                                      u"1441", u"1442", u"1443", u"1444"};
    static const std::array<QStringView, 5> listB = {u"1422", u"1423", u"1424", u"1425", u"1431"};
    // A tooth may have produced no line, for example when its codes are missing from the scale.
    if (first > last) return;
    const auto holds = [](const auto& list, const QString& code) {
      return std::any_of(list.begin(), list.end(), [&](QStringView c) { return CompareCodes(code, c) == 0; });
    };
    double sum = 0;
    bool withB = false;
    for (int32_t i = first; i <= last; ++i) {
      const TPricingItem* line = m_run.Pricing.GetItem(i);
      if (holds(listB, line->Code)) {
        withB = true;
        sum += line->Fee;
      } else if (holds(listA, line->Code)) {
        sum += line->Fee;
      }
    }
    const QString maxCode = withB ? QStringLiteral("1471") : QStringLiteral("1470");
    TFeeLine max = FindFee(m_run.FeeScale, maxCode);
    if (!max.Found) {
      // Used when the scale has no entry for the maximum. In both cases the patient charge is 80
      // per cent of the fee: 18.24 of 22.80 and 20.28 of 25.35.
      max.Description = QStringLiteral("Maximum fee");
      max.Fee = withB ? 25.35 : 22.80;
      max.PatientCharge = withB ? 20.28 : 18.24;
    }
    // The margin keeps rounding in the sum of floating-point fees from setting off the maximum
    // when a tooth lies exactly on it.
    if (sum <= max.Fee + 0.003) return;
    for (int32_t i = first; i <= last; ++i) {
      TPricingItem* line = m_run.Pricing.GetItem(i);
      line->Fee = 0;
      line->PatientCharge = 0;
      line->GP17 = false;
      line->Description = Format(u"%s (max fee applies)", {line->Description});
      line->MaxFeeApplies = true;
    }
    // One line per maximum code serves the whole group: a second tooth over 1470 raises its count
    // to 2 and adds the fee again. The pointers are kept across later AddItem calls, so they rely
    // on the pricing leaving its items where they are.
    TPricingItem*& maxLine = m_maxLines[withB ? 1 : 0];
    if (maxLine) {
      maxLine->SetCount(maxLine->GetCount() + 1);
      maxLine->Fee += max.Fee;
      maxLine->PatientCharge += max.PatientCharge;
    } else {
      const std::shared_ptr<IToothList> teeth = m_run.Pricing.GetItem(first)->Teeth;
      maxLine = m_run.Pricing.AddItem(maxCode, 1, max.Description, max.Fee, max.PatientCharge, 0, teeth, true);
    }
  }

  TRuleItems m_items;
  TPricingRun& m_run;
  int32_t m_pos = 0;
  int32_t m_tooth = -1;
  std::array<TPricingItem*, 2> m_maxLines{};
};

// Sorts a copy by tooth, then code. The items arrive ordered by code first, but the walk needs all
// fillings of a tooth side by side; the caller's order has to stay, as BuildPricing goes on
// indexing it.
void TFillingRule::Apply(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  TRuleItems group(items.begin() + index, items.begin() + index + count);
  std::stable_sort(group.begin(), group.end(), [](const TTreatment* a, const TTreatment* b) {
    if (a->GetTooth() != b->GetTooth()) return a->GetTooth() < b->GetTooth();
    return CompareCodes(a->GetText(), b->GetText()) < 0;
  });
  TToothWalk(std::move(group), run).Run();
}

// Leaves out RecordTeeth, because the walk has already counted the teeth.
void TFillingRule::Price(const TRuleItems& items, int32_t index, TPricingRun& run, int32_t count) {
  Apply(items, index, run, count);
}

// ---------------------------------------------------------------------------
// TNHSRules

TNHSRules::TNHSRules() = default;
TNHSRules::~TNHSRules() = default;

// The start code goes first because SetEndCode compares with it. Clearing m_sorted makes the next
// pricing sort the table again.
void TNHSRules::addRule(std::unique_ptr<TRule> rule, const QString& startCode, const QString& endCode) {
  rule->SetStartCode(startCode);
  rule->SetEndCode(endCode);
  m_rules.push_back(std::move(rule));
  m_sorted = false;
}

// The band numbers are widths that CodeForCount adds up. For 1021, with 4, 5, 7 and 9999, counts
// of 1 to 4 give 1021, 5 to 9 give 1021b, 10 to 16 give 1021c and larger ones 1021d. The large
// last width is there to catch the remaining counts. Codes without an entry here go to the default
// rule.
void TNHSRules::BuildRuleTable() {
  const auto code = [](const QString& base, const char* letter) { return base + QLatin1String(letter); };
  for (const char* c : {"2101", "2102"}) {
    const QString s = QLatin1String(c);
    auto& rule = AddRule<TExtractionRule>(s, s);
    rule.AddBand(1, s);
    rule.AddBand(1, code(s, "b"));
    rule.AddBand(2, code(s, "c"));
    rule.AddBand(5, code(s, "d"));
    rule.AddBand(7, code(s, "e"));
    rule.AddBand(9999, code(s, "f"));
  }
  for (const char* c : {"2733", "2735", "2743", "2747"}) {
    const QString s = QLatin1String(c);
    auto& rule = AddRule<TRule>(s, s);
    rule.AddBand(3, s);
    rule.AddBand(5, code(s, "b"));
    rule.AddBand(9999, code(s, "c"));
  }
  for (const char* c : {"2744", "2748", "2745", "2749"}) {
    const QString s = QLatin1String(c);
    auto& rule = AddRule<TRule>(s, s);
    rule.AddBand(3, s);
    rule.AddBand(999, code(s, "b"));
  }
  for (const char* c : {"6202", "6204", "6212", "6214", "6222", "6224", "6232", "6234", "6242", "6244", "6252", "6254"}) {
    const QString s = QLatin1String(c);
    auto& rule = AddRule<TRule>(s, s);
    rule.AddBand(3, s);
    rule.AddBand(5, code(s, "b"));
    rule.AddBand(9999, code(s, "c"));
  }
  AddRule<TFillingRule>(QStringLiteral("1400"), QStringLiteral("1499"));
  AddRule<TFillingRule>(QStringLiteral("4301"), QStringLiteral("4302"));
  AddRule<TFillingRule>(QStringLiteral("4401"), QStringLiteral("4401"));
  AddRule<TFillingRule>(QStringLiteral("4405"), QStringLiteral("4405"));
  for (const char* c : {"1701", "1702", "1703", "1704"}) AddRule<TGoldInlayRule>(QLatin1String(c), QLatin1String(c));
  // The list holds the codes for 1, 2 and 3 films; after it come the code for each extra film and
  // the code that caps the extras.
  AddRule<TXRayRule>(QStringLiteral("0201"), QStringLiteral("0201"),
                     std::vector<QString>{QStringLiteral("0201"), QStringLiteral("0201b"), QStringLiteral("0201c")},
                     QStringLiteral("0201d"), QStringLiteral("0201e"), QStringLiteral("Small X-Ray"));
  AddRule<TXRayRule>(QStringLiteral("0202"), QStringLiteral("0202"), std::vector<QString>{QStringLiteral("0202")},
                     QStringLiteral("0202b"), QStringLiteral("0202c"), QStringLiteral("Medium X-Ray"));
  AddRule<TXRayRule>(QStringLiteral("0203"), QStringLiteral("0203"), std::vector<QString>{QStringLiteral("0203")},
                     QStringLiteral("0203b"), QStringLiteral("0203c"), QStringLiteral("Large X-Ray"));
  for (const char* c : {"3611", "2311", "2863", "2864", "5041", "5311"}) {
    const QString s = QLatin1String(c);
    auto& rule = AddRule<TRule>(s, s);
    rule.AddBand(1, s);
    rule.AddBand(9999, code(s, "b"));
  }
  auto& rule = AddRule<TRule>(QStringLiteral("1021"), QStringLiteral("1021"));
  rule.AddBand(4, QStringLiteral("1021"));
  rule.AddBand(5, QStringLiteral("1021b"));
  rule.AddBand(7, QStringLiteral("1021c"));
  rule.AddBand(9999, QStringLiteral("1021d"));
}

void TNHSRules::sortRules() {
  const bool ascending = std::is_sorted(m_rules.begin(), m_rules.end(), [](const auto& a, const auto& b) {
    return a->GetStartCode() < b->GetStartCode();
  });
  if (!ascending)
    std::stable_sort(m_rules.begin(), m_rules.end(), [](const auto& a, const auto& b) {
      return CompareCodes(a->GetStartCode(), b->GetStartCode()) < 0;
    });
  m_sorted = true;
}

// Takes the first rule whose range holds the item's code, both ends included. The default rule
// answers for the rest, so there is a rule for each item. The rule stays owned by this object.
TRule& TNHSRules::FindRule(const TTreatment& item) {
  for (const auto& rule : m_rules)
    if (CompareCodes(rule->GetStartCode(), item.GetText()) <= 0 && CompareCodes(rule->GetEndCode(), item.GetText()) >= 0)
      return *rule;
  return m_defaultRule;
}

void TNHSRules::TreatmentChanged(ITreatmentCourse& course, TTreatment& treatment, uint8_t kind,
                                 TTreatmentChanges changes) {
  // FeeType, Status, Text, Tooth and Surfaces change the price; the rest does not.
  constexpr uint32_t PriceChanges = 0x051C;
  // The mask consists of bits 2, 3, 4, 8 and 10, so it has to follow when the change flags are
  // renumbered. The filter holds for kind 1 only; other kinds re-price whatever the flags say.
  // Under kind 1 an item that has no code is passed over too.
  if (kind == 1 && ((changes.Bits() & PriceChanges) == 0 || treatment.GetText().isEmpty())) return;
  Reprice(course);
}

void TNHSRules::CourseChanged(ITreatmentCourse& course, uint8_t kind, TCourseChanges changes) {
  if (kind == 1 && changes.Contains(ccCharges)) Reprice(course);
}

void TNHSRules::Attached(ITreatmentCourse& course) { Reprice(course); }

void TNHSRules::Reprice(ITreatmentCourse& course) {
  // A call that arrives while a re-price is running, such as one set off by storing a pricing,
  // returns at once instead of nesting. The flag is shared by the process, so this holds for other
  // courses as well.
  if (pricingInProgress) return;
  pricingInProgress = true;
  struct Done {
    // Clears the flag on every way out, exceptions included; left set, it would stop all later
    // re-pricing.
    ~Done() { pricingInProgress = false; }
  } done;
  if (!m_sorted) sortRules();
  try {
    course.SetEstimatePricing(BuildPricing(course, TTreatmentState::tsEstimate));
    course.SetCompletedPricing(BuildPricing(course, TTreatmentState::tsComplete));
  } catch (...) {
    // The pricings left from before the change no longer price the course's items:
    // without them the course asks for a pricing again instead of totalling them.
    course.SetEstimatePricing(nullptr);
    course.SetCompletedPricing(nullptr);
    throw;
  }
}

// Without a fee scale for the course's date the result is null, and Reprice stores that null in
// the course. The local pointer keeps the scale alive while the overload below works on a
// reference to it.
std::shared_ptr<ICoursePricing> TNHSRules::BuildPricing(ITreatmentCourse& course, TTreatmentState state) {
  const TDateTime date = course.GetDate();
  const std::shared_ptr<IFeeScalesManager> manager = FeeScalesManager();
  const std::shared_ptr<IFeeScale2> scale = manager ? manager->FeeScaleAtDate(date) : nullptr;
  if (!scale) return nullptr;
  return BuildPricing(course, state, *scale);
}

std::shared_ptr<ICoursePricing> TNHSRules::BuildPricing(ITreatmentCourse& course, TTreatmentState state,
                                                        IFeeScale2& scale) {
  if (!m_sorted) sortRules();
  const TDateTime date = course.GetDate();
  std::shared_ptr<TCoursePricing> pricing =
      TCoursePricingClasses::Create(date, scale.GetMaxPatientCharge(), scale.GetPriorApproval());
  pricing->SetPatientChargeCap(course.GetPatientChargeCap());

  // The sorting and the rules work on the plain pointers in items; held keeps the treatments alive
  // until the pricing is finished.
  std::vector<std::shared_ptr<TTreatment>> held;
  TRuleItems items;
  for (int32_t i = 0; i < course.TreatmentCount(); ++i) {
    std::shared_ptr<TTreatment> item = course.GetTreatment(i);
    const TTreatmentStatus status = item->GetStatus();
    const bool nhs = item->GetFeeType() == TTreatment::NhsFeeType && !status.Contains(TTreatmentState::tsFreeText) &&
                     status.Contains(state);
    // Adjustments are taken whatever their fee type or state, so one adjustment enters both the
    // estimate and the completed pricing.
    if (!nhs && !status.Contains(TTreatmentState::tsNHSAdjustment)) continue;
    items.push_back(item.get());
    held.push_back(std::move(item));
  }
  // Code comes first because the rules group neighbours by code. Dates are compared by whole days
  // and the sort is stable, so items with the same code, tooth and day keep the order they have in
  // the course.
  std::stable_sort(items.begin(), items.end(), [](const TTreatment* a, const TTreatment* b) {
    if (const int c = CompareCodes(a->GetText(), b->GetText()); c != 0) return c < 0;
    if (a->GetTooth() != b->GetTooth()) return a->GetTooth() < b->GetTooth();
    return std::floor(a->GetDate()) < std::floor(b->GetDate());
  });

  std::shared_ptr<IEdiPricing> edi;
  pricing->GetEdiPricing(edi);
  // The run holds references, so the pricing, the scale and the EDI data must outlive the loop.
  TPricingRun run{*pricing, scale, *edi};
  int32_t index = 0;
  while (index < int32_t(items.size())) {
    TRule& rule = FindRule(*items[std::size_t(index)]);
    const int32_t n = rule.GroupSize(items, index);
    rule.Price(items, index, run, n);
    index += n;
  }
  return pricing;
}

// Does nothing once an observer is installed, so it can be called again. The engine is published
// only after its table is complete.
void InstallNhsRules() {
  if (NhsRulesObserver()) return;
  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();  // a failure frees the engine with `rules`
  NhsRulesObserver() = rules;
}
