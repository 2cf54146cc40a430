// A course's pricing views: which one a course hands out, what each answers, the
// calculator request behind a calculator breakdown, and a view that outlives its
// course. The engines are fakes: the legacy one leaves fixed pricings on the course,
// the calculator one hands it fixed totals; the calculator's pricing services answer
// canned "pricing" answers.

#include "model/CoursePricingView.h"

#include "model/CoursePricing.h"
#include "model/ModelClasses.h"
#include "model/TreatmentCourse.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/testsupport/CoursePricingTest.h"
#include "model/testsupport/FakeMediator.h"
#include "model/testsupport/FakePricingServices.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Two neighbouring days on either side of the switch: a course dated on the first hands out a
// TOldPricing, one on the second a TDotNetPricing.
const TDateTime LegacyDay = EncodeDate(2018, 6, 30);
const TDateTime CalculatorDay = EncodeDate(2018, 7, 1);

// An engine that runs its action whenever it is told of a change or attached.
class ActingEngine : public ITreatmentObserver2 {
public:
  // The action is kept for the engine's lifetime, so whatever a lambda captures by reference must
  // outlive the engine.
  explicit ActingEngine(std::function<void(ITreatmentCourse&)> action) : m_action(std::move(action)) {}
  int attached = 0;
  void TreatmentChanged(ITreatmentCourse& course, TTreatment&, uint8_t, TTreatmentChanges) override { m_action(course); }
  void CourseChanged(ITreatmentCourse& course, uint8_t, TCourseChanges) override { m_action(course); }
  // The count lets a test see when the course first turns to its engine, and the action then
  // supplies the prices before the course answers.
  void Attached(ITreatmentCourse& course) override {
    ++attached;
    m_action(course);
  }
  void Detached(ITreatmentCourse&) override {}

private:
  std::function<void(ITreatmentCourse&)> m_action;
};

// Both limits are 1000, far above the amounts used here, so neither the maximum charge nor the
// approval limit affects the figures.
std::shared_ptr<TCoursePricing> pricingOf(const QString& code, const QString& description, double fee,
                                          double patientCharge) {
  auto pricing = std::make_shared<TCoursePricing>(1000.0, 1000.0);
  pricing->AddItem(code, 1, description, fee, patientCharge, 0, nullptr, true);
  return pricing;
}

// Puts a fake mediator with fake pricing services in place for each test. Google Test builds a new
// fixture object per test, so the recorded requests start empty and no error or canned answer
// carries over.
class CoursePricingViewTest : public testsupport::TCoursePricingTest {
protected:
  void SetUp() override {
    TCoursePricingTest::SetUp();
    mediator->pricingServices = services;
    // SetMediator hands back the mediator it replaces. It has to be kept, because TearDown puts it
    // back so that later tests do not run against this fake.
    m_previousMediator = SetMediator(mediator);
  }
  void TearDown() override {
    SetMediator(m_previousMediator);
    TCoursePricingTest::TearDown();
  }

  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  std::shared_ptr<testsupport::FakePricingServices> services = std::make_shared<testsupport::FakePricingServices>();

private:
  std::shared_ptr<IMediator> m_previousMediator;
};

TEST_F(CoursePricingViewTest, ALegacyCourseAnswersFromItsPricingsPricedOnFirstAsk) {
  const auto estimate = pricingOf("0101", "Examination", 20.00, 16.00);
  const auto completed = pricingOf("1401", "Filling <amalgam>", 30.00, 24.00);
  // The engine leaves the two ready-made pricings on the course, so every figure the view gives
  // can be traced to one of them: 20 and 16 for the estimate, 30 and 24 for the completed work.
  auto engine = std::make_shared<ActingEngine>([&](ITreatmentCourse& c) {
    c.SetEstimatePricing(estimate);
    c.SetCompletedPricing(completed);
  });
  NhsRulesObserver() = engine;
  const auto c = course(LegacyDay);
  const std::shared_ptr<ICoursePricingView> view = c->GetPricing();
  ASSERT_NE(std::dynamic_pointer_cast<TOldPricing>(view), nullptr);
  // Handing out the view must not price the course; that waits until a figure is asked for.
  EXPECT_EQ(engine->attached, 0);
  // Asking for a fee makes the course compute its totals, which attaches the engine.
  EXPECT_EQ(view->GetEstimateFee(), 20.00);
  EXPECT_EQ(engine->attached, 1);
  EXPECT_EQ(view->GetEstimatePatientCharge(), 16.00);
  EXPECT_EQ(view->GetCompletedFee(), 30.00);
  EXPECT_EQ(view->GetCompletedPatientCharge(), 24.00);
  // The view's breakdown must equal the pricing's own text. The angle brackets in the description
  // show that it is escaped for HTML.
  QString viewed, built;
  view->BuildCompletedBreakdown(viewed);
  completed->BuildBreakdown(built);
  EXPECT_EQ(viewed, built);
  EXPECT_TRUE(viewed.contains(u"Filling &lt;amalgam&gt;"));
  view->BuildEstimateBreakdown(viewed);
  estimate->BuildBreakdown(built);
  EXPECT_EQ(viewed, built);
  // A new view on each call.
  EXPECT_NE(c->GetPricing(), view);
  // A legacy course builds its breakdowns from its own pricings and sends nothing to the
  // calculator's services.
  EXPECT_TRUE(services->pricingRequests.empty());
}

TEST_F(CoursePricingViewTest, ALegacyCourseWithoutAnEngineSaysSo) {
  const auto c = course(LegacyDay);
  const std::shared_ptr<ICoursePricingView> view = c->GetPricing();
  // The inner try checks the message and throws again, so that EXPECT_THROW still sees the
  // exception and fails if there was none.
  EXPECT_THROW(
      try { view->GetEstimateFee(); } catch (const EArvaleError& e) {
        EXPECT_EQ(e.message(), "The course has no NHS pricing");
        throw;
      },
      EArvaleError);
}

