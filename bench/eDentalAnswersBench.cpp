// eDental answers applied to a practice data file, each beside a reference measured in
// the same run:
// - payment-schedule answers of 500 and 2,000 items through the "schedule" handler
//   (parse, the request's record, every item reconciled into its course, the report
//   written), beside saving the same number of courses reconciled directly;
// - 1,000 "claimSent" answers posted from a fake adapter thread through the transport
//   until the last is applied on the main thread, beside the same answers handed to
//   the handler directly on the main thread.
// Both sides are checked (every course closed or sent). One sample a row: prints a
// table (items or answers per second in the note) and appends its rows to --csv FILE.
// --smoke (--size smoke) runs small sizes (the test suite's run).
//   bench_edental_answers [--size NAME] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "bench/ClaimedCourse.h"
#include "claims/DpdUtils.h"
#include "claims/eDentalResponses.h"
#include "claims/eDentalTransport.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/Treatments.h"
#include "model/claims/EdiPrefs.h"
#include "model/claims/ScheduleInfo.h"
#include "model/eDentalUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An adapter that only keeps the callback, so that a thread can answer through it.
class ThreadAdapter : public IEDentalInterop {
public:
  void Initialize(const QString&, TEDentalCallback callback) override { m_callback = std::move(callback); }
  std::optional<QString> Send(const QString&) override { return std::nullopt; }
  QString FunctionRequest(const QString&) override { return {}; }
  const TEDentalCallback& Callback() const { return m_callback; }

private:
  TEDentalCallback m_callback;
};

std::shared_ptr<TCourses> storeCourse(IDataServer& server, int32_t ediRef, TEdiStatus status) {
  return bench::StoreClaimedCourse(server, ediRef, status).courses;
}

TJsonValue scheduleAnswer(const QString& transactionId, int32_t firstRef, int items) {
  TJsonValue list = TJsonValue::array();
  for (int32_t ref = firstRef; ref < firstRef + items; ++ref)
    list.push_back({{"courseReference", ref}, {"chiNumber", ""}, {"remission", 0}, {"patient", 20}, {"amount", 100}});
  TJsonValue params = {{"transactionId", transactionId.toStdString()},
                       {"when", EncodeDate(2025, 7, 1)},
                       {"sttl", 600},
                       {"scheduleDate", EncodeDate(2025, 7, 1)},
                       {"errors", TJsonValue::array()}};
  params["details"] = TJsonValue::array({{{"listNumber", "123456"}, {"scheduleNumber", 1}, {"items", list}}});
  return params;
}

bool allInState(int32_t firstRef, int count, TEdiStatus status) {
  for (int32_t ref = firstRef; ref < firstRef + count; ++ref) {
    std::shared_ptr<ICourses> courses;
    std::shared_ptr<ITreatmentCourse> course;
    TDpdUtils::LoadCourseByEdiRef(ref, courses, course);
    if (course->GetEdiStatus() != status) {
      std::fprintf(stderr, "Course with EDI reference %d is not in the expected state\n", ref);
      return false;
    }
  }
  return true;
}

TRowRunArgs args;
std::ofstream csv;

