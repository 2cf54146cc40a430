// The EDI preparation window's refresh on a copy of a practice arvale-genpractice
// made: listing the courses ready to claim, beside loading the same containers and
// patients alone, locally and through the proxy to arvale-server on loopback, in the
// same run. The copy is made claimable first, untimed: CHI numbers valid for each
// patient's sex, postcodes of the claim's form, every dentist's list number and PIN,
// and the completed courses with an NHS item priced by the legacy engine and marked
// ready to claim. The check: every refresh lists the same rows, and the reference finds
// a container and its patient for each. Plain timer; the one CSV's rows. (Building the
// claims of those courses is bench_claim_run's GP17 interchange row.)
//
//   bench_edi_preparation --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]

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

constexpr int LabelWidth = 56;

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
  const TMachineFacts facts = MachineFacts(home, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("The EDI preparation's refresh, locally and through the proxy, beside loading the same records",
                args.practice, home, facts);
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
  // The check: every refresh lists the same rows, and the reference finds a container
  // and its patient for each of them.
  int rows = -1;
  const auto refreshRows = [&](std::vector<double>& refreshing, std::vector<double>& loading) {
    const auto data = DataServer();
    bool same = true;
    for (int i = 0; i < args.samples; ++i) {
      TEdiPreparation sample;
      auto t = std::chrono::steady_clock::now();
      sample.SetStaff(dentists);
      sample.SetFromDate(from);
      sample.SetToDate(to);
      refreshing.push_back(bench::MsSince(t));
      if (rows < 0) rows = sample.RowCount();
      same = same && sample.RowCount() == rows;
      // The reference: the same containers and their patients loaded alone.
      std::vector<int32_t> containers;
      for (auto& row : sample.Rows()) containers.push_back(row->CoursesID);
      int found = 0;
      t = std::chrono::steady_clock::now();
      for (const int32_t id : containers) {
        const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(id));
        if (courses && data->Get(courses->GetPatientID())) ++found;
      }
      loading.push_back(bench::MsSince(t));
      same = same && found == rows;
    }
    return same;
  };
  std::vector<double> refreshing, loading, proxyRefreshing, proxyLoading;
  const bool localSame = refreshRows(refreshing, loading);
  if (rows <= 0) throw std::runtime_error("the practice has no course ready to claim");
  bool proxySame = false;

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
      proxySame = refreshRows(proxyRefreshing, proxyLoading);
      TCountersHelper::ReleaseObserver();
      SetDataServer(nullptr);
    }
    stand.terminate();
    if (!stand.waitForFinished(60000)) stand.kill();
  }
  TCountersHelper::ReleaseObserver();
  SetEdiSupport(nullptr);
  SetMediator(nullptr);
  NhsRulesObserver().reset();

  // Both sides answer the same rows: every refresh listed them, every reference loaded
  // a container and its patient for each.
  const std::string note = std::to_string(rows) + " rows ready to claim";
  PrintTableHeader(LabelWidth, "reference");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  PrintTableRow(LabelWidth,
                ComparedTableRow("edi_preparation.refresh", "EDI preparation: refresh of the rows ready to claim", refreshing,
                                 loading, localSame, note),
                csv, args.size);
  PrintTableRow(LabelWidth,
                ComparedTableRow("edi_preparation.refresh_proxy", "EDI preparation: refresh, through the proxy", proxyRefreshing,
                                 proxyLoading, proxySame, note),
                csv, args.size);
  if (!localSame || !proxySame) std::fprintf(stderr, "bench_edi_preparation: a row's answer differs from its reference's\n");
  return localSame && proxySame ? 0 : 1;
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