TEST_F(CoursePricingViewTest, ACalculatorCourseAnswersItsCappedTotalsAndAsksForEachBreakdown) {
  // The totals are the estimate's fee and charge, then the completed fee and charge. The AG3
  // amount of 20 set below caps both charges, 55 and 32, at 20 and leaves the fees of 69 and 40 as
  // they are.
  CalculatorObserver() = std::make_shared<ActingEngine>(
      [](ITreatmentCourse& c) { c.ApplyCalculatedTotals(false, 69.00, 55.00, 40.00, 32.00); });
  const auto c = course(CalculatorDay);
  c->SetExemption(etAG3);
  c->SetAG3Amount(20.00);
  const std::shared_ptr<ICoursePricingView> view = c->GetPricing();
  ASSERT_NE(std::dynamic_pointer_cast<TDotNetPricing>(view), nullptr);
  EXPECT_EQ(view->GetEstimateFee(), 69.00);
  EXPECT_EQ(view->GetEstimatePatientCharge(), 20.00);
  EXPECT_EQ(view->GetCompletedFee(), 40.00);
  EXPECT_EQ(view->GetCompletedPatientCharge(), 20.00);
  // Fees and charges come from the totals on the course; only a breakdown costs a request.
  EXPECT_TRUE(services->pricingRequests.empty());

  // The canned answer says the patient pays 55, so the 20.00 found in the breakdown can only come
  // from the course's cap. Both kinds of breakdown get this same answer, which is why the two
  // texts are compared as equal further down.
  services->pricingParameters = TJsonValue::parse(R"({
    "total": {"dentist": 69.0, "patient": 55.0}, "requiresApproval": false,
    "treatments": [{"code": "0101", "description": "Examination", "qualifier": "1",
                    "teeth": [{"tooth": 11}], "value": 69.0, "patient": 55.0}]})");
  QString estimate, completed;
  view->BuildEstimateBreakdown(estimate);
  view->BuildCompletedBreakdown(completed);
  const TPricingOptions options{TPricingOption::poIncludeDescriptions, TPricingOption::poNoCharting};
  ASSERT_EQ(services->pricingRequests.size(), 2u);
  EXPECT_EQ(services->pricingRequests[0].kind, ckEstimate);
  EXPECT_EQ(services->pricingRequests[0].options, options);
  EXPECT_EQ(services->pricingRequests[1].kind, ckCompleted);
  EXPECT_EQ(services->pricingRequests[1].options, options);
  // The breakdown gets the course's cap; nothing is kept between requests.
  EXPECT_TRUE(estimate.contains(u"<td align=\"left\">Examination [UR1]</td>"));
  EXPECT_TRUE(estimate.contains(u"<td align=\"right\"><strong>69.00</strong></td>\r\n"
                                u"    <td align=\"right\"><strong>20.00</strong></td>"));
  EXPECT_EQ(estimate, completed);
  // Asking for the same breakdown again sends a third request instead of reusing the first answer.
  view->BuildEstimateBreakdown(estimate);
  EXPECT_EQ(services->pricingRequests.size(), 3u);
}

TEST_F(CoursePricingViewTest, AFailedCalculatorRequestReachesTheCaller) {
  const auto c = course(CalculatorDay);
  const std::shared_ptr<ICoursePricingView> view = c->GetPricing();
  services->error = QStringLiteral("Calculator unavailable\r\n[EFoo]");
  // The text is filled beforehand to show that a failed breakdown leaves the caller's string
  // untouched.
  QString html = QStringLiteral("before");
  try {
    view->BuildCompletedBreakdown(html);
    ADD_FAILURE() << "no exception";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), services->error);
  }
  EXPECT_EQ(html, "before");
  // An answer without treatments fails the breakdown, not the program.
  services->error.clear();
  // With the error cleared the request itself succeeds, so the failure now comes from reading the
  // answer.
  services->pricingParameters = TJsonValue::object();
  EXPECT_THROW(view->BuildCompletedBreakdown(html), EArvaleError);
  EXPECT_EQ(html, "before");
}

TEST_F(CoursePricingViewTest, AViewDoesNotKeepItsCourseAlive) {
  for (TDateTime date : {LegacyDay, CalculatorDay}) {
    SCOPED_TRACE(date);
    auto c = course(date);
    const std::weak_ptr<TTreatmentCourse> watch = c;
    const std::shared_ptr<ICoursePricingView> view = c->GetPricing();
    // This was the only owner. If the view held a shared pointer, the course would live on and the
    // check on the weak pointer would fail.
    c.reset();
    EXPECT_TRUE(watch.expired());
    // Every operation of the view is tried, since each has to find out for itself that the course
    // is gone. The lambdas refer to this round's view and are run before the round ends.
    const std::vector<std::function<void()>> operations = {
        [&] { view->GetCompletedFee(); },
        [&] { view->GetCompletedPatientCharge(); },
        [&] { view->GetEstimateFee(); },
        [&] { view->GetEstimatePatientCharge(); },
        [&] {
          QString html;
          view->BuildEstimateBreakdown(html);
        },
        [&] {
          QString html;
          view->BuildCompletedBreakdown(html);
        },
    };
    for (const auto& operation : operations) {
      try {
        operation();
        ADD_FAILURE() << "no exception";
      } catch (const EArvaleError& e) {
        EXPECT_EQ(e.message(), "The course of this pricing view no longer exists");
      }
    }
  }
  // For the calculator's view too, the missing course is noticed before any request goes out.
  EXPECT_TRUE(services->pricingRequests.empty());
}

}  // namespace
