// arvale-admin killed with SIGKILL at points spread over the anonymiser, the second
// due-totals run and the import: the folder opens, every object reads back whole at
// its old revision or its next one, and running the command again completes it. The
// tool kills itself as it says the chosen progress line (a preloaded library), so
// each kill lands at the same point of the work on every run and on every machine.
// The import is also killed and followed by the import of another file, and run with
// the size of the files it writes limited (a full disk).

#include "tools/admin/tests/AdminPractice.h"

#include "dataserver/testsupport/IndexEntries.h"
#include "platform/testsupport/ChildFileSizeLimit.h"
#include "mediator/AdminFunctions.h"
#include "model/Appointments.h"
#include "model/FeeScales2.h"
#include "model/StaffUnit.h"
#include "store/CountersUnit.h"
#include "store/ObjectText.h"

#include <QTemporaryDir>

#include <random>

namespace {

class AdminKillTest : public AdminPractice {
protected:
  // Runs the command with --progress; with killAtLine, the tool kills itself with
  // SIGKILL as it says that line, before it goes on with its work. Answers the lines
  // it said; killed tells whether it ended by that kill.
  int runAndKill(const QStringList& command, int killAtLine, bool* killed = nullptr) {
    QProcess process;
    if (killAtLine > 0) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ARVALE_KILL_AT_LINE_LIBRARY));
      environment.insert(QStringLiteral("ARVALE_KILL_AT_LINE"), QString::number(killAtLine));
      // A tool built with AddressSanitizer wants its runtime loaded first; the
      // preloaded library comes before it, which is harmless to the checks.
      const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
      environment.insert(QStringLiteral("ASAN_OPTIONS"),
                         asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
      process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(ARVALE_ADMIN_TOOL), QStringList{QStringLiteral("--progress"), home()} + command);
    EXPECT_TRUE(process.waitForStarted());
    // A deadline only a hang reaches.
    EXPECT_TRUE(process.waitForFinished(600000)) << "arvale-admin did not end";
    const int lines = int(process.readAllStandardOutput().count('\n'));
    const bool crashed = process.exitStatus() == QProcess::CrashExit;
    if (killed) *killed = crashed;
    if (killAtLine == 0) {
      EXPECT_FALSE(crashed);
      EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    return lines;
  }

  // Runs the command to its end, every file it writes limited to `limit` bytes (a
  // write past it fails, as on a full disk); answers its exit code, its standard error
  // in `errors`.
  int runLimited(const QStringList& command, qint64 limit, QString* errors) {
    QProcess process;
    testsupport::LimitChildFileSize(process, limit);
    process.start(QStringLiteral(ARVALE_ADMIN_TOOL), QStringList{home()} + command);
    EXPECT_TRUE(process.waitForStarted());
    EXPECT_TRUE(process.waitForFinished(600000)) << "arvale-admin did not end";  // bounds a hang only
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitCode();
  }

