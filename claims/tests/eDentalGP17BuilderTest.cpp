// The eDental claim document: the treatment lines made from legacy priced lines, a
// whole legacy claim and a calculator claim against committed files (and read back by
// Python), the builder's failures, and the submission count.

#include "claims/EdiErrorLogger.h"
#include "claims/eDentalGP17Builder.h"
#include "claims/eDentalPricing.h"
#include "dataserver/TarvisServer.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/JsonUtils.h"
#include "model/TreatmentCourse.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "model/testsupport/TestCourses.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "dataserver/testsupport/PracticeDataFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>

// Tests claims at two levels. The pricing tests pass small tables of priced lines through
// TeDentalPricing and compare plain copies of the lines it makes. The builder tests use a fixture
// with a fake mediator, a fixed clock and a data file in a temporary folder, so a claim's text
// repeats from run to run apart from its transaction identifier. Each adds courses to the
// fixture's list, gives them prices, and lets BuildCourse write JSON from the course's own pricing
// or from the fake calculator's answer. The mediator and data server are global, so the fixture
// puts them back after each test.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The number has to agree with the patient it is given to: the first six digits are the birth date
// 01-01-90, and the ninth digit, 4, is even for a female.
const QString FemaleChi = QStringLiteral("0101901240");
constexpr int32_t DentistID = 3;

// The source folder is compiled in as a literal, so the tests find their fixtures from whatever
// directory they run in, and a rewritten golden file lands in the source tree.
QString FixturePath(const QString& name) { return QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/fixtures/") + name; }

// A fixture that cannot be opened comes back as a marker with its name, so the comparison fails
// and says which file is absent instead of showing an empty text.
QByteArray ReadFixture(const QString& name) {
  QFile file(FixturePath(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing " + name.toUtf8() + ">");
}

// With no teeth this gives an empty list, not a null pointer.
std::shared_ptr<IToothList> Teeth(std::initializer_list<int32_t> teeth) {
  auto list = std::make_shared<TToothList>();
  for (const int32_t tooth : teeth) list->Add(tooth);
  return list;
}

// One priced line: fee is for the whole line, not for one item, and cur says how many of the count
// items are CUR, so it lies between 0 and count. The teeth are an initializer_list, which does not
// own its numbers, so a Line may only be used inside the expression that writes it, as in a direct
// call of Pricing.
struct Line {
  QString code;
  int32_t count;
  int32_t cur;
  double fee;
  std::initializer_list<int32_t> teeth;
  bool claimed = true;
};

// The patient's charge is 0 on each line made here. A test that needs charges adds its items
// itself, as AmountsAreWrittenInWholePence does.
std::shared_ptr<TCoursePricing> Pricing(std::initializer_list<Line> lines) {
  auto pricing = std::make_shared<TCoursePricing>(384.0, 390.0);
  for (const Line& line : lines)
    pricing->AddItem(line.code, line.count, QStringLiteral("item"), line.fee, 0, line.cur, Teeth(line.teeth),
                     line.claimed);
  return pricing;
}

struct Made {
  QString code;
  bool cur;
  int32_t count;
  double amount;
  QList<int> teeth;
};

// Runs the line maker and copies each result into a plain struct, so the tests can compare values
// after the returned list has gone.
std::vector<Made> Build(ICoursePricing& pricing) {
  std::shared_ptr<IeDentalTreatments> lines;
  TeDentalPricing().BuildTreatments(pricing, lines);
  std::vector<Made> made;
  for (int32_t i = 0; i < lines->Count(); ++i) {
    const TeDentalTreatment& line = lines->Items(i);
    made.push_back({line.Code, line.Cur, line.Qualifier, line.Amount, line.Teeth()});
  }
  return made;
}

// The code 1420 is priced first and appears three times, yet 0101 comes out first and the 1420
// items are gathered into one plain and one CUR line. The unclaimed 0111 leaves no line, which is
// why three are expected.
TEST(eDentalPricing, RunsOfOneCodeGivePlainAndCurLinesInTheOrderMade) {
  const auto made = Build(*Pricing({
      {"1420", 3, 2, 30.0, {36, 7, 96}},   // two CUR items first made the plain line
      {"0101", 1, 0, 8.0, {}},
      {"1420", 1, 0, 10.0, {46}},
      {"0111", 2, 0, 5.0, {}, false},      // not claimed
      {"1420", 1, 1, 12.5, {}},
  }));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].code, "0101");
  EXPECT_EQ(made[0].count, 1);
  EXPECT_FALSE(made[0].cur);
  // 1420: 30.00 over 3 items: one plain item 10.00, two CUR items 20.00; then 10.00
  // plain with tooth 46; then one CUR item 12.50.
  EXPECT_EQ(made[1].code, "1420");
  EXPECT_FALSE(made[1].cur);
  EXPECT_EQ(made[1].count, 2);
  EXPECT_DOUBLE_EQ(made[1].amount, 20.0);
  // Tooth 36 appears on both 1420 lines because its priced line had plain and CUR items. Tooth 46
  // came from a line without CUR items, so it is on the plain one only.
  EXPECT_EQ(made[1].teeth, (QList<int>{36, 46}));  // 7 and 96 are outside 8-95
  EXPECT_TRUE(made[2].cur);
  EXPECT_EQ(made[2].count, 3);
  EXPECT_DOUBLE_EQ(made[2].amount, 32.5);
  EXPECT_EQ(made[2].teeth, (QList<int>{36}));
}

// Counts and amounts are merged across the two spellings: 1 + 2 items and 1.00 + 2.00.
TEST(eDentalPricing, CodesEqualButForCaseMakeOneRun) {
  const auto made = Build(*Pricing({{"abc1", 1, 0, 1.0, {}}, {"ABC1", 2, 0, 2.0, {}}}));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].count, 3);
  EXPECT_DOUBLE_EQ(made[0].amount, 3.0);
}

