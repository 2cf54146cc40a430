// arvale-import: both PASO importers run on a base folder; the mapped one killed with
// SIGKILL at progress lines and run again over a practice with patients, courses,
// payments and notes leaves the practice as a clean run does, run twice changes
// nothing the second time, and failing on a full disk leaves the practice as it was.

#include "dataserver/TarvisServer.h"
#include "integrations/tests/ImportToolFixture.h"
#include "model/Courses.h"
#include "model/DentalPatient.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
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

// The patient records' IDs of a mapped export.
std::vector<int32_t> patientRecordIDs(const QString& exportFile) {
  QFile file(exportFile);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<int32_t> ids;
  for (qsizetype at = 0; at + 26 <= bytes.size();) {
    const auto length = qFromLittleEndian<uint32_t>(bytes.constData() + at + 4);
    if (qFromLittleEndian<uint16_t>(bytes.constData() + at + 8) == 1)
      ids.push_back(qFromLittleEndian<int32_t>(bytes.constData() + at + 10));
    if (length < 26) break;
    at += length;
  }
  return ids;
}

// The kill table of the mapped importer. Some of the export's IDs are the practice's
// patients' (their records update them, and give those without courses theirs: one in
// fifty of the export's patients is stored so, with an opening balance), some its other
// objects' (those records are saved under other IDs); the staff list is replaced.
// Killed after a progress line of its store (once or twice) and run again, the import
// leaves every object as a clean run leaves it: none twice, none lost, no patient's
// courses missing, no balance taken down twice.
TEST_F(ImportToolTest, AMappedImportKilledAtAProgressLineAndRunAgainEndsAsACleanRun) {
  const QString generated = path(QStringLiteral("generated"));
  generatePractice(generated, 60);
  // Large enough that the journal's records reach its file many times over in the run.
  const QString exportFile = makeExport({QStringLiteral("large-mapped"), QStringLiteral("3000"), QStringLiteral("11")});
  {
    auto server = TTarvisLocalServer::Create(generated + QStringLiteral("/Server/Arvale.str"));
    const std::vector<int32_t> records = patientRecordIDs(exportFile);
    ASSERT_EQ(records.size(), 3000u);
    int stored = 0;
    for (size_t i = 0; i < records.size(); i += 50) {
      if (server->Load(records[i])) continue;
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetID(records[i]);
      patient->SetCode(server->NextCounterValue(ctPatient));
      patient->SetSurname(QStringLiteral("Stored"));
      patient->SetOpeningBalance(50);
      server->Save(patient, false);
      ++stored;
    }
    ASSERT_GT(stored, 20);
    server.reset();
    SetDataServer(nullptr);
  }
  const QStringList arguments{QStringLiteral("--replace-staff"), home(), QStringLiteral("paso"), exportFile};
  usePractice(generated);
  const auto before = contents();
  QString errors;
  ASSERT_EQ(runTool(arguments, &errors), 0) << errors.toStdString();
  const auto clean = contents();
  ASSERT_TRUE(clean != before);

  // The line "Saving patients i n" at or past that percent of them.
  const auto patientsAt = [](int percent) {
    return [percent](const QString& line, int) {
      static const QRegularExpression saving(QStringLiteral("^Saving patients (\\d+) (\\d+)$"));
      const auto m = saving.match(line);
      return m.hasMatch() && m.captured(1).toLongLong() * 100 >= m.captured(2).toLongLong() * percent;
    };
  };
  const auto appointmentsSaved = [](const QString& line, int) { return line.startsWith(QStringLiteral("Saving appointments")); };
  struct Kill {
    const char* what;
    std::function<bool(const QString&, int)> first, second;  // the second: killed again on the run after
  };
  const Kill kills[] = {
      {"after the first appointments", appointmentsSaved, {}},
      {"after a tenth of the patients", patientsAt(10), {}},
      {"half way through the patients", patientsAt(50), {}},
      {"after the last patient, before the end", patientsAt(100), {}},
      {"a quarter way, then again three quarters way", patientsAt(25), patientsAt(75)},
  };
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.what);
    usePractice(generated);
    ASSERT_TRUE(runStepped(arguments, kill.first));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("PASO.pending"))));
    if (kill.second) ASSERT_TRUE(runStepped(arguments, kill.second));
    ASSERT_EQ(runTool(arguments, &errors), 0) << errors.toStdString();
    const auto found = contents();
    EXPECT_TRUE(found == clean) << testsupport::differences(clean, found);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("PASO.pending"))));
  }
}

// A second run of the same export changes nothing: the records whose IDs belong to
// the practice's other objects find the patients and appointments the first run saved
// under other IDs, and update them, as the others update theirs.
TEST_F(ImportToolTest, AMappedImportRunTwiceChangesNothingTheSecondTime) {
  const QString generated = path(QStringLiteral("generated"));
  generatePractice(generated, 60);
  const QString exportFile = makeExport({QStringLiteral("large-mapped"), QStringLiteral("600"), QStringLiteral("11")});
  usePractice(generated);
  QString errors;
  ASSERT_EQ(runTool({home(), QStringLiteral("paso"), exportFile}, &errors), 0) << errors.toStdString();
  const auto once = contents();
  ASSERT_EQ(runTool({home(), QStringLiteral("paso"), exportFile}, &errors), 0) << errors.toStdString();
  const auto twice = contents();
  EXPECT_TRUE(twice == once) << testsupport::differences(once, twice);
}

// An import whose writes fail part way (the data file may grow by a megabyte only, as
// on a full disk) cannot undo what it stored either: it says the import failed, and
// the next open finds the practice as it was before it, its keys rebuilt and closed
// cleanly. Then the import runs to its end as a clean run does. For a line importer,
// the record-file importer and the mapped one (which changes patients and
// appointments stored before it).
TEST_F(ImportToolTest, AnImportThatCannotWriteLeavesThePracticeAsItWas) {
  const QString generated = path(QStringLiteral("generated"));
  const QString exports = path(QStringLiteral("exports"));
  generatePractice(generated, 60, exports, 3000);
  const qint64 limit = QFileInfo(generated + QStringLiteral("/Server/Arvale.str")).size() + (1 << 20);
  struct Case {
    const char* importer;
    const char* source;
  };
  const Case cases[] = {{"ashlow", "ashlow.csv"}, {"clockwork", "Patient.dat"}, {"paso", "paso-mapped.exp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.importer);
    const QStringList arguments{QStringLiteral("--replace-staff"), home(), QString::fromLatin1(c.importer),
                                exports + QStringLiteral("/") + QLatin1String(c.source)};
    QString errors;
    usePractice(generated);
    const auto before = contents();
    ASSERT_EQ(runTool(arguments, &errors), 0) << errors.toStdString();
    const auto clean = contents();

    usePractice(generated);
    EXPECT_EQ(runTool(arguments, &errors, limit), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("File too large"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Nothing of the import is kept"))) << errors.toStdString();
    const auto after = contents();  // opened and closed
    EXPECT_TRUE(after == before) << testsupport::differences(before, after);
    EXPECT_TRUE(keyFileClean());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Server/Arvale.jnl"))));
    EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending*")}, QDir::Files), QStringList());

    ASSERT_EQ(runTool(arguments, &errors), 0) << errors.toStdString();
    const auto again = contents();
    EXPECT_TRUE(again == clean) << testsupport::differences(clean, again);
  }
}

}  // namespace
