// arvale-stream as a program: prints a stream, rebuilds it, refuses bad input.

#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ToolRun {
  int exitCode = -1;
  QByteArray out, err;
};

ToolRun run(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(ARVALE_STREAM_TOOL), args);
  EXPECT_TRUE(p.waitForFinished(30000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          p.readAllStandardError()};
}

QString fpc(const char* name) { return testsupport::fixturePath("store", QStringLiteral("fpc/") + QLatin1String(name)); }

QByteArray contents(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

}  // namespace

// Every stream Free Pascal wrote as a fixture (the store's and the stored records'):
// printed as Free Pascal printed it, and rebuilt from that text.
TEST(ArvaleStream, PrintsAndRebuildsWhatFreePascalWrote) {
  int streams = 0;
  for (const char* folder : {"store", "model", "claims/records"}) {
    QDir dir(testsupport::fixturePath(QLatin1String(folder), QString()));
    if (QLatin1String(folder) == QLatin1String("store")) dir.cd(QStringLiteral("fpc"));
    for (const QString& name : dir.entryList({QStringLiteral("*.bin")}, QDir::Files)) {
      const QString bin = dir.filePath(name);
      const QString txt = dir.filePath(name.chopped(4) + QStringLiteral(".txt"));
      if (!QFile::exists(txt)) continue;
      SCOPED_TRACE(bin.toStdString());
      ++streams;
      const ToolRun text = run({"totext", bin});
      ASSERT_EQ(text.exitCode, 0) << text.err.constData();
      EXPECT_EQ(text.out.toStdString(), contents(txt).toStdString());

      const ToolRun back = run({"tobinary", txt});
      ASSERT_EQ(back.exitCode, 0) << back.err.constData();
      EXPECT_EQ(back.out.toHex(' '), contents(bin).toHex(' '));
    }
  }
  EXPECT_GE(streams, 18);
}

TEST(ArvaleStream, BadInputAndWrongUseExitNonZero) {
  QTemporaryDir dir;
  const QString bad = dir.filePath("bad.bin");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(contents(fpc("values.bin")).left(40));
  f.close();

  const ToolRun cut = run({"totext", bad});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_TRUE(cut.out.isEmpty());
  EXPECT_TRUE(cut.err.contains("Invalid stream at offset")) << cut.err.constData();

  const ToolRun notText = run({"tobinary", bad});
  EXPECT_EQ(notText.exitCode, 1);
  EXPECT_TRUE(notText.err.contains("Line 1")) << notText.err.constData();

  EXPECT_EQ(run({"totext", dir.filePath("missing")}).exitCode, 1);
  EXPECT_EQ(run({"print", bad}).exitCode, 2);
  EXPECT_EQ(run({}).exitCode, 2);
}
