// The treatment course: its stream form against Free Pascal's writer and hand-built
// bytes ("Teeth", "Perio", the transaction identifier), bad stored values, the claim
// rules, and what its setters change.

#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/eDentalUtils.h"
#include "model/tests/ModelTestSupport.h"
#include "model/testsupport/TestCourses.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using modeltest::patched;
using modeltest::read;
using TS = TTreatmentState;

// The classes are registered again before each test, so both registrations have to bear being
// repeated in one process.
class TreatmentCourseTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    RegisterTestCourses();
  }
};

// A published property's value as text: enumerations by name, sets and other
// ordinals as numbers, floating-point values with every digit, raw bytes as hex.
QString valueText(const TPersistent& object, const char* name) {
  // Looks the property up by name at run time. An unknown name yields a text that matches no
  // expected value, so a misspelt row fails with its name instead of crashing.
  const TPropInfo* p = GetPropInfo(object, name);
  if (!p) return QStringLiteral("<no property %1>").arg(QLatin1String(name));
  // Comes before the ordinal branch, which would otherwise turn the enumeration into a number.
  if (p->Kind == TPropKind::Enum) return QString::fromLatin1(GetEnumName(*p, p->GetOrd(&object)));
  if (p->IsOrdinal()) return QString::number(p->GetOrd(&object));
  // 17 significant digits tell any two doubles apart, so equal texts mean equal values. A wider
  // floating-point value is narrowed to double first.
  if (p->IsFloat()) return QString::number(double(p->GetFloat(&object)), 'g', 17);
  if (p->RawBytes) return QString::fromLatin1(p->GetBytes(&object).toHex());
  return p->GetStr(&object);
}

// The same format as valueText uses, so that expected and actual numbers can be compared as text.
QString number(double value) { return QString::number(value, 'g', 17); }

// The single course of a container read from the bytes.
std::shared_ptr<TTestCourses> readCourses(const QByteArray& bytes) { return read<TTestCourses>(bytes); }

// The "Perio" value of the defaults fixture (20 zero bytes) replaced by another.
QByteArray withPerio(const QByteArray& perio) {
  // A binary value is the tag byte 0x0a, four bytes of length with the lowest first, then the
  // data. The length is copied from memory, so this relies on a little-endian host.
  QByteArray value("\x0a", 1);
  const auto size = static_cast<quint32>(perio.size());
  value.append(reinterpret_cast<const char*>(&size), 4);
  // The explicit length 5 is needed because the literal contains zero bytes. 0x14 is 20, the size
  // of the value being replaced.
  QByteArray empty("\x0a\x14\x00\x00\x00", 5);
  empty.append(QByteArray(20, '\0'));
  // The property name is part of the searched bytes, so that no other run of zeros in the fixture
  // can match.
  return patched(fixture("courses-defaults.bin"), QByteArray("Perio") + empty, QByteArray("Perio") + value + perio);
}

// Layout of the value: 19 bytes, then the length of the pocket text in a single byte, then the
// text from offset 20. The text may therefore have at most 255 bytes; a longer one would wrap the
// length.
QByteArray perioWithText(const QByteArray& text) {
  QByteArray perio(19, '\0');
  perio.append(char(uint8_t(text.size())));
  return perio + text;
}