  void copyFolder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString target = to + file.mid(from.size());
      QDir().mkpath(QFileInfo(target).absolutePath());
      ASSERT_TRUE(QFile::copy(file, target));
    }
  }

  // The folder opens; every object stored before is there, at its old revision with
  // its old bytes or at the next one (checked by changed); nothing unreadable.
  void checkWhole(const TSnapshot& before, const std::function<void(const TStoredObject&)>& changed) {
    auto server = open();
    const TSnapshot now = snapshot(*server);
    for (const auto& [id, old] : before) {
      const auto found = now.find(id);
      ASSERT_NE(found, now.end()) << "object " << id << " is missing";
      if (found->second.Revision == old.Revision) {
        EXPECT_EQ(found->second.Stream, old.Stream) << id;
      } else {
        EXPECT_EQ(found->second.Revision, old.Revision + 1) << id;
        changed(found->second);
      }
    }
    close();
  }

  // For each kill point: the pristine practice copied in, prepare(), the command
  // killed, the check, and the command run again to its end, then finish() with
  // whether the killed run had got to the end of its work before the kill. The points
  // are drawn with a fixed seed, one from each sixth of the run's progress lines.
  void killRounds(const QStringList& command, const std::function<void()>& prepare,
                  const std::function<void(const TStoredObject&)>& changed,
                  const std::function<void(bool killedRunEnded)>& finish,
                  const std::function<bool()>& ended = [] { return false; },
                  const std::function<void()>& afterWholeRun = [] {}) {
    generate(150);
    QTemporaryDir pristine;
    copyFolder(home(), pristine.path());
    prepare();
    const int total = runAndKill(command, 0);  // a whole run: how many lines it prints
    ASSERT_GT(total, 20);
    afterWholeRun();
    constexpr int Rounds = 6;
    std::mt19937 random(20240315);
    for (int round = 0; round < Rounds; ++round) {
      // Lines 1 to total - 1: the last line is said when the work is done.
      const int first = 1 + round * (total - 1) / Rounds, last = (round + 1) * (total - 1) / Rounds;
      const int at = first + int(random() % uint32_t(last - first + 1));
      SCOPED_TRACE("killed after progress line " + std::to_string(at) + " of " + std::to_string(total));
      copyFolder(pristine.path(), home());
      prepare();
      TSnapshot before;
      {
        auto server = open();
        before = snapshot(*server);
      }
      close();
      bool killed = false;
      EXPECT_EQ(runAndKill(command, at, &killed), at);
      ASSERT_TRUE(killed) << "the tool ended before its kill point";
      checkWhole(before, changed);
      const bool killedRunEnded = ended();
      runAndKill(command, 0);
      finish(killedRunEnded);
    }
  }

  // A file of indexed objects: the staff list with a dentist renamed, `patients`
  // patients with balances, recalls and large notes (the file outgrows the save
  // journal), an appointment for each, three chart layouts and a fee scale.
  void writeIndexedObjects(IDataServer& server, const QString& file, int patients) {
    QByteArray bytes;
    auto staff = std::dynamic_pointer_cast<TStaff>(server.Get(TStaff::FixedID)->Clone());
    staff->GetByID(m_generated.StaffIDs[0])->Name = QStringLiteral("Imported dentist");
    bytes += DataObjectBytes(*staff);
    for (int i = 0; i < patients; ++i) {
      TDentalPatient patient;
      patient.SetSurname(QStringLiteral("Imported %1").arg(i));
      patient.SetCode(90000 + i);
      patient.SetDentist(m_generated.StaffIDs[size_t(i) % m_generated.StaffIDs.size()]);
      patient.SetOpeningBalance(i % 3 == 0 ? 0 : 2.5 * i);
      patient.SetTotals({0, 0, 0, i % 4 == 0 ? 7.5 : 0}, 0);
      patient.SetRecallDate(m_generated.Today + i);
      patient.SetNotes(QString(80 * 1024, QChar(u'a' + i % 26)));
      bytes += DataObjectBytes(patient);
      TAppointment appointment;
      appointment.SetStaffID(m_generated.StaffIDs[size_t(i) % m_generated.StaffIDs.size()]);
      appointment.SetDateTime(m_generated.Today + 30 + i + 0.375);
      appointment.SetDuration(0.25 / 24);
      appointment.SetPatientID(m_generated.PatientIDs[size_t(i) % m_generated.PatientIDs.size()]);
      bytes += DataObjectBytes(appointment);
    }
    for (int i = 0; i < 3; ++i) {
      TChartLayout layout;
      layout.SetLayoutName(QStringLiteral("Imported %1").arg(i));
      layout.NewButton(TTreatmentButton::StaticClass())->Caption = QStringLiteral("B%1").arg(i);
      bytes += DataObjectBytes(layout);
    }
    TFeeScale2 scale;
    scale.SetDate(m_generated.Today + 400);
    bytes += DataObjectBytes(scale);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }

  // The practice's indexes are as a rebuild of the key file makes them.
  static void expectIndexesTrue() {
    const auto [kept, rebuilt] = testsupport::IndexEntriesAndRebuilt(TTarvisLocalServer::DataFileName());
    EXPECT_EQ(testsupport::IndexDifferences(kept, rebuilt).join(u'\n').toStdString(), "");
  }
  // What the imports since `before` changed in the practice (importedContent).
  static std::map<QByteArray, int> importedSince(const TSnapshot& before) {
    auto server = open();
    const auto content = importedContent(before, snapshot(*server));
    close();
    return content;
  }

  // What the import changed in the practice: each object it added, as its stream without
  // ID and revision, and each stored one it changed or took away, by ID; counted.
  // An object saved again as it was (put back by a later run) counts as unchanged.
  static std::map<QByteArray, int> importedContent(const TSnapshot& before, const TSnapshot& after) {
    const auto bytesOf = [](const TStoredObject& object, bool keepID) {
      const auto copy = object.Object->Clone();
      auto* data = dynamic_cast<TDataObject*>(copy.get());
      if (!keepID) data->SetID(0);
      data->SetRevision(0);
      return DataObjectBytes(*copy);
    };
    std::map<QByteArray, int> content;
    for (const auto& [id, object] : after) {
      const auto old = before.find(id);
      const bool added = old == before.end();
      const QByteArray bytes = bytesOf(object, !added);
      if (!added && bytesOf(old->second, true) == bytes) continue;
      ++content[(added ? "added " : "changed ") + bytes];
    }
    for (const auto& [id, object] : before)
      if (!after.count(id)) ++content["gone " + QByteArray::number(id)];
    return content;
  }
};

