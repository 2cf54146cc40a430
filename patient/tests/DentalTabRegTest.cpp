// The page bases: a page given a bundle once, a course page following the course it
// is given through its own observer (listed once, removed by DetachCourse), its
// CourseChanged errors shown as a warning, and the layout and fee-scale setters.

#include "model/ChartButtons.h"
#include "model/Courses.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "patient/DentalTabReg.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A charting page that records its calls in order.
class TSpyChartPage : public TChartingTabForm {
public:
  using TChartingTabForm::TChartingTabForm;
  QStringList calls;
  // Set by a test to make CourseChanged throw.
  std::function<void()> failCourseChanged;
  std::shared_ptr<IChartLayout> layoutSeenBefore, layoutSeenAfter;

protected:
  // Adds nothing when the sender is the page's own observer. A notice from any other would carry
  // the suffix and fail the comparison with the expected text.
  QString senderText(const TTreatmentObserver& sender) const {
    return &sender == Observer().get() ? QString() : QStringLiteral(" (other sender)");
  }
  void PatientChanged() override { calls << "PatientChanged"; }
  void FeeScaleChanged() override { calls << "FeeScaleChanged"; }
  // Writes the kind and the change bits as decimal numbers, so a tooth change reads "Item 1 256".
  void TreatmentItemChanged(TTreatmentObserver& sender, TTreatment&, uint8_t kind, TTreatmentChanges changes) override {
    calls << QString("Item %1 %2%3").arg(QString::number(kind), QString::number(changes.Bits()), senderText(sender));
  }
  void CourseEvent(TTreatmentObserver& sender, ITreatmentCourse&, uint8_t kind, TCourseChanges what) override {
    calls << QString("Course %1 %2%3").arg(QString::number(kind), QString::number(what.Bits()), senderText(sender));
  }
  // Noted before the base runs, so that entries the base causes come after it. The failure hook
  // comes last, when the base has done its work.
  void CourseChanged() override {
    calls << "CourseChanged";
    TChartingTabForm::CourseChanged();
    if (failCourseChanged) failCourseChanged();
  }
  // Records the state after the change: 0 when a course has arrived, 1 when it has gone. Going
  // from one course to another gives no such call.
  void NoCourseChanged() override { calls << QString("NoCourseChanged %1").arg(NoCourse()); }
  void BeforeLayoutChange() override {
    calls << "BeforeLayoutChange";
    // The layout is read during the call itself, which is what shows that the old one is still in
    // place here and the new one in AfterLayoutChange.
    layoutSeenBefore = Layout();
  }
  void AfterLayoutChange() override {
    calls << "AfterLayoutChange";
    layoutSeenAfter = Layout();
  }
};

class DentalTabRegTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    first = courses->AddCourse();
    second = courses->AddCourse();
    // Only the first course gets an item; changing that item's tooth is how the tests find out
    // whether a page is listening.
    first->NewTreatment();
  }
  // The page is a child of the sheet but owned by the caller's pointer. That pointer is a local of
  // the test, so the page is deleted, and leaves its parent, before the sheet goes.
  std::unique_ptr<TSpyChartPage> newPage() {
    return std::unique_ptr<TSpyChartPage>(TPatientTabForm::CreateTabForm<TSpyChartPage>(nullptr, &sheet));
  }

  QWidget sheet;
  std::shared_ptr<TCourses> courses = std::make_shared<TCourses>();
  std::shared_ptr<ITreatmentCourse> first, second;
  testsupport::ScopedUserInteraction ui;
};

