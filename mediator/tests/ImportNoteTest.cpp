// The import note: its file, and a rerun deleting only what the stopped run created
// and left as it left it, putting back what it changed, and keeping what it dealt with
// noted until it ends.

#include "dataserver/TarvisServer.h"
#include "mediator/ImportNote.h"
#include "model/Appointments.h"
#include "store/DataObjects.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ImportNoteTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
    m_server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
  }
  void TearDown() override {
    m_server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  int32_t store(const QString& notes, int saves = 1) {
    auto object = std::make_shared<TAppointment>();
    object->SetNotes(notes);
    for (int i = 0; i < saves; ++i) m_server->Save(object, false);
    return object->GetID();
  }
  QString notePath() const { return path(QStringLiteral("Test.pending")); }

  std::shared_ptr<TTarvisLocalServer> m_server;
  const QByteArray m_digest = TImportNote::Digest("the source");
};

TEST_F(ImportNoteTest, TheFileIsTheDigestThenOneLinePerObjectWithItsRevisionWhenNotOne) {
  TImportNote note(notePath(), m_digest);
  note.Add(12);
  note.Add(40, 2);
  note.Add(12, 3);  // the same object again: its later revision
  note.Write();
  EXPECT_EQ(readFile(notePath()), m_digest + "\r\n12 3\r\n40 2\r\n");
  EXPECT_EQ(m_digest.size(), 64);
  note.Remove();
  EXPECT_FALSE(QFile::exists(notePath()));
}

TEST_F(ImportNoteTest, ARerunDeletesOnlyWhatTheStoppedRunLeftAsItLeftIt) {
  const int32_t untouched = store(QStringLiteral("left by the stopped run"));
  const int32_t twice = store(QStringLiteral("saved twice by it"), 2);
  const int32_t changed = store(QStringLiteral("changed since"));
  const int32_t foreign = store(QStringLiteral("not the run's"));
  {
    TImportNote stopped(notePath(), m_digest);
    stopped.Add(untouched);
    stopped.Add(twice, 2);
    stopped.Add(changed);
    stopped.Add(999);  // never saved
    stopped.Write();
  }
  auto edited = m_server->Load(changed);
  m_server->Save(edited, false);  // revision 2 now

  // Another source's run leaves them all.
  TImportNote other(notePath(), TImportNote::Digest("another source"));
  EXPECT_TRUE(other.LeftOver().empty());

  TImportNote rerun(notePath(), m_digest);
  ASSERT_EQ(rerun.LeftOver().size(), 4u);
  std::vector<int32_t> kept;
  EXPECT_EQ(rerun.DeleteLeftOver(*m_server, {}, &kept), std::vector<int32_t>({untouched, twice}));
  EXPECT_EQ(kept, std::vector<int32_t>({changed}));
  EXPECT_FALSE(m_server->Load(untouched));
  EXPECT_FALSE(m_server->Load(twice));
  EXPECT_TRUE(m_server->Load(changed));
  EXPECT_TRUE(m_server->Load(foreign));

  // The deleted IDs stay noted after the rerun's own objects, until it ends.
  rerun.Add(500);
  rerun.Write();
  EXPECT_EQ(readFile(notePath()), m_digest + "\r\n500\r\n" + QByteArray::number(untouched) + "\r\n" +
                                      QByteArray::number(twice) + " 2\r\n");
}

