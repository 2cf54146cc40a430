// The property dump of the model's Free Pascal fixtures: what the program reads from
// them, after-reading steps included, shows the values their programs set.

#include "ModelTestSupport.h"

#include "model/ModelClasses.h"
#include "model/testsupport/TestCourses.h"
#include "store/StreamDump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using modeltest::fixture;

namespace {

QJsonValue at(QJsonValue value, const QString& path) {
  for (const QString& step : path.split(QLatin1Char('/'))) {
    bool isIndex = false;
    const int index = step.toInt(&isIndex);
    value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
  }
  return value;
}

}  // namespace

TEST(ModelStreamDump, FixturesShowTheValuesTheirProgramsSet) {
  RegisterModelClasses();
  RegisterTestCourses();
  struct Case {
    const char* fixture;
    const char* path;
    const char* expected;  // JSON
  };
  const Case cases[] = {
      {"courses.bin", "class", R"("TTestCourses")"},
      {"courses.bin", "properties/ID", "42"},
      {"courses.bin", "properties/Courses/items/0/class", R"("TTreatmentCourse")"},
      {"courses.bin", "properties/Courses/items/0/properties/Date",
       R"({"days": 45352, "text": "2024-03-01T00:00:00.000"})"},
      {"courses.bin", "properties/Courses/items/0/properties/CompletionDate/text", R"("2024-04-02T12:30:00.000")"},
      {"courses.bin", "properties/Courses/items/0/properties/RecipientDOB/text", R"("1980-05-06T00:00:00.000")"},
      {"courses.bin", "properties/Courses/items/0/properties/Exemption/name", R"("etAG3")"},
      {"courses.bin", "properties/Courses/items/0/properties/AG3Amount", "4050"},
      {"courses.bin", "properties/Courses/items/0/properties/EdiStatus/name", R"("esSent")"},
      {"courses.bin", "properties/Courses/items/0/properties/Arrangements", R"(["taTrauma", "taSpecialNeeds"])"},
      {"courses.bin", "properties/Courses/items/0/properties/CompletionAG3", "12.5"},
      {"courses.bin", "properties/Courses/items/0/properties/Notes", R"("Course notes")"},
      {"courses.bin", "properties/Courses/items/0/properties/Treatments/items/0/properties/Status",
       R"(["tsEstimate", "tsComplete"])"},
      {"courses.bin", "properties/Courses/items/0/properties/Treatments/items/0/properties/Fee", "12.5"},
      {"courses.bin", "properties/Courses/items/0/properties/Treatments/items/0/properties/Surfaces",
       R"(["sfBuccal", "sfOcclusal"])"},
      {"courses.bin", "properties/Courses/items/0/properties/Treatments/items/1/properties/SpecialFillingInlay/name",
       R"("sfGoldInlay")"},
      {"courses.bin", "properties/Courses/items/0/properties/Treatments/items/2/properties/Text", R"("1411")"},
      {"courses.bin", "properties/Courses/items/0/properties/Teeth",
       R"("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728")"},
      {"courses.bin", "properties/Courses/items/0/properties/Perio",
       R"("000102030405060708090a0b0c0d0e0f1011120e330d0a0d0a31320d0a0d0a340d0a")"},
      // A course stored with its defaults: the declared defaults, not a new course's.
      {"courses-defaults.bin", "properties/Courses/items/0/properties/EdiStatus",
       R"({"ordinal": 1, "name": "esDontSend"})"},
      {"courses-defaults.bin", "properties/Courses/items/0/properties/Date", R"({"days": 0, "text": "1899-12-30T00:00:00.000"})"},
      {"courses-defaults.bin", "properties/Courses/items/0/properties/Teeth",
       R"("00000000000000000000000000000000000000000000000000000000000000000000000000000000")"},
      {"feescale2.bin", "properties/Date/text", R"("2019-04-01T00:00:00.000")"},
      {"feescale2.bin", "properties/MaxPatientCharge", "384"},
      {"feescale2.bin", "properties/PriorApproval", "390.5"},
      // The line the scale adds to itself after reading.
      {"feescale2.bin", "properties/Fees/properties/Strings/6",
       R"(",2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48")"},
      {"feescale2.bin", "properties/Fees/properties/Strings/4", "\"\u00a35,caf\u00e9,\u20acuro\""},
      // LastID becomes the highest member's ID on reading.
      {"staff.bin", "properties/LastID", "7"},
      {"staff.bin", "properties/Dentists/items/0/properties/Code", R"("DR1")"},
      {"prefs.bin", "properties/PrinterScalingF",
       R"("000000000000004000000000000008409a9999999999f13f333333333333f33f")"},
      {"prefs.bin", "properties/PracticeAddress/properties/Strings", R"(["1 High Street", "", "Arvale AV1 2BC"])"},
      {"prefs-dated.bin", "properties/LastDueLettersDate/text", R"("2024-03-01T09:30:00.000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.path);
    const QByteArray text = PropertyDumpJson(ReadRootComponents(fixture(c.fixture)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    const QJsonValue expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().at(0);
    ASSERT_FALSE(expected.isUndefined()) << c.expected;
    const QJsonValue found = at(document.array().at(0), QString::fromLatin1(c.path));
    EXPECT_EQ(found, expected) << QJsonDocument(QJsonArray{found}).toJson(QJsonDocument::Compact).constData();
  }
}