TEST_F(TreatmentCourseTest, ReadsEveryValueFreePascalWrote) {
  auto container = readCourses(fixture("courses.bin"));
  ASSERT_TRUE(container);
  ASSERT_EQ(container->Courses().Count(), 1);
  TTreatmentCourse& c = *container->GetCourse(0);
  // Reading goes through the properties without counting as a change, otherwise each course would
  // seem edited as soon as it was loaded.
  EXPECT_FALSE(c.GetModified());

  // Stored values and values derived from them are checked side by side. SendGP17 is false here,
  // so the course is neither ready nor an open claim although its state is esSent. The state and
  // the transaction identifier together make the transaction incomplete.
  const struct {
    const char* name;
    QString value;
  } expected[] = {
      {"ID", "3"},
      {"LastID", "9"},
      {"PatientID", "4711"},
      {"Date", number(EncodeDate(2024, 3, 1))},
      {"CompletionDate", number(EncodeDate(2024, 4, 2) + EncodeTime(12, 30, 0, 0))},
      {"DefaultFeeType", "2"},
      {"DefaultFeeScaleID", "5"},
      {"Exemption", "etAG3"},
      {"AG3Amount", "4050"},
      {"DefaultStaffID", "7"},
      {"Exempt", "1"},
      {"Reconciled", "1"},
      {"Notes", "Course notes"},
      {"EstimateNotes", "Estimate notes"},
      {"InvoiceNotes", "Invoice notes"},
      {"IsComplete", "1"},
      {"IsIncomplete", "0"},
      {"IsUnreconciled", "0"},
      {"Trauma", "1"},
      {"EDIRef", "1234"},
      {"HasEdiRef", "1"},
      {"SubmissionCount", "3"},
      {"IsEdiReady", "0"},  // SendGP17 is false
      {"IsTransactionIncomplete", "1"},
      {"ApprovalDate", number(EncodeDate(2024, 3, 5))},
      {"TypeOfClaim", "tcReferred"},
      {"Arrangements", QString::number(TTreatmentArrangements{taTrauma, taSpecialNeeds}.Bits())},
      {"NeedsPriorApproval", "1"},
      {"XRaysAvailable", "1"},
      {"ModelsAvailable", "1"},
      {"Observations", "Observed"},
      {"Regulation9", "1"},
      {"SendGP17", "0"},
      {"SupportingDetails", "Details"},
      {"ExemptionEvidence", "0"},
      {"EdiStatus", "esSent"},
      {"EdiSentDate", number(EncodeDate(2024, 4, 3) + EncodeTime(9, 15, 0, 0))},
      {"EdiFileNumber", "77"},
      {"EdiTransmissionID", "88"},
      {"HasEdiTransmissionID", "1"},
      {"EdiErrorString", "Error one"},
      {"PFTR", "1"},
      {"IsAwaitingEdiResponse", "1"},
      {"ApprovalRef", "AP-1"},
      {"ReferralReason", "rrExpertise"},
      {"WhyNoRadiographs", "None needed"},
      {"TransactionId", "5bad8f0fcbd99f46a16570867728950e"},
      {"IsOpenClaim", "0"},
      {"ErrorsCorrected", "0"},
      {"Sttl", "3600"},
      {"SttlExpiry", "45390.5"},
      {"HasSttlExpiry", "1"},
      {"SttlExpired", "1"},
      {"NonGdsClaim", "1"},
      {"RefusedTreatment", "1"},
      {"RefusedObservations", "Refused"},
      {"PftrObservations", "Pftr"},
      {"DateSignedOnAcceptance", number(EncodeDate(2024, 3, 1))},
      {"PatientSignedOnAcceptance", "0"},
      {"AcceptanceRepForename", "Ann"},
      {"AcceptanceRepSurname", "Rep"},
      {"DateSignedOnCompletion", number(EncodeDate(2024, 4, 2))},
      {"PatientSignedOnCompletion", "0"},
      {"CompletionRepForename", "Carl"},
      {"CompletionRepSurname", "Rep"},
      {"RecipientForename", "Rose"},
      {"RecipientSurname", "Recipient"},
      {"RecipientDOB", number(EncodeDate(1980, 5, 6))},
      {"RecipientNINo", "AB123456C"},
      {"ExemptionStatusChanged", "1"},
      {"CompletionExType", "etIncomeSupport"},
      {"CompletionEvidence", "1"},
      {"CompletionForename", "Cora"},
      {"CompletionSurname", "Complete"},
      {"CompletionDOB", number(EncodeDate(1981, 7, 8))},
      {"CompletionNINo", "CD654321E"},
      {"CompletionAG3", "12.5"},
      {"ContinuationCase", "1"},
      {"UseLegacyFeeCalculator", "1"},
  };
  for (const auto& e : expected) EXPECT_EQ(valueText(c, e.name), e.value) << e.name;

  // The first three groups of a GUID are stored with the low byte first and the last eight bytes
  // in reading order: 5b ad 8f 0f becomes 0F8FAD5B and cb d9 becomes D9CB, while a1 65 stays A165.
  EXPECT_EQ(c.GetTransactionIdText(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  // The stored 4050 is in pence; the getter returns pounds.
  EXPECT_EQ(c.GetAG3Amount(), 40.5);
  EXPECT_EQ(c.GetEnclosures().Count(), 2);
  EXPECT_TRUE(c.GetToothTypesPresent());
  // The 40 stored bytes hold 1 to 40 and start at tooth 11, so tooth 50 has the last one.
  for (int32_t tooth = 11; tooth <= 50; ++tooth) EXPECT_EQ(c.GetToothType(tooth), tooth - 10) << tooth;
  // The three groups hold 1 to 6, 7 to 12 and 13 to 18. No value occurs twice, so swapped groups
  // or a shifted sextant would show.
  for (int32_t s = 1; s <= 6; ++s) {
    EXPECT_EQ(c.GetBrushing(s), s);
    EXPECT_EQ(c.GetInterdental(s), 6 + s);
    EXPECT_EQ(c.GetCpitn(s), 12 + s);
  }
  EXPECT_TRUE(c.HasCpitnScores());
  const QStringList pockets = {"3", "", "12", "", "4", ""};
  for (int32_t tooth = 1; tooth <= 6; ++tooth) EXPECT_EQ(c.GetPocketText(tooth), pockets[tooth - 1]) << tooth;

  ASSERT_EQ(c.TreatmentCount(), 3);
  // One column for each of the three items. The second is free text, so it is not coded, and the
  // third leaves most values at their defaults.
  const struct {
    const char* name;
    QString values[3];
  } items[] = {
      {"ID", {"1", "2", "5"}},
      {"FeeType", {"1", "2", "0"}},
      {"Date", {number(EncodeDate(2024, 3, 1)), "0", "0"}},
      {"Status",
       {QString::number(TTreatmentStatus{TS::tsEstimate, TS::tsComplete}.Bits()),
        QString::number(TTreatmentStatus{TS::tsFreeText, TS::tsEstimate, TS::tsBaseline}.Bits()),
        QString::number(TTreatmentStatus{TS::tsEstimate}.Bits())}},
      {"Text", {"0101", "Whitening", "1411"}},
      {"Fee", {"12.5", "150", "0"}},
      {"PatientFee", {"10", "150", "0"}},
      {"Visit", {"2", "1", "1"}},
      {"IconID", {"3", "0", "0"}},
      {"Tooth", {"16", "21", "0"}},
      {"StaffID", {"7", "0", "0"}},
      {"Surfaces",
       {QString::number(TSurfaces{sfBuccal, sfOcclusal}.Bits()), "0", QString::number(TSurfaces{sfMedial}.Bits())}},
      {"Caption", {"Exam", "", ""}},
      {"IsCoded", {"1", "0", "1"}},
      {"SpecialFillingInlay", {"sfAmalgam", "sfGoldInlay", "sfNone"}},
  };
  for (const auto& e : items)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(valueText(*c.GetTreatment(i), e.name), e.values[i]) << e.name << " " << i;
  EXPECT_EQ(c.GetTreatment(0)->GetCourse(), &c);

  // Written back (dates as vaDate now) and read again, every value stays.
  const QByteArray again = ComponentToBytes(*container);
  // The written bytes are compared with a second round trip and not with the fixture, whose dates
  // have another form.
  EXPECT_EQ(hexOf(ComponentToBytes(*readCourses(again))), hexOf(again));
}

TEST_F(TreatmentCourseTest, ACourseOfDefaultsReadsItsDefaultsAndWritesFreePascalsBytes) {
  const QByteArray bytes = fixture("courses-defaults.bin");
  auto container = readCourses(bytes);
  ASSERT_TRUE(container);
  TTreatmentCourse& c = *container->GetCourse(0);
  // Stored without EdiStatus and without Status: the declared defaults, not a new
  // course's or a new item's values.
  EXPECT_EQ(c.GetEdiStatus(), esDontSend);
  EXPECT_FALSE(c.GetIsEdiReady());
  // A date that is not stored reads as 0 and not as today, which NewCourse fills in.
  EXPECT_EQ(c.GetDate(), 0);
  EXPECT_EQ(c.GetDefaultFeeType(), 1);
  EXPECT_TRUE(c.GetSendGP17());
  EXPECT_TRUE(c.GetErrorsCorrected());
  EXPECT_EQ(c.GetTransactionIdText(), QString());
  ASSERT_EQ(c.TreatmentCount(), 1);
  EXPECT_EQ(c.GetTreatment(0)->GetStatus(), TTreatmentStatus{TS::tsEstimate});
  EXPECT_EQ(c.GetTreatment(0)->GetVisit(), 1);
  EXPECT_FALSE(c.GetModified());
  // Nothing that still has its default may be written, or the bytes would grow beyond Free
  // Pascal's.
  EXPECT_EQ(hexOf(ComponentToBytes(*container)), hexOf(bytes));
  // An item's change is the course's: it is saved with it.
  c.GetTreatment(0)->SetFee(5);
  EXPECT_TRUE(c.GetModified());

  // A new course and a new item start otherwise, and are written with those values.
  auto made = std::make_shared<TTestCourses>();
  TTreatmentCourse* fresh = made->NewCourse(1);
  // esOpen comes from NewCourse. A TTreatmentCourse constructed directly starts with esDontSend,
  // as the tests of the setters below rely on.
  EXPECT_EQ(fresh->GetEdiStatus(), esOpen);
  EXPECT_EQ(fresh->GetDate(), Date());
  EXPECT_EQ(fresh->NewTreatment()->GetStatus(), (TTreatmentStatus{TS::tsEstimate, TS::tsBaseline}));
  // These values differ from the declared defaults, so they have to be in the stream. If they were
  // left out, the course would come back as esDontSend and the item without tsBaseline.
  auto back = readCourses(ComponentToBytes(*made));
  EXPECT_EQ(back->GetCourse(0)->GetEdiStatus(), esOpen);
  EXPECT_EQ(back->GetCourse(0)->GetTreatment(0)->GetStatus(), (TTreatmentStatus{TS::tsEstimate, TS::tsBaseline}));
}

TEST_F(TreatmentCourseTest, DatesAreWrittenAsVaDate) {
  auto container = std::make_shared<TTestCourses>();
  TTreatmentCourse* c = container->NewCourse(1);
  c->SetDate(EncodeDate(2024, 3, 1));
  c->SetSttl(60);  // SttlExpiry is a plain double: vaExtended
  const QByteArray bytes = ComponentToBytes(*container);
  const double date = EncodeDate(2024, 3, 1);
  // The expected property is its length-prefixed name, the tag and the eight bytes of the double.
  QByteArray stored = modeltest::shortString("Date") + char(vaDate);
  stored.append(reinterpret_cast<const char*>(&date), 8);
  EXPECT_EQ(bytes.count(stored), 1) << hexOf(bytes);
  // The expiry depends on the clock, so only its tag is compared and not the number after it.
  EXPECT_EQ(bytes.count(modeltest::shortString("SttlExpiry") + char(vaExtended)), 1);
  EXPECT_EQ(readCourses(bytes)->GetCourse(0)->GetDate(), date);
}

// Line n belongs to tooth n, so empty lines are kept up to the last tooth with a text and nothing
// follows it. Tooth 5 alone needs four empty lines before its "4"; teeth 1 and 32 need 30 between
// them. Without any text the value is still written, with its 20 bytes.
TEST_F(TreatmentCourseTest, PocketTextsAreLinesUpToTheLastOne) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> texts;
    QByteArray stored;
  } cases[] = {
      {"none", {}, QByteArray()},
      {"tooth 5", {{5, "4"}}, QByteArray("\r\n\r\n\r\n\r\n4\r\n")},
      {"teeth 1 and 32", {{1, "12"}, {32, "3"}}, QByteArray("12\r\n") + QByteArray("\r\n").repeated(30) + "3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto container = std::make_shared<TTestCourses>();
    TTreatmentCourse* course = container->NewCourse(1);
    for (const auto& [tooth, text] : c.texts) course->SetPocketText(tooth, QString::fromLatin1(text));
    const QByteArray bytes = ComponentToBytes(*container);
    // For tooth 5 the text has 4 * 2 + 3 = 11 bytes, which makes 31 in all. The longest case has
    // 67 bytes of text and still fits the length byte.
    QByteArray perio(19, '\0');
    perio.append(char(c.stored.size()));
    perio.append(c.stored);
    QByteArray value = modeltest::shortString("Perio") + char(vaBinary);
    const auto size = static_cast<quint32>(perio.size());
    value.append(reinterpret_cast<const char*>(&size), 4);
    EXPECT_EQ(bytes.count(value + perio), 1) << hexOf(bytes);
    // Keeps the container alive: `back` refers to a course that it owns.
    const auto read = readCourses(bytes);
    const TTreatmentCourse& back = *read->GetCourse(0);
    for (int32_t tooth = 1; tooth <= 32; ++tooth) EXPECT_EQ(back.GetPocketText(tooth), course->GetPocketText(tooth));
  }
}

// CR LF, a lone CR and a lone LF each end one line, so "1\r2\n\n4" gives teeth 1, 2 and 4 with an
// empty line for 3. A line keeps its first two characters, lines after the 32nd are ignored, and a
// byte above 127 reads as the Latin-1 character.
TEST_F(TreatmentCourseTest, StoredPocketLinesAreSplitAtAnyBreakAndCut) {
  struct Case {
    const char* name;
    QByteArray text;
    std::vector<std::pair<int32_t, QString>> pockets;  // every other tooth is empty
  } cases[] = {
      {"CR LF", "1\r\n\r\n3\r\n", {{1, "1"}, {3, "3"}}},
      {"CR and LF alone", "1\r2\n\n4", {{1, "1"}, {2, "2"}, {4, "4"}}},
      {"longer lines cut", "123\r\nabcd\r\n", {{1, "12"}, {2, "ab"}}},
      {"40 lines keep 32",
       [] {
         // Nine lines of 3 bytes and 31 of 4 make 151 bytes, which the one-byte length can still
         // express.
         QByteArray t;
         for (int i = 1; i <= 40; ++i) t += QByteArray::number(i) + "\r\n";
         return t;
       }(),
       [] {
         std::vector<std::pair<int32_t, QString>> p;
         for (int i = 1; i <= 32; ++i) p.push_back({i, QString::number(i)});
         return p;
       }()},
      {"8-bit text", "\xe9\r\n", {{1, QStringLiteral("\u00e9")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto container = readCourses(withPerio(perioWithText(c.text)));
    ASSERT_TRUE(container);
    const TTreatmentCourse& course = *container->GetCourse(0);
    for (int32_t tooth = 1; tooth <= 32; ++tooth) {
      // Stays empty for a tooth that isn't listed, so a text that lands on the wrong tooth fails
      // too.
      QString expected;
      for (const auto& [t, text] : c.pockets)
        if (t == tooth) expected = text;
      EXPECT_EQ(course.GetPocketText(tooth), expected) << tooth;
    }
  }
}

TEST_F(TreatmentCourseTest, ALineBreakInAPocketTextIsDroppedSoLaterTeethKeepTheirPlaces) {
  auto container = std::make_shared<TTestCourses>();
  TTreatmentCourse* course = container->NewCourse(1);
  // The characters on both sides of the break are joined. If the break were stored, "5" would be
  // read as tooth 3 and the later texts would each move down a tooth.
  course->SetPocketText(2, QStringLiteral("4\r\n5"));
  course->SetPocketText(3, QStringLiteral("\n6"));
  course->SetPocketText(4, QStringLiteral("7"));
  EXPECT_EQ(course->GetPocketText(2), QStringLiteral("45"));
  EXPECT_EQ(course->GetPocketText(3), QStringLiteral("6"));
  const auto read = readCourses(ComponentToBytes(*container));
  const TTreatmentCourse& back = *read->GetCourse(0);
  EXPECT_EQ(back.GetPocketText(2), QStringLiteral("45"));
  EXPECT_EQ(back.GetPocketText(3), QStringLiteral("6"));
  EXPECT_EQ(back.GetPocketText(4), QStringLiteral("7"));
}

TEST_F(TreatmentCourseTest, BadTeethAndPerioValuesAreRefusedWithWhereAndHowLong) {
  const QByteArray teeth40 = QByteArray("\x05Teeth\x0a\x28\x00\x00\x00", 10) + QByteArray(40, '\0');
  // Gives the value a correct length prefix and fills it with 3, a tooth type that is used
  // normally, so it is the number of bytes that the reader objects to.
  const auto withTeeth = [&](int size) {
    QByteArray value("\x05Teeth\x0a", 7);
    const auto n = static_cast<quint32>(size);
    value.append(reinterpret_cast<const char*>(&n), 4);
    return patched(fixture("courses-defaults.bin"), teeth40, value + QByteArray(size, '\x03'));
  };
  // Teeth must have exactly 40 bytes. Perio must have at least 20 and end exactly where its text
  // ends: a text of 3 bytes needs 23, so both 22 and 24 are refused.
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* property;
    const char* reason;
  } cases[] = {
      {"39 tooth bytes", withTeeth(39), "Teeth", "39 bytes of tooth types instead of 40"},
      {"41 tooth bytes", withTeeth(41), "Teeth", "41 bytes of tooth types instead of 40"},
      {"Perio of 19 bytes", withPerio(QByteArray(19, '\0')), "Perio",
       "19 bytes of periodontal values, at least 20 needed"},
      {"text past the end", withPerio(perioWithText("4\r\n").chopped(1)), "Perio",
       "pocket text of 3 bytes at offset 20 in 22 bytes of periodontal values"},
      {"bytes after the text", withPerio(perioWithText("4\r\n") + "x"), "Perio",
       "pocket text of 3 bytes at offset 20 in 24 bytes of periodontal values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TComponent> got;
    try {
      got = ComponentFromBytes(c.bytes);
      // Reached only when the bad bytes are accepted. The failure is recorded and the loop goes on
      // to the next case.
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      // The message has to name class and property. The offset that follows is left unchecked, as
      // it depends on the fixture.
      const QString message = e.message();
      EXPECT_TRUE(message.contains(QStringLiteral("TTreatmentCourse.%1 at offset ").arg(QLatin1String(c.property))))
          << message.toStdString();
      EXPECT_TRUE(message.endsWith(QLatin1String(c.reason))) << message.toStdString();
    }
    // The error has to leave no half-read component behind.
    EXPECT_FALSE(got);
  }
}

TEST_F(TreatmentCourseTest, TransactionIdsAreStoredAsTheGuidsBytes) {
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QStringLiteral("transaction_ids.txt")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  int rows = 0;
  while (!file.atEnd()) {
    // A row is the GUID text and the hex of its bytes, separated by one space. Lines with any
    // other number of fields are skipped.
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    if (fields.size() != 2) continue;
    ++rows;
    auto container = std::make_shared<TTestCourses>();
    TTreatmentCourse* c = container->NewCourse(1);
    c->SetTransactionIdBytes(QByteArray::fromHex(fields[1]));
    EXPECT_EQ(c->GetTransactionIdText(), QString::fromLatin1(fields[0]));
    const QByteArray bytes = ComponentToBytes(*container);
    // A vaString value has one length byte before its data, here 16. The identifier is kept as raw
    // bytes and not as its text of 36 characters.
    const QByteArray stored = modeltest::shortString("TransactionId") + char(vaString) + char(16) + QByteArray::fromHex(fields[1]);
    EXPECT_EQ(bytes.count(stored), 1) << fields[0].constData();
    EXPECT_EQ(readCourses(bytes)->GetCourse(0)->GetTransactionIdText(), QString::fromLatin1(fields[0]));
  }
  // Without this an empty or wrongly separated file would pass with nothing compared.
  EXPECT_GT(rows, 0);

  // No identifier is not written; one of another stored length goes back as read.
  auto container = std::make_shared<TTestCourses>();
  TTreatmentCourse* c = container->NewCourse(1);
  EXPECT_FALSE(ComponentToBytes(*container).contains("TransactionId"));
  // The length is given because of the zero byte in the middle, which would otherwise end the
  // literal.
  c->SetTransactionIdBytes(QByteArray("\x01\x00\x9d", 3));
  const QByteArray odd = modeltest::shortString("TransactionId") + char(vaString) + char(3) + QByteArray("\x01\x00\x9d", 3);
  // Written, read and written again, so the three bytes have to survive both directions unchanged.
  EXPECT_EQ(ComponentToBytes(*readCourses(ComponentToBytes(*container))).count(odd), 1);

  // A new identifier is fresh GUID text and leaves the course unmodified.
  auto fresh = std::make_shared<TTreatmentCourse>();
  fresh->NewTransactionId();
  EXPECT_EQ(fresh->GetTransactionIdBytes().size(), 16);
  // The identifier belongs to the transmission, not to what the user edits, so it must not make
  // the course ask to be saved.
  EXPECT_FALSE(fresh->GetModified());
}

TEST_F(TreatmentCourseTest, ClaimStateOnCompletion) {
  const TDateTime day = EncodeDate(2024, 5, 1);
  // With SendGP17 set, a completion date moves esOpen and esDontSend to esReadyToSend and leaves
  // the states of a claim already under way alone. Without SendGP17 the state stays. Clearing the
  // date leads to esDontSend, even from esSent.
  struct Case {
    TEdiStatus before;
    bool sendGP17;
    TDateTime completion;
    TEdiStatus after;
  } cases[] = {
      {esOpen, true, day, esReadyToSend},     {esDontSend, true, day, esReadyToSend},
      {esOpen, false, day, esOpen},           {esDontSend, false, day, esDontSend},
      {esSent, true, day, esSent},            {esRejectedByBoard, true, day, esRejectedByBoard},
      {esComplete, true, day, esComplete},    {esSent, true, 0, esDontSend},
      {esReadyToSend, false, 0, esDontSend},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.before) << " " << c.sendGP17 << " " << c.completion);
    TTreatmentCourse course;
    if (c.completion == 0) course.SetCompletionDate(day - 1);  // so that clearing it is a change
    // Has to follow the preparing SetCompletionDate, which may change the state itself.
    course.SetEdiStatus(c.before);
    course.SetSendGP17(c.sendGP17);
    course.SetCompletionDate(c.completion);
    EXPECT_EQ(course.GetEdiStatus(), c.after);
    EXPECT_TRUE(course.GetModified());
  }
  // Setting the same date changes nothing.
  TTreatmentCourse course;
  course.SetEdiStatus(esSent);
  // The date is already 0, so the rule for clearing it must not run; otherwise esSent would turn
  // into esDontSend.
  course.SetCompletionDate(0);
  EXPECT_EQ(course.GetEdiStatus(), esSent);
}

TEST_F(TreatmentCourseTest, IsEdiReady) {
  // Ready takes SendGP17, a completed NHS item or an exemption, completion or Regulation 9, and a
  // suitable state. The Regulation 9 row is ready although its course is incomplete and already
  // esSent, while a completed course in esSent is not. A rejected claim is ready only once its
  // errors are corrected.
  struct Case {
    bool sendGP17;
    TExemptionType exemption;
    bool completedNhsItem;
    bool regulation9;
    bool complete;
    TEdiStatus state;
    bool errorsCorrected;
    bool ready;
  } cases[] = {
      {true, etNone, true, false, true, esOpen, true, true},
      {false, etNone, true, false, true, esOpen, true, false},
      {true, etNone, false, false, true, esOpen, true, false},
      {true, etUnder18, false, false, true, esOpen, true, true},
      {true, etNone, true, true, false, esSent, true, true},
      {true, etNone, true, false, false, esOpen, true, false},
      {true, etNone, true, false, true, esDeliveryFailed, true, true},
      {true, etNone, true, false, true, esReadyToSend, true, true},
      {true, etNone, true, false, true, esRejectedByBoard, true, true},
      {true, etNone, true, false, true, esRejectedByBoard, false, false},
      {true, etNone, true, false, true, esSent, true, false},
      {true, etNone, true, false, true, esDontSend, true, false},
      {true, etNone, true, false, true, esComplete, true, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++row);
    TTreatmentCourse course;
    course.SetSendGP17(c.sendGP17);
    course.SetExemption(c.exemption);
    // A new course's default fee type is 1, which the item takes over. That makes it an NHS item,
    // so completing it is all that the third column has to decide.
    const std::shared_ptr<TTreatment> item = course.NewTreatment();
    item->SetText(QStringLiteral("0101"));
    item->SetComplete(c.completedNhsItem);
    course.SetRegulation9(c.regulation9);
    if (c.complete) course.SetCompletionDate(EncodeDate(2024, 5, 1));
    // Set after the completion date, which would otherwise move esOpen or esDontSend on to
    // esReadyToSend and spoil the row.
    course.SetEdiStatus(c.state);
    course.SetErrorsCorrected(c.errorsCorrected);
    EXPECT_EQ(course.GetIsEdiReady(), c.ready);
  }
}

TEST_F(TreatmentCourseTest, OpenClaimsAndIncompleteTransactions) {
  // The three answers differ on purpose: a rejected or undelivered claim is open but awaits
  // nothing, one in the outbox awaits a response without being open, and an acknowledged one is
  // open and awaiting although its transaction is no longer incomplete.
  struct Case {
    TEdiStatus state;
    bool open;        // with SendGP17
    bool incomplete;  // with a transaction identifier
    bool awaiting;
  } cases[] = {
      {esOpen, false, true, false},           {esDontSend, false, false, false},
      {esDeliveryFailed, true, false, false}, {esRejectedByBoard, true, false, false},
      {esReadyToSend, false, false, false},   {esWaitingInOutbox, false, true, true},
      {esSent, true, true, true},             {esDelivered, true, true, true},
      {esAcknowledged, true, false, true},    {esComplete, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.state));
    TTreatmentCourse course;
    course.SetEdiStatus(c.state);
    EXPECT_EQ(course.GetIsOpenClaim(), c.open);
    // Without a transaction identifier no state counts as an incomplete transaction.
    EXPECT_FALSE(course.GetIsTransactionIncomplete());
    EXPECT_EQ(course.GetIsAwaitingEdiResponse(), c.awaiting);
    course.NewTransactionId();
    EXPECT_EQ(course.GetIsTransactionIncomplete(), c.incomplete);
    course.SetSttl(60);
    // An expiry counts only while the transaction is incomplete, even though SetSttl has just been
    // called in each case.
    EXPECT_EQ(course.GetHasSttlExpiry(), c.incomplete);
    course.SetSendGP17(false);
    EXPECT_FALSE(course.GetIsOpenClaim());
  }
}

// Stands in for the clock, so that message times and expiry dates can be compared exactly.
TDateTime fixedNow() { return EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 0, 0); }

