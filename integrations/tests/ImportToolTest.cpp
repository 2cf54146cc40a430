// arvale-import: both PASO importers run on a base folder, and the mapped one killed
// with SIGKILL at random progress lines and run again: the practice opens, every
// patient of the export is there once with its courses once, and no note is left.

#include "dataserver/TarvisServer.h"
#include "integrations/tests/ImportToolFixture.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

constexpr double Today = 44001.0;

class ImportToolTest : public testsupport::ImportToolFixture {
protected:
  QString makeExport(const QStringList& arguments) {
    const QString file = path(QStringLiteral("paso.exp"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-paso.py"))} +
                     arguments + QStringList{file, QStringLiteral("--today"), QString::number(Today)});
    EXPECT_TRUE(python.waitForFinished(300000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return file;
  }
  // Runs the tool with --progress and kills it once it has printed that many lines
  // (0: lets it finish); answers the lines seen.
  int run(const QStringList& arguments, int killAfterLines = 0, QString* output = nullptr) {
    QProcess process;
    process.start(QStringLiteral(ARVALE_IMPORT_TOOL), QStringList{QStringLiteral("--progress")} + arguments);
    EXPECT_TRUE(process.waitForStarted());
    int lines = 0;
    while (process.state() != QProcess::NotRunning) {
      if (!process.canReadLine() && !process.waitForReadyRead(300000)) break;
      while (process.canReadLine()) {
        const QByteArray line = process.readLine();
        if (output) *output += QString::fromUtf8(line);
        if (++lines == killAfterLines) {
          process.kill();
          process.waitForFinished();
          return lines;
        }
      }
    }
    process.waitForFinished();
    if (output) *output += QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return lines;
  }
};

TEST_F(ImportToolTest, BothImportersRunOnABaseFolder) {
  const QString exportFile = makeExport({QStringLiteral("stream"), QStringLiteral("good")});
  QString output;
  run({home(), QStringLiteral("paso-stream"), exportFile}, 0, &output);
  EXPECT_TRUE(output.contains(QStringLiteral("read into"))) << output.toStdString();
  EXPECT_GT(QFileInfo(path(QStringLiteral("Import.str"))).size(), 24);

  const QString practiceFile = makeExport({QStringLiteral("large-mapped"), QStringLiteral("50"), QStringLiteral("3")});
  const QString logFile = path(QStringLiteral("import log.txt"));
  output.clear();
  run({QStringLiteral("--save-log"), logFile, home(), QStringLiteral("paso"), practiceFile}, 0, &output);
  EXPECT_TRUE(output.contains(QStringLiteral("Saving patients 50 50"))) << output.toStdString();
  EXPECT_TRUE(QFile::exists(logFile));
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  EXPECT_TRUE(std::dynamic_pointer_cast<IDentalPatient>(server->Load(100)));

  // Bad arguments and a failed import.
  EXPECT_EQ(QProcess::execute(QStringLiteral(ARVALE_IMPORT_TOOL), {home(), QStringLiteral("nothing"), practiceFile}), 2);
  server.reset();
  SetDataServer(nullptr);
  EXPECT_EQ(QProcess::execute(QStringLiteral(ARVALE_IMPORT_TOOL),
                              {home(), QStringLiteral("paso"), path(QStringLiteral("missing.exp"))}),
            1);
}

TEST_F(ImportToolTest, AKilledImportRunAgainLeavesEachPatientAndItsCoursesOnce) {
  constexpr int Patients = 1500;
  const QString exportFile =
      makeExport({QStringLiteral("large-mapped"), QString::number(Patients), QStringLiteral("11")});
  std::mt19937 random(20261213);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    makePractice();
    const int killAt = std::uniform_int_distribution<int>(1, 20)(random);
    run({home(), QStringLiteral("paso"), exportFile}, killAt);
    if (round == 2) run({home(), QStringLiteral("paso"), exportFile}, killAt + 3);  // killed twice
    run({home(), QStringLiteral("paso"), exportFile});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("PASO.pending"))));

    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    std::map<int32_t, int32_t> coursesOf;   // patient ID -> its courses object
    std::map<int32_t, int> coursesObjects;  // patient ID -> courses objects naming it
    int patients = 0;
    server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) {
        ++patients;
        if (patient->GetCoursesID() > 0) coursesOf[patient->GetID()] = patient->GetCoursesID();
      } else if (const auto courses = std::dynamic_pointer_cast<ICourses>(object)) {
        ++coursesObjects[courses->GetPatientID()];
      }
    });
    EXPECT_EQ(patients, Patients);
    EXPECT_FALSE(coursesOf.empty());
    for (const auto& [patientID, count] : coursesObjects) {
      EXPECT_EQ(count, 1) << "patient " << patientID;
      EXPECT_TRUE(coursesOf.count(patientID)) << "courses of patient " << patientID << " are not its own";
    }
    EXPECT_EQ(coursesOf.size(), coursesObjects.size());
    server.reset();
    SetDataServer(nullptr);
  }
}

}  // namespace
