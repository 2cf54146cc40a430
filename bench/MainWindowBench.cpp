// The main window's day switch as reception feels it: a member's day chosen, the day
// query, a load per appointment (and per patient), the layout and the painting of the
// book into an image; on the local server and through the proxy over loopback to the
// network data server stand-in (arvale-server), in one run. Beside them the store
// benchmark's day-view row (the day query and a load per appointment, no window) on
// each server, and a repaint of the same day, which reads nothing: the boxes keep
// their appointment and patient from one load of the book to the next. The actions
// (a member and a working day of the practice's span, drawn with a fixed seed) are
// timed in turn and the medians printed. The figures are those of whatever practice
// it is given: a day holds that practice's appointments a day (3 staff at 10 a day on
// the smoke practice, 6 at 16 on the small one, 20 at 22 on the large one). Before
// the table, both servers must have shown the same boxes for every action.
//
//   bench_main_window --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//
//   --practice  the base folder arvale-genpractice wrote (FOLDER/Server/Arvale.str and
//               practice.summary); it is copied, never changed
//   --size      the size's name (smoke: few samples)
//   --work      where the copies go (default FOLDER-main-window)
//   --samples   day switches timed on each server (default 100; smoke 3)

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/testsupport/FakeMediator.h"
#include "shell/Appoint.h"
#include "shell/TarvisMain.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeGenerator.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> dayView, daySwitch, repaint;
  std::vector<int> boxesShown;  // each action's, to compare the two servers
  double boxes = 0;
  int count = 0;
};

// The book's appointment area painted into an image of its size.
void paintBook(TMainForm& form, QImage& image) {
  TAppointmentWindow* book = form.AppointmentWindow();
  QWidget* panel = book->AppointmentPanel();
  if (image.size() != panel->size()) image = QImage(panel->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  book->PaintAppointments(painter, QRegion(panel->rect()));
}

struct Action {
  uint8_t staff;
  TDateTime day;
};

void measure(const std::shared_ptr<ITarvisServer>& server, const std::shared_ptr<testsupport::TFakeMediator>& mediator,
             const std::vector<Action>& actions, Figures& f) {
  SetDataServer(server);
  TMainForm form;
  form.resize(1280, 1024);
  form.AppointmentWindow()->resize(900, 900);
  QImage image;
  for (const Action& action : actions) {
    auto start = Clock::now();
    const std::vector<int32_t> ids = server->ListStaffDayAppointments(action.staff, action.day);
    for (int32_t id : ids) server->Get(id);
    f.dayView.push_back(bench::MsSince(start));

    // Another member's day: the calendar moves after the member was set.
    start = Clock::now();
    mediator->currentStaffID = action.staff;
    form.ApplicationState()->SetCalendarDate(action.day);
    paintBook(form, image);
    f.daySwitch.push_back(bench::MsSince(start));

    start = Clock::now();
    paintBook(form, image);
    f.repaint.push_back(bench::MsSince(start));
    f.boxes += form.AppointmentWindow()->AppointmentCount();
    f.boxesShown.push_back(int(form.AppointmentWindow()->AppointmentCount()));
    ++f.count;
    // Back to an empty day, so that the next switch always loads.
    mediator->currentStaffID = 0;
    form.ApplicationState()->SetCalendarDate(action.day - 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(app.arguments().mid(1), "bench_main_window", QStringLiteral("-main-window"), 3, 100, args))
    return 2;

  try {
    const TPracticeSummary summary = ReadPracticeSummary(args.practice);
    const TPracticeGeneratorResult& practice = summary.Result;
    if (practice.StaffIDs.empty()) throw std::runtime_error("the practice has no member with a book");
    QDir(args.work).removeRecursively();
    bench::UseBenchHome(args.work);
    CopyPracticeFiles(args.practice, args.work);
    RegisterTarvisServerClasses();
    // The copies' keys stay valid: the settings name this program's version.
    {
      TRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Startup"), true))
        throw std::runtime_error("cannot write the settings");
      registry.WriteString(QStringLiteral("Version"), TVersionInfo().GetValue(QStringLiteral("FileVersion")));
    }
    std::printf("practice %s (%s): %zu staff, %lld appointments, %zu patients; %d samples\n", qPrintable(args.practice),
                qPrintable(args.size), practice.StaffIDs.size(), static_cast<long long>(practice.Appointments),
                practice.PatientIDs.size(), args.samples);
    std::shared_ptr<ITarvisServer> local = bench::OpenLocalCopy(args.work);
    SetDataServer(nullptr);

    QProcess stand;
    const int portBase = bench::StartStandIn(stand, args.work, 600000, QDir(args.work).filePath(QStringLiteral("server.log")));
    auto proxy = TTarvisProxyServer::Create();
    proxy->SetTransport(bench::StandInTransport(portBase));

    auto mediator = std::make_shared<testsupport::TFakeMediator>();
    mediator->testingMode = false;
    mediator->staff = std::dynamic_pointer_cast<IStaff>(local->Load(TStaff::FixedID));
    if (!mediator->staff) throw std::runtime_error("the generated practice has no staff list");
    SetMediator(mediator);

    const std::vector<TDateTime> days = WorkingDays(practice.FirstDay, practice.LastDay);
    std::mt19937 random(7);
    std::vector<Action> actions;
    for (int i = 0; i < args.samples; ++i)
      actions.push_back({practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()]});

    Figures figures[2];
    measure(local, mediator, actions, figures[0]);
    measure(std::dynamic_pointer_cast<ITarvisServer>(proxy), mediator, actions, figures[1]);
    SetDataServer(nullptr);
    proxy->SetTransport(nullptr);
    stand.terminate();
    stand.waitForFinished(30000);
    SetMediator(nullptr);

    if (figures[0].boxesShown != figures[1].boxesShown) {
      std::printf("   the proxy showed other boxes than the local server\n");
      return 1;
    }
    std::printf("check: both servers showed the same boxes for each of the %d days\n", args.samples);
    std::printf("\n%-26s %6s %14s %14s %12s %14s\n", "server (median ms)", "boxes", "store day view",
                "day switch", "repaint", "switch/view");
    const char* names[2] = {"local", "proxy over loopback"};
    for (int k = 0; k < 2; ++k) {
      const Figures& f = figures[k];
      std::printf("%-26s %6.1f %14.3f %14.3f %12.3f %14.2f\n", names[k], f.boxes / std::max(1, f.count),
                  median(f.dayView), median(f.daySwitch), median(f.repaint), median(f.daySwitch) / median(f.dayView));
    }
    std::printf("(store day view: the day query and a load per appointment; day switch: the same through the main "
                "window with its patient loads, the layout and the painting into an image; repaint: the same day "
                "painted again)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_main_window: %s\n", e.what());
    return 1;
  }
  return 0;
}
