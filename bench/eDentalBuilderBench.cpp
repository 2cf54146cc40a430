// The eDental claim builder per course, beside pricing the same course alone in the
// same run:
//   - a legacy course (its completed pricing of 16 lines with teeth, CUR items, a
//     discretionary code and fillings and an inlay charted): TeDentalGP17Builder's
//     BuildCourse beside TeDentalPricing's BuildTreatments of the same pricing;
//   - a calculator course of 16 completed items (fillings with surfaces on their
//     teeth) priced through the fake calculator program (frames over pipes):
//     BuildCourse beside PriceCourseBoth of the same course through the same program.
// Each row first checks that the claim holds the reference's lines and total. Every
// sample builds a fresh copy of the course (untimed), so that the submission count
// never runs out and each build meets the course as a user's first claim would. Plain
// timer, the median of the runs; prints milliseconds per course and the ratio.
// --smoke: a few runs, to check that it runs.

#include "bench/BenchSupport.h"
#include "claims/EdiErrorLogger.h"
#include "claims/eDentalGP17Builder.h"
#include "claims/eDentalPricing.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/EdiTreatments.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/StaffUnit.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/SharedRoutines.h"
#include "platform/Exceptions.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

namespace Setup = FakeCalculatorSetup;

constexpr int32_t DentistID = 3;
const TDateTime CutOver = EncodeDate(2018, 7, 1);

[[noreturn]] void Fail(const QString& what) {
  std::fprintf(stderr, "bench_edental_builder: %s\n", qPrintable(what));
  std::exit(1);
}

std::shared_ptr<TDentalPatient> Patient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(501);
  patient->SetForename(QStringLiteral("Siobhan"));
  patient->SetSurname(QStringLiteral("O'Brien"));
  patient->SetSex(sexFemale);
  patient->SetChiNumber(QStringLiteral("0101901240"));
  patient->SetDOB(EncodeDate(1990, 1, 1));
  patient->SetAddress(QStringLiteral("12 Main Street\r\nArvale"));
  patient->SetPostcode(QStringLiteral("ZE1 0AA"));
  patient->SetDentist(DentistID);
  return patient;
}

// The course fields every claim reads, on a course of its own.
std::shared_ptr<TTreatmentCourse> ClaimableCourse(TDateTime date, bool legacy) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetNewCourseValues();
  course->SetDate(date);
  course->SetCompletionDate(date + 40);
  course->SetUseLegacyFeeCalculator(legacy);
  course->SetEDIRef(4242);
  course->SetPatientSignedOnAcceptance(true);
  course->SetPatientSignedOnCompletion(true);
  course->SetXRaysAvailable(true);
  for (int sextant = 1; sextant <= 6; ++sextant) course->SetCpitn(sextant, sextant % 3);
  return course;
}

// ---- The legacy course

std::shared_ptr<IToothList> Teeth(std::initializer_list<int32_t> teeth) {
  auto list = std::make_shared<TToothList>();
  for (const int32_t tooth : teeth) list->Add(tooth);
  return list;
}

// A completed pricing of 16 lines: examinations, X-rays, fillings over several teeth
// with CUR items among them, root fillings, extractions, a crown, a discretionary code;
// its charting: fillings on their surfaces with their materials and a gold inlay.
std::shared_ptr<TCoursePricing> LegacyPricing() {
  struct Line {
    const char* code;
    int32_t count, cur;
    double fee;
    std::initializer_list<int32_t> teeth;
  };
  const Line lines[] = {
      {"0101", 1, 0, 8.00, {}},           {"0201", 2, 0, 6.20, {}},
      {"0301", 1, 0, 12.50, {}},          {"1420", 3, 1, 30.00, {36, 37, 46}},
      {"1421", 2, 0, 27.40, {16, 26}},    {"1420", 1, 1, 10.00, {47}},
      {"1422", 2, 2, 36.80, {14, 24}},    {"1501", 1, 0, 52.00, {11}},
      {"1502", 1, 0, 64.00, {44}},        {"1701", 2, 0, 19.60, {18, 28}},
      {"2701", 1, 0, 160.00, {21}},       {"123456", 1, 0, 45.60, {12}},
      {"4401", 1, 0, 4.95, {}},           {"1423", 1, 0, 22.10, {35}},
      {"2801", 1, 1, 210.00, {}},         {"0111", 1, 0, 15.40, {}},
  };
  auto pricing = std::make_shared<TCoursePricing>(384.0, 390.0);
  for (const Line& line : lines)
    pricing->AddItem(QString::fromLatin1(line.code), line.count, QStringLiteral("item"), line.fee, 0, line.cur,
                     Teeth(line.teeth), true);
  std::shared_ptr<IEdiPricing> edi;
  pricing->GetEdiPricing(edi);
  const auto surfaces = [](std::initializer_list<TSurface> list) {
    TSurfaces set;
    for (const TSurface s : list) set.Include(s);
    return set;
  };
  struct Chart {
    int32_t tooth;
    uint8_t code, material;
    TSurfaces surfaces;
  };
  const Chart chart[] = {
      {36, TEdiCharting::SpecialFillingChartCode, 1, surfaces({sfMedial, sfOcclusal})},
      {37, TEdiCharting::SpecialFillingChartCode, 1, surfaces({sfOcclusal})},
      {46, TEdiCharting::SpecialFillingChartCode, 2, surfaces({sfDistal, sfOcclusal})},
      {16, TEdiCharting::SpecialFillingChartCode, 1, surfaces({sfMedial, sfOcclusal, sfDistal})},
      {26, TEdiCharting::SpecialFillingChartCode, 3, surfaces({sfBuccal})},
      {47, TEdiCharting::SpecialFillingChartCode, 1, surfaces({sfOcclusal})},
      {14, TEdiCharting::SpecialFillingChartCode, 2, surfaces({sfMedial})},
      {24, TEdiCharting::SpecialFillingChartCode, 2, surfaces({sfDistal})},
      {35, TEdiCharting::SpecialFillingChartCode, 1, surfaces({sfOcclusal, sfBuccal})},
      {21, 6, 0, {}},  // a crown: no chart entry
      {45, TEdiCharting::GoldInlayChartCode, 0, surfaces({sfBuccal})},
  };
  for (const Chart& c : chart) edi->GetCharting().Add(c.tooth, c.code, c.material, c.surfaces);
  return pricing;
}
constexpr size_t LegacyChartEntries = 10;