// One timed pass a side: the row of the table and of the CSV, its rates in the note.
void printRow(const std::string& id, const char* what, double ms, int count, const char* reference, double referenceMs) {
  PrintTableRow(58,
                ComparedTableRow(id, what, {ms}, {referenceMs}, true,
                                 std::string("reference: ") + reference + "; " + Figure(count / (ms / 1000)) +
                                     "/s beside " + Figure(count / (referenceMs / 1000)) + "/s"),
                csv, args.size);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  args = ParseRowRunArgs(QCoreApplication::arguments(), 1, 1);
  const bool smoke = args.smoke();
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  csv = AppendBenchCsv(args.csv, MachineFacts(folder.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  qputenv("ARVALE_SETTINGS", folder.filePath(QStringLiteral("settings")).toLocal8Bit());
  qputenv("ARVALE_HOME", folder.path().toLocal8Bit());
  RegisterTarvisServerClasses();
  TTarvisServerOptions options;
  options.Version = QStringLiteral("bench");
  auto server = TTarvisServer::Create(folder.filePath(QStringLiteral("Arvale.str")), options);
  SetDataServer(server);
  TeDentalResponseHandlerFactory factory(nullptr, {}, {});

  std::printf("eDental answers applied to a data file; one pass a side (ms)\n\n");
  PrintTableHeader(58, "reference");
  int32_t nextRef = 1;
  for (const int items : smoke ? std::vector<int>{20, 50} : std::vector<int>{500, 2000}) {
    // The handler's courses, then the reference's.
    const int32_t first = nextRef;
    for (int i = 0; i < items; ++i) storeCourse(*server, nextRef++, esAcknowledged);
    std::vector<std::shared_ptr<TCourses>> reference;
    for (int i = 0; i < items; ++i) reference.push_back(storeCourse(*server, nextRef++, esAcknowledged));
    auto request = NewScheduleInfo(TeDentalUtils::NewTransactionId(), 600, EncodeDate(2025, 7, 1));
    server->SaveDirect(request, false);
    const TJsonValue answer = scheduleAnswer(request->GetTransactionId(), first, items);

    auto start = std::chrono::steady_clock::now();
    factory.GetHandler(QStringLiteral("schedule")).Handle(answer);
    const double handlerMs = bench::MsSince(start);
    start = std::chrono::steady_clock::now();
    for (const auto& courses : reference) {
      courses->GetCourse(0)->SetReconciled(true);
      courses->GetCourse(0)->SetEdiStatus(esComplete);
      server->SaveDirect(courses, true);
    }
    const double savesMs = bench::MsSince(start);
    if (!allInState(first, items, esComplete) || !allInState(first + items, items, esComplete)) return 1;
    const QString label = QStringLiteral("eDental: schedule answer of %1 items applied").arg(items);
    printRow("edental_schedule_" + std::to_string(items), label.toUtf8().constData(), handlerMs, items,
             "the same courses saved directly", savesMs);
  }

  // 1,000 "claimSent" answers from an adapter thread, until the last is applied.
  const int Answers = smoke ? 50 : 1000;
  const int32_t threaded = nextRef;
  for (int i = 0; i < 2 * Answers; ++i) storeCourse(*server, nextRef++, esWaitingInOutbox);
  const auto answerText = [](int32_t ref) {
    return QStringLiteral("{\"response\": \"claimSent\", \"params\": {\"courseReference\": %1, \"result\": \"Sent OK\", "
                          "\"sttl\": 600}}").arg(ref);
  };
  int applied = 0;
  auto adapter = std::make_unique<ThreadAdapter>();
  ThreadAdapter* adapterView = adapter.get();
  TeDentalTransport transport(std::make_shared<TPracticePreferences>(), std::make_shared<TEdiPreferences>(), nullptr,
                              [&](const QString& type, const TJsonValue& params) {
                                factory.GetHandler(type).Handle(params);
                                ++applied;
                              },
                              std::move(adapter));
  auto start = std::chrono::steady_clock::now();
  std::thread answering([&] {
    for (int32_t ref = threaded; ref < threaded + Answers; ++ref) adapterView->Callback()(answerText(ref));
  });
  QDeadlineTimer deadline(600000);
  while (applied < Answers && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const double threadMs = bench::MsSince(start);
  answering.join();
  start = std::chrono::steady_clock::now();
  for (int32_t ref = threaded + Answers; ref < threaded + 2 * Answers; ++ref)
    transport.DecodeResponse(answerText(ref));
  const double directMs = bench::MsSince(start);
  if (applied != 2 * Answers || !allInState(threaded, 2 * Answers, esSent)) {
    std::fprintf(stderr, "Not every answer was applied (%d of %d)\n", applied, 2 * Answers);
    return 1;
  }
  const QString label = QStringLiteral("eDental: %1 claimSent answers from an adapter thread").arg(Answers);
  printRow("edental_claim_sent_" + std::to_string(Answers), label.toUtf8().constData(), threadMs, Answers,
           "the same answers decoded on the main thread", directMs);
  SetDataServer(nullptr);
  csv.close();
  return 0;
}
