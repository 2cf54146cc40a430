// arvale-import over the line importers: each runs on a base folder, and an import
// of a large list killed with SIGKILL at random progress lines and run again leaves
// each patient once and no note behind.

#include "dataserver/TarvisServer.h"
#include "integrations/tests/ImportToolFixture.h"
#include "integrations/tests/ObjectFileReader.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

class LineImportToolTest : public testsupport::ImportToolFixture {
protected:
  QString makeList(const QString& layout, int count) {
    const QString file = path(layout + QStringLiteral(".txt"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")), layout,
                  file, QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
                  QStringLiteral("7")});
    EXPECT_TRUE(python.waitForFinished(300000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return file;
  }
  // Runs the tool with --progress and kills it once it has printed that many lines
  // (0: lets it finish).
  void run(const QStringList& arguments, int killAfterLines = 0) {
    QProcess process;
    process.start(QStringLiteral(ARVALE_IMPORT_TOOL), QStringList{QStringLiteral("--progress")} + arguments);
    ASSERT_TRUE(process.waitForStarted());
    int lines = 0;
    while (process.state() != QProcess::NotRunning) {
      if (!process.canReadLine() && !process.waitForReadyRead(300000)) break;
      while (process.canReadLine()) {
        process.readLine();
        if (++lines == killAfterLines) {
          process.kill();
          process.waitForFinished();
          return;
        }
      }
    }
    process.waitForFinished();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }
  // The stored patients' home phones (each line of a generated list has its own), and
  // the patient IDs of the stored appointments.
  std::multiset<QString> phones(std::multiset<int32_t>* appointments = nullptr) {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    std::multiset<QString> found;
    server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) found.insert(patient->GetHomePhone());
      if (const auto appointment = std::dynamic_pointer_cast<IAppointment>(object); appointment && appointments)
        appointments->insert(appointment->GetPatientID());
    });
    server.reset();
    SetDataServer(nullptr);
    return found;
  }
};

TEST_F(LineImportToolTest, EachLineImporterRuns) {
  const char* const layouts[] = {"lintock", "board",  "ashlow", "hollins",  "ferrand",
                                 "varley",  "brannock", "quenby", "cordry", "clockwork"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    makePractice();
    const QString list = makeList(QString::fromLatin1(layout), 20);
    run({QStringLiteral("--dentist"), QStringLiteral("2"), home(), QString::fromLatin1(layout), list});
    EXPECT_EQ(phones().size(), 20u);
  }
}

TEST_F(LineImportToolTest, TheObjectFileImporterRuns) {
  const QString list = makeList(QStringLiteral("wysdom"), 20);
  run({home(), QStringLiteral("wysdom"), list});
  // arvale-data reads the object file back.
  QProcess data;
  data.start(QStringLiteral(ARVALE_DATA_TOOL), {QStringLiteral("--verify"), path(QStringLiteral("Import.str"))});
  ASSERT_TRUE(data.waitForFinished(120000));
  EXPECT_EQ(data.exitCode(), 0) << data.readAllStandardError().toStdString() << data.readAllStandardOutput().toStdString();
  EXPECT_EQ(readObjectFile(path(QStringLiteral("Import.str"))).size(), 20u);
}

TEST_F(LineImportToolTest, AKilledImportRunAgainLeavesEachPatientOnce) {
  constexpr int Patients = 3000;
  const QString list = makeList(QStringLiteral("ashlow"), Patients);
  std::mt19937 random(20261213);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    makePractice();
    const int killAt = std::uniform_int_distribution<int>(1, 60)(random);
    run({home(), QStringLiteral("ashlow"), list}, killAt);
    if (round == 2) run({home(), QStringLiteral("ashlow"), list}, killAt + 5);  // killed twice
    run({home(), QStringLiteral("ashlow"), list});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("AshlowImport.pending"))));
    const auto found = phones();
    EXPECT_EQ(found.size(), size_t(Patients));
    EXPECT_EQ(std::set<QString>(found.begin(), found.end()).size(), size_t(Patients));
  }
}

TEST_F(LineImportToolTest, AKilledRecordFileImportRunAgainLeavesEachPatientOnce) {
  constexpr int Patients = 3000;
  const QString file = makeList(QStringLiteral("clockwork"), Patients);
  std::mt19937 random(20261215);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    makePractice();
    run({home(), QStringLiteral("clockwork"), file}, std::uniform_int_distribution<int>(3, 60)(random));
    run({home(), QStringLiteral("clockwork"), file});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("ClockworkImport.pending"))));
    const auto found = phones();
    EXPECT_EQ(found.size(), size_t(Patients));
    EXPECT_EQ(std::set<QString>(found.begin(), found.end()).size(), size_t(Patients));
  }
}

TEST_F(LineImportToolTest, AKilledImportWithAppointmentsRunAgainLeavesEachOnce) {
  constexpr int Patients = 2000;  // every tenth with a recall appointment
  const QString list = makeList(QStringLiteral("cordry"), Patients);
  std::mt19937 random(20261214);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    makePractice();
    run({home(), QStringLiteral("cordry"), list}, std::uniform_int_distribution<int>(1, 60)(random));
    run({home(), QStringLiteral("cordry"), list});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("CordryImport.pending"))));
    std::multiset<int32_t> appointments;
    const auto found = phones(&appointments);
    EXPECT_EQ(found.size(), size_t(Patients));
    EXPECT_EQ(std::set<QString>(found.begin(), found.end()).size(), size_t(Patients));
    EXPECT_EQ(appointments.size(), size_t(Patients / 10));
    EXPECT_EQ(std::set<int32_t>(appointments.begin(), appointments.end()).size(), size_t(Patients / 10));
  }
}

}  // namespace