// A rejection puts the flag down whatever it was: until the practice corrects the
// course (the patient window's OK), the claim is not offered again.
TEST_F(TreatmentCourseTest, ARejectionLeavesTheErrorsToBeCorrected) {
  TTreatmentCourse course;
  course.SetClock(&fixedNow);
  ASSERT_TRUE(course.GetErrorsCorrected());  // as every new course
  course.SetEdiStatus(esSent);
  // The last argument says whether the transaction's time to live has expired; here it has not.
  course.SetEdiResult(esRejectedByBoard, QStringLiteral("E000123. The treatment item is not allowed"), false);
  EXPECT_EQ(course.GetEdiStatus(), esRejectedByBoard);
  EXPECT_FALSE(course.GetErrorsCorrected());
}

TEST_F(TreatmentCourseTest, EdiResultsAndMessages) {
  TTreatmentCourse course;
  course.SetClock(&fixedNow);
  course.SetEdiStatus(esSent);
  course.SetErrorsCorrected(false);
  course.SetEdiResult(esRejectedByBoard, QStringLiteral("Rejected"), true);
  EXPECT_EQ(course.GetEdiStatus(), esRejectedByBoard);
  EXPECT_FALSE(course.GetErrorsCorrected());
  EXPECT_TRUE(course.GetSttlExpired());
  // Each message is stored with the time of the course's own clock, so the text is the same on any
  // day the test runs.
  EXPECT_EQ(course.GetEdiErrorString(), QStringLiteral("07-Mar-2024 14:05: Rejected"));

  // Completes the course while its errors are uncorrected and its expiry flag is up, to show below
  // which of the two a later result still changes.
  course.SetEdiStatus(esComplete);
  TTreatmentCourse fresh;  // a course whose flag is still down
  fresh.SetClock(&fixedNow);
  for (TTreatmentCourse* c : {&course, &fresh}) {
    c->SetEdiResult(esDelivered, QStringLiteral("Paid"), false);
    EXPECT_TRUE(c->GetErrorsCorrected());
  }
  // esComplete is final: the messages and ErrorsCorrected change, not the state.
  EXPECT_EQ(course.GetEdiStatus(), esComplete);
  // The result passed false, but on a completed course it leaves the expiry flag as it was.
  EXPECT_TRUE(course.GetSttlExpired());
  // The newest message comes first, with an empty line between two messages.
  EXPECT_EQ(course.GetEdiErrorString(),
            QStringLiteral("07-Mar-2024 14:05: Paid\r\n\r\n07-Mar-2024 14:05: Rejected"));
  EXPECT_EQ(fresh.GetEdiStatus(), esDelivered);
  // A result arriving from outside doesn't mark the course as modified, unlike SetEdiStatus.
  EXPECT_FALSE(fresh.GetModified());

  // SetEdiStatus clears the expiry for the states that restart the transaction.
  course.SetEdiStatus(esSent);
  EXPECT_FALSE(course.GetSttlExpired());

  TTreatmentCourse timed;
  timed.SetClock(&fixedNow);
  timed.SetSttl(3600);
  EXPECT_EQ(timed.GetSttl(), 3600);
  // A TDateTime counts days, so 3600 seconds are 1/24. The comparison allows for rounding in the
  // last digits.
  EXPECT_DOUBLE_EQ(timed.GetSttlExpiry(), fixedNow() + 1.0 / 24);
  EXPECT_TRUE(timed.GetModified());
}

