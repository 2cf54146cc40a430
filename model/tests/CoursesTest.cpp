// A patient's courses: numbering, the current course, the sums, the searches, what
// reading repairs and refuses, and the container as Free Pascal's writer stores it.

#include "model/Courses.h"
#include "model/ModelClasses.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "store/ComponentStream.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using modeltest::fixture;
using modeltest::hexOf;
using TS = TTreatmentState;

const TDateTime March = EncodeDate(2016, 3, 1);

// Courses are built in memory, and most tests then write them to bytes and read them back, because
// reading is where the current course is chosen and missing data filled in.
class CoursesTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterModelClasses();
    // Every course here is dated before the calculator's time, and no engine is set.
    SetForceLegacyFeeCalculator(false);
  }
  // The setting outlasts a single test, so it is dropped again here.
  void TearDown() override { ForgetForceLegacyFeeCalculator(); }

  // Stands for saving and reopening: the result is a separate container that shares nothing with
  // the one written, and it is unmodified unless reading had to change something.
  static std::shared_ptr<TCourses> roundTrip(const TCourses& courses) {
    return modeltest::read<TCourses>(ComponentToBytes(courses));
  }
  // Numbers come in the container's order, with duplicates kept, so tests can check both.
  static std::vector<int32_t> numbers(const TCourses& courses) {
    std::vector<int32_t> found;
    for (int32_t i = 0; i < courses.CourseCount(); ++i) found.push_back(courses.GetCourse(i)->GetID());
    return found;
  }
  // A course dated in March 2016 with a private item of the fee and charge given.
  static TTreatmentCourse& course(TCourses& courses, double fee, double charge, TTreatmentStatus status) {
    // The container owns the course, so the reference is good only while the container lives and
    // the course is not deleted. The cast throws if AddCourse ever gives another class.
    auto& c = dynamic_cast<TTreatmentCourse&>(*courses.AddCourse());
    c.SetDate(March);
    auto item = c.NewTreatment();
    item->SetFeeType(2);
    item->SetStatus(status);
    item->SetFees(fee, charge);
    return c;
  }
};