// A line split between its plain and CUR items shares its amount in whole pence, the
// two shares adding up to the line's amount.
TEST(eDentalPricing, SplitAmountsAreWholePenceAndAddUpToTheLine) {
  // For 7 items of 1.00 with 3 CUR, the CUR share is 3/7 of 1.00 = 0.4286, which is 0.43 in pence,
  // and the plain share is the remaining 0.57.
  struct Case {
    int32_t count, cur;
    double fee, plain, curShare;
  };
  const Case cases[] = {
      {3, 1, 30.00, 20.00, 10.00}, {3, 1, 10.00, 6.67, 3.33}, {3, 2, 10.00, 3.33, 6.67},
      {7, 3, 1.00, 0.57, 0.43},    {3, 3, 10.00, 0, 10.00},   {3, 0, 10.00, 10.00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items of " << c.fee << ", " << c.cur << " CUR");
    const auto made = Build(*Pricing({{"1420", c.count, c.cur, c.fee, {}}}));
    double plain = 0, cur = 0;
    // Each amount goes to the variable for its kind. A kind without a line keeps 0, which is what
    // the cases with all or none of the items CUR expect.
    for (const Made& m : made) (m.cur ? cur : plain) = m.amount;
    // The comparison is exact, not within a tolerance, so a share must be the very double that
    // 6.67 stands for; an unrounded 6.666... fails.
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(cur, c.curShare);
    // The sum is compared in pence because adding two rounded doubles can miss the fee by a tiny
    // binary error.
    EXPECT_EQ(std::round((plain + cur) * 100), std::round(c.fee * 100));
    for (const Made& m : made) EXPECT_EQ(m.amount, std::round(m.amount * 100) / 100) << m.amount;
  }
}

// ---------------------------------------------------------------------------------
// The builder

class eDentalGP17BuilderTest : public testsupport::TempFolders {
protected:
  // With the legacy override off, the 2017 courses below are priced from their own lines and the
  // 2023 ones by the calculator. The previous mediator is kept so that TearDown can put it back.
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    QDir().mkpath(path("Server"));
    server = testsupport::OpenPracticeDataFile();
    // A claim that needs a new reference takes the next number, 701, which
    // TheEleventhBuildStartsAgainWithANewReference expects as "000701".
    server->SetCounterValue(ctEdiRef, 700);
    TDentist* dentist = mediator->staff->NewDentist();
    dentist->ID = DentistID;
    // The quotation marks in the name must be escaped in the JSON for the claim to be readable.
    dentist->Name = QStringLiteral("Dr Fiona \"Fi\" MacLeod");
    dentist->NHSNumber = QStringLiteral("12-345");
    mediator->testingMode = false;
    mediator->pricingServices = pricing;
    previous = SetMediator(mediator);
    SetForceLegacyFeeCalculator(false);
  }
  // The fixture's pointer to the server and the global one are both cleared before the base class
  // finishes with the temporary folders that hold the data file.
  void TearDown() override {
    SetMediator(previous);
    ForgetForceLegacyFeeCalculator();
    server.reset();
    SetDataServer(nullptr);
    TempFolders::TearDown();
  }

  // A new patient on each call, so a test can change one without affecting another. The texts
  // carry backslashes, quotes, tabs, line breaks and outer spaces, which the claim has to escape
  // or trim.
  std::shared_ptr<TDentalPatient> patient() {
    auto p = std::make_shared<TDentalPatient>();
    p->SetCode(501);
    p->SetTitle(QStringLiteral("Mrs"));
    p->SetForename(QStringLiteral("Siobhan"));
    p->SetSurname(QStringLiteral("O'Brien \\ \"Kelly\""));
    p->SetSex(sexFemale);
    p->SetChiNumber(FemaleChi);
    p->SetChiSearchRef(QStringLiteral(" REF1 "));
    p->SetDOB(EncodeDate(1990, 1, 1));
    p->SetAddress(QStringLiteral("12 Main Street\r\nFlat 2\tRear\r\nArvale"));
    p->SetPostcode(QStringLiteral(" ZE1 0AA "));
    // This must be the ID of the dentist added in SetUp, or the build stops with "There is no
    // dentist with ID".
    p->SetDentist(DentistID);
    p->SetNumber(QStringLiteral("AG2-99"));
    return p;
  }

  // Course number `id` appended to the patient's courses.
  std::shared_ptr<ITreatmentCourse> newCourse(int32_t id, TDateTime date, int32_t ediRef) {
    // The list owns the course and this pointer only borrows it. The return value shares the
    // list's last item, so it is the same course only while NewCourse adds at the end.
    TTreatmentCourse* course = courses->NewCourse(id);
    course->SetDate(date);
    course->SetEDIRef(ediRef);
    // An empty pricing rather than none, so that a course can be built, or its pricing fetched,
    // before a test gives it lines.
    course->SetCompletedPricing(Pricing({}));
    course->SetPatientSignedOnAcceptance(true);
    course->SetPatientSignedOnCompletion(true);
    return std::dynamic_pointer_cast<ITreatmentCourse>(courses->Courses().ItemPtr(courses->Courses().Count() - 1));
  }

  // The legacy course of the golden claim: a CUR split, a discretionary code, a
  // filling and an inlay, part 3 of a continuation, an exemption that changed, BPE.
  std::shared_ptr<ITreatmentCourse> legacyCourse() {
    // The earlier courses go into the list before the claimed one, because a continuation needs a
    // previous course there.
    auto first = newCourse(1, EncodeDate(2016, 5, 2), 321);
    first->SetTypeOfClaim(tcInitialContinued);
    auto second = newCourse(2, EncodeDate(2016, 9, 2), 322);
    second->SetTypeOfClaim(tcAnotherDentist);
    for (int i = 0; i < 3; ++i) second->NextSubmission();
    auto third = newCourse(3, EncodeDate(2017, 1, 2), 323);
    third->SetTypeOfClaim(tcAnotherDentist);
    for (int i = 0; i < 2; ++i) third->NextSubmission();

    auto course = newCourse(4, EncodeDate(2017, 3, 5) + EncodeTime(9, 15, 0, 0), 324);
    course->SetCompletionDate(EncodeDate(2017, 4, 20));
    course->SetContinuationCase(true);
    course->SetTypeOfClaim(tcReferred);
    course->SetReferralReason(rrExpertise);
    course->SetArrangements(TTreatmentArrangements{taTrauma, taOrthodontic});
    course->SetXRaysAvailable(true);
    course->SetWhyNoRadiographs(QStringLiteral("n/a"));
    course->SetApprovalDate(EncodeDate(2017, 3, 20));
    course->SetApprovalRef(QStringLiteral("PA/7"));
    // The exemption and its evidence differ between acceptance and completion, so a claim that
    // mixed up the two would not match the committed text.
    course->SetExemption(etAG2);
    course->SetExemptionEvidence(true);
    course->SetExemptionStatusChanged(true);
    course->SetCompletionExType(etIncomeSupport);
    course->SetCompletionEvidence(false);
    course->SetCompletionForename(QStringLiteral("Sean"));
    course->SetCompletionSurname(QStringLiteral("O'Brien"));
    course->SetCompletionNINo(QStringLiteral("AB123456C"));
    course->SetPatientSignedOnCompletion(false);
    course->SetDateSignedOnCompletion(EncodeDate(2017, 4, 21));
    course->SetCompletionRepForename(QStringLiteral("Sean"));
    course->SetCompletionRepSurname(QStringLiteral("O'Brien"));
    // The six positions hold six different values, so two that were swapped would show in the
    // claim.
    course->SetCpitn(1, 0);
    course->SetCpitn(2, 5);
    course->SetCpitn(3, 10);
    course->SetCpitn(4, 11);
    course->SetCpitn(5, 1);
    course->SetCpitn(6, 12);
    // The text mixes outer spaces, quotes, a line break, a backslash and a control character,
    // which JSON does not allow unescaped. The space after \x01 also ends the hex escape; a hex
    // digit there would be read as part of it.
    course->SetObservations(QStringLiteral("  Sensitive \"upper left\";\r\nreview\\recall\x01 in 3 months.  "));
    // The first line splits into 6.67 for two plain items and 3.33 for one CUR item. The six-digit
    // code is the discretionary one.
    auto pricing = Pricing({
        {"1420", 3, 1, 10.00, {36, 37}},
        {"123456", 1, 0, 45.60, {11}},
        {"0101", 1, 0, 8.00, {}},
    });
    // edi is another view of the same pricing, so chart entries added through it reach the course
    // along with the priced lines.
    std::shared_ptr<IEdiPricing> edi;
    pricing->GetEdiPricing(edi);
    TSurfaces mo;
    mo.Include(sfMedial);
    mo.Include(sfOcclusal);
    edi->GetCharting().Add(36, TEdiCharting::SpecialFillingChartCode, 1, mo);
    edi->GetCharting().Add(21, 6, 0, {});  // a crown: no chart entry
    TSurfaces buccal;
    buccal.Include(sfBuccal);
    // The material is 0 here and the claim still builds: an inlay needs surfaces but no material,
    // while a filling with 0 is refused.
    edi->GetCharting().Add(46, TEdiCharting::GoldInlayChartCode, 0, buccal);
    course->SetCompletedPricing(pricing);
    return course;
  }

public:
  // These members are public because the failure cases reach them through a reference to this
  // class, and a test body, being a derived class, may not use protected members that way.
  std::shared_ptr<TTestCourses> courses = std::make_shared<TTestCourses>();
  // The clock stands still, so times taken from it are the same on each run and can be kept in the
  // committed files.
  testsupport::FixedClock clock{EncodeDate(2024, 6, 15) + EncodeTime(10, 30, 0, 0)};
  std::shared_ptr<testsupport::FakePricingServices> pricing = std::make_shared<testsupport::FakePricingServices>();
  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<IMediator> previous;
  std::shared_ptr<TTarvisLocalServer> server;
  std::shared_ptr<TEdiErrorLogger> logger = std::make_shared<TEdiErrorLogger>();
};

