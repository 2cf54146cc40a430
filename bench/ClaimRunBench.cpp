// The month's claim run on a copy of a practice arvale-genpractice made, each row beside
// reading the same records from the store in the same run:
//  - claims.gp17_interchange: one GP17 interchange of every course ready to claim (its
//    container and patient loaded, the course priced by the legacy engine as it loads,
//    its message built under a reference drawn in one update bracket, as the EDI
//    preparation's build draws them, the interchange written to a file); reference: the same
//    containers and patients loaded. The check: the same courses on both sides.
//  - claims.dpd_responses: the board's broadcast, acknowledgements and rejections
//    (the practice's "Claims" files) through the EDI Inbox pass, with their reports and
//    record updates; reference: the transmissions, the containers of their courses and
//    the rejected courses' patients loaded. The check: every sent course acknowledged
//    or rejected, as many as the reference finds.
//  - claims.schedule: the payment schedule through the same pass, every item
//    reconciled into its course, with its report; reference: the paid courses'
//    containers and patients loaded. The check: every paid course reconciled.
//  - claims.edental_claim: one course's eDental claim built (the course priced by the
//    legacy engine) and sent through the adapter's program (arvale-fake-edental), until
//    both its answers are back; reference: the course's container, patient, pricing
//    and dentist read. The check: every course answered under its own reference.
//  - claims.gp17_paper: one course's paper GP17 filled (the form of its date) and
//    printed to a PDF; the same reference. The check: a PDF for every course.
//  Each sample of these two takes the next course ready to claim, in turn.
// Before each sample, untimed, the courses and transmissions go back to how the
// generator left them and the files back into the Inbox. Plain timer; the one CSV's rows.
//
//   bench_claim_run --practice FOLDER --size NAME [--work FOLDER] [--samples N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/DpdResponseHandlers.h"
#include "claims/EdiDentist.h"
#include "claims/EdiErrorLogger.h"
#include "claims/EdiProcessor.h"
#include "claims/GP17.h"
#include "claims/GP17EdiBuilder.h"
#include "claims/eDentalGP17Builder.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/NHSRules.h"
#include "model/JsonUtils.h"
#include "model/StaffUnit.h"
#include "model/TreatmentCourse.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/eDentalInteropProcess.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/ClaimRunFiles.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// The practice's claim run as stored: the containers holding ready and sent courses.
struct ClaimRun {
  std::vector<int32_t> readyContainers;         // each with at least one ready course
  std::map<int32_t, int32_t> sentContainerByRef; // EDI reference of a sent course: its container
  std::vector<int32_t> transmissions;           // waiting for the board
};

ClaimRun findClaimRun(IDataServer& data, const TPracticeSummary& summary) {
  ClaimRun run;
  std::set<int32_t> transmissions;
  for (const int32_t id : summary.Result.PatientIDs) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(data.Get(id));
    if (!patient || patient->GetCoursesID() == 0) continue;
    auto courses = std::dynamic_pointer_cast<ICourses>(data.Get(patient->GetCoursesID()));
    bool ready = false;
    for (int32_t c = 0; courses && c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (course->GetEdiStatus() == esReadyToSend) ready = true;
      if (course->GetEdiStatus() == esSent) {
        run.sentContainerByRef[course->GetEDIRef()] = courses->GetID();
        transmissions.insert(course->GetEdiTransmissionID());
      }
    }
    if (ready) run.readyContainers.push_back(courses->GetID());
  }
  run.transmissions.assign(transmissions.begin(), transmissions.end());
  return run;
}

// The courses and transmissions as the generator left them.
void resetClaimRun(ITarvisServer& server, const ClaimRun& run) {
  server.BeginUpdate();
  std::set<int32_t> containers;
  for (const auto& [ref, container] : run.sentContainerByRef) containers.insert(container);
  for (const int32_t id : containers) {
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(id));
    for (int32_t c = 0; c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (!run.sentContainerByRef.count(course->GetEDIRef()) || course->GetEdiTransmissionID() == 0) continue;
      course->SetEdiStatus(esSent);
      course->SetReconciled(false);
      course->SetEdiErrorString(QString());
    }
    server.Save(courses, false);
  }
  for (const int32_t id : run.transmissions) {
    auto transmission = std::dynamic_pointer_cast<TEdiTransmission>(server.Get(id));
    transmission->SetStatus(TTransmissionStatus::tsSent);
    server.Save(transmission, false);
  }
  server.EndUpdate();
}

