// The EDI folder object over a real data file in a temporary base folder: the names of
// new outbox files and the numbers taken for them, the folders made or adopted, names
// still waiting in the Outbox never handed out again, the folder errors, and the
// process-wide registration.

#include "claims/Edi.h"

#include "dataserver/TarvisServer.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/EdiExceptions.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class EdiTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = open();
  }
  void TearDown() override {
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTarvisLocalServer> open() {
    return testsupport::OpenPracticeDataFile();
  }
  void reopen() {
    server.reset();
    server = open();
  }
  int32_t fileCounter() { return server->GetCounterValue(ctEdiFileNumber); }
  void setFileCounter(int32_t value) { server->SetCounterValue(ctEdiFileNumber, value); }
  void touch(const QString& relative) {
    QDir().mkpath(QFileInfo(path(relative)).path());
    QFile file(path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
    file.write("UNB+UNOA:1'");
  }
  // The new file's path relative to the base folder, and the number taken.
  std::pair<QString, int32_t> newFile(TEdiTransport transport, int32_t serial = 0) {
    QString file;
    int32_t number = -1;
    TEdi().NewOutboxFile(transport, serial, file, number);
    return {QDir(home()).relativeFilePath(file), number};
  }
  static QString errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
    }
    return QStringLiteral("no exception");
  }

  std::shared_ptr<TTarvisLocalServer> server;
};

TEST_F(EdiTest, EdifactFilesAreNamedByTheNextFileNumberModulo1000) {
  struct Case {
    int32_t counter;
    const char* file;
    int32_t number;
  };
  const Case cases[] = {
      {6, "EDI/Outbox/A0DPD007.snd", 7},
      {998, "EDI/Outbox/A0DPD999.snd", 999},
      {999, "EDI/Outbox/A0DPD000.snd", 1000},
      {1233, "EDI/Outbox/A0DPD234.snd", 1234},
  };
  for (const Case& c : cases) {
    setFileCounter(c.counter);
    for (TEdiTransport transport : {TEdiTransport::etN3, TEdiTransport::etGlobalCrossing}) {
      const auto [file, number] = newFile(transport, 55);
      EXPECT_EQ(file, c.file) << c.counter;
      EXPECT_EQ(number, c.number) << c.counter;
      setFileCounter(c.counter);
    }
  }
  // The numbers are the data server's: they survive the data file's closing.
  setFileCounter(41);
  newFile(TEdiTransport::etN3);
  reopen();
  EXPECT_EQ(fileCounter(), 42);
  // The file itself is the caller's to write.
  EXPECT_TRUE(QDir(path("EDI/Outbox")).isEmpty());
}

TEST_F(EdiTest, EDentalFilesAreNamedByTheSerialNumberAndStillTakeAFileNumber) {
  setFileCounter(5);
  const auto [file, number] = newFile(TEdiTransport::etEDental, 42);
  EXPECT_EQ(file, "EDI/Outbox/eDental-00000042.json");
  EXPECT_EQ(number, 6);
  EXPECT_EQ(fileCounter(), 6);
}

