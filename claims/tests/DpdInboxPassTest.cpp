// The DPD response files of fixtures/make_dpd_responses.py through a real pass over the
// Inbox: the process-wide factory with the registered DPD handlers, the real reader and
// report builder, a real data file read back after reopening. What the pass adds to the
// handlers: the interchange stamped into the records, a bad file reported and kept
// while the next file goes on, each file's report on disk holding the handlers' lines
// under their levels, the response table read once per pass.

#include "claims/tests/EdiRunFixture.h"

#include "claims/DpdResponseHandlers.h"
#include "model/claims/DpdResponse.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/FaultInjectionEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>
#include <ostream>

using namespace edirun;

static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
static void PrintTo(const QStringList& lines, std::ostream* out) {
  for (const QString& line : lines) *out << "\n  \"" << line.toStdString() << '"';
}

namespace {

const TDateTime Today = EncodeDate(2024, 3, 20) + 0.5;

// A report as a reader of the page sees it: each level's section by its heading, and
// the payments' EDI references.
struct ReadReport {
  std::map<QString, QStringList> sections;
  QStringList paidRefs;
};

ReadReport readReport(const QString& path) {
  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/read_dpd_report.py"), path});
  EXPECT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonObject page = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  ReadReport report;
  for (const QJsonValue& section : page[QStringLiteral("sections")].toArray()) {
    QStringList lines;
    for (const QJsonValue& line : section[QStringLiteral("lines")].toArray()) lines << line.toString();
    report.sections[section[QStringLiteral("heading")].toString().trimmed()] = lines;
  }
  for (const QJsonValue& row : page[QStringLiteral("payments")].toArray()) report.paidRefs << row.toArray()[0].toString();
  return report;
}

class DpdInboxPassTest : public EdiRunTest {
protected:
  void SetUp() override {
    EdiRunTest::SetUp();
    factory = std::make_shared<TEdiProcessorFactory>();
    SetEdiProcessorFactory(factory);
    RegisterDpdHandlers();
  }
  void copyFixture(const QString& inbox, const QString& name) {
    QFile fixture(testsupport::fixturePath(QStringLiteral("claims"), name));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << name.toStdString();
    writeFile(inbox + name, fixture.readAll());
  }
  // One pass over the Inbox holding the fixtures; the processor's error, if any.
  QString pass(const QStringList& fixtures) {
    const auto processor = TEdiProcessor::Create(root);
    for (const QString& name : fixtures) copyFixture(processor->Inbox(), name);
    return testsupport::messageOf([&] { processor->ProcessInbox({}); });
  }
  void storeTable(const std::map<QString, QStringList>& codes) {
    auto table = std::dynamic_pointer_cast<TDpdRMUTable>(server->Load(TDpdRMUTable::FixedID));
    if (!table) table = std::make_shared<TDpdRMUTable>();
    for (const auto& [code, lines] : codes) table->SetCode(code, TStringList(lines));
    server->Save(table, false);
  }
  QStringList bulletins() {
    QStringList found;
    const auto rows = server->QueryRawKeyData(QStringLiteral("DpdByInterchangeIDSegment"), {501, 0}, {501, 99}, -1, 0);
    for (int32_t row = 0; row < rows->GetCount(); ++row) {
      rows->SetPosition(row);
      const auto bulletin = std::dynamic_pointer_cast<TDpdBulletin>(server->Get(rows->GetObjectID()));
      found << QStringLiteral("%1 %2 %3 %4: %5")
                   .arg(bulletin->GetID())
                   .arg(bulletin->GetSegment())
                   .arg(bulletin->GetFileNameOnly(), FormatDateTime(u"dd-mmm-yyyy hh:nn", bulletin->GetTransmissionTime()),
                        bulletin->Lines().ToStringList().join(u'|'));
    }
    return found;
  }

  testsupport::ScopedUserInteraction ui;
  testsupport::FixedClock clock{Today};
};

}  // namespace

