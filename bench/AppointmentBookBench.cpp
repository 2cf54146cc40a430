// The appointment book's hot paths against one frame at 60 Hz (16.7 ms): laying out
// and painting a busy day after a day switch, and following the mouse while an
// appointment is dragged (the outline moves a slot, the area under the old and the
// new outline repaints). After the runs a table gives each figure as a share of one
// frame and beside an empty repaint of the area: a share below 100 % keeps up with the
// screen.

#include "platform/SysUtils.h"
#include "shell/Appoint.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

// A day of `count` appointments from 8:00 in 10-minute slots, many overlapping,
// painted by an owner that draws what the main window draws: a filled box and two
// lines of text.
struct BusyDay {
  TAppointmentWindow book;
  QFont font = FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13);
  QImage image;

  explicit BusyDay(int count) {
    const TDateTime day = EncodeDate(2024, 3, 15);
    book.resize(520, 700);
    book.SetDate(day);
    book.OnPaintAppointment = [this](QPainter& canvas, TDateTime, TDateTime start, quint16 length,
                                     QRect rect, qint32 ref, bool selected) {
      canvas.setPen(Qt::black);
      canvas.setBrush(selected ? QColor(0x90, 0xB0, 0xE0) : QColor(0xCC, 0xE5, 0xFF));
      canvas.drawRect(rect.adjusted(0, 0, -1, -1));
      canvas.setFont(font);
      canvas.drawText(rect.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      Format(u"Patient %d\n%s %d mins",
                             {int(ref), FormatDateTime(u"h:nn am/pm", start), int(length)}));
    };
    book.SetOnLoadAppointments([this, count, day](QObject*) {
      for (int i = 0; i < count; ++i) {
        const int minutes = (i * 37) % (11 * 60);
        book.AddAppointment(quint16(10 + (i % 5) * 10), i + 1,
                            day + EncodeTime(8 + minutes / 60, minutes % 60, 0, 0));
      }
    });
    image = QImage(book.AppointmentPanel()->size(), QImage::Format_ARGB32_Premultiplied);
  }

  void paint(const QRegion& region) {
    QPainter p(&image);
    p.setClipRegion(region);
    p.fillRect(region.boundingRect(), Qt::white);
    book.PaintAppointments(p, region);
    book.PaintOutlines(p);
  }
};

// A day switch: reload (one layout) and paint the whole area.
void BM_ReloadLayoutAndPaintDay(benchmark::State& state) {
  BusyDay day(int(state.range(0)));
  const QRegion all(day.image.rect());
  for (auto _ : state) {
    day.book.Reload();
    day.paint(all);
  }
}
BENCHMARK(BM_ReloadLayoutAndPaintDay)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

// Following the mouse during a drag: one slot further each step, repainting the
// area under the old and the new outline.
void BM_DragOutlineFollowsTheMouse(benchmark::State& state) {
  BusyDay day(int(state.range(0)));
  const TAppointmentWrapper* grabbed = day.book.Appointments(0);
  const QPoint press = grabbed->Rect.center();
  day.book.MouseDown(Qt::LeftButton, Qt::LeftButton, press);
  const int h = day.book.TimePanel()->SlotHeight();
  day.book.DragOver(&day.book, press, TDragState::dsDragEnter);
  int step = 0;
  for (auto _ : state) {
    const QRegion before = day.book.OutlineRegion();
    step = (step + 1) % 60;
    day.book.DragOver(&day.book, press + QPoint(0, step * h), TDragState::dsDragMove);
    day.paint(before.united(day.book.OutlineRegion()));
  }
}
BENCHMARK(BM_DragOutlineFollowsTheMouse)->Arg(60)->Unit(benchmark::kMicrosecond);

// Following the mouse while the drag tab changes a length: the outline grows or
// shrinks by a slot each step, the time tip follows, the area under both outlines
// repaints.
void BM_ResizeOutlineFollowsTheMouse(benchmark::State& state) {
  BusyDay day(int(state.range(0)));
  const TAppointmentWrapper* grabbed = day.book.Appointments(0);
  day.book.MouseDown(Qt::LeftButton, Qt::LeftButton, grabbed->Rect.center());
  day.book.MouseUp(Qt::LeftButton, grabbed->Rect.center());
  const QPoint tab = day.book.DragTabRect().center();
  day.book.MouseDown(Qt::LeftButton, Qt::LeftButton, tab);
  const int h = day.book.TimePanel()->SlotHeight();
  int step = 0;
  for (auto _ : state) {
    const QRegion before = day.book.OutlineRegion();
    step = (step + 1) % 30;
    day.book.MouseMove(Qt::LeftButton, tab + QPoint(0, step * h));
    day.paint(before.united(day.book.OutlineRegion()));
  }
}
BENCHMARK(BM_ResizeOutlineFollowsTheMouse)->Arg(60)->Unit(benchmark::kMicrosecond);

// The reference: one plain full repaint of the same area with nothing on it.
void BM_ReferenceEmptyRepaint(benchmark::State& state) {
  QImage image(420, 1151, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::white);
  }
}
BENCHMARK(BM_ReferenceEmptyRepaint)->Unit(benchmark::kMicrosecond);

// The console report, keeping each benchmark's time per iteration for the table.
class FrameReporter : public benchmark::ConsoleReporter {
public:
  std::vector<std::pair<std::string, double>> seconds;

  FrameReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds.emplace_back(run.benchmark_name(), run.real_accumulated_time / double(run.iterations));
    ConsoleReporter::ReportRuns(runs);
  }
};

void printTable(const FrameReporter& reporter) {
  double reference = 0;
  for (const auto& [name, s] : reporter.seconds)
    if (name.find("Reference") != std::string::npos) reference = s;
  std::printf("\n%-36s %12s %16s %18s\n", "work", "time (ms)", "share of a frame",
              "x empty repaint");
  for (const auto& [name, s] : reporter.seconds) {
    std::printf("%-36s %12.3f %15.1f%% ", name.c_str(), s * 1e3, 100.0 * s / kFrameSeconds);
    if (reference > 0) std::printf("%18.1f\n", s / reference);
    else std::printf("%18s\n", "-");
  }
  std::printf("(one frame at 60 Hz = %.1f ms)\n", kFrameSeconds * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  FrameReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter);
  benchmark::Shutdown();
  return 0;
}
