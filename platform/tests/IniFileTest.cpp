// The INI reader against the rules Windows reads such files by, and the look-up of a
// path whose letter case differs.

#include "platform/IniFile.h"

#include "platform/SharedRoutines.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

class IniFileTest : public testsupport::TempFolders {
protected:
  // Each call replaces the one test.ini, so a test has one such file at a time. The file is closed
  // on return, so a reader given the path finds all the bytes.
  QString write(const QByteArray& text) {
    const QString file = path("test.ini");
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return file;
  }
};

TEST_F(IniFileTest, ReadsSectionsAndValuesAsWindowsDoes) {
  // Line ends are mixed on purpose, CRLF first and bare LF from [Other] on, and LastSerialNo comes
  // three times, the last in a repeat of its section under another case.
  const TIniFile ini(write("; comment\r\n"
                           "Stray=1\r\n"
                           "[ Transmit ]\r\n"
                           "  LastSerialNo =  57  \r\n"
                           "lastserialno=99\r\n"
                           ";Commented=1\r\n"
                           "Quoted=\"a b\"\r\n"
                           "Single='c'\r\n"
                           "Half=\"d\r\n"
                           "Empty=\r\n"
                           "no equals sign\r\n"
                           "[Other]\n"
                           "Name=x=y\n"
                           "[TRANSMIT]\n"
                           "Later=1\n"
                           "LastSerialNo=58\n"));
  EXPECT_TRUE(ini.SectionExists("transmit"));
  EXPECT_FALSE(ini.SectionExists("Receive"));
  EXPECT_EQ(ini.ReadString("Transmit", "LASTSERIALNO", "none"), "57");  // the first one counts
  EXPECT_EQ(ini.ReadString("Transmit", "Quoted", ""), "a b");
  EXPECT_EQ(ini.ReadString("Transmit", "Single", ""), "c");
  // Quotes come off only as a pair, so a lone opening one stays in the value.
  EXPECT_EQ(ini.ReadString("Transmit", "Half", ""), "\"d");
  // A key with nothing after its equals sign exists, so the default is not used.
  EXPECT_EQ(ini.ReadString("Transmit", "Empty", "none"), "");
  EXPECT_TRUE(ini.ValueExists("Transmit", "Empty"));
  EXPECT_FALSE(ini.ValueExists("Transmit", ";Commented"));
  EXPECT_EQ(ini.ReadString("Transmit", "Later", "none"), "1");  // a repeated section adds to the first
  // Only the first equals sign divides name from value.
  EXPECT_EQ(ini.ReadString("Other", "Name", ""), "x=y");
  EXPECT_EQ(ini.ReadString("", "Stray", "none"), "none");  // before any section: in none
  EXPECT_EQ(ini.ReadInteger("Transmit", "LastSerialNo", 0), 57);
  // Text that is no integer gives the default, just as a missing key does.
  EXPECT_EQ(ini.ReadInteger("Transmit", "Quoted", -1), -1);
  EXPECT_EQ(ini.ReadInteger("Transmit", "Missing", 7), 7);
}

TEST_F(IniFileTest, IntegersByTheRuntimesRules) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Both "$" and "0x" mark hexadecimal, so $1F is 16 + 15 = 31. The range is that of 32 bits with
  // a sign: 2147483648 is refused while -2147483648 passes. A sign or prefix without digits is
  // refused, and so is anything left over after the digits.
  const Case cases[] = {
      {"57", true, 57},           {"-5", true, -5},       {"+5", true, 5},
      {"$1F", true, 31},          {"0x10", true, 16},     {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"2147483648", false, 0},   {"99999999999", false, 0}, {"", false, 0},
      {"fifty", false, 0},        {"5x", false, 0},       {"1.5", false, 0},
      {"-", false, 0},            {"$", false, 0},        {"\xd9\xa3", false, 0},  // an Arabic-Indic three
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(TIniFile::TryToInteger(QString::fromUtf8(c.text), value), c.ok) << c.text;
    // What a refused text leaves in value is not checked.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(IniFileTest, AMissingFileReadsEmpty) {
  const TIniFile ini(path("none.ini"));
  EXPECT_FALSE(ini.SectionExists("Transmit"));
  EXPECT_EQ(ini.ReadInteger("Transmit", "LastSerialNo", 3), 3);
}

TEST_F(IniFileTest, PathsAreFoundWhateverTheirCase) {
  QDir().mkpath(path("EDI/Sub"));
  // The temporary QFile closes at the end of the statement and leaves an empty file, which is
  // enough for a look-up by name.
  QFile(path("EDI/Sub/Control.CFG")).open(QIODevice::WriteOnly);
  // Backslashes divide the path as slashes do, and the answer carries the letter case found on
  // disk, not the one asked for.
  EXPECT_EQ(FindPathIgnoringCase(home(), "Edi\\sub\\control.cfg"), path("EDI/Sub/Control.CFG"));
  // A slash at the end of the folder is not doubled in the answer.
  EXPECT_EQ(FindPathIgnoringCase(home() + "/", "EDI/Sub/Control.CFG"), path("EDI/Sub/Control.CFG"));
  EXPECT_EQ(FindPathIgnoringCase(home(), "Edi"), path("EDI"));
  // When the last part is missing the answer is empty, not the path of the folder that was found.
  EXPECT_EQ(FindPathIgnoringCase(home(), "Edi\\Other.cfg"), QString());
  EXPECT_EQ(FindPathIgnoringCase(home(), "..\\x"), QString());
  EXPECT_EQ(FindPathIgnoringCase(home(), ""), QString());
}

}  // namespace

TEST_F(IniFileTest, TextHeldInMemoryReadsAsTheFileAndNamesComeInFileOrder) {
  const QByteArray text = "[Updates]\r\nZeta=\r\n  alpha = 1\r\nZETA=again\r\n; Hidden=\r\nno equals\r\n"
                          "[Other]\r\nName=Caf\xe9\r\n[updates]\r\nMiddle=\r\n";
  const TIniFile fromFile(write(text));
  const TIniFile fromBytes = TIniFile::FromBytes(text);
  for (const TIniFile* ini : {&fromFile, &fromBytes}) {
    // A name repeated in another case is listed once, in its first spelling, and the second
    // [updates] adds Middle at the end. The comment and the line without an equals sign give no
    // name.
    EXPECT_EQ(ini->ValueNames("UPDATES"), (QStringList{"Zeta", "alpha", "Middle"}));
    EXPECT_EQ(ini->ValueNames("Missing"), QStringList());
    // The one byte E9 is é in Windows-1252; before a line end it would not be valid UTF-8, so
    // reading the text as UTF-8 would lose the letter.
    EXPECT_EQ(ini->ReadString("Other", "Name", ""), QString::fromUtf8("Caf\xc3\xa9"));  // Windows-1252 bytes
    EXPECT_EQ(ini->ReadString("Updates", "zeta", "none"), "");
  }
  // Text from memory has no file behind it, so the name is empty.
  EXPECT_TRUE(fromBytes.FileName().isEmpty());
}
