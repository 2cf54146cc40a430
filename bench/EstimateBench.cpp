// The estimate window's page at the size of a long course, each beside a reference
// measured in the same run:
//   - Rebuild of a 60-item legacy course (the fee scale in force, the template read,
//     every item described from a 700-line fee scale, the page filled and loaded into
//     the viewer), beside the 60 fee information look-ups alone;
//   - the same for a calculator course, the descriptions from tools/arvale-fake-calculator
//     (one "lookupFeeCode" request an item), beside the same 60 look-ups through the
//     program alone; the note gives the time an item.
// Each row checks first that the page shows every description the look-ups give and
// the course's totals. Plain timer, the median of the runs; prints a table and appends
// its rows to --csv FILE. --runs N (default 51) takes fewer runs for a smoke test.
//   bench_estimate [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/LegacyFeeScale.h"
#include "bench/store/BenchSystem.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/FeeInformationService.h"
#include "model/FeeScales2.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/EstimateFrm.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;

const TDateTime LegacyDay = EncodeDate(2018, 5, 1);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
constexpr int Items = 60;
constexpr int LabelWidth = 64;

// The window with its rebuild offered to the benchmark.
class TBenchEstimateForm : public TEstimateForm {
public:
  using TEstimateForm::Rebuild;
};

// A practice's template: a page and one row of four columns.
const char* const Template =
    "<html><body><p align=\"right\">%s</p><h2>Treatment estimate for %s</h2><p>Prepared %s</p>\r\n"
    "<table width=\"100%%\" border=\"1\"><tr><th>Treatment</th><th>Type</th><th>Fee</th><th>You pay</th></tr>\r\n"
    "%s\r\n<tr><td><b>%s</b></td><td></td><td align=\"right\">%s</td><td align=\"right\">%s</td></tr></table>\r\n"
    "<p>Prices in \xA3.</p></body></html>|<tr><td>%s</td><td>%s</td><td align=\"right\">%s</td>"
    "<td align=\"right\">%s</td></tr>";

// The NHS codes (one description with "&", which the estimate escapes), then the
// practice's own items with their private columns.
std::shared_ptr<TFeeScale2> feeScale() {
  return bench::LegacyFeeScale(
      {.nhs = {"Diagnosis,0101,Examination,0101,10.00,8.00", "Radiographs,0201,Small film,0201,4.00,3.20",
               "Prevention,1021,Fissure sealants,1021,5.00,4.00", "Fillings,1401,One surface,1401,10.00,8.00",
               "Fillings,1402,Two surfaces,1402,15.00,12.00", "Fillings,1420,Resin two or more,1420,25.00,20.00",
               "Extractions,2101,Extraction,2101,10.00,8.00", "Crowns,6202,Crown,6202,100.00,80.00",
               "Periodontal,1001,Scale & polish,1001,12.00,9.60"},
       .privateColumns = true});
}

// 60 items of the codes, 40 planned and 20 planned and done, with their fees.
std::shared_ptr<TTreatmentCourse> course(TDateTime date, const QStringList& codes, int32_t feeType) {
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  auto c = std::make_shared<TTreatmentCourse>();
  c->SetNewCourseValues();
  c->SetDate(date);
  for (int i = 0; i < Items; ++i) {
    auto item = c->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(feeType);
    item->SetText(codes[i % codes.size()]);
    item->SetTooth(teeth[i % std::size(teeth)]);
    if (codes[i % codes.size()].startsWith(QLatin1String("14")))
      item->SetSurfaces(TSurfaces{TSurface::sfMedial, TSurface::sfOcclusal});
    item->SetStatus(i < 40 ? TTreatmentStatus{TTreatmentState::tsEstimate}
                           : TTreatmentStatus{TTreatmentState::tsEstimate, TTreatmentState::tsComplete});
    item->SetFees(10 + i % 7, 8 + i % 5);
    item->EndUpdate();
  }
  return c;
}