TEST_F(EdiTest, TheEdiFolderIsMadeAsEdiOrAnExistingOneOfAnyCaseIsUsed) {
  QString folder;
  TEdi().EdiFolder(folder);
  EXPECT_EQ(folder, path("EDI") + "/");
  EXPECT_FALSE(QFileInfo::exists(path("EDI")));  // asking for its name makes nothing

  EXPECT_EQ(newFile(TEdiTransport::etN3).first, "EDI/Outbox/A0DPD001.snd");
  EXPECT_TRUE(QFileInfo(path("EDI/Outbox")).isDir());

  // Another base folder whose practice kept the old spelling.
  QDir(path("EDI")).removeRecursively();
  QDir().mkpath(path("Edi/outbox"));
  EXPECT_EQ(newFile(TEdiTransport::etN3).first, "Edi/outbox/A0DPD002.snd");
  TEdi().EdiFolder(folder);
  EXPECT_EQ(folder, path("Edi") + "/");
  EXPECT_EQ(QDir(home()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Edi", "Server"}));
  EXPECT_EQ(QDir(path("Edi")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"outbox"}));
}

// Names repeat every 1000 files: the file numbered 1000 later replaced a claim still
// waiting to be sent, which was then never paid.
TEST_F(EdiTest, ANameStillWaitingInTheOutboxIsPassedOver) {
  struct Case {
    const char* what;
    QStringList waiting;
    int32_t counter;
    const char* file;
    int32_t number;
  };
  const Case cases[] = {
      {"the next name waits", {"EDI/Outbox/A0DPD008.snd"}, 7, "EDI/Outbox/A0DPD009.snd", 9},
      {"two in a row wait", {"EDI/Outbox/A0DPD008.snd", "EDI/Outbox/A0DPD009.snd"}, 7, "EDI/Outbox/A0DPD010.snd", 10},
      {"a thousand files later", {"EDI/Outbox/A0DPD008.snd"}, 1007, "EDI/Outbox/A0DPD009.snd", 1009},
      {"in another case", {"EDI/Outbox/a0dpd008.SND"}, 7, "EDI/Outbox/A0DPD009.snd", 9},
      {"past 999", {"EDI/Outbox/A0DPD999.snd", "EDI/Outbox/A0DPD000.snd"}, 998, "EDI/Outbox/A0DPD001.snd", 1001},
      // Files sent or moved on no longer hold their names.
      {"sent long ago", {"EDI/Sent/A0DPD008.snd", "EDI/Received/A0DPD008.snd"}, 1007, "EDI/Outbox/A0DPD008.snd", 1008},
      {"an eDental file", {"EDI/Outbox/eDental-00000008.json"}, 7, "EDI/Outbox/A0DPD008.snd", 8},
  };
  for (const Case& c : cases) {
    QDir(path("EDI")).removeRecursively();
    for (const QString& file : c.waiting) touch(file);
    setFileCounter(c.counter);
    const auto [file, number] = newFile(TEdiTransport::etN3);
    EXPECT_EQ(file, c.file) << c.what;
    EXPECT_EQ(number, c.number) << c.what;
    EXPECT_EQ(fileCounter(), c.number) << c.what;  // the numbers passed over stay used
  }
}

TEST_F(EdiTest, AFullOutboxOrAWaitingEDentalFileIsRefusedBeforeANumberIsTaken) {
  for (int32_t n = 0; n < TEdi::EdifactNameCount; ++n) touch(TEdi::EdifactFileName(n).prepend("EDI/Outbox/"));
  setFileCounter(500);
  EXPECT_EQ(errorOf([&] { newFile(TEdiTransport::etN3); }),
            QString("EEdiError: The EDI outbox %1/ is full: all 1000 claim file names are waiting to be sent")
                .arg(path("EDI/Outbox")));
  EXPECT_EQ(fileCounter(), 500);
  // eDental files do not need those names.
  EXPECT_EQ(newFile(TEdiTransport::etEDental, 7).first, "EDI/Outbox/eDental-00000007.json");
  EXPECT_EQ(fileCounter(), 501);

  touch("EDI/Outbox/eDental-00000007.json");
  EXPECT_EQ(errorOf([&] { newFile(TEdiTransport::etEDental, 7); }),
            QString("EEdiError: The claim file %1 is already waiting in the EDI outbox")
                .arg(path("EDI/Outbox/eDental-00000007.json")));
  EXPECT_EQ(fileCounter(), 501);
  // One file sent: its name is handed out again, the numbers up to it passed over.
  QFile::remove(path("EDI/Outbox/A0DPD777.snd"));
  const auto [file, number] = newFile(TEdiTransport::etN3);
  EXPECT_EQ(file, "EDI/Outbox/A0DPD777.snd");
  EXPECT_EQ(number, 777);
}

TEST_F(EdiTest, AFileWhereAFolderBelongsRaisesTheFolderErrorBeforeANumberIsTaken) {
  struct Case {
    const char* file;
    const char* folder;
  };
  const Case cases[] = {
      {"EDI", "EDI/Outbox/"},
      {"edi", "edi/Outbox/"},
      {"EDI/Outbox", "EDI/Outbox/"},
      {"EDI/OUTBOX", "EDI/OUTBOX/"},
  };
  for (const Case& c : cases) {
    QDir(path("EDI")).removeRecursively();
    QFile::remove(path("EDI"));
    QFile::remove(path("edi"));
    touch(c.file);
    setFileCounter(30);
    for (TEdiTransport transport : {TEdiTransport::etN3, TEdiTransport::etEDental})
      EXPECT_EQ(errorOf([&] { newFile(transport, 3); }),
                QString("EInOutError: Cannot create folder %1").arg(path(c.folder)))
          << c.file;
    EXPECT_EQ(fileCounter(), 30) << c.file;
  }
}

TEST_F(EdiTest, TheRegistrationPublishesTheEdiFolderObject) {
  SetEdiSupport(nullptr);
  EXPECT_EQ(errorOf([] { GetEdiSupport(); }), "EEdiError: Edi support object does not exist");
  RegisterEdiSupport();
  const std::shared_ptr<IEdi> edi = GetEdiSupport();
  EXPECT_NE(std::dynamic_pointer_cast<TEdi>(edi), nullptr);
  QString folder;
  edi->EdiFolder(folder);
  EXPECT_EQ(folder, path("EDI") + "/");
  SetEdiSupport(nullptr);
}

}  // namespace
