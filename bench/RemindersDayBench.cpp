// A reminder run's start on a copy of a practice arvale-genpractice made: the busiest
// day's appointments of every dentist and hygienist collected, each with a patient
// loaded and its mobile number checked, up to the moment the first text would go out
// (the reminder logic with a sender that stops the run at its first text). Beside it
// the same reads alone: each member's day listed and every appointment and patient
// fetched. Both must find the same appointments before timing (the row's check). Plain
// timer; prints milliseconds (median and 99th percentile) and appends the row to the
// one CSV.
//
//   bench_reminders_day --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/TarvisServer.h"
#include "integrations/AppointmentRemindersBusinessLogic.h"
#include "integrations/DayAppointments.h"
#include "mediator/TarvisMediator.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QFileInfo>

#include <chrono>
#include <fstream>
#include <string>
#include <cstdio>
#include <stdexcept>

namespace {

// Stops the run at its first text.
class FirstTextSender : public ISmsSender {
public:
  std::function<void()> onFirst;
  std::shared_ptr<IInterface> Send(const QString&, const QString&) override {
    if (onFirst) onFirst();
    return nullptr;
  }
  int32_t GetCredits(const std::shared_ptr<IInterface>&) override { return 0; }
};

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_reminders_day", QStringLiteral("-reminders"), 3, 40, args)) return 2;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  FreshPracticeCopy(args, TVersionInfo().GetValue(QStringLiteral("FileVersion")));
  RegisterTarvisServerClasses();
  TMediator::Create(false, TProgramKind::pkFull);
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  const std::shared_ptr<IDataServer> data = DataServer();

  // The busiest day of the practice's span.
  TDateTime busiest = summary.Result.FirstDay;
  size_t most = 0;
  for (TDateTime day = summary.Result.FirstDay; day <= summary.Result.LastDay; day += 1) {
    const size_t count = TAppointmentUtilities::GetDayAppointmentIDs(day).size();
    if (count > most) most = count, busiest = day;
  }

  // The reads alone: the day's lists, then each appointment and its patient.
  auto reads = [&] {
    size_t withPatient = 0;
    for (int32_t staffID : TStaffUtilities::GetStaffIDs({TStaffType::stDentist, TStaffType::stHygienist}))
      for (int32_t id : server->ListStaffDayAppointments(static_cast<uint8_t>(staffID), busiest)) {
        auto appointment = std::dynamic_pointer_cast<IAppointment>(data->Load(id));
        if (!appointment || appointment->GetPatientID() == 0) continue;
        if (data->Get(appointment->GetPatientID())) ++withPatient;
      }
    return withPatient;
  };
  // The run up to its first text; the items it collected.
  size_t collected = 0;
  auto logicRun = [&] {
    auto sender = std::make_shared<FirstTextSender>();
    TAppointmentRemindersBusinessLogic logic(sender, std::make_shared<TSmsPreferences>(), busiest);
    sender->onFirst = [&] { logic.Cancel(); };
    logic.Run();
    collected = logic.Appointments().size();
  };
  logicRun();
  const size_t expected = reads();
  if (collected != expected) {
    std::fprintf(stderr, "bench_reminders_day: the run took %zu appointments, the reads %zu\n", collected, expected);
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < args.samples; ++i) {
    auto t = std::chrono::steady_clock::now();
    logicRun();
    ours.push_back(bench::MsSince(t));
    t = std::chrono::steady_clock::now();
    reads();
    theirs.push_back(bench::MsSince(t));
  }
  ReleaseTarvisVariables();
  std::printf("Reminders: the busiest day (%s, %zu appointments, %zu with a patient) up to the first text, ms\n",
              qPrintable(FormatDateTime(u"dd/mm/yyyy", busiest)), most, expected);
  PrintTableHeader(52, "reads");
  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(args.work, QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableRow(52,
                ComparedTableRow("reminders_busiest_day", "reminders: busiest day collected and checked", ours, theirs,
                                 true,
                                 std::to_string(expected) + " appointments with a patient; reference: day lists, "
                                 "appointments and patients read alone"),
                csv, args.size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_reminders_day: %s\n", e.what());
    return 1;
  }
}