TEST_F(CoursesTest, NumbersGoOnFromTheHighestAndAreNotReusedInMemory) {
  auto courses = std::make_shared<TCourses>();
  EXPECT_FALSE(courses->IsModified());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(courses->AddCourse()->GetModified());
  // Course 3 was the highest, yet the next one gets 4: the container remembers the highest number
  // it has given out, not just those still present.
  courses->DeleteCourse(3);
  courses->DeleteCourse(3);  // none: nothing
  courses->AddCourse();
  EXPECT_EQ(numbers(*courses), (std::vector<int32_t>{1, 2, 4}));

  // That memory is not stored. With 1 and 2 left, the container read back knows 2 as its highest
  // and gives out 3 again.
  courses->DeleteCourse(4);
  auto read = roundTrip(*courses);
  read->AddCourse();
  EXPECT_EQ(numbers(*read), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(CoursesTest, ANewCourseIsStoredWithItsPatientsNumber) {
  auto courses = std::make_shared<TCourses>();
  courses->SetPatientID(1234);
  courses->AddCourse();
  EXPECT_EQ(roundTrip(*courses)->GetCourse(0)->GetPatientID(), 1234);
}

TEST_F(CoursesTest, ADeletedCourseStaysDeleted) {
  auto stored = std::make_shared<TCourses>();
  stored->AddCourse();
  stored->AddCourse();
  // Course 2 is the last open one, which reading would choose anyway, so the container comes back
  // unmodified and the later change can be put down to the deletion.
  stored->SetCurrentCourse(stored->FindCourse(2));
  auto courses = roundTrip(*stored);
  ASSERT_EQ(courses->GetCurrentCourse()->GetID(), 2);
  EXPECT_FALSE(courses->IsModified());
  // The container is to be saved without it, and the current course is not kept.
  courses->DeleteCourse(2);
  EXPECT_TRUE(courses->IsModified());
  EXPECT_EQ(courses->GetCurrentCourse(), nullptr);
  EXPECT_EQ(numbers(*roundTrip(*courses)), (std::vector<int32_t>{1}));
}

TEST_F(CoursesTest, AfterReadingTheCurrentCourseIsTheLastOpenOne) {
  struct Row {
    const char* name;
    // The number written to the stream, which need not name a course.
    int32_t storedCurrent;
    std::vector<bool> complete;  // courses 1, 2, 3 ...
    // The number of the course expected as current, or 0 when there should be none.
    int32_t current;
    bool modified;
  };
  // Reading moves the current course to the last open one and marks the container modified only if
  // that changes the number: a stored 2 with courses 2 and 3 open becomes 3. With no course open
  // the stored number stays, even 99, which finds no course.
  const Row rows[] = {
      {"courses 2 and 3 open, 2 stored", 2, {true, false, false}, 3, true},
      {"the last open one stored", 3, {true, false, false}, 3, false},
      {"none open", 1, {true, true}, 1, false},
      {"none open, a number naming none", 99, {true, true}, 0, false},
      {"no courses", 0, {}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto stored = std::make_shared<TCourses>();
    for (bool complete : row.complete)
      if (complete) stored->AddCourse()->SetCompletionDate(March);
      else stored->AddCourse();
    stored->SetCurrentCourseID(row.storedCurrent);
    auto courses = roundTrip(*stored);
    // Where no current course is expected, the stored number must still be there unchanged.
    EXPECT_EQ(courses->GetCurrentCourseID(), row.current == 0 ? row.storedCurrent : row.current);
    auto current = courses->GetCurrentCourse();
    EXPECT_EQ(current ? current->GetID() : 0, row.current);
    EXPECT_EQ(courses->IsModified(), row.modified);
  }
}

TEST_F(CoursesTest, SettingTheCurrentCourseMakesTheContainerModifiedOnlyWhenItChanges) {
  // Both courses are complete, so reading leaves the stored 1 alone and the container starts
  // unmodified. The pointer returned by the lambda lives until the whole statement ends, which is
  // long enough for roundTrip to write it.
  auto courses = roundTrip(*[] {
    auto stored = std::make_shared<TCourses>();
    stored->AddCourse()->SetCompletionDate(March);
    stored->AddCourse()->SetCompletionDate(March);
    stored->SetCurrentCourseID(1);
    return stored;
  }());
  // Setting the course that is already current changes nothing, and a new patient number does not
  // mark the container either.
  courses->SetCurrentCourse(courses->GetCurrentCourse());
  courses->SetPatientID(12);
  EXPECT_FALSE(courses->IsModified());
  courses->SetCurrentCourse(courses->FindCourse(2));
  EXPECT_EQ(courses->GetCurrentCourseID(), 2);
  EXPECT_TRUE(courses->IsModified());
  courses->SetCurrentCourse(nullptr);
  EXPECT_EQ(courses->GetCurrentCourseID(), 0);
}

TEST_F(CoursesTest, SumsAreTakenAfreshOverEveryCourse) {
  auto courses = std::make_shared<TCourses>();
  // The first item is both estimated and completed and counts in both sums; the second is
  // completed only. That gives an estimate of 40 with a charge of 30, and completed work of 40 +
  // 100 = 140 with a charge of 30 + 80 = 110.
  TTreatmentCourse& open = course(*courses, 40, 30, {TS::tsEstimate, TS::tsComplete});
  TTreatmentCourse& complete = course(*courses, 100, 80, {TS::tsComplete});
  complete.SetCompletionDate(March + 10);
  const TCourseTotals totals = courses->GetTotals();
  EXPECT_EQ(totals.EstimateFee, 40.0);
  EXPECT_EQ(totals.CompletedFee, 140.0);
  EXPECT_EQ(totals.EstimateCharge, 30.0);
  EXPECT_EQ(totals.CompletedCharge, 110.0);
  // GetTotal(1, 1) is the completed charge, the same 110 as in the totals.
  EXPECT_EQ(courses->GetTotal(1, 1), 110.0);
  // Only the complete course's completed charge.
  EXPECT_EQ(courses->GetCompletedCoursesCharge(), 80.0);
  // Raising the open course's charge from 30 to 35 must show at the next read, 35 + 80 = 115,
  // without telling the container.
  open.GetTreatment(0)->SetPatientFee(35);
  EXPECT_EQ(courses->GetTotal(1, 1), 115.0);
  EXPECT_THROW(courses->GetTotal(2, 0), ERangeError);
  EXPECT_EQ(courses->OpenCourseCount(), 1);
}

TEST_F(CoursesTest, TheLatestCompletedExaminationDate) {
  auto courses = std::make_shared<TCourses>();
  // With nothing to find the date is 0.
  EXPECT_EQ(courses->LatestCompletedItemDate(), 0.0);
  struct Item {
    const char* code;
    TTreatmentStatus status;
    TDateTime date;
  };
  const Item items[] = {
      {"0101", {TS::tsComplete}, March},
      {"0111", {TS::tsComplete}, March + 5},
      {"0101", {TS::tsEstimate}, March + 9},   // not completed
      {"1401", {TS::tsComplete}, March + 20},  // another code
  };
  // Each item sits in a course of its own, so the search has to cross courses. Both examination
  // codes count, and the later of their dates, March + 5, wins over the two later items that do
  // not qualify.
  for (const Item& spec : items) {
    auto item = courses->AddCourse()->NewTreatment();
    item->SetStatus(spec.status);
    item->SetText(QLatin1String(spec.code));
    item->SetDate(spec.date);
  }
  EXPECT_EQ(courses->LatestCompletedItemDate(), March + 5);
}

TEST_F(CoursesTest, SearchesCompareStoredValuesAndHandOutNoReference) {
  auto courses = std::make_shared<TCourses>();
  auto first = courses->AddCourse();
  auto second = courses->AddCourse();
  auto third = courses->AddCourse();
  first->SetEDIRef(500);
  second->SetEdiTransmissionID(31);
  third->NewTransactionId();
  // The third course is the last open one. Making it current before writing keeps reading from
  // changing the container, so the check for an unmodified one below concerns the searches alone.
  courses->SetCurrentCourse(third);
  auto read = roundTrip(*courses);
  // Without a data server drawing a reference would fail; nothing is drawn.
  EXPECT_EQ(read->FindCourseByEdiRef(0)->GetID(), 2);
  EXPECT_EQ(read->FindCourseByEdiRef(500)->GetID(), 1);
  EXPECT_EQ(read->FindCourseByEdiRef(501), nullptr);
  EXPECT_FALSE(read->IsModified());
  EXPECT_EQ(read->FindCourseByEdiTransmissionID(31)->GetID(), 2);
  // The identifier is searched for in lower case to show that case does not matter.
  EXPECT_EQ(read->FindCourseByTransactionId(third->GetTransactionIdText().toLower())->GetID(), 3);
  // Two empty identifiers match.
  EXPECT_EQ(read->FindCourseByTransactionId(QString())->GetID(), 1);
  EXPECT_EQ(read->FindCourse(7), nullptr);
}

TEST_F(CoursesTest, ErrorsCorrectedAreLoggedAndMakeTheContainerModified) {
  auto stored = std::make_shared<TCourses>();
  // Course 1 is left as created and produces no log line, so only courses that need the change are
  // reported.
  stored->AddCourse()->SetEDIRef(61);
  stored->AddCourse()->SetErrorsCorrected(false);
  stored->AddCourse()->SetErrorsCorrected(false);
  stored->FindCourse(3)->SetEDIRef(63);
  auto courses = roundTrip(*stored);
  testsupport::DebugLogCapture capture;
  courses->SetErrorsCorrected();
  // Each message gives the EDI reference first and the course number in brackets; course 2 has no
  // reference and shows 0.
  EXPECT_EQ(capture.startingWith(QStringLiteral("Setting errors")),
            (QStringList{QStringLiteral("Setting errors corrected to true for course 0 (2)"),
                         QStringLiteral("Setting errors corrected to true for course 63 (3)")}));
  EXPECT_TRUE(courses->FindCourse(2)->GetErrorsCorrected());
  // Only the container is marked, not the course that was changed.
  EXPECT_FALSE(courses->FindCourse(2)->GetModified());
  EXPECT_TRUE(courses->IsModified());
}

TEST_F(CoursesTest, DuplicateAndNonPositiveNumbersAreReadAsTheyAre) {
  auto stored = std::make_shared<TCourses>();
  for (int32_t id : {5, 5, 0, -3}) {
    // Adding to the collection directly bypasses AddCourse and its numbering, which would never
    // produce these numbers. The observations record each course's place, 1 to 4, to tell the two
    // numbered 5 apart.
    auto* c = static_cast<TTreatmentCourse*>(stored->Courses().Add());
    c->SetID(id);
    c->SetCompletionDate(March);
    c->SetObservations(QString::number(stored->Courses().Count()));
  }
  stored->SetCurrentCourseID(-3);
  auto courses = roundTrip(*stored);
  EXPECT_EQ(numbers(*courses), (std::vector<int32_t>{5, 5, 0, -3}));
  // A search returns the first match. A negative number can still name the current course, here
  // the fourth.
  EXPECT_EQ(courses->FindCourse(5)->GetObservations(), QStringLiteral("1"));
  EXPECT_EQ(courses->GetCurrentCourse()->GetObservations(), QStringLiteral("4"));
  EXPECT_EQ(courses->AddCourse()->GetID(), 6);
  // Only the first course numbered 5 goes; its double stays.
  courses->DeleteCourse(5);
  EXPECT_EQ(numbers(*courses), (std::vector<int32_t>{5, 0, -3, 6}));

  // A stored number at the top of the range: no further number instead of one that
  // wraps round to a negative one.
  static_cast<TTreatmentCourse*>(stored->Courses().Add())->SetID(std::numeric_limits<int32_t>::max());
  // The stored container still has its four courses and now a fifth. The refused AddCourse must
  // leave that count as it was.
  auto full = roundTrip(*stored);
  EXPECT_THROW(full->AddCourse(), EArvaleError);
  EXPECT_EQ(full->CourseCount(), 5);
}

TEST_F(CoursesTest, ACourseReadWithoutToothTypesGetsTheAdultOnes) {
  auto stored = std::make_shared<TCourses>();
  // 7 differs from the adult value of 3 expected below, so the two readings cannot be confused.
  stored->AddCourse()->SetToothType(18, 7);
  QByteArray bytes = ComponentToBytes(*stored);
  // The "Teeth" property: its name, the binary marker, a 4-byte length, 40 bytes.
  const QByteArray name = modeltest::shortString("Teeth");
  const qsizetype at = bytes.indexOf(name);
  ASSERT_GT(at, 0);
  // The untouched bytes are read first, so the different result afterwards is due to the missing
  // property alone.
  auto withTeeth = modeltest::read<TCourses>(bytes);
  EXPECT_EQ(withTeeth->GetCourse(0)->GetToothType(18), 7);
  bytes.remove(at, name.size() + 1 + 4 + TTreatmentCourse::TeethSize);
  auto courses = modeltest::read<TCourses>(bytes);
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->GetCourse(0)->GetToothType(18), 3);
  // No quadrant has a ninth tooth, so 19 gets 0 while 18, the last in its quadrant, gets 3.
  EXPECT_EQ(courses->GetCourse(0)->GetToothType(19), 0);
}

TEST_F(CoursesTest, ADamagedCourseFailsTheWholeRead) {
  auto stored = std::make_shared<TCourses>();
  stored->AddCourse();
  stored->AddCourse();
  QByteArray bytes = ComponentToBytes(*stored);
  // The second course's tooth types one byte short.
  const QByteArray header = modeltest::shortString("Teeth") + QByteArray("\x0a\x28\x00\x00\x00", 5);
  const qsizetype at = bytes.lastIndexOf(header);
  ASSERT_GT(at, 0);
  // The lowest length byte is four from the header's end. It becomes 39 and one data byte is
  // removed to match, so the stream itself stays readable and it is the size of the tooth data
  // that is refused.
  bytes[at + header.size() - 4] = 0x27;
  bytes.remove(at + header.size(), 1);
  try {
    // The first course is intact, yet the read must fail as a whole instead of returning a
    // container with one course missing or damaged.
    ComponentFromBytes(bytes);
    FAIL() << "read a damaged container";
  } catch (const EReadError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Teeth"))) << e.what();
  }
}

TEST_F(CoursesTest, TheContainerAsFreePascalWritesIt) {
  const QByteArray bytes = fixture("courses-container.bin");
  auto courses = modeltest::read<TCourses>(bytes);
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->GetID(), 77);
  EXPECT_EQ(courses->GetRevision(), 3);
  EXPECT_EQ(courses->GetPatientID(), 4711);
  EXPECT_EQ(courses->GetCurrentCourseID(), 2);
  EXPECT_FALSE(courses->IsModified());
  ASSERT_EQ(numbers(*courses), (std::vector<int32_t>{1, 2}));
  auto first = courses->GetCourse(0);
  ASSERT_EQ(first->TreatmentCount(), 2);
  EXPECT_EQ(first->GetTreatment(0)->GetText(), QStringLiteral("Scale and polish"));
  EXPECT_EQ(first->GetTreatment(0)->GetStatus(), (TTreatmentStatus{TS::tsEstimate, TS::tsComplete}));
  EXPECT_EQ(first->GetTreatment(1)->GetTooth(), 16);
  EXPECT_EQ(first->GetToothType(11), 3);
  EXPECT_EQ(courses->FindCourseByEdiRef(1234)->GetID(), 2);
  const TCourseTotals totals = courses->GetTotals();
  // The item with both states counts 40 in the estimate and in the completed work; the rest of the
  // estimate is not completed. These amounts are exact in binary, so plain equality is enough.
  EXPECT_EQ(totals.EstimateFee, 40.0 + 150.5);
  EXPECT_EQ(totals.EstimateCharge, 40.0 + 120.25);
  EXPECT_EQ(totals.CompletedFee, 40.0);
  // Writing the container back must give the same bytes. They are compared as hex so that a
  // failure can be read.
  EXPECT_EQ(hexOf(ComponentToBytes(*courses)), hexOf(bytes));
}

}  // namespace
