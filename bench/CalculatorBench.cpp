// The NHS fee calculator's path at the sizes a practice meets, beside the legacy NHS
// rules engine pricing the same course in the same run:
//   - re-pricing a 60-item calculator course (two "pricing" requests, totals stored)
//     through the fake calculator program (frames over pipes) and through the same
//     calculator inside the process, so that the boundary's own cost shows;
//   - one "lookupFeeCode" both ways;
//   - a chart button applied to 8 teeth of that course, each new item re-priced by the
//     calculator observer as the course reports it, through the program;
//   - the treatment page's pricing breakdown of the estimate items (the course's pricing
//     view: one "pricing" request with descriptions, read into the HTML) both ways,
//     beside the legacy pricing's breakdown of the same course.
// Plain timer, the median of the runs; prints a table of milliseconds per operation
// and per request. The fake records no requests here (its control file says so).

#include "bench/BenchSupport.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/ChartButtons.h"
#include "model/CoursePricingView.h"
#include "model/FeeScales2.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/NHSRules.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculator.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;

const TDateTime CutOver = EncodeDate(2018, 7, 1);

double medianMs(int runs, const std::function<void()>& work) { return bench::MedianMs(runs, work); }

// 60 items of the sample scale's codes: 40 planned, 20 planned and done; fillings
// with surfaces on their teeth.
std::shared_ptr<TTreatmentCourse> sixtyItems(bool legacy) {
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  const QStringList codes = Setup::SampleCodes();
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetNewCourseValues();
  course->SetDate(CutOver);
  course->SetUseLegacyFeeCalculator(legacy);
  for (int i = 0; i < 60; ++i) {
    auto item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(codes[i % codes.size()]);
    item->SetTooth(teeth[i % std::size(teeth)]);
    if (codes[i % codes.size()].startsWith(QLatin1String("14")))
      item->SetSurfaces(TSurfaces{TSurface::sfMedial, TSurface::sfOcclusal});
    item->SetStatus(i < 40 ? TTreatmentStatus{TTreatmentState::tsEstimate}
                           : TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsComplete});
    item->EndUpdate();
  }
  return course;
}

