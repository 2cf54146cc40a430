// JSON form of the staff list, the practice preferences and a chart layout, as the support request
// embeds it, read back by python3 with the members in their order.

#include "model/ChartButtons.h"
#include "model/ModelClasses.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using modeltest::fixture;
using modeltest::read;
using testsupport::pythonJson;

// The factory picks the serializer for the object's class and is also handed to Serialize. Passing
// the dump through pythonJson puts the text in python's own spelling, so the expected strings
// below need ", " and ": " as separators and 2.0 for a whole floating-point number.
std::string jsonOf(const TPersistent& object) {
  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  return pythonJson(factory->GetSerializer(object)->Serialize(object, *factory).dump());
}

class ModelJsonTest : public ::testing::Test {
protected:
  // Registration has to come before the tests call read: a component stream names its classes, and
  // reading one can only create classes that are registered. It runs again for each test in the
  // same process, so it must bear repetition.
  void SetUp() override { RegisterModelClasses(); }
};

TEST_F(ModelJsonTest, StaffWithItsThreeLists) {
  auto staff = read<TStaff>(fixture("staff.bin"));
  ASSERT_TRUE(staff);
  // Indexes start at 0, so this drops the second dentist and leaves only the one with ID 1. LastID
  // is still expected as 7 afterwards: deleting an entry does not bring the highest number given
  // out back down.
  staff->GetList(TStaffType::stDentist).Delete(1);
  // The fields a plain staff member has after its ID. Dentists and hygienists show the same fields
  // in the same order, followed by six more from NHSNumber to SlotsPerHour.
  const std::string member =
      "\"Code\": \"\", \"Name\": \"Rita Reid\", \"Address\": \"\", \"HomePhone\": \"\", "
      "\"Mobile\": \"\", \"Email\": \"\", \"IsIn\": false, \"RootCategoryID\": 0, \"Color\": 0, "
      "\"Notes\": \"\", \"Initials\": \"\", \"Order\": 300, \"Visible\": true";
  // The whole text is compared, so a member that is renamed, moved, added or left out when empty
  // fails here. Colours are plain integers, and a negative Order such as -2 keeps its sign.
  EXPECT_EQ(jsonOf(*staff),
            "{\"ID\": 2147483646, \"Revision\": 5, \"Dentists\": [{\"ID\": 1, \"Code\": \"DR1\", "
            "\"Name\": \"Dr Anne Smith\", \"Address\": \"1 High Street, Arvale\", "
            "\"HomePhone\": \"01234 567890\", \"Mobile\": \"07700 900123\", "
            "\"Email\": \"anne@example.org\", \"IsIn\": true, \"RootCategoryID\": 12, "
            "\"Color\": 16744448, \"Notes\": \"Mondays to Wednesdays\", \"Initials\": \"AS\", "
            "\"Order\": 1, \"Visible\": true, \"NHSNumber\": \"123456\", "
            "\"StampName\": \"A SMITH BDS\", \"Qualifications\": \"BDS\", \"FeeScaleID\": 5, "
            "\"EdiPin\": 1234, \"SlotsPerHour\": 6}], "
            "\"Hygienists\": [{\"ID\": 4, \"Code\": \"\", \"Name\": \"Hanna Hall\", \"Address\": \"\", "
            "\"HomePhone\": \"\", \"Mobile\": \"\", \"Email\": \"\", \"IsIn\": false, "
            "\"RootCategoryID\": 0, \"Color\": 255, \"Notes\": \"\", \"Initials\": \"HH\", "
            "\"Order\": -2, \"Visible\": true, \"NHSNumber\": \"\", \"StampName\": \"\", "
            "\"Qualifications\": \"\", \"FeeScaleID\": 0, \"EdiPin\": 0, \"SlotsPerHour\": 0}], "
            "\"StaffMembers\": [{\"ID\": 3, " + member + "}], \"LastID\": 7}");
}