TEST_F(DpdInboxPassTest, TheFourMessageTypesUpdateTheDataFileAndEachReportHoldsTheHandlersLines) {
  storeTable({{"E03", {"Old text"}}});
  // Transmissions the CONTRL answers, their courses in several states.
  const int32_t accepted = storeTransmission(101), rejected = storeTransmission(102);
  const TEdiStatus states[] = {esSent, esAcknowledged, esComplete};
  std::map<int32_t, std::vector<int32_t>> sent;
  for (const int32_t transmission : {accepted, rejected})
    for (const TEdiStatus state : states) sent[transmission].push_back(storeCourse(transmission, 0, state));
  // Courses the RESPCE rejects and the SCHEDL pays, by claim reference.
  std::map<int32_t, int32_t> byRef;
  for (const auto& [ref, state] : std::map<int32_t, TEdiStatus>{{1001, esSent}, {1002, esComplete}, {1003, esAcknowledged},
                                                                {1004, esSent}, {2001, esAcknowledged}, {2002, esAcknowledged},
                                                                {2004, esAcknowledged}, {2005, esAcknowledged}})
    byRef[ref] = storeCourse(0, ref, state);

  // The CONTRL of a serial that is no number costs its file alone; the good CONTRL
  // after it is processed. The RESPCE reads the codes the BRDCST stored before it.
  const QStringList fixtures = {"dpd-brdcst.RCV", "dpd-contrl-bad.RCV", "dpd-contrl.RCV", "dpd-respce.RCV",
                                "dpd-schedl.RCV"};
  EXPECT_EQ(pass(fixtures),
            "EEdiProcessorError: These response files could not be processed and were left in the Inbox: dpd-contrl-bad.RCV");
  EXPECT_EQ(files(root + "Inbox"), QStringList{"dpd-contrl-bad.RCV"});
  EXPECT_EQ(files(root + "Received"),
            QStringList({"dpd-brdcst.RCV", "dpd-contrl.RCV", "dpd-respce.RCV", "dpd-schedl.RCV"}));
  EXPECT_EQ(files(root + "Reports"), QStringList({"dpd-brdcst.htm", "dpd-contrl-bad.htm", "dpd-contrl.htm",
                                                  "dpd-respce.htm", "dpd-schedl.htm"}));

  reopen();
  // BRDCST: the bulletins stamped with the interchange by the reader; the codes.
  const QStringList first = bulletins();
  ASSERT_EQ(first.size(), 2);
  EXPECT_TRUE(first[0].endsWith(" 2 dpd-brdcst.RCV 15-Mar-2024 10:30: Fees change on 1 April||Mr O'Neil's claims: code 7? Totals: 4+2"))
      << first[0].toStdString();
  EXPECT_TRUE(first[1].endsWith(" 3 dpd-brdcst.RCV 15-Mar-2024 10:30: Second bulletin: fee \u00a312")) << first[1].toStdString();
  const auto table = std::dynamic_pointer_cast<TDpdRMUTable>(server->Load(TDpdRMUTable::FixedID));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find("E03").ToStringList(), QStringList{"New text for E03"});
  // CONTRL: the results, the courses below acknowledged marked, a new transmission.
  ASSERT_EQ(transmissionsWithSerial(101).size(), 1u);
  EXPECT_EQ(transmissionsWithSerial(101)[0]->GetStatus(), TTransmissionStatus::tsAcknowledged);
  ASSERT_EQ(transmissionsWithSerial(102).size(), 1u);
  EXPECT_EQ(transmissionsWithSerial(102)[0]->GetStatus(), TTransmissionStatus::tsRejected);
  ASSERT_EQ(transmissionsWithSerial(777).size(), 1u);
  EXPECT_EQ(transmissionsWithSerial(777)[0]->GetStatus(), TTransmissionStatus::tsAcknowledged);
  for (size_t s = 0; s < std::size(states); ++s) {
    SCOPED_TRACE(int(states[s]));
    EXPECT_EQ(courseOf(sent[accepted][s])->GetEdiStatus(), s == 0 ? esAcknowledged : states[s]);
    EXPECT_EQ(courseOf(sent[rejected][s])->GetEdiStatus(), s == 0 ? esDeliveryFailed : states[s]);
  }
  // RESPCE: dated by the clock and named by the report's file.
  const QString both = "Claim for 18 items was refused\r\nPatient not registered";
  const QString dated = "20-Mar-24 (dpd-respce): ";
  EXPECT_EQ(courseOf(byRef[1001])->GetEdiStatus(), esRejectedByBoard);
  EXPECT_EQ(courseOf(byRef[1001])->GetEdiErrorString(), dated + both);
  EXPECT_EQ(courseOf(byRef[1002])->GetEdiStatus(), esComplete);
  EXPECT_EQ(courseOf(byRef[1002])->GetEdiErrorString(), dated + "Patient not registered");
  EXPECT_EQ(courseOf(byRef[1003])->GetEdiStatus(), esRejectedByBoard);
  EXPECT_EQ(courseOf(byRef[1004])->GetEdiStatus(), esRejectedByBoard);  // E04 is no stored code: no text
  EXPECT_EQ(courseOf(byRef[1004])->GetEdiErrorString(), "");
  // SCHEDL: every known item paid, the unknown third one in between.
  for (const int32_t ref : {2001, 2002, 2004, 2005}) {
    SCOPED_TRACE(ref);
    const auto course = courseOf(byRef[ref]);
    EXPECT_TRUE(course->GetReconciled());
    EXPECT_EQ(course->GetEdiStatus(), esComplete);
    EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedFee(), 4.52);
    EXPECT_DOUBLE_EQ(course->GetPricing()->GetCompletedPatientCharge(), 1.20);
  }

  // The reports on disk: the handlers' lines in their levels' sections.
  const QString reports = root + "Reports/";
  {
    const ReadReport report = readReport(reports + "dpd-brdcst.htm");
    const QStringList info = report.sections.at("General Information");
    for (const char* line : {"Handling BRDCST message at segment 1", "Handling Bulletin (BUL) at segment 2",
                             "Handling Bulletin (BUL) at segment 3", "Finished BRDCST message at segment 7"})
      EXPECT_TRUE(info.contains(line)) << line;
    EXPECT_TRUE(report.sections.at("Debugging Information")
                    .contains("Handling RMU at segment 6: code E03 = New text for E03"));
    EXPECT_EQ(report.sections.count("1 Error"), 0u);
  }
  {
    const ReadReport report = readReport(reports + "dpd-contrl.htm");
    EXPECT_EQ(report.sections.at("1 Error"), QStringList{"All courses sent in transmission 102 were REJECTED by the DPD"});
    const QStringList debug = report.sections.at("Debugging Information");
    EXPECT_TRUE(debug.contains("All courses sent in transmission 101 were accepted by the DPD"));
    EXPECT_TRUE(debug.contains("All courses sent in transmission 777 were accepted by the DPD"));
    EXPECT_TRUE(report.sections.at("General Information").contains("Handling CONTRL message at segment 1"));
  }
  {
    const ReadReport report = readReport(reports + "dpd-contrl-bad.htm");
    EXPECT_EQ(report.sections.at("1 Error"),
              QStringList{"dpd-contrl-bad.RCV: '10A' is not a valid integer value (EConvertError)"});
  }
  {
    const ReadReport report = readReport(reports + "dpd-respce.htm");
    EXPECT_EQ(report.sections.at("1 Error"),
              QStringList{"dpd-respce.RCV: Course with EDI reference 9999 not found (EArvaleError)"});
    const QStringList warnings = report.sections.at("4 Warnings");
    ASSERT_EQ(warnings.size(), 5) << warnings.join(u'|').toStdString();  // the first holds a line break
    EXPECT_TRUE(warnings[0].startsWith("Course 1 (05-Mar-2024) for patient "));
    EXPECT_TRUE(warnings[0].endsWith(" rejected by DPD: Claim for 18 items was refused")) << warnings[0].toStdString();
    EXPECT_EQ(warnings[1], "Patient not registered");
    EXPECT_TRUE(warnings[4].endsWith(" rejected by DPD: ")) << warnings[4].toStdString();
  }
  {
    const ReadReport report = readReport(reports + "dpd-schedl.htm");
    EXPECT_EQ(report.sections.at("1 Error"),
              QStringList{"dpd-schedl.RCV: Course with EDI reference 2003 not found (EArvaleError)"});
    EXPECT_EQ(report.paidRefs, QStringList({"002001", "002002", "002004", "002005"}));
  }

  // A second pass, the table changed in between: the RESPCE reads it again; the
  // SCHEDL only reports the courses it paid before.
  QFile::remove(root + "Inbox/dpd-contrl-bad.RCV");
  storeTable({{"E02", {"Second text"}}});
  EXPECT_EQ(pass({"dpd-respce.RCV", "dpd-schedl.RCV"}), "no exception");
  reopen();
  EXPECT_EQ(courseOf(byRef[1002])->GetEdiErrorString(),
            dated + "Patient not registered\r\n" + dated + "Second text");
  {
    const ReadReport report = readReport(reports + "dpd-schedl (2).htm");
    const QStringList warnings = report.sections.at("4 Warnings");
    for (const QString& line : warnings) EXPECT_TRUE(line.endsWith("already reconciled - not updating")) << line.toStdString();
    EXPECT_EQ(report.paidRefs, QStringList());
  }

  // The BRDCST once more: the same two bulletins, not two more.
  EXPECT_EQ(pass({"dpd-brdcst.RCV"}), "no exception");
  reopen();
  EXPECT_EQ(bulletins(), first);
}

