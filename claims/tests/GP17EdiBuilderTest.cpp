// The GP17 interchange: the bytes of a hand-written file, the field rules by table,
// the submission count and references, and failed courses cut out of the file.

#include "claims/EdiErrorLogger.h"
#include "claims/GP17EdiBuilder.h"
#include "dataserver/TarvisServer.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/decl/EdiExceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Builds GP17 interchanges from patients and courses made in memory and compares the bytes with a
// stored file or with expected segments. A builder writes the header when constructed, BuildCourse
// adds one message or cuts out a failed one, and SaveToFile completes the text. Most tests spoil
// or extend a small valid course and read one segment back through the fixture's helpers, while
// refusals are read from the shared error logger. A second fixture opens a data file, because new
// references are drawn from a server counter. This first function lets gtest print a QString as
// readable text in its failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A CHI number starts with the birth date, its ninth digit is even for a female and odd for a
// male, and the tenth is a modulus 11 check digit. Here the ninth is 4, and the weighted sum is
// 88, which leaves check digit 0. Changing one digit means working out the last one again.
const QString FemaleChi = QStringLiteral("0101901240");
// The ninth digit 3 marks a male; the weighted sum 86 leaves 9 over a multiple of 11, so the check
// digit is 11 - 9 = 2.
const QString MaleChi = QStringLiteral("0101901232");
constexpr int32_t ListNumber = 12345;
constexpr int32_t Pin = 678;

// A fixture that cannot be opened gives "<missing>" instead of an empty array, so the comparison
// fails with a text that tells why.
QByteArray Golden() {
  QFile file(QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fixtures/gp17-two-courses.edi"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::shared_ptr<TDentalPatient> Patient(int32_t code, const QString& title, const QString& forename,
                                        const QString& surname, TSex sex, const QString& chi, TDateTime born) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetCode(code);
  patient->SetTitle(title);
  patient->SetForename(forename);
  patient->SetSurname(surname);
  patient->SetSex(sex);
  patient->SetChiNumber(chi);
  patient->SetDOB(born);
  // The line break matters: the two lines come out as separate components, "1 HIGH
  // STREET:ARVALE::::", in the PAT segment.
  patient->SetAddress(QStringLiteral("1 High Street\nArvale"));
  return patient;
}

// A course with an EDI reference and a completed pricing holding the given totals and
// no EDI items.
std::shared_ptr<TTreatmentCourse> Course(int32_t id, int32_t ediRef, TDateTime date, TDateTime completion,
                                         double fee = 0, double charge = 0) {
  // A completion date of 0 leaves the course open. With fee and charge both 0 the pricing exists
  // but has no item, which is still enough to claim and gives "CHX+0+0+"; a course without any
  // completed pricing is refused.
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetID(id);
  course->SetEDIRef(ediRef);
  course->SetDate(date);
  course->SetCompletionDate(completion);
  // The first figure is the ceiling on the patient's charge that ChargesInPence runs into: a
  // charge of 400.125 is written as 38400 pence.
  auto pricing = std::make_shared<TCoursePricing>(384.0, 390.0);
  if (fee != 0 || charge != 0) pricing->AddItem(QStringLiteral("0101"), 1, QStringLiteral("Exam"), fee, charge, 0, nullptr, true);
  course->SetCompletedPricing(pricing);
  return course;
}

// The course must have a completed pricing, as the pointer is followed unchecked. The returned
// reference outlives the local pointer, so it relies on the pricing keeping the same object;
// changes made through it are what the builder later reads.
IEdiPricing& EdiOf(ITreatmentCourse& course) {
  std::shared_ptr<IEdiPricing> edi;
  course.GetCompletedPricing()->GetEdiPricing(edi);
  return *edi;
}

// Adds a new item at each call, even for a code already in the category. Merging equal codes is
// left to the builder, so tests can give it duplicates.
void AddTreatment(ITreatmentCourse& course, int32_t category, const QString& code, int32_t count,
                  std::initializer_list<int32_t> teeth) {
  TEdiTreatmentItem& item = EdiOf(course).GetCategory(category).Add();
  item.Code = code;
  item.Count = count;
  for (const int32_t tooth : teeth) item.AddTooth(tooth, {});
}