TEST_F(AdminKillTest, TheAnonymiser) {
  killRounds(
      {QStringLiteral("--yes"), QStringLiteral("anonymise")}, [] {},
      [](const TStoredObject& object) {
        const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object.Object);
        ASSERT_TRUE(patient) << "object " << object.Object->GetID() << " changed";
        EXPECT_TRUE(patient->GetAddress().isEmpty());
        EXPECT_TRUE(patient->GetChiNumber().isEmpty());
      },
      [this](bool) {
        auto server = open();
        for (const int32_t id : m_generated.PatientIDs)
          EXPECT_TRUE(std::dynamic_pointer_cast<IPatient>(server->Get(id))->GetAddress().isEmpty()) << id;
        close();
      });
}

TEST_F(AdminKillTest, TheSecondDueTotalsRun) {
  // The list names every patient, so that the run is long enough to stop in.
  QByteArray list;
  killRounds(
      {QStringLiteral("recalc")},
      [&] {
        if (list.isEmpty())
          for (const int32_t id : m_generated.PatientIDs) list += QByteArray::number(id) + "\r\n";
        QFile file(AdminFunctions::DuePatientsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(list);
      },
      [](const TStoredObject& object) {
        ASSERT_TRUE(std::dynamic_pointer_cast<IDentalPatient>(object.Object))
            << "object " << object.Object->GetID() << " changed";
      },
      [&](bool) {
        QFile file(AdminFunctions::DuePatientsPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), list);
      });
}

// The imported layouts by name, each checked whole.
std::map<QString, int> importedNames() {
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  std::map<QString, int> names;
  for (const auto& [name, layout] : server->GetChartLayouts()) {
    if (!name.startsWith(u"Imported")) continue;
    ++names[name];
    EXPECT_EQ(layout->ButtonCount(), 1) << name.toStdString();
  }
  SetDataServer(nullptr);
  return names;
}

