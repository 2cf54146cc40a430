// The eDental preparation window's behaviour on a copy of a practice arvale-genpractice
// made: refreshing its list of courses ready to claim beside the EDIFACT preparation
// window's refresh of the same courses, locally and through the proxy to arvale-server
// on loopback; and claiming up to 500 courses one by one through the program's eDental
// services over the fake eDental program (the adapter's child process, its record in
// the run's home), beside building one EDIFACT transmission of the
// same courses (made claimable again in between, untimed), in the same run. The copy is
// made claimable first, untimed, as bench_edi_preparation makes it. Checks: both
// windows list the same rows, every claim is sent with one course, and the progress
// window moves once per course. Plain timer; prints a table.
//
//   bench_edental_preparation --practice FOLDER --size NAME [--work FOLDER] [--samples N]

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "claims/Edi.h"
#include "claims/EdiPreparationFrm.h"
#include "claims/eDentalPatientSearchMaker.h"
#include "claims/eDentalPreparationFrm.h"
#include "claims/eDentalServices.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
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
#include "platform/eDentalInteropProcess.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// The courses claimed: 500 on a measured run; the smoke run (the test suite's, also under
// the sanitizers) checks the claims on a few, since each claim saves the patient's whole
// courses container and the smoke practice's heaviest patient holds 200 courses.
constexpr int ClaimCourses = 500, SmokeClaimCourses = 50;

// The program's services: counts the claims and their courses on their way out.
class CountingServices : public TeDentalServices {
public:
  using TeDentalServices::TeDentalServices;
  int requests = 0;
  int oneCourseEach = 0;
  void SendClaim(const QString& text) override {
    ++requests;
    if (QJsonDocument::fromJson(text.toUtf8()).array().size() == 1) ++oneCourseEach;
    TeDentalServices::SendClaim(text);
  }
};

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

struct TRowKey {
  int32_t coursesID;
  int32_t courseID;
  bool operator==(const TRowKey&) const = default;
};

std::vector<TRowKey> keysOf(TScheduleRows& rows) {
  std::vector<TRowKey> keys;
  for (auto& row : rows.Rows()) keys.push_back({row->CoursesID, row->CourseID});
  return keys;
}