// This fixture opens no data server. Its courses therefore carry a reference of their own and stay
// within ten submissions, since a course without a reference, or one past its tenth submission,
// draws a new one from the server's counter.
class GP17EdiBuilderTest : public ::testing::Test {
protected:
  // The header holds the current date and time, so the stored bytes can match only with a fixed
  // clock: this one gives "240615:1030".
  testsupport::FixedClock clock{EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 0, 0)};
  // Tests that loop over failures put a new logger here. They must do so before calling builder(),
  // which hands over the logger held at that moment.
  std::shared_ptr<TEdiErrorLogger> logger = std::make_shared<TEdiErrorLogger>();

  std::unique_ptr<TGP17EdiBuilder> builder(const QString& site = QStringLiteral("123"), int32_t serial = 42) {
    // The false ends the UNB segment with 0; the sender test passes true and gets 1.
    return std::make_unique<TGP17EdiBuilder>(logger, false, serial, site);
  }

  // Mrs Siobhan O'Brien's course 123: every segment of a claim.
  static std::pair<std::shared_ptr<TDentalPatient>, std::shared_ptr<TTreatmentCourse>> fullCourse() {
    auto patient = Patient(501, QStringLiteral("Mrs"), QStringLiteral("Siobhan"), QStringLiteral("O'Brien"),
                           sexFemale, FemaleChi, EncodeDate(1990, 1, 1));
    patient->SetMaidenName(QStringLiteral("Kelly"));
    // The break is a carriage return with a line feed and the second line has an apostrophe, so
    // the stored file covers both line splitting and the release of a service character.
    patient->SetAddress(QStringLiteral("12 Main Street\r\nFlat 2, O'Brien House\r\nArvale"));
    patient->SetPostcode(QStringLiteral("ze1 0aa"));
    // The completion date stays 0 because prior approval, switched on by the true given to
    // ApplyCalculatedTotals below, is claimed only for an open course.
    auto course = Course(123, 123, EncodeDate(2024, 3, 5) + EncodeTime(9, 15, 0, 0), 0, 45.60, 36.48);
    course->SetApprovalDate(EncodeDate(2024, 3, 20));
    course->ApplyCalculatedTotals(true, 0, 0, 0, 0);
    course->SetTypeOfClaim(tcAnotherDentist);
    course->SetArrangements(TTreatmentArrangements{taTrauma});
    course->SetExemption(etIncomeSupport);
    course->SetExemptionEvidence(true);
    course->SetSupportingDetails(QStringLiteral(" N.I. AB123456C "));
    AddTreatment(*course, 0, QStringLiteral("123456"), 2, {11, 21});
    // The same code twice with one tooth each: the builder has to merge them into one entry with
    // the counts added up.
    AddTreatment(*course, 0, QStringLiteral("0101"), 1, {11});
    AddTreatment(*course, 0, QStringLiteral("0101"), 1, {21});
    AddTreatment(*course, 1, QStringLiteral("1420"), 1, {36});
    TSurfaces mo;
    mo.Include(sfMedial);
    mo.Include(sfOcclusal);
    // Tooth 36 is added before 21 on purpose, as the charting is written in tooth order and not in
    // the order of adding.
    EdiOf(*course).GetCharting().Add(36, TEdiCharting::SpecialFillingChartCode, 2, mo);
    EdiOf(*course).GetCharting().Add(21, 1, 0, {});
    // Blanks at both ends, an apostrophe and a length well over 65 characters make this text go
    // through trimming, releasing and wrapping.
    course->SetObservations(QStringLiteral(
        "  Patient's upper left molar was sensitive to cold; advised a desensitising paste and a review in "
        "three months' time. Patient prefers morning appointments.\r\n"));
    course->SetXRaysAvailable(true);
    course->SetModelsAvailable(true);
    return {patient, course};
  }

  // Mr John Smith's complete course 1000000: nothing but the 8 segments every claim has.
  static std::pair<std::shared_ptr<TDentalPatient>, std::shared_ptr<TTreatmentCourse>> minimalCourse() {
    auto patient = Patient(502, QStringLiteral("Mr"), QStringLiteral("John"), QStringLiteral("Smith"), sexMale,
                           MaleChi, EncodeDate(1970, 5, 6));
    auto course = Course(124, 1000000, EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 20));
    // Three earlier submissions, so the first build is the fourth. A test may build this course
    // seven times before the count reaches 10; an eighth build would ask for a new reference.
    for (int i = 0; i < 3; ++i) course->NextSubmission();
    return {patient, course};
  }

  // The message of one course alone, UNB and UNZ left out; the empty text when it failed.
  QByteArray message(const std::shared_ptr<TDentalPatient>& patient, const std::shared_ptr<TTreatmentCourse>& course) {
    auto b = builder();
    const QByteArray start = b->GetText();
    if (!b->BuildCourse(patient, course, ListNumber, Pin)) return {};
    return b->GetText().mid(start.size());
  }

  // The one segment with this tag of a course's message.
  QByteArray segment(const std::shared_ptr<TDentalPatient>& patient, const std::shared_ptr<TTreatmentCourse>& course,
                     const QByteArray& tag) {
    const QByteArray text = message(patient, course);
    QByteArray current;
    for (qsizetype i = 0; i < text.size(); ++i) {
      // An apostrophe met here ends a segment, since released ones are consumed below. The "+" in
      // the comparison makes the whole tag match and not just its beginning.
      if (text[i] == '\'') {
        if (current.startsWith(tag + '+')) return current;
        current.clear();
        continue;
      }
      current += text[i];
      // Copies the character after a "?" along with it. In "OBS+DON?'T" the apostrophe is taken
      // here, so the segment does not end at "DON?".
      if (text[i] == '?' && i + 1 < text.size()) current += text[++i];
    }
    return {};
  }

  QString lastError() const { return logger->Lines().isEmpty() ? QString() : logger->Lines().last(); }
};

