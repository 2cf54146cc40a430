// The EDI preparation window's behaviour on a copy of a practice arvale-genpractice
// made: refreshing the list of courses ready to claim, beside loading the same
// containers and patients alone, locally and through the proxy to arvale-server on
// loopback; and building a transmission of up to 500 of them (locally),
// beside one bundle reload and save of each of the same patients, in the same run. The
// copy is made claimable first, untimed: CHI numbers valid for each patient's sex,
// postcodes of the claim's form, every dentist's list number and PIN, and the completed
// courses with an NHS item priced by the legacy engine and marked ready to claim. The
// build must build every course it is given (the check). Plain timer; prints a table.
//
//   bench_edi_preparation --practice FOLDER --size NAME [--work FOLDER] [--samples N]

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "claims/Edi.h"
#include "claims/EdiPreparationFrm.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/NHSRules.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiHelper.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int BuildCourses = 500;

// Makes the practice's completed NHS courses claimable; answers the dentists' IDs.
std::vector<int32_t> makeClaimable(ITarvisServer& server, const TPracticeSummary& summary,
                                   std::shared_ptr<TStaff>& staff) {
  staff = std::dynamic_pointer_cast<TStaff>(server.Load(TStaff::FixedID));
  if (!staff) throw std::runtime_error("the practice has no staff list");
  std::vector<int32_t> dentists;
  server.BeginUpdate();
  for (int i = 0; i < staff->DentistCount(); ++i) {
    staff->GetDentist(i)->NHSNumber = QStringLiteral("L%1").arg(40100 + i);
    staff->GetDentist(i)->EdiPin = 500 + i;
    dentists.push_back(staff->GetDentist(i)->ID);
  }
  server.Save(staff, false);
  int n = 0;
  for (const int32_t id : summary.Result.PatientIDs) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
    if (!patient || patient->GetCoursesID() == 0) continue;
    QString chi;
    for (int serial = 1000; TeDentalUtils::ChiNumberState(chi, patient->GetSex()) != 2; ++serial)
      chi = FormatDateTime(u"ddmmyy", patient->GetDOB()) + QString::number(serial);
    patient->SetChiNumber(chi);
    patient->SetPostcode(QStringLiteral("EH%1 %2AB").arg(1 + n % 17).arg(n % 10));
    ++n;
    server.Save(patient, false);
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(patient->GetCoursesID()));
    for (int32_t c = 0; courses && c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (!course->IsComplete() || !course->HasCompletedNhsItem()) continue;
      course->SetUseLegacyFeeCalculator(true);
      course->SetEdiStatus(esReadyToSend);
    }
    if (courses) server.Save(courses, false);
  }
  server.EndUpdate();
  return dentists;
}

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_edi_preparation", QStringLiteral("-edi-preparation"), 2, 5, args))
    return 2;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  // The copy's keys are kept by both data servers: they open it as arvale-server's version.
  TTarvisServerOptions options;
  options.Version = TVersionInfo(QStringLiteral(ARVALE_SERVER_TOOL)).GetValue(QStringLiteral("FileVersion"));
  const QString home = FreshPracticeCopy(args, options.Version);
  RegisterTarvisServerClasses();
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  NhsRulesObserver() = rules;
  std::shared_ptr<TStaff> staff;
  const std::vector<int32_t> dentists = makeClaimable(*server, summary, staff);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->testingMode = false;
  mediator->staff = staff;
  SetMediator(mediator);
  RegisterEdiSupport();

  // Refresh: the whole range of every dentist, on the data server in use.
  const TDateTime from = EncodeDate(1990, 1, 1), to = Date();
  int rows = 0;
  const auto refreshRows = [&](std::vector<double>& refreshing, std::vector<double>& loading) {
    const auto data = DataServer();
    for (int i = 0; i < args.samples; ++i) {
      TEdiPreparation sample;
      auto t = std::chrono::steady_clock::now();
      sample.SetStaff(dentists);
      sample.SetFromDate(from);
      sample.SetToDate(to);
      refreshing.push_back(bench::MsSince(t));
      rows = sample.RowCount();
      // The reference: the same containers and their patients loaded alone.
      std::vector<int32_t> containers;
      for (auto& row : sample.Rows()) containers.push_back(row->CoursesID);
      t = std::chrono::steady_clock::now();
      for (const int32_t id : containers) {
        const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(id));
        data->Get(courses->GetPatientID());
      }
      loading.push_back(bench::MsSince(t));
    }
  };
  std::vector<double> refreshing, loading, proxyRefreshing, proxyLoading;
  refreshRows(refreshing, loading);
  if (rows == 0) throw std::runtime_error("the practice has no course ready to claim");

  // The same through the proxy to arvale-server serving this copy.
  TCountersHelper::ReleaseObserver();
  SetDataServer(nullptr);
  server.reset();
  {
    QProcess stand;
    const int portBase = bench::StartStandIn(stand, home, 600000, QDir(home).filePath(QStringLiteral("server.log")));
    {
      auto proxy = TTarvisProxyServer::Create();
      proxy->SetTransport(bench::StandInTransport(portBase));
      SetDataServer(proxy);
      refreshRows(proxyRefreshing, proxyLoading);
      TCountersHelper::ReleaseObserver();
      SetDataServer(nullptr);
    }
    stand.terminate();
    if (!stand.waitForFinished(60000)) stand.kill();
  }
  server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  TEdiPreparation preparation;
  QStringList errors;
  preparation.ShowErrorLog = [&errors](const QStringList& lines, const QString&) { errors = lines; };
  preparation.SetStaff(dentists);
  preparation.SetFromDate(from);
  preparation.SetToDate(to);

  // The build of the first 500 rows, once; its reference first: a reload and save of each bundle.
  // Only courses the legacy engine prices can be claimed (a generated practice also has
  // others); the first 500 of those are built.
  int ticked = 0;
  for (auto& row : preparation.Rows()) {
    row->Ticked = ticked < BuildCourses && row->Course() && row->Course()->GetCompletedPricing();
    if (row->Ticked) ++ticked;
  }
  auto t = std::chrono::steady_clock::now();
  for (auto& row : preparation.Rows()) {
    if (!row->Ticked) continue;
    row->Bundle->Reload();
    row->Bundle->GetCourses();  // the containers load when first asked for: the course's too
    row->Bundle->Save();
  }
  const double reloadSave = bench::MsSince(t);
  t = std::chrono::steady_clock::now();
  const int32_t id = preparation.Build();
  const double building = bench::MsSince(t);
  const auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id));
  if (!transmission || transmission->GetCourseCount() != ticked) {
    std::fprintf(stderr, "bench_edi_preparation: %d of %d courses built; the first error: %s\n",
                 transmission ? transmission->GetCourseCount() : -1, ticked, qPrintable(errors.value(0)));
    return 1;
  }
  TCountersHelper::ReleaseObserver();
  SetEdiSupport(nullptr);
  SetMediator(nullptr);
  NhsRulesObserver().reset();
  SetDataServer(nullptr);

  const double refreshMs = bench::Percentile(refreshing, 0.5);
  const double loadMs = bench::Percentile(loading, 0.5);
  std::printf("EDI preparation: %d rows ready to claim (median of %d refreshes); a build of %d courses (once)\n", rows,
              args.samples, ticked);
  std::printf("%-60s %12s\n", "row", "ms");
  std::printf("%-60s %12.1f\n", "refresh: the rows ready to claim", refreshMs);
  std::printf("%-60s %12.1f\n", "reference: their containers and patients loaded", loadMs);
  std::printf("%-60s %12.1f\n", "refresh per 1,000 rows (aim: under 2,000)", rows ? refreshMs * 1000.0 / rows : 0.0);
  const double proxyMs = bench::Percentile(proxyRefreshing, 0.5);
  std::printf("%-60s %12.1f\n", "refresh, proxy: the rows ready to claim", proxyMs);
  std::printf("%-60s %12.1f\n", "reference, proxy: their containers and patients loaded",
              bench::Percentile(proxyLoading, 0.5));
  std::printf("%-60s %12.1f\n", "refresh, proxy, per 1,000 rows (aim: under 2,000)", rows ? proxyMs * 1000.0 / rows : 0.0);
  std::printf("%-60s %12.1f\n", "build: the transmission", building);
  std::printf("%-60s %12.1f\n", "reference: one bundle reload and save of each", reloadSave);
  std::printf("%-60s %11.2fx\n", "build / reference (aim: within 3x)", reloadSave > 0 ? building / reloadSave : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_edi_preparation: %s\n", e.what());
    return 1;
  }
}
