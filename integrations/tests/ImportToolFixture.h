#pragma once
// What the arvale-import tests share: a temporary base folder holding a new, empty
// practice data file that the tool (a child process) opens; this process keeps no
// data server open on it. A practice with patients, courses, payments and notes, and
// other systems' exports of it, come from arvale-genpractice; the tool runs to its
// end, a progress line at a time (killed after a chosen one), or under a limit on the
// size of the files it writes (as on a full disk).

#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/ChildFileSizeLimit.h"
#include "platform/testsupport/TestSupport.h"
#include "store/BTreeStreams.h"
#include "store/DataObjects.h"
#include "store/ObjectText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace testsupport {

class ImportToolFixture : public TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    makePractice();
  }
  void TearDown() override {
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  // Replaces the practice with a new, empty one.
  void makePractice() {
    QDir(path(QStringLiteral("Server"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("Server")));
    TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    SetDataServer(nullptr);
  }

  // arvale-genpractice into `folder` (made afresh) with the options.
  static void generate(const QString& folder, const QStringList& options) {
    QDir(folder).removeRecursively();
    QProcess tool;
    tool.start(QStringLiteral(ARVALE_GENPRACTICE_TOOL), options + QStringList{folder});
    ASSERT_TRUE(tool.waitForFinished(600000));  // bounds a hang only
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }
  // A generated practice of that many patients (three staff, a year of two
  // appointments a day, with their courses, payments and notes) in `folder`, and, with
  // `exports`, other systems' exports of `exportPatients` patients there.
  void generatePractice(const QString& folder, int patients, const QString& exports = QString(),
                        int exportPatients = 0) {
    const QStringList common{QStringLiteral("--staff"), QStringLiteral("3"), QStringLiteral("--years"),
                             QStringLiteral("1"), QStringLiteral("--appointments-per-day"), QStringLiteral("2"),
                             QStringLiteral("--today"), QStringLiteral("2020-06-19")};
    generate(folder, common + QStringList{QStringLiteral("--patients"), QString::number(patients),
                                          QStringLiteral("--seed"), QStringLiteral("4242")});
    if (!exports.isEmpty())
      generate(path(QStringLiteral("unused")),
               common + QStringList{QStringLiteral("--patients"), QString::number(exportPatients),
                                    QStringLiteral("--seed"), QStringLiteral("4243"),
                                    QStringLiteral("--import-files"), exports});
  }
  // The practice's data file replaced by that of a generated one (the files beside
  // it, the notes of earlier runs included, go).
  void usePractice(const QString& generated) {
    for (const QString& name : QDir(home()).entryList({QStringLiteral("*.pending*"), QStringLiteral("PASO.ids")}, QDir::Files))
      QFile::remove(path(name));
    QDir(path(QStringLiteral("Server"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("Server")));
    for (const char* name : {"Arvale.str", "Arvale.key"})
      ASSERT_TRUE(QFile::copy(generated + QStringLiteral("/Server/") + QLatin1String(name),
                              path(QStringLiteral("Server/")) + QLatin1String(name)));
  }

  // Runs the tool with --progress to its end; answers its exit code (its standard
  // error in `errors`). `limit`, when not 0, is the most bytes any file it writes may
  // grow to (a write past it fails, as on a full disk).
  int runTool(const QStringList& arguments, QString* errors = nullptr, qint64 limit = 0) {
    QProcess process;
    if (limit > 0) testsupport::LimitChildFileSize(process, limit);
    process.start(QStringLiteral(ARVALE_IMPORT_TOOL), QStringList{QStringLiteral("--progress")} + arguments);
    EXPECT_TRUE(process.waitForStarted());
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(600000));  // bounds a hang only
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    if (errors) *errors = QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
  }
  // Runs the tool a progress line at a time (--step) and kills it while it waits after
  // the line `kill` picks (told each line and its number, from 1): the kill lands at
  // that point of its work, whatever the machine's speed. False when the tool ended
  // before.
  bool runStepped(const QStringList& arguments, const std::function<bool(const QString&, int)>& kill) {
    QProcess process;
    process.start(QStringLiteral(ARVALE_IMPORT_TOOL),
                  QStringList{QStringLiteral("--progress"), QStringLiteral("--step")} + arguments);
    EXPECT_TRUE(process.waitForStarted());
    int lines = 0;
    while (process.state() != QProcess::NotRunning) {
      if (!process.canReadLine() && !process.waitForReadyRead(600000)) break;  // bounds a hang only
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (kill(line, ++lines)) {
          process.kill();
          process.waitForFinished();
          return true;
        }
        process.write("\n");
      }
    }
    process.waitForFinished();
    ADD_FAILURE() << "the tool ended after " << lines << " progress lines: "
                  << process.readAllStandardError().toStdString();
    return false;
  }
  bool runStepped(const QStringList& arguments, int killAfterLine) {
    return runStepped(arguments, [killAfterLine](const QString&, int line) { return line == killAfterLine; });
  }

  // Every stored object as its text form without its ID and revision, each reference to
  // a patient or a courses object (CoursesID, PatientID, ParentID) given as what it names (the
  // patient's number; its courses' patient), counted: the practice as a clean run and a
  // run killed and run again must both leave it, whatever IDs they drew.
  std::map<QString, int> contents() {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    std::map<int32_t, QString> names;
    std::vector<std::pair<QString, QString>> objects;  // class, text
    server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object))
        names[object->GetID()] = QStringLiteral("patient %1").arg(patient->GetCode());
      objects.emplace_back(object->GetClassName(), QString::fromUtf8(ObjectBinaryToText(DataObjectBytes(*object))));
    });
    server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object); patient && patient->GetCoursesID() > 0)
        names[patient->GetCoursesID()] = QStringLiteral("courses of ") + names[object->GetID()];
    });
    server.reset();
    SetDataServer(nullptr);
    static const QRegularExpression own(QStringLiteral("^  (ID|Revision) = .*\\n"),
                                        QRegularExpression::MultilineOption);
    static const QRegularExpression reference(QStringLiteral("^(\\s*(CoursesID|PatientID|ParentID) = )(\\d+)$"),
                                              QRegularExpression::MultilineOption);
    std::map<QString, int> counted;
    for (auto [className, text] : objects) {
      text.remove(own);
      QString named;
      qsizetype at = 0;
      for (auto match = reference.globalMatch(text); match.hasNext();) {
        const auto m = match.next();
        const auto found = names.find(m.captured(3).toInt());
        named += text.mid(at, m.capturedStart() - at) + m.captured(1) +
                 (found != names.end() ? found->second : QStringLiteral("no patient or courses (%1)").arg(m.captured(3)));
        at = m.capturedEnd();
      }
      ++counted[named + text.mid(at)];
    }
    return counted;
  }
  // The stored objects' classes, counted.
  std::map<QString, int> classes() {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    std::map<QString, int> counted;
    server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      ++counted[object->GetClassName()];
    });
    server.reset();
    SetDataServer(nullptr);
    return counted;
  }
  // Whether the key file says it was closed cleanly.
  bool keyFileClean() {
    QFile keys(path(QStringLiteral("Server/Arvale.key")));
    if (!keys.open(QIODevice::ReadOnly)) return false;
    const QByteArray header = keys.read(keyfile::kCleanAt + 1);
    return header.size() > keyfile::kCleanAt && header.at(keyfile::kCleanAt) == char(1);
  }
};

// The differences of two counted contents, for a failure's message (at most a few).
inline std::string differences(const std::map<QString, int>& expected, const std::map<QString, int>& found) {
  std::string out;
  int shown = 0;
  for (const auto& [text, count] : expected) {
    const auto other = found.find(text);
    const int n = other == found.end() ? 0 : other->second;
    if (n != count && shown++ < 3) out += "expected " + std::to_string(count) + ", found " + std::to_string(n) + ":\n" + text.toStdString() + "\n";
  }
  for (const auto& [text, count] : found)
    if (!expected.count(text) && shown++ < 6) out += "not expected (" + std::to_string(count) + "):\n" + text.toStdString() + "\n";
  return out;
}

}  // namespace testsupport
