// The "Treatment" page at the sizes a patient in the chair meets, each row beside a
// reference measured in the same run:
//   - one keystroke in the code cell of a 40-item course: the page's typed text
//     (the item's code, the filler's fees, the row's price refresh, the engine's
//     re-price, the totals labels), on a legacy course and on a course priced by the
//     fake calculator program (a child process, as the real component is), each
//     beside the course's CalculateTotals alone;
//   - RefillGrid of a 100-item course beside filling a QStandardItemModel with the
//     same 12 texts a row.
// Each row checks first that the page shows what the course holds. Plain timer, the
// median of the runs; prints a table and appends its rows to --csv FILE.
//   bench_treatment_page [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/LegacyFeeScale.h"
#include "bench/store/BenchSystem.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/NHSRules.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/TreatmentFrm.h"
#include "patient/TreatmentObservers.h"
#include "platform/JsonInterop.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;
using Col = TTreatmentGridObserver::Column;

const TDateTime LegacyDay = EncodeDate(2018, 5, 1);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
constexpr int LabelWidth = 64;
int Runs = 101;

std::shared_ptr<TFeeScale2> feeScale() { return bench::LegacyFeeScale(); }

// A stand-alone course of NHS items, each an estimate, coded in turn from the list.
std::shared_ptr<TTreatmentCourse> course(TDateTime date, const QStringList& codes, int items) {
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  auto c = std::make_shared<TTreatmentCourse>();
  c->SetNewCourseValues();
  c->SetDate(date);
  c->SetDefaultFeeType(TTreatment::NhsFeeType);
  c->SetDefaultStaffID(1);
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

// The page over the course with the window's filler, its engine attached.
struct TPageOnCourse {
  explicit TPageOnCourse(const std::shared_ptr<TTreatmentCourse>& course) : c(course) {
    c->AttachPricingEngine();
    c->AddObserver(filler);
    page.reset(TPatientTabForm::CreateTabForm<TTreatmentForm>(nullptr, &host));
    page->SetCourse(c);
  }
  ~TPageOnCourse() {
    page->DetachCourse();
    page.reset();
    c->RemoveObserver(filler);
    c->DetachPricingEngine();
  }
  std::shared_ptr<TTreatmentCourse> c;
  std::shared_ptr<TTreatmentFiller> filler = std::make_shared<TTreatmentFiller>();
  QWidget host;
  std::unique_ptr<TTreatmentForm> page;
};

QString money(double value) { return QString::number(value, 'f', 2); }

// One keystroke in the code cell of row 5: the code typed alternates between two.
TTableRow keystrokeRow(const std::string& id, const std::string& label, const std::shared_ptr<TTreatmentCourse>& c,
                       const QString& first, const QString& second, double firstFee) {
  TPageOnCourse on(c);
  TTreatmentForm& page = *on.page;
  const int row = 5;
  page.TreatmentGridSelectCell(Col::ColCode, row);
  page.Grid().SetEditorMode(true);
  page.TreatmentGridSetEditText(Col::ColCode, row, first);
  const auto item = c->GetTreatment(row - 1);
  const bool checked = item->GetText() == first && item->GetFee() == firstFee &&
                       page.Grid().Cell(Col::ColFee, row) == money(firstFee) &&
                       page.EstTotalLabel()->text() == money(c->GetTotal(0, 0)) && c->GetTotal(0, 0) > 0;
  int n = 0;
  const QString codes[] = {second, first};
  const auto ours = bench::SampleMs(Runs, [&] { page.TreatmentGridSetEditText(Col::ColCode, row, codes[n++ % 2]); });
  double sink = 0;
  const auto reference = bench::SampleMs(Runs, [&] {
    c->CalculateTotals();
    sink += c->GetTotal(0, 0);
  });
  page.Grid().SetEditorMode(false);
  return ComparedTableRow(id, label, ours, reference, checked && sink > 0, "reference: the course's CalculateTotals alone");
}

TTableRow refillRow(const std::shared_ptr<TTreatmentCourse>& c) {
  TPageOnCourse on(c);
  TTreatmentForm& page = *on.page;
  const auto ours = bench::SampleMs(Runs, [&] { page.RefillGrid(); });
  // The same texts into a model of the widget library.
  std::vector<QStringList> texts;
  for (int row = 1; row < page.Grid().RowCount(); ++row) {
    QStringList line;
    for (int col = 0; col < page.Grid().ColCount(); ++col) line << page.Grid().Cell(col, row);
    texts.push_back(line);
  }
  QStandardItemModel model;
  const auto reference = bench::SampleMs(Runs, [&] {
    model.clear();
    model.setRowCount(int(texts.size()));
    model.setColumnCount(Col::ColumnCount);
    for (int row = 0; row < int(texts.size()); ++row)
      for (int col = 0; col < Col::ColumnCount; ++col) model.setItem(row, col, new QStandardItem(texts[row][col]));
  });
  bool checked = page.Grid().RowCount() == c->TreatmentCount() + 2 && model.rowCount() == c->TreatmentCount() + 1;
  for (int row = 1; checked && row <= c->TreatmentCount(); ++row)
    checked = page.Grid().Object(row) == c->GetTreatment(row - 1).get() &&
              page.Grid().Cell(Col::ColCode, row) == c->GetTreatment(row - 1)->GetText() &&
              model.item(row - 1, Col::ColDescription)->text() == page.Grid().Cell(Col::ColDescription, row) &&
              !page.Grid().Cell(Col::ColDescription, row).isEmpty();
  return ComparedTableRow("page_refill_100", "page: RefillGrid of a 100-item legacy course", ours, reference, checked,
                  "reference: a QStandardItemModel filled with the same texts");
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 3, Runs);
  Runs = args.runs;

  RegisterModelClasses();
  SetForceLegacyFeeCalculator(false);
  FeeScalesManager() = std::make_shared<TOneFeeScale>(feeScale());
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  for (int id = 1; id <= 3; ++id) {
    auto* dentist = mediator->staff->NewDentist();
    dentist->ID = id;
    dentist->Name = QStringLiteral("Dentist %1").arg(id);
  }
  // The calculator program over the sample fee scales, started as the component is.
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  JsonInteropCreator() = [] {
    return std::static_pointer_cast<IJsonInterop>(
        std::make_shared<TJsonInteropProcess>(QStringLiteral(ARVALE_FAKE_CALCULATOR), QStringList{}));
  };
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();
  SetMediator(mediator);

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The Treatment page; median and p99 of %d runs (ms)\n\n", Runs);
  PrintTableHeader(LabelWidth, "reference");
  std::vector<TTableRow> rows;

  const QStringList legacyCodes = {"0101", "0201", "1021", "1401", "1402", "1420", "2101", "6202", "1001"};
  rows.push_back(keystrokeRow("page_keystroke_legacy_40", "page: a keystroke in the code cell, 40-item legacy course",
                              course(LegacyDay, legacyCodes, 40), QStringLiteral("1402"), QStringLiteral("1401"), 15.0));
  rows.push_back(keystrokeRow("page_keystroke_calculator_40",
                              "page: a keystroke in the code cell, 40-item calculator course",
                              course(CalculatorDay, Setup::SampleCodes(), 40), QStringLiteral("1402"),
                              QStringLiteral("1401"), 52.5));
  rows.push_back(refillRow(course(LegacyDay, legacyCodes, 100)));

  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTargets: a keystroke under 50 ms (legacy) and 150 ms (calculator); a refill of 100 items under "
              "100 ms.\n");
  CalculatorObserver().reset();
  SetMediator(nullptr);
  NhsRulesObserver().reset();
  return failed ? 1 : 0;
}