TEST_F(GP17EdiBuilderTest, WritesTheHandWrittenInterchange) {
  auto b = builder();
  auto [patientA, courseA] = fullCourse();
  auto [patientB, courseB] = minimalCourse();
  EXPECT_TRUE(b->BuildCourse(patientA, courseA, ListNumber, Pin)) << lastError().toStdString();
  EXPECT_TRUE(b->BuildCourse(patientB, courseB, ListNumber, Pin)) << lastError().toStdString();
  EXPECT_EQ(b->MessageCount(), 2);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("A0DPD042.snd"));
  b->SaveToFile(path);
  // The second save must give the same file: the closing segment may not be written again.
  b->SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLatin1(file.readAll()), QString::fromLatin1(Golden()));
  // The counts rise on the courses themselves, from 0 to 1 here and from 3 to 4 for the prepared
  // second course.
  EXPECT_EQ(courseA->GetSubmissionCount(), 1);
  EXPECT_EQ(courseB->GetSubmissionCount(), 4);
}

TEST_F(GP17EdiBuilderTest, AFailedCourseBetweenTwoLeavesTheOthersBytes) {
  // Each way of failing, between the two courses of the hand-written file.
  struct Case {
    const char* name;
    // Each entry changes one thing in an otherwise valid full course, so the expected error can
    // come from that change alone.
    std::function<void(TDentalPatient&, TTreatmentCourse&)> spoil;
    QString error;
  };
  const std::vector<Case> cases = {
      {"bad postcode", [](TDentalPatient& p, TTreatmentCourse&) { p.SetPostcode(QStringLiteral("12345")); },
       QStringLiteral("\"12345\" is not a valid postcode")},
      {"no surname", [](TDentalPatient& p, TTreatmentCourse&) { p.SetSurname(QStringLiteral("  ")); },
       QStringLiteral("surname missing")},
      {"five-digit code", [](TDentalPatient&, TTreatmentCourse& c) { AddTreatment(c, 0, QStringLiteral("12345"), 1, {}); },
       QStringLiteral("\"12345\" is not a valid NHS code")},
      {"code not a number", [](TDentalPatient&, TTreatmentCourse& c) { AddTreatment(c, 1, QStringLiteral("01a1"), 1, {}); },
       QStringLiteral("\"01a1\" is not a valid NHS code")},
      {"charting type outside the table", [](TDentalPatient&, TTreatmentCourse& c) { EdiOf(c).GetCharting().Add(11, 11, 0, {}); },
       QStringLiteral("tooth 11 has an unknown charting type (11)")},
      {"material outside the table", [](TDentalPatient&, TTreatmentCourse& c) { EdiOf(c).GetCharting().Add(11, 9, 4, {}); },
       QStringLiteral("tooth 11 has an unknown filling material (4)")},
      {"completed before it started",
       [](TDentalPatient&, TTreatmentCourse& c) { c.SetCompletionDate(EncodeDate(2024, 3, 4)); },
       QStringLiteral("course completion date (%1) is before course start date (%2)")
           .arg(DateToText(EncodeDate(2024, 3, 4)), DateToText(EncodeDate(2024, 3, 5)))},
      {"no legacy pricing", [](TDentalPatient&, TTreatmentCourse& c) { c.SetCompletedPricing(nullptr); },
       QStringLiteral("course has no completed NHS pricing to claim")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new logger for each case, so that exactly one line is expected below and it belongs to
    // this case.
    logger = std::make_shared<TEdiErrorLogger>();
    auto b = builder();
    auto [patientA, courseA] = fullCourse();
    auto [patientB, courseB] = minimalCourse();
    auto [bad, badCourse] = fullCourse();
    // Gives the failing course a reference of its own, different from those of its neighbours, so
    // any trace of it would show in the bytes.
    badCourse->SetEDIRef(777);
    badCourse->SetID(200);
    test.spoil(*bad, *badCourse);
    EXPECT_TRUE(b->BuildCourse(patientA, courseA, ListNumber, Pin));
    EXPECT_FALSE(b->BuildCourse(bad, badCourse, ListNumber, Pin));
    EXPECT_TRUE(b->BuildCourse(patientB, courseB, ListNumber, Pin));
    EXPECT_EQ(b->MessageCount(), 2);
    QTemporaryDir folder;
    b->SaveToFile(folder.filePath(QStringLiteral("A0DPD042.snd")));
    // Saving has completed the text in memory too, so GetText now equals the whole stored file,
    // trailer included. A failed course must add neither bytes nor a message to the count.
    EXPECT_EQ(QString::fromLatin1(b->GetText()), QString::fromLatin1(Golden()));
    ASSERT_EQ(logger->Lines().size(), 1);
    // Only the end of the line is compared; what stands before " - " is left out of this check.
    EXPECT_TRUE(lastError().endsWith(QStringLiteral(" - ") + test.error)) << lastError().toStdString();
    // The raised count stays on the course; the caller does not store it.
    EXPECT_EQ(badCourse->GetSubmissionCount(), 1);
  }
}

TEST_F(GP17EdiBuilderTest, SenderIsTheSiteNumberPaddedOrCutToFive) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"12", "00012"}, {"1234567", "12345"}, {" 123 ", "00123"}, {"12345", "12345"}, {"", "00000"}, {"ab1", "00AB1"}};
  for (const auto& [site, sender] : cases) {
    // The header is there before any course is built, since the constructor writes it.
    const QByteArray unb = builder(site)->GetText();
    // The site is trimmed, then cut to its first five characters or filled with zeros on the left:
    // " 123 " gives 00123 and "1234567" gives 12345. Letters are kept in upper case. The serial 42
    // is filled up to six digits.
    EXPECT_TRUE(unb.startsWith(("UNB+UNOA:1+" + sender + "+A0DPD::+240615:1030+000042++GP17++++0'").toLatin1()))
        << site.toStdString() << ": " << unb.toStdString();
  }
  // Six digits is a minimum width for the serial: one of seven digits is written in full, not cut
  // like the site.
  EXPECT_EQ(TGP17EdiBuilder(logger, true, 1234567, QStringLiteral("1")).GetText(),
            "UNB+UNOA:1+00001+A0DPD::+240615:1030+1234567++GP17++++1'");
}

