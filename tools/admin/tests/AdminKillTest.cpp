// arvale-admin killed with SIGKILL at points spread over the anonymiser, the second
// due-totals run and the import: the folder opens, every object reads back whole at
// its old revision or its next one, and running the command again completes it. The
// tool kills itself as it says the chosen progress line (a preloaded library), so
// each kill lands at the same point of the work on every run and on every machine.

#include "tools/admin/tests/AdminPractice.h"

#include "mediator/AdminFunctions.h"
#include "model/StaffUnit.h"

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
                  const std::function<bool()>& ended = [] { return false; }) {
    generate(150);
    QTemporaryDir pristine;
    copyFolder(home(), pristine.path());
    prepare();
    const int total = runAndKill(command, 0);  // a whole run: how many lines it prints
    ASSERT_GT(total, 20);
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

}  // namespace
