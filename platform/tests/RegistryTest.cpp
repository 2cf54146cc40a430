/*
 * Checks a registry-like store that keeps each root in its own text file inside the settings
 * folder. The tests drive TRegistry through its public calls, then compare what it reads back with
 * the raw file, which the fixture can also read or replace behind its back. Several objects,
 * threads and processes work on the same file, so a change made through one has to be seen by the
 * others and must not be lost. Failures are provoked with damaged text, injected write errors and
 * a folder standing where the file should be. Opening and deleting report failure by returning
 * false, while writing a value or creating a key throws ERegistryException.
 */
#include "platform/AtomicFile.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Registry.h"
#include "platform/SettingsStore.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

class RegistryTest : public testsupport::TempFolders {
protected:
  // Gives empty bytes when the file cannot be opened, so a missing file and an empty one look the
  // same here. Tests that care about the difference ask QFile::exists.
  QByteArray fileText(HKEY root) {
    QFile file(registryFileName(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Goes past TRegistry altogether, which lets a test play the part of another program editing the
  // file.
  void writeFileText(HKEY root, const QByteArray& text) { AtomicFile::write(registryFileName(root), text); }
};

TEST_F(RegistryTest, FilesLiveInTheSettingsFolderOnePerRoot) {
  EXPECT_EQ(registryFileName(HKEY_CURRENT_USER), QDir(settings()).filePath("HKEY_CURRENT_USER.ini"));
  EXPECT_EQ(registryFileName(HKEY_LOCAL_MACHINE), QDir(settings()).filePath("HKEY_LOCAL_MACHINE.ini"));
  EXPECT_EQ(registryFileName(HKEY_CLASSES_ROOT), QDir(settings()).filePath("HKEY_CLASSES_ROOT.ini"));

  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey("Software\\Arvale", true));
  machine.WriteString("AppPath", "/opt/arvale");
  TRegistry user;
  EXPECT_FALSE(user.KeyExists("Software\\Arvale"));
  // An object with no SetRootKey call works on HKEY_CURRENT_USER. Merely asking it for a key must
  // not bring that root's file into being.
  EXPECT_FALSE(QFile::exists(registryFileName(HKEY_CURRENT_USER)));
  EXPECT_TRUE(QFile::exists(registryFileName(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegistryTest, OpeningWithoutCreateCreatesNothing) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\Arvale\\Debugging", false));
  EXPECT_FALSE(reg.HasOpenKey());
  EXPECT_FALSE(reg.KeyExists("Software\\Arvale\\Debugging"));
  EXPECT_FALSE(reg.KeyExists("Software"));
  EXPECT_FALSE(QFile::exists(registryFileName(HKEY_CURRENT_USER)));
  EXPECT_FALSE(reg.OpenKeyReadOnly("Software"));
}

TEST_F(RegistryTest, PathsIgnoreCaseAndMayStartWithABackslash) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Raize\\CodeSite\\2.0", true));
  reg.WriteString("DispatcherPath", "/usr/bin/dispatcher");
  reg.CloseKey();

  // Every parent exists; any case finds the key; the created case is kept.
  for (const char* path : {"Software", "software\\raize", "\\SOFTWARE\\Raize\\CodeSite\\2.0", "Software\\\\Raize\\CodeSite\\2.0\\"})
    EXPECT_TRUE(reg.KeyExists(path)) << path;
  ASSERT_TRUE(reg.OpenKey("software\\RAIZE", false));
  EXPECT_EQ(reg.GetKeyNames(), QStringList{"CodeSite"});

  // Relative to the open key, or absolute with a leading backslash.
  ASSERT_TRUE(reg.OpenKey("codesite\\2.0", false));
  // CurrentPath repeats the spelling used to open the key, whereas GetKeyNames reports the
  // spelling the key was created with.
  EXPECT_EQ(reg.CurrentPath(), "software\\RAIZE\\codesite\\2.0");
  EXPECT_EQ(reg.ReadString("dispatcherpath"), "/usr/bin/dispatcher");
  EXPECT_FALSE(reg.KeyExists("Software"));  // relative: ...\2.0\Software
  EXPECT_TRUE(reg.KeyExists("\\Software"));

  TRegistry other;
  other.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(other.OpenKey("software", false));
  EXPECT_EQ(other.GetKeyNames(), QStringList{"Raize"});
}

TEST_F(RegistryTest, EveryTypeReadsBackAndTheWrongTypeReadsAsTheDefault) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale\\Types", true));
  // The length is given because the first byte is zero: without it the array would end there and
  // be empty.
  const QByteArray bytes("\x00\x01\xFE\xFF", 4);
  reg.WriteString("Text", "hello");
  reg.WriteExpandString("Expand", "%HOME%/x");
  reg.WriteInteger("Number", -1);
  reg.WriteBool("Flag", true);
  reg.WriteFloat("Real", 45000.25);
  reg.WriteBinaryData("Blob", bytes);

  struct Case {
    const char* name;
    RegDataType type;
  };
  // Each row names a value written above and the type it should report. "Missing" was not written,
  // so it stands for the absent value and must report Unknown.
  const Case cases[] = {{"Text", RegDataType::String},   {"Expand", RegDataType::ExpandString},
                        {"Number", RegDataType::Integer}, {"Flag", RegDataType::Boolean},
                        {"Real", RegDataType::Float},     {"Blob", RegDataType::Binary},
                        {"Missing", RegDataType::Unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reg.GetDataType(c.name), c.type);
    EXPECT_EQ(reg.ValueExists(c.name), c.type != RegDataType::Unknown);
    const bool textual = c.type == RegDataType::String || c.type == RegDataType::ExpandString;
    // Integer and Boolean are grouped because either can be read as the other, so the default is
    // expected only from the remaining types.
    const bool numeric = c.type == RegDataType::Integer || c.type == RegDataType::Boolean;
    if (!textual) {
      EXPECT_EQ(reg.ReadString(c.name, "dflt"), "dflt");
    }
    if (!numeric) {
      EXPECT_EQ(reg.ReadInteger(c.name, 77), 77);
      // Both defaults are tried, since a reader with a fixed answer would pass one of the two
      // checks by chance.
      EXPECT_EQ(reg.ReadBool(c.name, true), true);
      EXPECT_EQ(reg.ReadBool(c.name, false), false);
    }
    if (c.type != RegDataType::Float) {
      EXPECT_EQ(reg.ReadFloat(c.name, 1.5), 1.5);
    }
    if (c.type != RegDataType::Binary) {
      EXPECT_TRUE(reg.ReadBinaryData(c.name).isEmpty());
    }
  }
  EXPECT_EQ(reg.ReadString("Text"), "hello");
  EXPECT_EQ(reg.ReadString("Expand"), "%HOME%/x");
  EXPECT_EQ(reg.ReadInteger("Number"), -1);
  EXPECT_EQ(reg.ReadBool("Number"), true);  // booleans and integers are both numbers
  EXPECT_EQ(reg.ReadBool("Flag"), true);
  EXPECT_EQ(reg.ReadInteger("Flag"), 1);
  // A date is read from the same float value: the whole part counts days and the fraction is the
  // time, so .25 is six in the morning.
  EXPECT_EQ(reg.ReadDateTime("Real"), 45000.25);
  EXPECT_EQ(reg.ReadBinaryData("Blob"), bytes);

  // Rewriting a value changes its type.
  reg.WriteInteger("Text", 5);
  EXPECT_EQ(reg.GetDataType("Text"), RegDataType::Integer);
  EXPECT_EQ(reg.ReadString("Text", "dflt"), "dflt");
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale\\Startup", true));
  reg.WriteString("Version", "1.0.0.1");
  reg.WriteString("VERSION", "1.0.0.2");
  reg.WriteBool("SkipStartupChecks", false);
  reg.WriteString("", "default value");
  // Names come back in the order they were first written, not sorted. The second write to
  // "VERSION" replaced the data but kept both the place and the spelling of "Version", and the
  // empty name is a value like the others.
  EXPECT_EQ(reg.GetValueNames(), (QStringList{"Version", "SkipStartupChecks", ""}));
  EXPECT_EQ(reg.ReadString("version"), "1.0.0.2");
  EXPECT_EQ(reg.ReadString(""), "default value");

  EXPECT_TRUE(reg.DeleteValue("skipstartupchecks"));
  // The second deletion finds nothing and answers false instead of throwing.
  EXPECT_FALSE(reg.DeleteValue("skipstartupchecks"));
  EXPECT_EQ(reg.GetValueNames(), (QStringList{"Version", ""}));
}

TEST_F(RegistryTest, SubKeysEnumerateSortedAndDeleteWithEverythingBelow) {
  TRegistry reg;
  for (const char* path : {"Software\\Arvale\\Versions\\beta", "Software\\Arvale\\Versions\\Alpha\\Deep",
                           "Software\\Arvale\\Versions\\Gamma", "Software\\Arvale\\VersionsOther"})
    ASSERT_TRUE(reg.CreateKey(path));
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale\\Versions", false));
  reg.WriteString("Kept", "yes");
  // Sorting ignores case: by character code "Gamma" would come before "beta". "VersionsOther" is
  // absent because it is a sibling of the open key, not a child.
  EXPECT_EQ(reg.GetKeyNames(), (QStringList{"Alpha", "beta", "Gamma"}));
  EXPECT_TRUE(reg.HasSubKeys());

  EXPECT_TRUE(reg.DeleteKey("alpha"));
  EXPECT_FALSE(reg.DeleteKey("alpha"));
  // The path starts with a backslash because a key is open, and without it the name would be
  // looked up below that key.
  EXPECT_FALSE(reg.KeyExists("\\Software\\Arvale\\Versions\\Alpha\\Deep"));
  EXPECT_EQ(reg.GetKeyNames(), (QStringList{"beta", "Gamma"}));

  TRegistry other;
  ASSERT_TRUE(other.OpenKey("Software\\Arvale", false));
  EXPECT_TRUE(other.DeleteKey("Versions"));
  EXPECT_TRUE(other.KeyExists("VersionsOther"));  // a sibling sharing the prefix stays
  EXPECT_EQ(other.GetKeyNames(), QStringList{"VersionsOther"});

  // The first object's key is gone: reads answer defaults, writes fail.
  EXPECT_EQ(reg.ReadString("Kept", "gone"), "gone");
  EXPECT_THROW(reg.WriteString("Kept", "again"), ERegistryException);
  // The refused write must not have brought the deleted key back as a side effect.
  EXPECT_FALSE(other.KeyExists("Versions"));
}

TEST_F(RegistryTest, KeysOpenedReadOnlyRefuseWrites) {
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey("Software\\Arvale", true));
  writer.WriteInteger("TutorialIndex", 3);

  // These rights allow querying, listing and notification but not setting a value. The key
  // therefore opens normally and the refusal comes at the write.
  TRegistry reader(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY);
  ASSERT_TRUE(reader.OpenKey("Software\\Arvale", false));
  try {
    reader.WriteInteger("TutorialIndex", 4);
    FAIL() << "a key without the set-value right accepted a write";
  } catch (const ERegistryException& e) {
    // The message names the value concerned, which is why the exception is caught here instead of
    // being checked with EXPECT_THROW.
    EXPECT_EQ(e.message(), "Failed to set data for 'TutorialIndex'");
  }
  TRegistry readOnly;
  ASSERT_TRUE(readOnly.OpenKeyReadOnly("software\\arvale"));
  EXPECT_THROW(readOnly.WriteBool("Flag", true), ERegistryException);
  // Deleting without the right to write returns false, unlike the write above, which throws.
  EXPECT_FALSE(readOnly.DeleteValue("TutorialIndex"));
  EXPECT_EQ(readOnly.ReadInteger("TutorialIndex"), 3);
}

TEST_F(RegistryTest, KeyNamesWithControlCharactersAreRefused) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\Bad\nName", true));
  EXPECT_THROW(reg.CreateKey("Software\\Tab\there"), ERegistryException);
  // The bad character sits in the second part of each path, yet the valid parent must not be left
  // behind: a path is refused before any of it is created.
  EXPECT_FALSE(reg.KeyExists("Software"));
}

