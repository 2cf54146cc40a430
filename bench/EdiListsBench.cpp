// The EDI administration lists and the eDental fee scales window at the sizes a
// practice meets, each beside the request or index query it rests on, in the same run:
//   - "eDental NHS Fee Scales" opened on a fee scale of 5,000 codes through the fake
//     calculator program (frames over pipes) and its visible rows drawn, beside the
//     "GetFeeScale" request alone;
//   - "All transmissions" over 5,000 stored transmissions, opened and every row read
//     as scrolling end to end reads them, beside the index query alone;
//   - "Claims" over 2,000 open eDental claims, opened and every row read, beside the
//     open-claims index query alone;
//   both lists on the local data server and through the proxy to arvale-server on
//   loopback (each row a round trip there).
// Each row is read once: the benchmark checks the lists' read counts. Plain timer, the
// median and p99 of the runs; prints a table and appends its rows to --csv FILE.
//   bench_edi_lists [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "bench/StandIn.h"
#include "dataserver/ProxyServer.h"
#include "platform/VersionInfo.h"
#include "claims/EdiTransmissionsFrm.h"
#include "claims/eDentalClaimsFrm.h"
#include "claims/eDentalFeeScalesFrm.h"
#include "dataserver/TarvisServer.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "model/JsonServices.h"
#include "model/PricingServices.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/StubeDentalServices.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

namespace Setup = FakeCalculatorSetup;

class ClaimServices : public testsupport::TStubeDentalServices {
public:
  void GetClaimCourses(std::shared_ptr<IRawKeyData>& rows) override {
    rows = DataServer()->QueryRawKeyData(QStringLiteral("CourseByEdiStatusSentDate"), {0, 0.0, 0},
                                         {100, 1e10, std::numeric_limits<int32_t>::max()}, -1, 0);
  }
};

void check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

TRowRunArgs args;
std::ofstream csv;

void row(const std::string& id, const char* what, const std::vector<double>& ours, const char* reference,
         const std::vector<double>& theirs) {
  PrintTableRow(66, ComparedTableRow(id, what, ours, theirs, true, std::string("reference: ") + reference), csv,
                args.size);
}

