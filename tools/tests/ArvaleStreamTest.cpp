// arvale-stream as a program: prints a stream, rebuilds it, refuses bad input.

#include "platform/testsupport/TestSupport.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/FeeScales2.h"
#include "store/ComponentStream.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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
  for (const char* folder : {"store", "model", "model/claims"}) {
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

namespace {

QString fixtureOf(const char* folder, const char* name) {
  return testsupport::fixturePath(QLatin1String(folder), QLatin1String(name));
}

QString written(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

}  // namespace

// The program's own classes read every fixture of a registered class; writing the
// objects back gives Free Pascal's bytes where the two writers agree. Where they do
// not (Free Pascal writes dates as extended values) or reading changes the object,
// the text of what is written back shows the difference.
TEST(ArvaleStream, DumpsAndReencodesTheStoredClassesFixtures) {
  struct Case {
    const char* folder;
    const char* name;
    const char* differs;  // a line of the text of the bytes written back; nullptr: same bytes
  };
  const Case cases[] = {
      {"model", "staff.bin", "  LastID = 7\n"},  // the highest member's ID, set on reading
      {"model", "staff-empty.bin", nullptr},
      {"model", "prefs.bin", nullptr},
      {"model", "prefs-new.bin", nullptr},
      {"model", "prefs-noscale.bin", nullptr},
      {"model", "prefs-dated.bin", "  LastDueLettersDate = 45352.395833333336d\n"},
      {"model", "categories.bin", nullptr},
      {"model", "feescale-items.bin", nullptr},
      {"model", "feescale2-undated.bin", nullptr},
      {"model", "feescale2.bin", "    ',2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48'\n"},
      {"model", "feetree-undated.bin", nullptr},
      {"model", "feetree.bin", "        Date = 38443.0d\n"},
      {"model/claims", "bulletin.bin", nullptr},
      {"model/claims", "edi-preferences.bin", nullptr},
      {"model/claims", "edi-preferences-n3.bin", nullptr},
      {"model/claims", "rmu-table.bin", nullptr},
      {"model/claims", "schedule-info.bin", nullptr},
      {"model/claims", "transmission.bin", nullptr},
      {"model", "patient-full.bin", "  LastVisit = 45325.0d\n"},
      {"model", "patient-defaults.bin", nullptr},
      {"model", "payments.bin", "      Date = 45325.0d\n"},
      {"model", "notes.bin", "      DateTime = 45325.5d\n"},
      {"model", "courses-container.bin", nullptr},
      {"model", "chartlayout.bin", nullptr},
      {"model", "chartlayout-old.bin", "          3700000037000000370000003700000000000000\n"},  // the old icon
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
    const QString bin = fixtureOf(c.folder, c.name);
    const ToolRun dump = run({"dump", bin});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
    QJsonParseError error;
    const QJsonArray objects = QJsonDocument::fromJson(dump.out, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects.at(0).toObject().value("class").toString().toLatin1(), contents(bin).mid(5, contents(bin).at(4)));

    const QString out = dir.filePath(QLatin1String(c.name));
    const ToolRun back = run({"reencode", bin, out});
    ASSERT_EQ(back.exitCode, 0) << back.err.constData();
    EXPECT_TRUE(back.out.isEmpty());
    if (!c.differs) {
      EXPECT_EQ(contents(out).toHex(' '), contents(bin).toHex(' '));
    } else {
      EXPECT_NE(contents(out), contents(bin));
      EXPECT_TRUE(run({"totext", out}).out.contains(c.differs));
      // What the program wrote reads back to the same bytes.
      const QString again = out + QStringLiteral(".again");
      ASSERT_EQ(run({"reencode", out, again}).exitCode, 0);
      EXPECT_EQ(contents(again).toHex(' '), contents(out).toHex(' '));
    }
  }
}

TEST(ArvaleStream, DumpAndReencodeRefuseWhatTheReaderRefuses) {
  QTemporaryDir dir;
  const QByteArray schedule = contents(fixtureOf("model/claims", "schedule-info.bin"));
  QByteArray wrongType = schedule;
  const qsizetype at = wrongType.indexOf("NumberOfItems") + 13;
  ASSERT_EQ(wrongType.at(at), char(2));  // vaInt8
  wrongType[at] = char(6);                // vaString: 40 bytes of text that are not there
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* message;
  };
  const Case cases[] = {
      {"cut.bin", contents(fixtureOf("model", "staff.bin")).left(60), "Error reading TDentist at offset 58: Stream read error"},
      {"type.bin", wrongType, "Error reading TScheduleInfo.NumberOfItems at offset"},
      {"test-class.bin", contents(fpc("values.bin")), "Class TFxObject not found"},
      {"course-container.bin", contents(fixtureOf("model", "courses.bin")), "Class TTestCourses not found"},
      {"trailing.bin", schedule + QByteArray("\0", 1), "Invalid stream format"},
      {"empty.bin", QByteArray(), "Invalid stream format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString in = written(dir, c.name, c.bytes);
    const ToolRun dump = run({"dump", in});
    EXPECT_EQ(dump.exitCode, 2);
    EXPECT_TRUE(dump.out.isEmpty());
    EXPECT_TRUE(dump.err.contains(c.message)) << dump.err.constData();

    const QString out = dir.filePath(QStringLiteral("out.bin"));
    const ToolRun back = run({"reencode", in, out});
    EXPECT_EQ(back.exitCode, 2);
    EXPECT_TRUE(back.err.contains(c.message)) << back.err.constData();
    EXPECT_FALSE(QFile::exists(out));
  }

  const QString good = fixtureOf("model", "prefs.bin");
  EXPECT_EQ(run({"dump", dir.filePath("missing")}).exitCode, 1);
  EXPECT_EQ(run({"reencode", good, dir.filePath("no/such/folder/out.bin")}).exitCode, 1);
  EXPECT_EQ(run({"dump", good, good}).exitCode, 2);
  EXPECT_EQ(run({"reencode", good}).exitCode, 2);
}

// Every class the program stores, as a new object: all of them in one file of root
// streams, dumped with every property of its table and written back as the data
// server's Load and a save give them (an undated fee scale takes its amounts on
// reading).
TEST(ArvaleStream, EveryStoredClassDumpsAndReencodes) {
  RegisterTarvisServerClasses();
  std::vector<const TClassInfo*> classes;
  QByteArray streams, saved;
  for (const TClassInfo* cls : RegisteredClasses()) {
    if (!cls->CreateFn() || !cls->InheritsFrom(TComponent::StaticClass())) continue;
    const auto object = std::static_pointer_cast<TComponent>(cls->Create());
    const QByteArray bytes = ComponentToBytes(*object);
    streams += bytes;
    saved += ComponentToBytes(*ComponentFromBytes(bytes));
    classes.push_back(cls);
  }
  QTemporaryDir dir;
  const QString in = written(dir, "all.bin", streams);

  const ToolRun dump = run({"dump", in});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
  const QJsonArray objects = QJsonDocument::fromJson(dump.out).array();
  ASSERT_EQ(objects.size(), qsizetype(classes.size()));
  for (size_t i = 0; i < classes.size(); ++i) {
    const TClassInfo& cls = *classes[i];
    SCOPED_TRACE(cls.Name().toStdString());
    const QJsonObject object = objects.at(qsizetype(i)).toObject();
    EXPECT_EQ(object.value("class").toString().toLatin1(), cls.Name());
    const QJsonObject properties = object.value("properties").toObject();
    for (const TPropInfo* p : cls.Properties())
      EXPECT_TRUE(properties.contains(QLatin1String(p->Name))) << p->Name.constData();
  }

  const QString out = dir.filePath(QStringLiteral("out.bin"));
  const ToolRun back = run({"reencode", in, out});
  ASSERT_EQ(back.exitCode, 0) << back.err.constData();
  EXPECT_EQ(contents(out).toHex(' '), saved.toHex(' '));
}

namespace {

// The names of the properties of the one object a dump holds, in the dump's order.
QStringList propertyOrder(const QByteArray& dump) {
  static const QRegularExpression key(QStringLiteral(R"re(^      "(\w+)": )re"), QRegularExpression::MultilineOption);
  QStringList names;
  for (auto it = key.globalMatch(QString::fromUtf8(dump)); it.hasNext();) names << it.next().captured(1);
  return names;
}

}  // namespace

// A property a subclass declares again stands once, where the base class declares it,
// as the class library's property list keeps it; the bytes written back are the
// program's own all the same.
TEST(ArvaleStream, ARedeclaredPropertyIsDumpedWhereTheBaseDeclaresIt) {
  RegisterTarvisServerClasses();
  const auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("Shaw"));
  const QByteArray bytes = ComponentToBytes(*patient);
  QTemporaryDir dir;
  const QString in = written(dir, "patient.bin", bytes);
  const ToolRun dump = run({"dump", in});
  ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();

  QStringList base;
  for (const TPropInfo* p : TBasePatient::StaticClass().Properties()) base << QString::fromLatin1(p->Name);
  ASSERT_TRUE(base.contains(QStringLiteral("OutstandingBalance")));
  const QStringList names = propertyOrder(dump.out);
  ASSERT_GT(names.size(), base.size());
  EXPECT_EQ(names.mid(0, base.size()).join(u' ').toStdString(), base.join(u' ').toStdString());
  EXPECT_EQ(names.at(base.size()), QStringLiteral("PatientType"));
  EXPECT_EQ(names.count(QStringLiteral("OutstandingBalance")), 1);

  const QString out = dir.filePath(QStringLiteral("out.bin"));
  ASSERT_EQ(run({"reencode", in, out}).exitCode, 0);
  EXPECT_EQ(contents(out).toHex(' '), bytes.toHex(' '));
}

// A string list's lines have one shape, empty or not: the fee lines of a new scale
// are an empty list of lines.
TEST(ArvaleStream, AnEmptyStringListDumpsAsAnEmptyListOfLines) {
  RegisterTarvisServerClasses();
  const struct {
    const char* what;
    QStringList lines;
  } cases[] = {
      {"new scale", {}},
      {"scale with lines", {"Diagnosis,0101,Examination,0101,10.00,8.00", "Fillings,1401,One surface filling,1401,10.00,8.00"}},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFeeScale2 scale;
    for (const QString& line : c.lines) scale.GetFees().Add(line);
    const ToolRun dump = run({"dump", written(dir, "scale.bin", ComponentToBytes(scale))});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
    const QJsonObject fees =
        QJsonDocument::fromJson(dump.out).array().at(0).toObject().value("properties").toObject().value("Fees").toObject();
    EXPECT_EQ(fees.value("class").toString(), QStringLiteral("TFeeLines"));
    const QJsonValue lines = fees.value("properties").toObject().value("Strings");
    ASSERT_TRUE(lines.isArray()) << dump.out.constData();
    QStringList found;
    for (const QJsonValue line : lines.toArray()) found << line.toString();
    EXPECT_EQ(found, c.lines);
  }
}
