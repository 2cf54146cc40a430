/*
 * Turns the priced lines of a course into claim lines. BuildTreatments collects the flagged lines,
 * sorts them so that equal codes are adjacent, and adds the items, teeth and money of each to the
 * plain or CUR total of its code, with Share dividing the money. The result is handed over only at
 * the end, so an error part way leaves the caller's pointer as it was.
 */
#include "claims/eDentalPricing.h"

#include "model/CoursePricing.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cmath>

const TeDentalTreatment& TeDentalTreatments::Items(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return m_items[size_t(index)];
}

TeDentalTreatment& TeDentalTreatments::Add(const QString& code, bool cur) {
  TeDentalTreatment& line = m_items.emplace_back();
  line.Code = code;
  line.Cur = cur;
  return line;
}

double TeDentalPricing::Share(double amount, int32_t items, int32_t count) {
  if (items == count || count == 0) return amount;
  const double pence = std::round(amount * 100.0);
  // The sum is done in doubles, so nothing is cut off before the rounding: 10.00 for 1 item of 3
  // is 1000 pence, 333.33 rounds to 333, and 3.33 comes back.
  return std::round(pence * items / count) / 100.0;
}

namespace {

std::vector<int> TeethOf(const TPricingItem& line) {
  std::vector<int> teeth;
  if (!line.Teeth) return teeth;
  for (int32_t i = 0; i < line.Teeth->Count(); ++i) teeth.push_back(line.Teeth->GetTooth(i));
  return teeth;
}

}  // namespace

void TeDentalPricing::BuildTreatments(ICoursePricing& pricing, std::shared_ptr<IeDentalTreatments>& treatments) {
  auto result = std::make_shared<TeDentalTreatments>();
  std::vector<TPricingItem*> lines;
  for (int32_t i = 0; i < pricing.ItemCount(); ++i) {
    TPricingItem* line = pricing.GetItem(i);
    if (line && line->GP17) lines.push_back(line);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const TPricingItem* a, const TPricingItem* b) {
    return a->Code.compare(b->Code, Qt::CaseInsensitive) < 0;
  });

  size_t runStart = 0;
  while (runStart < lines.size()) {
    const QString code = lines[runStart]->Code;
    // These pointers are held while Add appends further lines, which works only because the lines
    // are in a deque; a growing vector would leave them dangling.
    TeDentalTreatment* plain = nullptr;
    TeDentalTreatment* cur = nullptr;
    size_t i = runStart;
    for (; i < lines.size() && lines[i]->Code.compare(code, Qt::CaseInsensitive) == 0; ++i) {
      const TPricingItem& line = *lines[i];
      const int32_t count = line.GetCount();
      const int32_t curCount = line.FreeCount;
      const int32_t plainCount = count - curCount;
      const std::vector<int> teeth = TeethOf(line);
      double plainShare = 0;
      if (plainCount > 0) {
        if (!plain) plain = &result->Add(code, false);
        // For 0.05 over two items, one of them CUR, the plain share is 2.5 pence, rounded to 0.03.
        // The CUR share below is then 0.02, where rounding it separately would give 0.03 and a
        // total of 0.06.
        plainShare = Share(line.Fee, plainCount, count);
        plain->AddTreatmentTotals(plainCount, teeth, plainShare);
      }
      if (curCount > 0) {
        if (!cur) cur = &result->Add(code, true);
        // The rest of the amount, so that the two shares add up to the line's.
        const double curShare =
            plainCount > 0 ? std::round(line.Fee * 100.0 - plainShare * 100.0) / 100.0 : Share(line.Fee, curCount, count);
        cur->AddTreatmentTotals(curCount, teeth, curShare);
      }
    }
    runStart = i;
  }
  treatments = result;
}
