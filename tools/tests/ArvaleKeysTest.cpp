// arvale-keys on a key file built here: a sound file passes, a damaged one fails.

#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/Keys.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
  int exitCode;
  QString output;
};

ToolRun runTool(const QString& path) {
  QProcess p;
  p.start(QStringLiteral(ARVALE_KEYS_TOOL), {path});
  p.waitForFinished(60000);
  return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
}

TEST(ArvaleKeysTest, ChecksAFileBuiltByTheStore) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Arvale.key");
  int32_t root = -1;
  {
    auto stream = TBTreeStream::Open(Env::defaultEnv(), path);
    auto bindings = TKeyBindings::LoadFromBytes(stream->ReadInfo());
    auto tree = std::make_shared<TBTree>(stream);
    TIntegerKey id(tree, bindings, "ID");
    TIntegerKey free(tree, bindings, "FreeSpace");
    for (int32_t i = 0; i < 50000; ++i) id.Insert(i * 7919 % 50000, i);
    for (int32_t i = 0; i < 50000; i += 2) id.Delete(i * 7919 % 50000, i);
    for (int32_t i = 0; i < 100; ++i) free.Insert(i % 10, i);
    root = id.GetBinding()->GetRootRef();
    stream->WriteInfo(bindings->SaveToBytes());
    stream->SetClean(true);
    stream->Close();
  }
  const ToolRun good = runTool(path);
  EXPECT_EQ(good.exitCode, 0) << good.output.toStdString();
  EXPECT_TRUE(good.output.contains("OK: every invariant holds"));
  EXPECT_TRUE(good.output.contains(QRegularExpression("ID +\\{3F74F101-EF47-11D1-9B04-006008222C81\\} +4 +\\d+ +25000 ")))
      << good.output.toStdString();
  EXPECT_TRUE(good.output.contains(QRegularExpression("FreeSpace .* 100 +1 +1 ")));

  // The root's left child pointed at the root itself.
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(root);
    uint8_t bytes[4];
    keyfile::putI32(bytes, root);
    f.write(reinterpret_cast<const char*>(bytes), 4);
  }
  const ToolRun bad = runTool(path);
  EXPECT_EQ(bad.exitCode, 1) << bad.output.toStdString();
  EXPECT_TRUE(bad.output.contains(QStringLiteral("page %1 (ID) is reached twice").arg(root))) << bad.output.toStdString();

  const ToolRun missing = runTool(dir.filePath("none.key"));
  EXPECT_EQ(missing.exitCode, 2);
}

}  // namespace
