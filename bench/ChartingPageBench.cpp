// The "Charting" page at the sizes a patient in the chair meets, each beside a
// reference measured in the same run:
//   - one treatment button pressed on 8 selected teeth (and on all 32 planned cells)
//     of a legacy course, through the page: 8 items added, each priced by the filler
//     and the course re-priced by the legacy engine, the chart painted afterwards;
//     beside the same 8 (or 32) item additions on a course nothing observes;
//   - the same press on a calculator course, re-priced by the fake calculator inside
//     the process, and through tools/arvale-fake-calculator as its own program (frames
//     over pipes), as a practice runs the calculator;
//   - the page's paint of the chart of a 200-item course with its icons from the icon
//     sheet, beside the chart benchmark's paint of the same course (small squares for
//     icons, no page).
// Each row checks first that the page did what the reference does. Plain timer, the
// median of the runs (the added items are taken off again between runs, untimed);
// prints a table and appends its rows to --csv FILE.
//   bench_charting_page [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/LegacyFeeScale.h"
#include "bench/store/BenchSystem.h"
#include "model/ChartButtons.h"
#include "model/FeeScales2.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/NHSRules.h"
#include "model/PricingServices.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/ChartingFrm.h"
#include "patient/TreatmentObservers.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculator.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"
#include "ui/WinPaintBox.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;

const TDateTime LegacyDay = EncodeDate(2018, 5, 1);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
constexpr int LabelWidth = 64;
int Runs = 51;

std::shared_ptr<TFeeScale2> feeScale() {
  return bench::LegacyFeeScale({.nhs = {"Diagnosis,0101,Examination,0101,10.00,8.00", "Fillings,1401,One surface,1401,10.00,8.00",
                                        "Fillings,1402,Two surfaces,1402,15.00,12.00",
                                        "Extractions,2101,Extraction,2101,10.00,8.00"}});
}

std::shared_ptr<TTreatmentCourse> newCourse(TDateTime date) {
  auto c = std::make_shared<TTreatmentCourse>();
  c->SetNewCourseValues();
  c->SetDate(date);
  c->AssignToothFlags(nullptr, 40);
  c->SetDefaultFeeType(TTreatment::NhsFeeType);
  return c;
}

// One button of one tooth-specific treatment with an icon per quadrant.
std::shared_ptr<TChartLayout> layoutOf(const QString& code) {
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(QStringLiteral("Bench"));
  auto* button = static_cast<TTreatmentButton*>(layout->NewButton(TTreatmentButton::StaticClass()));
  button->Caption = QStringLiteral("Fill");
  TChartTreatmentInfo* info = button->AddTreatment(0, code, QStringLiteral("Filling"), QString());
  for (int q = 1; q <= 4; ++q) {
    info->SetIconID(q, 9000 + q);
    info->SetSurfaceInfo(q, TSurfaces{sfMedial, sfOcclusal});
  }
  return layout;
}

std::vector<double> samples(const std::function<void()>& work, const std::function<void()>& undo) {
  std::vector<double> times;
  for (int i = 0; i < Runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(bench::MsSince(start));
    if (undo) undo();
  }
  return times;
}

void dropItemsFrom(ITreatmentCourse& c, int count) {
  while (c.TreatmentCount() > count) c.DeleteTreatment(c.TreatmentCount() - 1);
}

// The page over a course, its one button's treatment, the planned cells selected.
struct PageRig {
  QWidget sheet;
  std::unique_ptr<TChartingForm> page;
  std::shared_ptr<TTreatmentCourse> course;
  std::shared_ptr<TChartLayout> layout;
  std::shared_ptr<TTreatmentFiller> filler = std::make_shared<TTreatmentFiller>();

  PageRig(TDateTime date, const QString& code, int teeth) : course(newCourse(date)), layout(layoutOf(code)) {
    course->AddObserver(filler);
    course->AttachPricingEngine();
    sheet.resize(960, 430);
    page.reset(TPatientTabForm::CreateTabForm<TChartingForm>(&sheet, &sheet));
    page->resize(sheet.size());
    page->SetLayout(layout);
    page->SetCourse(course);
    for (int i = 0, selected = 0; i < page->Teeth().Count() && selected < teeth; ++i) {
      const TTooth& cell = page->Teeth().GetTooth(i);
      if (cell.Completed()) continue;
      const QPoint p = cell.Rect().center();
      page->ChartBoxMouseDown(p.x(), p.y(), TShiftState{ssCtrl}, TMouseButton::mbLeft);
      page->ChartBoxMouseUp(p.x(), p.y(), TShiftState{ssCtrl}, TMouseButton::mbLeft);
      ++selected;
    }
  }
  ~PageRig() {
    page.reset();
    course->DetachPricingEngine();
    course->RemoveObserver(filler);
  }
  void press() {
    page->Buttons()[0]->click();
    page->ChartBox()->grab();
  }
};

