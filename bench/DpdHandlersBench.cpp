// The DPD message handlers on a copy of a practice arvale-genpractice made, each beside
// a reference measured in the same run:
//  - a payment schedule (SCHEDL) of up to 2,000 items, each paying one completed course
//    of the practice as claimed, reconciled into the data file; beside loading and
//    saving the same course containers with notification. Set-up, untimed: the courses
//    are given EDI references (legacy pricing, acknowledged, not reconciled), and are
//    made unreconciled again before each sample. The check: every course reconciled
//    and one payment row each.
//  - a pass over 200 response files (BRDCST, CONTRL and RESPCE in turn) through the
//    handlers, beside the EDIFACT parser alone reading every value of the same files.
//    The check: each file's handler lines and no error line.
// Plain timer; prints items and files per second (medians of the samples).
//
//   bench_dpd_handlers --practice FOLDER --size NAME [--work FOLDER] [--samples N]

#include "bench/BenchSupport.h"
#include "bench/store/BenchSystem.h"
#include "claims/DpdResponseHandlers.h"
#include "claims/EdiHTMLReportBuilder.h"
#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/NHSRules.h"
#include "model/claims/DpdResponse.h"
#include "model/claims/EdiTransmission.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "platform/VersionInfo.h"
#include "tools/genpractice/PracticeSummary.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t MaxItems = 2000;
constexpr int Files = 200;
constexpr int Transmissions = 10;
// Above any reference the practice's own courses carry.
constexpr int32_t FirstReference = 90000000;

struct Paid {
  int32_t containerID = 0;
  int32_t ediRef = 0;
  int64_t pence = 0, patientPence = 0;
};

// Gives the practice's completed courses EDI references, up to MaxItems, each priced by
// the legacy rules engine.
std::vector<Paid> claimedCourses(ITarvisServer& server, const TPracticeSummary& summary, TNHSRules& rules) {
  std::vector<Paid> paid;
  int32_t reference = FirstReference;
  server.BeginUpdate();
  for (const int32_t id : summary.Result.PatientIDs) {
    if (paid.size() >= MaxItems) break;
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(server.Get(id));
    if (!patient || patient->GetCoursesID() == 0) continue;
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(patient->GetCoursesID()));
    if (!courses) continue;
    bool changed = false;
    for (int32_t c = 0; c < courses->CourseCount() && paid.size() < MaxItems; ++c) {
      const auto course = courses->GetCourse(c);
      if (!course->IsComplete()) continue;
      course->SetUseLegacyFeeCalculator(true);
      rules.Reprice(*course);
      course->SetEDIRef(reference);
      course->SetEdiStatus(esAcknowledged);
      course->SetReconciled(false);
      const auto pricing = course->GetPricing();
      paid.push_back({courses->GetID(), reference++, int64_t(std::llround(pricing->GetCompletedFee() * 100)),
                      int64_t(std::llround(pricing->GetCompletedPatientCharge() * 100))});
      changed = true;
    }
    if (changed) server.Save(courses, false);
  }
  server.EndUpdate();
  return paid;
}

void unreconcile(ITarvisServer& server, const std::vector<Paid>& paid) {
  server.BeginUpdate();
  int32_t last = 0;
  for (const Paid& item : paid) {
    if (item.containerID == last) continue;
    last = item.containerID;
    auto courses = std::dynamic_pointer_cast<ICourses>(server.Get(item.containerID));
    for (int32_t c = 0; c < courses->CourseCount(); ++c) {
      const auto course = courses->GetCourse(c);
      if (course->GetEDIRef() < FirstReference) continue;
      course->SetReconciled(false);
      course->SetEdiStatus(esAcknowledged);
    }
    server.Save(courses, false);
  }
  server.EndUpdate();
}

QByteArray interchange(int32_t number, const char* type, const QByteArray& segments) {
  return "UNB+UNOA:1+A0DPD+12345+240315:1030+" + QByteArray::number(number) + "++" + type + "'UNH+000001+" + type +
         ":1:1:NH'" + segments + "UNT+9+000001'UNZ+1+" + QByteArray::number(number) + "'";
}

// The reader's side of one interchange.
class Reader : public IEdiReader {
public:
  int32_t number = 0;
  QString name;
  int32_t InterchangeNumber() const override { return number; }
  TDateTime InterchangeDate() const override { return 0; }
  QString FileName() const override { return name; }
  void StampRecord(IDpdDataObject& record, int32_t segment) override {
    record.SetSegment(segment);
    record.SetFileNameOnly(name);
    record.SetInterchangeID(number);
  }
  void Read(const QString&, const QString&, const std::shared_ptr<IDpdReportBuilder>&) override {}
};

