// The main window's day switch as reception feels it: a member's day chosen, the day
// query, a load per appointment (and per patient), the layout and the painting of the
// book into an image; on the local server and through the proxy over loopback to the
// network data server stand-in (arvale-server), in one run. Beside them the store
// benchmark's day-view row (the day query and a load per appointment, no window) on
// each server, and a repaint of the same day, which reads nothing: the boxes keep
// their appointment and patient from one load of the book to the next. The actions
// are timed in turn and the medians printed.
//
//   bench_main_window [staff] [years] [appointments-per-day] [patients] [rounds]
//                     (default 20 5 22 50000 200: about 600,000 appointments; the
//                     files go to a temporary folder)

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/testsupport/FakeMediator.h"
#include "shell/Appoint.h"
#include "shell/TarvisMain.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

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
    ++f.count;
    // Back to an empty day, so that the next switch always loads.
    mediator->currentStaffID = 0;
    form.ApplicationState()->SetCalendarDate(action.day - 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temp;
  bench::UseBenchHome(temp.path());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TPracticeGeneratorOptions options = bench::PracticeOptionsFromArgs(argc, argv, 20, 5, 22);
  options.Patients = argc > 4 ? std::atoi(argv[4]) : 50000;
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 200;

  try {
    RegisterTarvisServerClasses();
    QDir(temp.path()).mkpath("Server");
    const QString dataFile = TTarvisLocalServer::DataFileName();
    TPracticeGeneratorResult practice;
    const auto generating = Clock::now();
    {
      auto server = TTarvisLocalServer::Create(dataFile);
      SetDataServer(nullptr);
      practice = GeneratePractice(*server, options);
    }
    std::printf("practice: %d staff, %lld appointments, %d patients (made in %.0f s)\n", options.Staff,
                static_cast<long long>(practice.Appointments), options.Patients, bench::MsSince(generating) / 1000);
    std::shared_ptr<ITarvisServer> local = bench::OpenLocalCopy(temp.path());
    SetDataServer(nullptr);

    QProcess stand;
    const int portBase = bench::StartStandIn(stand, temp.path(), 600000);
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
    for (int i = 0; i < rounds; ++i)
      actions.push_back({practice.StaffIDs[random() % practice.StaffIDs.size()], days[random() % days.size()]});

    Figures figures[2];
    measure(local, mediator, actions, figures[0]);
    measure(std::dynamic_pointer_cast<ITarvisServer>(proxy), mediator, actions, figures[1]);
    SetDataServer(nullptr);
    proxy->SetTransport(nullptr);
    stand.terminate();
    stand.waitForFinished(30000);
    SetMediator(nullptr);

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
