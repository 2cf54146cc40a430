// The DPD handlers driven through `arvale-edi receive` (tools/edi/FORMAT.md): the
// response files copied into the practice's Inbox and processed in a process of their
// own, the JSON document naming per file its type, report and what it changed, the
// courses a payment schedule pays priced as the programs price them, and the exit
// codes.

#include "claims/tests/EdiRunFixture.h"

#include "model/FeeScales2.h"
#include "model/NHSRules.h"
#include "model/decl/CoursePricingIntf.h"
#include "platform/JsonInterop.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <ostream>

using namespace edirun;

static void PrintTo(const QStringList& lines, std::ostream* out) {
  for (const QString& line : lines) *out << "\n  \"" << line.toStdString() << '"';
}

namespace {

struct ToolRun {
  int exitCode = -1;
  QJsonObject document;
  QString errors;
};

class DpdReceiveToolTest : public EdiRunTest {
protected:
  // Runs the tool with the data file closed, and opens it again.
  ToolRun receive(const QStringList& args) {
    TCountersHelper::ReleaseObserver();
    server.reset();
    SetDataServer(nullptr);
    QProcess process;
    process.start(QStringLiteral(ARVALE_EDI_TOOL), QStringList{"receive"} + args);
    EXPECT_TRUE(process.waitForFinished(300000));
    ToolRun result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.document = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.errors = QString::fromUtf8(process.readAllStandardError());
    server = open();
    return result;
  }
  static QString fixture(const char* name) { return testsupport::fixturePath("claims", QLatin1String(name)); }
  // "COURSESID ediStatus reconciled|open" of each course a file entry names.
  static QStringList courses(const QJsonObject& entry) {
    QStringList found;
    for (const QJsonValue& course : entry["courses"].toArray())
      found << QString("%1 %2 %3").arg(course["coursesId"].toInt()).arg(course["ediStatus"].toString())
                   .arg(course["reconciled"].toBool() ? "reconciled" : "open");
    return found;
  }
  // The NHS fee calculator's stand-in registered in the practice's settings, where
  // the tool looks for it, with one fee scale from 1 July 2018 (0101 at 10.00, 8.00 of
  // it the patient's) and the control file given (tools/fakecalculator/FORMAT.md).
  void registerCalculator(const QByteArray& control = QByteArray()) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(JsonInterop::LocalServerKey), true));
    registry.WriteString(QString(), QStringLiteral(ARVALE_FAKE_CALCULATOR));
    writeFile(CommonAppDataFolder() + "/FeeScales/FeeScale-20180701.txt",
              "01/07/2018,384.00,350.00\r\n\r\n\r\nNHS,0101,Clinical examination,0101,10.00,8.00\r\n");
    if (!control.isEmpty()) writeFile(CommonAppDataFolder() + "/FakeCalculator/control.json", control);
  }
  static QStringList transmissions(const QJsonObject& entry) {
    QStringList found;
    for (const QJsonValue& transmission : entry["transmissions"].toArray())
      found << QString("%1 %2").arg(transmission["serial"].toInt()).arg(transmission["status"].toString());
    return found;
  }
};

}  // namespace