// A course ready to claim that the legacy engine prices, and its container.
struct ReadyCourse {
  int32_t container = 0;
  int32_t course = 0;
};

std::vector<ReadyCourse> readyCourses(IDataServer& data, const ClaimRun& run) {
  std::vector<ReadyCourse> ready;
  for (const int32_t id : run.readyContainers) {
    const auto courses = std::dynamic_pointer_cast<ICourses>(data.Get(id));
    for (int32_t c = 0; c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (course->GetEdiStatus() == esReadyToSend && !course->UsesCalculator() && course->GetCompletedPricing())
        ready.push_back({id, course->GetID()});
    }
  }
  return ready;
}

// The claim builders and the GP17 form ask the mediator for the practice's dentists.
std::shared_ptr<IMediator> claimMediator(const std::shared_ptr<TStaff>& staff) {
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->testingMode = false;
  mediator->staff = staff;
  return mediator;
}

QByteArray digestOf(std::vector<int32_t> values) {
  std::sort(values.begin(), values.end());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(int32_t))));
  return hash.result();
}

void copyInto(const QString& from, const QString& folder, const QStringList& names) {
  for (const QString& name : names) {
    QFile::remove(QDir(folder).filePath(name));
    if (!QFile::copy(QDir(from).filePath(name), QDir(folder).filePath(name)))
      throw std::runtime_error("cannot copy " + name.toStdString() + " into " + folder.toStdString());
  }
}

