// The operation log SrvLog.dat: what each operation records, decoded by a small
// decoder of its own (python3, from the record layout), one write and one sync per
// record, and a repository that is not created when its log cannot be opened.

#include "store/testsupport/RekeyTestSupport.h"
#include "store/testsupport/TestClasses.h"

#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"
#include "store/DataServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class OperationLogTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTestClasses();
    QDir(home()).mkpath(QStringLiteral("Server"));
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Settings"), true));
    registry.WriteBool(QStringLiteral("ServerLogging"), true);
  }
  QString dataPath() const { return path(QStringLiteral("Server/Arvale.str")); }
  QString logPath() const { return path(QStringLiteral("SrvLog.dat")); }

  struct Record {
    int op, id, has, length;
    QByteArray stream;
    double time;
    QString reserved;
  };
  // The records as the independent decoder reads them.
  std::vector<Record> decode() {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) return {};
    QProcess p;
    p.start(python, {testsupport::fixturePath(QStringLiteral("store"), QStringLiteral("decode_srvlog.py")), logPath()});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<Record> records;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
      if (line.isEmpty()) continue;
      Record r{};
      for (const QByteArray& field : line.split(' ')) {
        const QByteArray name = field.left(field.indexOf('=')), value = field.mid(field.indexOf('=') + 1);
        if (name == "op") r.op = value.toInt();
        else if (name == "id") r.id = value.toInt();
        else if (name == "has") r.has = value.toInt();
        else if (name == "length") r.length = value.toInt();
        else if (name == "stream") r.stream = QByteArray::fromHex(value);
        else if (name == "time") r.time = value.toDouble();
        else if (name == "reserved") r.reserved = QString::fromLatin1(value);
      }
      records.push_back(r);
    }
    return records;
  }
};

TEST_F(OperationLogTest, EveryOperationIsRecordedAsTheLayoutSays) {
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "no python3";
  testsupport::ScopedUserInteraction ui;
  const double start = Now();
  FaultInjectionEnv env;
  QByteArray firstStream, secondStream;
  int32_t id = 0;
  {
    auto server = TDataServer::Create(dataPath(), TRekeyProgressEvent{}, &env);
    auto r = std::make_shared<TTestRecord>();
    r->Name = QStringLiteral("new one");
    firstStream = r->SaveToBytes();  // as it stands when the save starts
    server->Save(r, false);
    id = r->GetID();
    r->Name = QStringLiteral("changed");
    secondStream = r->SaveToBytes();
    server->Save(r, true);
    server->Delete(id);
    // One write and one sync per record (a delete of a missing ID writes nothing else).
    const int writes = env.writeCount(), syncs = env.syncCount();
    server->Delete(4242);
    EXPECT_EQ(env.writeCount() - writes, 1);
    EXPECT_EQ(env.syncCount() - syncs, 1);
    EXPECT_EQ(env.unsyncedWrites(logPath()), 0);
  }
  // A rebuild is recorded too, in a log that is continued, not started again.
  QFile::remove(path(QStringLiteral("Server/Arvale.key")));
  TDataServer::Create(dataPath()).reset();

  const std::vector<Record> records = decode();
  struct Expected {
    int op, id, has;
    QByteArray stream;
  };
  const std::vector<Expected> expected = {
      {1, 0, 0, {}},                   // opened (the new key file's empty rebuild follows)
      {5, 0, 0, {}}, {6, 0, 0, {}},
      {3, 0, 1, firstStream},          // a new object: ID 0, its stream before the save
      {3, id, 1, secondStream},
      {4, id, 0, {}}, {4, 4242, 0, {}},
      {2, 0, 0, {}},
      {1, 0, 0, {}}, {5, 0, 0, {}}, {6, 0, 0, {}}, {2, 0, 0, {}},
  };
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].op, expected[i].op);
    EXPECT_EQ(records[i].id, expected[i].id);
    EXPECT_EQ(records[i].has, expected[i].has);
    EXPECT_EQ(records[i].stream, expected[i].stream);
    EXPECT_EQ(records[i].length, 32 + expected[i].stream.size());
    EXPECT_EQ(records[i].reserved, QStringLiteral("zero"));
    EXPECT_GE(records[i].time, start - 1.0 / 86400);
    EXPECT_LE(records[i].time, Now() + 1.0 / 86400);
  }
}

// The rebuild's duplicate pass frees every copy of an ID but the newest: each freed
// copy is recorded as a delete of that ID, after the rebuild's own records.
TEST_F(OperationLogTest, ADuplicateMovedAsideIsRecordedAsADelete) {
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "no python3";
  testsupport::ScopedUserInteraction ui;
  rekeytest::DataFileBuilder file(9);
  file.record(7, 1, QStringLiteral("older"), 1);
  file.record(8, 1, QStringLiteral("other"), 2);
  file.record(7, 3, QStringLiteral("newest"), 3);
  file.record(7, 2, QStringLiteral("newer"), 4);
  file.save(dataPath());
  TDataServer::Create(dataPath()).reset();

  const std::vector<std::pair<int, int>> expected = {{1, 0}, {5, 0}, {6, 0}, {4, 7}, {4, 7}, {2, 0}};
  std::vector<std::pair<int, int>> recorded;
  for (const Record& r : decode()) {
    recorded.emplace_back(r.op, r.id);
    EXPECT_EQ(r.has, 0);
  }
  EXPECT_EQ(recorded, expected);
}

TEST_F(OperationLogTest, ALogThatCannotBeOpenedStopsTheRepository) {
  ASSERT_TRUE(QDir(home()).mkpath(QStringLiteral("SrvLog.dat")));  // a folder in the way
  EXPECT_THROW(TDataServer::Create(dataPath()), EFileError);
  // Nothing was left held or half made: without logging the repository opens.
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Settings"), true));
  registry.WriteBool(QStringLiteral("ServerLogging"), false);
  testsupport::ScopedUserInteraction ui;
  auto server = TDataServer::Create(dataPath());
  server->Save(std::make_shared<TTestRecord>(), false);
  EXPECT_EQ(server->GetHighestID(), 1);
}

TEST_F(OperationLogTest, AFailedLogWriteFailsTheSaveBeforeAnythingIsWritten) {
  testsupport::ScopedUserInteraction ui;
  FaultInjectionEnv env;
  auto server = TDataServer::Create(dataPath(), TRekeyProgressEvent{}, &env);
  const int64_t size = server->GetDataSize();
  env.failWriteAt(1);
  EXPECT_THROW(server->Save(std::make_shared<TTestRecord>(), false), EFileError);
  EXPECT_EQ(server->GetDataSize(), size);
  env.clearFaults();
  auto r = std::make_shared<TTestRecord>();
  server->Save(r, false);
  EXPECT_EQ(r->GetID(), 1);
}

}  // namespace