TEST_F(GP17EdiBuilderTest, TreatmentCodesAndTeeth) {
  struct Case {
    // Category 0 is written to TST and category 1 to CUR; an empty expectation means that the
    // segment is left out.
    std::vector<std::tuple<int32_t, QString, int32_t, std::vector<int32_t>>> items;
    QByteArray tst;
    QByteArray cur;
  };
  const std::vector<Case> cases = {
      {{{0, "0101", 2, {11, 21}}}, "TST+0101:02:11:21", ""},
      {{{0, "123456", 2, {}}}, "TST+1234:56+1234:56", ""},
      {{{0, "123456", 1, {48}}, {1, "1420", 3, {}}}, "TST+1234:56:48", "CUR+1420:03"},
      // Equal codes merge, teeth in list order; codes in order ignoring case.
      {{{0, "1420", 1, {}}, {0, "0101", 1, {21}}, {0, "0101", 2, {11}}}, "TST+0101:03:21:11+1420:01", ""},
      {{{0, "012345", 1, {}}}, "TST+0123:45", ""},
  };
  for (const Case& test : cases) {
    auto [patient, course] = minimalCourse();
    for (const auto& [category, code, count, teeth] : test.items) {
      TEdiTreatmentItem& item = EdiOf(*course).GetCategory(category).Add();
      item.Code = code;
      item.Count = count;
      for (const int32_t tooth : teeth) item.AddTooth(tooth, {});
    }
    // A four-digit code carries a two-digit count and then its teeth. A six-digit code is split as
    // 1234:56 and has no count, so two of them without teeth are written twice. In the merging row
    // the counts 1 and 2 become 03, while the teeth stay in the order they were added, 21 before
    // 11.
    EXPECT_EQ(segment(patient, course, "TST"), test.tst) << lastError().toStdString();
    EXPECT_EQ(segment(patient, course, "CUR"), test.cur);
  }
}