TEST_F(AdminKillTest, TheImport) {
  // A file of many layouts, from a practice of their own.
  QTemporaryDir files;
  const QString file = files.filePath(QStringLiteral("layouts.mob"));
  {
    QByteArray bytes;
    for (int i = 0; i < 400; ++i) {
      TChartLayout layout;
      layout.SetLayoutName(QStringLiteral("Imported %1").arg(i));
      layout.NewButton(TTreatmentButton::StaticClass())->Caption = QStringLiteral("B%1").arg(i);
      bytes += DataObjectBytes(layout);
    }
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  killRounds(
      {QStringLiteral("import"), file}, [] {},
      [](const TStoredObject& object) { ADD_FAILURE() << "object " << object.Object->GetID() << " changed"; },
      [](bool killedRunEnded) {
        // Every imported layout whole and there once (twice when the killed run had
        // ended: then the last one is an import of its own): the last run took away
        // what a stopped one left and brought all of them.
        const int expected = killedRunEnded ? 2 : 1;
        const std::map<QString, int> names = importedNames();
        for (int i = 0; i < 400; ++i) {
          const auto found = names.find(QStringLiteral("Imported %1").arg(i));
          EXPECT_EQ(found == names.end() ? 0 : found->second, expected) << i;
        }
        EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
      },
      [] {
        // Its note gone and every layout there: it had ended.
        return !QFile::exists(AdminFunctions::ImportPendingPath()) && importedNames().size() == 400;
      });
}

// A file of indexed objects (the staff list, patients with balances, their
// appointments, chart layouts, a fee scale) killed at points spread over its import and
// run again: the practice holds what one whole run leaves, object for object and
// property for property, with no note and the indexes as a rebuild of the key file
// makes them. The patients' notes make the file larger than the save journal holds, so
// that the later kills find part of the run's saves durable.
TEST_F(AdminKillTest, TheImportOfIndexedObjects) {
  QTemporaryDir files;
  const QString file = files.filePath(QStringLiteral("objects.mob"));
  constexpr int Patients = 240;
  TSnapshot before;
  std::map<QByteArray, int> whole;  // what one whole run changes
  const auto prepare = [&] {
    auto server = open();
    if (!QFile::exists(file)) writeIndexedObjects(*server, file, Patients);
    before = snapshot(*server);
    close();
  };
  const auto imported = [&] { return importedSince(before); };
  killRounds(
      {QStringLiteral("import"), file}, prepare,
      [](const TStoredObject& object) {
        // The staff list, and the counters the next start raises to the imported numbers.
        ASSERT_TRUE(std::dynamic_pointer_cast<TStaff>(object.Object) ||
                    std::dynamic_pointer_cast<TCounters>(object.Object))
            << "object " << object.Object->GetID() << " changed";
      },
      [&](bool killedRunEnded) {
        // Once more what one whole run added when the killed one had ended: the last
        // run was an import of its own.
        std::map<QByteArray, int> expected = whole;
        if (killedRunEnded)
          for (auto& [content, count] : expected)
            if (content.startsWith("added ")) count *= 2;
        EXPECT_TRUE(imported() == expected);
        EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
        expectIndexesTrue();
      },
      [] { return !QFile::exists(AdminFunctions::ImportPendingPath()); },
      [&] {
        whole = imported();
        // The staff list and the counters changed (the next start raises the patient
        // counter to the imported numbers); the rest added.
        EXPECT_EQ(whole.size(), 2u + 2u * Patients + 3u + 1u);
        expectIndexesTrue();
      });
}

// The differences of two imports' contents, for a failure's message (at most a few).
std::string contentDifferences(const std::map<QByteArray, int>& expected, const std::map<QByteArray, int>& found) {
  std::string out;
  int shown = 0;
  for (const auto& [content, count] : expected) {
    const auto other = found.find(content);
    const int n = other == found.end() ? 0 : other->second;
    if (n != count && shown++ < 3)
      out += "expected " + std::to_string(count) + ", found " + std::to_string(n) + ": " +
             ObjectBinaryToText(content.mid(content.indexOf(' ') + 1)).left(600).toStdString() + "\n";
  }
  for (const auto& [content, count] : found)
    if (!expected.count(content) && shown++ < 6)
      out += "not expected (" + std::to_string(count) + "): " +
             ObjectBinaryToText(content.mid(content.indexOf(' ') + 1)).left(600).toStdString() + "\n";
  return out;
}

// An import of a large file killed part way, and then another file imported: the
// second run deals first with what the killed one left, whatever its file, so the
// practice holds exactly what a clean import of the second file leaves (no staff list
// or patient of the first), with no note and its indexes as a rebuild makes them.
TEST_F(AdminKillTest, AnImportKilledThenAnotherFileImportedLeavesWhatACleanImportOfThatFileLeaves) {
  generate(150);
  QTemporaryDir files;
  const QString first = files.filePath(QStringLiteral("objects.mob"));
  const QString second = files.filePath(QStringLiteral("other.mob"));
  TSnapshot before;
  {
    auto server = open();
    writeIndexedObjects(*server, first, 240);
    QByteArray bytes;
    for (int i = 0; i < 3; ++i) {
      TDentalPatient patient;
      patient.SetSurname(QStringLiteral("Other %1").arg(i));
      patient.SetCode(95000 + i);
      patient.SetDentist(m_generated.StaffIDs[0]);
      bytes += DataObjectBytes(patient);
      TChartLayout layout;
      layout.SetLayoutName(QStringLiteral("Other %1").arg(i));
      bytes += DataObjectBytes(layout);
    }
    QFile out(second);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    before = snapshot(*server);
  }
  close();
  QTemporaryDir pristine;
  copyFolder(home(), pristine.path());
  const QStringList importFirst{QStringLiteral("import"), first}, importSecond{QStringLiteral("import"), second};
  runAndKill(importSecond, 0);
  const std::map<QByteArray, int> clean = importedSince(before);
  ASSERT_EQ(clean.size(), 3u + 3u + 1u);  // the patients, the layouts and the counters the next start raises
  copyFolder(pristine.path(), home());
  const int total = runAndKill(importFirst, 0);  // how many lines a whole run prints
  ASSERT_GT(total, 20);
  for (const int percent : {5, 30, 60, 95}) {
    const int at = 1 + (total - 2) * percent / 100;
    SCOPED_TRACE("killed after progress line " + std::to_string(at) + " of " + std::to_string(total));
    copyFolder(pristine.path(), home());
    bool killed = false;
    runAndKill(importFirst, at, &killed);
    ASSERT_TRUE(killed) << "the tool ended before its kill point";
    runAndKill(importSecond, 0);
    const std::map<QByteArray, int> found = importedSince(before);
    EXPECT_TRUE(found == clean) << contentDifferences(clean, found);
    EXPECT_FALSE(QFile::exists(AdminFunctions::ImportPendingPath()));
    expectIndexesTrue();
  }
}

// An import whose writes fail part way (the files may grow by a megabyte only, as on a
// full disk) cannot undo what it stored either: it says the import failed and that
// nothing of it is kept, and the next open finds the practice object for object as it
// was before, with no note and its indexes as a rebuild makes them. Then the import
// runs to its end as a clean run does.
TEST_F(AdminKillTest, AnImportThatCannotWriteLeavesThePracticeAsItWas) {
  generate(150);
  QTemporaryDir files;
  const QString file = files.filePath(QStringLiteral("objects.mob"));
  TSnapshot before;
  {
    auto server = open();
    writeIndexedObjects(*server, file, 240);
    before = snapshot(*server);
  }
  close();
  QTemporaryDir pristine;
  copyFolder(home(), pristine.path());
  const QStringList command{QStringLiteral("import"), file};
  runAndKill(command, 0);
  const std::map<QByteArray, int> clean = importedSince(before);
  ASSERT_FALSE(clean.empty());

  copyFolder(pristine.path(), home());
  const qint64 limit = QFileInfo(TTarvisLocalServer::DataFileName()).size() + (1 << 20);
  QString errors;
  EXPECT_EQ(runLimited(command, limit, &errors), 1);
  EXPECT_TRUE(errors.contains(QStringLiteral("File too large"))) << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("Nothing of the import is kept"))) << errors.toStdString();
  {
    auto server = open();
    const TSnapshot after = snapshot(*server);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [id, object] : before) {
      const auto found = after.find(id);
      ASSERT_NE(found, after.end()) << "object " << id << " is gone";
      EXPECT_EQ(found->second.Revision, object.Revision) << "object " << id;
      EXPECT_EQ(found->second.Stream, object.Stream) << "object " << id;
    }
  }
  close();
  EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending*")}, QDir::Files), QStringList());
  expectIndexesTrue();

  runAndKill(command, 0);
  EXPECT_TRUE(importedSince(before) == clean);
}

}  // namespace