void row(const char* what, double ms, int requests, const char* reference, double refMs) {
  if (requests > 0)
    std::printf("%-46s %9.3f ms %4d req %8.3f ms/req   %-30s %9.3f ms %7.1fx\n", what, ms, requests, ms / requests,
                reference, refMs, ms / refMs);
  else
    std::printf("%-46s %9.3f ms                         %-30s %9.3f ms %7.1fx\n", what, ms, reference, refMs,
                ms / refMs);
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

  const QString appData = CommonAppDataFolder();
  const QStringList files = Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
  const int runs = 201;
  double sink = 0;

  // Through the program.
  auto program = std::make_shared<TPricingServices>(CreateJsonServices());
  const auto course = sixtyItems(false);
  const double repriceProgram = medianMs(runs, [&] {
    program->RepriceCourse(*course);
    sink += course->GetTotal(0, 0);
  });
  QString description;
  double fee = 0, charge = 0;
  const double lookupProgram = medianMs(runs, [&] {
    program->LookupFeeCode(QStringLiteral("1402"), description, CutOver, fee, charge);
    sink += fee;
  });

  // Inside the process.
  JsonInteropCreator() = [] { return std::make_shared<TFakeCalculatorInterop>(); };
  auto inProcess = std::make_shared<TPricingServices>(CreateJsonServices());
  const double repriceInProcess = medianMs(runs, [&] {
    inProcess->RepriceCourse(*course);
    sink += course->GetTotal(0, 0);
  });
  const double lookupInProcess = medianMs(runs, [&] {
    inProcess->LookupFeeCode(QStringLiteral("1402"), description, CutOver, fee, charge);
    sink += fee;
  });

  // The pricing view's breakdown of the estimate items, both ways.
  auto viewMediator = std::make_shared<testsupport::TFakeMediator>();
  SetMediator(viewMediator);
  const std::shared_ptr<ICoursePricingView> view = course->GetPricing();
  QString html;
  viewMediator->pricingServices = program;
  const double breakdownProgram = medianMs(runs, [&] {
    view->BuildEstimateBreakdown(html);
    sink += html.size();
  });
  viewMediator->pricingServices = inProcess;
  const double breakdownInProcess = medianMs(runs, [&] {
    view->BuildEstimateBreakdown(html);
    sink += html.size();
  });
  SetMediator(nullptr);

  // The legacy engine pricing the same course from the same fee file.
  auto scale = std::make_shared<TFeeScale2>();
  scale->LoadFromFile(QDir(appData).filePath(QStringLiteral("FeeScales/") + files.last()), false);
  scale->Loaded();
  FeeScalesManager() = std::make_shared<TOneFeeScale>(scale);
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;
  const auto legacy = sixtyItems(true);
  legacy->AttachLegacyPricing();
  const double repriceLegacy = medianMs(runs, [&] {
    engine->Reprice(*legacy);
    legacy->CalculateTotals();
    sink += legacy->GetTotal(0, 0);
  });

  const std::shared_ptr<ICoursePricingView> legacyView = legacy->GetPricing();
  const double breakdownLegacy = medianMs(runs, [&] {
    legacyView->BuildEstimateBreakdown(html);
    sink += html.size();
  });

  // A chart button on 8 teeth of the calculator course, re-priced through the program
  // by the calculator observer.
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  struct TCounting : TPricingServices {
    using TPricingServices::TPricingServices;
    int reprices = 0;
    void RepriceCourse(ITreatmentCourse& c) override {
      ++reprices;
      TPricingServices::RepriceCourse(c);
    }
  };
  JsonInteropCreator() = [] { return CoJsonInterop::Create(); };
  auto counting = std::make_shared<TCounting>(CreateJsonServices());
  mediator->pricingServices = counting;
  SetMediator(mediator);
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();
  TTreatmentButton button;
  TChartTreatmentInfo* filling = button.AddTreatment(1, QStringLiteral("1402"), QStringLiteral("Two surfaces"), {});
  const int buttonRuns = 51;
  const double chart = medianMs(buttonRuns, [&] {
    const auto c = sixtyItems(false);
    c->AttachPricingEngine();
    for (int tooth : {14, 15, 16, 17, 24, 25, 26, 27}) button.ApplyTreatment(nullptr, *c, filling, tooth, false);
    sink += c->GetTotal(0, 0);
    c->DetachPricingEngine();
  });
  const double attachOnly = medianMs(buttonRuns, [&] {
    const auto c = sixtyItems(false);
    c->AttachPricingEngine();
    sink += c->GetTotal(0, 0);
    c->DetachPricingEngine();
  });
  counting->reprices = 0;
  {
    const auto c = sixtyItems(false);
    c->AttachPricingEngine();
    counting->reprices = 0;
    for (int tooth : {14, 15, 16, 17, 24, 25, 26, 27}) button.ApplyTreatment(nullptr, *c, filling, tooth, false);
    c->DetachPricingEngine();
  }
  const int buttonRequests = 2 * counting->reprices;
  CalculatorObserver().reset();
  SetMediator(nullptr);

  std::printf("NHS fee calculator: the fake calculator program and in process, beside the legacy engine; "
              "median of the runs\n\n");
  row("Re-price 60 items through the program", repriceProgram, 2, "legacy engine, same course", repriceLegacy);
  row("Re-price 60 items in process", repriceInProcess, 2, "legacy engine, same course", repriceLegacy);
  row("lookupFeeCode through the program", lookupProgram, 1, "the same in process", lookupInProcess);
  row("Chart button on 8 teeth, 60-item course", chart - attachOnly, buttonRequests, "legacy engine, one re-price",
      repriceLegacy);
  row("Breakdown of 40 estimate items, program", breakdownProgram, 1, "legacy pricing's breakdown", breakdownLegacy);
  row("Breakdown of 40 estimate items, in process", breakdownInProcess, 1, "legacy pricing's breakdown",
      breakdownLegacy);
  std::printf("\nThe chart button's figure leaves out making and attaching the course (%.3f ms).\n"
              "Target: the chart button on 8 teeth well under 100 ms.%s\n",
              attachOnly, sink == 0 ? " " : "");
  NhsRulesObserver().reset();
  legacy->DetachLegacyPricing();
  return 0;
}
