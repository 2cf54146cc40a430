// The date and time of an interchange header and a file's interchange number.

#include "claims/EdiUtils.h"
#include "claims/EdifactParser.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Puts the class and the text of an error into one string, so a table can check both at once.
// Errors that are not an Exception pass through and fail the test.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return std::string(e.className()) + ": " + e.message().toStdString();
  }
  return "no error";
}

TEST(EdiUtilsInterchange, UnbDateTime) {
  // The result is a date plus a time as a fraction of a day, so both can be compared as one sum.
  EXPECT_EQ(TEdiUtils::UnbDateTime("240131", "0930"), EncodeDate(2024, 1, 31) + EncodeTime(9, 30, 0, 0));
  // The year 00 is read as 2000, which was a leap year, so 29 February is accepted.
  EXPECT_EQ(TEdiUtils::UnbDateTime("000229", "2359"), EncodeDate(2000, 2, 29) + EncodeTime(23, 59, 0, 0));
  struct Case {
    const char* date;
    const char* time;
    const char* error;
  };
  // The text is cut into pairs by position and each pair must be two plain digits. "24021" leaves
  // '1' for the day and "2402-1" leaves '-1', and both are refused. Pairs that are digits but out
  // of range, such as month 13 or minute 60, fail later, in the encoding.
  const Case cases[] = {
      {"24013x", "0930", "EConvertError: '3x' is not a valid integer value"},
      {"2402", "0930", "EConvertError: '' is not a valid integer value"},
      {"24021", "0930", "EConvertError: '1' is not a valid integer value"},
      {"", "0930", "EConvertError: '' is not a valid integer value"},
      {"2402-1", "0930", "EConvertError: '-1' is not a valid integer value"},
      {"240231", "0930", "EConvertError: Invalid argument to date encode"},
      {"241301", "0930", "EConvertError: Invalid argument to date encode"},
      {"240131", "0960", "EConvertError: Invalid argument to time encode"},
      {"240131", "2400", "EConvertError: Invalid argument to time encode"},
      {"240131", "09", "EConvertError: '' is not a valid integer value"},
      {"240131", "09 3", "EConvertError: ' 3' is not a valid integer value"},
      {"\xd9\xa1\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa0\xd9\xa1", "0930",  // Arabic-Indic digits
       "EConvertError: '\xd9\xa1\xd9\xa2' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + std::string(" ") + c.time);
    EXPECT_EQ(failureOf([&] { TEdiUtils::UnbDateTime(QString::fromUtf8(c.date), QString::fromUtf8(c.time)); }),
              c.error);
  }
}

class InterchangeNumberTest : public testsupport::TempFolders {
protected:
  // Each call overwrites the same file. It is closed when out goes out of scope, so the bytes are
  // on disk before the caller opens it.
  QString write(const QByteArray& bytes) {
    const QString file = path(QStringLiteral("response.rcv"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    return file;
  }
};

TEST_F(InterchangeNumberTest, OfFiles) {
  EXPECT_EQ(TEdiUtils::InterchangeNumber(testsupport::fixturePath("claims", "gp17-two-courses.edi")), 42);
  const char* const notUnb = "EEdiUtilsError: File does not appear to be an EDIFACT file - UNB segment not found";
  struct Case {
    QByteArray file;
    std::string answer;
  };
  // The number is element 5, counting the tag as 0: in "UNB+UNOA:1+A+B+C+7'" that is 7. Leading
  // zeros are dropped. UNB must be the first segment, in either case, so a UNA or an empty segment
  // ahead of it is an error. A missing element 5 and an empty one give the same message.
  const std::vector<Case> cases = {
      {"UNB+UNOA:1+A0DPD::+00123+240131:0930+000042'UNZ+0+000042'", "42"},
      {"unb+UNOA:1+A+B+C+7'", "7"},
      {"\r\nUNB+UNOA:1+A+B+C+000913'\r\nUNZ+0+000913'\r\n", "913"},
      {"UNH+000001+BRDCST:1'UNT+2+000001'", notUnb},
      {"UNA:+.? 'UNB+UNOA:1+A+B+C+1'", notUnb},
      {"UNBX+UNOA:1+A+B+C+1'", notUnb},
      {"'UNB+UNOA:1+A+B+C+1'", notUnb},
      {"UNB+UNOA:1+A+B+C'", "EConvertError: '' is not a valid integer value"},
      {"UNB+UNOA:1+A+B+C++1'", "EConvertError: '' is not a valid integer value"},
      {"UNB+UNOA:1+A+B+C+12AB'", "EConvertError: '12AB' is not a valid integer value"},
      {"UNB+UNOA:1+A+B+C+99999999999'", "EConvertError: '99999999999' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QString file = write(c.file);
    std::string answer;
    try {
      answer = std::to_string(TEdiUtils::InterchangeNumber(file));
    } catch (const Exception& e) {
      answer = std::string(e.className()) + ": " + e.message().toStdString();
    }
    EXPECT_EQ(answer, c.answer);
  }
  // An empty file fails earlier than the cases above: it has no segment at all, so the error is a
  // plain Exception that names the file.
  const QString empty = write("");
  EXPECT_EQ(failureOf([&] { TEdiUtils::InterchangeNumber(empty); }),
            "Exception: " + empty.toStdString() + " does not contain valid EDIFACT data");
}

}  // namespace
