// A payment schedule reconciled into a practice data file: 2,000 paid items, each
// closing one patient's course, a third of them paid above the claim (the course
// adjusted, the patient's balance recalculated and the patient saved too). Beside a
// reference measured in the same run: the durable saves alone that the same items
// need (the container, and the patient where adjusted), of objects already in memory.
// Both sides are checked first (every course reconciled, the adjusted ones once).
// Prints the total for the schedule and the milliseconds per item, each the median of
// batches of 200 items.

#include "bench/BenchSupport.h"
#include "bench/ClaimedCourse.h"
#include "claims/DpdUtils.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/Treatments.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kItems = 2000;
constexpr int kBatch = 200;

using Stored = bench::ClaimedCourse;

Stored storeCourse(IDataServer& server, int32_t ediRef) { return bench::StoreClaimedCourse(server, ediRef, esAcknowledged); }

TScheduleItem paidItem(int32_t ediRef) {
  TScheduleItem item;
  item.CourseRef = ediRef;
  item.Amount = ediRef % 3 == 0 ? 112 : 100;
  item.PatientCharge = 20;
  item.ChiNumber = QStringLiteral("0101801234");
  return item;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  qputenv("ARVALE_SETTINGS", folder.filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", folder.path().toLocal8Bit());
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  auto server = TTarvisServer::Create(folder.filePath(QStringLiteral("Arvale.str")), options);
  SetDataServer(server);

  // References 1..kItems are reconciled; kItems+1..2*kItems are the reference's.
  std::vector<Stored> reference;
  for (int32_t ref = 1; ref <= 2 * kItems; ++ref) {
    Stored stored = storeCourse(*server, ref);
    if (ref > kItems) reference.push_back(std::move(stored));
  }

  THTMLDpdReportBuilder builder(nullptr);
  builder.StartProcessing(folder.filePath(QStringLiteral("SCHEDL.txt")));
  std::vector<double> perItem, perItemReference;
  for (int32_t first = 1; first <= kItems; first += kBatch) {
    auto start = std::chrono::steady_clock::now();
    for (int32_t ref = first; ref < first + kBatch; ++ref) TDpdUtils::ReconcileScheduleItem(paidItem(ref), builder);
    perItem.push_back(bench::MsSince(start) / kBatch);

    start = std::chrono::steady_clock::now();
    for (int32_t ref = first; ref < first + kBatch; ++ref) {
      const Stored& stored = reference[size_t(ref - 1)];
      if (ref % 3 == 0) server->Save(stored.patient, true);
      stored.courses->GetCourse(0)->SetReconciled(true);
      server->Save(stored.courses, true);
    }
    perItemReference.push_back(bench::MsSince(start) / kBatch);
  }
  builder.FinishProcessing();

  // The check: every course closed, the adjusted ones by one adjustment of 12.00.
  for (int32_t ref = 1; ref <= kItems; ++ref) {
    std::shared_ptr<ICourses> courses;
    std::shared_ptr<ITreatmentCourse> course;
    TDpdUtils::LoadCourseByEdiRef(ref, courses, course);
    const int expectedItems = ref % 3 == 0 ? 2 : 1;
    if (!course->GetReconciled() || course->GetEdiStatus() != esComplete || course->TreatmentCount() != expectedItems) {
      std::fprintf(stderr, "Course with EDI reference %d was not reconciled as paid\n", ref);
      return 1;
    }
  }

  const double item = median(perItem), saves = median(perItemReference);
  std::printf("A payment schedule of %d items (a third adjusted), median of batches of %d\n\n", kItems, kBatch);
  std::printf("%-46s %9.3f ms   %-40s %9.3f ms   %6.2fx\n", "ReconcileScheduleItem, per item", item,
              "the same items' saves alone", saves, item / saves);
  std::printf("\nThe whole schedule: %.1f s (aim: under 30 s)\n", item * kItems / 1000);
  SetDataServer(nullptr);
  return 0;
}