TEST_F(RegistryTest, TheFileIsPlainTextAndEveryTextSurvivesIt) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale\\Settings", true));
  reg.WriteBool("ServerLogging", true);
  reg.WriteInteger("ChartLayout", -1);
  reg.WriteString("Name", "O'Neil \"Jr\" C:\\path");
  reg.WriteBinaryData("Blob", QByteArray("\x01\xAB", 2));
  reg.WriteFloat("LastChecked", 0.1);
  // The whole text is compared, so section order, value order and blank lines are part of the
  // format. Parents get sections of their own even when they hold no values. Double quotes and
  // backslashes are escaped in text, the apostrophe is not, and 0.1 is written in its short form.
  EXPECT_EQ(fileText(HKEY_CURRENT_USER),
            "; Arvale settings: HKEY_CURRENT_USER\n"
            "\n[Software]\n"
            "\n[Software\\Arvale]\n"
            "\n[Software\\Arvale\\Settings]\n"
            "\"ServerLogging\"=bool:true\n"
            "\"ChartLayout\"=int:-1\n"
            "\"Name\"=sz:\"O'Neil \\\"Jr\\\" C:\\\\path\"\n"
            "\"Blob\"=hex:01,ab\n"
            "\"LastChecked\"=float:0.1\n");

  const QString texts[] = {
      QString(),
      "line one\r\nline two\ttab",
      QString::fromUtf8("caf\xC3\xA9 \xC2\xA3 \xF0\x9F\x98\x80"),
      QString::fromLatin1("nul\0and\x01\x7F", 10),
      QString(QChar(0xD800)) + "lone surrogate",
      "= [section] ; not a comment \\u0041",
  };
  int n = 0;
  // Every text is stored twice, once under a name that itself contains a blank, quotes and an
  // equals sign, so names need the same escaping as data.
  for (const QString& text : texts) {
    reg.WriteString(QString("v%1 \"=\"").arg(n), text);
    reg.WriteString(QString("plain%1").arg(n++), text);
  }
  // The list covers negative zero, the smallest positive double, a number needing nearly all its
  // digits and both infinities.
  const double reals[] = {0.1, -0.0, 1e300, 5e-324, 45000.999999999993, INFINITY, -INFINITY};
  // Seventeen significant digits tell any two doubles apart, so each number gets its own value
  // name, and the reading loop can rebuild it.
  for (double r : reals) reg.WriteFloat(QString::number(r, 'g', 17), r);

  // A fresh look at the file (as another process would have) gives the same values.
  const QByteArray saved = fileText(HKEY_CURRENT_USER);
  // Taking the file away and asking for a key makes the object notice the loss. Once the text is
  // put back, the values must come from parsing it and not from anything remembered from the
  // writes.
  QFile::remove(registryFileName(HKEY_CURRENT_USER));
  EXPECT_FALSE(reg.KeyExists("\\Software"));
  writeFileText(HKEY_CURRENT_USER, saved);
  n = 0;
  for (const QString& text : texts) {
    // The name is asked for with a capital V although it was written with a small one, so escaped
    // names must ignore case too.
    EXPECT_EQ(reg.ReadString(QString("V%1 \"=\"").arg(n), "missing"), text) << n;
    EXPECT_EQ(reg.ReadString(QString("plain%1").arg(n++), "missing"), text);
  }
  for (double r : reals) {
    const double read = reg.ReadFloat(QString::number(r, 'g', 17), 42.0);
    EXPECT_EQ(read, r);
    // -0.0 compares equal to 0.0, so a lost sign would get past the comparison above.
    EXPECT_EQ(std::signbit(read), std::signbit(r));
  }
}