TEST_F(GP17EdiBuilderTest, Charting) {
  TSurfaces mod;
  mod.Include(sfMedial);
  mod.Include(sfOcclusal);
  mod.Include(sfDistal);
  TSurfaces lingual;
  lingual.Include(sfLingual);
  struct Case {
    // Fields are tooth, chart code, material and surfaces. They are written as tooth, chart
    // letters, an empty component, surfaces and material, so tooth 46 with code 9 and material 1
    // gives "46:F::MOD:A".
    std::vector<TEdiChartingItem> items;
    QByteArray cht;
  };
  const std::vector<Case> cases = {
      {{{46, 9, 1, mod}}, "CHT+46:F::MOD:A"},
      {{{11, 10, 0, {}}}, "CHT+11:IN"},
      {{{14, 10, 0, mod}}, "CHT+14:IN::MOD"},
      {{{21, 9, 3, lingual}, {11, 6, 0, {}}, {18, 0, 0, {}}}, "CHT+11:C+18:+21:F::P:G"},
      {{{31, 7, 0, {}}, {32, 8, 0, {}}, {33, 2, 0, {}}, {34, 3, 0, {}}, {35, 4, 0, {}}, {36, 5, 0, {}}},
       "CHT+31:BR+32:BP+33:Z+34:R+35:E+36:A"},
  };
  for (const Case& test : cases) {
    auto [patient, course] = minimalCourse();
    for (const TEdiChartingItem& item : test.items)
      EdiOf(*course).GetCharting().Add(item.Tooth, item.ChartCode, item.Material, item.Surfaces);
    // Items come out sorted by tooth: 21, 11 and 18 are written as 11, 18 and 21. Empty components
    // at the end are dropped, as in "11:IN", but chart code 0 keeps its colon in "18:". The
    // lingual surface of upper tooth 21 is written as P.
    EXPECT_EQ(segment(patient, course, "CHT"), test.cht) << lastError().toStdString();
  }
}

TEST_F(GP17EdiBuilderTest, Postcodes) {
  const std::vector<std::pair<QString, QString>> valid = {
      {"ze10aa", "ZE1 0AA"}, {"g11ab", "G1  1AB"}, {"EH12 9XY", "EH129XY"}, {"M60 1QD", "M60 1QD"},
      // Outward codes ending in a letter.
      {"w1a1aa", "W1A 1AA"}, {"EC1A 1BB", "EC1A1BB"}, {"ec1a1bb", "EC1A1BB"}, {"  ", ""}, {"", ""}};
  for (const auto& [stored, claimed] : valid) {
    try {
      // The last three characters are the inward part, and the outward part is filled with blanks
      // to four: "g11ab" becomes "G1", two blanks and "1AB". A blank postcode stays empty and is
      // no error. Escape raises the letters, so this comparison does not show whether
      // ClaimPostcode does so itself.
      EXPECT_EQ(TEdifactBuilder::Escape(TGP17EdiBuilder::ClaimPostcode(stored)), claimed) << stored.toStdString();
    } catch (const EEdiValidationError& e) {
      // Catching the error here names the postcode at fault and lets the remaining rows run.
      ADD_FAILURE() << stored.toStdString() << ": " << e.message().toStdString();
    }
  }
  const QStringList refused = {"1G1 1AB", "G1 1A", "GAA 1AB", "EC1AA1BB", "G1 AAB", "G1 11B", "EC11A1BB",
                               "ECA1 1BB", "W1AA 1AA", "G 1AB"};
  for (const QString& stored : refused) {
    try {
      // The call has to throw; reaching the next line is the failure. The refused values include
      // an outward part that starts with a digit, one without any digit, and inward parts that are
      // too short or have a letter and digit swapped.
      TGP17EdiBuilder::ClaimPostcode(stored);
      ADD_FAILURE() << stored.toStdString() << " was accepted";
    } catch (const EEdiValidationError& e) {
      EXPECT_EQ(e.message(), "\"" + stored + "\" is not a valid postcode");
    }
  }
}

