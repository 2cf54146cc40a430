// The GP17 claim messages of up to 1,000 completed courses of a copy of a practice
// arvale-genpractice made, beside the legacy NHS rules engine pricing the same courses
// in the same run. Made claimable on the copy first, untimed: CHI numbers valid for each
// patient's sex, postcodes of the claim's form, every dentist's list number and PIN,
// the courses priced by the legacy engine, each with an EDI reference. Every course is
// built once before timing and must be built (the check). Plain timer; prints
// microseconds per course (median of the samples) and the builder's share of pricing.
//
//   bench_gp17_edi --practice FOLDER --size NAME [--work FOLDER] [--samples N]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/EdiDentist.h"
#include "claims/EdiErrorLogger.h"
#include "claims/GP17EdiBuilder.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t MaxCourses = 1000;

struct Claim {
  std::shared_ptr<IDentalPatient> patient;
  std::shared_ptr<ITreatmentCourse> course;
  TEdiDentistNumbers numbers;
};

// Makes the practice's completed courses claimable and loads them.
std::vector<Claim> claimableCourses(ITarvisServer& server, const TPracticeSummary& summary) {
  auto staff = std::dynamic_pointer_cast<TStaff>(server.Load(TStaff::FixedID));
  if (!staff) throw std::runtime_error("the practice has no staff list");
  server.BeginUpdate();
  for (int i = 0; i < staff->DentistCount(); ++i) {
    staff->GetDentist(i)->NHSNumber = QStringLiteral("L%1").arg(40100 + i);
    staff->GetDentist(i)->EdiPin = 500 + i;
  }
  server.Save(staff, false);
  int n = 0;
  int32_t reference = 1;
  for (const int32_t id : summary.Result.PatientIDs) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
    if (!patient || patient->GetCoursesID() == 0) continue;
    QString chi;
    for (int serial = 1000; TeDentalUtils::ChiNumberState(chi, patient->GetSex()) != 2; ++serial)
      chi = FormatDateTime(u"ddmmyy", patient->GetDOB()) + QString::number(serial);
    patient->SetChiNumber(chi);
    patient->SetPostcode(QStringLiteral("EH%1 %2AB").arg(1 + n % 17).arg(n % 10));
    ++n;
    server.Save(patient, false);
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(patient->GetCoursesID()));
    for (int32_t c = 0; courses && c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (!course->IsComplete()) continue;
      course->SetUseLegacyFeeCalculator(true);
      course->SetEDIRef(reference++);
    }
    if (courses) server.Save(courses, false);
  }
  server.EndUpdate();

  std::vector<Claim> claims;
  for (const int32_t id : summary.Result.PatientIDs) {
    if (claims.size() >= MaxCourses) break;
    auto bundle = std::make_shared<TDentalPatientBundle>();
    bundle->LoadPatient(id);
    const auto patient = bundle->GetDentalPatient();
    const auto courses = bundle->GetCourses();
    if (!patient || !courses) continue;
    const TEdiDentistNumbers numbers = EdiDentistNumbers(*staff, patient->GetDentist());
    for (int32_t c = 0; c < courses->CourseCount() && claims.size() < MaxCourses; ++c)
      if (courses->GetCourse(c)->IsComplete()) claims.push_back({patient, courses->GetCourse(c), numbers});
  }
  return claims;
}

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_gp17_edi", QStringLiteral("-gp17-edi"), 2, 7, args)) return 2;
  if (args.samples > 8) args.samples = 8;  // each build raises the submission count, up to 10
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  FreshPracticeCopy(args, TVersionInfo().GetValue(QStringLiteral("FileVersion")));
  RegisterTarvisServerClasses();
  const auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  NhsRulesObserver() = rules;

  const std::vector<Claim> claims = claimableCourses(*server, summary);
  if (claims.empty()) throw std::runtime_error("the practice has no completed course");
  const auto price = [&] {
    for (const Claim& claim : claims) rules->Reprice(*claim.course);
  };
  int built = 0;
  auto logger = std::make_shared<TEdiErrorLogger>();
  const auto build = [&] {
    logger = std::make_shared<TEdiErrorLogger>();
    TGP17EdiBuilder builder(logger, false, 1, QStringLiteral("123"));
    for (const Claim& claim : claims)
      builder.BuildCourse(claim.patient, claim.course, claim.numbers.ListNumber, claim.numbers.Pin);
    built = builder.MessageCount();
  };
  // The check: every course priced and claimed.
  price();
  build();
  if (built != int(claims.size())) {
    std::fprintf(stderr, "bench_gp17_edi: %d of %zu courses built; the first error: %s\n", built, claims.size(),
                 qPrintable(logger->Lines().value(0)));
    return 1;
  }
  std::vector<double> pricing, building;
  for (int i = 0; i < args.samples; ++i) {
    auto t = std::chrono::steady_clock::now();
    price();
    pricing.push_back(bench::MsSince(t));
    t = std::chrono::steady_clock::now();
    build();
    building.push_back(bench::MsSince(t));
  }
  NhsRulesObserver().reset();
  SetDataServer(nullptr);
  const double perCourse = 1000.0 / double(claims.size());
  const double ours = bench::Percentile(building, 0.5) * perCourse;
  const double reference = bench::Percentile(pricing, 0.5) * perCourse;
  std::printf("GP17 claims: %zu completed courses of the practice, microseconds per course (median of %d)\n",
              claims.size(), args.samples);
  std::printf("%-56s %12s\n", "row", "us/course");
  std::printf("%-56s %12.1f\n", "builder: one GP17 message", ours);
  std::printf("%-56s %12.1f\n", "reference: the legacy engine pricing the course", reference);
  std::printf("%-56s %11.1f%%\n", "builder / pricing (aim: under 10%)", reference > 0 ? 100.0 * ours / reference : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_gp17_edi: %s\n", e.what());
    return 1;
  }
}