// The look-ups alone; answers the descriptions.
QStringList lookUps(IFeeInformationService& service, ITreatmentCourse& c) {
  QStringList descriptions;
  for (int i = 0; i < c.TreatmentCount(); ++i) {
    QString description;
    double fee = 0, charge = 0;
    service.GetFeeInformation(*c.GetTreatment(i), description, fee, charge);
    descriptions << description;
  }
  return descriptions;
}

// The window's rebuild of the course beside its look-ups alone.
TTableRow estimateRow(int runs, const std::string& id, const std::string& label,
                      const std::shared_ptr<TTreatmentCourse>& c, const std::string& reference) {
  TBenchEstimateForm window;
  window.SetCourse(c);
  TFeeInformationService service(c);
  const QStringList descriptions = lookUps(service, *c);
  bool checked = descriptions.size() == Items;
  for (const QString& description : descriptions)
    checked = checked && !description.isEmpty() && window.Html().contains(HtmlEscape(description));
  checked = checked && window.Html().contains(Format(u"\u00a3%.2f", {c->GetTotal(0, 0)})) &&
            window.Html().contains(Format(u"\u00a3%.2f", {c->GetTotal(1, 0)}));
  const auto ours = bench::SampleMs(runs, [&] { window.Rebuild(); });
  int sink = 0;
  const auto alone = bench::SampleMs(runs, [&] { sink += int(lookUps(service, *c).size()); });
  TTableRow row;
  row.id = id;
  row.label = label;
  row.samples = ours.size();
  row.median = bench::Percentile(ours, 0.5);
  row.p99 = bench::Percentile(ours, 0.99);
  row.refMedian = bench::Percentile(alone, 0.5);
  row.refP99 = bench::Percentile(alone, 0.99);
  row.check = checked && sink > 0 ? "ok" : "FAIL";
  char perItem[160];
  std::snprintf(perItem, sizeof perItem, "; %.3f ms an item (look-ups alone %.3f)", row.median / Items,
                row.refMedian / Items);
  row.note = reference + perItem;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 1, 51);
  const int runs = args.runs;

  RegisterModelClasses();
  SetForceLegacyFeeCalculator(false);
  QDir(home.path()).mkpath(QStringLiteral("Templates/Estimates"));
  {
    QFile file(QDir(home.path()).filePath(QStringLiteral("Templates/Estimates/EstimateB.htm")));
    if (!file.open(QIODevice::WriteOnly) || file.write(Template) < 0) {
      std::fprintf(stderr, "bench_estimate: cannot write the template\n");
      return 1;
    }
  }
  FeeScalesManager() = std::make_shared<TOneFeeScale>(feeScale());
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  mediator->prefs->GetPracticeAddress().SetText(u"Bridge Street Dental Practice\r\n14 Bridge Street\r\nPerth PH1 5AA");
  // The calculator: tools/arvale-fake-calculator over the sample fee scales.
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();
  SetMediator(mediator);

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The estimate window's page; median and p99 of %d runs (ms)\n\n", runs);
  PrintTableHeader(LabelWidth, "reference");
  std::vector<TTableRow> rows;

  const QStringList legacyCodes = {"0101", "0201", "1021", "1401", "1402", "1420", "2101", "6202", "1001",
                                   "P100", "P350", "P699"};
  rows.push_back(estimateRow(runs, "estimate_fee_scale_60", "estimate: Rebuild of 60 items, 700-line fee scale",
                             course(LegacyDay, legacyCodes, 2), "reference: the 60 look-ups in the fee scale"));
  {
    const auto c = course(CalculatorDay, Setup::SampleCodes(), TTreatment::NhsFeeType);
    c->AttachPricingEngine();  // priced as the patient window leaves it
    rows.push_back(estimateRow(runs, "estimate_calculator_60", "estimate: Rebuild of 60 items, arvale-fake-calculator", c,
                               "reference: the 60 look-ups through the program"));
    c->DetachPricingEngine();
  }

  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTarget: under 100 ms for the 60 items over the fee scale.\n");
  SetMediator(nullptr);
  CalculatorObserver().reset();
  return failed ? 1 : 0;
}
