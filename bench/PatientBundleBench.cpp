// A heavy patient's balance through the patient bundle: 100 courses of 20 items each,
// priced by the legacy NHS rules engine, with 500 payments and 500 notes, stored in a
// practice data file. Each figure beside a reference measured in the same run:
//   - RecalculateBalance on a bundle that has just taken up the patient (it loads the
//     courses and payments containers, prices every course and stores the totals),
//     beside pricing the same courses alone (GetTotals of the container just read);
//   - loading the two containers alone, beside reading them from their streams.
// Both sides are checked to give the same totals first. Plain timer, the median of the
// runs; prints a table of milliseconds and ratios.

#include "bench/BenchSupport.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "store/ComponentStream.h"
#include "tools/pricer/Pricer.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kCourses = 100;
constexpr int kItemsPerCourse = 20;
constexpr int kPayments = 500;
constexpr int kNotes = 500;
constexpr int kRuns = 21;

double medianMs(const std::function<void()>& setUp, const std::function<void()>& run) {
  return bench::MedianMs(kRuns, setUp, run);
}

// The NHS lines the courses use, and the rest of a practice's scale.
std::shared_ptr<TFeeScale2> feeScale() {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2005, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  for (const char* line : {"Diagnosis,0101,Examination,0101,10.00,8.00", "Radiographs,0201,Small film,0201,4.00,3.20",
                           "Radiographs,0201b,Two small films,0201b,6.00,4.80",
                           "Fillings,1401,One surface,1401,10.00,8.00", "Fillings,1402,Two surfaces,1402,15.00,12.00",
                           "Fillings,1470,Maximum fee,1470,30.00,24.00", "Extractions,2101,Extraction,2101,10.00,8.00",
                           "Extractions,2101b,Two,2101b,18.00,14.40", "Periodontal,1001,Scale and polish,1001,12.00,9.60"})
    scale->GetFees().Add(QLatin1String(line));
  for (int i = 0; i < 1400; ++i)
    scale->GetFees().Add(QStringLiteral("Other,P%1,Practice item %1,%2,%3.00,%4.00")
                             .arg(i)
                             .arg(5000 + i)
                             .arg(10 + i % 50)
                             .arg(8 + i % 40));
  return scale;
}

// The heavy patient's courses over eight years before the calculator's cut-over, most
// complete: NHS items the engine prices, private items and free text.
void fillCourses(ICourses& courses) {
  static const char* codes[] = {"0101", "0201", "1401", "1402", "2101", "1001"};
  const TDateTime first = EncodeDate(2008, 1, 7);
  for (int c = 0; c < kCourses; ++c) {
    auto& course = dynamic_cast<TTreatmentCourse&>(*courses.AddCourse());
    course.SetDate(first + c * 30);
    course.SetDefaultStaffID(1 + c % 4);
    for (int i = 0; i < kItemsPerCourse; ++i) {
      auto item = course.NewTreatment();
      item->BeginUpdate();
      const bool nhs = i % 4 != 3;
      item->SetFeeType(nhs ? TTreatment::NhsFeeType : 2);
      item->SetText(nhs ? QString::fromLatin1(codes[i % std::size(codes)]) : QStringLiteral("Whitening"));
      TTreatmentStatus status{TTreatmentState::tsEstimate, TTreatmentState::tsComplete};
      if (i % 10 == 9) status.Include(TTreatmentState::tsFreeText);
      item->SetStatus(status);
      item->SetTooth(i % 3 == 2 ? 14 + i % 4 : 0);
      if (i % 3 == 2) item->SetSurfaces({sfOcclusal});
      item->SetDate(first + c * 30 + i % 3);
      if (!nhs) item->SetFees(50 + i, 50 + i);
      item->EndUpdate();
    }
    if (c < kCourses - 2) course.SetCompletionDate(first + c * 30 + 20);
  }
}

void row(const char* what, double ms, const char* reference, double refMs) {
  std::printf("%-46s %9.3f ms   %-40s %9.3f ms   %6.2fx\n", what, ms, reference, refMs, ms / refMs);
}