TEST_F(ModelJsonTest, PracticePreferencesWithTheirCalibration) {
  auto prefs = read<TPracticePreferences>(fixture("prefs-dated.bin"));
  ASSERT_TRUE(prefs);
  // The date is expected as ISO text with milliseconds and a Z. The empty second address line
  // stays as "" so that the third keeps its place, and the printer calibration is an object nested
  // in the last member.
  EXPECT_EQ(jsonOf(*prefs),
            "{\"ID\": 2147482646, \"Revision\": 2, "
            "\"FeeScaleNames\": [\"NHS\", \"Denplan\", \"BUPA\", \"Private\", \"HDP\"], "
            "\"DefaultBin\": 7, \"OpenCoursesDone\": true, \"BalanceRecalcDone\": false, "
            "\"LapseDatesDone\": true, \"FailedMonths\": 6, "
            "\"LastDueLettersDate\": \"2024-03-01T09:30:00.000Z\", "
            "\"PracticeName\": \"Arvale Dental Care\", "
            "\"PracticeAddress\": [\"1 High Street\", \"\", \"Arvale AV1 2BC\"], "
            "\"PracticePhoneNumber\": \"01234 567000\", \"PracticeContact\": \"Rita Reid\", "
            "\"PracticeEmail\": \"desk@example.org\", \"EdiMachineIpAddress\": \"192.168.1.20\", "
            "\"PrinterScaling\": {\"OffsetX\": 2.0, \"OffsetY\": 3.0, \"ScaleX\": 1.1, "
            "\"ScaleY\": 1.2}}");
}

TEST_F(ModelJsonTest, CategoriesTakeTheDefaultSerializer) {
  // Categories have no registration of their own: a component without one is written
  // with its "Name" and without its children.
  auto root = read<TCategory>(fixture("categories.bin"));
  ASSERT_TRUE(root);
  // The empty name is written out as "", not dropped, and there is no "Children" member at all,
  // unlike in the chart layout below.
  EXPECT_EQ(jsonOf(*root),
            "{\"Name\": \"\", \"Text\": \"Appointments\", \"ID\": 1, \"Visible\": true, "
            "\"DeferTo\": 0, \"Sensitive\": false, \"Appendix\": false}");
}

}  // namespace

// This test stands after the unnamed namespace has closed; the fixture class and the helpers stay
// visible because they belong to the same source file.
TEST_F(ModelJsonTest, ChartLayoutWithItsButtons) {
  auto layout = read<TChartLayout>(fixture("chartlayout.bin"));
  ASSERT_TRUE(layout);
  // Here the buttons are written, under "Children", each with its treatments nested inside. A set
  // of options becomes a list of the names it contains, and an empty set, as for code 2101,
  // becomes [].
  EXPECT_EQ(jsonOf(*layout),
            "{\"ID\": 12, \"Revision\": 2, \"LayoutName\": \"Restorative\", \"Children\": [{\"Name\": \"\", "
            "\"SiteIndex\": 0, \"Caption\": \"Fillings\", \"IconID\": 5, \"Bold\": true, \"Treats\": "
            "[{\"TreatmentCode\": \"1411\", \"Description\": \"Amalgam filling\", \"Modifier\": \"\", "
            "\"Options\": [\"coToothSpecific\", \"coIcon\"]}, {\"TreatmentCode\": \"1412\", "
            "\"Description\": \"Composite filling\", \"Modifier\": \"White\", "
            "\"Options\": [\"coToothSpecific\", \"coLinkSurfaces\"]}]}, {\"Name\": \"\", \"SiteIndex\": 3, "
            "\"Caption\": \"Extraction\", \"IconID\": 9029, \"Bold\": false, \"Treats\": "
            "[{\"TreatmentCode\": \"2101\", \"Description\": \"Extraction\", \"Modifier\": \"\", "
            "\"Options\": []}]}]}");
}