// An object a stopped run changed is put back as it was before that run, when that
// run saved it (its revision above the one it had before) and nobody has since (at
// most its noted revision); a run of another source deals with it too when the note
// says any source's. The line of a changed object gives its revision and its stream.
TEST_F(ImportNoteTest, WhatTheStoppedRunChangedIsPutBackAsItWas) {
  auto appointment = [&](int32_t id) { return std::dynamic_pointer_cast<TAppointment>(m_server->Load(id)); };
  struct Case {
    const char* what;
    int savesByTheRun;   // of the two the run meant to make
    bool changedSince;   // saved once more after the stop
    const char* notes;   // what it holds after the rerun
    bool kept;
  };
  const Case cases[] = {
      {"saved once of twice", 1, false, "as it was", false},
      {"saved twice", 2, false, "as it was", false},
      {"never saved by it", 0, false, "as it was", false},
      {"changed since", 2, true, "changed since", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t id = store(QStringLiteral("as it was"));
    const int32_t created = store(QStringLiteral("made by the run, stopped between its two saves"));
    {
      TImportNote stopped(notePath(), m_digest, TImportNote::TSources::Any);
      stopped.AddChanged(*m_server->Load(id), 1 + 2);
      stopped.Add(created, 2);
      stopped.Write();
      const QList<QByteArray> lines = readFile(notePath()).split('\n');
      ASSERT_EQ(lines.size(), 4);
      const QList<QByteArray> words = lines[1].trimmed().split(' ');
      ASSERT_EQ(words.size(), 3);
      EXPECT_EQ(words[0], QByteArray::number(id));
      EXPECT_EQ(words[1], "3");
      EXPECT_EQ(QByteArray::fromBase64(words[2]), DataObjectBytes(*m_server->Load(id)));
    }
    for (int i = 0; i < c.savesByTheRun; ++i) {
      auto changed = appointment(id);
      changed->SetNotes(QStringLiteral("changed by the run"));
      m_server->Save(changed, false);
    }
    if (c.changedSince) {
      auto changed = appointment(id);
      changed->SetNotes(QStringLiteral("changed since"));
      m_server->Save(changed, false);
    }
    // A same-source note of other bytes deals with nothing; any source's does.
    EXPECT_TRUE(TImportNote(notePath(), TImportNote::Digest("another source")).DeleteLeftOver(*m_server).empty());
    EXPECT_TRUE(m_server->Load(created));
    TImportNote rerun(notePath(), TImportNote::Digest("another source"), TImportNote::TSources::Any);
    std::vector<int32_t> kept;
    EXPECT_EQ(rerun.DeleteLeftOver(*m_server, {}, &kept), std::vector<int32_t>{created});
    EXPECT_EQ(kept, c.kept ? std::vector<int32_t>{id} : std::vector<int32_t>());
    EXPECT_EQ(appointment(id)->GetNotes(), QString::fromLatin1(c.notes));
    EXPECT_FALSE(m_server->Load(created));
  }
}

// A rerun stopped before its put-back of an object is durable leaves it as the first
// run did: its own note names the object as it was before the first run, so that the
// next run puts that back (and not what the rerun saw, which was already put back).
TEST_F(ImportNoteTest, ARerunStoppedBeforeItsPutBackIsDurableStillPutsBackTheFirst) {
  const int32_t id = store(QStringLiteral("as it was"));
  const auto original = m_server->Load(id);
  {
    TImportNote first(notePath(), m_digest, TImportNote::TSources::Any);
    first.AddChanged(*original, original->GetRevision() + 2);
    first.Write();
  }
  auto changed = std::dynamic_pointer_cast<TAppointment>(m_server->Load(id)->Clone());
  changed->SetNotes(QStringLiteral("changed by the first run"));
  m_server->Save(changed, false);  // its first save of two, then the stop
  const int32_t stoppedAt = changed->GetRevision();
  {
    TImportNote rerun(notePath(), m_digest, TImportNote::TSources::Any);
    rerun.DeleteLeftOver(*m_server);
    rerun.AddChanged(*m_server->Load(id), m_server->Load(id)->GetRevision() + 1);
    rerun.Write();
  }
  // The stop came before the put-back reached the disk: the object is as the first
  // run left it.
  changed->SetRevision(stoppedAt - 1);
  m_server->Save(changed, false);
  ASSERT_EQ(changed->GetRevision(), stoppedAt);
  TImportNote third(notePath(), m_digest, TImportNote::TSources::Any);
  third.DeleteLeftOver(*m_server);
  EXPECT_EQ(std::dynamic_pointer_cast<TAppointment>(m_server->Load(id))->GetNotes(), QStringLiteral("as it was"));
}

TEST_F(ImportNoteTest, ATornLastLineEndsWhatIsTrusted) {
  QFile file(notePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(m_digest + "\r\n7\r\n8 x\r\n9\r\n");
  file.close();
  const auto entries = TImportNote(notePath(), m_digest).LeftOver();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ID, 7);
  EXPECT_EQ(entries[0].Revision, 1);
}

}  // namespace