bool same(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

int main() {
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  qputenv("ARVALE_SETTINGS", folder.filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", folder.path().toLocal8Bit());
  RegisterTarvisServerClasses();
  SetForceLegacyFeeCalculator(false);
  FeeScalesManager() = std::make_shared<TOneFeeScale>(feeScale());
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;

  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  auto server = TTarvisServer::Create(folder.filePath(QStringLiteral("Arvale.str")), options);
  SetDataServer(server);

  // The heavy patient, stored through a bundle.
  int32_t patientID = 0, coursesID = 0, paymentsID = 0;
  {
    TDentalPatientBundle bundle;
    auto patient = bundle.GetOrCreateDentalPatient();
    patient->SetSurname(QStringLiteral("Heavy"));
    patient->SetOpeningBalance(12.5);
    fillCourses(*bundle.GetOrCreateCourses());
    auto payments = bundle.GetOrCreatePayments();
    for (int i = 0; i < kPayments; ++i) payments->AddPayment()->SetAmount(5 + i % 20);
    auto notes = bundle.GetOrCreateNotes();
    for (int i = 0; i < kNotes; ++i) notes->AddNote()->SetNotes(QStringLiteral("Seen; all well. Note %1").arg(i));
    bundle.Save();
    patientID = bundle.GetPatientID();
    coursesID = patient->GetCoursesID();
    paymentsID = patient->GetPaymentsID();
  }

  // Both sides first: the bundle's totals are the courses' totals less the payments.
  std::shared_ptr<TDentalPatientBundle> bundle;
  auto takeUp = [&] {
    bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(patientID);
  };
  std::shared_ptr<ICourses> courses;
  auto readCourses = [&] { courses = std::dynamic_pointer_cast<ICourses>(server->Load(coursesID)); };
  takeUp();
  bundle->RecalculateBalance();
  readCourses();
  const TCourseTotals priced = courses->GetTotals();
  const double paid = std::dynamic_pointer_cast<IPayments>(server->Load(paymentsID))->TotalAmount();
  const TPatientTotals& totals = bundle->GetDentalPatient()->GetTotalsData();
  if (!same(totals[0], priced.EstimateFee) || !same(totals[1], priced.CompletedFee) ||
      !same(totals[2], priced.EstimateCharge) || !same(totals[3], priced.CompletedCharge - paid) ||
      priced.CompletedFee <= 0) {
    std::fprintf(stderr, "The bundle's totals differ from the courses' own\n");
    return 1;
  }

  const double recalculate = medianMs(takeUp, [&] { bundle->RecalculateBalance(); });
  const double pricing = medianMs(readCourses, [&] { courses->GetTotals(); });
  const double loading = medianMs(takeUp, [&] {
    bundle->GetCourses();
    bundle->GetPayments();
  });
  QByteArray coursesBytes = ComponentToBytes(*std::dynamic_pointer_cast<TCourses>(server->Load(coursesID)));
  QByteArray paymentsBytes = ComponentToBytes(*std::dynamic_pointer_cast<TPayments>(server->Load(paymentsID)));
  const double decoding = medianMs({}, [&] {
    ComponentFromBytes(coursesBytes);
    ComponentFromBytes(paymentsBytes);
  });

  std::printf("A heavy patient's balance: %d legacy courses, %d items, %d payments, %d notes; median of %d runs\n\n",
              kCourses, kCourses * kItemsPerCourse, kPayments, kNotes, kRuns);
  row("RecalculateBalance (load, price, store totals)", recalculate, "price the courses alone (GetTotals)", pricing);
  row("load the courses and payments containers", loading, "decode their two streams", decoding);
  std::printf("\nRecalculateBalance: %.1f ms (aim: under 500 ms)\n", recalculate);
  bundle.reset();
  courses.reset();
  SetDataServer(nullptr);
  NhsRulesObserver().reset();
  return 0;
}