// Puts the courses back to ready to claim, as before any claim.
void makeReadyAgain(ITarvisServer& server, const std::vector<TRowKey>& keys) {
  server.BeginUpdate();
  for (const TRowKey& key : keys) {
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(key.coursesID));
    const auto course = courses ? courses->FindCourse(key.courseID) : nullptr;
    if (!course) continue;
    course->SetEdiStatus(esReadyToSend);
    course->SetEdiTransmissionID(0);
    server.Save(courses, false);
  }
  server.EndUpdate();
}

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_edental_preparation", QStringLiteral("-edental-preparation"), 2, 5, args))
    return 2;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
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

  testsupport::ScopedUserInteraction ui;

  // Refresh: the whole range of every dentist, both windows, on the data server in use.
  const TDateTime from = EncodeDate(1990, 1, 1), to = Date();
  int rows = 0;
  const auto refreshRows = [&](std::vector<double>& eDental, std::vector<double>& edifact) {
    for (int i = 0; i < args.samples; ++i) {
      TeDentalPreparation sample;
      TEdiPreparation reference;
      const auto timeSample = [&] {
        const auto t = std::chrono::steady_clock::now();
        sample.SetDentists(dentists);
        sample.SetFromDate(from);
        sample.SetToDate(to);
        eDental.push_back(bench::MsSince(t));
      };
      const auto timeReference = [&] {
        const auto t = std::chrono::steady_clock::now();
        reference.SetStaff(dentists);
        reference.SetFromDate(from);
        reference.SetToDate(to);
        edifact.push_back(bench::MsSince(t));
      };
      // Each goes first in every other sample, so that neither always finds the caches warm.
      if (i % 2 == 0) {
        timeSample();
        timeReference();
      } else {
        timeReference();
        timeSample();
      }
      rows = sample.RowCount();
      if (!(keysOf(sample) == keysOf(reference))) throw std::runtime_error("the two windows list different rows");
    }
  };
  std::vector<double> refreshing, edifactRefreshing, proxyRefreshing, proxyEdifactRefreshing;
  refreshRows(refreshing, edifactRefreshing);
  if (rows == 0) throw std::runtime_error("the practice has no course ready to claim");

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
      refreshRows(proxyRefreshing, proxyEdifactRefreshing);
      TCountersHelper::ReleaseObserver();
      SetDataServer(nullptr);
    }
    stand.terminate();
    if (!stand.waitForFinished(60000)) stand.kill();
  }
  server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);

  // The courses: the first 500 the legacy engine prices. The EDIFACT build of them first.
  TEdiPreparation edifact;
  QStringList edifactErrors;
  edifact.ShowErrorLog = [&edifactErrors](const QStringList& lines, const QString&) { edifactErrors = lines; };
  edifact.SetStaff(dentists);
  edifact.SetFromDate(from);
  edifact.SetToDate(to);
  std::vector<TRowKey> chosen;
  const int claimCourses = args.size == QLatin1String("smoke") ? SmokeClaimCourses : ClaimCourses;
  for (auto& row : edifact.Rows()) {
    row->Ticked = int(chosen.size()) < claimCourses && row->Course() && row->Course()->GetCompletedPricing();
    if (row->Ticked) chosen.push_back({row->CoursesID, row->CourseID});
  }
  const int ticked = int(chosen.size());
  auto t = std::chrono::steady_clock::now();
  const int32_t id = edifact.Build();
  const double building = bench::MsSince(t);
  const auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(server->Get(id));
  if (!transmission || transmission->GetCourseCount() != ticked) {
    std::fprintf(stderr, "bench_edental_preparation: EDIFACT: %d of %d courses built; the first error: %s\n",
                 transmission ? transmission->GetCourseCount() : -1, ticked, qPrintable(edifactErrors.value(0)));
    return 1;
  }
  makeReadyAgain(*server, chosen);

  // The services over the fake program, made (and the program started) untimed.
  SeteDentalPatientSearchServiceMaker({});
  const QString record = home + QStringLiteral("/edental");
  auto services = std::make_shared<CountingServices>(
      std::dynamic_pointer_cast<TPracticePreferences>(mediator->prefs), TEdiHelper::GetOrCreateEdiPreferences(),
      [record] { return std::make_unique<CoEDentalInterop>(QStringLiteral(ARVALE_FAKE_EDENTAL), QStringList{record}); });
  mediator->eDentalServices = services;
  services->Probe();

  TeDentalPreparation preparation;
  QStringList errors;
  preparation.ShowErrorLog = [&errors](const QStringList& lines, const QString&) { errors = lines; };
  preparation.SetDentists(dentists);
  preparation.SetFromDate(from);
  preparation.SetToDate(to);
  int claimTicked = 0;
  for (auto& row : preparation.Rows()) {
    row->Ticked = std::find(chosen.begin(), chosen.end(), TRowKey{row->CoursesID, row->CourseID}) != chosen.end();
    if (row->Ticked) ++claimTicked;
  }
  ui->progressWindows.clear();
  t = std::chrono::steady_clock::now();
  preparation.Claim();
  const double claiming = bench::MsSince(t);
  const int moves = ui->progressWindows.empty() ? 0 : int(ui->progressWindows.front()->positions.size());
  if (claimTicked != ticked || services->requests != ticked || services->oneCourseEach != ticked || moves != ticked) {
    std::fprintf(stderr,
                 "bench_edental_preparation: %d of %d courses ticked, %d claims sent (%d of one course), the progress "
                 "moved %d times; the first error: %s\n",
                 claimTicked, ticked, services->requests, services->oneCourseEach, moves, qPrintable(errors.value(0)));
    return 1;
  }
  mediator->eDentalServices.reset();
  services.reset();
  TCountersHelper::ReleaseObserver();
  SetEdiSupport(nullptr);
  SetMediator(nullptr);
  NhsRulesObserver().reset();
  SetDataServer(nullptr);

  const double refreshMs = bench::Percentile(refreshing, 0.5);
  const double proxyMs = bench::Percentile(proxyRefreshing, 0.5);
  std::printf("eDental preparation: %d rows ready to claim (median of %d refreshes); %d courses claimed (once)\n", rows,
              args.samples, ticked);
  std::printf("%-60s %12s\n", "row", "ms");
  std::printf("%-60s %12.1f\n", "refresh: the rows ready to claim", refreshMs);
  std::printf("%-60s %12.1f\n", "reference: the EDIFACT window's refresh", bench::Percentile(edifactRefreshing, 0.5));
  std::printf("%-60s %12.1f\n", "refresh per 1,000 rows (aim: under 2,000)", refreshMs * 1000.0 / rows);
  std::printf("%-60s %12.1f\n", "refresh, proxy: the rows ready to claim", proxyMs);
  std::printf("%-60s %12.1f\n", "reference, proxy: the EDIFACT window's refresh",
              bench::Percentile(proxyEdifactRefreshing, 0.5));
  std::printf("%-60s %12.1f\n", "refresh, proxy, per 1,000 rows", proxyMs * 1000.0 / rows);
  std::printf("%-60s %12.1f\n", "claim: each course on its own", claiming);
  std::printf("%-60s %12.1f\n", "reference: one EDIFACT transmission of them", building);
  std::printf("%-60s %12.1f\n", "claims per second", claiming > 0 ? ticked * 1000.0 / claiming : 0.0);
  std::printf("%-60s %11.2fx\n", "claim / reference", building > 0 ? claiming / building : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_edental_preparation: %s\n", e.what());
    return 1;
  }
}
