// The pricing services against a component that answers canned texts: what the
// answers give (totals, approval, fees, fee files, dates, fee scales), how errors and
// members of the wrong type are handled, and when the calculator observer re-prices.

#include "model/DotNetCalculatorUnit.h"
#include "model/JsonServices.h"
#include "model/JsonUtils.h"
#include "model/ModelClasses.h"
#include "model/PricingServices.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeCalculatorChoice.h"
#include "model/tests/CannedInterop.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

using modeltest::CannedInterop;

namespace {

// A fixed course date keeps the tests independent of the day they run on.
const TDateTime CutOver = EncodeDate(2018, 7, 1);

// Wraps raw JSON as the parameters of a pricing answer. The text is inserted as it stands, so "{}"
// gives {"response":"pricing","parameters":{}}.
QString pricingAnswer(const char* parameters) {
  return QStringLiteral(R"({"response":"pricing","parameters":%1})").arg(QString::fromUtf8(parameters));
}

// Looks only for warnings that begin with "JSON member", the ones logged when a member has the
// wrong type. Other log lines don't count, so a test can expect an error line and still expect no
// such warning.
bool warned(const testsupport::DebugLogCapture& log) {
  for (const auto& [kind, text] : log.messages())
    if (kind == csmWarning && text.startsWith(QStringLiteral("JSON member"))) return true;
  return false;
}

// Runs the real pricing and JSON services over a canned component. A test queues answers with
// answer(), calls the services, then inspects the results and the request texts the component
// recorded. The fixture shares ownership of the component, so it can still reach it after the
// services have taken their pointer.
class PricingServicesTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterModelClasses();
    // Fixes the calculator choice before any service is built, so that a stored setting can't
    // decide it.
    SetForceLegacyFeeCalculator(false);
    interop = std::make_shared<CannedInterop>();
    services = std::make_shared<TPricingServices>(std::make_shared<TJsonServices>(interop));
  }
  // The observer, the mediator and the calculator choice live outside the fixture, so they are put
  // back here; otherwise a later test would start with this one's. The base class cleans up last,
  // after the state set up on top of it is gone.
  void TearDown() override {
    CalculatorObserver().reset();
    SetMediator(nullptr);
    ForgetForceLegacyFeeCalculator();
    TempFolders::TearDown();
  }
  static std::shared_ptr<TTreatmentCourse> course() {
    auto c = std::make_shared<TTreatmentCourse>();
    c->SetNewCourseValues();
    // Set after the new-course values, so the date is CutOver whatever those values put there.
    c->SetDate(CutOver);
    return c;
  }
  // Answers are used up in the order they are queued, one for each request, so a test that makes
  // two requests must queue two in the right order.
  void answer(const QString& text) { interop->answers.push_back(text); }

  std::shared_ptr<CannedInterop> interop;
  std::shared_ptr<TPricingServices> services;
};

}  // namespace

