// A run killed at any step loses no claim and applies no response twice: a send of two
// claim files and the pass over a payment schedule run in a child process that is
// SIGKILLed at each step in turn (each save, each file reported sent, each report
// returned); run again, the courses, transmissions and files equal those of a run
// never interrupted, and a file is sent again only when a kill came between its
// report and its move.

#include "claims/tests/EdiRunFixture.h"

#include "claims/DpdResponseHandlers.h"
#include "platform/testsupport/FixedClock.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace edirun;

namespace {

std::atomic<int> steps{0};
int killAtStep = 0;  // 0: never

void step() {
  if (++steps == killAtStep) ::kill(::getpid(), SIGKILL);
}

// The payment schedule for the two acknowledged courses: 112.00, 23.00 the patient's,
// each with a CHI number.
const QByteArray Schedule =
    "UNB+UNOA:1+A0DPD+12345+240309:1015+9++SCHEDL'UNH+1+SCHEDL:0:1:NH'"
    "ISP+777+11200+2300+0+++0101011231'ISP+778+11200+2300+0+++0101011232'UNT+4+1'UNZ+1+9'";

class EdiRunCrashTest : public EdiRunTest {
protected:
  void SetUp() override {
    EdiRunTest::SetUp();
    factory = std::make_shared<TEdiProcessorFactory>();
    SetEdiProcessorFactory(factory);
    RegisterDpdHandlers();
    sendLog = path("sends.txt");
    script.beforeReport = [this](const QString& name) {
      QFile log(sendLog);
      if (log.open(QIODevice::Append)) log.write(name.toLatin1() + '\n');
      log.close();
      step();
    };
    script.afterReport = [](const QString&) { step(); };
  }

  // A fresh data file and EDI tree: two claim files of stored transmissions with a
  // course each, and a payment schedule for two other courses.
  void prepare() {
    server.reset();
    SetDataServer(nullptr);
    QDir(path("Server")).removeRecursively();
    QDir(path("EDI")).removeRecursively();
    QFile::remove(sendLog);
    QDir().mkpath(path("Server"));
    server = open();
    setTransport(TEdiTransport::etN3);
    containers = {storeCourse(storeTransmission(42)), storeCourse(storeTransmission(43)),
                  storeCourse(0, 777, esAcknowledged), storeCourse(0, 778, esAcknowledged)};
    writeFile(root + "Outbox/A0DPD042.snd", claimFile(42));
    writeFile(root + "Outbox/A0DPD043.snd", claimFile(43));
    writeFile(root + "Inbox/S.RCV", Schedule);
  }
  // Sends, then processes the Inbox, as the send/receive window does.
  void exchange() {
    const auto processor = TEdiProcessor::Create(root);
    runAndWait(processor, IEdiProcessor::RunSend);
    processor->ProcessInbox({});
  }
  // What the run changed, read back from the data file and the folders.
  QStringList snapshot() {
    reopen();
    QStringList state;
    for (const int serial : {42, 43})
      for (const auto& transmission : transmissionsWithSerial(serial))
        state << QStringLiteral("transmission %1 %2 %3")
                     .arg(serial)
                     .arg(int(transmission->GetStatus()))
                     .arg(transmission->GetTransmissionTime(), 0, 'f', 8);
    const auto rows = server->QueryRawKeyData(QStringLiteral("EdiTransmissionBySerialNo"), {0}, {100000}, -1, 0);
    state << QStringLiteral("transmissions %1").arg(rows->GetCount());
    for (const int32_t id : containers) {
        const auto course = std::dynamic_pointer_cast<ICourses>(server->Get(id))->GetCourse(0);
        double fees = 0, patient = 0;
        for (int32_t i = 0; i < course->TreatmentCount(); ++i) {
          fees += course->GetTreatment(i)->GetFee();
          patient += course->GetTreatment(i)->GetPatientFee();
        }
        // What the schedule stores besides the course: the patient's balance and CHI number.
        const auto patientOf = std::dynamic_pointer_cast<TDentalPatient>(
            server->Get(std::dynamic_pointer_cast<ICourses>(server->Get(id))->GetPatientID()));
        state << QStringLiteral("patient of %1 %2 %3")
                     .arg(id)
                     .arg(patientOf->GetOutstandingBalance(), 0, 'f', 2)
                     .arg(patientOf->GetChiNumber());
        state << QStringLiteral("course %1 %2 %3 %4 %5 %6 %7")
                     .arg(id)
                     .arg(int(course->GetEdiStatus()))
                     .arg(course->GetEdiSentDate(), 0, 'f', 8)
                     .arg(course->GetReconciled())
                     .arg(course->TreatmentCount())
                     .arg(fees, 0, 'f', 2)
                     .arg(patient, 0, 'f', 2);
      }
    state << "outbox " + files(root + "Outbox").join(u',') << "sent " + files(root + "Sent").join(u',')
          << "inbox " + files(root + "Inbox").join(u',') << "received " + files(root + "Received").join(u',');
    return state;
  }
  QStringList sends() {
    QFile log(sendLog);
    return log.open(QIODevice::ReadOnly) ? QString::fromLatin1(log.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                         : QStringList();
  }

  QString sendLog;
  std::vector<int32_t> containers;
};

}  // namespace

TEST_F(EdiRunCrashTest, AKillAtAnyStepLosesNoClaimAndAppliesNoResponseTwice) {
  testsupport::FixedClock clock(EncodeDate(2024, 3, 9) + 0.5);
  prepare();
  exchange();
  const QStringList reference = snapshot();
  ASSERT_EQ(sends(), QStringList({"A0DPD042.snd", "A0DPD043.snd"}));
  ASSERT_TRUE(reference.contains("sent A0DPD042.snd,A0DPD043.snd"));
  ASSERT_TRUE(reference.contains("received S.RCV"));
  ASSERT_EQ(reference.filter(" 0101011232").size(), 1);  // the schedule was applied

  int killed = 0;
  for (int kill = 1; kill < 200; ++kill) {
    SCOPED_TRACE(kill);
    prepare();
    server.reset();
    SetDataServer(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 3;
      try {
        server = open();
        steps = 0;
        killAtStep = kill;
        server->SetOnObjectChanged([](IDataServer*, int32_t, uint8_t) { step(); });
        exchange();
      } catch (...) {
        code = 4;
      }
      _exit(code);  // not killed: the whole exchange has fewer steps
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 3)) << status;
    server = open();
    exchange();
    EXPECT_EQ(snapshot(), reference);
    // Sent again only when the kill came between a file's report and its move.
    const QStringList sent = sends();
    EXPECT_GE(sent.count("A0DPD042.snd"), 1);
    EXPECT_GE(sent.count("A0DPD043.snd"), 1);
    EXPECT_LE(sent.size(), 3);
    if (!wasKilled) break;
    ++killed;
  }
  EXPECT_GE(killed, 6);  // each save and report of the send and of the schedule
}