// A response file's record updates are stored together, made durable once before its
// processed mark, not synced course by course: a month's schedule of thousands of items
// would otherwise wait for thousands of syncs. They are durable when the pass ends.
TEST_F(DpdInboxPassTest, AResponseFilesUpdatesAreSyncedTogether) {
  constexpr int Courses = 40;
  QByteArray isp;
  for (int32_t ref = 3001; ref < 3001 + Courses; ++ref) {
    storeCourse(0, ref, esAcknowledged);
    isp += "ISP+" + QByteArray::number(ref) + "+10000+2000+0+++0101011234'";
  }
  server.reset();
  SetDataServer(nullptr);
  FaultInjectionEnv env;
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  options.FileLayer = &env;
  server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);

  const auto processor = TEdiProcessor::Create(root);
  writeFile(processor->Inbox() + "schedule.RCV",
            "UNB+UNOA:1+A0DPD+12345+240315:1030+000601++SCHEDL'UNH+000001+SCHEDL:1:1:NH'" + isp + "UNT+" +
                QByteArray::number(Courses + 2) + "+000001'UNZ+1+000601'");
  const int before = env.syncCount();
  EXPECT_EQ(testsupport::messageOf([&] { processor->ProcessInbox({}); }), "no exception");
  EXPECT_LT(env.syncCount() - before, Courses / 4);
  EXPECT_EQ(files(root + "Received"), QStringList{"schedule.RCV"});

  // Durable: a power cut now loses none of them.
  env.powerCut();
  TCountersHelper::ReleaseObserver();
  server.reset();
  SetDataServer(nullptr);
  server = open();
  int reconciled = 0;
  for (const int32_t id : server->ListByKeyRange(QStringLiteral("CoursesByPatientID"), {1}, {2147483647}, -1, 0))
    if (auto courses = std::dynamic_pointer_cast<ICourses>(server->Get(id)))
      for (int32_t c = 0; c < courses->CourseCount(); ++c) reconciled += courses->GetCourse(c)->GetReconciled();
  EXPECT_EQ(reconciled, Courses);
}
