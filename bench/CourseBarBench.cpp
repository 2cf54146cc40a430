// The dental patient window's course switch, beside a reference measured in the same
// run:
//   - switching the window between two 40-item legacy courses (pages detached, the
//     engine, filler and course observer moved, the course bar refreshed), beside the
//     legacy engine's re-price of one of them alone;
//   - the same for two calculator courses with the fake calculator inside the process,
//     beside the calculator's re-price of one of them alone;
//   - the first price-relevant item change after opening a patient of 60 courses read
//     from a stream (the balance totals every course), beside the second.
// Each row checks first that the window ends on the course it was given with that
// course priced. Plain timer, the median of the runs; prints a table and appends its
// rows to --csv FILE.
//   bench_course_bar [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalFactoryUnit.h"
#include "model/DotNetCalculatorUnit.h"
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
#include "patient/DentalPatientFrm.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculator.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"
#include "tools/pricer/Pricer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

namespace Setup = FakeCalculatorSetup;

const TDateTime LegacyDay = EncodeDate(2018, 5, 1);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 2);
int Runs = 101;
constexpr int LabelWidth = 64;
constexpr int Items = 40;

std::shared_ptr<TFeeScale2> feeScale() {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2018, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  for (const char* line : {"Diagnosis,0101,Examination,0101,10.00,8.00", "Radiographs,0201,Small film,0201,4.00,3.20",
                           "Fillings,1401,One surface,1401,10.00,8.00", "Fillings,1402,Two surfaces,1402,15.00,12.00",
                           "Extractions,2101,Extraction,2101,10.00,8.00", "Periodontal,1001,Scale and polish,1001,12.00,9.60"})
    scale->GetFees().Add(QString::fromLatin1(line));
  return scale;
}

void fill(ITreatmentCourse& c, TDateTime date, const QStringList& codes) {
  static const int teeth[] = {0, 11, 14, 16, 21, 26, 36, 46, 47, 48};
  c.SetDate(date);
  for (int i = 0; i < Items; ++i) {
    auto item = c.NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(codes[i % codes.size()]);
    item->SetTooth(teeth[i % std::size(teeth)]);
    item->SetStatus({TTreatmentState::tsEstimate});
    item->SetDate(date + i % 5);
    item->EndUpdate();
  }
}

// A window over a new patient holding two courses of the date and codes; switches
// between them, beside the engine's re-price of one.
TTableRow switchRow(const std::string& id, const std::string& label, TDateTime date, const QStringList& codes,
                    const std::function<void(ITreatmentCourse&)>& reprice, const std::string& note) {
  std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
  form->SetPatientID(0);
  auto courses = std::make_shared<TCourses>();
  const auto a = courses->AddCourse();
  const auto b = courses->AddCourse();
  fill(*a, date, codes);
  fill(*b, date, codes);
  form->DentalBundle()->SetCourses(courses);
  form->SetCurrentCourse(a);
  form->SetCurrentCourse(b);
  const bool checked = form->CurrentCourse() == b && b->GetTotal(0, 0) > 0 && a->GetTotal(0, 0) > 0;
  int n = 0;
  const auto ours = bench::SampleMs(Runs, [&] { form->SetCurrentCourse(++n % 2 ? a : b); });
  double sink = 0;
  const auto reference = bench::SampleMs(Runs, [&] {
    reprice(*a);
    sink += a->GetTotal(0, 0);
  });
  form->SetCurrentCourse(nullptr);
  return ComparedTableRow(id, label, ours, reference, checked && sink > 0, note);
}

// A window over a new patient with 60 legacy courses of 5 to 40 items, the last one
// shown: the first price-relevant item change totals every course for the balance;
// the second only the changed one. Each sample opens a fresh window (untimed).
TTableRow firstChangeRow() {
  constexpr int Courses = 60;
  constexpr int FreshRuns = 21;
  const QStringList codes{"0101", "0201", "1401", "1402", "2101", "1001"};
  std::vector<double> first, second;
  bool checked = true;
  for (int run = 0; run < FreshRuns; ++run) {
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetPatientID(0);
    auto courses = std::make_shared<TCourses>();
    for (int i = 0; i < Courses; ++i) {
      const auto c = courses->AddCourse();
      c->SetDate(LegacyDay - (Courses - i) * 30);
      for (int k = 0; k < 5 + (i * 7) % 36; ++k) {
        auto item = c->NewTreatment();
        item->BeginUpdate();
        item->SetFeeType(TTreatment::NhsFeeType);
        item->SetText(codes[k % codes.size()]);
        item->SetStatus({TTreatmentState::tsEstimate});
        item->EndUpdate();
      }
    }
    // Courses read from the store come with their totals not yet worked out.
    auto stored = std::dynamic_pointer_cast<ICourses>(courses->Clone());
    form->DentalBundle()->SetCourses(stored);
    const auto shown = stored->GetCourse(Courses - 1);
    form->SetCurrentCourse(shown);
    const auto item = shown->GetTreatment(0);
    auto start = std::chrono::steady_clock::now();
    item->SetTooth(16);
    first.push_back(bench::MsSince(start));
    start = std::chrono::steady_clock::now();
    item->SetTooth(26);
    second.push_back(bench::MsSince(start));
    checked = checked && form->DentalBundle()->GetDentalPatient()->GetTotalsData()[0] > 0;
    form->SetCurrentCourse(nullptr);
  }
  return ComparedTableRow("course_first_change_60", "course bar: first item change, 60-course patient", first, second, checked,
                  "reference: the second item change of the same window");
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
  // An empty practice data file: the window's patient is a new one.
  RegisterTarvisServerClasses();
  QDir().mkpath(QDir(home.path()).filePath(QStringLiteral("Server")));
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  SetDentalFactory(std::make_shared<TDentalFactory>());
  SetForceLegacyFeeCalculator(false);
  FeeScalesManager() = std::make_shared<TOneFeeScale>(feeScale());
  auto engine = std::make_shared<TNHSRules>();
  engine->BuildRuleTable();
  NhsRulesObserver() = engine;
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  auto* dentist = mediator->staff->NewDentist();
  dentist->ID = 1;
  dentist->Name = QStringLiteral("Dentist 1");
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  JsonInteropCreator() = [] { return std::make_shared<TFakeCalculatorInterop>(); };
  mediator->pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  SetMediator(mediator);
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The dental patient window's course switch; median and p99 of %d runs (ms)\n\n", Runs);
  PrintTableHeader(LabelWidth, "reference");
  std::vector<TTableRow> rows;
  rows.push_back(switchRow("course_switch_legacy_40", "course bar: switch between two 40-item legacy courses", LegacyDay,
                           QStringList{"0101", "0201", "1401", "1402", "2101", "1001"},
                           [&](ITreatmentCourse& c) {
                             engine->Reprice(c);
                             c.CalculateTotals();
                           },
                           "reference: the legacy engine's re-price of one course alone"));
  rows.push_back(switchRow("course_switch_calculator_40", "course bar: switch between two 40-item calculator courses",
                           CalculatorDay, Setup::SampleCodes(),
                           [](ITreatmentCourse& c) { CalculatorObserver()->Attached(c); },
                           "reference: the in-process calculator's re-price of one course alone"));

  rows.push_back(firstChangeRow());

  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTarget: under 50 ms for a switch between legacy courses.\n");
  CalculatorObserver().reset();
  NhsRulesObserver().reset();
  SetMediator(nullptr);
  SetDataServer(nullptr);
  return failed ? 1 : 0;
}