// What python3 reads from the text, checked there member by member (order and values).
void ExpectPythonAgrees(const QByteArray& text, const QString& kind, const QString& folder) {
  // Fatal assertions need a function returning void. One that fails here leaves this helper only,
  // and the calling test goes on.
  const QString file = folder + QStringLiteral("/claims.json");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(text);
  // Closing writes out what is still buffered; without it Python could read a file cut short.
  out.close();
  QProcess python;
  python.start(QStringLiteral("python3"), {FixturePath(QStringLiteral("check_edental_claim.py")), kind, file});
  // This is also false when python3 cannot be started, so a machine without it fails the test
  // instead of skipping the check.
  ASSERT_TRUE(python.waitForFinished(120000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                  << python.readAllStandardError().toStdString();
}

TEST_F(eDentalGP17BuilderTest, LegacyCourseMatchesTheCommittedClaim) {
  auto course = legacyCourse();
  TeDentalGP17Builder builder(logger, 259200);
  ASSERT_TRUE(builder.BuildCourse(patient(), course, 99, 678));
  EXPECT_EQ(builder.MessageCount(), 1);
  QByteArray text = builder.GetText();
  // The transaction identifier is new on every build.
  const QByteArray id = course->GetTransactionIdText().toLatin1();
  // 36 characters is a UUID with its hyphens and without braces.
  EXPECT_EQ(id.size(), 36);
  text.replace(id, "TRANSACTION-ID");
  // With this variable set, the committed file is replaced by the present text before it is read,
  // so the comparison below cannot fail. Only the Python check then still tests the content, and
  // the changed file has to be read by a person.
  if (qEnvironmentVariableIsSet("ARVALE_WRITE_GOLDEN")) {
    QFile out(FixturePath(QStringLiteral("edental-claim-legacy.json")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
  }
  EXPECT_EQ(text, ReadFixture(QStringLiteral("edental-claim-legacy.json")));
  ExpectPythonAgrees(text, QStringLiteral("legacy"), path(QString()));
  // The count goes up with the build: the claim carries the value from before it, 0 for a first
  // submission.
  EXPECT_EQ(course->GetSubmissionCount(), 1);
}

// The calculator's completed-items answer, as the fake calculator gives it with the
// chart and errors lists the claim needs.
TJsonValue CalculatorAnswer() {
  // The totals agree with the lines: 8.40 + 44.00 = 52.40 and 6.72 + 35.20 = 41.92. A tooth may be
  // a bare number or an object that marks it supernumerary, and the qualifier is a text. Each call
  // parses a new value, so a test may spoil its copy.
  return TJsonValue::parse(R"({
    "total": {"dentist": 52.4, "patient": 41.92},
    "requiresApproval": false,
    "treatments": [
      {"code": "0101", "description": "Exam", "qualifier": "1", "value": 8.4, "patient": 6.72},
      {"code": "1420", "description": "Filling", "qualifier": "2", "value": 44.0, "patient": 35.2,
       "curFlag": true, "teeth": [36, {"tooth": 55, "supernumerary": true}]}
    ],
    "chart": [
      {"annotation": "Filling", "tooth": 36, "surfaces": "MO", "material": "Amalgam"},
      {"annotation": "Filling", "tooth": 55, "surfaces": "B", "material": "Resin", "supernumerary": true}
    ],
    "errors": []
  })");
}

TEST_F(eDentalGP17BuilderTest, CalculatorCourseMatchesTheCommittedClaim) {
  mediator->testingMode = true;
  pricing->completedParameters = CalculatorAnswer();
  auto course = newCourse(9, EncodeDate(2023, 5, 2), 4567);
  // The time of day runs down to milliseconds, so the committed claim also fixes how they are
  // written or dropped.
  course->SetCompletionDate(EncodeDate(2023, 6, 1) + EncodeTime(14, 5, 6, 7));
  course->SetExemption(etUnder18);
  course->SetPFTR(true);
  course->SetPftrObservations(QStringLiteral(" Moved away "));
  course->SetRefusedTreatment(true);
  course->SetRefusedObservations(QStringLiteral("Declined X-rays"));
  auto p = patient();
  // Without a CHI number, the patient has only the search reference and the date of the search to
  // show.
  p->SetChiNumber(QString());
  p->SetChiSearchDate(EncodeDate(2023, 4, 30) + EncodeTime(11, 0, 0, 0));
  TeDentalGP17Builder builder(logger, 60);
  ASSERT_TRUE(builder.BuildCourse(p, course, 99, 12));
  EXPECT_EQ(pricing->priceBothCalls, 1);
  QByteArray text = builder.GetText();
  text.replace(course->GetTransactionIdText().toLatin1(), "TRANSACTION-ID");
  if (qEnvironmentVariableIsSet("ARVALE_WRITE_GOLDEN")) {
    QFile out(FixturePath(QStringLiteral("edental-claim-calculator.json")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
  }
  EXPECT_EQ(text, ReadFixture(QStringLiteral("edental-claim-calculator.json")));
  ExpectPythonAgrees(text, QStringLiteral("calculator"), path(QString()));
}

// This is the text a failed first build must also leave, as UnusableCalculatorAnswersClaimNothing
// checks.
TEST_F(eDentalGP17BuilderTest, AnEmptyBuilderGivesAnEmptyList) {
  TeDentalGP17Builder builder(logger, 60);
  EXPECT_EQ(builder.GetText(), "[]");
}

// Each failure raises its text; the message count and the list stay as they were.
TEST_F(eDentalGP17BuilderTest, FailuresRaiseTheirTextsAndClaimNothing) {
  // arrange turns a course that would build into one that fails. An empty message means that some
  // error must be raised, whatever its text.
  struct Case {
    const char* name;
    std::function<void(TDentalPatient&, ITreatmentCourse&, eDentalGP17BuilderTest&)> arrange;
    QString message;
  };
  // The second place is either "and inlays " or nothing, and the space before it stays: tooth 16
  // gives "fillings and inlays (UR6)" and tooth 26 gives "fillings (UL6)".
  const QString filling = QStringLiteral("A %1 must be specified for fillings %2(%3).");
  const std::vector<Case> cases = {
      {"refused without observations", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         c.SetRefusedTreatment(true);
         // Spaces alone count as no observations.
         c.SetRefusedObservations(QStringLiteral("  "));
       },
       QStringLiteral("refused treatment observations must be supplied when the refused treatment option is checked")},
      {"PFTR without observations", [](TDentalPatient&, ITreatmentCourse& c, auto&) { c.SetPFTR(true); },
       QStringLiteral("PFTR observations must be supplied when the PFTR option is checked")},
      {"no such dentist", [](TDentalPatient& p, ITreatmentCourse&, auto&) { p.SetDentist(42); },
       QStringLiteral("There is no dentist with ID 42.")},
      {"not a dentist", [](TDentalPatient& p, ITreatmentCourse&, eDentalGP17BuilderTest& t) {
         // The ID is found among the staff, but the member is not a TDentist, so the error comes
         // from the cast and not from the lookup.
         t.mediator->staff->NewStaffMember()->ID = 43;
         p.SetDentist(43);
       },
       QStringLiteral("Invalid class typecast")},
      {"continuation without previous course", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         // The list also holds course 2, dated two months earlier, but it comes after this course
         // in the list and does not count as the previous one.
         c.SetContinuationCase(true);
       },
       QStringLiteral("Continuation course with EDI ref 800 has no previous course")},
      {"filling without surfaces", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         std::shared_ptr<IEdiPricing> edi;
         c.GetCompletedPricing()->GetEdiPricing(edi);
         edi->GetCharting().Add(16, TEdiCharting::SpecialFillingChartCode, 1, {});
       },
       filling.arg(QStringLiteral("tooth surface"), QStringLiteral("and inlays "), QStringLiteral("UR6"))},
      {"filling without material", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         std::shared_ptr<IEdiPricing> edi;
         c.GetCompletedPricing()->GetEdiPricing(edi);
         TSurfaces o;
         o.Include(sfOcclusal);
         edi->GetCharting().Add(26, TEdiCharting::SpecialFillingChartCode, 0, o);
       },
       filling.arg(QStringLiteral("material"), QString(), QStringLiteral("UL6"))},
      {"five-character code", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         // The length decides the wording: five or six characters are reported as a discretionary
         // code, three as a treatment code.
         c.SetCompletedPricing(Pricing({{"12345", 1, 0, 1.0, {}}}));
       },
       QStringLiteral("\"12345\" is not a valid 6 digit discretionary treatment code")},
      {"three-character code", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         c.SetCompletedPricing(Pricing({{"123", 1, 0, 1.0, {}}}));
       },
       QStringLiteral("\"123\" is not a valid treatment code")},
      {"six characters with a letter", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         c.SetCompletedPricing(Pricing({{"12345X", 1, 0, 1.0, {}}}));
       },
       QStringLiteral("\"12345X\" is not a valid 6 digit discretionary treatment code")},
      {"recipient without surname", [](TDentalPatient&, ITreatmentCourse& c, auto&) {
         c.SetExemption(etIncomeSupport);
         c.SetRecipientForename(QStringLiteral("Sean"));
       },
       QString()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new list for each case keeps the course under test first in it, which the continuation
    // case relies on.
    courses = std::make_shared<TTestCourses>();
    auto p = patient();
    auto course = newCourse(1, EncodeDate(2017, 3, 5), 800);
    course->SetCompletedPricing(Pricing({{"0101", 1, 0, 8.0, {}}}));
    TeDentalGP17Builder builder(logger, 60);
    // One good claim goes in first, so the checks at the end can tell a builder left as it was
    // from one that was emptied or given half a claim.
    ASSERT_TRUE(builder.BuildCourse(p, newCourse(2, EncodeDate(2017, 1, 5), 801), 0, 1));
    test.arrange(*p, *course, *this);
    // If nothing is raised this marker stays, and it fails both forms of the check below.
    QString message = QStringLiteral("<nothing raised>");
    try {
      builder.BuildCourse(p, course, 0, 1);
    } catch (const Exception& e) {
      message = e.message();
    }
    if (!test.message.isEmpty()) EXPECT_EQ(message, test.message);
    else EXPECT_NE(message, QStringLiteral("<nothing raised>"));
    EXPECT_EQ(builder.MessageCount(), 1);
    EXPECT_EQ(builder.Claims().size(), 1u);
  }
}