TEST_F(GP17EdiBuilderTest, NamesAndAddressLines) {
  const std::vector<std::pair<QString, QString>> surnames = {
      {"Smith-Jones", "Jones"}, {"O'Brien", "OBrien"}, {"Smith-", "Smith"}, {"Mac Donald", "MacDonald"},
      {"Featherstonehaughs", "Featherstoneha"}, {"Smith-2nd", "Smithnd"}};
  // The part after the hyphen is claimed if it can serve as a name: "Smith-Jones" gives "Jones".
  // With nothing behind the hyphen, or a part starting with a digit, the whole name is used and
  // only its letters are kept, so "Smith-2nd" gives "Smithnd". Long names are cut, here to 14
  // letters.
  for (const auto& [stored, claimed] : surnames) EXPECT_EQ(TGP17EdiBuilder::ClaimSurname(stored), claimed);
  const std::vector<std::pair<QString, QString>> forenames = {
      {"Mary Ann", "Mary"}, {"Mary-Ann", "MaryAnn"}, {" Mary Ann", "Mary"}, {"  John", "John"},
      {"Christopher-Jonathan", "ChristopherJo"}, {"Zoë", "Zo"}};
  // Leading blanks are skipped and the name ends at the next blank. A hyphen does not end it but
  // is dropped, so "Mary-Ann" gives "MaryAnn"; the accented letter of the last row is dropped as
  // well.
  for (const auto& [stored, claimed] : forenames) EXPECT_EQ(TGP17EdiBuilder::ClaimForename(stored), claimed);

  const QString long33 = QStringLiteral("The Old Schoolhouse, Church Lane X");
  const std::vector<std::pair<QString, QStringList>> addresses = {
      {"\r\n  \n1 High St\rArvale\n\nAB", {"1 High St", "Arvale", "", "AB", ""}},
      {"a\nb\nc\nd\ne\nf", {"a", "b", "c", "d", "e"}},
      {long33, {long33.left(32), "", "", "", ""}},
      {"1 High St\r\n\r\nArvale", {"1 High St", "", "Arvale", "", ""}},
  };
  // The result has five entries in every row, filled up with empty ones. Blank lines are dropped
  // at the start but kept in between, a carriage return with a line feed counts as one break, a
  // sixth line is lost, and a line over 32 characters is cut without running on into the next.
  for (const auto& [stored, lines] : addresses) EXPECT_EQ(TGP17EdiBuilder::AddressLines(stored), lines);

  // A leading blank on the forename used to leave it empty.
  auto [patient, course] = minimalCourse();
  patient->SetForename(QStringLiteral(" mary-ann"));
  patient->SetSurname(QStringLiteral("smith-jones"));
  EXPECT_TRUE(segment(patient, course, "PAT").startsWith("PAT+0101901232+JONES+MARYANN+M+MR+"));
}

