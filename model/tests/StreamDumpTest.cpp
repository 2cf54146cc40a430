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

// Follows a slash-separated path through a JSON value. "properties/Courses/items/0/class" goes by
// name through three objects, takes element 0 of the array, then its "class" member. A step that
// doesn't fit, such as a missing name, an index past the end or a name applied to a number, gives
// an undefined value, and the steps after it stay undefined, so a wrong path ends in a mismatch
// and not a crash.
QJsonValue at(QJsonValue value, const QString& path) {
  for (const QString& step : path.split(QLatin1Char('/'))) {
    // The text of the step decides, not the value it is applied to: a step that reads as an
    // integer is an index into an array. An object member whose name is a number could therefore
    // not be reached.
    bool isIndex = false;
    const int index = step.toInt(&isIndex);
    value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
  }
  return value;
}

}  // namespace

// Each row reads a fixture through the normal reading code, dumps it as JSON and compares one
// value found by its path. Since the dump is taken after reading has finished, it shows corrected
// values, such as recomputed counters and added lines, rather than the raw stored ones.
TEST(ModelStreamDump, FixturesShowTheValuesTheirProgramsSet) {
  // Both registrations must come before the first read, because the reader finds classes by the
  // names in the stream. The second adds TTestCourses, the root of the course fixtures, which is a
  // test class and not part of the model.
  RegisterModelClasses();
  RegisterTestCourses();
  struct Case {
    // Sharing its name with the function that loads a fixture does no harm: the member is only
    // seen through a Case, so the call in the loop still reaches the function.
    const char* fixture;
    // Starts at the fixture's first root component, whose own members include "class",
    // "properties" and, for nested components, "children".
    const char* path;
    // Text values need their own quotes here, which keeps types apart: "42" expects a number,
    // while the treatment text 1411 is written with inner quotes and must be a string.
    const char* expected;  // JSON
  };
  // The dump gives dates as an object with the day number and its text, so 45352 stands beside 1
  // March 2024 and 0 beside 30 December 1899. An enumeration value is an object with ordinal and
  // name, a set is a list of names, and binary fields are hex text. Most rows pick out one member,
  // such as "/text" or "/name"; a row that stops at the object compares it whole. Strings/6 is the
  // seventh line, as indexes start at zero.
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
      {"patient-full.bin", "properties/ID", "1234"},
      {"patient-full.bin", "properties/Surname", R"("O'Neill")"},
      {"patient-full.bin", "properties/Forename", "\"Zo\u00eb\""},
      {"patient-full.bin", "properties/Address", R"("1 High Street\r\nArvale\r\nFife")"},
      {"patient-full.bin", "properties/LastVisit/days", "45325"},
      {"patient-full.bin", "properties/Sex/name", R"("sexFemale")"},
      {"patient-full.bin", "properties/Active", "false"},
      {"patient-full.bin", "properties/DentalStatus", R"(["dsHygienistRecall", "dsMedicalAlert"])"},
      {"patient-full.bin", "properties/LastDueLetterDate", "45000"},
      {"patient-full.bin", "properties/Totals", R"("00000000002059400000000000005440000000000040344000000000000016c0")"},
      {"patient-defaults.bin", "properties/Sex/name", R"("sexMale")"},
      {"patient-defaults.bin", "properties/Exemptions/name", R"("etNull")"},
      {"patient-defaults.bin", "properties/Surname", R"("")"},
      // The old class name reads as the patient.
      {"patient-old.bin", "class", R"("TDentalPatient")"},
      {"patient-old.bin", "properties/ID", "55"},
      {"patient-old.bin", "properties/Surname", R"("Old")"},
      {"patient-old.bin", "properties/DOB/days", "21916"},
      {"payments.bin", "properties/ParentID", "1234"},
      // Payments stored without an ID are numbered on reading, after the stored LastID (5).
      {"payments.bin", "properties/LastID", "7"},
      {"payments.bin", "properties/Items/items/0/properties/ID", "6"},
      {"payments.bin", "properties/Items/items/2/properties/ID", "7"},
      {"payments.bin", "properties/Items/items/0/properties/Comments", R"("Deposit")"},
      {"payments.bin", "properties/Items/items/0/properties/Date/days", "45325"},
      {"payments.bin", "properties/Items/items/1/properties/ID", "5"},
      {"payments.bin", "properties/Items/items/1/properties/PaymentType/name", R"("ptRefund")"},
      {"payments.bin", "properties/Items/items/1/properties/FeeScaleID", "2"},
      {"payments.bin", "properties/Items/items/2/properties/PaymentType/name", R"("ptCash")"},
      {"notes.bin", "properties/LastID", "4"},
      {"notes.bin", "properties/Items/items/0/properties/DateTime/text", R"("2024-02-03T12:00:00.000")"},
      {"notes.bin", "properties/Items/items/0/properties/Notes", R"("First line\r\nSecond line")"},
      {"notes.bin", "properties/Items/items/1/properties/ID", "4"},
      {"courses-container.bin", "class", R"("TCourses")"},
      {"courses-container.bin", "properties/CurrentCourseID", "2"},
      {"courses-container.bin", "properties/Courses/items/0/properties/PatientID", "4711"},
      {"courses-container.bin", "properties/Courses/items/0/properties/Treatments/items/1/properties/Tooth", "16"},
      {"courses-container.bin", "properties/Courses/items/0/properties/Teeth",
       R"("03030303030303030303030303030303030303030303030303030303030303030303030303030303")"},
      {"chartlayout.bin", "properties/LayoutName", R"("Restorative")"},
      {"chartlayout.bin", "children/0/properties/Caption", R"("Fillings")"},
      {"chartlayout.bin", "children/0/properties/Bold", "true"},
      {"chartlayout.bin", "children/0/properties/Treats/items/0/properties/SurfaceInfo",
       R"("650000002c01000070110100feffffff5041007f")"},
      {"chartlayout.bin", "children/0/properties/Treats/items/0/properties/Captions",
       R"("024d4f00000000000000000000000000074f63636c75732e0000000000000000")"},
      {"chartlayout.bin", "children/0/properties/Treats/items/1/properties/Options",
       R"(["coToothSpecific", "coLinkSurfaces"])"},
      {"chartlayout.bin", "children/1/properties/IconID", "9029"},
      {"chartlayout-old.bin", "properties/LayoutName", R"("Old")"},
      // The single icon of an older treatment fills the quadrants' icons it left empty.
      {"chartlayout-old.bin", "children/0/properties/Treats/items/0/properties/SurfaceInfo",
       R"("3700000037000000370000003700000000000000")"},
      {"chartlayout-old.bin", "children/0/properties/Treats/items/1/properties/SurfaceInfo",
       R"("0700000037000000090000003700000000000000")"},
  };
  for (const Case& c : cases) {
    // Names the fixture and path in any failure, since all rows share the same few checks.
    SCOPED_TRACE(std::string(c.fixture) + " " + c.path);
    // The fixture is read again for each row, so rows don't depend on each other and can be added
    // or moved freely.
    const QByteArray text = PropertyDumpJson(ReadRootComponents(fixture(c.fixture)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Stops the whole test, as a dump that doesn't parse leaves nothing to look up. The dump
    // itself is printed to show where it went wrong.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    // A JSON document must have an array or object at the top, so the expected value is wrapped in
    // brackets and taken out again: 42 becomes [42], then element 0.
    const QJsonValue expected = QJsonDocument::fromJson(QByteArray("[") + c.expected + "]").array().at(0);
    // Expected text that is not valid JSON would parse to an empty document and give an undefined
    // value here. A wrong path gives an undefined value too, and the two would compare equal, so
    // without this check a row with both mistakes would pass.
    ASSERT_FALSE(expected.isUndefined()) << c.expected;
    // The dump is a list of root components, and the path applies to the first of them.
    const QJsonValue found = at(document.array().at(0), QString::fromLatin1(c.path));
    // Only this check lets the loop go on, so one run reports every value that differs. The found
    // value is put in an array for printing, because a document can't hold a bare number or
    // string.
    EXPECT_EQ(found, expected) << QJsonDocument(QJsonArray{found}).toJson(QJsonDocument::Compact).constData();
  }
}
