// Practice preferences: fee-type names, clamps, the printer calibration in its two
// stored forms, and the stream form against Free Pascal's writer.

#include "model/ModelClasses.h"
#include "model/PracticePrefs.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Coding.h"

#include <gtest/gtest.h>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::patched;
using modeltest::read;

// Reading preferences looks up their class by name, so registration comes before each test.
class PracticePrefsTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterModelClasses(); }
};

// The preferences that ModelFixtures.pas writes to prefs.bin.
std::shared_ptr<TPracticePreferences> fixturePrefs() {
  // The date of the last due letters is left unset here. The fixture can then be compared
  // directly, without the difference between extended and vaDate; prefs-dated.bin covers reading
  // the date.
  auto prefs = std::make_shared<TPracticePreferences>();
  prefs->SetRevision(2);
  prefs->SetFeeScaleNames(TStringList({"NHS", "Denplan", "BUPA", "Private", "HDP"}));
  prefs->SetDefaultBin(7);
  prefs->SetOpenCoursesDone(true);
  prefs->SetLapseDatesDone(true);
  prefs->SetFailedMonths(6);
  prefs->SetPracticeName("Arvale Dental Care");
  // The empty middle line has to be kept in the stream, not skipped.
  prefs->SetPracticeAddress(TStringList({"1 High Street", "", "Arvale AV1 2BC"}));
  prefs->SetPracticePhoneNumber("01234 567000");
  prefs->SetPracticeContact("Rita Reid");
  prefs->SetPracticeEmail("desk@example.org");
  prefs->SetEdiMachineIpAddress("192.168.1.20");
  prefs->SetPrinterScaling(2, 3, 1.1, 1.2);
  return prefs;
}

std::array<double, 4> scaling(const TPracticePreferences& prefs) {
  // The four output parameters are gathered in an array so that one comparison covers them, in the
  // order of SetPrinterScaling: two offsets, then two scale factors.
  std::array<double, 4> v{};
  prefs.GetPrinterScaling(v[0], v[1], v[2], v[3]);
  return v;
}

TEST_F(PracticePrefsTest, WritesAsFreePascalDoes) {
  EXPECT_EQ(hexOf(fixturePrefs()->SaveToBytes()), hexOf(fixture("prefs.bin")));
  EXPECT_EQ(hexOf(TPracticePreferences().SaveToBytes()), hexOf(fixture("prefs-new.bin")));
  // Calibration without a first scale factor is not written.
  TPracticePreferences noScale;
  // The third value decides: at 0 the whole calibration is left out, although the fourth is 1.5.
  // The 1.5 is therefore lost, and DefaultsReadBackEqual expects four zeros.
  noScale.SetPrinterScaling(0, 0, 0, 1.5);
  EXPECT_EQ(hexOf(noScale.SaveToBytes()), hexOf(fixture("prefs-noscale.bin")));
}

TEST_F(PracticePrefsTest, ReadsFreePascalsStream) {
  auto prefs = read<TPracticePreferences>(fixture("prefs-dated.bin"));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->GetID(), TPracticePreferences::FixedID);
  EXPECT_EQ(prefs->GetRevision(), 2);
  EXPECT_EQ(prefs->GetFeeScaleNames().ToStringList(),
            (QStringList{"NHS", "Denplan", "BUPA", "Private", "HDP"}));
  EXPECT_EQ(prefs->GetDefaultBin(), 7);
  EXPECT_TRUE(prefs->GetOpenCoursesDone());
  // Not among the flags set for the fixture, so it shows that its neighbours are not mixed up with
  // it.
  EXPECT_FALSE(prefs->GetBalanceRecalcDone());
  EXPECT_TRUE(prefs->GetLapseDatesDone());
  EXPECT_EQ(prefs->GetFailedMonths(), 6);
  // Free Pascal writes the date as an extended value; it reads as the same moment.
  EXPECT_NEAR(prefs->GetLastDueLettersDate(), EncodeDate(2024, 3, 1) + EncodeTime(9, 30, 0, 0), 1e-9);
  EXPECT_EQ(prefs->GetPracticeName(), "Arvale Dental Care");
  EXPECT_EQ(prefs->GetPracticeAddress().ToStringList(),
            (QStringList{"1 High Street", "", "Arvale AV1 2BC"}));
  EXPECT_EQ(prefs->GetPracticePhoneNumber(), "01234 567000");
  EXPECT_EQ(prefs->GetPracticeContact(), "Rita Reid");
  EXPECT_EQ(prefs->GetPracticeEmail(), "desk@example.org");
  EXPECT_EQ(prefs->GetEdiMachineIpAddress(), "192.168.1.20");
  EXPECT_EQ(scaling(*prefs), (std::array<double, 4>{2, 3, 1.1, 1.2}));
}