TEST_F(TreatmentCourseTest, AG3AmountsAreWholePence) {
  TTreatmentCourse course;
  course.SetAG3Amount(40.5);
  EXPECT_EQ(valueText(course, "AG3Amount"), QStringLiteral("4050"));
  EXPECT_EQ(course.GetAG3Amount(), 40.5);
  EXPECT_TRUE(course.GetModified());

  TTreatmentCourse zero;
  // 0.4 pence rounds to 0, the amount a new course already has, so the setter sees no difference.
  zero.SetAG3Amount(0.004);  // 0 pence: no change
  EXPECT_FALSE(zero.GetModified());

  TTreatmentCourse unmodified;
  // Writes the stored pence directly, past SetAG3Amount, so the course holds an amount while its
  // modified flag is still down.
  GetPropInfo(unmodified, "AG3Amount")->SetOrd(&unmodified, 4050);  // as read from a stream
  // 4050.4 pence rounds to the 4050 already held. The comparison is made in pence and not on the
  // doubles.
  unmodified.SetAG3Amount(40.504);
  EXPECT_EQ(unmodified.GetAG3Amount(), 40.5);
  EXPECT_FALSE(unmodified.GetModified());

  // NaN and amounts beyond 32-bit pence are refused and change nothing.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 21474836.48, -21474836.49, 1e300}) {
    // The limits are those of a signed 32-bit number of pence: 21474836.48 is one penny above the
    // largest and -21474836.49 one below the smallest.
    EXPECT_THROW(unmodified.SetAG3Amount(bad), EArvaleError) << bad;
    EXPECT_EQ(unmodified.GetAG3Amount(), 40.5);
    EXPECT_FALSE(unmodified.GetModified());
  }
  // The largest amount that fits, 2147483647 pence, is accepted to the penny.
  unmodified.SetAG3Amount(21474836.47);
  EXPECT_EQ(valueText(unmodified, "AG3Amount"), QStringLiteral("2147483647"));
}