// The amounts are sums of doubles (three items of 10.10 make 30.299999999999997): each
// is written in whole pence, as the EDIFACT claim writes them.
TEST_F(eDentalGP17BuilderTest, AmountsAreWrittenInWholePence) {
  struct Priced {
    QString code;
    double fee, charge;
  };
  struct Case {
    const char* name;
    std::vector<Priced> lines;
    std::vector<double> values;  // of the claim's lines, in order
    double total, patient;
  };
  // The three items of one code become a single line of 30.30 with charges of 3 x 8.08 = 24.24. In
  // the second case each line is exact in pence by itself, and the total is what adds them up.
  const Case cases[] = {
      {"a count of 3 at 10.10", {{"1420", 10.10, 8.08}, {"1420", 10.10, 8.08}, {"1420", 10.10, 8.08}}, {30.3}, 30.3, 24.24},
      {"lines of 10.10 + 20.20", {{"0101", 10.10, 10.10}, {"1420", 20.20, 20.20}}, {10.1, 20.2}, 30.3, 30.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    courses = std::make_shared<TTestCourses>();
    auto course = newCourse(1, EncodeDate(2017, 3, 5), 800);
    course->SetCompletionDate(EncodeDate(2017, 3, 20));
    auto pricing = Pricing({});
    for (const Priced& line : c.lines)
      pricing->AddItem(line.code, 1, QStringLiteral("item"), line.fee, line.charge, 0, Teeth({}), true);
    course->SetCompletedPricing(pricing);
    TeDentalGP17Builder builder(logger, 60);
    ASSERT_TRUE(builder.BuildCourse(patient(), course, 0, 1));
    // Read back from the text that is sent, as the board reads it.
    const TJsonValue claim = TJsonValue::parse(builder.GetText().toStdString())[0];
    const TJsonValue& lines = claim["treatment"]["treatments"];
    ASSERT_EQ(lines.size(), c.values.size());
    // An exact comparison works because the text 30.3 parses to the same double as the literal
    // 30.3, while 30.299999999999997 would be a different one.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(lines[i]["value"].get<double>(), c.values[i]) << i;
    EXPECT_EQ(claim["payment"]["total"].get<double>(), c.total);
    EXPECT_EQ(claim["payment"]["patient"].get<double>(), c.patient);
  }
}

TEST_F(eDentalGP17BuilderTest, TheEleventhBuildStartsAgainWithANewReference) {
  auto course = newCourse(1, EncodeDate(2017, 3, 5), 77);
  course->SetCompletedPricing(Pricing({{"0101", 1, 0, 8.0, {}}}));
  // Each round has a new builder but the same course, so the submission count must be kept by the
  // course.
  for (int build = 1; build <= 11; ++build) {
    TeDentalGP17Builder builder(logger, 60);
    ASSERT_TRUE(builder.BuildCourse(patient(), course, 0, 1));
    const TJsonValue& reference = builder.Claims()[0]["reference"];
    SCOPED_TRACE(build);
    // Builds 1 to 10 send the counts 0 to 9 under reference 77. The next one goes back to 0 and
    // takes 701 from the counter that SetUp left at 700.
    EXPECT_EQ(reference["resubmissionCount"].get<int>(), build == 11 ? 0 : build - 1);
    EXPECT_EQ(reference["claimReference"].get<std::string>(), build == 11 ? "000701" : "000077");
  }
}

// Answers of the calculator the claim cannot be made from: an error naming the member,
// nothing claimed.
TEST_F(eDentalGP17BuilderTest, UnusableCalculatorAnswersClaimNothing) {
  struct Case {
    const char* name;
    std::function<void(TJsonValue&)> spoil;
    const char* named;
  };
  // Most cases remove or retype one member and expect its name in the error. The last gives a
  // well-formed answer that reports errors of its own: each text gets ". " after it, and a line
  // break parts them.
  const std::vector<Case> cases = {
      {"no treatments", [](TJsonValue& a) { a.erase("treatments"); }, "\"treatments\" is missing"},
      {"no chart", [](TJsonValue& a) { a.erase("chart"); }, "\"chart\" is missing"},
      {"no errors", [](TJsonValue& a) { a.erase("errors"); }, "\"errors\" is missing"},
      {"no total", [](TJsonValue& a) { a.erase("total"); }, "\"total\" is missing"},
      {"chart an object", [](TJsonValue& a) { a["chart"] = TJsonValue::object(); }, "\"chart\" is not a list"},
      {"value a text", [](TJsonValue& a) { a["treatments"][0]["value"] = "8.40"; }, "\"value\" is not a number"},
      {"qualifier a number", [](TJsonValue& a) { a["treatments"][0]["qualifier"] = 1; }, "\"qualifier\" is not a text"},
      {"qualifier not an integer", [](TJsonValue& a) { a["treatments"][0]["qualifier"] = "1.5"; },
       "\"qualifier\" 1.5 is not an integer"},
      {"tooth out of range", [](TJsonValue& a) { a["treatments"][1]["teeth"][0] = 120; }, "tooth 120"},
      {"chart tooth a text", [](TJsonValue& a) { a["chart"][0]["tooth"] = "36"; }, "\"tooth\" is not a number"},
      {"entry not an object", [](TJsonValue& a) { a["treatments"][0] = 5; }, "is not an object"},
      {"errors", [](TJsonValue& a) { a["errors"] = {"Code 9999 unknown", "Too many"}; },
       "Code 9999 unknown. \r\nToo many. "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TJsonValue answer = CalculatorAnswer();
    test.spoil(answer);
    pricing->completedParameters = answer;
    auto course = newCourse(9, EncodeDate(2023, 5, 2), 4567);
    TeDentalGP17Builder builder(logger, 60);
    // An empty message contains none of the expected texts, so a build that raises nothing fails
    // here too.
    QString message;
    try {
      builder.BuildCourse(patient(), course, 0, 1);
    } catch (const Exception& e) {
      message = e.message();
    }
    EXPECT_TRUE(message.contains(QString::fromUtf8(test.named))) << message.toStdString();
    // A bad entry late in the answer, such as the second treatment's tooth 120, must also leave
    // nothing behind from the parts already read.
    EXPECT_EQ(builder.MessageCount(), 0);
    EXPECT_EQ(builder.GetText(), "[]");
  }
}

}  // namespace