TEST_F(RegistryTest, AFileChangedByAnotherProgramIsReadAgain) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale\\Locations", true));
  reg.WriteString("ArvalePro", "/a");
  // The replacement has Windows line ends, an indented comment and no section for the parent key.
  // The object still has its key open and must cope with all three without reopening it.
  writeFileText(HKEY_CURRENT_USER,
                "; edited elsewhere\r\n"
                "[Software\\Arvale\\Locations]\r\n"
                "\"ArvalePro\"=sz:\"/b\"\r\n"
                "  ; indented comment\r\n"
                "\"Other\"=int:7\r\n");
  EXPECT_EQ(reg.ReadString("ArvalePro"), "/b");
  EXPECT_EQ(reg.ReadInteger("other"), 7);
  reg.WriteString("ArvalePro", "/c");  // the change is made to what is on disk now
  EXPECT_EQ(reg.ReadInteger("Other"), 7);
  EXPECT_EQ(reg.ReadString("ArvalePro"), "/c");
}

TEST_F(RegistryTest, UnreadableLinesAreSkippedAndTheOriginalKeptBeforeARewrite) {
  // The bad lines are a number that does not parse, an unknown type, text that is no entry and a
  // section header without its closing bracket. Good lines stand before and after them, to show
  // that reading goes on.
  const QByteArray original =
      "[Software\\Arvale]\n"
      "\"Good\"=int:1\n"
      "\"Bad\"=int:notanumber\n"
      "\"Odd\"=qword:5\n"
      "garbage\n"
      "[Software\\Unclosed\n"
      "\"Lost\"=int:2\n"
      "[Software\\Arvale\\Later]\n"
      "\"AlsoGood\"=bool:false\n";
  writeFileText(HKEY_CURRENT_USER, original);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale", false));
  // "Lost" must not show up here: a value below a broken header belongs to no section, and must
  // not be credited to the last good one.
  EXPECT_EQ(reg.GetValueNames(), QStringList{"Good"});
  EXPECT_FALSE(reg.KeyExists("\\Software\\Unclosed"));
  EXPECT_TRUE(reg.OpenKey("\\Software\\Arvale\\Later", false));
  EXPECT_TRUE(reg.ValueExists("AlsoGood"));

  const QString keep = registryFileName(HKEY_CURRENT_USER) + ".damaged";
  // Reading alone leaves the damaged file as it is. The copy is made by the first write, because
  // that rewrite would drop the lines that could not be understood.
  EXPECT_FALSE(QFile::exists(keep));
  reg.WriteBool("AlsoGood", true);
  QFile kept(keep);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), original);
  EXPECT_TRUE(reg.ReadBool("AlsoGood"));
}