TEST_F(TreatmentCourseTest, WhichSettersRaiseTheModifiedFlag) {
  // Edits of the course and its claim raise the flag, whereas details of the transmission, such as
  // its number, sent date and error messages, do not. SetEdiStatus is an edit in this sense, and
  // even an empty collection of enclosures counts as one.
  struct Case {
    const char* name;
    std::function<void(TTreatmentCourse&)> set;
    bool modifies;
  } cases[] = {
      {"SetDate", [](TTreatmentCourse& c) { c.SetDate(EncodeDate(2024, 1, 2)); }, true},
      {"SetExemption", [](TTreatmentCourse& c) { c.SetExemption(etUnder18); }, true},
      {"SetTrauma", [](TTreatmentCourse& c) { c.SetTrauma(true); }, true},
      {"SetDefaultFeeType", [](TTreatmentCourse& c) { c.SetDefaultFeeType(2); }, true},
      {"SetToothType", [](TTreatmentCourse& c) { c.SetToothType(16, 3); }, true},
      {"SetBrushing", [](TTreatmentCourse& c) { c.SetBrushing(1, 2); }, true},
      {"SetCpitn", [](TTreatmentCourse& c) { c.SetCpitn(6, 2); }, true},
      {"SetInterdental", [](TTreatmentCourse& c) { c.SetInterdental(3, 2); }, true},
      {"SetPocketText", [](TTreatmentCourse& c) { c.SetPocketText(32, QStringLiteral("5")); }, true},
      {"SetEdiStatus", [](TTreatmentCourse& c) { c.SetEdiStatus(esSent); }, true},
      {"SetCompletionAG3", [](TTreatmentCourse& c) { c.SetCompletionAG3(3); }, true},
      {"SetCompletionExType", [](TTreatmentCourse& c) { c.SetCompletionExType(etAG2); }, true},
      {"SetExemptionStatusChanged", [](TTreatmentCourse& c) { c.SetExemptionStatusChanged(true); }, true},
      {"SetObservations", [](TTreatmentCourse& c) { c.SetObservations(QStringLiteral("x")); }, true},
      {"SetRecipientDOB", [](TTreatmentCourse& c) { c.SetRecipientDOB(1); }, true},
      {"SetEnclosures", [](TTreatmentCourse& c) { c.SetEnclosures(TCollection(TEnclosure::StaticClass())); }, true},
      {"NextSubmission", [](TTreatmentCourse& c) { c.NextSubmission(); }, true},
      {"NewTreatment", [](TTreatmentCourse& c) { c.NewTreatment(); }, true},
      {"SetDefaultStaffID", [](TTreatmentCourse& c) { c.SetDefaultStaffID(4); }, false},
      {"SetEdiTransmissionID", [](TTreatmentCourse& c) { c.SetEdiTransmissionID(4); }, false},
      {"SetEdiSentDate", [](TTreatmentCourse& c) { c.SetEdiSentDate(4); }, false},
      {"AddEdiError", [](TTreatmentCourse& c) { c.AddEdiError(QStringLiteral("x")); }, false},
      {"NewTransactionId", [](TTreatmentCourse& c) { c.NewTransactionId(); }, false},
      {"SetAG3Amount while not etAG3", [](TTreatmentCourse& c) { c.SetAG3Amount(1); }, true},
      {"same values", [](TTreatmentCourse& c) {
         // These are the values a directly constructed course starts with, so each setter has to
         // notice that nothing changes.
         c.SetDate(0);
         c.SetExemption(etNone);
         c.SetDefaultFeeType(1);
         c.SetToothType(16, 0);
         c.SetBrushing(1, 0);
         c.SetPocketText(1, QString());
         c.SetObservations(QString());
         c.SetEdiStatus(esDontSend);
       }, false},
      {"outside the teeth and sextants", [](TTreatmentCourse& c) {
         // Valid teeth are 11 to 50, sextants 1 to 6 and pocket teeth 1 to 32. The numbers next to
         // each range are ignored without an error and without raising the flag.
         c.SetToothType(10, 1);
         c.SetToothType(51, 1);
         for (int32_t s : {0, 7, -1}) {
           c.SetBrushing(s, 1);
           c.SetCpitn(s, 1);
           c.SetInterdental(s, 1);
         }
         c.SetPocketText(0, QStringLiteral("1"));
         c.SetPocketText(33, QStringLiteral("1"));
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new course for each case, because a flag raised by one setter would hide what the next one
    // does.
    TTreatmentCourse course;
    c.set(course);
    EXPECT_EQ(course.GetModified(), c.modifies);
  }
}

TEST_F(TreatmentCourseTest, TeethAndSextantsOutsideTheirRangeReadAsNothing) {
  TTreatmentCourse course;
  // Fills the valid places with values other than nothing, so that an index off by one would
  // return a neighbour's value instead of 0 or an empty text.
  course.AssignToothFlags(nullptr, 25);
  for (int32_t s = 1; s <= 6; ++s) {
    course.SetBrushing(s, 1);
    course.SetCpitn(s, 1);
    course.SetInterdental(s, 1);
  }
  for (int32_t t = 1; t <= 32; ++t) course.SetPocketText(t, QStringLiteral("9"));
  for (int32_t tooth : {10, 51, 0, -11}) EXPECT_EQ(course.GetToothType(tooth), 0) << tooth;
  for (int32_t s : {0, 7, -1, 100}) {
    EXPECT_EQ(course.GetBrushing(s), 0);
    EXPECT_EQ(course.GetCpitn(s), 0);
    EXPECT_EQ(course.GetInterdental(s), 0);
  }
  for (int32_t t : {0, 33, -1}) EXPECT_EQ(course.GetPocketText(t), QString());
}

// The age decides between two sets: up to 7, positions 1 to 5 get type 1; from 8, positions 1 to 8
// get type 3. Numbers ending in 9 or 0 lie in the range of 11 to 50 but are no teeth and stay 0.
TEST_F(TreatmentCourseTest, ToothFlagsByAgeOrFromAnotherCourse) {
  TTreatmentCourse child, adult, copy;
  child.AssignToothFlags(nullptr, 7);
  adult.AssignToothFlags(nullptr, 8);
  // Tooth 19 is 0 in the child's course, so this 4 shows whether the copy overwrites such places
  // too.
  copy.SetToothType(19, 4);
  // With another course given, its types are taken and the age of 30 plays no part.
  copy.AssignToothFlags(&child, 30);
  for (int32_t tooth = 11; tooth <= 50; ++tooth) {
    const int last = tooth % 10;
    EXPECT_EQ(child.GetToothType(tooth), last >= 1 && last <= 5 ? 1 : 0) << tooth;
    EXPECT_EQ(adult.GetToothType(tooth), last >= 1 && last <= 8 ? 3 : 0) << tooth;
    EXPECT_EQ(copy.GetToothType(tooth), child.GetToothType(tooth)) << tooth;
  }
  EXPECT_TRUE(adult.GetToothTypesPresent());
  EXPECT_EQ(adult.GetTeethData().size(), 40);
  // The index is the tooth less 11, so index 5 is tooth 16.
  EXPECT_EQ(uint8_t(adult.GetTeethData()[5]), 3);  // tooth 16
}

TEST_F(TreatmentCourseTest, NewTreatmentsTakeTheDefaultsInOneReport) {
  struct Case {
    // The last row has a fee type of 0, which is still reported as a change. A staff number of 0
    // is not.
    int32_t feeType, staff;
  } cases[] = {{1, 0}, {2, 7}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feeType);
    TTreatmentCourse course;
    course.SetDefaultFeeType(c.feeType);
    course.SetDefaultStaffID(c.staff);
    // A report is packed into one number, the kind above the low 16 bits and the changes in them,
    // so kind and changes are compared at once.
    std::vector<uint32_t> reports;
    course.Treatments().SetOnChange(
        [&](TTreatment&, uint8_t kind, TTreatmentChanges changes) { reports.push_back(kind * 0x10000 + changes.Bits()); });
    const std::shared_ptr<TTreatment> item = course.NewTreatment();
    EXPECT_EQ(item->GetFeeType(), c.feeType);
    EXPECT_EQ(item->GetStaffID(), c.staff);
    EXPECT_EQ(item->GetVisit(), 1);
    // Fee type and staff are set before the single report goes out, so a listener never sees the
    // new item without its defaults.
    ASSERT_EQ(reports.size(), 1u);
    TTreatmentChanges expected{TTreatmentChange::FeeType};
    if (c.staff) expected.Include(TTreatmentChange::StaffID);
    EXPECT_EQ(reports[0], 0x10000u + expected.Bits());
  }
}

TEST_F(TreatmentCourseTest, ItemsAreCountedAndFreedOnlyFromTheirOwnCourse) {
  TTreatmentCourse course, other;
  const std::shared_ptr<TTreatment> a = course.NewTreatment();
  const std::shared_ptr<TTreatment> b = course.NewTreatment();
  const std::shared_ptr<TTreatment> foreign = other.NewTreatment();
  b->SetComplete(true);
  a->SetFeeType(1);
  b->SetFeeType(1);
  // Only `a` counts as an estimate, since `b` is complete. With fee type 1, `b` is also the
  // completed NHS item.
  EXPECT_EQ(course.EstimateOnlyCount(), 1);
  EXPECT_TRUE(course.HasCompletedNhsItem());

  // An item of another course and a null pointer are both ignored, and neither course loses
  // anything.
  course.FreeTreatment(foreign.get());
  course.FreeTreatment(nullptr);
  EXPECT_EQ(course.TreatmentCount(), 2);
  EXPECT_EQ(other.TreatmentCount(), 1);

  std::vector<int32_t> ids;
  a->SetID(4);
  b->SetID(9);
  course.GetSubObjects([&](TIDItem& item) { ids.push_back(item.GetID()); });
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 9}));

  // The later item moves up: `b` goes from index 1 to 0, and index 1 then raises an error.
  course.FreeTreatment(a.get());
  EXPECT_EQ(course.TreatmentCount(), 1);
  EXPECT_EQ(course.GetTreatment(0), b);
  EXPECT_THROW(course.GetTreatment(1), EListError);
  EXPECT_THROW(course.DeleteTreatment(1), EListError);
  course.DeleteTreatment(0);
  EXPECT_EQ(course.TreatmentCount(), 0);
  EXPECT_FALSE(course.HasCompletedNhsItem());
}

