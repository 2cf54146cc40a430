// The reminder's wording (also run under a German locale), mobile numbers in
// international form, and the check a number passes before a text goes to it.

#include "integrations/AppointmentRemindersBusinessLogic.h"
#include "integrations/SmsUtilities.h"
#include "integrations/tests/SmsLogCapture.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <ostream>

// Two table-driven tests pin the text a patient receives and the handling of mobile numbers. Each
// row gives an input and the exact result, and SCOPED_TRACE names the row that failed. The number
// test also reads the debug log through SmsLogCapture, so the wording of the logged conversion is
// fixed too.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The day has two digits before its ordinal, and 11, 12 and 13 take "th" although 1, 2 and 3 do
// not. Hours run on the twelve-hour clock: 0:05 becomes 12:05am and 12:30 stays 12:30pm.
TEST(SmsUtilities, ReminderTextWritesTheDayWithItsOrdinalInEnglish) {
  struct {
    int day, hour, minute;
    const char* expected;
  } const cases[] = {
      {1, 10, 30, "Saturday, 01st March 2014 at 10:30am"},
      {2, 9, 0, "Sunday, 02nd March 2014 at 09:00am"},
      {3, 15, 45, "Monday, 03rd March 2014 at 03:45pm"},
      {4, 10, 30, "Tuesday, 04th March 2014 at 10:30am"},
      {11, 12, 30, "Tuesday, 11th March 2014 at 12:30pm"},
      {12, 0, 5, "Wednesday, 12th March 2014 at 12:05am"},
      {13, 23, 59, "Thursday, 13th March 2014 at 11:59pm"},
      {21, 8, 15, "Friday, 21st March 2014 at 08:15am"},
      {22, 11, 59, "Saturday, 22nd March 2014 at 11:59am"},
      {23, 13, 0, "Sunday, 23rd March 2014 at 01:00pm"},
      {31, 17, 10, "Monday, 31st March 2014 at 05:10pm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const TDateTime moment = EncodeDate(2014, 3, c.day) + EncodeTime(c.hour, c.minute, 0, 0);
    // With an empty prefix and suffix the result is the bare date and time.
    EXPECT_EQ(TSmsUtilities::ReminderText(QString(), QString(), moment), QString::fromLatin1(c.expected));
  }
  // Prefix and suffix go on unchanged, blanks and all; a "%s" in them stays as typed.
  EXPECT_EQ(TSmsUtilities::ReminderText(QStringLiteral(" On "), QStringLiteral(" %s. "),
                                        EncodeDate(2014, 3, 4) + EncodeTime(10, 30, 0, 0)),
            QStringLiteral(" On Tuesday, 04th March 2014 at 10:30am %s. "));
}

// For "07700-900-123" the hyphens go, giving 07700900123, and the leading 0 becomes 44:
// 447700900123. A leading "+" or "00" is dropped instead, while a number with none of these keeps
// its digits.
TEST(SmsUtilities, MobileNumbersToInternationalFormAndTheirCheck) {
  struct {
    const char* mobile;
    // The converted text need not be a usable number: "++447700900123" loses one plus and keeps
    // the other, which the check then reports as a bad character.
    const char* international;
    TReminderStatus check;
  } const cases[] = {
      {"07700 900123", "447700900123", rsQueued},
      {"07700-900-123", "447700900123", rsQueued},
      {"+44 7700 900123", "447700900123", rsQueued},
      {"+44-7700-900123", "447700900123", rsQueued},
      {"0044 7700 900123", "447700900123", rsQueued},
      {"00353 87 1234567", "353871234567", rsQueued},
      {"+", "", rsQueued},
      {"\t07700900123\r\n", "\t07700900123\r\n", rsQueued},  // only blanks and hyphens are stripped
      {"7700 900123", "7700900123", rsBadMobilePrefix},
      {"447700900123", "447700900123", rsBadMobilePrefix},
      {"0", "0", rsBadMobilePrefix},
      {"01312 496000", "441312496000", rsBadMobilePrefix},
      {"7", "7", rsBadMobilePrefix},
      {"07700 900123x", "447700900123x", rsBadMobileCharacters},
      {"07700 (900) 123", "447700(900)123", rsBadMobileCharacters},
      {"++447700900123", "+447700900123", rsBadMobileCharacters},
      {"07700.900.123", "447700.900.123", rsBadMobileCharacters},
      {"", "", rsNoMobile},
      {"     ", "", rsNoMobile},
      {" \t ", "\t", rsNoMobile},
  };
  // Lives through the whole loop and collects the lines of all rows, hence last() below.
  SmsLogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mobile);
    const QString mobile = QString::fromLatin1(c.mobile);
    EXPECT_EQ(TSmsUtilities::ToInternationalNumber(mobile), QString::fromLatin1(c.international));
    // Read straight after the conversion, before CheckMobile could add lines of its own. The line
    // quotes the number as it was typed, blanks included.
    EXPECT_EQ(log.lines().last(), QStringLiteral("Converted mobile number %1 to international format %2")
                                      .arg(mobile, QString::fromLatin1(c.international)));
    EXPECT_EQ(TAppointmentRemindersBusinessLogic::CheckMobile(mobile), c.check);
  }
}