// An EDI folder with an empty Inbox, Received and Reports and no processed marks.
void emptyEdiFolder(const QString& root) {
  QDir(root).removeRecursively();
  QDir().mkpath(root);
}

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_claim_run", QStringLiteral("-claim-run"), 2, 7, args)) return 2;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  const QString answers = ClaimRunFolder(args.practice);
  if (!QFile::exists(QDir(answers).filePath(QStringLiteral("dpd-schedl.RCV"))))
    throw std::runtime_error("the practice has no claim run: " + answers.toStdString() + " is missing");
  const QString home = FreshPracticeCopy(args, TVersionInfo().GetValue(QStringLiteral("FileVersion")));
  const TMachineFacts facts = MachineFacts(home, QStringLiteral(ARVALE_SOURCE_DIR));
  PrintRunFacts("The claim run: the GP17 interchange, the board's answers, the payment schedule, one eDental claim "
                "and one paper GP17, beside reading the same records",
                args.practice, home, facts);
  RegisterTarvisServerClasses();
  const auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  const std::shared_ptr<IDataServer> data = server;
  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  NhsRulesObserver() = rules;  // legacy courses are priced as they load
  auto factory = std::make_shared<TEdiProcessorFactory>();
  SetEdiProcessorFactory(factory);
  RegisterDpdHandlers();
  struct Disconnect {
    ~Disconnect() {
      SetMediator(nullptr);
      SetEdiProcessorFactory(nullptr);
      NhsRulesObserver().reset();
      SetDataServer(nullptr);
    }
  } disconnect;

  const auto staff = std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID));
  if (!staff) throw std::runtime_error("the practice has no staff list");
  const ClaimRun claimRun = findClaimRun(*data, summary);
  if (claimRun.readyContainers.empty() || claimRun.sentContainerByRef.empty())
    throw std::runtime_error("the practice has no course ready to claim or sent");
  std::vector<TSidedLine> lines;

  // The GP17 interchange of every course ready to claim.
  {
    TSidedLine line{"claims.gp17_interchange", "claims: GP17 interchange of every course ready to claim",
                    "reference: their containers and patients loaded", {}, {}};
    const QString file = QDir(home).filePath(QStringLiteral("A0DPD001.snd"));
    QString firstError;
    for (int i = 0; i < args.samples; ++i) {
      std::vector<int32_t> built;
      auto t = std::chrono::steady_clock::now();
      auto logger = std::make_shared<TEdiErrorLogger>();
      TGP17EdiBuilder builder(logger, false, 1, QStringLiteral("123"));
      // As the EDI preparation's build: the references drawn in one bracket.
      server->BeginUpdate();
      for (const int32_t id : claimRun.readyContainers) {
        const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(id));
        const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Get(courses->GetPatientID()));
        const TEdiDentistNumbers numbers = EdiDentistNumbers(*staff, patient->GetDentist());
        for (int32_t c = 0; c < courses->CourseCount(); ++c) {
          const auto course = courses->GetCourse(c);
          if (course->GetEdiStatus() != esReadyToSend) continue;
          if (builder.BuildCourse(patient, course, numbers.ListNumber, numbers.Pin)) built.push_back(course->GetID());
        }
      }
      server->EndUpdate();
      builder.SaveToFile(file);
      line.ours.samples.push_back(bench::MsSince(t));
      line.ours.checkCount = int64_t(built.size());
      line.ours.checkDigest = digestOf(built);
      if (firstError.isEmpty()) firstError = logger->Lines().value(0);

      std::vector<int32_t> found;
      t = std::chrono::steady_clock::now();
      for (const int32_t id : claimRun.readyContainers) {
        const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(id));
        data->Get(courses->GetPatientID());
        for (int32_t c = 0; c < courses->CourseCount(); ++c)
          if (courses->GetCourse(c)->GetEdiStatus() == esReadyToSend) found.push_back(courses->GetCourse(c)->GetID());
      }
      line.theirs.samples.push_back(bench::MsSince(t));
      line.theirs.checkCount = int64_t(found.size());
      line.theirs.checkDigest = digestOf(found);
    }
    if (!line.same() && !firstError.isEmpty())
      std::fprintf(stderr, "bench_claim_run: %lld of %lld courses built; the first error: %s\n",
                   static_cast<long long>(line.ours.checkCount), static_cast<long long>(line.theirs.checkCount),
                   qPrintable(firstError));
    line.note = std::to_string(line.theirs.checkCount) + " courses";
    lines.push_back(line);
  }

  // The board's answers through the Inbox pass: the responses, then the schedule.
  const QString root = QDir(home).filePath(QStringLiteral("EDI/"));
  const QStringList responses = {QStringLiteral("dpd-brdcst.RCV"), QStringLiteral("dpd-contrl.RCV"),
                                 QStringLiteral("dpd-respce.RCV")};
  const QStringList schedule = {QStringLiteral("dpd-schedl.RCV")};
  const auto pass = [&](const QStringList& names) -> std::shared_ptr<TEdiProcessor> {
    const auto processor = TEdiProcessor::Create(root);
    copyInto(answers, processor->Inbox(), names);
    return processor;
  };
  const auto coursesIn = [&](const std::function<bool(ITreatmentCourse&)>& wanted) {
    std::vector<int32_t> refs;
    std::set<int32_t> containers;
    for (const auto& [ref, container] : claimRun.sentContainerByRef) containers.insert(container);
    for (const int32_t id : containers) {
      const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(id));
      for (int32_t c = 0; c < courses->CourseCount(); ++c)
        if (claimRun.sentContainerByRef.count(courses->GetCourse(c)->GetEDIRef()) && wanted(*courses->GetCourse(c)))
          refs.push_back(courses->GetCourse(c)->GetEDIRef());
    }
    return refs;
  };
  // The schedule's references, read from the file by plain splitting (the reference side).
  std::vector<int32_t> paidRefs;
  {
    QFile file(QDir(answers).filePath(schedule[0]));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the schedule");
    for (const QByteArray& segment : file.readAll().split('\''))
      if (segment.startsWith("ISP+")) paidRefs.push_back(segment.split('+').value(1).toInt());
  }
  {
    TSidedLine line{"claims.dpd_responses", "claims: DPD acknowledgements and rejections processed",
                    "reference: the transmissions and their courses' containers loaded", {}, {}};
    for (int i = 0; i < args.samples; ++i) {
      resetClaimRun(*server, claimRun);
      emptyEdiFolder(root);
      const auto processor = pass(responses);
      auto t = std::chrono::steady_clock::now();
      processor->ProcessInbox({});
      line.ours.samples.push_back(bench::MsSince(t));
      const auto answered = coursesIn([](ITreatmentCourse& course) {
        return course.GetEdiStatus() == esAcknowledged || course.GetEdiStatus() == esRejectedByBoard;
      });
      line.ours.checkCount = int64_t(answered.size());
      line.ours.checkDigest = digestOf(answered);

      t = std::chrono::steady_clock::now();
      for (const int32_t id : claimRun.transmissions) data->Get(id);
      const auto sent = coursesIn([&](ITreatmentCourse& course) {
        return std::binary_search(claimRun.transmissions.begin(), claimRun.transmissions.end(),
                                  course.GetEdiTransmissionID());
      });
      line.theirs.samples.push_back(bench::MsSince(t));
      line.theirs.checkCount = int64_t(sent.size());
      line.theirs.checkDigest = digestOf(sent);
    }
    line.note = std::to_string(line.theirs.checkCount) + " courses sent";
    lines.push_back(line);
  }
  {
    TSidedLine line{"claims.schedule", "claims: payment schedule reconciled with its report",
                    "reference: the paid courses' containers and patients loaded", {}, {}};
    for (int i = 0; i < args.samples; ++i) {
      resetClaimRun(*server, claimRun);
      emptyEdiFolder(root);
      const auto processor = pass(schedule);
      auto t = std::chrono::steady_clock::now();
      processor->ProcessInbox({});
      line.ours.samples.push_back(bench::MsSince(t));
      const auto reconciled = coursesIn([](ITreatmentCourse& course) { return course.GetReconciled(); });
      line.ours.checkCount = int64_t(reconciled.size());
      line.ours.checkDigest = digestOf(reconciled);

      std::vector<int32_t> found;
      t = std::chrono::steady_clock::now();
      for (const int32_t ref : paidRefs) {
        const auto at = claimRun.sentContainerByRef.find(ref);
        if (at == claimRun.sentContainerByRef.end()) continue;
        const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(at->second));
        data->Get(courses->GetPatientID());
        if (courses->FindCourseByEdiRef(ref)) found.push_back(ref);
      }
      line.theirs.samples.push_back(bench::MsSince(t));
      line.theirs.checkCount = int64_t(found.size());
      line.theirs.checkDigest = digestOf(found);
    }
    line.note = std::to_string(paidRefs.size()) + " items";
    lines.push_back(line);
  }

  // One claim of one course at a time: each sample takes the next course ready to claim
  // (so that no course runs out of submissions), as the dentist claims it.
  SetMediator(claimMediator(staff));
  const std::vector<ReadyCourse> oneEach = readyCourses(*data, claimRun);
  if (oneEach.empty()) throw std::runtime_error("the practice has no course ready to claim by the legacy engine");
  const int oneCourseSamples =
      std::min(args.samples * 10, int(oneEach.size()) * (TTreatmentCourse::MaxSubmissions - 1));
  const auto readSame = [&](const ReadyCourse& ready) -> int32_t {
    const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(ready.container));
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Get(courses->GetPatientID()));
    const auto course = courses->FindCourse(ready.course);
    if (!course || !course->GetCompletedPricing() || !staff->FindByID(patient->GetDentist())) return 0;
    return course->GetID();
  };
  const auto referenceSample = [&](TSidedLine& line, const ReadyCourse& ready, std::vector<int32_t>& found) {
    const auto t = std::chrono::steady_clock::now();
    const int32_t id = readSame(ready);
    line.theirs.samples.push_back(bench::MsSince(t));
    if (id != 0) found.push_back(id);
  };

  // One eDental claim built and sent through the adapter's program, both its answers back.
  {
    TSidedLine line{"claims.edental_claim", "claims: one eDental claim built, sent, both answers back",
                    "reference: its container, patient and pricing read", {}, {}};
    // Made before the adapter, so that they outlive its reader thread.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int32_t> answered;  // the course references of the answers, in order
    CoEDentalInterop adapter(QStringLiteral(ARVALE_FAKE_EDENTAL), {QDir(home).filePath(QStringLiteral("edental"))});
    adapter.Initialize(QStringLiteral(R"({"siteId": "42", "practiceName": "Bench", "address": "", "arvaleCommonAppDataPath": ""})"),
                       [&](const QString& text) {
                         const QJsonObject params = QJsonDocument::fromJson(text.toUtf8()).object()[QLatin1String("params")].toObject();
                         std::lock_guard guard(lock);
                         answered.push_back(params[QLatin1String("courseReference")].toInt(-1));
                         arrived.notify_all();
                       });
    std::vector<int32_t> sent, found;
    QString firstError;
    for (int i = 0; i < oneCourseSamples; ++i) {
      const ReadyCourse& ready = oneEach[size_t(i) % oneEach.size()];
      {
        std::lock_guard guard(lock);
        answered.clear();
      }
      auto t = std::chrono::steady_clock::now();
      const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(ready.container));
      const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Get(courses->GetPatientID()));
      const auto course = courses->FindCourse(ready.course);
      auto logger = std::make_shared<TEdiErrorLogger>();
      TeDentalGP17Builder builder(logger, 86400);
      bool built = false;
      try {
        const TEdiDentistNumbers numbers = EdiDentistNumbers(*staff, patient->GetDentist());
        built = builder.BuildCourse(patient, course, numbers.ListNumber, numbers.Pin);
      } catch (const std::exception& e) {
        if (firstError.isEmpty()) firstError = QString::fromUtf8(e.what());
      }
      bool answeredBoth = false;
      if (built && !adapter.Send(TJsonUtils::ServiceRequestText(QStringLiteral("request"), QStringLiteral("batchClaims"),
                                                               QStringLiteral("params"), QString::fromLatin1(builder.GetText()), 0))) {
        std::unique_lock guard(lock);
        answeredBoth = arrived.wait_for(guard, std::chrono::seconds(60), [&] { return answered.size() == 2; });
      }
      line.ours.samples.push_back(bench::MsSince(t));
      if (answeredBoth && answered[0] == course->GetEDIRef() && answered[1] == course->GetEDIRef())
        sent.push_back(course->GetID());
      else if (firstError.isEmpty())
        firstError = QStringLiteral("course %1: no answers for reference %2").arg(course->GetID()).arg(course->GetEDIRef());
      referenceSample(line, ready, found);
    }
    line.ours.checkCount = int64_t(sent.size());
    line.ours.checkDigest = digestOf(sent);
    line.theirs.checkCount = int64_t(found.size());
    line.theirs.checkDigest = digestOf(found);
    if (!line.same() && !firstError.isEmpty())
      std::fprintf(stderr, "bench_claim_run: eDental: %lld of %lld claims answered; the first error: %s\n",
                   static_cast<long long>(line.ours.checkCount), static_cast<long long>(line.theirs.checkCount),
                   qPrintable(firstError));
    line.note = std::to_string(oneEach.size()) + " courses in turn";
    lines.push_back(line);
  }

  // One GP17 paper form filled and printed to PDF.
  {
    TSidedLine line{"claims.gp17_paper", "claims: one GP17 form filled, printed to PDF",
                    "reference: its container, patient and pricing read", {}, {}};
    const QString pdf = QDir(home).filePath(QStringLiteral("gp17.pdf"));
    std::vector<int32_t> printed, found;
    for (int i = 0; i < oneCourseSamples; ++i) {
      const ReadyCourse& ready = oneEach[size_t(i) % oneEach.size()];
      QFile::remove(pdf);
      auto t = std::chrono::steady_clock::now();
      const auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(ready.container));
      const auto patient = std::dynamic_pointer_cast<IDentalPatient>(data->Get(courses->GetPatientID()));
      const auto course = courses->FindCourse(ready.course);
      TGP17Preview form;
      form.SetPatientAndCourse(patient, course);
      {
        QPdfWriter writer(pdf);
        writer.setResolution(600);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setFont(form.TextSettings().Font());
        form.Layout()->Draw(painter, form.Type(), TGP17PrintOptions{poPersonal, poStamp, poTreatment},
                            {0, 0, 600 / 25.4, 600 / 25.4});
      }
      line.ours.samples.push_back(bench::MsSince(t));
      if (QFile(pdf).size() > 1000) printed.push_back(course->GetID());
      referenceSample(line, ready, found);
    }
    line.ours.checkCount = int64_t(printed.size());
    line.ours.checkDigest = digestOf(printed);
    line.theirs.checkCount = int64_t(found.size());
    line.theirs.checkDigest = digestOf(found);
    line.note = std::to_string(oneEach.size()) + " courses in turn";
    lines.push_back(line);
  }

  PrintTableHeader(56, "reference");
  std::ofstream csv = AppendBenchCsv(args.csv, facts);
  bool same = true;
  for (const TSidedLine& line : lines) {
    PrintTableRow(56, line.tableRow(line.note + "; " + line.id), csv, args.size);
    same = same && line.same();
  }
  if (!same) std::fprintf(stderr, "bench_claim_run: a row's answer differs from its reference's\n");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);  // the GP17 form's fonts
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_claim_run: %s\n", e.what());
    return 1;
  }
}
