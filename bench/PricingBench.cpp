// The legacy NHS rules engine at the sizes a practice meets, each beside a reference
// measured in the same run:
//   - re-pricing a 40-item course (bands, fillings on eight teeth, films, default
//     codes: both results and the course's totals), beside summing each item's fee
//     looked up in a hash map built from the same fee lines;
//   - one pass over 500 generated courses of 1 to 60 items, beside the same sums.
// Plain timer, the median of the runs; prints a table of milliseconds and ratios.

#include "bench/BenchSupport.h"
#include "model/FeeScales2.h"
#include "tools/pricer/Pricer.h"
#include "model/NHSRules.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// One fee line per string: category, code, description, NHS code, fee, charge, with each charge
// here 80% of its fee (18.00 gives 14.40). The b, c, d and e codes carry the band prices beside
// their plain code, such as 2101c for three or four extractions; the benchmark's items use only
// plain codes.
const QStringList NhsLines = {
    "Diagnosis,0101,Examination,0101,10.00,8.00",       "Radiographs,0201,Small film,0201,4.00,3.20",
    "Radiographs,0201b,Two small films,0201b,6.00,4.80", "Radiographs,0201c,Three small films,0201c,8.00,6.40",
    "Radiographs,0201d,Extra small film,0201d,1.00,0.80", "Radiographs,0201e,Extra films maximum,0201e,2.50,2.00",
    "Prevention,1021,Fissure sealants,1021,5.00,4.00",  "Prevention,1021b,Fissure sealants 5-9,1021b,20.00,16.00",
    "Fillings,1401,One surface,1401,10.00,8.00",         "Fillings,1402,Two surfaces,1402,15.00,12.00",
    "Fillings,1403,Occlusal and proximal,1403,18.00,14.40", "Fillings,1404,MOD,1404,20.00,16.00",
    "Fillings,1420,Resin two or more,1420,25.00,20.00",  "Fillings,1421,Resin one,1421,12.00,9.60",
    "Fillings,1470,Maximum fee,1470,30.00,24.00",       "Extractions,2101,Extraction,2101,10.00,8.00",
    "Extractions,2101b,Two,2101b,18.00,14.40",           "Extractions,2101c,Three or four,2101c,25.00,20.00",
    "Extractions,2101d,Five to nine,2101d,40.00,32.00",  "Crowns,6202,Crown,6202,100.00,80.00",
    "Crowns,6202b,Crowns 4-8,6202b,350.00,280.00",      "Periodontal,1001,Scale and polish,1001,12.00,9.60",
};

std::shared_ptr<TFeeScale2> feeScale() {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2010, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  // The NHS lines go in before the filler. The filler's fourth field runs from 5000 to 6399, so it
  // meets 6202, the crown, at i = 1202; the hash map built in main relies on the crown's line
  // coming first.
  for (const QString& line : NhsLines) scale->GetFees().Add(line);
  // The rest of a practice's scale.
  for (int i = 0; i < 1400; ++i)
    scale->GetFees().Add(QStringLiteral("Other,P%1,Practice item %1,%2,%3.00,%4.00")
                             .arg(i)
                             .arg(5000 + i)
                             .arg(10 + i % 50)
                             .arg(8 + i % 40));
  return scale;
}

// What one treatment is made from. Tooth 0 with no surfaces stands for an item not tied to a
// tooth, such as an examination; code points at a string literal, so nothing is owned.
struct Item {
  const char* code;
  int tooth;
  TSurfaces surfaces;
};

void addItem(TTreatmentCourse& course, const Item& item) {
  auto t = course.NewTreatment();
  t->SetFeeType(TTreatment::NhsFeeType);
  // The fee code travels as the treatment's text, which is also the key hashSum looks up.
  t->SetText(QString::fromLatin1(item.code));
  t->SetTooth(item.tooth);
  t->SetSurfaces(item.surfaces);
  t->SetStatus({TTreatmentState::tsEstimate});
}

// The 40-item course: 4 extractions, 3 crowns, 5 small films, 3 examinations, 5
// sealants, 4 scale-and-polish, and 16 fillings on eight teeth.
std::shared_ptr<TTreatmentCourse> fortyItems() {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2012, 5, 1));
  // The counts are picked against the scale's bands: four extractions fit "Three or four", while
  // the three crowns stay below "Crowns 4-8" and the five sealants further down reach "Fissure
  // sealants 5-9".
  for (int tooth : {18, 28, 38, 48}) addItem(*course, {"2101", tooth, {}});
  for (int tooth : {11, 21, 12}) addItem(*course, {"6202", tooth, {}});
  for (int i = 0; i < 5; ++i) addItem(*course, {"0201", 0, {}});
  for (int i = 0; i < 3; ++i) addItem(*course, {"0101", 0, {}});
  for (int tooth : {17, 27, 37, 47, 46}) addItem(*course, {"1021", tooth, {}});
  for (int i = 0; i < 4; ++i) addItem(*course, {"1001", 0, {}});
  for (int tooth : {14, 15, 16, 24, 25, 26, 36, 45}) {
    addItem(*course, {"1401", tooth, {sfMedial}});
    // Each tooth gets a second filling by parity: 15, 25 and 45 take 1402, the five even ones
    // 1420. With the 1401 above, that makes the 16 fillings.
    addItem(*course, tooth % 2 ? Item{"1402", tooth, {sfOcclusal, sfDistal}} : Item{"1420", tooth, {sfBuccal}});
  }
  return course;
}