// One re-pricing makes two requests, the estimate first and then the completed items, and stores
// four totals on the course. The approval flag comes from the estimate alone.
TEST_F(PricingServicesTest, RepricingStoresBothTotalsWithTheEstimatesApproval) {
  struct Row {
    const char* name;
    const char* estimate;
    const char* completed;
    TExemptionType exemption;
    // GetTotal takes the kind of amount first (0 fee, 1 patient charge) and then the stage (0
    // estimate, 1 completed), which gives this order.
    std::array<double, 4> totals;  // estimate fee, completed fee, estimate charge, completed charge
    bool approval;
    bool warned;
  };
  // In the AG3 row the limit of 20 cuts the estimate charge from 55 to 20, while the completed
  // charge of 10 is under it and stays; the dentist's fees are untouched. Missing totals count as
  // zero without a warning, but a total of the wrong type counts as zero and is logged.
  const Row rows[] = {
      {"both priced", R"({"total":{"dentist":100,"patient":55},"requiresApproval":true})",
       R"({"total":{"dentist":40.5,"patient":10.25},"requiresApproval":false})", etNone, {100, 40.5, 55, 10.25}, true,
       false},
      {"AG3 of 20.00 caps 55.00", R"({"total":{"dentist":100,"patient":55},"requiresApproval":false})",
       R"({"total":{"dentist":40,"patient":10}})", etAG3, {100, 40, 20, 10}, false, false},
      {"approval only from the estimate", R"({"total":{"dentist":1,"patient":1},"requiresApproval":false})",
       R"({"total":{"dentist":1,"patient":1},"requiresApproval":true})", etNone, {1, 1, 1, 1}, false, false},
      {"no totals", R"({})", R"({"requiresApproval":true})", etNone, {0, 0, 0, 0}, false, false},
      {"totals of the wrong type", R"({"total":"12.50","requiresApproval":"yes"})",
       R"({"total":{"dentist":"12.50","patient":null}})", etNone, {0, 0, 0, 0}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The component is shared by the rows, so old requests must go before the count of two below
    // means anything.
    interop->requests.clear();
    const auto c = course();
    c->SetExemption(row.exemption);
    // Set in every row, yet it limits the charge only where the exemption is etAG3: the first row
    // keeps its 55.
    c->SetAG3Amount(20);
    answer(pricingAnswer(row.estimate));
    answer(pricingAnswer(row.completed));
    testsupport::DebugLogCapture log;
    services->RepriceCourse(*c);
    EXPECT_EQ((std::array<double, 4>{c->GetTotal(0, 0), c->GetTotal(0, 1), c->GetTotal(1, 0), c->GetTotal(1, 1)}),
              row.totals);
    EXPECT_EQ(c->GetNeedsPriorApproval(), row.approval);
    EXPECT_EQ(warned(log), row.warned);
    ASSERT_EQ(interop->requests.size(), 2);
    // Re-pricing needs no treatment details, so both requests ask for totals only.
    for (const QString& request : interop->requests) EXPECT_TRUE(request.contains(QStringLiteral("\"totalOnly\":true")));
  }
}

// Pricing both kinds stores the totals on the course as re-pricing does, but also returns the two
// full answers to the caller.
TEST_F(PricingServicesTest, PricingBothKindsHandsBackBothAnswers) {
  const auto c = course();
  answer(pricingAnswer(R"({"total":{"dentist":10,"patient":8},"treatments":[]})"));
  answer(pricingAnswer(R"({"total":{"dentist":20,"patient":16},"requiresApproval":true,"treatments":[]})"));
  std::shared_ptr<IJsonResult> estimate, completed;
  services->PriceCourseBoth(*c, estimate, completed);
  ASSERT_TRUE(estimate && completed);
  EXPECT_EQ(estimate->GetParameters()["total"]["dentist"], 10);
  EXPECT_EQ(completed->GetParameters()["total"]["dentist"], 20);
  EXPECT_EQ(c->GetTotal(0, 1), 20);
  // The completed answer asks for approval and the estimate doesn't mention it, so the course
  // needs none.
  EXPECT_FALSE(c->GetNeedsPriorApproval());
  // Without pricing options the request leaves the members out altogether instead of sending them
  // as false or empty.
  for (const QString& request : interop->requests) {
    EXPECT_FALSE(request.contains(QStringLiteral("totalOnly")));
    EXPECT_FALSE(request.contains(QStringLiteral("options")));
  }
}

// These calls pass failures on to the caller: an error answer becomes an exception with the
// message and class name, and so does an answer of another response type.
TEST_F(PricingServicesTest, StrictServicesRaiseErrorsAndWrongResponseTypes) {
  const auto c = course();
  const std::function<void()> calls[] = {
      [&] { services->PriceCourse(*c, ckEstimate, {}); },
      [&] { services->RepriceCourse(*c); },
      [&] {
        QString description;
        double fee = 0, charge = 0;
        services->LookupFeeCode(QStringLiteral("0101"), description, CutOver, fee, charge);
      },
      [&] { services->GetFeeScaleDates(); },
      [&] { services->GetFeeScale(CutOver); },
  };
  // Must run parallel to the calls above, since the index picks both. Re-pricing expects the same
  // response type as pricing, hence the repeated name.
  const char* names[] = {"pricing", "pricing", "lookupFeeCode", "feeScaleDates", "getFeeScale"};
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(names[i]);
    // This error uses "params", "Message" and "ClassName"; other tests here use "parameters",
    // "message" and "exception". Both spellings have to be understood.
    answer(QStringLiteral(R"({"response":"error","params":{"Message":"x","ClassName":"EFoo"}})"));
    testsupport::expectRefusal(calls[i], "x\r\n[EFoo]");
    answer(QStringLiteral(R"({"response":"somethingElse","parameters":{}})"));
    testsupport::expectRefusal(
        calls[i], qPrintable(QStringLiteral("Response type \"somethingElse\" received when \"%1\" was expected.")
                                 .arg(QString::fromUtf8(names[i]))));
    // Drops any answer left unread, so that it can't be taken for the next call's.
    interop->answers.clear();
  }
}

