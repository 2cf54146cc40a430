// The claim-builder base: the patient checks in their order, saving once closed and
// written whole, a failed course cut back out of the output and logged, and the
// output made by the descendant's CreateStream.

#include "claims/tests/TestEdifactBuilder.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/decl/EdiExceptions.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Valid CHI numbers: the ninth digit odd for a male, even for a female.
const QString MaleChi = QStringLiteral("0101901232");
// Both numbers pass the modulus 11 check. For 010190123 the weighted sum is 86, remainder 9, so
// the check digit is 11 - 9 = 2; for 010190124 the sum is 88, remainder 0, so it is 0. The leading
// 010190 is not the birth date ValidPatient sets, 6 May 1970, yet the "valid" case passes, so the
// two are not expected to agree.
const QString FemaleChi = QStringLiteral("0101901240");

// Passes every check as it stands, so a test spoils just the field it is about. Title, names and
// code also appear in the error log line that a later test compares.
std::shared_ptr<TDentalPatient> ValidPatient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(1042);
  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Anne"));
  patient->SetSurname(QStringLiteral("Smith"));
  patient->SetAddress(QStringLiteral("1 High Street\r\nArvale"));
  patient->SetDOB(EncodeDate(1970, 5, 6));
  patient->SetSex(sexFemale);
  patient->SetChiNumber(FemaleChi);
  return patient;
}

// The date shows up as 05-Mar-2024 in the log text. The observations end up in the builder's
// output, and the text "fail" makes the test builder raise "bad course".
std::shared_ptr<TTreatmentCourse> Course(int32_t id, const QString& observations = {}) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetID(id);
  course->SetDate(EncodeDate(2024, 3, 5));
  course->SetObservations(observations);
  return course;
}

// A file that cannot be opened gives "<missing>" rather than empty bytes, so a comparison can tell
// it from an empty file.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ValidatePatientTest : public ::testing::Test {
protected:
  const TDateTime today = EncodeDate(2024, 6, 15);
  // Must stay below today: members are initialised in the order they are declared, and the clock
  // is built from it. The 10:30 matters too. A birth date of today's midnight is already past at
  // that moment but is still expected to be refused, so the check has to go by the day.
  testsupport::FixedClock clock{today + EncodeTime(10, 30, 0, 0)};
};