TEST_F(PracticePrefsTest, DefaultsReadBackEqual) {
  // Both files have to give the same object as a new one, since the calibration of the second was
  // never written.
  for (const char* name : {"prefs-new.bin", "prefs-noscale.bin"}) {
    auto prefs = read<TPracticePreferences>(fixture(name));
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->GetFailedMonths(), 3) << name;
    EXPECT_EQ(prefs->GetFeeScaleNames().Count(), 0) << name;
    EXPECT_EQ(prefs->GetPracticeAddress().Count(), 0) << name;
    EXPECT_EQ(prefs->GetLastDueLettersDate(), 0) << name;
    EXPECT_EQ(scaling(*prefs), (std::array<double, 4>{0, 0, 0, 0})) << name;
    // Equal bytes also cover the properties not checked by name above.
    EXPECT_EQ(prefs->SaveToBytes(), TPracticePreferences().SaveToBytes()) << name;
  }
  // A failed-months value equal to its default is left out and still reads back.
  TPracticePreferences zero;
  zero.SetFailedMonths(0);
  // The copy has to hold 0 and not the 3 that prefs-new.bin gives: a value missing from the stream
  // must not turn back into a new object's setting.
  auto copy = read<TPracticePreferences>(zero.SaveToBytes());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetFailedMonths(), 0);
}

// Builds a stored property by hand: the name with its length byte, the type byte, a four-byte
// length and the data.
QByteArray binaryProperty(const char* name, const QByteArray& data) {
  QByteArray out = modeltest::shortString(name);
  out += char(10);  // vaBinary
  // The cast fixes the width of the length at four bytes; QByteArray's own size type is wider on
  // 64-bit platforms.
  Coding::PutFixed(out, qint32(data.size()));
  return out + data;
}

// Eight bytes in stream order, the unit of the current calibration form.
QByteArray doubleBytes(double value) {
  QByteArray out;
  Coding::PutFixed(out, value);
  return out;
}

QByteArray int32Bytes(qint32 value) {
  QByteArray out;
  Coding::PutFixed(out, value);
  return out;
}

// prefs-new.bin with one more property before the end of its properties.
QByteArray withProperty(const QByteArray& property) {
  QByteArray bytes = fixture("prefs-new.bin");
  // The two zeros close the properties and the list of child components. If the fixture ended
  // differently, the insertion below would land in the wrong place.
  EXPECT_TRUE(bytes.endsWith(QByteArray(2, '\0')));
  return bytes.insert(bytes.size() - 2, property);
}

TEST_F(PracticePrefsTest, OlderPrinterScalingReads) {
  // The older form has two 32-bit whole offsets and then two doubles, 4 + 4 + 8 + 8 = 24 bytes.
  // The current form has four doubles, 32 bytes.
  const QByteArray old = int32Bytes(5) + int32Bytes(-7) + doubleBytes(1.25) + doubleBytes(0.9);
  auto prefs = read<TPracticePreferences>(withProperty(binaryProperty("PrinterScaling", old)));
  ASSERT_TRUE(prefs);
  EXPECT_EQ(scaling(*prefs), (std::array<double, 4>{5.0, -7.0, 1.25, 0.9}));
  // Written again in the current form only.
  const QByteArray written = prefs->SaveToBytes();
  // The length byte 14 keeps this from matching PrinterScalingF, whose name is 15 long.
  EXPECT_FALSE(written.contains(QByteArray("\x0EPrinterScaling", 15)));
  EXPECT_EQ(written, withProperty(binaryProperty(
                         "PrinterScalingF", doubleBytes(5) + doubleBytes(-7) + doubleBytes(1.25) +
                                                doubleBytes(0.9))));
}

TEST_F(PracticePrefsTest, CalibrationOfTheWrongLengthFailsTheRead) {
  // PrinterScalingF takes exactly 32 bytes and PrinterScaling exactly 24. Lengths one off are
  // refused, and so are an empty value and the length that fits the other form.
  const struct {
    const char* property;
    int length;
  } cases[] = {{"PrinterScalingF", 31}, {"PrinterScalingF", 33}, {"PrinterScalingF", 0},
               {"PrinterScaling", 23}, {"PrinterScaling", 32}};
  for (const auto& c : cases) {
    // The length field agrees with the data, so the stream itself is well formed and the
    // property's own check has to refuse it.
    const QByteArray bytes = withProperty(binaryProperty(c.property, QByteArray(c.length, '\1')));
    try {
      ComponentFromBytes(bytes);
      ADD_FAILURE() << c.property << " of " << c.length << " bytes accepted";
    } catch (const EReadError& e) {
      EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.property))) << e.what();
      // The message has to give the length found as well as the property.
      EXPECT_TRUE(e.message().contains(QString::number(c.length))) << e.what();
    }
  }
  // A length field larger than what follows is a read error too, not a crash.
  QByteArray huge = withProperty(binaryProperty("PrinterScalingF", QByteArray(32, '\0')));
  // The length becomes 2147483647 with 32 bytes of data behind it, so the reader has to compare it
  // with what is left before taking the data.
  huge.replace(QByteArray("\x0A\x20\x00\x00\x00", 5), QByteArray("\x0A\xFF\xFF\xFF\x7F", 5));
  EXPECT_THROW(ComponentFromBytes(huge), EReadError);
}