// The claim's lines against the reference's: the same count, values and CUR flags in
// the same order, and the same total.
void CheckLegacy(const TJsonValue& claim, ICoursePricing& pricing) {
  std::shared_ptr<IeDentalTreatments> lines;
  TeDentalPricing().BuildTreatments(pricing, lines);
  const TJsonValue& treatment = claim["treatment"];
  const TJsonValue& made = treatment["treatments"];
  if (!made.is_array() || int32_t(made.size()) != lines->Count())
    Fail(QStringLiteral("the legacy claim does not hold the course's %1 lines").arg(lines->Count()));
  double claimed = 0, reference = 0;
  for (int32_t i = 0; i < lines->Count(); ++i) {
    const TeDentalTreatment& line = lines->Items(i);
    if (made[i]["value"].get<double>() != line.Amount || made[i]["curFlag"].get<bool>() != line.Cur)
      Fail(QStringLiteral("line %1 of the legacy claim differs from the pricing's").arg(i + 1));
    claimed += made[i]["value"].get<double>();
    reference += line.Amount;
  }
  if (std::round(claimed * 100) != std::round(reference * 100) || std::round(reference * 100) != std::round(pricing.GetTotalFee() * 100))
    Fail(QStringLiteral("the legacy claim's total differs from the pricing's"));
  if (treatment["chart"].size() != LegacyChartEntries) Fail(QStringLiteral("the legacy claim's chart is not whole"));
}

// ---- The calculator course

// 16 completed NHS items of the sample scale's codes on their teeth; fillings with
// surfaces, which the calculator charts.
std::shared_ptr<TTreatmentCourse> CalculatorCourse() {
  struct Item {
    const char* code;
    int32_t tooth;
    std::initializer_list<TSurface> surfaces;
  };
  const Item items[] = {
      {"0101", 0, {}},  {"0201", 0, {}},  {"0201", 0, {}},  {"0301", 0, {}},
      {"1401", 36, {sfOcclusal}},         {"1402", 37, {sfMedial, sfOcclusal}},
      {"1403", 46, {sfMedial, sfOcclusal, sfDistal}},        {"1401", 16, {sfBuccal}},
      {"1402", 26, {sfDistal, sfOcclusal}},                  {"1401", 14, {sfMedial}},
      {"1501", 11, {}}, {"1701", 18, {}}, {"1701", 28, {}},  {"2701", 21, {}},
      {"4401", 0, {}},  {"0111", 0, {}},
  };
  auto course = ClaimableCourse(EncodeDate(2024, 3, 4), false);
  for (const Item& i : items) {
    auto item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QString::fromLatin1(i.code));
    item->SetTooth(i.tooth);
    if (i.surfaces.size() > 0) {
      TSurfaces surfaces;
      for (const TSurface s : i.surfaces) surfaces.Include(s);
      item->SetSurfaces(surfaces);
    }
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsComplete});
    item->EndUpdate();
  }
  return course;
}
constexpr size_t CalculatorChartEntries = 6;