TEST_F(DentalTabRegTest, ACoursePageHearsOnlyTheCourseItHoldsAndOnlyOnce) {
  auto page = newPage();
  EXPECT_TRUE(page->NoCourse());
  EXPECT_EQ(page->Course(), nullptr);
  ASSERT_TRUE(page->Observer());
  EXPECT_EQ(page->ParentControl(), &sheet);
  EXPECT_EQ(page->parentWidget(), &sheet);
  auto item = first->GetTreatment(0);

  // The steps build on each other: each starts with the course and observer the one before left,
  // so their order matters. Being listed twice would show in the second step as two "Item 1 256"
  // entries.
  const struct {
    const char* step;
    std::function<void(TSpyChartPage&)> act;
    QStringList calls;  // of the step, then of a change of the first course's item
  } steps[] = {
      {"the first course", [&](TSpyChartPage& p) { p.SetCourse(first); },
       {"CourseChanged", "NoCourseChanged 0", "Item 1 256"}},
      {"the same course again: still listed once", [&](TSpyChartPage& p) { p.SetCourse(first); }, {"Item 1 256"}},
      {"detached: the course stays, nothing heard", [&](TSpyChartPage& p) { p.DetachCourse(); }, {}},
      {"the second course", [&](TSpyChartPage& p) { p.SetCourse(second); }, {"CourseChanged"}},
      // As the window switches: detach, then the new course.
      {"no course", [&](TSpyChartPage& p) {
         p.DetachCourse();
         p.SetCourse(nullptr);
       },
       {"CourseChanged", "NoCourseChanged 1"}},
      {"detached without a course: nothing", [&](TSpyChartPage& p) { p.DetachCourse(); }, {}},
  };
  // Raised before each use, so the six steps set teeth 12 to 17 and each one is a real change.
  int tooth = 11;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    page->calls.clear();
    s.act(*page);
    // The item belongs to the first course throughout. Silence in the later steps therefore shows
    // that no observer of the page stayed behind on that course.
    item->SetTooth(++tooth);
    EXPECT_EQ(page->calls, s.calls);
  }
  EXPECT_TRUE(page->NoCourse());

  // The course's own notices reach the page with its observer as sender.
  page->SetCourse(second);
  // Drops the entries made by taking up the course, leaving only the fee type notice to compare.
  page->calls.clear();
  second->SetDefaultFeeType(3);
  EXPECT_EQ(page->calls, QStringList{"Course 1 2"});
}

TEST_F(DentalTabRegTest, ACourseChangedErrorIsShownAsAWarningAndThePageKeepsTheCourse) {
  auto page = newPage();
  page->failCourseChanged = [] { throw EArvaleError(QStringLiteral("The grid cannot be filled")); };
  // SetCourse returns normally although CourseChanged throws: the error ends in the message and
  // the log and does not reach the caller.
  page->SetCourse(first);
  EXPECT_EQ(page->Course(), first);
  ASSERT_EQ(ui->messages.size(), 1u);
  EXPECT_EQ(ui->messages[0].text, "The grid cannot be filled");
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Warning);
  EXPECT_TRUE(testsupport::AppLogText().contains("The grid cannot be filled (EArvaleError)"));
  // Its observer was added before the error: the page hears the course.
  page->calls.clear();
  first->GetTreatment(0)->SetTooth(21);
  EXPECT_EQ(page->calls, QStringList{"Item 1 256"});
}

TEST_F(DentalTabRegTest, APageIsToldOfItsBundleOnceAndOfEachPatientItTakesUp) {
  auto page = newPage();
  auto bundle = std::make_shared<TDentalPatientBundle>();
  page->SetBundle(bundle);
  // The same bundle again must add no second PatientChanged.
  page->SetBundle(bundle);
  EXPECT_EQ(page->calls, QStringList{"PatientChanged"});
  EXPECT_EQ(page->DentalBundle(), bundle);

  // A bundle that is not a dental one leaves no dental cast.
  auto plain = std::make_shared<TPatientBundle>();
  // The page accepts the plain bundle, but DentalBundle() then gives null, so code in a page has
  // to allow for that.
  page->SetBundle(plain);
  EXPECT_EQ(page->DentalBundle(), nullptr);
  // The old bundle's notices no longer reach the page.
  page->calls.clear();
  // Changes the old bundle's observer list while the page holds the other bundle. The single
  // PatientChanged expected below comes from SetBundle(nullptr), since giving up a bundle is also
  // a change.
  bundle->AddObserver(std::make_shared<TPatientBundleObserver>(nullptr));
  page->SetBundle(nullptr);
  EXPECT_EQ(page->calls, QStringList{"PatientChanged"});
}

TEST_F(DentalTabRegTest, TheFeeScaleAndTheLayoutAreReplacedOnlyWhenTheyDiffer) {
  auto page = newPage();
  auto scale = std::make_shared<TFeeScale2>();
  page->SetFeeScale(scale);
  // Setting the same object again must not count as a change; the layout below is held to the same
  // rule.
  page->SetFeeScale(scale);
  EXPECT_EQ(page->FeeScale(), scale);
  EXPECT_EQ(page->calls, QStringList{"FeeScaleChanged"});

  page->calls.clear();
  auto layout = std::make_shared<TChartLayout>();
  page->SetLayout(layout);
  page->SetLayout(layout);
  // One pair of calls for two SetLayout calls: the repeated layout causes neither.
  EXPECT_EQ(page->calls, (QStringList{"BeforeLayoutChange", "AfterLayoutChange"}));
  EXPECT_EQ(page->layoutSeenBefore, nullptr);
  EXPECT_EQ(page->layoutSeenAfter, layout);
}

}  // namespace
