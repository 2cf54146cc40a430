#include "platform/VersionInfo.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>

namespace {

TEST(CompareVersionStringsTest, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.2.10", "1.2.9", 1},
      {"1.2", "1.2.0", -1},
      {"1.2.0", "1.2", 1},
      {"2.0", "2.0", 0},
      {"1.a", "1.0", -1},
      {"1.0", "1.a", 1},
      {"1.a", "1.b", 0},  // two non-numbers are equal
      {"1.a.3", "1.b.2", 1},
      {"1.0.0.5", "1.0.0.12", -7},  // the difference of the numbers
      {" 1 . 2 ", "1.2", 0},        // parts are trimmed
      {"1..2", "1..3", -1},         // an empty part on both sides goes on
      {"1..2", "1.0.2", -1},        // an empty part counts as none
      {"", "", 0},
      {"", "1", -1},
      {"3", "", 1},
      {"2147483647", "-2147483648", 2147483647},  // the difference is bounded
      {"99999999999", "1", -1},  // too large for a whole number: counts as text
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

class VersionInfoTest : public testsupport::TempFolders {
protected:
  QString makeFile(const QString& name, const QByteArray& content) {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
  }
};

TEST_F(VersionInfoTest, TheRunningProgramCarriesItsVersion) {
  for (const QString& file : {QString(), QCoreApplication::applicationFilePath()}) {
    TVersionInfo info(file);
    EXPECT_TRUE(info.HasVersionBlock());
    EXPECT_EQ(info.GetStandardValue(2), ARVALE_FILE_VERSION);
    EXPECT_EQ(info.GetValue("fileversion"), ARVALE_FILE_VERSION);
    EXPECT_EQ(info.GetStandardValue(0), "Brindlewick");
    EXPECT_EQ(info.GetStandardValue(7), "Arvale");
    EXPECT_EQ(info.GetStandardValue(8), ARVALE_FILE_VERSION);
    EXPECT_EQ(info.GetStandardValue(9), "");  // no comments
    EXPECT_EQ(info.GetStandardValue(10), "");
    EXPECT_EQ(info.GetStandardValue(-1), "");
  }
  EXPECT_TRUE(QString(ARVALE_FILE_VERSION).startsWith("1.0.0."));
}

TEST_F(VersionInfoTest, FilesWithoutABlockGiveEmptyValues) {
  const QByteArray mark = QByteArray("\x7F" "Arvale") + "VersionBlock\x7F";
  const QString files[] = {
      path("missing.exe"),
      makeFile("empty.exe", QByteArray()),
      makeFile("plain.exe", QByteArray(10000, 'x')),
      makeFile("cut.exe", "MZ" + mark + "FileVersion=9"),                 // no end
      makeFile("bad.exe", "MZ" + mark + QByteArray("nonsense\0\0", 10)),  // no '='
      makeFile("empty-block.exe", "MZ" + mark + QByteArray(2, '\0')),     // no values
      home(),
  };
  for (const QString& file : files) {
    TVersionInfo info(file);
    EXPECT_FALSE(info.HasVersionBlock()) << file.toStdString();
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(info.GetStandardValue(i), "") << file.toStdString();
  }

  // A damaged copy of the marker does not hide a good block after it.
  const QString good = makeFile("good.dll", "MZ" + mark + "junk" + QByteArray(3, '\0') + mark +
                                                QByteArray("FileVersion=2.5.0.1\0Comments=b=c\0\0", 35));
  TVersionInfo info(good);
  EXPECT_EQ(info.GetStandardValue(2), "2.5.0.1");
  EXPECT_EQ(info.GetStandardValue(9), "b=c");
}

}  // namespace