// Reads every row of the list as scrolling from the first to the last shows it.
void readAll(const TEdiListRows& rows) {
  for (int r = 0; r < rows.rowCount(); ++r)
    for (int c = 0; c < rows.columnCount(); ++c) rows.data(rows.index(r, c), Qt::DisplayRole);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir settings, home;
  qputenv("ARVALE_SETTINGS", settings.path().toUtf8());
  qputenv("ARVALE_HOME", home.path().toUtf8());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(settings.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  args = ParseRowRunArgs(app.arguments(), 1, 11);
  const int runs = args.runs;
  csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableHeader(66, "reference");
  RegisterTarvisServerClasses();
  SetForceLegacyFeeCalculator(false);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  SetMediator(mediator);

  try {
    // The fee scales window through the fake calculator program.
    const QString appData = CommonAppDataFolder();
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
      lines << Format(u"NHS,%.5d,\"Item %d of the bench scale\",%.5d,%.2f,%.2f", {i, i, i, 10 + i * 0.01, 8 + i * 0.008});
    Setup::WriteFeeScale(QDir(appData).filePath(QStringLiteral("FeeScales/FeeScale-20240401.txt")),
                         QStringLiteral("01/04/2024,384.00,350.00"), lines);
    Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
    Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
    auto pricing = std::make_shared<TPricingServices>(CreateJsonServices());
    mediator->pricingServices = pricing;
    const QList<TDateTime> dates = pricing->GetFeeScaleDates();
    check(dates.contains(EncodeDate(2024, 4, 1)), "the bench scale's date is offered");
    // The calculator adds its own items (the charge limits) to the file's codes.
    const int codes = pricing->GetFeeScale(EncodeDate(2024, 4, 1))->ItemCount();
    check(codes >= 5000, "5,000 codes");
    const auto request = bench::SampleMs(runs, [&] { pricing->GetFeeScale(EncodeDate(2024, 4, 1)); });
    const auto window = bench::SampleMs(runs, [&] {
      TeDentalFeeScalesForm form;
      check(form.List()->model()->rowCount() == codes, "the window shows every code");
      form.resize(660, 480);
      form.show();
      form.List()->viewport()->grab();
    });
    row("edi_fee_scales_window_5000", "eDental fee scales window, 5,000 codes (fake calculator)", window, "GetFeeScale alone", request);

    // The lists over a data file of their own, which arvale-server also serves.
    TTarvisServerOptions options;
    options.Version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
    QDir(home.path()).mkpath(QStringLiteral("Server"));
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    mediator->eDentalServices = std::make_shared<ClaimServices>();
    const TDateTime now = Now();
    server->BeginUpdate();
    for (int i = 0; i < 5000; ++i) {
      auto t = std::make_shared<TEdiTransmission>();
      t->Prepare(i + 1, i + 1, Format(u"EDI/Outbox/A0DPD%.3d.snd", {i % 1000}));
      t->SetStatus(i % 7 == 0 ? TTransmissionStatus::tsSent : TTransmissionStatus::tsClosed);
      t->SetPreparationTime(now - 5000 + i);
      t->SetTransmissionTime(now - 5000 + i + 0.01);
      t->SetCourseCount(1 + i % 20);
      server->Save(t, false);
    }
    for (int i = 0; i < 2000; ++i) {
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetCode(1000 + i);
      patient->SetForename(QStringLiteral("Jean"));
      patient->SetSurname(Format(u"Bench%d", {i}));
      server->Save(patient, false);
      auto courses = std::make_shared<TCourses>();
      courses->SetPatientID(patient->GetID());
      const auto course = courses->AddCourse();
      course->SetDate(now - 60);
      course->SetSendGP17(true);
      course->SetEDIRef(20000 + i);
      static const TEdiStatus open[] = {esDeliveryFailed, esRejectedByBoard, esSent, esDelivered, esAcknowledged};
      course->SetEdiStatus(open[i % 5]);
      course->SetEdiSentDate(now - 30 + i * 0.01);
      server->Save(courses, false);
    }
    server->EndUpdate();

    const auto lists = [&](const char* where, int listRuns) {
      const auto data = DataServer();
      const auto transmissionsQuery = bench::SampleMs(listRuns, [&] {
        check(data->QueryRawKeyData(QStringLiteral("EdiTransmissionByTime"), {0.0}, {1e10}, -1, 0)->GetCount() == 5000,
              "5,000 transmissions indexed");
      });
      const auto transmissions = bench::SampleMs(listRuns, [&] {
        TEdiTransmissionsForm form(nullptr, false);
        readAll(*form.Rows());
        check(form.Rows()->rowCount() == 5000 && form.Rows()->Reads() == 5000, "each transmission read once");
        readAll(*form.Rows());
        check(form.Rows()->Reads() == 5000, "scrolling back reads nothing again");
      });
      row(std::string("edi_transmissions_5000_") + where,
          qPrintable(Format(u"All transmissions, 5,000, opened and read (%s)", {QString::fromLatin1(where)})),
          transmissions, "EdiTransmissionByTime query", transmissionsQuery);
      const auto claimsQuery = bench::SampleMs(listRuns, [&] {
        std::shared_ptr<IRawKeyData> rows;
        mediator->eDentalServices->GetClaimCourses(rows);
        check(rows->GetCount() == 2000, "2,000 open claims indexed");
      });
      const auto claims = bench::SampleMs(listRuns, [&] {
        TeDentalClaimsForm form;
        readAll(*form.Rows());
        check(form.Rows()->rowCount() == 2000 && form.Rows()->Reads() == 2000, "each claim row made once");
      });
      row(std::string("edental_claims_2000_") + where,
          qPrintable(Format(u"eDental claims, 2,000 open, opened and read (%s)", {QString::fromLatin1(where)})), claims,
          "CourseByEdiStatusSentDate query", claimsQuery);
    };
    lists("local", runs);

    // The same through the proxy to arvale-server serving this file.
    SetDataServer(nullptr);
    server.reset();
    {
      QProcess stand;
      const int portBase =
          bench::StartStandIn(stand, home.path(), 600000, QDir(home.path()).filePath(QStringLiteral("server.log")));
      {
        auto proxy = TTarvisProxyServer::Create();
        proxy->SetTransport(bench::StandInTransport(portBase));
        SetDataServer(proxy);
        lists("proxy", std::max(1, runs / 4));
        SetDataServer(nullptr);
      }
      stand.terminate();
      if (!stand.waitForFinished(60000)) stand.kill();
    }

    mediator->pricingServices.reset();
    pricing.reset();
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_edi_lists: %s\n", e.what());
    SetMediator(nullptr);
    return 1;
  }
  SetMediator(nullptr);
  csv.close();
  return 0;
}