TEST_F(GP17EdiBuilderTest, Observations) {
  const QString word70 = QString(70, u'x');
  const std::vector<std::pair<QString, QStringList>> cases = {
      // An apostrophe is an ordinary character: the wrapping goes on past it.
      {"The patient's " + QString(60, u'a') + " end", {"The patient's ", QString(60, u'a') + " end"}},
      {word70 + " next", {word70.left(65), "next"}},
      {"line one\nline two", {"line one", "line two"}},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  // Lines hold at most 65 characters and break after a blank, which stays on the first line: "The
  // patient's " is followed by 60 letters and " end", 64 characters. A line break in the text
  // starts a new line, and the eleventh line is dropped.
  for (const auto& [text, lines] : cases) EXPECT_EQ(TGP17EdiBuilder::ObservationLines(text), lines);

  auto [patient, course] = minimalCourse();
  course->SetObservations(QStringLiteral("don't: 50%? a+b"));
  EXPECT_EQ(segment(patient, course, "OBS"), "OBS+DON?'T?: 50%?? A?+B");
  course->SetObservations(QStringLiteral(" \r\n "));
  // Text made up of blanks and line breaks counts as no observations, so no segment is written.
  EXPECT_EQ(segment(patient, course, "OBS"), "");
}

TEST_F(GP17EdiBuilderTest, ClaimTypeArrangementsAndEnclosures) {
  struct Case {
    TTypeOfClaim type;
    bool pftr;
    QByteArray components;
  };
  const std::vector<Case> cases = {
      {tcInitialContinued, false, "1:::::"}, {tcAnotherDentist, true, ":1::::1"},
      {tcAnotherPractice, false, "::1:::"},  {tcNotRegistered, false, ":::1::"},
      {tcReferred, true, "::::1:1"},         {tcFailedToReturn, false, ":::::1"},
      {tcFailedToReturn, true, ":::::11"},
  };
  for (const Case& test : cases) {
    auto [patient, course] = minimalCourse();
    course->SetTypeOfClaim(test.type);
    course->SetPFTR(test.pftr);
    course->SetArrangements(TTreatmentArrangements{taDoNotExtend, taSpecialNeeds});
    // The type of claim puts a 1 in one of six positions, and the PFTR flag puts one in the last:
    // tcReferred with the flag gives "::::1:1". The two arrangements fill the first and fourth
    // positions of the next element. The final 1 does not depend on them, as the reference test
    // has it without arrangements.
    EXPECT_EQ(segment(patient, course, "TDA"), "TDA+240201:240220:+" + test.components + "+1:::1+1");
  }
  const std::vector<std::tuple<bool, bool, QByteArray>> enclosures = {
      {true, false, "ENC+X-RAYS AVAILABLE:0"}, {false, true, "ENC+STUDY CASTS AVAILABLE:0"}, {false, false, ""}};
  for (const auto& [xRays, casts, enc] : enclosures) {
    auto [patient, course] = minimalCourse();
    course->SetXRaysAvailable(xRays);
    course->SetModelsAvailable(casts);
    EXPECT_EQ(segment(patient, course, "ENC"), enc);
  }
  // Prior approval is asked for only while the course is open.
  auto [patient, course] = minimalCourse();
  course->ApplyCalculatedTotals(true, 0, 0, 0, 0);
  EXPECT_EQ(segment(patient, course, "RPA"), "");
  // Only the completion date changes here, so it alone decides whether RPA is written; 0 stands
  // for a course still open.
  course->SetCompletionDate(0);
  EXPECT_EQ(segment(patient, course, "RPA"), "RPA+1");
}

TEST_F(GP17EdiBuilderTest, ExemptionCodes) {
  // Each row has the code for evidence not seen, then the one for evidence seen. The second cannot
  // be worked out from the first: it is one higher in most rows but one lower for etNursingBaby, 6
  // and 5.
  const std::vector<std::tuple<TExemptionType, int, int>> table = {
      {etUnder18, 27, 28},      {etStudent18, 1, 2},    {etExpectingBaby, 3, 4}, {etNursingBaby, 6, 5},
      {etIncomeSupport, 17, 18}, {etFamilyCredit, 31, 32}, {etDisability, 33, 34}, {etJobSeekers, 25, 26},
      {etAG2, 13, 14},          {etAG3, 15, 16},        {etIRESA, 35, 36},       {etUniversalCredit, 37, 38}};
  for (const auto& [exemption, notSeen, seen] : table) {
    for (const bool evidence : {false, true}) {
      auto [patient, course] = minimalCourse();
      patient->SetSex(sexFemale);
      patient->SetChiNumber(FemaleChi);
      // The student row needs a patient aged 18 at the course date; with the 1970 birth date of
      // minimalCourse it would be refused.
      patient->SetDOB(EncodeDate(2005, 6, 1));  // 18 on 1 February 2024
      course->SetExemption(exemption);
      course->SetExemptionEvidence(evidence);
      // Codes are written with two digits, so 3 appears as 03.
      EXPECT_EQ(segment(patient, course, "CHX"), QByteArray("CHX+0+0+") + QByteArray::number(evidence ? seen : notSeen).rightJustified(2, '0'))
          << int(exemption) << " " << evidence << " " << lastError().toStdString();
    }
  }
  auto [patient, course] = minimalCourse();
  course->SetSupportingDetails(QStringLiteral("not written without an exemption"));
  // Without an exemption the last element stays empty and the supporting details are ignored,
  // though they are set.
  EXPECT_EQ(segment(patient, course, "CHX"), "CHX+0+0+");
  course->SetExemption(etUnder18);
  course->SetExemptionEvidence(false);
  course->SetSupportingDetails(QStringLiteral(" ref: a+b "));
  // The details are trimmed and follow the code after a colon. That colon is a separator and stays
  // bare, while the one inside the text is released as "?:".
  EXPECT_EQ(segment(patient, course, "CHX"), "CHX+0+0+27:REF?: A?+B");
}

TEST_F(GP17EdiBuilderTest, StudentExemptionNeedsAge18AtTheCourseDate) {
  // The course is dated 1 February 2024.
  const std::vector<std::tuple<TDateTime, bool, QString>> cases = {
      {EncodeDate(2006, 2, 2), false, "Patient was aged 17 at start of course, but age 18 in FT education exemption is being claimed"},
      {EncodeDate(2006, 2, 1), true, ""},
      {EncodeDate(2005, 2, 2), true, ""},
      {EncodeDate(2005, 2, 1), false, "Patient was aged 19 at start of course, but age 18 in FT education exemption is being claimed"},
  };
  for (const auto& [born, built, error] : cases) {
    // A fresh logger, so lastError can only come from this row.
    logger = std::make_shared<TEdiErrorLogger>();
    auto [patient, course] = minimalCourse();
    patient->SetDOB(born);
    course->SetExemption(etStudent18);
    course->SetExemptionEvidence(true);
    const QByteArray chx = segment(patient, course, "CHX");
    EXPECT_EQ(chx, built ? QByteArray("CHX+0+0+02") : QByteArray());
    if (!built) {
      EXPECT_TRUE(lastError().endsWith(QStringLiteral(" - ") + error)) << lastError().toStdString();
    }
  }
}

TEST_F(GP17EdiBuilderTest, ChargesInPence) {
  auto [patient, course] = minimalCourse();
  course->SetCompletedPricing(std::make_shared<TCoursePricing>(384.0, 390.0));
  course->GetCompletedPricing()->AddItem(QStringLiteral("0101"), 1, {}, 0.375, 0.125, 0, nullptr, true);
  // The charge comes first and the fee second, the reverse of the AddItem arguments. Both are
  // exact halves of a penny and go to the even one: 12.5 becomes 12 and 37.5 becomes 38.
  EXPECT_EQ(segment(patient, course, "CHX"), "CHX+12+38+");
  // The charge capped as the pricing caps it.
  course->GetCompletedPricing()->AddItem(QStringLiteral("1420"), 1, {}, 500.0, 400.0, 0, nullptr, true);
  // The items are summed before rounding. The fee is 500.375, or 50037.5 pence, which goes to the
  // even 50038; the charge of 400.125 is held at the ceiling of 384.
  EXPECT_EQ(segment(patient, course, "CHX"), "CHX+38400+50038+");
}

class GP17EdiReferenceTest : public testsupport::TempFolders {
protected:
  // The temporary folder must exist first, then the server classes are registered and the Server
  // folder made, and only then is the data file opened.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
  }
  // The reverse order: the server is let go and unregistered before the base class finishes with
  // the temporary folder, so later tests do not meet a server of this one.
  void TearDown() override {
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }
  testsupport::FixedClock clock{EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 0, 0)};
  std::shared_ptr<TTarvisLocalServer> server;
};

