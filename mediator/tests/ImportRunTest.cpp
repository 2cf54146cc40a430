// An import run over a practice data file: a run that fails leaves the practice as it
// was (what it created gone, what it changed put back, the numbers it drew given back,
// an earlier stopped run's left-overs dealt with) and no note; one whose undo cannot
// be written is abandoned, and the next open finds the practice as it was before it;
// one that fails before it has dealt with the earlier run's left-overs leaves their
// note as it was; the IDs a killed run noted as its own are never handed to an object
// the practice makes after it, which the next run would take for a left-over.

#include "dataserver/TarvisServer.h"
#include "mediator/ImportRun.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Raises at every save or delete it is told of.
class TFailingObserver : public IServerObserver {
public:
  void ObjectSaved(const std::shared_ptr<IDataObject>&) override { throw EArvaleError(QStringLiteral("cannot")); }
  void ObjectDeleted(int32_t) override { throw EArvaleError(QStringLiteral("cannot")); }
};

class ImportRunTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    open();
    for (const char* name : {"Ross", "Grant"}) {
      auto patient = std::make_shared<TDentalPatient>();
      patient->SetSurname(QString::fromLatin1(name));
      patient->SetCode(m_server->NextCounterValue(ctPatient));
      m_server->Save(patient, false);
      m_practice.push_back(patient->GetID());
    }
    // An earlier run of the importer, stopped: it made an appointment.
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetNotes(QStringLiteral("left over"));
    m_server->Save(appointment, false);
    m_leftOver = appointment->GetID();
    TImportNote stopped(notePath(), TImportNote::Digest("another source"));
    stopped.Add(m_leftOver);
    stopped.Write();
    m_earlierNote = readFile(notePath());
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  void open() {
    m_server.reset();
    SetDataServer(nullptr);
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  QString notePath() const { return path(QStringLiteral("Test.pending")); }
  // Surnames by ID of the stored patients, and the stored appointments' IDs.
  std::map<int32_t, QString> patients() {
    std::map<int32_t, QString> found;
    m_server->ForEachObject(false, [&](const auto&, const std::shared_ptr<IDataObject>& object, int64_t, const auto&) {
      if (const auto patient = std::dynamic_pointer_cast<IDentalPatient>(object)) found[object->GetID()] = patient->GetSurname();
    });
    return found;
  }
  // A run that creates a patient, changes the first of the practice and draws a number.
  void store(TImportRun& run) {
    run.Open();
    run.RemoveLeftOver();
    auto made = std::make_shared<TDentalPatient>();
    made->SetID(m_server->NewID());
    run.Created(made->GetID());
    auto changed = std::dynamic_pointer_cast<IDentalPatient>(m_server->Load(m_practice[0]));
    run.Changing(*changed);
    run.WriteNote(TImportNote::Digest("the source"));
    made->SetSurname(QStringLiteral("Made"));
    made->SetCode(run.NextCounterValue(ctPatient));
    m_server->Save(made, false);
    changed->SetSurname(QStringLiteral("Changed"));
    m_server->Save(changed, false);
    m_made = made->GetID();
  }

  std::shared_ptr<TTarvisLocalServer> m_server;
  std::vector<int32_t> m_practice;
  int32_t m_leftOver = 0;
  int32_t m_made = 0;
  QByteArray m_earlierNote;
};

TEST_F(ImportRunTest, AFailedRunLeavesThePracticeAsItWasWithoutTheLeftOversAndNoNote) {
  const auto before = patients();
  const int32_t counter = m_server->GetCounterValue(ctPatient);
  {
    TImportRun run(m_server, QStringLiteral("Test"));
    store(run);
    ASSERT_EQ(patients().size(), 3u);
    run.Fail();
    EXPECT_FALSE(run.Abandoned());
  }
  open();
  EXPECT_EQ(patients(), before);
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), counter);
  EXPECT_FALSE(m_server->Load(m_leftOver));
  EXPECT_FALSE(QFile::exists(notePath()));
}

TEST_F(ImportRunTest, ARunThatCannotUndoIsAbandonedAndTheNextOpenFindsThePracticeAsItWas) {
  const auto before = patients();
  const int32_t counter = m_server->GetCounterValue(ctPatient);
  EArvaleError error(QStringLiteral("The run's own error"));
  {
    TImportRun run(m_server, QStringLiteral("Test"));
    store(run);
    m_server->AddObserver(std::make_shared<TFailingObserver>());  // the undo's saves raise
    run.Fail(&error);
    EXPECT_TRUE(run.Abandoned());
  }
  EXPECT_EQ(error.message(), TImportRun::AbandonedText(QStringLiteral("The run's own error")));
  EXPECT_TRUE(error.message().startsWith(QStringLiteral("The run's own error\r")));
  EXPECT_THROW(m_server->Save(std::make_shared<TAppointment>(), false), EDataServerError);
  open();
  EXPECT_EQ(patients(), before);
  EXPECT_FALSE(m_server->Load(m_made));
  EXPECT_EQ(m_server->GetCounterValue(ctPatient), counter);
  // The earlier run's left-over is back with the practice as it was, and noted alone.
  EXPECT_TRUE(m_server->Load(m_leftOver));
  const auto entries = TImportNote(notePath(), QByteArray(), TImportNote::TSources::Any).LeftOver();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ID, m_leftOver);
  // HighestID never goes down: the IDs the run took are not handed out again.
  EXPECT_GT(m_server->NewID(), m_made);
}

TEST_F(ImportRunTest, ARunThatFailsBeforeDealingWithTheLeftOversLeavesTheirNote) {
  {
    TImportRun run(m_server, QStringLiteral("Test"));
    run.Open();
    EXPECT_EQ(run.LeftOver(), std::set<int32_t>{m_leftOver});
    run.Fail();
  }
  EXPECT_EQ(readFile(notePath()), m_earlierNote);
  EXPECT_TRUE(m_server->Load(m_leftOver));
}

TEST_F(ImportRunTest, AnObjectThePracticeMakesAfterAKilledRunOutlivesTheNextRun) {
  m_server.reset();
  SetDataServer(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed once its saves are made: neither its bracket nor the data file is ended.
    try {
      open();
      TImportRun run(m_server, QStringLiteral("Test"));
      store(run);
      _exit(0);
    } catch (...) {
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  open();  // the killed run's bracket is not durable: the practice comes back as before it
  const auto noted = TImportNote(notePath(), QByteArray(), TImportNote::TSources::Any).LeftOver();
  ASSERT_FALSE(noted.empty());
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("Made after"));
  m_server->Save(patient, false);
  for (const TImportNote::TEntry& entry : noted) EXPECT_NE(entry.ID, patient->GetID());

  {
    TImportRun run(m_server, QStringLiteral("Test"));
    run.Open();
    run.RemoveLeftOver();
    run.WriteNote(TImportNote::Digest("the source"));
    run.Finish();
  }
  open();
  EXPECT_EQ(patients()[patient->GetID()], QStringLiteral("Made after"));
  EXPECT_EQ(patients().size(), 3u);
  EXPECT_FALSE(QFile::exists(notePath()));
}

}  // namespace