// A report builder that counts the lines of a level.
class CountingBuilder : public THTMLDpdReportBuilder {
public:
  CountingBuilder() : THTMLDpdReportBuilder(nullptr) {}
  void Log(const QString& text, int level) override {
    if (level <= -2 && ++errors == 1) firstError = text;
    ++lines;
    THTMLDpdReportBuilder::Log(text, level);
  }
  int errors = 0, lines = 0;
  QString firstError;
};

std::shared_ptr<IEdiMessageHandler> handlerFor(const QString& type, const std::shared_ptr<IDpdReportBuilder>& builder) {
  if (type == u"BRDCST") return std::make_shared<TDpdBroadcastHandler>(builder);
  if (type == u"CONTRL") return std::make_shared<TDpdControlHandler>(builder);
  if (type == u"RESPCE") return std::make_shared<TDpdResponseHandler>(builder);
  if (type == u"SCHEDL") return std::make_shared<TDpdScheduleHandler>(builder);
  return nullptr;
}

// One file through the handlers, as the reader hands its messages over.
std::shared_ptr<CountingBuilder> handleFile(const QByteArray& bytes, const QString& name) {
  auto builder = std::make_shared<CountingBuilder>();
  builder->StartProcessing(name);
  TEdifactParser parser(QByteArrayView(bytes), name);
  Reader reader;
  reader.number = TEdiUtils::InterchangeNumber(parser);
  reader.name = name;
  parser.SetSegmentIndex(0);
  while (parser.FindSegment(QStringLiteral("UNH"))) {
    const int at = parser.SegmentIndex();
    if (const auto handler = handlerFor(parser.GetValue(2, 0), builder)) handler->Handle(parser, reader);
    if (parser.SegmentIndex() != at) continue;
    if (at + 1 >= parser.SegmentCount()) break;
    parser.SetSegmentIndex(at + 1);
  }
  builder->FinishProcessing();
  return builder;
}

// Every value of every segment read once; answers the number of values.
int64_t parseAlone(const QByteArray& bytes, const QString& name) {
  TEdifactParser parser(QByteArrayView(bytes), name);
  int64_t values = 0;
  for (int s = 0; s < parser.SegmentCount(); ++s) {
    parser.SetSegmentIndex(s);
    for (int e = 0;; ++e) {
      parser.GetValue(e, 0);
      if (parser.ElementMissing()) break;
      for (int c = 0; !parser.ComponentMissing(); ++c, ++values) parser.GetValue(e, c + 1);
    }
  }
  return values;
}