TEST_F(GP17EdiReferenceTest, TheEleventhSubmissionTakesANewReference) {
  server->SetCounterValue(ctEdiRef, 500);
  auto logger = std::make_shared<TEdiErrorLogger>();
  struct Case {
    int32_t ref;
    int32_t before;
    QByteArray reference;
    QByteArray submission;
  };
  // Counted from the counter's 500: the course without a reference draws 501, the
  // one past its tenth submission 502.
  const std::vector<Case> cases = {
      {0, 0, "000501", "1"}, {77, 9, "000077", "10"}, {77, 10, "000502", "1"}, {1234567, 1, "1234567", "2"}};
  for (const Case& test : cases) {
    auto patient = Patient(9, "Mr", "John", "Smith", sexMale, MaleChi, EncodeDate(1970, 5, 6));
    auto course = Course(1, test.ref, EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 20));
    // Brings the count to the state before this build; BuildCourse then adds one, so 9 becomes
    // submission 10, while 10 leads to a new reference and submission 1.
    for (int i = 0; i < test.before; ++i) course->NextSubmission();
    TGP17EdiBuilder b(logger, false, 1, QStringLiteral("1"));
    const qsizetype start = b.GetText().size();
    ASSERT_TRUE(b.BuildCourse(patient, course, 1, 1)) << logger->Lines().join(u'\n').toStdString();
    const QByteArray text = b.GetText().mid(start);
    // The reference appears in UNH, RFF and UNT and must be the same in all three. UNT counts the
    // segments from UNH to itself, eight here. Both 1s passed to BuildCourse are filled with
    // zeros, to five and six digits.
    EXPECT_EQ(text, "UNH+" + test.reference + "+GP171:501::NH'RFF+ACT:" + test.reference + ":" + test.submission +
                        "'PNA+MS+00001+000001'CED+3+::::ARVALEPRO:1.1.6.335'PAT+0101901232+SMITH+JOHN+M+MR+1 HIGH "
                        "STREET:ARVALE::::++19700506'TDA+240201:240220:+1:::::+:::+1'CHX+0+0+'UNT+8+" +
                        test.reference + "'");
  }
}

}  // namespace