TEST_F(DpdReceiveToolTest, ProcessesTheFilesAsTheInboxPassAndSaysWhatEachChanged) {
  // A file that the practice's Inbox holds already goes through the same pass.
  writeFile(root + "Inbox/dpd-brdcst.RCV", [] {
    QFile file(fixture("dpd-brdcst.RCV"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }());
  const int32_t transmission = storeTransmission(101);
  const int32_t sent = storeCourse(transmission, 0, esSent);
  const int32_t paid = storeCourse(0, 2001, esAcknowledged);
  registerCalculator();  // the paid course is one it prices

  const ToolRun first = receive({"--base", home(), "--at", "2024-03-20T12:00", fixture("dpd-schedl.RCV"),
                                 fixture("dpd-contrl.RCV")});
  ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
  EXPECT_FALSE(first.document.contains("error"));
  const QJsonArray entries = first.document["files"].toArray();
  ASSERT_EQ(entries.size(), 3);
  // The given files in the order given, then the one found in the Inbox.
  const QJsonObject schedule = entries[0].toObject(), control = entries[1].toObject(), broadcast = entries[2].toObject();
  EXPECT_EQ(schedule["file"].toString(), QFileInfo(fixture("dpd-schedl.RCV")).absoluteFilePath());
  EXPECT_TRUE(broadcast["file"].isNull());
  EXPECT_EQ(broadcast["inboxName"].toString(), "dpd-brdcst.RCV");
  EXPECT_EQ(schedule["messageType"].toString(), "SCHEDL");
  EXPECT_EQ(control["messageType"].toString(), "CONTRL");
  EXPECT_EQ(broadcast["messageType"].toString(), "BRDCST");
  for (const QJsonValue& entry : entries) {
    EXPECT_TRUE(entry["processed"].toBool());
    EXPECT_TRUE(QFileInfo::exists(entry["report"].toString())) << entry["report"].toString().toStdString();
    EXPECT_TRUE(entry["report"].toString().startsWith(QDir(root + "Reports").absolutePath() + "/"));
  }
  EXPECT_EQ(courses(schedule), QStringList{QString("%1 esComplete reconciled").arg(paid)});
  EXPECT_EQ(courses(control), QStringList{QString("%1 esAcknowledged open").arg(sent)});
  EXPECT_EQ(transmissions(control), QStringList({"101 tsAcknowledged", "102 tsRejected", "777 tsAcknowledged"}));
  QStringList broadcastClasses;
  for (const QJsonValue& record : broadcast["otherRecords"].toArray()) broadcastClasses << record["class"].toString();
  broadcastClasses.sort();
  EXPECT_EQ(broadcastClasses, QStringList({"TDpdBulletin", "TDpdBulletin", "TDpdRMUTable"}));
  // Stored: read back from the data file the tool wrote.
  EXPECT_TRUE(courseOf(paid)->GetReconciled());
  EXPECT_EQ(courseOf(sent)->GetEdiStatus(), esAcknowledged);
  EXPECT_EQ(files(root + "Inbox"), QStringList());
  EXPECT_EQ(files(root + "Received"), QStringList({"dpd-brdcst.RCV", "dpd-contrl.RCV", "dpd-schedl.RCV"}));

  // A file that fails is named with its error and kept; the others go on; exit 1.
  const ToolRun second = receive({"--base", home(), fixture("dpd-contrl-bad.RCV"), fixture("dpd-schedl.RCV")});
  EXPECT_EQ(second.exitCode, 1) << second.errors.toStdString();
  EXPECT_EQ(second.document["error"].toString(),
            "These response files could not be processed and were left in the Inbox: dpd-contrl-bad.RCV");
  const QJsonArray again = second.document["files"].toArray();
  ASSERT_EQ(again.size(), 2);
  EXPECT_FALSE(again[0]["processed"].toBool());
  EXPECT_EQ(again[0]["error"].toString(), "'10A' is not a valid integer value (EConvertError)");
  EXPECT_TRUE(again[1]["processed"].toBool());
  EXPECT_EQ(again[1]["inboxName"].toString(), "dpd-schedl.RCV");
  EXPECT_TRUE(again[1]["report"].toString().endsWith("/dpd-schedl (2).htm"));
  EXPECT_EQ(courses(again[1].toObject()), QStringList());  // paid before: nothing stored
  EXPECT_EQ(files(root + "Inbox"), QStringList{"dpd-contrl-bad.RCV"});
}

// A payment schedule paying one course as claimed and one 1.00 short: both courses,
// priced by the legacy NHS rules engine, are reconciled by the tool as by the
// programs, and the file's entry lists no error.
TEST_F(DpdReceiveToolTest, APaymentScheduleReconcilesCoursesPricedByTheNhsRulesEngine) {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2018, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  scale->GetFees().Add(QStringLiteral("Diagnosis,EXAM,Examination,0101,10.00,8.00,35.00,35.00"));
  server->Save(scale, false);
  struct RulesRestored {
    std::shared_ptr<ITreatmentObserver2> previous = std::exchange(NhsRulesObserver(), nullptr);
    ~RulesRestored() { NhsRulesObserver() = previous; }
  } restored;
  InstallNhsRules();
  // A course of one examination (10.00, 8.00 of it the patient's) claimed under the reference.
  const auto storeLegacyCourse = [&](int32_t ediRef) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetSurname(QStringLiteral("Legacy"));
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const auto course = courses->AddCourse();
    course->SetDate(EncodeDate(2024, 3, 1));
    course->SetUseLegacyFeeCalculator(true);
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("0101"));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetDate(EncodeDate(2024, 3, 1));
    item->SetFees(10.00, 8.00);
    item->EndUpdate();
    course->SetCompletionDate(EncodeDate(2024, 3, 5));
    course->SetEDIRef(ediRef);
    course->SetEdiStatus(esAcknowledged);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    return courses->GetID();
  };
  const int32_t asClaimed = storeLegacyCourse(3001);
  const int32_t paidShort = storeLegacyCourse(3002);
  ASSERT_DOUBLE_EQ(courseOf(asClaimed)->GetPricing()->GetCompletedFee(), 10.0);
  writeFile(path("payments.RCV"), "UNB+UNOA:1+A0DPD+12345+240309:1015+601++SCHEDL'UNH+1+SCHEDL:0:1:NH'"
                                  "ISP+3001+1000+800+0'ISP+3002+900+800+0'UNT+4+1'UNZ+1+601'");

  const ToolRun run = receive({"--base", home(), "--at", "2024-03-20T12:00", path("payments.RCV")});
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const QJsonArray entries = run.document["files"].toArray();
  ASSERT_EQ(entries.size(), 1);
  const QJsonObject entry = entries[0].toObject();
  EXPECT_TRUE(entry["errors"].isArray());
  EXPECT_EQ(entry["errors"].toArray().toVariantList(), QVariantList()) << QJsonDocument(entry).toJson().toStdString();
  QStringList expected{QString("%1 esComplete reconciled").arg(asClaimed), QString("%1 esComplete reconciled").arg(paidShort)};
  QStringList listed = courses(entry);
  listed.sort();
  expected.sort();
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(courseOf(asClaimed)->GetReconciled());
  EXPECT_DOUBLE_EQ(courseOf(asClaimed)->GetPricing()->GetCompletedFee(), 10.0);
  EXPECT_TRUE(courseOf(paidShort)->GetReconciled());
  EXPECT_DOUBLE_EQ(courseOf(paidShort)->GetPricing()->GetCompletedFee(), 9.0);

  // A schedule item of nobody's course is an error line of the report, and of the entry.
  writeFile(path("nobody.RCV"), "UNB+UNOA:1+A0DPD+12345+240309:1015+602++SCHEDL'UNH+1+SCHEDL:0:1:NH'"
                                "ISP+3999+1000+800+0'UNT+3+1'UNZ+1+602'");
  const ToolRun nobody = receive({"--base", home(), path("nobody.RCV")});
  EXPECT_EQ(nobody.exitCode, 0) << nobody.errors.toStdString();
  const QJsonArray errors = nobody.document["files"].toArray()[0].toObject()["errors"].toArray();
  ASSERT_EQ(errors.size(), 1) << QJsonDocument(nobody.document).toJson().toStdString();
  EXPECT_TRUE(errors[0].toString().contains("3999")) << errors[0].toString().toStdString();
}