TEST_F(ValidatePatientTest, TheChecksInTheirOrder) {
  using Change = std::function<void(TDentalPatient&, TTreatmentCourse&)>;
  // Each case changes a valid patient and course in one way and names the text expected. "CHI" and
  // "males" are short keys that the loop swaps for the long messages.
  struct Case {
    const char* what;
    Change change;
    const char* message;  // nullptr: passes
  };
  const QString noChi = QStringLiteral("CHI Number must be supplied or a CHI search performed that returned no result.");
  const QString males = QStringLiteral("males can be neither pregnant nor nursing mothers");
  // The age limit falls at 110 x 365.25 = 40177.5 days: 40177 passes, 40177.5 is already too old.
  // A birth date of 0 or below counts as missing, not as a very old patient. The cases with two
  // faults fix the order of the checks, since only the first one's text may come out.
  const Case cases[] = {
      {"valid", [](auto&, auto&) {}, nullptr},
      {"blank surname", [](auto& p, auto&) { p.SetSurname(QStringLiteral("  ")); }, "surname missing"},
      {"no forename", [](auto& p, auto&) { p.SetForename({}); }, "first name missing"},
      {"blank address", [](auto& p, auto&) { p.SetAddress(QStringLiteral(" \r\n ")); }, "address missing"},
      {"no date of birth", [](auto& p, auto&) { p.SetDOB(0); }, "date of birth missing"},
      {"date of birth before 1900", [](auto& p, auto&) { p.SetDOB(-5); }, "date of birth missing"},
      {"born today", [&](auto& p, auto&) { p.SetDOB(today); }, "date of birth is in the future"},
      {"born tomorrow", [&](auto& p, auto&) { p.SetDOB(today + 1); }, "date of birth is in the future"},
      {"born yesterday", [&](auto& p, auto&) { p.SetDOB(today - 1); }, nullptr},
      {"40177 days old", [&](auto& p, auto&) { p.SetDOB(today - 40177); }, nullptr},
      {"40177.5 days old", [&](auto& p, auto&) { p.SetDOB(today - 40177.5); }, "patient is over 110 years old"},
      {"40178 days old", [&](auto& p, auto&) { p.SetDOB(today - 40178); }, "patient is over 110 years old"},
      {"neither CHI number nor search", [](auto& p, auto&) { p.SetChiNumber({}); }, "CHI"},
      {"blank CHI number and search",
       [](auto& p, auto&) {
         // Text made only of blanks counts as not supplied, for the number and the search
         // reference alike.
         p.SetChiNumber(QStringLiteral(" "));
         p.SetChiSearchRef(QStringLiteral("  "));
       },
       "CHI"},
      {"search reference only",
       [](auto& p, auto&) {
         p.SetChiNumber({});
         // A search reference stands in for the number, and blanks around it do no harm.
         p.SetChiSearchRef(QStringLiteral(" R12345 "));
       },
       nullptr},
      {"bad CHI number", [](auto& p, auto&) { p.SetChiNumber(QStringLiteral("123")); }, "CHI Number 123 is not valid."},
      {"CHI number of the other sex", [&](auto& p, auto&) { p.SetChiNumber(MaleChi); },
       "CHI Number 0101901232 is not valid for a female."},
      {"male, nursing",
       [&](auto& p, auto& c) {
         p.SetSex(sexMale);
         // The number changes along with the sex; otherwise the female number could be refused
         // first and the exemption check would never be reached.
         p.SetChiNumber(MaleChi);
         c.SetExemption(etNursingBaby);
       },
       "males"},
      {"male, expecting",
       [&](auto& p, auto& c) {
         p.SetSex(sexMale);
         p.SetChiNumber(MaleChi);
         c.SetExemption(etExpectingBaby);
       },
       "males"},
      {"male, under 18",
       [&](auto& p, auto& c) {
         p.SetSex(sexMale);
         p.SetChiNumber(MaleChi);
         c.SetExemption(etUnder18);
       },
       nullptr},
      {"female, nursing", [](auto&, auto& c) { c.SetExemption(etNursingBaby); }, nullptr},
      {"female, expecting", [](auto&, auto& c) { c.SetExemption(etExpectingBaby); }, nullptr},
      // Two faults: the first check's text.
      {"no surname and no date of birth",
       [](auto& p, auto&) {
         p.SetSurname({});
         p.SetDOB(0);
       },
       "surname missing"},
      {"no CHI at all and a male nursing",
       [](auto& p, auto& c) {
         p.SetSex(sexMale);
         // The missing number must win over the exemption fault, so the CHI check has to run
         // before the one on males.
         p.SetChiNumber({});
         c.SetExemption(etNursingBaby);
       },
       "CHI"},
      {"born today with a bad CHI number",
       [&](auto& p, auto&) {
         p.SetDOB(today);
         // The number is malformed as well, but the birth date is checked first.
         p.SetChiNumber(QStringLiteral("1"));
       },
       "date of birth is in the future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made afresh for each case, because the change alters the objects in place.
    auto patient = ValidPatient();
    auto course = Course(1);
    c.change(*patient, *course);
    QString expected = c.message ? QString::fromLatin1(c.message) : QStringLiteral("no exception");
    if (expected == u"CHI") expected = noChi;
    if (expected == u"males") expected = males;
    // messageOf puts the exception's class before its text, so the type is checked as well. "no
    // exception" stands for a call that raised nothing and takes no prefix.
    if (c.message) expected = QStringLiteral("EEdiValidationError: ") + expected;
    EXPECT_EQ(testsupport::messageOf([&] { TEdiBuilder::ValidatePatient(*patient, *course); }), expected);
  }
}

class EdiBuilderTest : public testsupport::TempFolders {};

TEST_F(EdiBuilderTest, SavingTwiceWritesTheSameBytesWithOneClosing) {
  TTestEdifactBuilder builder;
  EXPECT_TRUE(builder.BuildCourse(ValidPatient(), Course(1, QStringLiteral("a:b")), 0, 0));
  const QString file = path(QStringLiteral("A0DPD001.snd"));
  EXPECT_FALSE(builder.Finished());
  builder.SaveToFile(file);
  EXPECT_TRUE(builder.Finished());
  const QByteArray first = FileBytes(file);
  // The colon is an EDIFACT separator, so it is released with a question mark, and the text goes
  // out in capitals. Saving adds the UNZ segment with the message count, here 1.
  EXPECT_EQ(first, QByteArray("TST+A?:B'UNZ+1'"));
  // With the first file gone, the second save has to write it again; a leftover file would match
  // even if nothing were written.
  ASSERT_TRUE(QFile::remove(file));
  builder.SaveToFile(file);
  EXPECT_EQ(FileBytes(file), first);
  EXPECT_EQ(builder.finishes, 1);
  EXPECT_EQ(builder.GetText(), first);
}

TEST_F(EdiBuilderTest, AFailedWriteLeavesTheOldFileWholeAndRaises) {
  const QString file = path(QStringLiteral("A0DPD002.snd"));
  const QByteArray old("UNB+OLD CLAIM FILE'UNZ+3'");
  const std::pair<const char*, std::function<void(FaultInjectionEnv&)>> faults[] = {
      {"first write", [](FaultInjectionEnv& env) { env.failWriteAt(1); }},
      {"torn first write", [](FaultInjectionEnv& env) { env.failWriteAt(1, true); }},
      {"sync", [](FaultInjectionEnv& env) { env.failSyncAt(1); }},
  };
  for (const auto& [what, inject] : faults) {
    SCOPED_TRACE(what);
    {
      // Put back in each round, because the round before ended with a successful save over it. The
      // inner block closes the file, so the old bytes are on disk before the save starts.
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(old);
    }
    // Declared before the builder, which keeps a pointer to it, so it is destroyed after the
    // builder.
    FaultInjectionEnv env;
    TTestEdifactBuilder builder;
    builder.SetFileLayer(&env);
    // Large enough that a write is not one small block.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(builder.BuildCourse(ValidPatient(), Course(i, QStringLiteral("new claim")), 0, 0));
    // Armed only now, so that the first write or sync counted is one made by the save.
    inject(env);
    EXPECT_TRUE(testsupport::messageOf([&] { builder.SaveToFile(file); }).startsWith(u"EFileError: "));
    EXPECT_EQ(FileBytes(file), old);
    // Hidden files are listed too, so a temporary file left behind by the failed save would show
    // up.
    EXPECT_EQ(QDir(home()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("A0DPD002.snd")});
    // Once the fault has passed, the next save writes the whole new file.
    env.clearFaults();
    builder.SaveToFile(file);
    EXPECT_EQ(FileBytes(file), builder.GetText());
    // The failed save had already closed the interchange; saving again must reuse that closing and
    // not add a second UNZ.
    EXPECT_EQ(builder.finishes, 1);
  }
  // A folder that does not exist cannot be written.
  TTestEdifactBuilder builder;
  EXPECT_TRUE(testsupport::messageOf([&] { builder.SaveToFile(path(QStringLiteral("no such folder/x.snd"))); })
                  .startsWith(u"EFileError: "));
}

TEST_F(EdiBuilderTest, AFailedCourseIsLoggedAndCutOutOfTheOutput) {
  auto logger = std::make_shared<TEdiErrorLogger>();
  TTestEdifactBuilder builder(logger);
  auto patient = ValidPatient();
  EXPECT_TRUE(builder.BuildCourse(patient, Course(1, QStringLiteral("first")), 0, 0));
  const QByteArray before = builder.GetText();
  EXPECT_FALSE(builder.BuildCourse(patient, Course(2, QStringLiteral("fail")), 0, 0));
  EXPECT_EQ(builder.GetText(), before);
  // GetText stops at the write position, so equal text alone would not show bytes left behind it.
  // The size proves that the stream itself was cut back.
  EXPECT_EQ(builder.GetStream().size(), before.size());
  EXPECT_TRUE(builder.BuildCourse(patient, Course(3, QStringLiteral("third")), 0, 0));
  EXPECT_EQ(builder.GetText(), QByteArray("TST+FIRST'TST+THIRD'"));
  // Courses 1 and 3 count; the failed one between them must not, or the closing segment would
  // carry the wrong number.
  EXPECT_EQ(builder.MessageCount(), 2);
  ASSERT_EQ(logger->Lines().size(), 1);
  EXPECT_EQ(logger->Lines()[0], QStringLiteral("Mrs Anne Smith (1042) course 2 started on 05-Mar-2024 - bad course"));

  // What is not of the Exception family passes through, the output still cut back.
  builder.raiseOther = [] { throw std::runtime_error("not ours"); };
  // An error of this kind is neither logged nor turned into false: the caller gets it, after the
  // output and the count are back at their state before the course.
  EXPECT_THROW(builder.BuildCourse(patient, Course(4, QStringLiteral("fourth")), 0, 0), std::runtime_error);
  EXPECT_EQ(builder.GetText(), QByteArray("TST+FIRST'TST+THIRD'"));
  EXPECT_EQ(builder.MessageCount(), 2);
  EXPECT_EQ(logger->ErrorCount(), 1);
  // The class library's other errors are claim faults like any other.
  builder.raiseOther = [] { throw EConvertError(QStringLiteral("Invalid argument")); };
  EXPECT_FALSE(builder.BuildCourse(patient, Course(5, QStringLiteral("fifth")), 0, 0));
  EXPECT_EQ(logger->ErrorCount(), 2);
  EXPECT_TRUE(logger->Lines()[1].endsWith(u" - Invalid argument"));
}

TEST_F(EdiBuilderTest, CountsChecksAndTheWritePosition) {
  TTestEdifactBuilder builder;
  // The count stops at zero and does not go negative.
  builder.DecMessageCount();
  EXPECT_EQ(builder.MessageCount(), 0);
  builder.IncMessageCount();
  builder.IncMessageCount();
  builder.DecMessageCount();
  EXPECT_EQ(builder.MessageCount(), 1);
  // The argument itself holds a %s, which must come out as it is: text that was put in is not read
  // as a format again.
  EXPECT_EQ(testsupport::messageOf([] { TTestEdifactBuilder::CheckFmt(false, u"\"%s\" is not a valid NHS code", {QStringLiteral("12%s")}); }),
            QStringLiteral("EEdiValidationError: \"12%s\" is not a valid NHS code"));
  EXPECT_EQ(testsupport::messageOf([] { TTestEdifactBuilder::CheckFmt(true, u"%s", {QStringLiteral("x")}); }),
            QStringLiteral("no exception"));
  // The text ends at the write position.
  builder.Write(u"ABCDEF");
  // Six characters were written; moving the position to 3 leaves "ABC" as the text.
  builder.GetStream().seek(3);
  EXPECT_EQ(builder.GetText(), QByteArray("ABC"));
}

// A builder with an output of its own.
class TOwnOutputBuilder : public TTestEdifactBuilder {
public:
  int made = 0;

protected:
  // The caller owns the buffer. The object name lets the test recognise it later, and the counter
  // shows how often it was asked for.
  std::unique_ptr<QBuffer> CreateStream() override {
    ++made;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setObjectName(QStringLiteral("own"));
    return buffer;
  }
};

TEST_F(EdiBuilderTest, TheDescendantsCreateStreamMakesTheOutputOnce) {
  TOwnOutputBuilder builder;
  builder.Write(u"UNB+");
  builder.WriteEscaped(u"x");
  // Two writes share one buffer. The override was reached, so the stream is made after
  // construction: a base constructor would not call a descendant's virtual method.
  EXPECT_EQ(builder.made, 1);
  EXPECT_EQ(builder.GetStream().objectName(), QStringLiteral("own"));
  EXPECT_EQ(builder.GetText(), QByteArray("UNB+X"));
}

}  // namespace
