// Fee scales of fee lines at a practice's size (1,500 lines of 14 columns): the first
// look-up (which builds the look-ups) and later ones beside a linear scan that splits
// each line, as a scale without look-ups would; reading and writing the fee-scale
// file; decoding the stored scale; merging 1,500 lines into 1,500; one screen of the
// editor's grid painted (a frame is 16.7 ms) beside the same screen from a plain Qt
// model of the texts, already split.
#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "shell/FeeScalesFrm2.h"
#include "store/ComponentStream.h"

#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int LineCount = 1500;

QString nhsCode(int i) { return QStringLiteral("%1").arg(100 + i * 7, 4, 10, QLatin1Char('0')); }

// A line of 14 columns: category, code, description, NHS code, five fee types.
QString line(int i, int shift = 0) {
  return QStringLiteral("Cat%1,CODE%2,\"Treatment number %2, full\",%3,%4.50,%5.40,1.00,2.00,3.00,4.00,5.00,6.00,7.00,8.00")
      .arg(i % 12)
      .arg(i)
      .arg(nhsCode(i + shift))
      .arg(10 + i % 90)
      .arg(8 + i % 70);
}

std::shared_ptr<TFeeScale2> scale(int shift = 0) {
  auto s = std::make_shared<TFeeScale2>();
  s->SetDate(EncodeDate(2019, 4, 1));
  for (int i = 0; i < LineCount; ++i) s->GetFees().Add(line(i, shift));
  return s;
}

// The code looked up: the NHS code of a line three quarters down.
const QString Wanted = nhsCode(LineCount * 3 / 4);

void BM_FirstLookUp(benchmark::State& state) {
  auto s = scale();
  for (auto _ : state) {
    s->GetFees().Put(0, line(0));  // a change: the next look-up builds again
    benchmark::DoNotOptimize(s->IndexOfAlternativeCode(Wanted));
  }
}
BENCHMARK(BM_FirstLookUp)->Unit(benchmark::kMillisecond);

void BM_LaterLookUp(benchmark::State& state) {
  auto s = scale();
  s->IndexOfAlternativeCode(Wanted);
  for (auto _ : state) benchmark::DoNotOptimize(s->IndexOfAlternativeCode(Wanted));
}
BENCHMARK(BM_LaterLookUp)->Unit(benchmark::kMicrosecond);

void BM_LinearScan_Reference(benchmark::State& state) {
  auto s = scale();
  const QStringList lines = s->GetFees().ToStringList();
  for (auto _ : state) {
    int found = -1;
    for (int i = 0; i < lines.size() && found < 0; ++i) {
      TCommaStrings fields;
      fields.SetCommaText(lines[i]);
      if (fields.size() > 3 && fields[3].compare(Wanted, Qt::CaseInsensitive) == 0) found = i;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LinearScan_Reference)->Unit(benchmark::kMillisecond);

void BM_SaveFile(benchmark::State& state) {
  QTemporaryDir dir;
  auto s = scale();
  const QString path = dir.filePath(QStringLiteral("scale.txt"));
  for (auto _ : state) s->SaveToFile(path);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("scale.txt"));
  scale()->SaveToFile(path);
  for (auto _ : state) {
    auto s = std::make_shared<TFeeScale2>();
    s->LoadFromFile(path, false);
    benchmark::DoNotOptimize(s->FeeCount());
  }
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

void BM_DecodeStoredScale(benchmark::State& state) {
  RegisterModelClasses();
  const QByteArray bytes = ComponentToBytes(*scale());
  for (auto _ : state) benchmark::DoNotOptimize(ComponentFromBytes(bytes));
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_DecodeStoredScale)->Unit(benchmark::kMillisecond);

// Half the merged lines carry codes the scale has, half new ones.
void BM_Merge1500Into1500(benchmark::State& state) {
  TStringList file({QStringLiteral("01/04/2020"), QString(), QString()});
  for (int i = 0; i < LineCount; ++i) file.Add(line(i, LineCount / 2));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = scale();
    state.ResumeTiming();
    s->LoadFromLines(file, true);
    benchmark::DoNotOptimize(s->FeeCount());
  }
}
BENCHMARK(BM_Merge1500Into1500)->Unit(benchmark::kMillisecond);

const QStringList FeeTypeNames = {"NHS", "Denplan", "BUPA", "Private", "HDP"};

// A view of the editor's size, scrolled half way down.
void setUpView(QTableView& view, QAbstractItemModel& model) {
  view.setModel(&model);
  view.verticalHeader()->hide();
  view.verticalHeader()->setDefaultSectionSize(TFeeScalesForm2::DefaultRowHeight);
  view.resize(TFeeScalesForm2::DesignWidth, TFeeScalesForm2::DesignHeight);
  view.show();
  view.scrollTo(model.index(LineCount / 2, 0), QAbstractItemView::PositionAtTop);
}

// Each pass shows the scale anew: the screen's lines are split again, then painted.
void BM_GridScreenPainted(benchmark::State& state) {
  auto s = scale();
  TFeeLinesModel model(FeeTypeNames);
  QTableView view;
  setUpView(view, model);
  QPixmap screen(view.viewport()->size());
  for (auto _ : state) {
    model.SetFeeScale(s);
    view.scrollTo(model.index(LineCount / 2, 0), QAbstractItemView::PositionAtTop);
    view.viewport()->render(&screen);
  }
  state.counters["rows_split"] = benchmark::Counter(double(model.SplitCount()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GridScreenPainted)->Unit(benchmark::kMillisecond);

void BM_GridScreenPainted_Reference(benchmark::State& state) {
  auto s = scale();
  QStandardItemModel model(LineCount + 1, 4 + 2 * int(FeeTypeNames.size()));
  for (int i = 0; i < LineCount; ++i) {
    TCommaStrings fields;
    fields.SetCommaText(s->GetFees().Get(i));
    for (int c = 0; c < fields.size(); ++c) model.setItem(i, c, new QStandardItem(fields[c]));
  }
  QTableView view;
  setUpView(view, model);
  QPixmap screen(view.viewport()->size());
  for (auto _ : state) {
    view.scrollTo(model.index(LineCount / 2, 0), QAbstractItemView::PositionAtTop);
    view.viewport()->render(&screen);
  }
}
BENCHMARK(BM_GridScreenPainted_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
