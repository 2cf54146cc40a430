// arvale-import over the line importers: each runs on a base folder; each killed at
// progress lines of its store and run again leaves each line stored once, the
// practice's own patients and nothing else; one that fails leaves the practice closed.

#include "dataserver/TarvisServer.h"
#include "integrations/tests/ImportToolFixture.h"
#include "integrations/tests/ObjectFileReader.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "platform/SysUtils.h"
#include "store/BTreeStreams.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace {

class LineImportToolTest : public testsupport::ImportToolFixture {
protected:
  QString makeList(const QString& layout, int count, int unnumberedEvery = 0) {
    const QString file = path(layout + QStringLiteral(".txt"));
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {testsupport::fixturePath(QStringLiteral("integrations"), QStringLiteral("make-lines.py")), layout,
                  file, QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
                  QStringLiteral("7"), QStringLiteral("--unnumbered-every"), QString::number(unnumberedEvery)});
    EXPECT_TRUE(python.waitForFinished(300000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return file;
  }
  // Runs the tool to its end, which it must reach.
  void run(const QStringList& arguments) {
    QString errors;
    EXPECT_EQ(runTool(arguments, &errors), 0) << errors.toStdString();
  }
  // Stores that many patients in the practice, numbered from its counter as the
  // program numbers them, each with a home phone of its own; answers the phones.
  std::multiset<QString> addPatients(int count) {
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    std::multiset<QString> added;
    for (int i = 0; i < count; ++i) {
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetNewPatientValues();
      patient->SetCode(server->NextCounterValue(ctPatient));
      patient->SetSurname(QStringLiteral("Practice"));
      patient->SetHomePhone(QStringLiteral("practice %1").arg(i));
      patient->SetDentist(1);
      patient->SetOpeningBalance(10);
      patient->SetOutstandingBalance(10);
      server->Save(patient, false);
      added.insert(patient->GetHomePhone());
    }
    server.reset();
    SetDataServer(nullptr);
    return added;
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

// Each line importer (and the record-file one) killed at a progress line of its store,
// the practice opened (the start-up passes run over what the kill left), then run
// again: every line is stored once, the practice's own patients stay (the fixed-column
// list updates those whose numbers its lines give), and nothing else is left behind.
TEST_F(LineImportToolTest, AnImportKilledAtAProgressLineAndRunAgainStoresEachLineOnce) {
  struct Layout {
    const char* layout;
    bool phones;           // each line gives a home phone of its own (else only counted)
    bool updatesByNumber;  // its lines' numbers name the practice's patients
    bool appointments;     // every tenth line has a recall appointment
  };
  const Layout layouts[] = {
      {"lintock", true, true, false},   {"board", false, false, false},  {"ashlow", true, false, false},
      {"hollins", false, false, false}, {"ferrand", true, false, false}, {"varley", true, false, false},
      {"brannock", true, false, false}, {"quenby", true, false, false},  {"cordry", true, false, true},
      {"clockwork", true, false, false},
  };
  struct KillPoint {
    int line;      // the progress line (one for each percent of the store) after which it is killed
    bool durable;  // the run's saves so far have reached the journal on disk by then
  };
  const KillPoint killPoints[] = {{50, false}, {99, true}};
  constexpr int Lines = 4000;
  constexpr int PracticePatients = 20;
  for (const Layout& layout : layouts) {
    const QString name = QString::fromLatin1(layout.layout);
    // Every tenth record of the record file has no patient number.
    const QString list = makeList(name, Lines, name == u"clockwork" ? 10 : 0);
    std::multiset<QString> lineText;
    for (int i = 0; i < Lines; ++i) lineText.insert(QStringLiteral("0131 555 %1").arg(i % 10000, 4, 10, QChar(u'0')));
    for (const KillPoint& kill : killPoints) {
      SCOPED_TRACE(Format(u"%s killed after progress line %d", {name, kill.line}).toStdString());
      makePractice();
      for (const QString& left : QDir(home()).entryList({QStringLiteral("*.pending"), QStringLiteral("Import.str.tmp-*")}, QDir::Files))
        QFile::remove(path(left));  // an earlier row's, were it to fail
      const std::multiset<QString> practice = addPatients(PracticePatients);
      std::multiset<QString> expected = lineText;
      if (!layout.updatesByNumber) expected.insert(practice.begin(), practice.end());

      ASSERT_TRUE(runStepped({home(), name, list}, kill.line));
      // The kill landed in the store: its note is there, and the lines stored (after a
      // restart, whose passes run over them) are not all of them; some are once the
      // run's saves had reached the disk.
      EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending")}, QDir::Files).size(), 1);
      const auto afterKill = phones();
      const size_t stored = afterKill.size() - (layout.updatesByNumber ? 0 : practice.size());
      EXPECT_LT(stored, size_t(Lines));
      if (kill.durable) EXPECT_GT(stored, 0u);

      run({home(), name, list});
      std::multiset<int32_t> appointments;
      const auto found = phones(&appointments);
      if (layout.phones) EXPECT_TRUE(found == expected) << found.size() << " patients";
      else EXPECT_EQ(found.size(), expected.size());
      if (layout.appointments) {
        EXPECT_EQ(appointments.size(), size_t(Lines / 10));
        EXPECT_EQ(std::set<int32_t>(appointments.begin(), appointments.end()).size(), size_t(Lines / 10));
      }
      // No note, and no temporary object file of the killed run.
      EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending"), QStringLiteral("Import.str.tmp-*")}, QDir::Files),
                QStringList());
    }
  }
}

// A run killed part way, then runs of the same importer over other sources: the next
// run deals with the killed run's left-overs first, whatever its source, so that each
// line of every list that ran to its end is stored once and nothing else is.
TEST_F(LineImportToolTest, AKilledRunsLeftOversGoFirstWhateverTheNextRunsSource) {
  constexpr int Lines = 4000;
  const QString list = makeList(QStringLiteral("ashlow"), Lines);
  QFile file(list);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  file.close();
  const auto write = [this](const QString& name, const QByteArray& content) {
    QFile out(path(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
    return path(name);
  };
  // The same list with one phone number changed, and its header and first ten lines.
  QByteArray changedBytes = bytes;
  changedBytes.replace("0131 555 0003", "0131 556 0003");
  ASSERT_NE(changedBytes, bytes);
  const QString changed = write(QStringLiteral("changed.csv"), changedBytes);
  const QString ten =
      write(QStringLiteral("ten.csv"), bytes.left(bytes.lastIndexOf('\n', bytes.indexOf("0131 555 0010")) + 1));
  const auto linePhones = [](const QByteArray& content) {
    std::multiset<QString> found;
    for (const QByteArray& line : content.split('\n'))
      if (const qsizetype at = line.indexOf("0131 55"); at >= 0) found.insert(QString::fromLatin1(line.mid(at, 13)));
    return found;
  };
  struct Case {
    const char* what;
    QStringList sources;  // run to their ends after the kill, in this order
  };
  const Case cases[] = {
      {"the same list with one phone number changed", {changed}},
      {"a list of ten lines, then the killed one", {ten, list}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makePractice();
    std::multiset<QString> expected = addPatients(20);
    ASSERT_TRUE(runStepped({home(), QStringLiteral("ashlow"), list}, 99));
    ASSERT_GT(phones().size(), expected.size()) << "the kill left some of its patients";
    for (const QString& source : c.sources) {
      run({home(), QStringLiteral("ashlow"), source});
      QFile read(source);
      EXPECT_TRUE(read.open(QIODevice::ReadOnly));
      const auto added = linePhones(read.readAll());
      expected.insert(added.begin(), added.end());
    }
    const auto found = phones();
    EXPECT_TRUE(found == expected) << found.size() << " patients, " << expected.size() << " expected";
    EXPECT_EQ(QDir(home()).entryList({QStringLiteral("*.pending*")}, QDir::Files), QStringList());
  }
}

// A run that fails stores nothing and leaves the practice's files closed: the key file
// says it was closed cleanly.
TEST_F(LineImportToolTest, AFailedImportClosesThePracticeCleanly) {
  const QString list = path(QStringLiteral("bad.csv"));
  QFile file(list);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Title,Forename,Surname,Sex,DOB\r\nMr,Hans,MULLER,M,01/01/1970\r\nMr,Iain,ROSS,M,31/02/1970\r\n");
  file.close();
  addPatients(3);
  QProcess process;
  process.start(QStringLiteral(ARVALE_IMPORT_TOOL), {home(), QStringLiteral("ashlow"), list});
  ASSERT_TRUE(process.waitForFinished(300000));
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_TRUE(process.readAllStandardError().contains("Line 2"));
  QFile keys(path(QStringLiteral("Server/Arvale.key")));
  ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
  EXPECT_EQ(keys.read(keyfile::kCleanAt + 1).at(keyfile::kCleanAt), char(1));
  keys.close();
  EXPECT_EQ(phones().size(), 3u);
}

}  // namespace
