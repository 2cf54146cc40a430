// arvale-edi on a copy of a generated practice made claimable (CHI numbers, dentists'
// list numbers and PINs): the file it writes read back by an independent EDIFACT
// splitter (claims/tests/edifact_split.py), and its exit codes.

#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/CoursesIntf.h"
#include "model/decl/TreatmentCourseIntf.h"
#include "model/eDentalUtils.h"
#include "platform/testsupport/TestSupport.h"
#include "tools/genpractice/PracticeGenerator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// An exitCode of -1 stands for a tool that did not end normally, which matches none of the codes
// the tests expect.
struct ToolRun {
  int exitCode = -1;
  QStringList lines;
  QString errors;
};

// Each test builds a practice in this process, lets go of it, and then runs the tool as a separate
// process on the same folder, checking the files it leaves in Outbox.
class ArvaleEdiToolTest : public testsupport::TempFolders {
protected:
  // The base class comes first because path() is used below. The server classes must be registered
  // before a test creates its server.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path(QStringLiteral("Server")));
  }
  void TearDown() override {
    // The server is let go before the base class tears down the folders that hold its data.
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // Patients with CHI numbers valid for their sex and postcodes of the claim's form;
  // every dentist with a list number and a PIN; completed courses priced by the
  // legacy engine. Returns the completed courses as
  // "COURSESID:COURSEID".
  QStringList generate(int patients) {
    QStringList completed;
    {
      // The server lives in a block of its own, so that this reference is gone before the tool
      // process opens the same data file.
      auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
      TPracticeGeneratorOptions options;
      options.Staff = 3;
      options.Years = 0;
      options.FutureDays = 5;
      options.AppointmentsPerDay = 1;
      options.Patients = patients;
      options.HeavyPatients = 0;
      const TPracticeGeneratorResult generated = GeneratePractice(*server, options);
      server->BeginUpdate();
      auto staff = std::dynamic_pointer_cast<TStaff>(server->Load(TStaff::FixedID));
      for (int i = 0; i < staff->DentistCount(); ++i) {
        // The dentists get L40100, L40101 and so on, with the PINs 500, 501 and so on. The first
        // test relies on the digits 401 at the start.
        staff->GetDentist(i)->NHSNumber = QStringLiteral("L%1").arg(40100 + i);
        staff->GetDentist(i)->EdiPin = 500 + i;
      }
      server->Save(staff, false);
      int n = 0;
      for (const int32_t id : generated.PatientIDs) {
        auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Get(id));
        QString chi;
        // Tries serials upwards until the number reaches state 2 for the patient's sex. The number
        // is six digits of birth date and four of serial: patient 3, born on 5 March 1960, starts
        // with 0503601030, then 0503601031. The empty text tested first makes the loop body run at
        // least once.
        for (int serial = 1000 + n * 10; TeDentalUtils::ChiNumberState(chi, patient->GetSex()) != 2; ++serial)
          chi = FormatDateTime(u"ddmmyy", patient->GetDOB()) + QString::number(serial);
        patient->SetChiNumber(chi);
        // Varies the postcodes in lower case: n = 20 gives "eh4 0ab".
        patient->SetPostcode(QStringLiteral("eh%1 %2ab").arg(1 + n % 17).arg(n % 10));
        // Patients 0, 7, 14 and so on carry an apostrophe in surname and address; patients 3, 10,
        // 17 and so on carry plus, colon and question mark. Between them they supply the four
        // characters that a claim file has to release, and the parser test counts on all four.
        if (n % 7 == 0) {
          patient->SetSurname(QStringLiteral("O'Brien"));
          patient->SetAddress(QStringLiteral("Flat 1, O'Brien House\r\n") + patient->GetAddress());
        }
        if (n % 7 == 3) patient->SetAddress(QStringLiteral("Unit 5+6: Why? Court\r\n") + patient->GetAddress());
        server->Save(patient, false);
        // A courses id of 0 means the patient has none; the null pointer then skips both the loop
        // and the save below.
        auto courses = patient->GetCoursesID() == 0
                           ? nullptr
                           : std::dynamic_pointer_cast<ICourses>(server->Get(patient->GetCoursesID()));
        for (int32_t c = 0; courses && c < courses->CourseCount(); ++c) {
          const auto course = courses->GetCourse(c);
          // Unfinished courses stay as generated and are not returned, so the tests ask only for
          // completed ones.
          if (!course->IsComplete()) continue;
          // Claimed in this file only when priced by the legacy engine.
          course->SetUseLegacyFeeCalculator(true);
          completed << QStringLiteral("%1:%2").arg(courses->GetID()).arg(course->GetID());
        }
        if (courses) server->Save(courses, false);
        ++n;
      }
      server->EndUpdate();
    }
    // Drops the global reference as well, after the local one has gone with its block.
    SetDataServer(nullptr);
    return completed;
  }

  // The site number "123" unless `site` is false (the stored preferences' then).
  ToolRun run(const QStringList& args, bool site = true) {
    QProcess process;
    const QStringList siteArgs = site ? QStringList{"--site", "123"} : QStringList();
    // The caller's arguments come last, so a test can repeat --at or --base to put its own value
    // after the usual one.
    process.start(QStringLiteral(ARVALE_EDI_TOOL),
                  QStringList{"--base", home(), "--out", path(QStringLiteral("Outbox")), "--at", "2026-01-20T09:05"} +
                      siteArgs + args);
    EXPECT_TRUE(process.waitForFinished(300000));
    ToolRun result;
    // A crash has no meaningful exit code and is turned into -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  // The splitter's check of the file, and its segments.
  QJsonArray split(const QString& file) {
    // The splitter runs twice: with --check its exit code is the verdict, and without it the
    // segments come out as JSON. They are nested as segment, element, component, so
    // segments[s][e][c] is one value and element 0 holds the tag.
    QProcess check;
    check.start(QStringLiteral("python3"),
                {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/edifact_split.py"), QStringLiteral("--check"), file});
    EXPECT_TRUE(check.waitForFinished(120000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    QProcess read;
    read.start(QStringLiteral("python3"), {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/edifact_split.py"), file});
    EXPECT_TRUE(read.waitForFinished(120000));
    return QJsonDocument::fromJson(read.readAllStandardOutput()).array();
  }
};

TEST_F(ArvaleEdiToolTest, TwoHundredCoursesReadBackByAnIndependentSplitter) {
  QStringList courses = generate(120);
  ASSERT_GE(courses.size(), 200);
  // Cut to exactly 200, so that the line count and the exit code below can be compared with a
  // fixed number.
  courses = courses.mid(0, 200);
  QStringList args{"--serial", "1042"};
  for (const QString& course : courses) args << "--course" << course;
  const ToolRun result = run(args);
  // Some of the generated courses may not be claimable, so 1 is accepted here; the exact code is
  // checked once the built ones are counted.
  ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.errors.toStdString();
  EXPECT_EQ(result.lines.size(), 200);
  const int built = int(result.lines.filter(QStringLiteral(" built")).size());
  EXPECT_GE(built, 100) << result.lines.join(u'\n').toStdString();
  // Exit code 0 requires all 200 to be built; a single course left out makes it 1.
  EXPECT_EQ(result.exitCode, built == 200 ? 0 : 1);

  // The file name carries the last three digits of the serial: 1042 gives 042, while the
  // interchange itself holds 001042.
  const QJsonArray segments = split(path(QStringLiteral("Outbox/A0DPD042.snd")));
  ASSERT_FALSE(segments.isEmpty());
  const QJsonArray unb = segments.first().toArray();
  EXPECT_EQ(unb.size(), 12);  // the tag and 11 elements
  // The site number 123 is padded to five digits. The date and time below are those given with
  // --at, as yymmdd and hhnn.
  EXPECT_EQ(unb[2].toArray()[0].toString(), "00123");
  EXPECT_EQ(unb[4].toArray()[0].toString(), "260120");
  EXPECT_EQ(unb[4].toArray()[1].toString(), "0905");
  EXPECT_EQ(unb[5].toArray()[0].toString(), "001042");
  int messages = 0;
  bool released = false;
  for (const QJsonValue& segment : segments) {
    const QJsonArray elements = segment.toArray();
    const QString tag = elements[0].toArray()[0].toString();
    if (tag == u"UNH") ++messages;
    if (tag == u"PNA") {
      // The list number stands in the file without its leading L.
      EXPECT_EQ(elements[2].toArray()[0].toString().left(3), "401");
    }
    // The apostrophe is released in the file and read back as itself; the surname keeps
    // its letters only.
    if (tag == u"PAT" && elements[2].toArray()[0].toString() == u"OBRIEN") {
      EXPECT_EQ(elements[6].toArray()[0].toString(), "FLAT 1, O'BRIEN HOUSE");
      // Proves that at least one such patient was met; without it the address check could pass by
      // not running at all.
      released = true;
    }
  }
  // Each built course is one message, opened by its own UNH, and the closing UNZ states the same
  // count.
  EXPECT_EQ(messages, built);
  EXPECT_TRUE(released);
  const QJsonArray unz = segments.last().toArray();
  EXPECT_EQ(unz[1].toArray()[0].toString().toInt(), built);
}

TEST_F(ArvaleEdiToolTest, ExitCodes) {
  const QStringList courses = generate(6);
  ASSERT_FALSE(courses.isEmpty());
  struct Case {
    QStringList args;
    int exitCode;
    bool file;
  };
  // A course that cannot be claimed gives 1, with a file if another course was built and without
  // one if none was. Wrong arguments give 2 and leave no file. Each case has its own serial, so a
  // file left by an earlier case cannot be mistaken for its own.
  const std::vector<Case> cases = {
      {{"--serial", "7", "--course", courses.first()}, 0, true},
      {{"--serial", "8", "--course", courses.first(), "--course", "999999:1"}, 1, true},
      {{"--serial", "9", "--course", "999999:1"}, 1, false},
      {{"--serial", "10"}, 2, false},
      {{"--serial", "x", "--course", courses.first()}, 2, false},
      {{"--serial", "11", "--course", "12"}, 2, false},
      {{"--serial", "12", "--dentist", "1", "--from", "2020-01-01"}, 2, false},
      {{"--serial", "13", "--dentist", "1", "--from", "2020-01-01", "--to", "2020-13-01"}, 2, false},
      {{"--serial", "14", "--course", courses.first(), "--at", "yesterday"}, 2, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.args.join(u' ').toStdString());
    const ToolRun result = run(test.args);
    EXPECT_EQ(result.exitCode, test.exitCode) << result.errors.toStdString() << result.lines.join(u'\n').toStdString();
    // Relies on the serial being the second argument: 7 gives A0DPD007.snd. The serial "x"
    // converts to 0 and so looks for A0DPD000.snd, which no case creates.
    const QString file = path(QStringLiteral("Outbox/A0DPD%1.snd").arg(test.args[1].toInt(), 3, 10, QChar(u'0')));
    EXPECT_EQ(QFile::exists(file), test.file);
  }
  // The second --base follows the one run() supplies and names a folder without a practice.
  const ToolRun missing = run({"--serial", "1", "--course", "1:1", "--base", path(QStringLiteral("nowhere"))});
  EXPECT_EQ(missing.exitCode, 2);
}

// Without --site the interchange's sender is the site number of the practice's stored
// EDI preferences, as the preparation window claims under it.
TEST_F(ArvaleEdiToolTest, WithoutASiteTheStoredPreferencesSiteNumberIsTheSender) {
  const QStringList courses = generate(4);
  ASSERT_FALSE(courses.isEmpty());
  {
    // Opens the generated practice again to store the preferences, and closes it before the tool
    // runs.
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
    auto prefs = std::make_shared<TEdiPreferences>();
    prefs->SetSiteNumber(QStringLiteral("4567"));
    server->Save(prefs, false);
  }
  SetDataServer(nullptr);
  struct Case {
    bool site;
    const char* serial;
    const char* sender;
  };
  // The stored 4567 is sent as 04567 when --site is absent; in the second case --site 123 takes
  // precedence over it.
  for (const Case& c : {Case{false, "21", "04567"}, Case{true, "22", "00123"}}) {
    SCOPED_TRACE(c.sender);
    const ToolRun result = run({"--serial", c.serial, "--course", courses.first()}, c.site);
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString() << result.lines.join(u'\n').toStdString();
    const QJsonArray segments = split(path(QStringLiteral("Outbox/A0DPD0%1.snd").arg(c.serial)));
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_EQ(segments.first().toArray()[2].toArray()[0].toString(), c.sender);
  }
}

// The program's own reader agrees with the independent splitter on every segment,
// element and component of a claim file, and reads its interchange number.
TEST_F(ArvaleEdiToolTest, ParserAgreesWithTheIndependentSplitter) {
  QStringList courses = generate(30);
  ASSERT_FALSE(courses.isEmpty());
  QStringList args{"--serial", "42"};
  for (const QString& course : courses) args << "--course" << course;
  const ToolRun result = run(args);
  ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.errors.toStdString();
  const QString file = path(QStringLiteral("Outbox/A0DPD042.snd"));
  EXPECT_EQ(TEdiUtils::InterchangeNumber(file), 42);

  const QJsonArray segments = split(file);
  TEdifactParser parser(file);
  ASSERT_EQ(parser.SegmentCount(), segments.size());
  // Values that held a released character: "'", "?", "+" and ":".
  QString released;
  for (int s = 0; s < parser.SegmentCount(); ++s) {
    parser.SetSegmentIndex(s);
    const QJsonArray elements = segments[s].toArray();
    for (int e = 0; e < elements.size(); ++e) {
      const QJsonArray components = elements[e].toArray();
      for (int c = 0; c < components.size(); ++c) {
        const QString value = parser.GetValue(e, c);
        EXPECT_EQ(value, components[c].toString()) << "segment " << s << " element " << e << " component " << c;
        // Both flags tell of the latest GetValue, so they are read straight after it.
        EXPECT_FALSE(parser.ElementMissing());
        EXPECT_FALSE(parser.ComponentMissing());
        for (const QChar ch : {u'\'', u'?', u'+', u':'})
          if (value.contains(ch) && !released.contains(ch)) released += ch;
      }
      // One past the last component: an element with two components is asked for index 2, which
      // must be flagged as missing rather than pass for an empty value.
      parser.GetValue(e, int(components.size()));
      EXPECT_TRUE(parser.ComponentMissing()) << "segment " << s << " element " << e;
    }
    // The same test one level up, with the index just past the last element.
    parser.GetValue(int(elements.size()), 0);
    EXPECT_TRUE(parser.ElementMissing()) << "segment " << s;
  }
  // Sorted by character code so that the order of meeting them does not matter. The apostrophe
  // comes from O'Brien House, the other three from "Unit 5+6: Why? Court".
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, "'+:?");
}

}  // namespace