TEST_F(RegistryTest, AFailedWriteChangesNothing) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale", true));
  reg.WriteString("AppPath", "/old");
  const QByteArray before = fileText(HKEY_CURRENT_USER);

  FaultInjectionEnv env;
  settings::setEnv(&env);
  // From here the store's file operations go through env, a local object. It has to be taken out
  // again before the test returns, or the store would keep a pointer to a destroyed object.
  env.failWriteAt(1);
  try {
    reg.WriteString("AppPath", "/new");
    // ADD_FAILURE records the failure and carries on. FAIL would return at once and skip the
    // setEnv(nullptr) further down.
    ADD_FAILURE() << "the write did not fail";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.message(), "Failed to set data for 'AppPath'");
  }
  // A fault is set anew before each operation, so creating, opening and deleting each meet one of
  // their own.
  env.failSyncAt(1);
  EXPECT_THROW(reg.CreateKey("Software\\New"), ERegistryException);
  env.failWriteAt(1, true);
  EXPECT_FALSE(reg.OpenKey("\\Software\\New", true));
  env.failWriteAt(1);
  EXPECT_FALSE(reg.DeleteKey("\\Software\\Arvale"));
  // The real environment returns before the checks, so they read what is truly on disk.
  settings::setEnv(nullptr);

  EXPECT_EQ(reg.ReadString("AppPath"), "/old");
  EXPECT_FALSE(reg.KeyExists("\\Software\\New"));
  EXPECT_EQ(fileText(HKEY_CURRENT_USER), before);
  const QStringList left = QDir(settings()).entryList(QDir::Files);
  // Only the settings file and its lock may remain: a failed write must clear up its temporary
  // file.
  EXPECT_EQ(left, (QStringList{"HKEY_CURRENT_USER.ini", "HKEY_CURRENT_USER.ini.lock"}));
}