std::vector<std::shared_ptr<TTreatmentCourse>> generated(int count) {
  static const char* codes[] = {"0101", "0201", "1021", "1001", "1401", "1402", "1420", "1421", "2101", "6202"};
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  // The fixed seed and plain remainders, instead of a library distribution, give the same courses
  // on each run, so timings can be compared.
  std::mt19937 random(23);
  std::vector<std::shared_ptr<TTreatmentCourse>> courses;
  for (int c = 0; c < count; ++c) {
    auto course = std::make_shared<TTreatmentCourse>();
    course->SetDate(EncodeDate(2012, 5, 1));
    const int items = 1 + int(random() % 60);
    for (int i = 0; i < items; ++i) {
      const char* code = codes[random() % std::size(codes)];
      const bool filling = code[0] == '1' && code[1] == '4';
      // Braces evaluate left to right, so the tooth is drawn before the surfaces and the sequence
      // stays fixed. A filling gets 1 to 127 as its surface bits, so it has at least one surface;
      // other items draw none.
      addItem(*course, {code, teeth[random() % std::size(teeth)],
                        filling ? TSurfaces::FromBits(1u + random() % 127u) : TSurfaces{}});
    }
    courses.push_back(std::move(course));
  }
  return courses;
}

double medianMs(int runs, const std::function<void()>& work) { return bench::MedianMs(runs, work); }

// The reference: each item's fee looked up by its code in a hash of the fee lines.
double hashSum(const QHash<QString, double>& fees, const TTreatmentCourse& course) {
  double sum = 0;
  // A code missing from the hash counts as 0. No bands or maximums apply, so this is a cost to
  // compare with, not a sum the engine should match.
  for (int i = 0; i < course.TreatmentCount(); ++i) sum += fees.value(course.GetTreatment(i)->GetText());
  return sum;
}

void row(const char* what, double ms, const char* reference, double refMs) {
  std::printf("%-44s %9.3f ms   %-34s %9.3f ms   %7.1fx\n", what, ms, reference, refMs, ms / refMs);
}

}  // namespace

int main() {
  SetForceLegacyFeeCalculator(false);
  const auto scale = feeScale();
  FeeScalesManager() = std::make_shared<TOneFeeScale>(scale);
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;

  QHash<QString, double> fees;
  for (int i = 0; i < scale->FeeCount(); ++i) {
    QString category, code, nhsCode, description;
    double fee = 0, charge = 0;
    scale->GetFeeDetails(i, 1, category, code, nhsCode, description, fee, charge);
    // The first line with a code wins. Without the check, practice item P1202 (NHS code 6202, fee
    // 12.00) would replace the crown's 100.00.
    if (!fees.contains(nhsCode)) fees.insert(nhsCode, fee);
  }

  auto course = fortyItems();
  // Attached once, outside the timed work, and detached at the end of main.
  course->AttachLegacyPricing();
  // Collects the results of the timed work and is read by the last printf, so the compiler cannot
  // drop the calculations as unused.
  double sink = 0;
  // The same course is priced in each run, so all runs but the first re-price one that has already
  // been through the engine.
  const double one = medianMs(2001, [&] {
    engine->Reprice(*course);
    course->CalculateTotals();
    sink += course->GetTotal(0, 0);
  });
  const double oneRef = medianMs(2001, [&] { sink += hashSum(fees, *course); });

  auto courses = generated(500);
  int items = 0;
  for (auto& c : courses) {
    c->AttachLegacyPricing();
    items += c->TreatmentCount();
  }
  const double pass = medianMs(21, [&] {
    for (auto& c : courses) {
      engine->Reprice(*c);
      c->CalculateTotals();
      sink += c->GetTotal(0, 0);
    }
  });
  const double passRef = medianMs(21, [&] {
    for (auto& c : courses) sink += hashSum(fees, *c);
  });

  std::printf("Legacy NHS re-pricing; fee scale of %d lines; median of the runs\n\n", scale->FeeCount());
  row("Re-price a 40-item course (2 results, totals)", one, "hash-map fee sum of its items", oneRef);
  char what[64];
  // The 500 is plain text and must follow the count given to generated().
  std::snprintf(what, sizeof what, "Re-price 500 courses (%d items)", items);
  row(what, pass, "hash-map fee sums", passRef);
  // The targets are printed for the reader to compare; nothing checks them, and the exit code is 0
  // either way.
  std::printf("\nTargets: under 2 ms per 40-item re-price, under 500 ms for the 500 courses.%s\n",
              sink == 0 ? " " : "");
  // Undoes the attach calls while the courses and the engine still exist.
  for (auto& c : courses) c->DetachLegacyPricing();
  course->DetachLegacyPricing();
  return 0;
}