TEST_F(PricingServicesTest, FeeCodeLookup) {
  struct Row {
    const char* parameters;
    bool found;
    const char* description;
    double fee, charge;
    bool warned;
  };
  // Each member is judged on its own. In the last row the text "1" is no number and gives a fee of
  // 0, while the charge of 2 is kept. The text "true" doesn't count as found, and a code that
  // isn't found returns blanks even when the answer carries a price.
  const Row rows[] = {
      {R"({"found":true,"description":"Examination","fee":{"dentist":23.8,"patient":19.04}})", true, "Examination",
       23.8, 19.04, false},
      {R"({"found":false,"description":"ignored","fee":{"dentist":1,"patient":1}})", false, "", 0, 0, false},
      {R"({})", false, "", 0, 0, false},
      {R"({"found":true})", true, "", 0, 0, false},
      {R"({"found":"true","description":"x"})", false, "", 0, 0, true},
      {R"({"found":true,"description":5,"fee":{"dentist":"1","patient":2}})", true, "", 0, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.parameters);
    answer(QStringLiteral(R"({"response":"lookupFeeCode","parameters":%1})").arg(QString::fromUtf8(row.parameters)));
    // Starting values that no row expects show that the outputs are overwritten in each case,
    // including when the code isn't found.
    QString description = QStringLiteral("before");
    double fee = -1, charge = -1;
    testsupport::DebugLogCapture log;
    EXPECT_EQ(services->LookupFeeCode(QStringLiteral("0101"), description, CutOver, fee, charge), row.found);
    EXPECT_EQ(description.toStdString(), row.description);
    EXPECT_EQ(fee, row.fee);
    EXPECT_EQ(charge, row.charge);
    EXPECT_EQ(warned(log), row.warned);
  }
}