TEST_F(TreatmentCourseTest, ReconciliationAndNeighbours) {
  auto container = std::make_shared<TTestCourses>();
  // The pointers are plain because the container owns its courses; it has to live as long as they
  // are used.
  TTreatmentCourse* first = container->NewCourse(1);
  TTreatmentCourse* second = container->NewCourse(2);
  EXPECT_EQ(first->GetPreviousCourse(), nullptr);
  // The neighbour comes back as an ITreatmentCourse, so the course is cast to that interface
  // before the two pointers are compared.
  EXPECT_EQ(first->GetNextCourse().get(), static_cast<ITreatmentCourse*>(second));
  EXPECT_EQ(second->GetPreviousCourse().get(), static_cast<ITreatmentCourse*>(first));
  EXPECT_EQ(second->GetNextCourse(), nullptr);
  // A course outside a container has no neighbours.
  EXPECT_EQ(TTreatmentCourse().GetNextCourse(), nullptr);

  const std::shared_ptr<TTreatment> item = first->NewTreatment();
  item->SetComplete(true);
  EXPECT_FALSE(first->GetIsUnreconciled());  // not complete
  first->SetCompletionDate(EncodeDate(2024, 1, 1));
  EXPECT_TRUE(first->GetIsUnreconciled());
  first->SetReconciled(true);
  EXPECT_FALSE(first->GetIsUnreconciled());
  first->SetReconciled(false);
  // The flag Reconciled is down again, but the one completed item no longer has fee type 1, so
  // there is nothing left to reconcile.
  item->SetFeeType(2);
  EXPECT_FALSE(first->GetIsUnreconciled());

  first->SetExemption(etAG3);
  first->SetAG3Amount(20);
  // While ExemptionStatusChanged is false, the exemption and amount given at acceptance apply.
  EXPECT_EQ(first->GetEffectiveExemption(), etAG3);
  EXPECT_EQ(first->GetAG3Charge(), 20);
  first->SetCompletionExType(etNone);
  first->SetCompletionAG3(7.5);
  first->SetExemptionStatusChanged(true);
  // Once the flag is set, the completion values apply, so the charge becomes 7.5 instead of 20.
  // Exempt still follows the original exemption, which is etAG3.
  EXPECT_EQ(first->GetEffectiveExemption(), etNone);
  EXPECT_EQ(first->GetAG3Charge(), 7.5);
  EXPECT_TRUE(first->GetExempt());
  // Lowering Exempt also resets the exemption itself, so the two can't contradict each other.
  first->SetExempt(false);
  EXPECT_EQ(first->GetExemption(), etNone);
}

}  // namespace
