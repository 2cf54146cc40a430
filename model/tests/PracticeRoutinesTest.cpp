/*
 * Checks the shared practice helpers: the missing-fee-scale error, sex names and parsing, the
 * patient's JSON fields, and the mail client and fee-scale test mode settings. The first three
 * groups compare plain results and exact message texts. The settings group runs on a
 * temporary-folder fixture and goes through states in order, since each registry write changes
 * what the next call sees.
 */
#include "model/PracticeRoutines.h"

#include "platform/CSIntf.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <nlohmann/json.hpp>

#include <vector>

// Google Test finds this by argument-dependent lookup, so it must share QString's global
// namespace; failures then show text and not raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

TDateTime day(int y, int m, int d) { return EncodeDate(y, m, d); }

}  // namespace

TEST(PracticeRoutines, RaiseNoFeeScaleForDate) {
  try {
    // The half day shows that a time of day leaves the date in the message unchanged.
    RaiseNoFeeScaleForDate(day(2024, 3, 5) + 0.5);
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date 05-Mar-2024: fee scales are kept in Manage > Old NHS / private fee scales...");
  }
  // 0.9999 of a day is about 23:59:51, so a date rounded up instead of cut would show 1 January.
  testsupport::FixedClock clock(day(2024, 12, 31) + 0.9999);
  try {
    RaiseNoFeeScaleForDate(0);  // today
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No fee scale available for date 31-Dec-2024: fee scales are kept in Manage > Old NHS / private fee scales...");
  }
}

TEST(PracticeRoutinesSex, NamesInitialsAndParsing) {
  EXPECT_EQ(SexName(TSex::sexMale), "Male");
  EXPECT_EQ(SexName(TSex::sexFemale), "Female");
  // An ordinal outside the enumeration gives an empty name, not an exception.
  EXPECT_EQ(SexName(static_cast<TSex>(7)), "");
  EXPECT_EQ(SexInitial(TSex::sexFemale), "F");
  const std::vector<std::pair<const char*, TSex>> good = {
      {"m", TSex::sexMale}, {" F ", TSex::sexFemale}, {"MALE", TSex::sexMale}, {"Female", TSex::sexFemale}};
  for (const auto& [text, sex] : good) EXPECT_EQ(ParseSex(QString::fromUtf8(text)), sex) << text;
  // Only a whole word or a single initial is accepted, so the prefix "fem" fails. The message
  // quotes the trimmed text, hence two blanks appear as "".
  for (const char* text : {"", "  ", "x", "fem", "males", "FM"}) {
    try {
      ParseSex(QString::fromUtf8(text));
      ADD_FAILURE() << text;
    } catch (const EArvaleError& e) {
      EXPECT_EQ(e.message(), "\"" + QString::fromUtf8(text).trimmed() + "\" is not a valid sex.");
    }
  }
  EXPECT_EQ(EnumNameWithoutPrefix(TSex::sexFemale), "Female");
  EXPECT_EQ(EnumNameWithoutPrefix(ArvaleEnumInfo(TSex{}), 2), "");
}

TEST(PracticeRoutinesJson, PatientFieldsInTheirOrder) {
  nlohmann::ordered_json object;
  object["id"] = 7;
  // The ordered JSON type keeps insertion order, so the exact dump also proves the field order.
  // The postcode loses its outer blanks while the address keeps its line break.
  AddPatientFields(object, "Ann", "O'Neil", "1 High St\r\nTown", " EH1 2AB ", TSex::sexFemale, "0101011234",
                   EncodeDate(1970, 1, 1));
  EXPECT_EQ(object.dump(),
            R"({"id":7,"forename":"Ann","surname":"O'Neil","address":"1 High St\r\nTown","postcode":"EH1 2AB",)"
            R"("sex":"Female","chiNumber":"0101011234","dateOfBirth":"1970-01-01"})");
}

class PracticeRoutinesSettings : public testsupport::TempFolders {};

TEST_F(PracticeRoutinesSettings, MailClientAndFeeScalesTestMode) {
  {
    // Without the settings class the desktop's own association decides.
    testsupport::ScopedShellOpen desktop;
    EXPECT_TRUE(HasDefaultMailClient());
    desktop->handledSchemes.clear();
    EXPECT_FALSE(HasDefaultMailClient());
  }
  TRegistry classes;
  classes.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(classes.CreateKey("mailto\\shell\\open\\command"));
  // The key alone is enough; no command value has been written to it.
  EXPECT_TRUE(HasDefaultMailClient());

  EXPECT_FALSE(IsFeeScalesTestMode());
  TRegistry user;
  user.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(user.KeyExists("\\Software\\Arvale\\Debugging"));  // reading created nothing
  EXPECT_EQ(ClientCommonAppDataFolder(), CommonAppDataFolder());
  ASSERT_TRUE(user.OpenKey("\\Software\\Arvale\\Debugging", true));
  user.WriteBool("FeeScalesTestMode", true);
  EXPECT_TRUE(IsFeeScalesTestMode());
  // Capturing starts here so that the log holds just the warning from the single folder call
  // below.
  testsupport::DebugLogCapture debugLog;
  const QString testFolder = ClientCommonAppDataFolder();
  EXPECT_EQ(testFolder, CommonAppDataFolder() + "/TestMode");
  const std::vector<std::pair<int, QString>> warning = {
      {csmWarning, "Arvale client test mode. Common app data folder is " + testFolder}};
  EXPECT_EQ(debugLog.messages(), warning);
}
