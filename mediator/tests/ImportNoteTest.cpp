// The import note: its file, and a rerun over the same bytes deleting only what the
// stopped run created and left unchanged, keeping those IDs noted until it ends.

#include "dataserver/TarvisServer.h"
#include "mediator/ImportNote.h"
#include "model/Appointments.h"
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
