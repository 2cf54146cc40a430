// The dental chart's painting: the whole chart of a course of 200 items, and what one
// item's change repaints, beside painting only the 64 tooth pictures. After the runs
// a table gives each figure against the 2 ms a full paint may take and beside the
// tooth pictures alone; "cells per change" counts the rectangles a change asks to
// repaint.

#include "model/ModelClasses.h"
#include "model/Teeth.h"
#include "model/TreatmentCourse.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kBudgetSeconds = 0.002;
const int kTeeth[] = {18, 17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27, 28,
                      48, 47, 46, 45, 44, 43, 42, 41, 31, 32, 33, 34, 35, 36, 37, 38};

// A course of `count` items over every tooth, a third of them completed, drawn by a
// page that paints a small icon for each.
struct ChartOfACourse {
  std::shared_ptr<TTreatmentCourse> course = std::make_shared<TTreatmentCourse>();
  TTeeth teeth;
  QImage image{600, 180, QImage::Format_ARGB32_Premultiplied};
  QRegion pending;

  explicit ChartOfACourse(int count) {
    RegisterModelClasses();
    course->AssignToothFlags(nullptr, 40);
    course->SetToothType(18, 0);
    course->SetToothType(38, 0);
    for (int i = 0; i < count; ++i) {
      auto item = course->NewTreatment();
      item->BeginUpdate();
      item->SetTooth(kTeeth[i % 32]);
      item->SetIconID(i % 7);
      item->SetComplete(i % 3 == 0);
      item->Changed(TTreatmentChange::Status);
      item->EndUpdate();
    }
    teeth.OnDrawTreatment = [](TTooth&, QPainter& canvas, TTreatment*, int32_t icon, int x, int y) {
      canvas.fillRect(QRect(x + 4 + icon % 4 * 6, y + 4 + icon / 4 * 6, 6, 6), QColor(0x30, 0x60, 0xC0));
    };
    teeth.OnInvalidate = [this](TTeeth&, const QRect& rect) { pending += rect.isNull() ? image.rect() : rect; };
    teeth.SetCourse(course);
    pending = QRegion();
  }
  ~ChartOfACourse() { teeth.SetCourse(nullptr); }

  void paint(const QRegion& region) {
    QPainter p(&image);
    p.setClipRegion(region);
    p.fillRect(region.boundingRect(), Qt::white);
    teeth.Draw(p, course.get());
  }
};

void BM_PaintWholeChart(benchmark::State& state) {
  ChartOfACourse chart(int(state.range(0)));
  const QRegion all(chart.image.rect());
  for (auto _ : state) chart.paint(all);
}
BENCHMARK(BM_PaintWholeChart)->Arg(200)->Unit(benchmark::kMicrosecond);

// One item moves to the next tooth; the chart repaints what it asked for.
void BM_OneItemChangesAndItsCellsRepaint(benchmark::State& state) {
  ChartOfACourse chart(int(state.range(0)));
  const std::shared_ptr<TTreatment> item = chart.course->GetTreatment(1);
  int step = 0;
  int64_t rectangles = 0;
  for (auto _ : state) {
    step = (step + 1) % 32;
    item->SetTooth(kTeeth[step]);
    rectangles += chart.pending.rectCount();
    chart.paint(chart.pending);
    chart.pending = QRegion();
  }
  state.counters["cells per change"] = benchmark::Counter(double(rectangles) / double(state.iterations()));
}
BENCHMARK(BM_OneItemChangesAndItsCellsRepaint)->Arg(200)->Unit(benchmark::kMicrosecond);

// The reference: the 64 tooth pictures alone.
void BM_ReferenceToothPictures(benchmark::State& state) {
  TTeeth teeth;
  const std::vector<QImage> pictures = TTeeth::ToothPictures();
  QImage image(600, 180, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
    for (int i = 0; i < teeth.Count(); ++i) {
      const TTooth& cell = teeth.GetTooth(i);
      p.drawImage(cell.Rect().topLeft(), pictures[cell.Front() ? 0 : 1]);
    }
  }
}
BENCHMARK(BM_ReferenceToothPictures)->Unit(benchmark::kMicrosecond);

class BudgetReporter : public benchmark::ConsoleReporter {
public:
  std::vector<std::pair<std::string, double>> seconds;

  BudgetReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds.emplace_back(run.benchmark_name(), run.real_accumulated_time / double(run.iterations));
    ConsoleReporter::ReportRuns(runs);
  }
};

void printTable(const BudgetReporter& reporter) {
  double reference = 0;
  for (const auto& [name, s] : reporter.seconds)
    if (name.find("Reference") != std::string::npos) reference = s;
  std::printf("\n%-42s %12s %16s %18s\n", "work", "time (ms)", "share of 2 ms", "x tooth pictures");
  for (const auto& [name, s] : reporter.seconds) {
    std::printf("%-42s %12.3f %15.1f%% ", name.c_str(), s * 1e3, 100.0 * s / kBudgetSeconds);
    if (reference > 0) std::printf("%18.1f\n", s / reference);
    else std::printf("%18s\n", "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BudgetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter);
  benchmark::Shutdown();
  return 0;
}