// The press through the page beside the same additions on a course nobody observes.
TTableRow pressRow(const std::string& id, const std::string& label, TDateTime date, const QString& code, int teeth,
                   const char* engine) {
  PageRig rig(date, code, teeth);
  rig.press();
  // The legacy engine leaves its pricing on the course; the calculator its totals.
  const bool priced = rig.course->UsesCalculator() ? rig.course->GetTotal(0, 0) > 0
                                                   : rig.course->GetEstimatePricing() != nullptr;
  bool checked = rig.course->TreatmentCount() == teeth && priced;
  for (int i = 0; checked && i < teeth; ++i) checked = rig.course->GetTreatment(i)->GetFee() > 0;
  dropItemsFrom(*rig.course, 0);
  const auto ours = samples([&] { rig.press(); }, [&] { dropItemsFrom(*rig.course, 0); });

  auto bare = newCourse(date);
  auto* button = static_cast<TTreatmentButton*>(rig.layout->GetButton(0));
  const TChartTreatmentInfo* info = button->GetTreatment(0);
  std::vector<int> toothNumbers;
  for (int i = 0; i < rig.page->Teeth().Count(); ++i)
    if (rig.page->Teeth().GetTooth(i).Selected()) toothNumbers.push_back(rig.page->Teeth().GetTooth(i).Tooth());
  const auto reference = samples(
      [&] {
        for (int tooth : toothNumbers) button->ApplyTreatment(nullptr, *bare, info, tooth, false);
      },
      [&] { dropItemsFrom(*bare, 0); });
  checked = checked && int(toothNumbers.size()) == teeth;
  return ComparedTableRow(id, label, ours, reference, checked,
                  std::string("engine: ") + engine + "; reference: the same additions, nothing observing");
}

// The chart benchmark's course of 200 items over every tooth, a third completed.
void fillCourse(ITreatmentCourse& c, int count) {
  static const int teeth[] = {18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28,
                              48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38};
  c.SetToothType(18, 0);
  c.SetToothType(38, 0);
  for (int i = 0; i < count; ++i) {
    auto item = c.NewTreatment();
    item->BeginUpdate();
    item->SetTooth(teeth[i % 32]);
    item->SetIconID(9001 + i % 7);
    item->SetComplete(i % 3 == 0);
    item->Changed(TTreatmentChange::Status);
    item->EndUpdate();
  }
}

TTableRow paintRow() {
  auto c = newCourse(LegacyDay);
  fillCourse(*c, 200);
  QWidget sheet;
  sheet.resize(960, 430);
  std::unique_ptr<TChartingForm> page(TPatientTabForm::CreateTabForm<TChartingForm>(&sheet, &sheet));
  page->resize(sheet.size());
  page->SetCourse(c);
  QImage picture(page->ChartBox()->size(), QImage::Format_ARGB32_Premultiplied);
  const auto paint = [&] {
    picture.fill(Qt::white);
    page->ChartBox()->render(&picture);
  };
  paint();
  // An icon of the sheet is drawn on the first cell holding items (tooth 18's planned
  // cell: tile 0, a grey disc, at its centre).
  const QPoint centre = page->Teeth().FindCell(17, false)->Rect().center();
  const bool checked = picture.pixelColor(centre) != QColor(Qt::white) && !page->Icons().SheetFailed();
  const auto ours = samples(paint, nullptr);

  TTeeth teeth;
  QImage image(600, 180, QImage::Format_ARGB32_Premultiplied);
  teeth.OnDrawTreatment = [](TTooth&, QPainter& canvas, TTreatment*, int32_t icon, int x, int y) {
    canvas.fillRect(QRect(x + 4 + icon % 4 * 6, y + 4 + icon / 4 % 4 * 6, 6, 6), QColor(0x30, 0x60, 0xC0));
  };
  teeth.SetCourse(c);
  const auto reference = samples(
      [&] {
        QPainter p(&image);
        p.fillRect(image.rect(), Qt::white);
        teeth.Draw(p, c.get());
      },
      nullptr);
  teeth.SetCourse(nullptr);
  page.reset();
  return ComparedTableRow("charting_paint_200", "charting page: paint of a 200-item course with its icons", ours, reference,
                  checked, "reference: the chart benchmark's paint of the same course");
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 2, Runs);
  Runs = args.runs;

  RegisterModelClasses();
  SetForceLegacyFeeCalculator(false);
  FeeScalesManager() = std::make_shared<TOneFeeScale>(feeScale());
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  JsonInteropCreator() = [] { return std::make_shared<TFakeCalculatorInterop>(); };
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  SetMediator(mediator);
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The charting page; median and p99 of %d runs (ms)\n\n", Runs);
  PrintTableHeader(LabelWidth, "reference");
  std::vector<TTableRow> rows;
  const QString calculatorCode = Setup::SampleCodes().first();
  rows.push_back(pressRow("charting_button_8_legacy", "charting page: a button on 8 teeth, legacy course", LegacyDay,
                          QStringLiteral("1401"), 8, "legacy rules"));
  rows.push_back(pressRow("charting_button_32_legacy", "charting page: a button on 32 teeth, legacy course", LegacyDay,
                          QStringLiteral("1401"), 32, "legacy rules"));
  rows.push_back(pressRow("charting_button_8_calculator", "charting page: a button on 8 teeth, calculator course",
                          CalculatorDay, calculatorCode, 8, "fake calculator in the process"));
  // The calculator as its own program, as a practice runs it.
  JsonInteropCreator() = [] { return CoJsonInterop::Create(); };
  Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  rows.push_back(pressRow("charting_button_8_calculator_program",
                          "charting page: a button on 8 teeth, calculator program", CalculatorDay, calculatorCode, 8,
                          "arvale-fake-calculator program"));
  rows.push_back(paintRow());

  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTargets: under 16 ms for a button on 8 teeth of a legacy course, under 300 ms on 32 teeth,\n"
              "under 16 ms for the paint of a 200-item course.\n");
  NhsRulesObserver().reset();
  CalculatorObserver().reset();
  FeeScalesManager().reset();
  SetMediator(nullptr);
  return failed ? 1 : 0;
}