// A payment schedule paying a course of an examination 10.00, 8.00 of it the
// patient's: the tool prices the course with the calculator registered in the
// settings, as the programs do, and reconciles it with nothing added. A course that
// cannot be priced (no calculator, a refusal, no answer) is not reconciled: the
// file's entry names it among its errors, and neither it nor its patient is stored.
TEST_F(DpdReceiveToolTest, APaymentScheduleReconcilesACourseOnlyAsTheCalculatorPricesIt) {
  const struct {
    const char* name;
    bool registered;
    QByteArray control;
    const char* reason;  // empty: reconciled
  } cases[] = {
      {"priced", true, {}, ""},
      {"no calculator", false, {},
       "JSON services component is not installed (class {026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)"},
      {"refused", true,
       R"({"service": "pricing", "mode": "error", "message": "The examination is not allowed", "exception": "ERule"})",
       "The examination is not allowed"},
      {"stopped", true, R"({"service": "pricing", "mode": "exit"})",
       "The NHS fee calculator stopped before it answered (exit code 3)"},
  };
  int32_t ediRef = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(settings() + "/HKEY_CLASSES_ROOT.ini");
    QFile::remove(CommonAppDataFolder() + "/FakeCalculator/control.json");
    if (c.registered) registerCalculator(c.control);
    ++ediRef;
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetSurname(QStringLiteral("Priced"));
    server->Save(patient, false);
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patient->GetID());
    const auto course = courses->AddCourse();
    course->SetDate(EncodeDate(2024, 3, 1));
    const std::shared_ptr<TTreatment> item = course->NewTreatment();
    item->BeginUpdate();
    item->SetFeeType(TTreatment::NhsFeeType);
    item->SetText(QStringLiteral("0101"));
    item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
    item->SetDate(EncodeDate(2024, 3, 1));
    item->EndUpdate();
    course->SetCompletionDate(EncodeDate(2024, 3, 5));
    course->SetEDIRef(ediRef);
    course->SetEdiStatus(esAcknowledged);
    server->Save(courses, false);
    patient->SetCoursesID(courses->GetID());
    server->Save(patient, false);
    const int32_t containerRevision = courses->GetRevision(), patientRevision = patient->GetRevision();
    const QString file = path(QString("paid-%1.RCV").arg(ediRef));
    writeFile(file, QString("UNB+UNOA:1+A0DPD+12345+240309:1015+%1++SCHEDL'UNH+1+SCHEDL:0:1:NH'"
                            "ISP+%1+1000+800+0'UNT+3+1'UNZ+1+%1'").arg(ediRef).toLatin1());

    const ToolRun run = receive({"--base", home(), "--at", "2024-03-20T12:00", file});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QJsonObject entry = run.document["files"].toArray()[0].toObject();
    const QJsonArray errors = entry["errors"].toArray();
    const auto stored = std::dynamic_pointer_cast<ICourses>(server->Get(courses->GetID()));
    const std::shared_ptr<ITreatmentCourse> after = stored->GetCourse(0);
    EXPECT_EQ(after->TreatmentCount(), 1);  // no adjustment: paid as the calculator prices it
    EXPECT_EQ(server->Get(patient->GetID())->GetRevision(), patientRevision);
    if (*c.reason == 0) {
      EXPECT_EQ(errors.toVariantList(), QVariantList()) << QJsonDocument(entry).toJson().toStdString();
      EXPECT_TRUE(after->GetReconciled());
      EXPECT_EQ(after->GetEdiStatus(), esComplete);
      continue;
    }
    ASSERT_EQ(errors.size(), 1) << QJsonDocument(entry).toJson().toStdString();
    const QString expected = QString("Course 1 with EDI ref %1 dated 01-Mar-2024 for %2 (%3) cannot be priced, "
                                     "not reconciled: %4")
                                 .arg(ediRef)
                                 .arg(patient->GetFullName())
                                 .arg(patient->GetCode())
                                 .arg(QString::fromUtf8(c.reason));
    EXPECT_TRUE(errors[0].toString().contains(expected)) << errors[0].toString().toStdString();
    EXPECT_FALSE(after->GetReconciled());
    EXPECT_EQ(after->GetEdiStatus(), esAcknowledged);
    EXPECT_EQ(stored->GetRevision(), containerRevision);
  }
}

TEST_F(DpdReceiveToolTest, BadUsageIsExitCodeTwoAndTouchesNothing) {
  const QString file = fixture("dpd-contrl.RCV");
  const QList<QStringList> cases = {
      {},
      {"--base", home()},
      {file},
      {"--base"},
      {"--base", home(), "--at", "20-03-2024", file},
      {"--base", home(), "--at"},
      {"--base", home(), "--serial", "4", file},
      {"--base", home(), path("missing.RCV")},
      {"--base", path("nowhere"), file},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    const ToolRun run = receive(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.document.isEmpty());
  }
  EXPECT_EQ(files(root + "Inbox"), QStringList());
  EXPECT_EQ(files(root + "Received"), QStringList());
}