TEST_F(RegistryTest, WritersOnManyThreadsLoseNothing) {
  // Eight threads share two keys, even numbers in T0 and odd ones in T1, so they compete for the
  // same section as well as the same file. Value names carry the thread number and do not collide.
  // Thread 3 at step 7 writes 3007 as "v3_7".
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      TRegistry reg;
      if (!reg.OpenKey(QString("Software\\Arvale\\T%1").arg(t % 2), true)) ++failures;
      for (int i = 0; i < kEach; ++i) {
        reg.WriteInteger(QString("v%1_%2").arg(t).arg(i), t * 1000 + i);
        // Reading back at once checks that a thread sees its own write while others are rewriting
        // the file.
        if (reg.ReadInteger(QString("v%1_%2").arg(t).arg(i), -1) != t * 1000 + i) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // The second look comes after all threads have ended and uses a new object. It catches a writer
  // that saved an outdated copy over another thread's value, which the check inside the thread
  // could miss.
  TRegistry reg;
  for (int t = 0; t < kThreads; ++t) {
    // The leading backslash matters from the second turn on, when a key is already open and a
    // plain path would be relative to it.
    ASSERT_TRUE(reg.OpenKey(QString("\\Software\\Arvale\\T%1").arg(t % 2), false));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(reg.ReadInteger(QString("v%1_%2").arg(t).arg(i), -1), t * 1000 + i);
  }
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
  constexpr int kEach = 40;
  TRegistry reg;
  // The key is created before the fork, so the child can open it without creating it.
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale", true));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    // No exception may leave the child's block, or the child would carry on as a second test
    // runner. It ends with _exit, which skips destructors and exit handlers, so the fixture's
    // folders are left to the parent. The exit code carries the result.
    try {
      TRegistry mine;
      mine.OpenKey("Software\\Arvale", false);
      for (int i = 0; i < kEach; ++i) mine.WriteInteger(QString("child%1").arg(i), i);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  for (int i = 0; i < kEach; ++i) reg.WriteInteger(QString("parent%1").arg(i), i);
  int status = 0;
  // The parent must wait here: before the child has ended, some of its values may not be written
  // yet.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(reg.ReadInteger(QString("parent%1").arg(i), -1), i);
    EXPECT_EQ(reg.ReadInteger(QString("child%1").arg(i), -1), i);
  }
}

TEST_F(RegistryTest, TheSettingsFolderFollowsTheEnvironment) {
  QTemporaryDir other;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Arvale", true));
  reg.WriteString("Where", "first");
  // The same object stays in use while the variable changes, so the folder must be looked up again
  // at each operation and not remembered from the first.
  qputenv("ARVALE_SETTINGS", QFile::encodeName(other.path() + "/nested/folder"));
  EXPECT_FALSE(reg.ValueExists("Where"));
  EXPECT_FALSE(reg.KeyExists("\\Software\\Arvale"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Arvale", true));  // creates the folder too
  reg.WriteString("Where", "second");
  EXPECT_TRUE(QFile::exists(other.path() + "/nested/folder/HKEY_CURRENT_USER.ini"));
  qputenv("ARVALE_SETTINGS", QFile::encodeName(settings()));
  // Back in the first folder the old value is intact, so nothing written to the second folder
  // reached this file.
  EXPECT_EQ(reg.ReadString("Where"), "first");
}

}  // namespace

namespace {

TEST_F(RegistryTest, AFileThatCannotBeReadIsNeverOverwritten) {
  // A folder where the file should be: it cannot be read, so nothing may replace it.
  const QString blocked = registryFileName(HKEY_CURRENT_USER);
  // The inner folder serves as a marker: if it is still there at the end, the obstacle was neither
  // deleted nor replaced.
  ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));
  TRegistry reg;
  // A lookup answers false for an unreadable file, but a write must throw. Treating "cannot be
  // read" as "empty" would let the next write replace contents nobody had seen.
  EXPECT_FALSE(reg.KeyExists("Software"));
  EXPECT_FALSE(reg.OpenKey("Software\\Arvale", true));
  EXPECT_THROW(reg.WriteString("AppPath", "/x"), ERegistryException);
  EXPECT_TRUE(QFileInfo(blocked + "/inside").isDir());
}

}  // namespace
