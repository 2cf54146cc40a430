// The treatment grid's observers at the sizes a patient in the chair meets, each
// beside a reference measured in the same run:
//   - the grid observer writing every cell of a 100-item course (every change bit of
//     every item, as a refill does) with descriptions from a 700-line fee scale,
//     beside the 100 fee information look-ups alone;
//   - the same for a calculator course, the descriptions from the fake calculator
//     inside the process, beside its 100 look-ups alone;
//   - a code typed into column 6 of a 40-item legacy course with the filler, the grid
//     observer and the legacy engine attached (the typed text, the filler's fees, the
//     row's price refresh, each re-priced by the engine), beside the engine's re-price
//     of that course alone.
// Each row checks first that the grid shows what the look-ups answer. Plain timer,
// the median of the runs; prints a table and appends its rows to --csv FILE.
//   bench_treatment_grid [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/LegacyFeeScale.h"
#include "bench/store/BenchSystem.h"
#include "model/FeeInformationService.h"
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
#include "patient/TreatmentObservers.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculator.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"
#include "ui/StringGrid.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;

const TDateTime LegacyDay = EncodeDate(2018, 5, 1);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
int Runs = 101;
constexpr int LabelWidth = 64;

std::shared_ptr<TFeeScale2> feeScale() { return bench::LegacyFeeScale(); }

std::shared_ptr<TTreatmentCourse> course(TDateTime date, const QStringList& codes, int items) {
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  auto c = std::make_shared<TTreatmentCourse>();
  c->SetNewCourseValues();
  c->SetDate(date);
  for (int i = 0; i < items; ++i) {
    auto item = c->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(codes[i % codes.size()]);
    item->SetTooth(teeth[i % std::size(teeth)]);
    if (codes[i % codes.size()].startsWith(QLatin1String("14"))) item->SetSurfaces(TSurfaces{sfMedial, sfOcclusal});
    item->SetStatus({TTreatmentState::tsEstimate});
    item->SetStaffID(1 + i % 3);
    item->SetDate(date + i % 5);
    item->EndUpdate();
  }
  return c;
}

// Every change bit of every item, as a refill writes the grid.
void writeEveryCell(TTreatmentGridObserver& observer, TStringGrid& grid, ITreatmentCourse& c) {
  grid.SetRowCount(2);
  grid.SetObject(1, nullptr);
  const auto all = TTreatmentChanges::FromBits(0x0FFF);
  for (int i = 0; i < c.TreatmentCount(); ++i) observer.TreatmentChanged(c, *c.GetTreatment(i), 1, all);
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

// The grid row: every cell of a 100-item course, beside its look-ups.
TTableRow gridRow(const std::string& id, const std::string& label, const std::shared_ptr<TTreatmentCourse>& c,
                  const std::string& note) {
  TStringGrid grid(TTreatmentGridObserver::ColumnCount, 2);
  auto observer = std::make_shared<TTreatmentGridObserver>(grid);
  c->AddObserver(observer);
  TFeeInformationService service(c);
  const QStringList expected = lookUps(service, *c);
  writeEveryCell(*observer, grid, *c);
  bool checked = grid.RowCount() == c->TreatmentCount() + 1;
  for (int i = 0; checked && i < c->TreatmentCount(); ++i)
    checked = grid.Cell(TTreatmentGridObserver::ColDescription, i + 1) == expected[i] && !expected[i].isEmpty() &&
              grid.Object(i + 1) == c->GetTreatment(i).get();
  const auto ours = bench::SampleMs(Runs, [&] { writeEveryCell(*observer, grid, *c); });
  int sink = 0;
  const auto reference = bench::SampleMs(Runs, [&] { sink += int(lookUps(service, *c).size()); });
  c->RemoveObserver(observer);
  return ComparedTableRow(id, label, ours, reference, checked && sink > 0, note);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 5, Runs);
  Runs = args.runs;

  RegisterModelClasses();
  SetForceLegacyFeeCalculator(false);
  const auto scale = feeScale();
  FeeScalesManager() = std::make_shared<TOneFeeScale>(scale);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  for (int id = 1; id <= 3; ++id) {
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = id;
    dentist->Name = QStringLiteral("Dentist %1").arg(id);
  }
  // The calculator inside the process, over the sample fee scales.
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  JsonInteropCreator() = [] { return std::make_shared<TFakeCalculatorInterop>(); };
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  SetMediator(mediator);

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The treatment grid's observers; median and p99 of %d runs (ms)\n\n", Runs);
  PrintTableHeader(LabelWidth, "reference");
  std::vector<TTableRow> rows;

  const QStringList legacyCodes = {"0101", "0201", "1021", "1401", "1402", "1420", "2101", "6202", "1001",
                                   "5100", "5350", "5699"};
  rows.push_back(gridRow("grid_fee_scale_100", "grid: every cell of 100 items, fee-scale descriptions",
                         course(LegacyDay, legacyCodes, 100), "reference: the 100 look-ups in the 700-line scale"));
  rows.push_back(gridRow("grid_calculator_100", "grid: every cell of 100 items, calculator descriptions",
                         course(CalculatorDay, Setup::SampleCodes(), 100),
                         "reference: the 100 look-ups through the in-process calculator"));

  // A code typed into column 6 of a 40-item legacy course with its engine attached.
  {
    auto engine = std::make_shared<TNHSRules>();
    engine->BuildRuleTable();
    NhsRulesObserver() = engine;
    auto c = course(LegacyDay, QStringList{"0101", "0201", "1021", "1401", "1402", "1420", "2101", "6202", "1001"}, 40);
    c->AttachLegacyPricing();
    TStringGrid grid(TTreatmentGridObserver::ColumnCount, 2);
    auto observer = std::make_shared<TTreatmentGridObserver>(grid);
    auto filler = std::make_shared<TTreatmentFiller>();
    c->AddObserver(filler);
    c->AddObserver(observer);
    writeEveryCell(*observer, grid, *c);
    const int row = 5;
    auto item = c->GetTreatment(row - 1);
    grid.SetCurrentCell(TTreatmentGridObserver::ColCode, row);
    grid.SetEditorMode(true);
    const QString codes[] = {QStringLiteral("1402"), QStringLiteral("1401")};
    int n = 0;
    observer->SetCellText(*item, TTreatmentGridObserver::ColCode, codes[0], row);
    const bool checked = item->GetText() == "1402" && item->GetFee() == 15.0 &&
                         grid.Cell(TTreatmentGridObserver::ColDescription, row) == "Two surfaces" &&
                         c->GetEstimatePricing() != nullptr;
    const auto ours = bench::SampleMs(Runs, [&] {
      observer->SetCellText(*item, TTreatmentGridObserver::ColCode, codes[++n % 2], row);
    });
    double sink = 0;
    const auto reference = bench::SampleMs(Runs, [&] {
      engine->Reprice(*c);
      c->CalculateTotals();
      sink += c->GetTotal(0, 0);
    });
    rows.push_back(ComparedTableRow("grid_typed_code_40", "grid: a code typed into column 6 of a 40-item legacy course", ours,
                            reference, checked && sink > 0, "reference: the legacy engine's re-price alone"));
    c->RemoveObserver(observer);
    c->RemoveObserver(filler);
    c->DetachLegacyPricing();
    NhsRulesObserver().reset();
  }

  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTargets: under 100 ms for every cell of 100 items, under 50 ms for a typed code.\n");
  SetMediator(nullptr);
  return failed ? 1 : 0;
}
