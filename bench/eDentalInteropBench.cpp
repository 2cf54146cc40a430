// The eDental adapter's boundary: one claim sent through CoEDentalInterop to the fake
// adapter program and both its answers ("claimSent", then "claim") back through the
// callback, beside one "lookupFeeCode" round trip to the fake calculator program
// (the JSON services component's frames over pipes) in the same run. The fake adapter
// writes each request to a file, as it always does; the fake calculator records
// nothing here. Plain timer, the median and p99 of the runs; prints a table (round
// trips per second in the note) and appends its row to --csv FILE. --smoke (--size
// smoke): a few runs, to check that it runs.
//   bench_edental_interop [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "model/JsonServices.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "platform/SharedRoutines.h"
#include "platform/eDentalInteropProcess.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

namespace Setup = FakeCalculatorSetup;

// A claim as the builder writes it, with the members the fake reads.
const char* const Claim = R"({
  "request": "batchClaims",
  "params": {
    "patient": {"forename": "Ann", "surname": "Smith", "address": "1 High St\r\n", "postcode": "EH1 1AA",
                "sex": "Female", "chiNumber": "0101011234", "dateOfBirth": "2001-01-01"},
    "dentist": {"name": "Dr Jones", "listNumber": "123456"},
    "header": {"status": "live", "priority": "normal", "transactionId": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "sttl": 86400},
    "reference": {"claimReference": "004242", "resubmissionCount": 0, "pin": "000123", "dateAuthorised": "2026-01-15",
                  "pmsVersion": "bq:edental01"},
    "treatment": {"acceptanceDate": "2026-01-02", "completionDate": "2026-01-15", "claimType": "Standard",
                  "treatments": [{"code": "0101", "qualifier": "01", "value": 21.42}], "chart": []}
  }
})";

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home, record;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  QCoreApplication app(argc, argv);
  RegisterModelClasses();
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 5, 1001);
  const int runs = args.runs;
  double sink = 0;

  // The claim through the adapter: accepted, then both answers.
  CoEDentalInterop adapter(QStringLiteral(ARVALE_FAKE_EDENTAL), {record.path()});
  std::mutex lock;
  std::condition_variable arrived;
  int answers = 0;
  adapter.Initialize(QStringLiteral(R"({"siteId": "42", "practiceName": "Bench", "address": "", "arvaleCommonAppDataPath": ""})"),
                     [&](const QString& text) {
                       std::lock_guard guard(lock);
                       if (!text.contains(QLatin1String("\"courseReference\": 4242"))) return;
                       ++answers;
                       arrived.notify_all();
                     });
  const QString claim = QString::fromUtf8(Claim);
  const auto send = bench::SampleMs(runs, [&] {
    {
      std::lock_guard guard(lock);
      answers = 0;
    }
    if (adapter.Send(claim)) {
      std::fprintf(stderr, "bench_edental_interop: the claim was refused\n");
      std::exit(1);
    }
    std::unique_lock guard(lock);
    if (!arrived.wait_for(guard, std::chrono::seconds(60), [&] { return answers == 2; })) {
      std::fprintf(stderr, "bench_edental_interop: the claim's two answers did not come\n");
      std::exit(1);
    }
    sink += answers;
  });

  // One fee code through the calculator program.
  const QString appData = CommonAppDataFolder();
  Setup::WriteSampleFeeScales(appData);
  Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
  Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
  TPricingServices pricing(CreateJsonServices());
  QString description;
  double fee = 0, charge = 0;
  const TDateTime date = EncodeDate(2018, 7, 1);
  if (!pricing.LookupFeeCode(QStringLiteral("0101"), description, date, fee, charge)) {
    std::fprintf(stderr, "bench_edental_interop: the fee code was not found\n");
    return 1;
  }
  const auto lookup = bench::SampleMs(runs, [&] {
    pricing.LookupFeeCode(QStringLiteral("0101"), description, date, fee, charge);
    sink += fee;
  });

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableHeader(58, "reference");
  const double sendMs = bench::Percentile(send, 0.5);
  PrintTableRow(58,
                ComparedTableRow("edental_claim_round_trip", "eDental adapter: a claim sent, both answers back", send,
                                 lookup, true,
                                 "reference: one lookupFeeCode through the fake calculator; " +
                                     Figure(1000.0 / sendMs) + " claims/s"),
                csv, args.size);
  if (sink < 0) std::printf("%g\n", sink);  // keeps the work
  return 0;
}