TEST_F(PracticePrefsTest, FeeScaleNames) {
  TPracticePreferences prefs;
  EXPECT_EQ(prefs.GetFeeScaleName(1), "Baseline");  // no names yet
  // A name that is not found gives 1, even when the list is empty.
  EXPECT_EQ(prefs.IndexOfFeeScaleName("NHS"), 1);
  prefs.SetFeeScaleNames(TStringList({"NHS", "Denplan", "BUPA", "Private", "HDP"}));
  // Names are numbered from 1, so 1 is NHS and 5 is HDP. Both 0 and 6 lie just outside the list
  // and give Baseline, as a negative number does.
  const struct {
    int32_t n;
    const char* name;
  } names[] = {{0, "Baseline"}, {1, "NHS"}, {5, "HDP"}, {6, "Baseline"}, {-1, "Baseline"}};
  for (const auto& c : names) EXPECT_EQ(prefs.GetFeeScaleName(c.n), c.name) << c.n;
  // Upper and lower case count as equal. An unknown or empty name gives 1, the same answer as the
  // first name, so a caller cannot tell the two apart by the result.
  const struct {
    const char* name;
    int32_t index;
  } indexes[] = {{"BUPA", 3}, {"bupa", 3}, {"HDP", 5}, {"Unknown", 1}, {"", 1}};
  for (const auto& c : indexes) EXPECT_EQ(prefs.IndexOfFeeScaleName(c.name), c.index) << c.name;
}

TEST_F(PracticePrefsTest, ListsAreCopiedIn) {
  TPracticePreferences prefs;
  TStringList names({"A", "B"});
  prefs.SetFeeScaleNames(names);
  // Added after the list was handed over, so the preferences must still hold two names.
  names.Add("C");
  EXPECT_EQ(prefs.GetFeeScaleNames().Count(), 2);
  prefs.GetFeeScaleNames().Add("Z");  // the object's own list, changed in place
  EXPECT_EQ(prefs.GetFeeScaleName(3), "Z");
  // Emptying the target before copying would lose the names here, because source and target are
  // the same list.
  prefs.SetFeeScaleNames(prefs.GetFeeScaleNames());  // its own list: nothing happens
  EXPECT_EQ(prefs.GetFeeScaleNames().ToStringList(), (QStringList{"A", "B", "Z"}));
  prefs.SetPracticeAddress(TStringList({"Line 1"}));
  prefs.SetPracticeAddress(prefs.GetPracticeAddress());
  EXPECT_EQ(prefs.GetPracticeAddress().ToStringList(), QStringList{"Line 1"});
}

TEST_F(PracticePrefsTest, FailedMonthsClamped) {
  // Values are brought into 0 to 999 without an error. The two extremes of int32_t show that the
  // clamping itself does not overflow.
  const struct {
    int32_t given, stored;
  } cases[] = {{-4, 0}, {0, 0}, {3, 3}, {999, 999}, {1500, 999}, {INT32_MIN, 0}, {INT32_MAX, 999}};
  TPracticePreferences prefs;
  for (const auto& c : cases) {
    prefs.SetFailedMonths(c.given);
    EXPECT_EQ(prefs.GetFailedMonths(), c.stored) << c.given;
  }
}

TEST_F(PracticePrefsTest, AlwaysTheFixedID) {
  TPracticePreferences prefs;
  // Accepted without an error and without effect.
  prefs.SetID(9);
  EXPECT_EQ(prefs.GetID(), 0x7FFFFC16);
  // The stored ID, a 32-bit value, is replaced by an 8-bit 9. The fixed ID has to win over the
  // stream as well as over the setter.
  const QByteArray other = patched(fixture("prefs-new.bin"),
                                   QByteArray("\x02" "ID" "\x04\x16\xFC\xFF\x7F", 8),
                                   QByteArray("\x02" "ID" "\x02\x09", 5));
  // Named read2 because a variable called read would hide the function in its own initialiser.
  auto read2 = read<TPracticePreferences>(other);
  ASSERT_TRUE(read2);
  EXPECT_EQ(read2->GetID(), 0x7FFFFC16);
}

}  // namespace
