// arvale-keys on a key file built here: a sound file passes, a damaged one fails.

#include "store/DataObjects.h"
#include "store/testsupport/KeyFileHarness.h"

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
    keytest::OpenKeyFile f(Env::defaultEnv(), path);
    auto id = f.integerKey("ID");
    auto free = f.integerKey("FreeSpace");
    for (int32_t i = 0; i < 50000; ++i) id->Insert(i * 7919 % 50000, i);
    for (int32_t i = 0; i < 50000; i += 2) id->Delete(i * 7919 % 50000, i);
    for (int32_t i = 0; i < 100; ++i) free->Insert(i % 10, i);
    root = id->GetBinding()->GetRootRef();
    f.close();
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

// A stand-in for the stored record of the practice index "ScheduleInfoByTransactionId"
// ("TransactionId:16"): its key bytes have the same layout.
class TToolRecord : public TDataObject {
  ARVALE_CLASS(TToolRecord, TDataObject)
public:
  QString TransactionId;
};
ARVALE_DEFINE_CLASS(TToolRecord, prop<&TToolRecord::TransactionId>("TransactionId"))

// The order of a property key's tree is checked with the index's own comparison: texts
// by character with a to z folded, a shorter text first, whatever the length bytes
// say; a pair of entries swapped in a page is found.
TEST(ArvaleKeysTest, ChecksTheOrderOfAPracticeIndex) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Arvale.key");
  int32_t root = -1;
  {
    keytest::OpenKeyFile f(Env::defaultEnv(), path);
    TPropertyKey key(f.tree, f.bindings, "ScheduleInfoByTransactionId", TToolRecord::StaticClass(), "TransactionId:16");
    TToolRecord record;
    const QStringList ids = {"b", "AA", "a", "B", "ab", "c", "ZZ", "z"};
    for (int i = 0; i < 600; ++i) {
      record.TransactionId = ids[i % ids.size()] + QString::number(i / 8 % 3);
      key.InsertObject(record, i);
    }
    root = key.GetBinding()->GetRootRef();
    f.close();
  }
  const ToolRun good = runTool(path);
  EXPECT_EQ(good.exitCode, 0) << good.output.toStdString();
  EXPECT_FALSE(good.output.contains("order not checked")) << good.output.toStdString();

  // Swap the first two items of the first leaf.
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(root);
    const int32_t leaf = keyfile::getI32(reinterpret_cast<const uint8_t*>(f.read(4).constData()));
    ASSERT_NE(leaf, -1);
    const int itemSize = 17 + 8;
    f.seek(leaf + 6);
    QByteArray two = f.read(2 * itemSize);
    ASSERT_NE(two.left(itemSize).mid(4), two.mid(itemSize + 4)) << "two different entries";
    f.seek(leaf + 6);
    f.write(two.mid(itemSize) + two.left(itemSize));
  }
  const ToolRun bad = runTool(path);
  EXPECT_EQ(bad.exitCode, 1) << bad.output.toStdString();
  EXPECT_TRUE(bad.output.contains("items 0 and 1 out of order")) << bad.output.toStdString();
}

}  // namespace