// Unlike the strict calls, this one logs an error answer and returns empty lists instead of
// throwing.
TEST_F(PricingServicesTest, MissingFeeFilesAreListedAndErrorsLogged) {
  struct Row {
    const char* answer;
    QStringList scales, information;
    const char* logged;  // the error line, when one is logged
    bool warned;
  };
  // Member names are case-sensitive, so "FeeScales" counts as absent and gives no warning. A text
  // where a list belongs gives an empty list, and inside a list the entries that aren't text are
  // skipped: [1,"i.xml",null] leaves "i.xml". Both cases are warned about.
  const Row rows[] = {
      {R"({"response":"listMissingFeeFiles","parameters":{"feeScales":["a.csv","b c.csv"],"feeInformation":["i.xml"]}})",
       {"a.csv", "b c.csv"}, {"i.xml"}, nullptr, false},
      {R"({"response":"listMissingFeeFiles","parameters":{"FeeScales":["a.csv"],"FeeInformation":["i.xml"]}})", {}, {},
       nullptr, false},
      {R"({"response":"error","parameters":{"message":"disk full","exception":"EInOutError"}})", {}, {},
       "EInOutError in listMissingFeeFiles: disk full", false},
      {R"({"response":"listMissingFeeFiles","parameters":{"feeScales":"a.csv","feeInformation":[1,"i.xml",null]}})", {},
       {"i.xml"}, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    answer(QString::fromUtf8(row.answer));
    // The old entries must be gone afterwards: the lists are replaced, not added to.
    QStringList scales{"old"}, information{"old"};
    testsupport::DebugLogCapture log;
    services->ListMissingFeeFiles({"a.csv", "b c.csv"}, {"i.xml"}, scales, information);
    EXPECT_EQ(scales, row.scales);
    EXPECT_EQ(information, row.information);
    QStringList errors;
    for (const auto& [kind, text] : log.messages())
      if (kind == csmError) errors << text;
    EXPECT_EQ(errors, row.logged ? QStringList{QString::fromUtf8(row.logged)} : QStringList{});
    EXPECT_EQ(warned(log), row.warned);
  }
}

TEST_F(PricingServicesTest, FeeScaleDatesAndFeeScales) {
  // Dates arrive as day numbers counted from 30 December 1899, so 43282 is 1 July 2018. The number
  // as text and the null are skipped with a warning, leaving two dates.
  answer(QStringLiteral(R"({"response":"feeScaleDates","parameters":{"dates":[43282,43556.0,"43600",null]}})"));
  testsupport::DebugLogCapture log;
  EXPECT_EQ(services->GetFeeScaleDates(), (QList<TDateTime>{EncodeDate(2018, 7, 1), EncodeDate(2019, 4, 1)}));
  EXPECT_TRUE(warned(log));
  // A request without parameters has no "parameters" member, and its lines end in CR LF.
  EXPECT_EQ(interop->requests.last(), QStringLiteral("{\r\n  \"service\":\"feeScaleDates\"\r\n}"));

  answer(QStringLiteral(R"({"response":"getFeeScale","parameters":{"items":[)"
                        R"({"dentist":23.8,"patient":19.04,"description":"Examination","code":"0101"},)"
                        R"("0111",{"code":"1401"}]}})"));
  const std::shared_ptr<INhsFeeScale> scale = services->GetFeeScale(CutOver);
  // The bare text "0111" is not an item object and is dropped, so "1401" moves up to index 1. Its
  // missing amounts read as zero.
  ASSERT_EQ(scale->ItemCount(), 2);
  EXPECT_EQ(scale->GetItem(0).Code, QStringLiteral("0101"));
  EXPECT_EQ(scale->GetItem(0).Description, QStringLiteral("Examination"));
  EXPECT_EQ(scale->GetItem(0).Fee, 23.8);
  EXPECT_EQ(scale->GetItem(0).PatientCharge, 19.04);
  EXPECT_EQ(scale->GetItem(1).Code, QStringLiteral("1401"));
  EXPECT_EQ(scale->GetItem(1).Fee, 0);
  EXPECT_THROW(scale->GetItem(2), EListError);
  EXPECT_THROW(scale->GetItem(-1), EListError);
}

// A failed cache update must not stop the caller, so the first error answer is swallowed and the
// second request still goes out.
TEST_F(PricingServicesTest, CacheUpdatesIgnoreErrorAnswers) {
  answer(QStringLiteral(R"({"response":"error","parameters":{"message":"busy"}})"));
  answer(QStringLiteral(R"({"response":"updateCache","parameters":{}})"));
  EXPECT_NO_THROW(services->UpdateCache(TCacheType::ctFeeScale));
  EXPECT_NO_THROW(services->UpdateCache(TCacheType::ctFeeInformation));
  ASSERT_EQ(interop->requests.size(), 2);
  // The cache type travels as the enumeration name without its "ct" prefix.
  EXPECT_EQ(TJsonUtils::ParseObject(interop->requests[0])["parameters"]["cacheType"], "FeeScale");
  EXPECT_EQ(TJsonUtils::ParseObject(interop->requests[1])["parameters"]["cacheType"], "FeeInformation");
}

namespace {

// Pricing services that count the re-pricings asked of them.
class CountingPricing : public IPricingServices {
public:
  int reprices = 0;
  bool failing = false;
  // A call the observer shouldn't make throws, so it can't pass unnoticed.
  std::shared_ptr<IJsonResult> PriceCourse(ITreatmentCourse&, TCourseItemKind, const TPricingOptions&) override {
    throw std::logic_error("not used");
  }
  void RepriceCourse(ITreatmentCourse& course) override {
    // Counted before the possible failure, so refused attempts count too.
    ++reprices;
    if (failing) throw EArvaleError(QStringLiteral("x\r\n[EFoo]"));
    // Writes totals back as real pricing does. If storing them set off another re-pricing, the
    // step counts below would go above one.
    course.ApplyCalculatedTotals(false, 1, 1, 1, 1);
  }
  void PriceCourseBoth(ITreatmentCourse&, std::shared_ptr<IJsonResult>&, std::shared_ptr<IJsonResult>&) override {
    throw std::logic_error("not used");
  }
  bool LookupFeeCode(const QString&, QString&, TDateTime, double&, double&) override { throw std::logic_error("not used"); }
  void ListMissingFeeFiles(const QStringList&, const QStringList&, QStringList&, QStringList&) override {
    throw std::logic_error("not used");
  }
  void UpdateCache(TCacheType) override { throw std::logic_error("not used"); }
  QList<TDateTime> GetFeeScaleDates() override { throw std::logic_error("not used"); }
  std::shared_ptr<INhsFeeScale> GetFeeScale(TDateTime) override { throw std::logic_error("not used"); }
};

}  // namespace

// Changes on a course reach the observer, which asks the mediator for the pricing services and
// re-prices. Changes that can't affect a price must cost no request.
TEST_F(PricingServicesTest, TheCalculatorObserverRepricesOnItemsChargesAndAttaching) {
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  auto pricing = std::make_shared<CountingPricing>();
  mediator->pricingServices = pricing;
  SetMediator(mediator);
  CalculatorObserver() = std::make_shared<TDotNetCalculator>();

  const auto c = course();
  // Filled by the second step and used by later ones; the steps capture it by reference, so it may
  // be empty when they are built.
  std::shared_ptr<TTreatment> item;
  struct Step {
    const char* name;
    std::function<void()> run;
    int reprices;
  };
  // The order matters, as each step builds on the state left by those before it. Setting the tooth
  // re-prices only once the item has a code: 11 before the code costs nothing, 16 after it costs
  // one. Blanking the code re-prices because a priced item drops out, whereas adding and deleting
  // a blank item does not.
  const Step steps[] = {
      {"attached", [&] { c->AttachPricingEngine(); }, 1},
      {"an item added, still without text", [&] { item = c->NewTreatment(); }, 0},
      {"its tooth before its code", [&] { item->SetTooth(11); }, 0},
      {"its code", [&] { item->SetText(QStringLiteral("0101")); }, 1},
      {"its fee alone", [&] { item->SetFee(12); }, 1},
      {"its tooth", [&] { item->SetTooth(16); }, 1},
      {"the exemption (charges)", [&] { c->SetExemption(etAG3); }, 1},
      {"the AG3 amount (charges)", [&] { c->SetAG3Amount(12); }, 1},
      {"a tooth type (teeth)", [&] { c->SetToothType(16, 2); }, 0},
      {"the default fee type", [&] { c->SetDefaultFeeType(2); }, 0},
      {"its code made blank", [&] { item->SetText(QStringLiteral("  ")); }, 1},
      {"its code again", [&] { item->SetText(QStringLiteral("0101")); }, 1},
      {"the item deleted", [&] { c->DeleteTreatment(0); }, 1},
      {"a blank item deleted", [&] { c->NewTreatment(); c->DeleteTreatment(0); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The counter runs on through the steps, so each one is judged by the difference it makes.
    const int before = pricing->reprices;
    step.run();
    EXPECT_EQ(pricing->reprices - before, step.reprices);
  }
  // An error answer fails the change that caused the re-pricing.
  pricing->failing = true;
  testsupport::expectRefusal([&] { c->SetExemption(etNone); }, "x\r\n[EFoo]");
  // Without the pricing services the change fails too, with a message.
  mediator->pricingServices.reset();
  testsupport::expectRefusal([&] { c->SetExemption(etAG3); }, "pricing services are not available");
}