// The claim's lines against the calculator's answer for the completed items: the same
// codes, qualifiers and values in the same order, and the claim's total its total.
void CheckCalculator(const TJsonValue& claim, const IJsonResult& completed) {
  const TJsonValue& answer = completed.GetParameters();
  const TJsonValue& expected = answer["treatments"];
  const TJsonValue& made = claim["treatment"]["treatments"];
  if (!made.is_array() || made.size() != expected.size() || made.empty())
    Fail(QStringLiteral("the calculator claim does not hold the answer's %1 lines").arg(expected.size()));
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i]["code"] != expected[i]["code"] || made[i]["qualifier"] != expected[i]["qualifier"] ||
        made[i]["value"].get<double>() != expected[i]["value"].get<double>())
      Fail(QStringLiteral("line %1 of the calculator claim differs from the answer's").arg(i + 1));
  if (std::round(claim["payment"]["total"].get<double>() * 100) !=
      std::round(answer["total"]["dentist"].get<double>() * 100))
    Fail(QStringLiteral("the calculator claim's total differs from the answer's"));
  if (claim["treatment"]["chart"].size() != CalculatorChartEntries)
    Fail(QStringLiteral("the calculator claim's chart is not whole"));
}

void Row(const char* what, double ms, const char* reference, double refMs) {
  std::printf("%-46s %9.4f ms/course   %-40s %9.4f ms %7.1fx\n", what, ms, reference, refMs, ms / refMs);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  QCoreApplication app(argc, argv);
  RegisterModelClasses();
  SetForceLegacyFeeCalculator(false);
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int legacyRuns = smoke ? 5 : 2001;
  const int calculatorRuns = smoke ? 5 : 201;
  double sink = 0;

  // The calculator program, and the mediator the builder asks for the dentist and the
  // pricing services.
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  TDentist* dentist = mediator->staff->NewDentist();
  dentist->ID = DentistID;
  dentist->Name = QStringLiteral("Dr Fiona MacLeod");
  dentist->NHSNumber = QStringLiteral("12345");
  mediator->testingMode = false;
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  const std::shared_ptr<IMediator> previous = SetMediator(mediator);

  auto logger = std::make_shared<TEdiErrorLogger>();
  const std::shared_ptr<IDentalPatient> patient = Patient();
  std::unique_ptr<TeDentalGP17Builder> builder;
  std::shared_ptr<TTreatmentCourse> course;
  const auto build = [&] {
    try {
      builder->BuildCourse(patient, course, 0, 123);
    } catch (const Exception& e) {
      Fail(QStringLiteral("the course was not claimed: ") + e.message());
    }
  };

  // (a) The legacy course.
  const std::shared_ptr<TCoursePricing> pricing = LegacyPricing();
  const auto freshLegacy = [&] {
    builder = std::make_unique<TeDentalGP17Builder>(logger, 86400);
    course = ClaimableCourse(EncodeDate(2017, 3, 5), true);
    course->SetCompletedPricing(pricing);
  };
  freshLegacy();
  if (course->UsesCalculator()) Fail(QStringLiteral("the legacy course would use the calculator"));
  build();
  CheckLegacy(builder->Claims()[0], *pricing);
  const double legacyBuild = bench::MedianMs(legacyRuns, freshLegacy, [&] {
    build();
    sink += builder->MessageCount();
  });
  const double legacyAlone = bench::MedianMs(legacyRuns, [&] {
    std::shared_ptr<IeDentalTreatments> lines;
    TeDentalPricing().BuildTreatments(*pricing, lines);
    sink += lines->Count();
  });

  // (b) The calculator course through the program.
  const auto freshCalculator = [&] {
    builder = std::make_unique<TeDentalGP17Builder>(logger, 86400);
    course = CalculatorCourse();
  };
  freshCalculator();
  if (!course->UsesCalculator()) Fail(QStringLiteral("the calculator course would not use the calculator"));
  build();
  std::shared_ptr<IJsonResult> estimate, completed;
  {
    auto same = CalculatorCourse();
    mediator->pricingServices->PriceCourseBoth(*same, estimate, completed);
  }
  if (!completed) Fail(QStringLiteral("the calculator gave no answer for the completed items"));
  CheckCalculator(builder->Claims()[0], *completed);
  const double calculatorBuild = bench::MedianMs(calculatorRuns, freshCalculator, [&] {
    build();
    sink += builder->MessageCount();
  });
  const double calculatorAlone = bench::MedianMs(calculatorRuns, freshCalculator, [&] {
    mediator->pricingServices->PriceCourseBoth(*course, estimate, completed);
    sink += completed->GetParameters()["treatments"].size();
  });

  Row("BuildCourse, legacy course (16 lines)", legacyBuild, "reference: BuildTreatments of its pricing", legacyAlone);
  Row("BuildCourse, calculator course (fake program)", calculatorBuild,
      "reference: PriceCourseBoth (fake program)", calculatorAlone);
  SetMediator(previous);
  if (sink < 0) std::printf("%g\n", sink);  // keeps the work
  return 0;
}