int run(const QStringList& arguments) {
  TPracticeRunArgs args;
  if (!ParsePracticeRunArgs(arguments, "bench_dpd_handlers", QStringLiteral("-dpd-handlers"), 1, 3, args)) return 2;
  const TPracticeSummary summary = ReadPracticeSummary(args.practice);
  FreshPracticeCopy(args, TVersionInfo().GetValue(QStringLiteral("FileVersion")));
  RegisterTarvisServerClasses();
  const auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  const std::shared_ptr<IDataServer> data = server;
  struct Disconnect {
    ~Disconnect() {
      NhsRulesObserver().reset();
      SetDataServer(nullptr);
    }
  } disconnect;

  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  // Legacy courses are priced as they are loaded.
  NhsRulesObserver() = rules;
  const std::vector<Paid> paid = claimedCourses(*server, summary, *rules);
  if (paid.empty()) throw std::runtime_error("the practice has no completed course");

  // The schedule: each course paid as claimed.
  QByteArray isp;
  for (const Paid& item : paid)
    isp += "ISP+" + QByteArray::number(item.ediRef) + '+' + QByteArray::number(item.pence) + '+' +
           QByteArray::number(item.patientPence) + "+0+++0101011234'";
  const QByteArray schedule = interchange(1, "SCHEDL", isp);
  auto reconcile = [&] { return handleFile(schedule, QStringLiteral("schedule.RCV")); };
  auto loadAndSave = [&] {
    for (const Paid& item : paid) data->Save(data->Get(item.containerID), true);
  };
  {
    const auto report = reconcile();
    int reconciled = 0;
    for (const Paid& item : paid) {
      auto courses = std::dynamic_pointer_cast<ICourses>(data->Get(item.containerID));
      if (const auto course = courses->FindCourseByEdiRef(item.ediRef); course && course->GetReconciled()) ++reconciled;
    }
    if (reconciled != int(paid.size()) || report->errors != 0) {
      std::fprintf(stderr, "bench_dpd_handlers: %d of %zu courses reconciled, %d errors, the first: %s\n", reconciled,
                   paid.size(), report->errors, qPrintable(report->firstError));
      return 1;
    }
  }
  std::vector<double> scheduleMs, referenceMs;
  for (int i = 0; i < args.samples; ++i) {
    unreconcile(*server, paid);
    auto t = std::chrono::steady_clock::now();
    reconcile();
    scheduleMs.push_back(bench::MsSince(t));
    t = std::chrono::steady_clock::now();
    loadAndSave();
    referenceMs.push_back(bench::MsSince(t));
  }

  // The response files: broadcasts, control messages of stored transmissions and
  // rejections of the courses above, in turn.
  for (int32_t serial = 1; serial <= Transmissions; ++serial) {
    auto transmission = std::make_shared<TEdiTransmission>();
    transmission->SetSerialNo(serial);
    server->Save(transmission, false);
  }
  std::vector<QByteArray> files;
  for (int f = 0; f < Files; ++f) {
    const int32_t number = 1000 + f;
    QByteArray segments;
    if (f % 3 == 0) {
      for (int b = 0; b < 3; ++b) segments += "BUL+Bulletin " + QByteArray::number(b) + "+Line two+Line three'";
      for (int r = 0; r < 5; ++r) segments += "RMU+E0" + QByteArray::number(r) + "+Claim refused for <1>+ reason " + QByteArray::number(r) + "'";
      files.push_back(interchange(number, "BRDCST", segments));
    } else if (f % 3 == 1) {
      segments = "UCI+1+A0DPD+" + QByteArray::number(1 + f % Transmissions) + "+1'";
      files.push_back(interchange(number, "CONTRL", segments));
    } else {
      for (int r = 0; r < 5; ++r)
        segments += "RSP+" + QByteArray::number(r) + '+' + QByteArray::number(paid[size_t(f * 5 + r) % paid.size()].ediRef) +
                    "+E0" + QByteArray::number(r) + ":18'";
      files.push_back(interchange(number, "RESPCE", segments));
    }
  }
  QString firstError;
  auto pass = [&] {
    int errors = 0;
    for (size_t f = 0; f < files.size(); ++f) {
      const auto report = handleFile(files[f], QStringLiteral("R%1.RCV").arg(f));
      if (errors == 0) firstError = report->firstError;
      errors += report->errors;
    }
    TDpdResponseHandler::ClassCleanup();
    return errors;
  };
  auto parse = [&] {
    int64_t values = 0;
    for (size_t f = 0; f < files.size(); ++f) values += parseAlone(files[f], QStringLiteral("R%1.RCV").arg(f));
    return values;
  };
  if (const int errors = pass(); errors != 0 || parse() == 0) {
    std::fprintf(stderr, "bench_dpd_handlers: the pass over the response files wrote %d error lines, the first: %s\n", errors,
                 qPrintable(firstError));
    return 1;
  }
  std::vector<double> passMs, parseMs;
  for (int i = 0; i < args.samples; ++i) {
    auto t = std::chrono::steady_clock::now();
    pass();
    passMs.push_back(bench::MsSince(t));
    t = std::chrono::steady_clock::now();
    parse();
    parseMs.push_back(bench::MsSince(t));
  }
  SetDataServer(nullptr);

  const double items = double(paid.size());
  const double ours = bench::Percentile(scheduleMs, 0.5), reference = bench::Percentile(referenceMs, 0.5);
  std::printf("DPD handlers: a schedule of %zu items over the practice's courses; %d response files (median of %d)\n",
              paid.size(), Files, args.samples);
  std::printf("%-60s %12s %12s\n", "row", "ms", "per second");
  std::printf("%-60s %12.1f %12.1f\n", "SCHEDL: items reconciled", ours, items * 1000 / ours);
  std::printf("%-60s %12.1f %12.1f\n", "reference: containers loaded and saved with notification", reference,
              items * 1000 / reference);
  std::printf("%-60s %11.2fx\n", "schedule / reference (aim: within 3x, under 30 s)", reference > 0 ? ours / reference : 0.0);
  const double handlers = bench::Percentile(passMs, 0.5), parser = bench::Percentile(parseMs, 0.5);
  std::printf("%-60s %12.1f %12.1f\n", "response files through the handlers (files)", handlers, Files * 1000 / handlers);
  std::printf("%-60s %12.1f %12.1f\n", "reference: the parser alone over the same files (files)", parser,
              Files * 1000 / parser);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    return run(app.arguments().mid(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_dpd_handlers: %s\n", e.what());
    return 1;
  }
}
